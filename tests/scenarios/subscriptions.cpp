// Subscriptions end to end: the host loads libOrderServerModule.so and libSubscriptionServerModule.so,
// documents are made through the order module's sales instance, and the subscriptions module is
// reached only through its interfaces and the host's change handler notifications.

#include "host/services/subscriptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/recordset.h"
#include "host/sales_item.h"
#include "host/services/bill_client.h"
#include "host/services/sales_change_handler.h"
#include "host/services/sales_functions.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/bill_admin_stand_in.h"
#include "support/test_host.h"

namespace qx {
namespace {

// The tests rely on the host's seeded processes: 2 is the subscription process and 1 the plain
// order process. The process filter test below expects exactly "2" as the list of subscription
// processes.
constexpr int64_t kSubscriptionProcess = 2;

// Reads the document in memory, so it also shows values that have not been saved. A header without
// the named list interface gives Null, which day() turns into "-".
Variant header_value(IZOKSalesItem& AInstance, const std::string& AField) {
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(AInstance.Get_OrderHeader());
  return values ? VariantDataToVariant(values->Get_ValueByName(StrToStringData(AField))) : Variant::Null();
}
// Changes the document in memory; the table keeps its old value until Do_Save. Setting a watched
// field such as the start or the type also sets off the recalculation through the order module, so
// the order of these calls can matter to a test.
void set_header_value(IZOKSalesItem& AInstance, const std::string& AField, const Variant& AValue) {
  Supports<INamedVariantListData>(AInstance.Get_OrderHeader())->Set_ValueByNameStr(AField, VarToVariantData(AValue));
}

// A text that does not parse fails the running test without stopping it: a fatal ASSERT cannot be
// used in a function that returns a value.
TDateTime date(const char* AText) {
  TDateTime value;
  EXPECT_TRUE(TryISOToDateTime(AText, value)) << AText;
  return value;
}

// Drops the time of day and shows an empty or unset date as "-". Tests can therefore join several
// dates into one string and still see which of them is missing.
std::string day(const Variant& AValue) {
  const TDateTime value = VarToDateTimeDef(AValue, MinDateTime);
  return IsDateSet(value) ? DateTimeToISO(DateOf(value)) : "-";
}

// What a bill run reported.
class TRecordingCallBack : public TInterfacedObject<ISubscriptionBillCreatorCallBack> {
 public:
  void Do_Progress(int32_t ARecordIndex, int32_t ARecordCount) override { ++Steps; }
  // Counts announcements, not stored bills. The call comes before the bill is registered, so a
  // bill that is refused afterwards has been counted too.
  void Do_BeforeCreateBill(IZOKSalesItem* ASalesItem) override { ++Bills; }
  // Keeps the document id in front of the reason, so that a test can compare one whole string and
  // check both which document failed and why.
  void Do_DocumentFailed(int64_t ASalesDBID, const TStringData& AReason) override {
    Failures.push_back(std::to_string(ASalesDBID) + ": " + StringDataToStr(AReason, false));
  }
  int Steps = 0;
  int Bills = 0;
  std::vector<std::string> Failures;
};

// The rows below fill this by position: period type, interval, minimum, maximum, offset. Minimum
// and maximum count periods, and a maximum of 0 means no end. The offset counts days before the
// period start: 5 bills a period from 15 January on 10 January, and -3 bills it on 18 January.
struct TType {
  int PeriodType = spMonth;
  int Interval = 1;
  int Min = 0;
  int Max = 0;
  int Offset = 0;
};

class SubscriptionsScenario : public ::testing::Test {
 protected:
  // Loads both modules as real libraries and fetches their interfaces from the plugin host. A
  // failed ASSERT here makes gtest skip the test body, so the tests use Sales and Module without
  // checking them again.
  void SetUp() override {
    Host = std::make_unique<test::TTestHost>(
        test::TTestHostOptions{.Modules = test::TTestModules::Libraries,
                               .Libraries = {"libOrderServerModule.so", "libSubscriptionServerModule.so"}});
    Context = &Host->Context();
    Sales = FindExtFunc<IExtFuncPluginSales>(&Context->Plugins());
    Module = Supports<ISubscriptionsModule>(Context->Plugins().Get_ExtFuncByIID(IExtFuncPluginSubscriptions::IID));
    ASSERT_TRUE(Sales);
    ASSERT_TRUE(Module);
    Handlers = std::make_unique<TQXSalesChangeHandlerClient>(nullptr, &Host->DataModule());
  }
  // The handler client and the interface pointers refer to objects of the host and its libraries,
  // so they are let go before the host. Releasing them after Host.reset() would call into objects
  // that may be gone.
  void TearDown() override {
    Handlers.reset();
    Module = nullptr;
    Sales = nullptr;
    Host.reset();
  }

  // Returns the id of a new type row. Its bills are made by function 3 of process 2, the same
  // function the recalculation test looks up as the subscription bill function, and its payment
  // term 1 is expected on the orders later.
  int64_t AddType(const TType& AType) {
    return Host->Insert("subscriptions_subscriptiontypes", {{"periodtype", Variant(AType.PeriodType)},
                                                            {"interval", Variant(AType.Interval)},
                                                            {"minoccurrences", Variant(AType.Min)},
                                                            {"maxoccurrences", Variant(AType.Max)},
                                                            {"periodstartbilloffset", Variant(AType.Offset)},
                                                            {"salesopyprocessid", Variant(2LL)},
                                                            {"salesprocessbillfunctionid", Variant(3LL)},
                                                            {"paymenttermid", Variant(1LL)}});
  }

