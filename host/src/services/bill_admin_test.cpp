/*
 * Tests the bill administration against an in-memory database, with two registered clients that
 * write down what they are told. Bills are made for the first client, so the second one's empty
 * list shows that events go to the right place. The tests read the tables with plain SQL to see
 * what was stored, undone or left alone. The last two look at the report queries: which conditions
 * a client can put on them, and that two of them on different threads do not block each other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/recordset.h"
#include "host/transaction.h"
#include "host_context.h"
#include "services/bill_admin_stand_in.h"
#include "services/html_report.h"
#include "settings/global_settings.h"

namespace qx {
namespace {

// Records what the bill administration told it.
class TRecordingClient : public TInterfacedObject<IBillClientEvents> {
 public:
  explicit TRecordingClient(std::string AIdent) : Ident(std::move(AIdent)) {}
  TStringData Get_ClientIdent() override { return StrToStringData(Ident); }
  void Do_BillDeleted(int64_t ABillID, const TStringData& AIdent) override {
    // Noted before the throw, so the list also shows a call that failed.
    Events.push_back("deleted " + std::to_string(ABillID) + " " + StringDataToStr(AIdent, false));
    if (FailNext) throw Exception("client failed");
  }
  void Do_BillPayed(int64_t ABillID, TDateTime APayedDate, const TStringData& AIdent) override {
    Events.push_back("paid " + std::to_string(ABillID) + (IsDateSet(APayedDate) ? " set " : " cleared ") +
                     StringDataToStr(AIdent, false));
  }
  void Do_ReportCustomFilter(int64_t ABillID, IReportItemQueryItem* AReportQuery,
                             IReportEngineData* AReportEngineData) override {
    // Without engine data or variables the entry ends in "-"; a BILLID that is no number reads as
    // 0, so the two cases stay apart.
    INamedVariantListData* variables = AReportEngineData ? AReportEngineData->Get_Variables() : nullptr;
    Events.push_back(
        "report " + std::to_string(ABillID) + " " + AReportQuery->Get_Name() + "/" + AReportQuery->Get_DataName() +
        " on " + AReportQuery->Get_SchemaName() + " BILLID=" +
        (variables ? std::to_string(VariantDataToIntDef(variables->Get_ValueByName(StrToStringData("BILLID")), 0))
                   : std::string("-")));
    if (Filter) Filter(AReportQuery);
  }
  std::string Ident;
  std::vector<std::string> Events;
  bool FailNext = false;
  std::function<void(IReportItemQueryItem*)> Filter;
};

class BillAdminTest : public ::testing::Test {
 protected:
  BillAdminTest() : Context(":memory:") {
    Context.CreateOrUpgradeDatabase(true);
    Service = RegisterBillAdminService(Context);
    Client = IntfPtr<TRecordingClient>(new TRecordingClient("{CLIENT}"));
    Other = IntfPtr<TRecordingClient>(new TRecordingClient("{OTHER}"));
    Service->Do_RegisterBillClient(Client.get());
    Service->Do_RegisterBillClient(Other.get());
  }
  // The service keeps plain pointers, so the clients are taken off its list before the members
  // that own them are released.
  ~BillAdminTest() override {
    Service->Do_UnRegisterBillClient(Client.get());
    Service->Do_UnRegisterBillClient(Other.get());
  }
  // A bill that passes all checks: 119.0 with 19.0 VAT in it, a customer, and a document id that
  // only has to be above 0 and needs no row in sales_sales. The bill address is left unset, so
  // taking the customer away makes the bill invalid.
  TBillRegistrationData Bill(int64_t APaymentTerm = 1) {
    TBillRegistrationData data;
    data.ClientIdent = StrToStringData("{CLIENT}");
    data.ReportType = StrToStringData("{TYPE}");
    data.BillDate = EncodeDate(2024, 5, 31);
    data.AmountIncl = 119.0;
    data.VATAmount = 19.0;
    data.CustomerID = 1;
    data.SalesID = 7;
    data.PaymentTermID = APaymentTerm;
    return data;
  }
  // First column of the first row, or null when there is none. Prepare hands out a reference, so
  // the statement stays after this call and is reset on both sides; the value is copied before the
  // second reset.
  Variant Value(const std::string& ASQL) {
    db::Statement& q = Context.Database().Prepare(ASQL);
    q.Reset();
    Variant v = q.Step() ? q.Column(0) : Variant::Null();
    q.Reset();
    return v;
  }
  THostContext Context;
  IntfPtr<TBillAdminService> Service;
  IntfPtr<TRecordingClient> Client;
  IntfPtr<TRecordingClient> Other;
};

TEST_F(BillAdminTest, NumbersComeFromTheCircleAndTheDueDateFromThePaymentTerm) {
  int64_t first = 0, second = 0, own = 0;
  const int64_t id = Service->Do_CreateBill(Bill(), nullptr, first);
  Service->Do_CreateBill(Bill(3), nullptr, second);
  TBillRegistrationData numbered = Bill();
  numbered.BillNumber = 17;
  Service->Do_CreateBill(numbered, nullptr, own);
  EXPECT_EQ(first, 10000);
  EXPECT_EQ(second, 10001);
  EXPECT_EQ(own, 17);
  EXPECT_EQ(VarToIntDef(Value("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'"), 0), 10002);
  // Term 1 is due in 14 days, term 3 in 30.
  EXPECT_EQ(VarToDateTimeDef(Value("SELECT duedate FROM bill_list WHERE id = " + std::to_string(id)), MinDateTime),
            EncodeDate(2024, 6, 14));
  EXPECT_EQ(VarToDateTimeDef(Value("SELECT duedate FROM bill_list WHERE billnumber = 10001"), MinDateTime),
            EncodeDate(2024, 6, 30));
  EXPECT_DOUBLE_EQ(VarToFloatDef(Value("SELECT amountincl FROM bill_list WHERE billnumber = 10001"), 0), 119.0);
}

TEST_F(BillAdminTest, ARolledBackCallerTakesTheBillAndItsNumberBack) {
  {
    // The bill's own unit commits inside the caller's, but the outer one ends without a commit and
    // undoes row and draw alike, so 10000 is drawn twice.
    THostTransaction unit;
    int64_t number = 0;
    Service->Do_CreateBill(Bill(), nullptr, number);
    EXPECT_EQ(number, 10000);
  }
  EXPECT_EQ(VarToIntDef(Value("SELECT COUNT(*) FROM bill_list"), -1), 0);
  int64_t number = 0;
  Service->Do_CreateBill(Bill(), nullptr, number);
  EXPECT_EQ(number, 10000);
}

TEST_F(BillAdminTest, RefusedBillsStoreNothing) {
  // Each case starts from a valid bill and spoils one field, so the exception can only come from
  // that field. The lambdas capture nothing, which lets them turn into plain function pointers.
  struct TCase {
    const char* Name;
    void (*Change)(TBillRegistrationData&);
  };
  const TCase cases[] = {
      {"no document", [](TBillRegistrationData& D) { D.SalesID = 0; }},
      {"no customer", [](TBillRegistrationData& D) { D.CustomerID = 0; }},
      {"amount no number", [](TBillRegistrationData& D) { D.AmountIncl = std::nan(""); }},
  };
  for (const TCase& c : cases) {
    TBillRegistrationData data = Bill();
    c.Change(data);
    int64_t number = 0;
    EXPECT_THROW(Service->Do_CreateBill(data, nullptr, number), Exception) << c.Name;
  }
  Service->RefuseNextBills(1);
  int64_t number = 0;
  EXPECT_THROW(Service->Do_CreateBill(Bill(), nullptr, number), Exception);
  EXPECT_EQ(VarToIntDef(Value("SELECT COUNT(*) FROM bill_list"), -1), 0);
  // Still the first number: the checks come before the draw.
  EXPECT_EQ(VarToIntDef(Value("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'"), 0), 10000);
}

// Five payment calls give two events. The first finds the bill unpaid already, the third repeats
// the date of the second, and the fifth clears what the fourth has cleared.
TEST_F(BillAdminTest, DeletingAndPayingTellOnlyTheBillsClient) {
  int64_t number = 0;
  const int64_t id = Service->Do_CreateBill(Bill(), nullptr, number);
  const std::string sid = std::to_string(id);
  // Clearing the payment of a bill never paid, and paying it twice on one date, tell nobody.
  EXPECT_TRUE(Service->Do_SetBillPayed(id, MinDateTime));
  EXPECT_TRUE(Service->Do_SetBillPayed(id, EncodeDate(2024, 6, 3)));
  EXPECT_TRUE(Service->Do_SetBillPayed(id, EncodeDate(2024, 6, 3)));
  EXPECT_EQ(VarToIntDef(Value("SELECT payed FROM bill_list WHERE id = " + sid), 0), 1);
  EXPECT_TRUE(Service->Do_SetBillPayed(id, MinDateTime));
  EXPECT_TRUE(Service->Do_SetBillPayed(id, MinDateTime));
  EXPECT_TRUE(Value("SELECT payeddate FROM bill_list WHERE id = " + sid).IsNull());
  // Only the first deletion finds the row; after it, deleting and paying both answer false and
  // tell nobody.
  EXPECT_TRUE(Service->Do_DeleteBill(id));
  EXPECT_FALSE(Service->Do_DeleteBill(id));
  EXPECT_FALSE(Service->Do_SetBillPayed(id, EncodeDate(2024, 6, 3)));
  EXPECT_EQ(Client->Events, (std::vector<std::string>{"paid " + sid + " set {TYPE}", "paid " + sid + " cleared {TYPE}",
                                                      "deleted " + sid + " {TYPE}"}));
  EXPECT_TRUE(Other->Events.empty());
}

TEST_F(BillAdminTest, AClientThatFailsOnADeletionKeepsTheBill) {
  int64_t number = 0;
  const int64_t id = Service->Do_CreateBill(Bill(), nullptr, number);
  // The rows are already deleted when the client throws; the unit of work brings the bill back.
  Client->FailNext = true;
  EXPECT_THROW(Service->Do_DeleteBill(id), Exception);
  EXPECT_EQ(VarToIntDef(Value("SELECT COUNT(*) FROM bill_list"), -1), 1);
}

// A delivered bill's report asks the bill's client, and only it, to restrict each of its queries;
// the rows the restricted queries give are what the report prints.
TEST_F(BillAdminTest, ADeliveredBillsReportReadsTheQueriesItsClientRestricts) {
  // The process id keeps test runs side by side out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qx-bill-report-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  Context.Settings().WriteString("Host", "OutputFolder", folder.string());
  db::Database& database = Context.Database();
  auto insert = [&](const std::string& ASQL) {
    database.Exec(ASQL);
    return database.LastInsertRowID();
  };
  const int64_t order = insert("INSERT INTO sales_sales (saletype, salesnumber, title) VALUES (0, 'A-1', 'Order')");
  insert("INSERT INTO sales_sales (saletype, salesnumber, title) VALUES (0, 'A-2', 'Other order')");
  TBillRegistrationData data = Bill();
  data.SalesID = order;
  int64_t number = 0;
  const int64_t bill = Service->Do_CreateBill(data, nullptr, number);
  // The bill document. billid and parentsalesid must both fit the bill, otherwise Do_DeliverBills
  // throws for want of a document.
  insert("INSERT INTO sales_sales (saletype, title, billid, parentsalesid) VALUES (1, 'Bill', " + std::to_string(bill) +
         ", " + std::to_string(order) + ")");
  IDBFieldSchema* schemas = &Context.Schema();
  // Delivers the bill once, checks that exactly one delivery was recorded and reads the page back
  // through the file name in the newest row. The preset is given by identifier, so the customer's
  // address needs none.
  auto report = [&] {
    const int64_t before = VarToIntDef(Value("SELECT COUNT(*) FROM crm_deliveries"), 0);
    Service->Do_DeliverBills({bill}, 0, true, nullptr, StrToStringData("EMAIL"));
    EXPECT_EQ(VarToIntDef(Value("SELECT COUNT(*) FROM crm_deliveries"), 0), before + 1);
    std::ifstream in(VarToStr(Value("SELECT filename FROM crm_deliveries ORDER BY id DESC LIMIT 1")));
    std::stringstream html;
    html << in.rdbuf();
    return html.str();
  };

  // Nobody restricts: every address is a company, every numbered document the bill's order.
  const std::string open = report();
  EXPECT_NE(open.find("<th>Firma</th><td>Muster GmbH</td>"), std::string::npos) << open;
  EXPECT_NE(open.find("<th>Zu Auftrag</th><td>A-1, A-2</td>"), std::string::npos) << open;
  const std::string b = std::to_string(bill);
  // The company is queried before the parent order, and each query asks the client once.
  EXPECT_EQ(Client->Events, (std::vector<std::string>{"report " + b + " Company/Company on adresses BILLID=" + b,
                                                      "report " + b +
                                                          " ParentOrder/ParentOrderBill on sales_sales "
                                                          "BILLID=" +
                                                          b}));
  EXPECT_TRUE(Other->Events.empty());

  // The client's conditions go to the queries' schema entries and are taken off again.
  Client->Filter = [&](IReportItemQueryItem* AQuery) {
    // Address 2 is Beispiel AG, while the unrestricted report takes Muster GmbH; for sales_sales
    // only the order stays.
    const int64_t id = AQuery->Get_SchemaName() == "adresses" ? 2 : order;
    schemas->GetSchemaByName(AQuery->Get_SchemaName(), true)
        ->AddFilter("id", Variant(static_cast<long long>(id)), fmEQ, flAnd);
  };
  const std::string restricted = report();
  EXPECT_NE(restricted.find("<th>Firma</th><td>Beispiel AG</td>"), std::string::npos) << restricted;
  EXPECT_NE(restricted.find("<th>Zu Auftrag</th><td>A-1</td>"), std::string::npos) << restricted;
  // The client never removes its conditions; the report run has to, or they would restrict later
  // queries on these tables too.
  EXPECT_EQ(Context.Schema().FindSchema("sales_sales")->Filters()->Count(), 0);
  EXPECT_EQ(Context.Schema().FindSchema("adresses")->Filters()->Count(), 0);

  // A filter that fails stops the report and leaves no condition behind.
  Client->Filter = [&](IReportItemQueryItem* AQuery) {
    schemas->GetSchemaByName(AQuery->Get_SchemaName(), true)->AddFilter("id", Variant(1), fmEQ, flAnd);
    throw Exception("filter failed");
  };
  EXPECT_THROW(Service->Do_DeliverBills({bill}, 0, true, nullptr, StrToStringData("EMAIL")), Exception);
  EXPECT_EQ(Context.Schema().FindSchema("adresses")->Filters()->Count(), 0);
  std::filesystem::remove_all(folder);
}

// A bill delivered as it is made prints its report inside the unit of work, which holds the
// database; a report on another thread may meanwhile be in its filter, which reads the database
// (the company's address is a setting). Neither may wait for the other for ever.
TEST_F(BillAdminTest, AReportInsideAUnitOfWorkAndAFilterReadingTheDatabaseBothFinish) {
  using namespace std::chrono_literals;
  // filtering tells that the first thread is inside its filter, holding that the second has its
  // transaction open. Each may be set only once, as a second set_value would throw.
  std::promise<void> filtering, holding;
  std::shared_future<void> filtering_seen = filtering.get_future().share();
  std::future<void> holding_seen = holding.get_future();
  auto filtered = std::async(std::launch::async, [&] {
    IntfPtr<IReportItemQueryItem> query(new TReportItemQuery("adresses", "Company"));
    RunReportQuery(Context, query.get(), [&](IReportItemQueryItem*) {
      filtering.set_value();
      // Give the other thread the time to take the database and reach its own query.
      if (holding_seen.wait_for(1s) == std::future_status::ready) std::this_thread::sleep_for(200ms);
      Context.Settings().ReadInt64("Addresses", "CompanyAddressID", 0);
    });
  });
  auto in_unit = std::async(std::launch::async, [&] {
    // Starts the transaction only once the other thread is in its filter, so that the two overlap.
    filtering_seen.wait();
    db::Transaction unit(Context.Database());
    holding.set_value();
    IntfPtr<IReportItemQueryItem> query(new TReportItemQuery("sales_sales", "ParentOrder", "ParentOrderBill"));
    RunReportQuery(Context, query.get(), [](IReportItemQueryItem*) {});
    unit.Commit();
  });
  // Both futures come from std::async, whose destructor waits for its thread; leaving the test the
  // normal way would hang, so the process is ended without running destructors.
  if (filtered.wait_for(30s) != std::future_status::ready || in_unit.wait_for(30s) != std::future_status::ready) {
    // The two threads wait for each other and cannot be joined.
    std::fprintf(stderr, "the report queries of two threads wait for each other\n");
    std::_Exit(1);
  }
  // get passes on an exception thrown in the thread, so it fails the test.
  filtered.get();
  in_unit.get();
}

}  // namespace
}  // namespace qx
