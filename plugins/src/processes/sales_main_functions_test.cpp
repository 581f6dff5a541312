/*
 * Tests the catalogue of sales functions and what happens when one of them runs: date, phase,
 * version and stock rules, delivery, billing, script hooks and reloads that arrive in the middle
 * of a run. Some tests call ProcessSalesFunction with a hand-made item and look at the document in
 * memory. Others go through Do_ProcessSalesFunction with an identifier and also check the stored
 * rows and the hooks. The expected ids, counts and captions come from the seed data of the test
 * host, so a change to the seed must be followed here. Catalogue items are borrowed pointers that
 * a reload can free, hence the lookups by identifier.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/services/bill_client.h"
#include "host/services/crm.h"
#include "host/services/sales_change_handler.h"
#include "host/services/server_commands.h"
#include "host/services/workflow.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "services/sales_item_instance.h"
#include "services/workflow_engine_stand_in.h"
#include "support/sales_services_test_host.h"
#include "settings/global_settings.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// The seed's functions of process 1.
constexpr const char* kBillUID = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";
constexpr const char* kConfirmUID = "{45D3D1DD-B9F6-4043-AEEB-C96165677B8B}";
constexpr const char* kDeliverUID = "{6B0E2C1A-3F4D-4E8B-9A57-2D1C0B9E8F71}";

// Turns the outcome of a call into text, so that a test can compare the exact message in one
// expectation. Only Exception and types derived from it are caught; anything else leaves this
// function and fails the test.
std::string message_of(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// GoogleTest builds a new fixture object for each test, so each starts with its own host and with
// a reload count of zero. Rows, hooks and catalogue changes of one test are not seen by the next.
class SalesFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder. Tests within one process use the same path one after the other, which is why
    // TearDown removes it.
    Output = fs::temp_directory_path() / ("qx_sales_functions_" + std::to_string(::getpid()));
    Host.Context().Settings().WriteStringData("Host", "OutputFolder", StrToStringData(Output.string()));
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure instead of throwing, so a folder that was
    // never created does not fail the test.
    std::error_code ec;
    fs::remove_all(Output, ec);
  }
  TdmZOKSalesMain& Module() { return Host.Module(); }
  // Makes an order of process 1 that has a title but no customer; tests that need an address set
  // "customerid" themselves. The save is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  IntfPtr<TSalesItemInstance> NewOrder() {
    IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(Host.Module()));
    instance->Do_CreateNew(1, stOrder);
    Doc(*instance)->GetValueByName("title")->SetAsString("Regal");
    EXPECT_TRUE(instance->Do_Save());
    return instance;
  }
  static TSalesItem* Doc(TSalesItemInstance& AInstance) { return AInstance.ActiveSalesItem(); }
  static Variant Value(TSalesItemInstance& AInstance, const char* AField) {
    return Doc(AInstance)->GetValueByName(AField)->AsVariant();
  }
  // A saved order of customer 1 with one article: one a bill function can bill.
  IntfPtr<TSalesItemInstance> BillableOrder() {
    IntfPtr<TSalesItemInstance> instance = NewOrder();
    Doc(*instance)->GetValueByName("customerid")->SetAsInt64(1);
    auto* position = TSalesPositionItem::Create(Doc(*instance)->Positions(), Doc(*instance)->Storage(), -1);
    for (const auto& [field, value] : std::vector<std::pair<const char*, Variant>>{
             {"articletype", Variant(1)}, {"taxrateid", Variant(1LL)}, {"amountfactor", Variant(1.0)},
             {"amountfactororder", Variant(1.0)}, {"amount", Variant(1.0)}, {"amountorder", Variant(1.0)},
             {"price", Variant(10.0)}})
      position->GetValueByName(field)->SetAsVariant(value);
    EXPECT_TRUE(instance->Do_Save());
    return instance;
  }
  // The hook "DoSalesProcessFunction" adds a function as another server would and passes on that
  // server's request to reload; answers the number of requests so far. The new functions are
  // "{NEW1}", "{NEW2}", ...
  const int& ReloadFromTheFunctionHook() {
    // The lambda captures the fixture, so it writes its rows through the same Host and counts in
    // the same Reloads member that the test reads.
    Host.Context().MainInterface().SystemScripts().RegisterMethod(
        "Sales", "DoSalesProcessFunction", {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"},
        [this](TNamedVariantList&, const TScriptInterfaceArgs&) {
          // The counter goes up before the name is built: the first call inserts "{NEW1}" and
          // leaves Reloads at 1, so the count is also the number of the newest function.
          const std::string uid = "{NEW" + std::to_string(++Reloads) + "}";
          Host.Insert("sales_salesprocessfunctions",
                      {{"salesopyprocessid", Variant(1)}, {"descr", Variant("neu")}, {"globalrecuid", Variant(uid)}});
          std::string text, file;
          int32_t data = 0;
          // This request arrives while a sales function is still on the call stack, because the
          // hook is called from within its run. That is the situation the reload tests need.
          Module().ExtFuncBaseServerPublisher->ReceiveClientRequest("", 0, text, data, file);
          return Variant();
        });
    // The reference goes to the member, so a caller that keeps it sees later increments without
    // asking again.
    return Reloads;
  }
  // Looks the item up anew on each call and gives null when process 1 has no entry or the
  // identifier is unknown. Don't keep the result across a load that finds changes, since that
  // frees the items.
  TSalesFunctionItem* Function(const char* AIdent) {
    TSalesProcessFunction* entry = Module().SalesProcessFunctionList().BySalesProcessID(1);
    return entry ? entry->Functions().GetFunctionByIdent(AIdent) : nullptr;
  }

  test::TSalesServicesTestHost Host;
  fs::path Output;
  int Reloads = 0;
};

// The end-of modifiers give midnight of the last day of the period and drop the time of day:
// 2024-02-10 15:30 becomes 2024-02-29 00:00, and 2023-02-28 23:59 goes back to 00:00 of the same
// day. A week ends on Sunday, even if that is in the next year. dmNone returns its input with the
// time intact.
TEST(ApplyDateModifierTest, EndsOfWeekMonthAndYearAtTheirBoundaries) {
  struct TRow {
    TDateModifier Modifier;
    TDateTime Date, Expected;
  };
  const TRow rows[] = {
      {dmEndOfMonth, EncodeDateTime(2024, 2, 10, 15, 30, 0, 0), EncodeDate(2024, 2, 29)},
      {dmEndOfMonth, EncodeDateTime(2023, 2, 28, 23, 59, 0, 0), EncodeDate(2023, 2, 28)},
      {dmEndOfMonth, EncodeDate(2024, 12, 31), EncodeDate(2024, 12, 31)},
      {dmEndOfYear, EncodeDateTime(2024, 12, 31, 23, 0, 0, 0), EncodeDate(2024, 12, 31)},
      {dmEndOfYear, EncodeDate(2025, 1, 1), EncodeDate(2025, 12, 31)},
      {dmEndOfWeek, EncodeDate(2024, 2, 7), EncodeDate(2024, 2, 11)},   // Wednesday -> Sunday
      {dmEndOfWeek, EncodeDate(2024, 12, 30), EncodeDate(2025, 1, 5)},  // a week across the year end
      {dmEndOfWeek, EncodeDateTime(2024, 2, 11, 12, 0, 0, 0), EncodeDate(2024, 2, 11)},
      {dmNone, EncodeDateTime(2024, 2, 10, 15, 30, 0, 0), EncodeDateTime(2024, 2, 10, 15, 30, 0, 0)},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(DateTimeToISO(r.Date) + " modifier " + std::to_string(r.Modifier));
    // Dates are held as floating-point numbers. EXPECT_DOUBLE_EQ allows a difference of a few
    // units in the last place, which date arithmetic may leave behind.
    EXPECT_DOUBLE_EQ(ApplyDateModifier(r.Modifier, r.Date).Value, r.Expected.Value);
  }
  // A value outside the known modifiers must raise an assertion; passing the date through
  // unchanged would hide a bad setting.
  EXPECT_THROW(ApplyDateModifier(static_cast<TDateModifier>(7), EncodeDate(2024, 1, 1)), EAssertionFailed);
}

// Follows the seed from the catalogue to the places it is published to: the report plugin, the
// template and delivery sources and the workflow actions. The first item pointer is kept until the
// end to see whether a second load replaces it.
TEST_F(SalesFunctionsTest, TheSeedIsLoadedAndPublishedAndASecondLoadKeepsIt) {
  TSalesProcessFunctionList& list = Module().SalesProcessFunctionList();
  ASSERT_EQ(list.Count(), 2);  // the order and the subscription process
  TSalesProcessFunction* orders = list.BySalesProcessID(1);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->Functions().Count(), 5);
  // The report plugin carries the field category of process 1 as its identifier, the same one that
  // the phase tests expect for that process.
  EXPECT_EQ(orders->ReportPlugin()->IdentifierText(), "{55B9DC8F-9C2A-4108-B037-B7CD8F771C9A}");
  EXPECT_EQ(orders->ReportPlugin()->Caption(), "1");

  TSalesFunctionItem* confirm = Function(kConfirmUID);
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->SalesProcessID(), 1);
  EXPECT_EQ(confirm->ValidToDateModifier, dmEndOfMonth);
  EXPECT_EQ(confirm->StockStateUpdateMode, ssumAllwaysReserveStock);
  // Identifiers are compared exactly: the same UID in lower case finds nothing.
  std::string lower = kConfirmUID;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(orders->Functions().GetFunctionByIdent(lower), nullptr);
  EXPECT_EQ(orders->Get_ItemByDBID(999), nullptr);
  // The lookup by row id and the one by identifier must lead to the same object, not to two equal
  // ones.
  EXPECT_EQ(orders->Get_ItemByDBID(2), confirm);
  EXPECT_EQ(Module().Get_SalesProcessFunctions()->Get_BySalesProcessID(1), orders);
  EXPECT_EQ(Module().Get_SalesProcessFunctions()->Get_BySalesProcessID(42), nullptr);

  // A bill function: report type 8001 with the two payment-term factors, per order first.
  TSalesFunctionItem* bill = Function(kBillUID);
  // ASSERT ends the test here if the report type is missing, before the lines below dereference
  // it.
  ASSERT_NE(bill->ReportType, nullptr);
  EXPECT_EQ(bill->ReportType->Number, 8001);
  ASSERT_EQ(bill->ReportType->PaymentTermFactors.size(), 2u);
  EXPECT_EQ(bill->ReportType->PaymentTermFactors[0], "{18934984-2CE3-453A-9C54-7D6B0ECF99F7}=pro Auftrag");
  // Report functions get template sources; the one for delivery a CRM delivery source too.
  TSalesFunctionItem* deliver = Function(kDeliverUID);
  ASSERT_NE(deliver->TemplateSource, nullptr);
  EXPECT_EQ(deliver->TemplateSource->Number, 8000);
  EXPECT_EQ(deliver->TemplateSource->Identifier, kDeliverUID);
  const std::vector<TCRMDeliverySource> sources = Module().CRMPlugin->DeliverySources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].Caption, "1 - Lieferschein versenden");
  EXPECT_TRUE(sources[0].BoolOptions[3]);
  const auto& actions = Module().QXWorkFlowActionClient->Actions();
  // The list must have its full length before the first element is read, and ASSERT makes sure of
  // that. It holds more than the five functions of process 1, as the subscription process
  // publishes here too.
  ASSERT_EQ(actions.size(), 6u);
  // In the order of their captions: the subscription process's bill comes first.
  EXPECT_EQ(actions[0].Caption, "Abo-Rechnung");
  EXPECT_EQ(actions[0].CategoryCaption, "Auftrag 2");
  ASSERT_EQ(actions[0].ResultStates.size(), 2u);
  EXPECT_EQ(actions[0].ResultStates[1].Identifier, "FAILED");

  // Nothing changed in the table: the same objects.
  Module().LoadSalesProcessFunctions(true, true);
  // Equal pointers show that the load kept its objects. Had it rebuilt the catalogue, confirm
  // would point to a freed item.
  EXPECT_EQ(Function(kConfirmUID), confirm);
}

TEST_F(SalesFunctionsTest, AProcessWithoutFieldCategoryGetsNoEntryAndAnEmptyTableEmptiesTheCatalogue) {
  // The row is written without a "globalrecuid", so the process has no field category under which
  // an entry could be made.
  const int64_t process = Host.Insert("crm_salesopyprocesses", {{"descr", Variant("ohne Kategorie")}});
  Host.Insert("sales_salesprocessfunctions",
              {{"salesopyprocessid", Variant(static_cast<long long>(process))}, {"descr", Variant("verloren")}});
  Module().LoadSalesProcessFunctions(true, true);
  // The function row exists, but its process gets no entry, so the function is left out and the
  // list stays at the two seeded processes.
  EXPECT_EQ(Module().SalesProcessFunctionList().BySalesProcessID(process), nullptr);
  EXPECT_EQ(Module().SalesProcessFunctionList().Count(), 2);
  // The host stamps the row it wrote.
  EXPECT_GT(Module().SalesProcessFunctionsLastChangeDate().Value, EncodeDate(2024, 1, 1).Value);

  // Plain SQL changes the table without the host stamping it as Insert does, so the change has to
  // be noted by hand. Otherwise the load could take the table as unchanged and keep the old
  // catalogue.
  Host.Context().Database().Exec("DELETE FROM sales_salesprocessfunctions");
  Host.Context().Database().NoteTableChanged("sales_salesprocessfunctions");
  Module().LoadSalesProcessFunctions(true, true);
  EXPECT_EQ(Module().SalesProcessFunctionList().Count(), 0);
  // With no rows left there is no last change either: the date goes back to unset instead of
  // keeping the value from the previous load.
  EXPECT_FALSE(IsDateSet(Module().SalesProcessFunctionsLastChangeDate()));
}

// A mode compares the orders of the current and the target phase and decides whether the document
// moves. For example, sumOnlyUp from 2 to 3 moves since 3 is above 2, while from 2 to 2 it stays.
// A target of 0 or below never moves the document, not even with sumAllways.
TEST_F(SalesFunctionsTest, EveryPhaseUpdateModeAtItsBoundaries) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  struct TRow {
    TSalesPhaseUpdateMode Mode;
    int64_t Current, Target;  // the seed's phases 1-4 have the orders 1-4
    bool Moves;
  };
  // clang-format off
  const TRow rows[] = {
      {sumOnlyUp, 2, 3, true},        {sumOnlyUp, 2, 2, false},        {sumOnlyUp, 3, 2, false},
      {sumOnlyDown, 3, 2, true},      {sumOnlyDown, 2, 2, false},      {sumOnlyDown, 2, 3, false},
      {sumSameOrUp, 2, 2, true},      {sumSameOrUp, 2, 3, true},       {sumSameOrUp, 3, 2, false},
      {sumSameOrDown, 2, 2, true},    {sumSameOrDown, 3, 2, true},     {sumSameOrDown, 2, 3, false},
      {sumNotSameLevel, 2, 3, true},  {sumNotSameLevel, 3, 2, true},   {sumNotSameLevel, 2, 2, false},
      {sumAllways, 2, 2, true},       {sumAllways, 3, 1, true},
      {sumAllways, 2, 0, false},      {sumAllways, 2, -1, false},      // no target phase
      {sumOnlyUp, 0, 1, true},        // no phase yet: order 0
  };
  // clang-format on
  for (const TRow& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.Mode) + ": " + std::to_string(r.Current) + " -> " +
                 std::to_string(r.Target));
    // The current phase is written anew for each row, so no row depends on whether the one before
    // it moved.
    Doc(*order)->GetValueByName("salesopyphaseid")->SetAsInt64(r.Current);
    EXPECT_EQ(Module().ApplySalesPhaseUpdate(Doc(*order), r.Mode, r.Target), r.Moves);
    // The return value and the field must agree: after a move the field holds the target, after a
    // refusal it still holds the phase it had.
    EXPECT_EQ(VarToIntDef(Value(*order, "salesopyphaseid"), 0), r.Moves ? r.Target : r.Current);
  }
}

TEST_F(SalesFunctionsTest, DatesAreStampedOnlyIntoEmptyFieldsUnlessOverridden) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  // An item made by hand, outside the catalogue, with just one field name set. The test can then
  // change one option at a time without touching the seeded functions.
  TSalesFunctionItem item(nullptr);
  item.ExecuteDateFieldName = "offerconfirmdate";
  const TDateTime earlier = EncodeDate(2024, 1, 15);
  const TDateTime process_date = EncodeDateTime(2024, 2, 10, 15, 30, 0, 0);
  Doc(*order)->GetValueByName("offerconfirmdate")->SetAsDateTime(earlier);

  Module().ProcessSalesFunction(Doc(*order), &item, process_date, false);
  // A field that lost its value would read as MinDateTime through the default and fail the
  // comparison, so this also proves that the date of January 15 is still there.
  EXPECT_DOUBLE_EQ(VarToDateTimeDef(Value(*order, "offerconfirmdate"), MinDateTime).Value, earlier.Value);
  item.OverrideDateFields = true;
  Module().ProcessSalesFunction(Doc(*order), &item, process_date, false);
  EXPECT_DOUBLE_EQ(VarToDateTimeDef(Value(*order, "offerconfirmdate"), MinDateTime).Value, process_date.Value);
  // No process date clears the field instead of writing the smallest date.
  Module().ProcessSalesFunction(Doc(*order), &item, MinDateTime, false);
  EXPECT_TRUE(Value(*order, "offerconfirmdate").IsNull());
}

// The offset is cut to whole days and added first, then the modifier is applied to the shifted
// date. 2024-12-20 plus 14 days is 2025-01-03, whose month ends on 2025-01-31; the other order
// would give 2024-12-31 plus 14 days, January 14. 14.9 counts as 14 days and -1.5 as -1, so March
// 1 goes back to February 29.
TEST_F(SalesFunctionsTest, ValidityDatesTakeWholeDaysAndTheirModifierAcrossMonthAndYearEnds) {
  struct TRow {
    double Offset;
    TDateModifier Modifier;
    TDateTime ProcessDate, Expected;
  };
  const TRow rows[] = {
      {14.9, dmNone, EncodeDateTime(2024, 2, 10, 15, 30, 0, 0), EncodeDateTime(2024, 2, 24, 15, 30, 0, 0)},
      {14.9, dmEndOfMonth, EncodeDateTime(2024, 2, 10, 15, 30, 0, 0), EncodeDate(2024, 2, 29)},
      {14, dmEndOfMonth, EncodeDate(2024, 12, 20), EncodeDate(2025, 1, 31)},
      {1, dmEndOfYear, EncodeDate(2024, 12, 31), EncodeDate(2025, 12, 31)},
      {-1.5, dmNone, EncodeDate(2024, 3, 1), EncodeDate(2024, 2, 29)},  // truncated toward zero
  };
  IntfPtr<TSalesItemInstance> order = NewOrder();
  TSalesFunctionItem item(nullptr);
  item.ValidToFieldName = "validdate";
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.Offset) + " days from " + DateTimeToISO(r.ProcessDate));
    // The field must be empty before each row. The item does not override filled dates, so the
    // result of the row before would otherwise stay.
    Doc(*order)->GetValueByName("validdate")->SetAsVariant(Variant::Null());
    item.ValidToDayOffset = r.Offset;
    item.ValidToDateModifier = r.Modifier;
    Module().ProcessSalesFunction(Doc(*order), &item, r.ProcessDate, false);
    EXPECT_DOUBLE_EQ(VarToDateTimeDef(Value(*order, "validdate"), MinDateTime).Value, r.Expected.Value);
  }
}

// An empty version counter counts as zero, so the first run writes 1 and the second 2. The default
// of -1 in the reads keeps a missing value apart from a real count.
TEST_F(SalesFunctionsTest, TheVersionCountsFromNothingAndStockModesRespectABookedDocument) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  TSalesFunctionItem item(nullptr);
  item.VersionCounterField = "versioncounter";
  Module().ProcessSalesFunction(Doc(*order), &item, EncodeDate(2024, 1, 1), false);
  EXPECT_EQ(VarToIntDef(Value(*order, "versioncounter"), -1), 1);
  Module().ProcessSalesFunction(Doc(*order), &item, EncodeDate(2024, 1, 1), false);
  EXPECT_EQ(VarToIntDef(Value(*order, "versioncounter"), -1), 2);

  struct TRow {
    TStockStateUpdateMode Mode;
    int32_t Before, After;
  };
  // As the rows show, booking leads to state 3, reserving to 2 and booking back to 0. The
  // "Allways" modes set their state whatever was there, while the "IfNotBooked" modes leave a
  // document in state 3 alone: reserving turns 0 into 2 but keeps 3.
  const TRow rows[] = {
      {ssumNoChange, 3, 3},
      {ssumAllwaysBookBackStock, 3, 0},
      {ssumAllwaysReserveStock, 3, 2},
      {ssumAllwaysBookStock, 0, 3},
      {ssumReserveIfNotBooked, 3, 3},
      {ssumReserveIfNotBooked, 0, 2},
      {ssumBookBackIfNotBooked, 3, 3},
      {ssumBookBackIfNotBooked, 2, 0},
  };
  // With the field name empty the runs below no longer count versions, so the rows exercise the
  // stock mode alone.
  item.VersionCounterField.clear();
  for (const TRow& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.Mode) + " on " + std::to_string(r.Before));
    Doc(*order)->GetValueByName("stockstateid")->SetAsInteger(r.Before);
    item.StockStateUpdateMode = r.Mode;
    Module().ProcessSalesFunction(Doc(*order), &item, EncodeDate(2024, 1, 1), false);
    EXPECT_EQ(VarToIntDef(Value(*order, "stockstateid"), -1), r.After);
  }
}

// The correspondence address wins if it is filled; otherwise the customer is used. First only
// customer 4711 is set, so 4711 is returned and also written to the empty delivery address. Once
// "billaddressid" holds 815, that is returned and reported as separated.
TEST_F(SalesFunctionsTest, DeliveryAddressesAndTheDeliveryErrorsWithTheirTexts) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  TSalesFunctionItem item(nullptr);
  item.Identifier = "{F00}";
  item.Caption = "Versand";
  item.DeliveryAddressFieldName = "deliveryaddressid";
  item.CorrespondenceAddressField = "billaddressid";
  Doc(*order)->GetValueByName("customerid")->SetAsInt64(4711);
  // Starts as true so that the false expected below can only come from the call.
  bool separated = true;
  EXPECT_EQ(Module().GetSalesItemDeliveryAddressID(Doc(*order), &item, separated), 4711);
  EXPECT_FALSE(separated);
  EXPECT_EQ(VarToIntDef(Value(*order, "deliveryaddressid"), 0), 4711);
  Doc(*order)->GetValueByName("billaddressid")->SetAsInt64(815);
  EXPECT_EQ(Module().GetSalesItemDeliveryAddressID(Doc(*order), &item, separated), 815);
  EXPECT_TRUE(separated);

  // The document has an address at this point, so the refusal is due to the item alone, which has
  // no delivery settings.
  TSalesFunctionItem no_delivery(nullptr);
  EXPECT_EQ(message_of([&] { Module().DeliverSalesFunctionReport(Doc(*order), &no_delivery, "", true); }),
            "Für diese Auftragsfunktion steht kein Versand zur Verfügung!");
  // Zero counts as no address. All three fields have to be cleared, because the earlier call
  // filled "deliveryaddressid" with the customer.
  Doc(*order)->GetValueByName("billaddressid")->SetAsInt64(0);
  Doc(*order)->GetValueByName("deliveryaddressid")->SetAsInt64(0);
  Doc(*order)->GetValueByName("customerid")->SetAsInt64(0);
  EXPECT_EQ(message_of([&] { Module().DeliverSalesFunctionReport(Doc(*order), &item, "", true); }),
            "Es ist weder ein Kunde noch eine Rechnungsadresse erfasst!\n"
            "Wählen Sie bitte zuerst einen Kunden auf dem Auftrag aus.");
  // Customer 2 exists but has no preset for this function, so the error can name the address. The
  // call after it names a template itself and fails on that name instead.
  Doc(*order)->GetValueByName("customerid")->SetAsInt64(2);
  EXPECT_EQ(message_of([&] { Module().DeliverSalesFunctionReport(Doc(*order), &item, "", true); }),
            "Adresse Beispiel AG hat keine Versandvorgabe für Versand definiert!");
  EXPECT_EQ(message_of([&] { Module().DeliverSalesFunctionReport(Doc(*order), &item, "NOPE", false); }),
            "Versandvorlage mit Identifier 'NOPE' existiert nicht!");
  // Each of the refused deliveries above must end before a delivery is recorded.
  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM crm_deliveries"), 0);
}

// Runs the delivery function of the seed from start to end and then checks each trace it leaves:
// the hook call, the stock state, the delivery row, the link to the order and the printed file.
TEST_F(SalesFunctionsTest, ADeliveryPrintsRecordsLinksAndRunsTheAfterHookWhenDone) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  Doc(*order)->GetValueByName("customerid")->SetAsInt64(1);
  TSystemScriptRegistry& scripts = Host.Context().MainInterface().SystemScripts();
  int after_calls = 0;
  scripts.RegisterMethod("Sales", "DoAfterSalesProcessFunction", {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"},
                         [&](TNamedVariantList&, const TScriptInterfaceArgs&) {
                           ++after_calls;
                           return Variant();
                         });
  order->Do_ProcessSalesFunction(StrToStringData(kDeliverUID), EncodeDate(2024, 3, 1), true, true);
  EXPECT_EQ(after_calls, 1);
  EXPECT_EQ(VarToIntDef(Value(*order, "stockstateid"), -1), 3);
  const int64_t id = Doc(*order)->DBID();
  // The state is checked in memory above and in the table here, since a run that changed only the
  // instance would pass the first check.
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "stockstateid"), -1), 3);
  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM crm_deliveries WHERE addressid = 1 AND presetid = 2"), 1);
  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM docadmin_ressourcelinks WHERE ressourceident = 'ORDER' AND recordid = " +
                       std::to_string(id)),
            1);
  // The database is new for this test, so the first delivery has id 1. Its subject is put together
  // from the report's name, the order's number and the title "Regal" that NewOrder sets.
  EXPECT_EQ(VarToStr(Host.Cell("crm_deliveries", 1, "subject")),
            "Lieferschein " + VarToStr(Value(*order, "salesnumber")) + ": Regal");
  EXPECT_TRUE(fs::exists(VarToStr(Host.Cell("crm_deliveries", 1, "filename"))));
}

// Runs the confirm function twice, first with an after-hook that throws and then without it. The
// failed run must leave the row and the instance as they were, and the second must work on the
// same instance.
TEST_F(SalesFunctionsTest, AScriptErrorStoresNothingOfTheRunAndHandlersHearOfFunctions) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  const int64_t id = Doc(*order)->DBID();
  std::vector<std::string> heard;
  const int handle = TQXSalesChangeHandlerClient::RegisterHandler(
      {.Caption = "test", .OnProcessSalesFunction = [&](IQXTreeDataRecord*, ISalesFunctionItem* AItem, TDateTime) {
         heard.push_back(StringDataToStr(AItem->Get_Identifier(), false));
       }});
  // The handler is registered through a static function and refers to the local vector, so it must
  // be gone before that vector is. This guard is declared after it and is therefore destroyed
  // first, also when the test ends early.
  TScopeExit unregister([handle] { TQXSalesChangeHandlerClient::UnregisterHandler(handle); });
  TSystemScriptRegistry& scripts = Host.Context().MainInterface().SystemScripts();
  scripts.RegisterMethod(
      "Sales", "DoAfterSalesProcessFunction", {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"},
      [](TNamedVariantList&, const TScriptInterfaceArgs&) -> Variant { throw Exception("Sales.lua:3: refused"); });
  // The after-hook runs after the save: the save is undone with the run.
  EXPECT_EQ(message_of([&] { order->Do_ProcessSalesFunction(StrToStringData(kConfirmUID), MinDateTime, true); }),
            "Sales.lua:3: refused");
  // The handler was told of the function although the run was undone afterwards. A handler must
  // therefore not take its call as proof that the document was stored.
  EXPECT_EQ(heard, std::vector<std::string>{kConfirmUID});
  // Phase 1 and an empty confirm date are the state before the run: neither value survives the
  // error.
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 1);
  EXPECT_TRUE(Host.Cell("sales_sales", id, "offerconfirmdate").IsNull());
  // The instance holds the document as stored again.
  EXPECT_EQ(VarToIntDef(Value(*order, "salesopyphaseid"), 0), 1);

  // The throwing hook would undo the next run as well, so it has to go first.
  scripts.UnregisterMethod("Sales", "DoAfterSalesProcessFunction");
  order->Do_ProcessSalesFunction(StrToStringData(kConfirmUID), EncodeDate(2024, 2, 10), true);
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 2);
  EXPECT_DOUBLE_EQ(VarToDateTimeDef(Host.Cell("sales_sales", id, "validdate"), MinDateTime).Value,
                   EncodeDate(2024, 2, 29).Value);
  // A bill function bills the document; one without customer is refused and bills nothing.
  EXPECT_NE(message_of([&] { order->Do_ProcessSalesFunction(StrToStringData(kBillUID), MinDateTime, true); }),
            "no error");
  // NewOrder sets no customer, which is why the bill function refuses this document. It leaves no
  // bill, and the phase stays at 2 from the confirm run.
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM bill_list"), 0);
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 2);
  EXPECT_EQ(message_of([&] { order->Do_ProcessSalesFunction(StrToStringData("{nope}"), MinDateTime, true); }),
            "SalesProcessFunction with ident {nope} not found!");
}

// The first hook asks for a reload in the middle of the run and the second reads the caption of
// the item it is given. If the reload were carried out at once, that item would already be freed.
// The reload has to wait, but must be done by the time Do_ProcessSalesFunction returns.
TEST_F(SalesFunctionsTest, ACrossServerReloadWhileAFunctionRunsWaitsForTheRunToEnd) {
  const int& reloads = ReloadFromTheFunctionHook();
  std::string caption_after;
  Host.Context().MainInterface().SystemScripts().RegisterMethod(
      "Sales", "DoAfterSalesProcessFunction", {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"},
      [&](TNamedVariantList&, const TScriptInterfaceArgs& AArgs) {
        // The running function's item is still the one the run started with.
        IntfPtr<ISalesFunctionItem> item = Supports<ISalesFunctionItem>(AArgs.at(0).second);
        caption_after = StringDataToStr(item->Get_Caption(), false);
        return Variant();
      });
  // A bill function runs its steps and hooks inside the bill helper's save.
  const std::pair<const char*, const char*> functions[] = {{kConfirmUID, "Auftrag bestätigen"},
                                                           {kBillUID, "Rechnung erstellen"}};
  for (const auto& [uid, caption] : functions) {
    SCOPED_TRACE(caption);
    // A new order for each function, so that what the confirm run changed does not influence the
    // bill run.
    IntfPtr<TSalesItemInstance> order = BillableOrder();
    caption_after.clear();
    order->Do_ProcessSalesFunction(StrToStringData(uid), EncodeDate(2024, 2, 10), true);
    EXPECT_EQ(caption_after, caption);
    // The reference now reads 1 after the confirm run and 2 after the bill run, so this looks for
    // "{NEW1}" and then "{NEW2}".
    EXPECT_NE(Function(("{NEW" + std::to_string(reloads) + "}").c_str()), nullptr);
  }
}

TEST_F(SalesFunctionsTest, WorkflowActionsRunWhileAnotherServerHasTheCatalogueReloaded) {
  // The engine runs the actions on its worker while the main thread takes other servers' requests
  // to reload: each reload frees the items the actions were published with.
  IntfPtr<TSalesItemInstance> order = BillableOrder();
  const int64_t id = Doc(*order)->DBID();
  // The instance is released before the engine starts; the actions get to the order through its id
  // alone.
  order = nullptr;
  auto* engine = Host.StandIns.WorkFlow.get();
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    IntfPtr<IQXWorkFlowTaskEnvironment> environment = engine->Do_CreateTaskEnvironment();
    environment->Do_AddValue("SALESID_FOCUSED", Variant(static_cast<long long>(id)), "", "", true);
    TNamedVariantList config;
    // The configuration holds the name of the variable, not the id itself. The value is the one
    // added to the environment under that name above.
    config.Add(Variant(std::string("SALESID_FOCUSED")), "SourceDBIDVar");
    config.Add(Variant(false), "ExecuteDeliveryVar");
    for (int action = 0; action < 3; ++action) engine->Do_RunAction(kConfirmUID, config, environment.get());
    // The new row makes each request a real reload: without a change in the table the load would
    // keep its objects and free nothing.
    Host.Insert("sales_salesprocessfunctions", {{"salesopyprocessid", Variant(1)},
                                                 {"descr", Variant("neu")},
                                                 {"globalrecuid", Variant("{R" + std::to_string(round) + "}")}});
    std::string text, file;
    int32_t data = 0;
    Module().ExtFuncBaseServerPublisher->ReceiveClientRequest("", 0, text, data, file);
  }
  // Actions may still be running on the worker when the loop ends, so the counts below are only
  // final after this wait.
  engine->Do_WaitIdle();
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE state <> 'done'"), 0)
      << Host.QueryText("SELECT message FROM workflow_tasklog WHERE state <> 'GO' LIMIT 1");
  // Three actions in each of 60 rounds make 180 tasks; the check above already requires all of
  // them to be done.
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks"), 3 * kRounds);
  EXPECT_NE(Function(("{R" + std::to_string(kRounds - 1) + "}").c_str()), nullptr);
}

// Saving the first bill sets off the hook and with it a reload, which frees the function item used
// for that bill. The second Do_CreateBill on the same helper must therefore work with the item
// from the new catalogue.
TEST_F(SalesFunctionsTest, ABillHelperBillsAgainAfterItsSaveBroughtAReload) {
  const int& reloads = ReloadFromTheFunctionHook();
  IntfPtr<TSalesItemInstance> order = BillableOrder();
  // As a subscription run bills period after period: one helper, the same function each time.
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  for (int bill = 1; bill <= 2; ++bill) {
    SCOPED_TRACE("bill " + std::to_string(bill));
    ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
    helper->Set_PaymentTermID(2);  // half of it
    int64_t id = 0;
    // The id starts at 0 and is filled in by the save, so a value above 0 shows that the bill was
    // stored.
    EXPECT_TRUE(helper->Do_SaveBill(id, false, {}, false));
    EXPECT_GT(id, 0);
    // The hook runs once for each bill: the count is 1 after the first save and 2 after the
    // second.
    EXPECT_EQ(reloads, bill);
  }
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM bill_list"), 2);
}

}  // namespace
}  // namespace qx