  // A stored subscription order of one article (100.00 excl., 19 % VAT), its fields worked out as
  // an edit of its start does.
  int64_t NewSubscription(int64_t AType, const char* AStart, const char* AQuit = nullptr,
                          int64_t AProcess = kSubscriptionProcess) {
    IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
    const int64_t id = instance->Do_CreateNew(AProcess);
    set_header_value(*instance, "title", Variant("Abo " + std::to_string(id)));
    set_header_value(*instance, "customerid", Variant(1LL));
    // One position with amount 1 at 100.00 gives 119.00 with 19 % VAT. The totals checked after a
    // bill run are multiples of that figure.
    IntfPtr<IOrderPart> part = instance->Get_OrderPositions()->Get_Childs()->Do_Add();
    part->Set_OrderPartType(optArticel);
    part->Set_Title(StrToStringData("Wartung"));
    part->Set_VATRateID(1);
    part->Set_Amount(1);
    part->Set_AmountOrdered(1);
    part->Set_PcsPriceExcl(100.0);
    set_header_value(*instance, "subscriptiontypeid", Variant(static_cast<long long>(AType)));
    if (AQuit) set_header_value(*instance, "subscriptionquitdate", Variant(date(AQuit)));
    set_header_value(*instance, "subscriptionstart", Variant(date(AStart)));
    // Sent after type, quit date and start are all set, so this calculation sees the complete
    // document. The stage has to be ssEditing, because the handler ignores the same field name in
    // the save stages.
    Handlers->SalesItemFieldChanged(instance->Get_OrderHeader().get(), "subscriptionstart", ssEditing);
    EXPECT_TRUE(instance->Do_Save());
    return id;
  }

  // The bill run over every subscription order (every order with AAllOrders), due until AUntil.
  IntfPtr<TRecordingCallBack> RunBills(const char* AUntil, std::vector<int64_t>* ANewBills = nullptr,
                                       bool AAllOrders = false) {
    // The order by id is part of what the tests check: it decides the order of the reported
    // failures. The recordset carries no condition on the due date; the module receives AUntil and
    // picks the due periods itself.
    TQXRecordSet orders(nullptr);
    orders.SetSchemaName("sales_sales");
    orders.SetSelectFields("id,subscriptionnextbill");
    orders.SetOrderBy("id");
    orders.SetOnCustomFilter([this, AAllOrders](TQXCustomRecordSet* Sender) {
      Sender->GetActiveSchema()->AddFilter("saletype", Variant(0), fmEQ, flAnd);
      // Without this filter, orders of other processes stay in the recordset. The saletype filter
      // applies in both cases.
      if (!AAllOrders) Module->Do_AddSubscriptionSalesProcessesFilter(Sender->GetActiveSchema()->Get_Filters());
    });
    orders.Open();
    IntfPtr<TRecordingCallBack> report(new TRecordingCallBack());
    IntfPtr<TSortedIntegerList> bills(new TSortedIntegerList());
    Module->Do_CreatePedingBills(&orders, date(AUntil), date("2024-12-31"), false, report.get(), bills.get());
    if (ANewBills) *ANewBills = bills->Items();
    return report;
  }

  // Reads the stored row, not a document in memory, so a change shows here only once it has been
  // saved. On an order, the fields subscriptionbillperiodstart and subscriptionbillperiodfinish
  // hold the next period to bill, while subscriptionperiodstart and subscriptionperiodfinish hold
  // the latest billed one.
  std::string Field(int64_t AID, const char* AField) { return day(Host->Cell("sales_sales", AID, AField)); }
  // The periods the bills of AID cover, in bill order.
  std::string BilledPeriods(int64_t AID) {
    // Bills are rows of sales_sales as well, tied to their order by parentsalesid. The period
    // starts are joined with single spaces, and an order without bills gives an empty string.
    std::string text;
    for (int64_t bill : Host->IDs("sales_sales", {{"parentsalesid", Variant(static_cast<long long>(AID))}}))
      text += (text.empty() ? "" : " ") + Field(bill, "subscriptionbillperiodstart");
    return text;
  }
  // A bill has two ids: its document in sales_sales and its entry in bill_list. The bill
  // administration takes the second one, so the tests translate here before paying or deleting a
  // bill. A missing entry gives 0.
  int64_t BillListID(int64_t ABillDocument) {
    return VarToIntDef(Host->Cell("sales_sales", ABillDocument, "billid"), 0);
  }

