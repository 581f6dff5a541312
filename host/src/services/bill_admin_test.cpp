#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/transaction.h"
#include "host_context.h"
#include "services/bill_admin_stand_in.h"

namespace qx {
namespace {

// Records what the bill administration told it.
class TRecordingClient : public TInterfacedObject<IBillClientEvents> {
 public:
  explicit TRecordingClient(std::string AIdent) : Ident(std::move(AIdent)) {}
  TStringData Get_ClientIdent() override { return StrToStringData(Ident); }
  void Do_BillDeleted(int64_t ABillID, const TStringData& AIdent) override {
    Events.push_back("deleted " + std::to_string(ABillID) + " " + StringDataToStr(AIdent, false));
    if (FailNext) throw Exception("client failed");
  }
  void Do_BillPayed(int64_t ABillID, TDateTime APayedDate, const TStringData& AIdent) override {
    Events.push_back("paid " + std::to_string(ABillID) + (IsDateSet(APayedDate) ? " set " : " cleared ") +
                     StringDataToStr(AIdent, false));
  }
  std::string Ident;
  std::vector<std::string> Events;
  bool FailNext = false;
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
  ~BillAdminTest() override {
    Service->Do_UnRegisterBillClient(Client.get());
    Service->Do_UnRegisterBillClient(Other.get());
  }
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
  EXPECT_EQ(VarToIntDef(Value("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'"), 0), 10000);
}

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
  Client->FailNext = true;
  EXPECT_THROW(Service->Do_DeleteBill(id), Exception);
  EXPECT_EQ(VarToIntDef(Value("SELECT COUNT(*) FROM bill_list"), -1), 1);
}

}  // namespace
}  // namespace qx