  std::unique_ptr<test::TTestHost> Host;
  THostContext* Context = nullptr;
  IntfPtr<IExtFuncPluginSales> Sales;
  IntfPtr<ISubscriptionsModule> Module;
  std::unique_ptr<TQXSalesChangeHandlerClient> Handlers;
};

// Checks the date arithmetic alone, without any bill. A period ends the day before the next one
// starts, so a month from 15 January ends on 14 February, and a year from 29 February 2024 ends on
// 27 February 2025 because the next one starts on 28 February.
TEST_F(SubscriptionsScenario, AnEditOfTheStartWorksOutPeriodsNextBillAndEnd) {
  struct TRow {
    TType Type;
    const char* Start;
    const char* Quit;
    // The end is the last day of the last period: 12 months from 2024-01-15 give 2025-01-14. A
    // minimum above the maximum wins, so 24 and 12 give 2026-01-14. A quit date is taken as the
    // end as it stands, and one equal to the start leaves no next bill at all.
    const char* Expected;  // next period start / finish, next bill, end
  } rows[] = {
      {{spMonth, 1, 0, 0, 5}, "2024-01-15", nullptr, "2024-01-15 2024-02-14 2024-01-10 -"},
      {{spMonth, 1, 0, 0, 0}, "2024-01-15", nullptr, "2024-01-15 2024-02-14 2024-01-15 -"},
      {{spMonth, 1, 0, 0, -3}, "2024-01-15", nullptr, "2024-01-15 2024-02-14 2024-01-18 -"},
      {{spMonth, 1, 0, 12, 0}, "2024-01-15", nullptr, "2024-01-15 2024-02-14 2024-01-15 2025-01-14"},
      {{spMonth, 1, 24, 12, 0}, "2024-01-15", nullptr, "2024-01-15 2024-02-14 2024-01-15 2026-01-14"},
      {{spMonth, 1, 0, 0, 0}, "2024-01-15", "2024-03-15", "2024-01-15 2024-02-14 2024-01-15 2024-03-15"},
      {{spMonth, 1, 0, 0, 0}, "2024-01-15", "2024-01-15", "2024-01-15 2024-02-14 - 2024-01-15"},
      {{spYear, 1, 0, 0, 0}, "2024-02-29", nullptr, "2024-02-29 2025-02-27 2024-02-29 -"},
      // A maximum past the calendar is no end, and bills on.
      {{spYear, 1, 0, 2000000000, 0}, "2024-01-15", nullptr, "2024-01-15 2025-01-14 2024-01-15 -"},
      {{spWeek, 2, 0, 0, 0}, "2024-01-01", nullptr, "2024-01-01 2024-01-14 2024-01-01 -"},
  };
  for (const TRow& row : rows) {
    const int64_t id = NewSubscription(AddType(row.Type), row.Start, row.Quit);
    EXPECT_EQ(Field(id, "subscriptionbillperiodstart") + " " + Field(id, "subscriptionbillperiodfinish") + " " +
                  Field(id, "subscriptionnextbill") + " " + Field(id, "subscriptionend"),
              row.Expected)
        << "start " << row.Start << " offset " << row.Type.Offset << " max " << row.Type.Max;
    // The order has to end up with payment term 1, the one AddType gives to the type.
    EXPECT_EQ(VarToIntDef(Host->Cell("sales_sales", id, "paymenttermid"), 0), 1);
  }
}

TEST_F(SubscriptionsScenario, OnlyAnEditOfAWatchedFieldRecalculates) {
  IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
  instance->Do_CreateNew(kSubscriptionProcess);
  // Edits of the watched fields reach the handler through the order module's field reaction.
  set_header_value(*instance, "subscriptiontypeid", Variant(1LL));
  // No explicit handler call follows, unlike in NewSubscription: the date expected below can only
  // come from the order module's own reaction to this edit.
  set_header_value(*instance, "subscriptionstart", Variant(date("2024-01-15")));
  // A bare pointer that holds no reference of its own, so instance has to stay alive for as long
  // as header is used.
  IQXTreeDataRecord* header = instance->Get_OrderHeader().get();
  EXPECT_EQ(day(header_value(*instance, "subscriptionnextbill")), "2024-01-15");
  // An edit of a derived field, a name in another case, another field and the save stages leave
  // the dates alone.
  set_header_value(*instance, "subscriptionnextbill", Variant::Null());
  // The emptied next bill date serves as a marker: a recalculation would put 2024-01-15 back, so a
  // date that is still "-" afterwards proves that none of these calls recalculated. The field name
  // is compared with its case, which is why "SubscriptionStart" has no effect.
  for (const char* field : {"SubscriptionStart", "title"}) Handlers->SalesItemFieldChanged(header, field, ssEditing);
  for (TSaveStage stage : {ssBeforeSave, ssAfterSave})
    Handlers->SalesItemFieldChanged(header, "subscriptionstart", stage);
  EXPECT_EQ(day(header_value(*instance, "subscriptionnextbill")), "-");
  // The quit date is watched too. It is empty here, so the recalculation gives the same date as
  // before, and its return shows that the notification was acted on.
  Handlers->SalesItemFieldChanged(header, "subscriptionquitdate", ssEditing);
  EXPECT_EQ(day(header_value(*instance, "subscriptionnextbill")), "2024-01-15");
  // Without a type the derived dates are emptied.
  set_header_value(*instance, "subscriptiontypeid", Variant::Null());
  EXPECT_EQ(day(header_value(*instance, "subscriptionnextbill")), "-");
  EXPECT_EQ(day(header_value(*instance, "subscriptionbillperiodstart")), "-");
}

TEST_F(SubscriptionsScenario, OnlyBillFunctionsAndBillEventsOfSubscriptionDocumentsRecalculate) {
  ISalesProcessFunctions* catalogue = Sales->Get_SalesProcessFunctions();
  ASSERT_TRUE(catalogue);
  // This one function item is used for both documents below. The process of the document is then
  // the only thing that differs between the two rounds.
  ISalesFunctionItem* subscription_bill = catalogue->Get_BySalesProcessID(kSubscriptionProcess)->Get_ItemByDBID(3);
  ISalesFunctions* order_functions = catalogue->Get_BySalesProcessID(1);
  ASSERT_TRUE(subscription_bill && order_functions);
  const int64_t type = AddType({spMonth, 1, 0, 0, 0});
  // A document of the order process carrying subscription fields, and a subscription document.
  for (const int64_t process : {int64_t{1}, kSubscriptionProcess}) {
    SCOPED_TRACE("process " + std::to_string(process));
    IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
    instance->Do_CreateNew(process);
    IQXTreeDataRecord* header = instance->Get_OrderHeader().get();
    set_header_value(*instance, "subscriptiontypeid", Variant(static_cast<long long>(type)));
    set_header_value(*instance, "subscriptionstart", Variant(date("2024-01-15")));
    // A field edit recalculates whatever the process.
    EXPECT_EQ(day(header_value(*instance, "subscriptionnextbill")), "2024-01-15");
    const bool subscription = process == kSubscriptionProcess;
    // Empties the next bill date, runs the event and reports whether the date came back. This
    // works because an edit of the next bill date does not itself set off a recalculation.
    auto recalculated = [&](const std::function<void()>& AEvent) {
      set_header_value(*instance, "subscriptionnextbill", Variant::Null());
      AEvent();
      return day(header_value(*instance, "subscriptionnextbill")) == "2024-01-15";
    };
    // Functions of another kind (confirmation, delivery, report, script) never recalculate.
    for (int64_t function : {2, 4, 5, 6}) {
      ISalesFunctionItem* item = order_functions->Get_ItemByDBID(function);
      ASSERT_TRUE(item) << function;
      // Makes sure the seeded function really is no bill function. Otherwise a missing
      // recalculation below would say nothing about the kind of function.
      ASSERT_NE(item->Get_ProcessesFunction(), spfBill) << function;
      EXPECT_FALSE(recalculated([&] { Handlers->ProcessSalesFunction(header, item, date("2024-01-15")); }))
          << "function " << function;
    }
    EXPECT_EQ(recalculated([&] { Handlers->ProcessSalesFunction(header, subscription_bill, date("2024-01-15")); }),
              subscription);
    // The test creates no bill; the handler is simply told of one being deleted or closed. Whether
    // it recalculates has to follow from the document's process.
    EXPECT_EQ(recalculated([&] { Handlers->SalesBillDeleted(header, 1); }), subscription);
    EXPECT_EQ(recalculated([&] { Handlers->SalesBillClosed(header, 1, date("2024-01-20")); }), subscription);
  }
}

// Four orders that stop for different reasons share one run. Up to the end of 2023 they give 12
// monthly bills, 4 until the quit date, 3 until the maximum and 5 quarterly ones, which makes the
// 24 checked below.
TEST_F(SubscriptionsScenario, AYearlyRunBillsEveryDuePeriodOnceWithTheDocumentsTotals) {
  const int64_t month_end = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2023-01-31");
  const int64_t quits = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2023-01-15", "2023-05-10");
  const int64_t capped = NewSubscription(AddType({spMonth, 1, 0, 3, 0}), "2023-01-15");
  const int64_t quarterly = NewSubscription(AddType({spQuarter, 1, 0, 0, 14}), "2023-01-01");
  std::vector<int64_t> new_bills;
  IntfPtr<TRecordingCallBack> report = RunBills("2023-12-31", &new_bills);
  // The streamed front() is evaluated only when the expectation fails, which is exactly when the
  // list has an entry.
  EXPECT_TRUE(report->Failures.empty()) << report->Failures.front();

  // Each period starts where the previous one ended, not at a multiple of months from the original
  // start. The first runs from 31 January to 27 February, the second starts on 28 February, and
  // from then on the day stays the 28th instead of going back to the 31st.
  EXPECT_EQ(BilledPeriods(month_end),
            "2023-01-31 2023-02-28 2023-03-28 2023-04-28 2023-05-28 2023-06-28 2023-07-28 2023-08-28 2023-09-28 "
            "2023-10-28 2023-11-28 2023-12-28");
  EXPECT_EQ(Field(month_end, "subscriptionnextbill"), "2024-01-28");
  EXPECT_EQ(Field(month_end, "subscriptionperiodstart") + " " + Field(month_end, "subscriptionperiodfinish"),
            "2023-12-28 2024-01-27");
  // A quit date inside a period bills that whole period, then nothing more.
  EXPECT_EQ(BilledPeriods(quits), "2023-01-15 2023-02-15 2023-03-15 2023-04-15");
  // The period from 15 April runs to 14 May and contains the quit date of 10 May. The next one
  // would start on 15 May, after the quit date, so no bill date is left.
  EXPECT_EQ(Field(quits, "subscriptionnextbill"), "-");
  // The maximum of periods ends the billing without a quit date.
  EXPECT_EQ(BilledPeriods(capped), "2023-01-15 2023-02-15 2023-03-15");
  EXPECT_EQ(Field(capped, "subscriptionnextbill"), "-");
  // Three months from 15 January end on 14 April. The end is a stored result of the maximum, as
  // this order has no quit date.
  EXPECT_EQ(Field(capped, "subscriptionend"), "2023-04-14");
  // Billed 14 days before each quarter: the one from 1 January 2024 is due on 18 December 2023.
  EXPECT_EQ(BilledPeriods(quarterly), "2023-01-01 2023-04-01 2023-07-01 2023-10-01 2024-01-01");
  // The period after the last billed one starts on 1 April 2024, and 14 days before that is 18
  // March.
  EXPECT_EQ(Field(quarterly, "subscriptionnextbill"), "2024-03-18");

  EXPECT_EQ(new_bills.size(), 24u);
  EXPECT_EQ(report->Bills, 24);
  EXPECT_EQ(Host->CountRows("bill_list"), 24);
  EXPECT_EQ(Host->QueryInt("SELECT COUNT(*) FROM bill_list WHERE ABS(amountincl - 119.0) > 0.001"), 0);
  EXPECT_EQ(Host->QueryInt("SELECT COUNT(*) FROM sales_sales WHERE parentsalesid > 0 AND "
                           "ABS(pricetotbilledincl - 119.0) > 0.001"),
            0);
  // The order itself adds up its bills: 12 times 119.00 is 1428.00, while each bill document
  // carries its own 119.00. The tolerance allows for floating point sums.
  EXPECT_NEAR(VarToFloatDef(Host->Cell("sales_sales", month_end, "pricetotbilledincl"), 0), 12 * 119.0, 0.001);

  // The same run again bills nothing.
  IntfPtr<TRecordingCallBack> again = RunBills("2023-12-31");
  // The first run left each next bill date either empty or after 2023-12-31, so nothing is due for
  // the same date any more.
  EXPECT_EQ(again->Bills, 0);
  EXPECT_TRUE(again->Failures.empty());
  EXPECT_EQ(Host->CountRows("bill_list"), 24);
}

// Covers two kinds of bad document: one whose type id points to no row, and one without a type.
// Both have to end up in the report while the sound document between them is still billed.
TEST_F(SubscriptionsScenario, ADocumentWithABadTypeIsReportedAndTheRunGoesOn) {
  const int64_t bad = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-01");
  const int64_t good = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-01");
  // A type emptied by an edit: the recalculation empties the next bill date too.
  const int64_t untyped = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-01");
  {
    IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
    ASSERT_TRUE(instance->Do_Load(untyped));
    set_header_value(*instance, "subscriptiontypeid", Variant::Null());
    ASSERT_TRUE(instance->Do_Save());
  }
  ASSERT_EQ(Field(untyped, "subscriptionnextbill"), "-");
  {
    // Written straight to the table instead of through a sales item, so the order keeps the next
    // bill date of its old type and the missing type only comes to light during the run.
    TClientSQL update(nullptr);
    update.SetSchemaName("sales_sales");
    update.SetCommandKind(csqlUpdate);
    update.GetFields()->AddField("subscriptiontypeid", Variant(9999LL));
    update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(bad)));
    update.ExecuteSQL();
  }
  IntfPtr<TRecordingCallBack> report = RunBills("2024-02-15");
  // Fatal on purpose, since the lines below index both entries. They come in id order, the order
  // of the recordset. The untyped document is reported although its next bill date is empty.
  ASSERT_EQ(report->Failures.size(), 2u);
  EXPECT_EQ(report->Failures[0],
            std::to_string(bad) + ": subscription type 9999 of document " + std::to_string(bad) + " does not exist");
  EXPECT_EQ(report->Failures[1],
            std::to_string(untyped) + ": document " + std::to_string(untyped) + " has no subscription type");
  EXPECT_EQ(BilledPeriods(bad), "");
  EXPECT_EQ(BilledPeriods(untyped), "");
  EXPECT_EQ(BilledPeriods(good), "2024-01-01 2024-02-01");
}

TEST_F(SubscriptionsScenario, ARefusedBillIsReportedWithItsPeriodAndBilledByTheNextRun) {
  const int64_t refused = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-01");
  const int64_t other = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-01");
  // The second registration of the run is refused: the first document's second period.
  IntfPtr<TRecordingCallBack> report;
  {
    // Replaces the counting of the base class, so it has to increase Bills itself. The hook runs
    // before the bill is registered, so a refusal ordered at the second call hits that very bill
    // and no other.
    struct TRefuseSecond : TRecordingCallBack {
      explicit TRefuseSecond(TBillAdminService& AAdmin) : Admin(AAdmin) {}
      void Do_BeforeCreateBill(IZOKSalesItem* ASalesItem) override {
        if (++Bills == 2) Admin.RefuseNextBills(1);
      }
      TBillAdminService& Admin;
    };
    // The same selection as in RunBills, written out because this run needs its own callback. The
    // order by id makes the second announced bill the February period of the first document.
    TQXRecordSet orders(nullptr);
    orders.SetSchemaName("sales_sales");
    orders.SetSelectFields("id,subscriptionnextbill");
    orders.SetOrderBy("id");
    orders.SetOnCustomFilter([this](TQXCustomRecordSet* Sender) {
      Sender->GetActiveSchema()->AddFilter("saletype", Variant(0), fmEQ, flAnd);
      Module->Do_AddSubscriptionSalesProcessesFilter(Sender->GetActiveSchema()->Get_Filters());
    });
    orders.Open();
    report = IntfPtr<TRecordingCallBack>(new TRefuseSecond(*Host->StandIns.BillAdmin));
    IntfPtr<TSortedIntegerList> bills(new TSortedIntegerList());
    Module->Do_CreatePedingBills(&orders, date("2024-02-15"), date("2024-02-15"), false, report.get(), bills.get());
    // One bill of the refused document and two of the other. The refusal ends the work on its own
    // document for this run, but not the run.
    EXPECT_EQ(bills->Get_Count(), 3);
  }
  ASSERT_EQ(report->Failures.size(), 1u);
  EXPECT_EQ(report->Failures[0], std::to_string(refused) +
                                     ": the bill of the period from 2024-02-01 could not be saved: the bill "
                                     "administration refused the bill");
  // Nothing of the refused bill is stored; the document still waits for that period.
  EXPECT_EQ(BilledPeriods(refused), "2024-01-01");
  // The next bill date moves only with a stored bill. That is what lets the next run pick up the
  // same period without any special repair.
  EXPECT_EQ(Field(refused, "subscriptionnextbill"), "2024-02-01");
  EXPECT_EQ(BilledPeriods(other), "2024-01-01 2024-02-01");
  EXPECT_EQ(Host->CountRows("bill_list"), 3);
  IntfPtr<TRecordingCallBack> again = RunBills("2024-02-15");
  EXPECT_TRUE(again->Failures.empty());
  EXPECT_EQ(BilledPeriods(refused), "2024-01-01 2024-02-01");
  EXPECT_EQ(BilledPeriods(other), "2024-01-01 2024-02-01");
  // The three bills from before plus the February bill that was refused; the other document gets
  // nothing twice.
  EXPECT_EQ(Host->CountRows("bill_list"), 4);
}

TEST_F(SubscriptionsScenario, AnOrderOfAnotherProcessGetsOneBillAndIsReportedNotBilledForever) {
  // A type billed by the order process's bill function: its documents' bills advance nothing, as
  // the change handler recalculates only documents of subscription processes.
  const int64_t type = Host->Insert("subscriptions_subscriptiontypes", {{"periodtype", Variant(spMonth)},
                                                                        {"interval", Variant(1)},
                                                                        {"salesopyprocessid", Variant(1LL)},
                                                                        {"salesprocessbillfunctionid", Variant(1LL)},
                                                                        {"paymenttermid", Variant(1LL)}});
  const int64_t order = NewSubscription(type, "2024-01-01", nullptr, 1);
  const int64_t subscription = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-01");
  // The edit of the start gives this order a bill date although its process is no subscription
  // process, so the run will find it due.
  ASSERT_EQ(Field(order, "subscriptionnextbill"), "2024-01-01");
  // The last argument leaves the process filter out; with it, the order of process 1 would never
  // reach the run.
  IntfPtr<TRecordingCallBack> report = RunBills("2024-03-15", nullptr, true);
  ASSERT_EQ(report->Failures.size(), 1u);
  EXPECT_EQ(report->Failures[0], std::to_string(order) + ": the next bill date of document " + std::to_string(order) +
                                     " stayed 2024-01-01 after a bill (its process is no subscription process)");
  // After the first bill the date is still 2024-01-01 and thus still due. The run has to notice
  // that the date did not move and leave the document, or it would bill the same period without
  // end.
  EXPECT_EQ(Host->CountRows("sales_sales", {{"parentsalesid", Variant(static_cast<long long>(order))}}), 1);
  EXPECT_EQ(BilledPeriods(subscription), "2024-01-01 2024-02-01 2024-03-01");
}

TEST_F(SubscriptionsScenario, ATypeChangedAfterBillsKeepsTheBillsAndChainsTheNewPeriodsFromTheStart) {
  const int64_t id = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-15");
  RunBills("2024-02-20");
  ASSERT_EQ(BilledPeriods(id), "2024-01-15 2024-02-15");
  const int64_t quarterly = AddType({spQuarter, 1, 0, 0, 10});
  {
    IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
    ASSERT_TRUE(instance->Do_Load(id));
    // The type is a watched field, so this edit recalculates through the order module, and Do_Save
    // stores the new dates together with the type.
    set_header_value(*instance, "subscriptiontypeid", Variant(static_cast<long long>(quarterly)));
    ASSERT_TRUE(instance->Do_Save());
  }
  // The bills keep the months they cover; the next period is the first quarter on the chain from
  // the start after the last billed day (14 March), due 10 days before it. The days from 15 March
  // to 14 April belong to the quarter that was already running and are not billed.
  EXPECT_EQ(BilledPeriods(id), "2024-01-15 2024-02-15");
  EXPECT_EQ(Field(id, "subscriptionperiodstart") + " " + Field(id, "subscriptionperiodfinish"),
            "2024-02-15 2024-03-14");
  EXPECT_EQ(Field(id, "subscriptionbillperiodstart") + " " + Field(id, "subscriptionbillperiodfinish") + " " +
                Field(id, "subscriptionnextbill"),
            "2024-04-15 2024-07-14 2024-04-05");
  // The quarter from 15 April is due on 5 April and the one from 15 July on 5 July, so both fall
  // within 10 July. The following one, due on 5 October, does not.
  RunBills("2024-07-10");
  EXPECT_EQ(BilledPeriods(id), "2024-01-15 2024-02-15 2024-04-15 2024-07-15");
}

TEST_F(SubscriptionsScenario, PaidDeletedAndForeignBillsMoveTheDates) {
  const int64_t id = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-15");
  RunBills("2024-03-20");
  ASSERT_EQ(BilledPeriods(id), "2024-01-15 2024-02-15 2024-03-15");
  // The tests below use these by position: 0 is the bill from 15 January, 1 the one from 15
  // February and 2 the one from 15 March.
  const std::vector<int64_t> bills = Host->IDs("sales_sales", {{"parentsalesid", Variant(static_cast<long long>(id))}});
  IntfPtr<IExtFuncPluginBillAdmin> admin =
      Supports<IExtFuncPluginBillAdmin>(Context->Plugins().Get_ExtFuncByIID(IExtFuncPluginBillAdmin::IID));
  ASSERT_TRUE(admin);

  // The second bill paid (the third not): paid to the end of the second period.
  ASSERT_TRUE(admin->Do_SetBillPayed(BillListID(bills[1]), date("2024-03-01")));
  EXPECT_EQ(Field(id, "subscriptionpayedtodate"), "2024-03-14");
  // MinDateTime stands for no date and takes the payment back. With no paid bill left, the paid-to
  // date has to become empty again rather than keep its old value.
  ASSERT_TRUE(admin->Do_SetBillPayed(BillListID(bills[1]), MinDateTime));
  EXPECT_EQ(Field(id, "subscriptionpayedtodate"), "-");

  // The latest bill deleted: its period is the next one again.
  ASSERT_TRUE(admin->Do_DeleteBill(BillListID(bills[2])));
  EXPECT_EQ(Field(id, "subscriptionbillperiodstart"), "2024-03-15");
  EXPECT_EQ(Field(id, "subscriptionnextbill"), "2024-03-15");

  // A bill that is no subscription bill takes no period: with only such bills, the first period is
  // still the next one and nothing counts as billed. The rebuild takes paid-to from the paid bills.
  for (int64_t bill : {bills[0], bills[1]}) {
    TClientSQL update(nullptr);
    update.SetSchemaName("sales_sales");
    update.SetCommandKind(csqlUpdate);
    update.GetFields()->AddField("subscriptiontypeid", bill == bills[0] ? Variant(0LL) : Variant(1LL));
    update.GetFields()->AddField("billpayeddate", bill == bills[1] ? Variant(date("2024-03-01")) : Variant::Null());
    update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(bill)));
    update.ExecuteSQL();
  }
  // With true the bills' own periods are assigned anew from the start date. The second bill is now
  // the first that counts, so it moves from 15 February to 15 January, and the next bill falls on
  // 15 February.
  Module->Do_RecalcAll(true);
  EXPECT_EQ(Field(id, "subscriptionperiodstart") + " " + Field(id, "subscriptionperiodfinish"),
            "2024-01-15 2024-02-14");
  EXPECT_EQ(Field(bills[1], "subscriptionbillperiodstart"), "2024-01-15");
  EXPECT_EQ(Field(id, "subscriptionnextbill"), "2024-02-15");
  EXPECT_EQ(Field(id, "subscriptionpayedtodate"), "2024-02-14");
  {
    TClientSQL update(nullptr);
    update.SetSchemaName("sales_sales");
    update.SetCommandKind(csqlUpdate);
    update.GetFields()->AddField("subscriptiontypeid", Variant(0LL));
    update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(bills[1])));
    update.ExecuteSQL();
  }
  Module->Do_RecalcAll(true);
  // Now neither bill counts: no period is billed, and the next one is again the first, from the
  // start date.
  EXPECT_EQ(Field(id, "subscriptionperiodstart") + " " + Field(id, "subscriptionnextbill"), "- 2024-01-15");
}

TEST_F(SubscriptionsScenario, ABillWhoseDeliveryNeverReportsBackLeavesItsPeriodToBeBilled) {
  const int64_t id = NewSubscription(AddType({spMonth, 1, 0, 0, 0}), "2024-01-15");
  IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
  ASSERT_TRUE(instance->Do_Load(id));
  IntfPtr<ISalesBillHelper> helper = instance->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill("{8BBF421F-9F42-41B5-9CDA-12B7C27540C2}"));
  // The bill administration will accept the bill but never report its delivery. Do_SaveBill then
  // has to return false and take the bill back.
  Host->StandIns.BillAdmin->SilenceNextDeliveries(1);
  int64_t bill = 0;
  EXPECT_FALSE(helper->Do_SaveBill(bill, true, StrToStringData("EMAIL"), false));
  // The bill went again: its period is still the next one to bill, in memory and as stored.
  EXPECT_EQ(BilledPeriods(id), "");
  // Checked on the document that was open during the failed attempt, because its dates in memory
  // could differ from the stored ones checked next.
  EXPECT_EQ(day(header_value(*instance, "subscriptionnextbill")), "2024-01-15");
  EXPECT_EQ(Field(id, "subscriptionbillperiodstart") + " " + Field(id, "subscriptionnextbill") + " " +
                Field(id, "subscriptionperiodstart"),
            "2024-01-15 2024-01-15 -");
  RunBills("2024-01-20");
  EXPECT_EQ(BilledPeriods(id), "2024-01-15");
}

TEST_F(SubscriptionsScenario, ABillPeriodBeyondTheCalendarIsAnErrorAndChangesNothing) {
  const int64_t id = NewSubscription(AddType({spDay, 1, 0, 0, 0}), "2024-01-15");
  // With a daily period and an offset of 0, a run until the start day makes exactly one bill and
  // leaves 2024-01-16 as the next date.
  RunBills("2024-01-15");
  ASSERT_EQ(BilledPeriods(id), "2024-01-15");
  const int64_t bill = Host->IDs("sales_sales", {{"parentsalesid", Variant(static_cast<long long>(id))}}).front();
  {
    TClientSQL update(nullptr);
    update.SetSchemaName("sales_sales");
    update.SetCommandKind(csqlUpdate);
    // As a date this number lies far beyond 9999-12-31. It is put into the finish because the next
    // period is worked out from the end of the last billed one.
    update.GetFields()->AddField("subscriptionbillperiodfinish", Variant(1e10));
    update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(bill)));
    update.ExecuteSQL();
  }
  try {
    // Has to be false: the bills' periods are then read as they are stored, whereas a rebuild
    // would replace the planted value before it could matter.
    Module->Do_RecalcAll(false);
    ADD_FAILURE() << "the recalculation took a period ending after the calendar";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "a bill of subscription document " + std::to_string(id) + " covers a period ending after 9999-12-31");
  }
  // Still the date from before the failed call, so the error came before anything of the order was
  // stored.
  EXPECT_EQ(Field(id, "subscriptionnextbill"), "2024-01-16");
  // The last day of the calendar itself is still a date the chain passes.
  {
    TClientSQL update(nullptr);
    update.SetSchemaName("sales_sales");
    update.SetCommandKind(csqlUpdate);
    // The next period starts one day later, on 9999-12-31, the last date that is still accepted.
    update.GetFields()->AddField("subscriptionbillperiodfinish", Variant(date("9999-12-30")));
    update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(bill)));
    update.ExecuteSQL();
  }
  Module->Do_RecalcAll(false);
  EXPECT_EQ(Field(id, "subscriptionnextbill"), "9999-12-31");
}

TEST_F(SubscriptionsScenario, TheProcessFilterYieldsNothingWithoutSubscriptionProcesses) {
  IntfPtr<IIntegerListData> processes = Module->Get_SubscriptionSalesProcesses();
  ASSERT_TRUE(processes);
  EXPECT_EQ(StringDataToStr(processes->Get_Text(), false), "2");
  {
    TClientSQL update(nullptr);
    update.SetSchemaName("crm_salesopyprocesses");
    update.SetCommandKind(csqlUpdate);
    update.GetFields()->AddField("salesprocesstype", Variant(2));
    // Without a filter this changes every process, so that no subscription process remains.
    update.ExecuteSQL();
  }
  IntfPtr<TQXFilterList> filters(new TQXFilterList());
  Module->Do_AddSubscriptionSalesProcessesFilter(filters.get());
  ASSERT_EQ(filters->Count(), 1);
  EXPECT_EQ(filters->GetItems(0)->FieldName(), "id");
  // With no process to allow, the filter asks for id -1, which no document has. Adding no filter
  // at all would do the opposite and let every order into a bill run.
  EXPECT_EQ(filters->GetItems(0)->AsInteger(), -1);
}

// The start-up recalculation, on one database file opened by host after host with other start
// parameters: "SYNCDB" rebuilds the bills' periods once, "RECALC_SUBSCRIPTIONS" recalculates on
// every start, with the bills' periods only for exactly "CHILDBILLS".
TEST(SubscriptionsStartUp, SyncdbRebuildsOnceAndTheParameterOnEveryStart) {
  // The process id in the name keeps test processes that run at the same time from sharing one
  // database file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qx_subscriptions_startup_" + std::to_string(::getpid()) + ".sqlite");
  const auto remove_file = [&] {
    std::error_code ec;
    // SQLite may leave its -wal and -shm files beside the database, and a leftover would be picked
    // up by the next host. The error_code overload keeps a missing file from throwing.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
  };
  remove_file();
  // The start-up work is done while the host is constructed, so its result can be read as soon as
  // this returns. Only the first start seeds the file; the later ones find the data of the earlier
  // hosts.
  const auto start = [&](std::vector<std::string> AParameters, bool ASeed = false) {
    return std::make_unique<test::TTestHost>(
        test::TTestHostOptions{.DatabasePath = file.string(),
                               .Seed = ASeed,
                               .StartParameters = std::move(AParameters),
                               .Modules = test::TTestModules::Libraries,
                               .Libraries = {"libOrderServerModule.so", "libSubscriptionServerModule.so"}});
  };
  int64_t order = 0, bill = 0;
  // A subscription with one bill of the period from 15 January 2024 (seed type 1: monthly).
  {
    // The host lives only in this block, so the file is closed before the next host opens it. The
    // interface pointers are declared after it and are therefore released before it.
    auto host = start({}, true);
    IntfPtr<IExtFuncPluginSales> sales = FindExtFunc<IExtFuncPluginSales>(&host->Context().Plugins());
    IntfPtr<IZOKSalesItem> instance = sales->Do_CreateSalesItem();
    order = instance->Do_CreateNew(kSubscriptionProcess);
    set_header_value(*instance, "customerid", Variant(1LL));
    IntfPtr<IOrderPart> part = instance->Get_OrderPositions()->Get_Childs()->Do_Add();
    part->Set_OrderPartType(optArticel);
    part->Set_VATRateID(1);
    part->Set_Amount(1);
    part->Set_AmountOrdered(1);
    part->Set_PcsPriceExcl(10.0);
    set_header_value(*instance, "subscriptiontypeid", Variant(1LL));
    set_header_value(*instance, "subscriptionstart", Variant(date("2024-01-15")));
    ASSERT_TRUE(instance->Do_Save());
    IntfPtr<ISalesBillHelper> helper = instance->Get_BillHelper();
    ASSERT_TRUE(helper->Do_CreateBill("{8BBF421F-9F42-41B5-9CDA-12B7C27540C2}"));
    int64_t bill_list_id = 0;
    ASSERT_TRUE(helper->Do_SaveBill(bill_list_id, false, {}, false));
    bill = host->IDs("sales_sales", {{"parentsalesid", Variant(static_cast<long long>(order))}}).at(0);
    ASSERT_EQ(day(host->Cell("sales_sales", bill, "subscriptionbillperiodstart")), "2024-01-15");
  }
  // Moves the bill's period and empties the order's next bill date, as an old file may have them.
  const auto disturb = [&](test::TTestHost& AHost) {
    TClientSQL bill_update(nullptr);
    bill_update.SetSchemaName("sales_sales");
    bill_update.SetCommandKind(csqlUpdate);
    bill_update.GetFields()->AddField("subscriptionbillperiodstart", Variant(date("2024-03-15")));
    bill_update.GetFields()->AddField("subscriptionbillperiodfinish", Variant(date("2024-04-14")));
    bill_update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(bill)));
    bill_update.ExecuteSQL();
    TClientSQL order_update(nullptr);
    order_update.SetSchemaName("sales_sales");
    order_update.SetCommandKind(csqlUpdate);
    order_update.GetFields()->AddField("subscriptionnextbill", Variant::Null());
    order_update.GetFilters()->AddFilter("id", Variant(static_cast<long long>(order)));
    order_update.ExecuteSQL();
  };
  const auto state = [&](test::TTestHost& AHost) {
    return day(AHost.Cell("sales_sales", bill, "subscriptionbillperiodstart")) + " next " +
           day(AHost.Cell("sales_sales", order, "subscriptionnextbill"));
  };
  // The order of the rows matters, because the database remembers that "SYNCDB" has been done. The
  // second and third rows depend on the first one having run.
  struct TStart {
    std::vector<std::string> Parameters;
    const char* State;  // the bill's period start and the order's next bill date after the start
  } starts[] = {
      // The first start with "SYNCDB" rebuilds the bill's period from the start date.
      {{"SYNCDB"}, "2024-01-15 next 2024-02-15"},
      // Done once: neither "SYNCDB" again nor "RECALC_SUBSCRIPTIONS" beside it recalculates.
      {{"SYNCDB"}, "2024-03-15 next -"},
      {{"SYNCDB", "RECALC_SUBSCRIPTIONS=CHILDBILLS"}, "2024-03-15 next -"},
      // Without "SYNCDB" the parameter recalculates, the bills' periods only for "CHILDBILLS".
      {{"RECALC_SUBSCRIPTIONS=childbills"}, "2024-03-15 next 2024-04-15"},
      {{"RECALC_SUBSCRIPTIONS"}, "2024-03-15 next 2024-04-15"},
      {{"RECALC_SUBSCRIPTIONS=CHILDBILLS"}, "2024-01-15 next 2024-02-15"},
      {{}, "2024-03-15 next -"},
  };
  for (const TStart& s : starts) {
    std::string parameters;
    for (const std::string& p : s.Parameters) parameters += p + " ";
    SCOPED_TRACE("start with " + parameters);
    {
      // This host gets no parameters, so it recalculates nothing, as the last row confirms. It is
      // closed before the host under test starts, which then meets the disturbed dates.
      auto host = start({});
      disturb(*host);
    }
    auto host = start(s.Parameters);
    EXPECT_EQ(state(*host), s.State);
    // Whatever the parameters, a start only moves dates: it neither makes a bill nor removes the
    // existing one.
    EXPECT_EQ(host->QueryInt("SELECT COUNT(*) FROM sales_sales WHERE parentsalesid > 0"), 1);
  }
  remove_file();
}

}  // namespace
}  // namespace qx
