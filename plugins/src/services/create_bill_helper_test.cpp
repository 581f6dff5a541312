#include "services/create_bill_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "components/custom_persistent_object.h"
#include "db/database.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/scope_guard.h"
#include "host/services/bill_client.h"
#include "host/services/reporting.h"
#include "host/services/sales_change_handler.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "main/progress_display.h"
#include "model/bill_collection.h"
#include "model/bill_item.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "processes/sales_process_functions.h"
#include "services/html_report.h"
#include "services/sales_item_instance.h"
#include "settings/global_settings.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

// The seed's bill function of process 1 (moves the order to phase 3) and its payment terms.
constexpr const char* kBillUID = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";
// These are record ids of payment terms, not percentages. As the tests below show, 1 is the
// default and bills 100 %, 2 bills 50 %, 3 bills whatever is left, and 4 adds a pay discount of 2
// % for ten days.
constexpr int64_t kFullTerm = 1, kHalfTerm = 2, kRestTerm = 3, kDiscountTerm = 4;

// Turns a refusal into text so that a test can look for part of its message. When nothing is
// thrown the answer is "no error", so a search for the expected words fails instead of passing
// unnoticed. Only Exception and its descendants are caught; anything else leaves the call and
// fails the test.
std::string message_of(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

double cents(double AValue) { return std::round(AValue * 100); }

// The fixture holds the host and the steps shared by the tests: make an order, bill it, read back
// what was stored. GoogleTest builds a new fixture object for each test, so a test starts with its
// own Host, and checks on absolute bill numbers or row counts rely on that.
class CreateBillTest : public ::testing::Test {
 protected:
  // A saved order of customer 1 with articles of these net prices at 19 % VAT.
  IntfPtr<TSalesItemInstance> NewOrder(std::initializer_list<double> APrices = {10.01, 0.05, 33.33}) {
    // The instance works on Host.Module(), so it must not outlive Host. The tests keep it in a
    // local pointer, which is released before the fixture and its Host are destroyed.
    IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(Host.Module()));
    instance->Do_CreateNew(1, stOrder);
    TSalesItem* order = instance->ActiveSalesItem();
    order->GetValueByName("title")->SetAsString("Regal");
    order->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
    for (double price : APrices) {
      auto* position = TSalesPositionItem::Create(order->Positions(), order->Storage(), -1);
      // With the factors and the amounts at 1, the total of a position is its price. That keeps
      // the expected values easy to follow: a price of 100 gives 119.00 incl. VAT, and half of it
      // is 59.50, or 5950 in cents.
      for (const auto& [field, value] :
           std::vector<std::pair<const char*, Variant>>{{"articletype", Variant(1)},
                                                        {"taxrateid", Variant(1LL)},
                                                        {"amountfactor", Variant(1.0)},
                                                        {"amountfactororder", Variant(1.0)},
                                                        {"amount", Variant(1.0)},
                                                        {"amountorder", Variant(1.0)},
                                                        {"price", Variant(price)}})
        position->GetValueByName(field)->SetAsVariant(value);
    }
    // The save gives the order the stored row and id that the later queries need. The check is an
    // EXPECT because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(instance->Do_Save());
    return instance;
  }
  // Bills the instance's order with the payment term and answers the bill administration's id.
  int64_t Bill(TSalesItemInstance& AOrder, int64_t ATerm) {
    // The term is set after Do_CreateBill because that call starts from the default term; setting
    // it then recomputes the shares of the prepared bill. Exceptions from preparing or saving are
    // not caught here, so a test that expects a refusal wraps the whole call in message_of.
    IntfPtr<ISalesBillHelper> helper = AOrder.Get_BillHelper();
    EXPECT_TRUE(helper->Do_CreateBill(kBillUID));
    helper->Set_PaymentTermID(ATerm);
    int64_t id = 0;
    EXPECT_TRUE(helper->Do_SaveBill(id, false, {}, false));
    return id;
  }
  // Adds up a column over the bill documents of one order, which are rows of sales_sales with
  // saletype 1 and the order as parent. AField goes into the SQL as it is and must be a column
  // name. SUM over no rows is NULL, so COALESCE supplies the 0 that std::stod needs for an order
  // without bills.
  double Sum(const std::string& AField, int64_t AOrderID) {
    return std::stod(Host.QueryText("SELECT COALESCE(SUM(" + AField + "), 0) FROM sales_sales WHERE parentsalesid = " +
                                    std::to_string(AOrderID) + " AND saletype = 1"));
  }
  // A NULL column reads as 0, so an order that has never been billed compares equal to 0 cents.
  double Stored(const std::string& AField, int64_t AID) {
    return VarToFloatDef(Host.Cell("sales_sales", AID, AField), 0);
  }
  // The bills of order AOrderID add up to its totals excl. and incl. VAT and its VAT to the cent,
  // and the order shows that it is billed in full.
  void ExpectBilledInFull(int64_t AOrderID) {
    // Each pair names an order total and the matching billed amount. The billed column exists on
    // the bill documents and on the order itself, and both are checked: the first comparison adds
    // up the documents, the second reads the sum the order keeps. One of them could be right while
    // the other has drifted.
    for (const auto& [total, billed] :
         std::vector<std::pair<const char*, const char*>>{{"saletotalinincl", "pricetotbilledincl"},
                                                          {"saletotalin", "pricetotbilled"},
                                                          {"totalsalevatamount", "totalbilledvatamount"}}) {
      EXPECT_EQ(cents(Sum(billed, AOrderID)), cents(Stored(total, AOrderID))) << billed;
      EXPECT_EQ(cents(Stored(billed, AOrderID)), cents(Stored(total, AOrderID))) << billed;
    }
  }
  int64_t Count(const std::string& ASQL) { return Host.QueryInt(ASQL); }
  // The item belongs to the catalogue of the host's module, not to the caller. A test that changes
  // one of its settings changes it for later bills of the same host too, which is why such tests
  // put the old values back.
  TSalesFunctionItem* BillFunction() {
    return Host.Module().SalesProcessFunctionList().BySalesProcessID(1)->Functions().GetFunctionByIdent(kBillUID);
  }

  // Declared in the fixture so that it lives longer than the orders and helpers in the test
  // bodies, which refer to its module.
  test::TSalesServicesTestHost Host;
};

TEST_F(CreateBillTest, TwoInstalmentsSumToTheOrderToTheCentOnEverySide) {
  // Net prices whose halves round on a tie: each position's half is rounded up, so that a second
  // half taken by percentage would bill a cent more than the order.
  struct TCase {
    // Names the case in failure messages, since all cases run through the same checks in one loop.
    const char* Name;
    std::initializer_list<double> Prices;
    int64_t SecondTerm;
  };
  // Take 10.01 net: its half is 5.005, rounded up to 5.01. A second 5.01 would make 10.02, so the
  // second bill has to charge the remaining 5.00 instead. The cases reach that point both through
  // the rest term and through a second 50 %.
  const TCase cases[] = {{"rest term", {10.01, 0.05, 33.33}, kRestTerm},
                         {"half twice", {10.01, 0.05, 33.33}, kHalfTerm},
                         {"one cent", {0.01}, kRestTerm},
                         {"many ties", {0.05, 0.05, 0.05, 0.05, 0.15, 2.25}, kHalfTerm}};
  for (const TCase& c : cases) {
    IntfPtr<TSalesItemInstance> order = NewOrder(c.Prices);
    const int64_t id = order->ActiveSalesItem()->DBID();
    // Both bills are made from the same loaded order, so the second one has to see what the first
    // one charged without a reload.
    const int64_t first = Bill(*order, kHalfTerm);
    const int64_t second = Bill(*order, c.SecondTerm);
    EXPECT_GT(second, first) << c.Name;
    {
      // ExpectBilledInFull takes no case name of its own, so the trace adds it to any failure
      // reported in there. The extra braces end the trace right after that call.
      SCOPED_TRACE(c.Name);
      ExpectBilledInFull(id);
    }
    // Every position is billed in full, nothing more.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(id) +
                    " AND ROUND(pricetotbilledincl * 100) <> ROUND(pricetotsaleincl * 100)"),
              0)
        << c.Name;
    // Phase 3 is where the bill function moves an order. Finding it in the stored row shows that
    // the function ran and that the order was saved afterwards.
    EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 3) << c.Name;
    // Nothing is left: a third bill is refused and stores nothing.
    const int64_t bills = Count("SELECT COUNT(*) FROM bill_list");
    // Do_CreateBill alone must refuse here, before any term is chosen and before anything is
    // saved. The refused attempts draw no bill number either: four cases with two bills each
    // account for exactly the eight numbers 10000 to 10007 checked after the loop.
    IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
    EXPECT_NE(message_of([&] { helper->Do_CreateBill(kBillUID); }).find("nothing is left to bill"), std::string::npos)
        << c.Name;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), bills) << c.Name;
  }
  // The numbers come from the bill number circle in order.
  EXPECT_EQ(Host.QueryText("SELECT GROUP_CONCAT(billnumber) FROM (SELECT billnumber FROM bill_list ORDER BY id)"),
            "10000,10001,10002,10003,10004,10005,10006,10007");
}

// Compares two sets of booking rows with the bill they belong to, for the first instalment as well
// as for the rest. Each set is rounded on its own, per position or per VAT rate, and still has to
// add up to the bill's stored totals.
TEST_F(CreateBillTest, TheBookingsAgreeWithTheBillToTheCent) {
  // Orders whose positions' and rates' own roundings leave the sums a cent off the bill's totals:
  // two rates, a discount over both, halves that round on a tie.
  struct TLine {
    int Type;  // 1 article, 4 discount
    // For an article this is the quantity. For a discount it is a signed percentage, so -5 takes 5
    // % off the lines it applies to.
    double Amount;
    // A 0 leaves the price unset, as the discount lines need, because their value follows from the
    // percentage.
    double Price;
    // A 0 leaves the VAT rate of the position unset. The discount lines use it, since they may
    // cover articles of both rates.
    int64_t Rate;
  };
  struct TCase {
    const char* Name;
    std::vector<TLine> Lines;
  };
  const TCase cases[] = {
      {"two rates and a discount", {{1, 1, 249.00, 1}, {1, 2, 189.00, 1}, {1, 3, 39.90, 2}, {4, -5, 0, 0}}},
      {"ties at 19 %", {{1, 1, 10.01, 1}, {1, 1, 0.05, 1}, {1, 1, 33.33, 1}}},
      {"many small ones", {{1, 3, 0.33, 1}, {1, 7, 0.07, 2}, {1, 1, 0.05, 1}, {1, 1, 0.05, 2}, {4, -3, 0, 0}}},
  };
  for (const TCase& c : cases) {
    IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(Host.Module()));
    instance->Do_CreateNew(1, stOrder);
    TSalesItem* order = instance->ActiveSalesItem();
    order->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
    // The orders in this test and in the later ones that mix two VAT rates set the order's own
    // rate to 0, and their articles carry a rate each. Orders built by NewOrder keep the field as
    // it was created.
    order->GetValueByName("taxrateid")->SetAsVariant(Variant(0LL));
    for (const TLine& line : c.Lines) {
      auto* position = TSalesPositionItem::Create(order->Positions(), order->Storage(), -1);
      position->GetValueByName("articletype")->SetAsVariant(Variant(line.Type));
      if (line.Rate > 0)
        position->GetValueByName("taxrateid")->SetAsVariant(Variant(static_cast<long long>(line.Rate)));
      for (const char* factor : {"amountfactor", "amountfactororder"}) position->GetValueByName(factor)->SetAsFloat(1);
      position->GetValueByName("amount")->SetAsFloat(line.Amount);
      position->GetValueByName("amountorder")->SetAsFloat(line.Amount);
      if (line.Price != 0) position->GetValueByName("price")->SetAsFloat(line.Price);
    }
    ASSERT_TRUE(instance->Do_Save()) << c.Name;
    const int64_t id = order->DBID();
    // The bookings are checked after each of the two bills. The second bill is the harder one,
    // because its amounts are what the first left over and not a plain percentage of the
    // positions.
    for (const int64_t term : {kHalfTerm, kRestTerm}) {
      const std::string bill = std::to_string(Bill(*instance, term));
      SCOPED_TRACE(std::string(c.Name) + ", bill " + bill);
      // Adds up one booking column for this bill and one kind of record, in whole cents. SQLite's
      // TOTAL gives 0.0 for no rows where SUM would give NULL, so missing bookings show up as 0
      // against the bill's amount.
      auto sum = [&](const char* AField, int AKind) {
        return Host.QueryInt("SELECT CAST(ROUND(TOTAL(" + std::string(AField) +
                             ") * 100) AS INTEGER) FROM fibu_bookings WHERE billid = " + bill +
                             " AND kind = " + std::to_string(AKind));
      };
      // Takes a complete SELECT for a single value and returns it as integer cents. With integers,
      // the sum of net and VAT below can be compared exactly.
      auto cell = [&](const std::string& ASQL) {
        return Host.QueryInt("SELECT CAST(ROUND((" + ASQL + ") * 100) AS INTEGER)");
      };
      // The gross amount and the VAT come from the bill administration's list, the net amount from
      // the bill document of the order. The check that net plus VAT gives the gross amount
      // therefore also ties the two stores together.
      const int64_t incl = cell("SELECT amountincl FROM bill_list WHERE id = " + bill);
      const int64_t vat = cell("SELECT vatamount FROM bill_list WHERE id = " + bill);
      const int64_t net = cell("SELECT pricetotbilled FROM sales_sales WHERE billid = " + bill);
      EXPECT_EQ(net + vat, incl);
      // The VAT records: per rate, incl. VAT.
      EXPECT_EQ(sum("amount", 1), incl);
      EXPECT_EQ(sum("vatamount", 1), vat);
      // The booking records: per position, net.
      EXPECT_EQ(sum("amount", 0), net);
      EXPECT_EQ(sum("vatamount", 0), vat);
    }
    // After the half and the rest, the order itself must count as billed in full. Bookings that
    // merely agree with two wrong bills would not pass this.
    EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), cents(Stored("saletotalinincl", id))) << c.Name;
  }
}

// Prepares a second bill on an order that is half billed and looks at it before it is saved. The
// order is 119.00 incl. VAT, so the first bill leaves 50 % or 59.50.
TEST_F(CreateBillTest, TheSecondBillKnowsWhatTheFirstBilled) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  const int64_t id = order->ActiveSalesItem()->DBID();
  Bill(*order, kHalfTerm);
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  helper->Set_PaymentTermID(kRestTerm);
  // Do_CreateBill was called through the interface, while the prepared bill is read from the
  // instance's own helper. Both are the same helper, and the pointer is good only until the bill
  // is saved or discarded.
  TBillItem* bill = order->BillHelper().ActiveBillItem();
  ASSERT_NE(bill, nullptr);
  auto* position = AsSalesPosition(bill->Positions()->GetChild(0));
  EXPECT_DOUBLE_EQ(position->GetValueByName("allreadybilledpercent")->AsFloat(), 50);
  EXPECT_DOUBLE_EQ(position->GetValueByName("billedpercent")->AsFloat(), 50);
  EXPECT_EQ(StringDataToStr(helper->Get_BillCaption()), "Schlussrechnung zu Regal");
  // A caller that makes the bill charge more than is left is refused, and nothing is stored.
  position->GetValueByName("billedpercent")->SetAsFloat(80);
  // With 50 % billed already, the 80 % set on the position would bring it to 130 %. Changing the
  // field is accepted; the check happens in Do_SaveBill, which throws before anything is
  // registered.
  int64_t bill_id = 0;
  EXPECT_NE(message_of([&] { helper->Do_SaveBill(bill_id, false, {}, false); }).find("would bill more than the"),
            std::string::npos);
  // The one row is the first bill, and the order still shows the 59.50 of that bill as billed.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), 1);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 5950);
}

TEST_F(CreateBillTest, APaymentTermSetAfterTheSaveLeavesTheSavedBillAsRegistered) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  const int64_t id = order->ActiveSalesItem()->DBID();
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  helper->Set_PaymentTermID(kFullTerm);
  int64_t bill_id = 0;
  ASSERT_TRUE(helper->Do_SaveBill(bill_id, false, {}, false));
  // The bill now belongs to the order: a later term is the helper's value only.
  EXPECT_EQ(message_of([&] { helper->Set_PaymentTermID(kHalfTerm); }), "no error");
  EXPECT_EQ(helper->Get_PaymentTermID(), kHalfTerm);
  // Saving the order again is what makes the check meaningful. If the later term had changed the
  // saved bill in memory, this save would write the change into the rows read below.
  ASSERT_TRUE(order->Do_Save());
  // The bill has a row of its own in sales_sales, found by the id the bill administration gave it.
  // Its amount, the one in bill_list and the billed total of the order are three separate values,
  // and all must stay at 119.00.
  const int64_t document = Host.QueryInt("SELECT id FROM sales_sales WHERE billid = " + std::to_string(bill_id));
  EXPECT_EQ(cents(Stored("pricetotbilledincl", document)), 11900);
  EXPECT_EQ(cents(VarToFloatDef(Host.Cell("bill_list", bill_id, "amountincl"), 0)), 11900);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 11900);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(document) +
                  " AND (billedpercent <> 100 OR allreadybilledpercent <> 0)"),
            0);
}

TEST_F(CreateBillTest, TheRestOfAPositionBilledOverItsNewTotalIsACredit) {
  // Half of 119.00 billed, then the price falls to 40 net (47.60): the bill of the rest credits
  // the 11.90 billed too much, so that the bills sum to the order; a position still open next to
  // it is billed as usual.
  IntfPtr<TSalesItemInstance> order = NewOrder({100, 10});
  const int64_t id = order->ActiveSalesItem()->DBID();
  // The order is 119.00 + 11.90 = 130.90 at this point, so the first bill charges 59.50 + 5.95 =
  // 65.45.
  Bill(*order, kHalfTerm);
  AsSalesPosition(order->ActiveSalesItem()->Positions()->GetChild(0))->GetValueByName("price")->SetAsFloat(40);
  // The save recomputes and stores the totals with the new price: 47.60 + 11.90 = 59.50, which is
  // less than the 65.45 billed already.
  ASSERT_TRUE(order->Do_Save());
  ASSERT_EQ(cents(Stored("saletotalinincl", id)), 5950);
  const int64_t rest = Bill(*order, kRestTerm);
  // The bill of the rest is negative as a whole: -11.90 on the first position and +5.95 on the
  // second give -5.95, the same as 59.50 - 65.45. It is registered like any other bill.
  EXPECT_EQ(cents(VarToFloatDef(Host.Cell("bill_list", rest, "amountincl"), 0)), 5950 - 6545);
  ExpectBilledInFull(id);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(id) +
                  " AND ROUND(pricetotbilledincl * 100) <> ROUND(pricetotsaleincl * 100)"),
            0);
}

TEST_F(CreateBillTest, PayDiscountAndCaptionComeFromThePaymentTerm) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  // A fixed bill date makes the dates below predictable. It is set before the bill is prepared and
  // has to survive that step, since both the pay-to date and the due date count from it.
  helper->Set_BillDate(EncodeDate(2024, 5, 31));
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  // The general default term.
  EXPECT_EQ(helper->Get_PaymentTermID(), kFullTerm);
  EXPECT_EQ(StringDataToStr(helper->Get_BillCaption()), "Rechnung zu Regal");
  EXPECT_EQ(helper->Get_PayDiscount(), 0);
  helper->Set_PaymentTermID(kDiscountTerm);
  EXPECT_EQ(helper->Get_PayDiscount(), 2);
  // Ten days after 31 May 2024 is 10 June. The due date checked below is thirty days after the
  // bill date, so it does not depend on the shorter period of the discount.
  EXPECT_EQ(helper->Get_PayDiscountPayToDate(), EncodeDate(2024, 6, 10));
  int64_t id = 0;
  ASSERT_TRUE(helper->Do_SaveBill(id, false, {}, false));
  EXPECT_EQ(helper->Get_LastNewBillDBID(), id);
  EXPECT_EQ(VarToFloatDef(Host.Cell("bill_list", id, "paydiscount"), 0), 2);
  EXPECT_EQ(VarToDateTimeDef(Host.Cell("bill_list", id, "duedate"), MinDateTime), EncodeDate(2024, 6, 30));
  const int64_t bill_doc = Host.QueryInt("SELECT id FROM sales_sales WHERE billid = " + std::to_string(id));
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", bill_doc, "disablepaydiscount"), -1), 0);
  // The bill document keeps the identifier of the function that made it, so a stored bill can be
  // traced back to its bill function.
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", bill_doc, "billident")), kBillUID);

  // An order that disables the pay discount keeps it off whatever the term.
  IntfPtr<TSalesItemInstance> other = NewOrder({100});
  // The flag is set on the loaded order and not saved, so the helper has to read it from the
  // document in memory.
  other->ActiveSalesItem()->GetValueByName("disablepaydiscount")->SetAsInteger(1);
  helper = other->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  helper->Set_PaymentTermID(kDiscountTerm);
  EXPECT_EQ(helper->Get_PayDiscount(), 0);
  // MinDateTime stands for no date, so a discount that is switched off leaves no pay-to date
  // behind.
  EXPECT_EQ(helper->Get_PayDiscountPayToDate(), MinDateTime);
}

// When the bill function takes the sales number as the bill number, an order can have just one
// bill under that number. The bill therefore charges everything that is left and ignores the share
// the payment term asks for.
TEST_F(CreateBillTest, ABillWithTheSalesNumberBillsWhatIsLeftUnderThatNumber) {
  TSalesFunctionItem* function = BillFunction();
  function->UseSalesNumberAsBillNumber = true;
  // The function item is shared by everything that uses this host's catalogue. The guard resets
  // the flag on any way out of the test, including the early return of a failed ASSERT.
  TScopeExit restore([function] { function->UseSalesNumberAsBillNumber = false; });
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  const int64_t id = order->ActiveSalesItem()->DBID();
  const std::string number = order->ActiveSalesItem()->GetValueByName("salesnumber")->AsString();
  // A half term does not make it a partial bill; its caption is the default one.
  const int64_t bill = Bill(*order, kHalfTerm);
  EXPECT_EQ(std::to_string(VarToIntDef(Host.Cell("bill_list", bill, "billnumber"), 0)), number);
  // The half term would have given 59.50; the full 119.00 shows that its percentage was set aside.
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 11900);
  EXPECT_EQ(VarToStr(Host.Cell("bill_list", bill, "title")), "Rechnung Regal");
  // A sales number with more digits than a bill number holds is refused, and nothing is billed.
  IntfPtr<TSalesItemInstance> long_number = NewOrder({100});
  // Letters and dashes do not count for the bill number, but 24 digits remain. Preparing the bill
  // still works, and the refusal comes only when Do_SaveBill needs the number.
  long_number->ActiveSalesItem()->GetValueByName("salesnumber")->SetAsString("AB-2024-0531-0000-1234-5678-9012");
  ASSERT_TRUE(long_number->Do_Save());
  IntfPtr<ISalesBillHelper> helper = long_number->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  int64_t id_of_bill = 0;
  EXPECT_NE(message_of([&] {
              helper->Do_SaveBill(id_of_bill, false, {}, false);
            }).find("salesnumber 'AB-2024-0531-0000-1234-5678-9012' has too many digits for a bill number"),
            std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), 1);
}

// Breaks the saving of a bill at one step after another and checks that the database looks the
// same afterwards. The steps run from the registration with the bill administration to the final
// commit, so a later failure has more finished work to take back.
TEST_F(CreateBillTest, AFailureAtAnyStepLeavesOrderBillsBookingsAndNumbersAsBefore) {
  TSystemScriptRegistry& scripts = Host.Context().MainInterface().SystemScripts();
  // Registers a script method that throws as soon as the host calls it. The parameter types are
  // handed over with the method, so each case lists those of the hook it replaces.
  auto failing_script = [&](const char* AMethod, std::vector<std::string> AParams) {
    scripts.RegisterMethod(
        "Sales", AMethod, std::move(AParams),
        [](TNamedVariantList&, const TScriptInterfaceArgs&) -> Variant { throw Exception("Sales.lua:7: refused"); });
  };
  // Arrange breaks one step and Clean removes the fault again. Both run once for each way of
  // billing, so Clean must undo Arrange completely: creating the same trigger a second time, for
  // example, would fail.
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    std::function<void()> Clean;
    const char* Message;
  };
  // The fragments in Message differ by the kind of fault, not by the hook, so the three script
  // cases share one text. The refusal by the administration counts itself down after one bill and
  // needs no cleaning.
  const TCase cases[] = {
      {"bill administration refuses", [&] { Host.StandIns.BillAdmin->RefuseNextBills(1); }, [] {},
       "the bill administration refused the bill"},
      {"database fails",
       [&] {
         // The trigger only fires for rows with saletype 1, so the order's own row can still be
         // written and only the bill document is rejected.
         Host.Database().Exec(
             "CREATE TRIGGER fail_bill BEFORE INSERT ON sales_sales WHEN NEW.saletype = 1 BEGIN SELECT RAISE(ABORT, "
             "'disk I/O error'); END");
       },
       [&] { Host.Database().Exec("DROP TRIGGER fail_bill"); }, "disk I/O error"},
      {"bill function script",
       [&] {
         failing_script("DoSalesProcessFunction", {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"});
       },
       [&] { scripts.UnregisterMethod("Sales", "DoSalesProcessFunction"); }, "Sales.lua:7: refused"},
      {"after-bill script",
       [&] {
         failing_script("DoSalesAfterBillCreated", {"DIQXDataRecordEx", "DIQXDataRecordEx"});
       },
       [&] { scripts.UnregisterMethod("Sales", "DoSalesAfterBillCreated"); }, "Sales.lua:7: refused"},
      {"after-function script",
       [&] {
         failing_script("DoAfterSalesProcessFunction", {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"});
       },
       [&] { scripts.UnregisterMethod("Sales", "DoAfterSalesProcessFunction"); }, "Sales.lua:7: refused"},
      // Every step goes through; the last commit fails (a deferred key the hook broke).
      {"commit fails",
       [&] {
         // SQLite ignores this setting while a transaction is open, so it has to be switched on
         // here, before the bill starts its unit of work.
         Host.Database().Exec("PRAGMA foreign_keys = ON");
         // A deferred key is checked at commit and not at the INSERT. The hook can therefore add a
         // row that points to no sale, all steps still succeed, and the commit itself is what
         // fails.
         Host.Database().Exec(
             "CREATE TABLE commit_guard (ref INTEGER REFERENCES sales_sales(id) DEFERRABLE INITIALLY DEFERRED)");
         scripts.RegisterMethod("Sales", "DoAfterSalesProcessFunction",
                                {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"},
                                [&](TNamedVariantList&, const TScriptInterfaceArgs&) -> Variant {
                                  Host.Database().Exec("INSERT INTO commit_guard VALUES (999999)");
                                  return Variant::Null();
                                });
       },
       [&] {
         // The hook goes first because it writes to commit_guard, and the table goes before key
         // checking is switched off. The next case then starts with the settings this one found.
         scripts.UnregisterMethod("Sales", "DoAfterSalesProcessFunction");
         Host.Database().Exec("DROP TABLE commit_guard");
         Host.Database().Exec("PRAGMA foreign_keys = OFF");
       },
       "FOREIGN KEY constraint failed"},
  };
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  const int64_t id = order->ActiveSalesItem()->DBID();
  // The order starts with one good bill, so the snapshot below contains real rows. A rollback that
  // took away too much would be noticed as well as one that took away too little.
  Bill(*order, kHalfTerm);
  // Puts five values into one text: the registered bills, the bill documents, the bookings, the
  // positions and the next bill number. One comparison then covers them all, and the number shows
  // whether a failed bill left a gap.
  const std::string before = Host.QueryText(
      "SELECT (SELECT COUNT(*) FROM bill_list) || '/' || (SELECT COUNT(*) FROM sales_sales WHERE saletype = 1) || '/' "
      "|| (SELECT COUNT(*) FROM fibu_bookings) || '/' || (SELECT COUNT(*) FROM sales_pos) || '/' || (SELECT nextvalue "
      "FROM number_circles WHERE name = 'Rechnungsnummer')");
  for (const TCase& c : cases) {
    // Both ways in: the helper, and the bill function run on the document.
    for (int way = 0; way < 2; ++way) {
      c.Arrange();
      const std::string message = message_of([&] {
        if (way == 0)
          Bill(*order, kRestTerm);
        else
          order->Do_ProcessSalesFunction(StrToStringData(kBillUID), MinDateTime, true);
      });
      // A matching message proves that the intended step failed. Without it, a bill refused
      // earlier for another reason would pass the comparison of the rows without testing anything.
      EXPECT_NE(message.find(c.Message), std::string::npos) << c.Name << " " << way << ": " << message;
      EXPECT_EQ(
          Host.QueryText("SELECT (SELECT COUNT(*) FROM bill_list) || '/' || (SELECT COUNT(*) FROM sales_sales WHERE "
                         "saletype = 1) || '/' || (SELECT COUNT(*) FROM fibu_bookings) || '/' || (SELECT COUNT(*) FROM "
                         "sales_pos) || '/' || (SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer')"),
          before)
          << c.Name << " " << way;
      EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 5950) << c.Name;
      EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 3) << c.Name;
      // The checks before this are EXPECT ones and do not leave the loop, so the fault is removed
      // even when one of them fails and the remaining cases are not affected.
      c.Clean();
    }
  }
  // Then the rest is billed as if nothing had happened, under the next number.
  const int64_t bill = Bill(*order, kRestTerm);
  // The first bill took 10000. Six cases, each tried two ways, failed in between, and the next
  // good bill still gets 10001.
  EXPECT_EQ(VarToIntDef(Host.Cell("bill_list", bill, "billnumber"), 0), 10001);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 11900);
  // Counts the bills of the document in memory, which must not have kept a prepared bill from a
  // failed attempt.
  EXPECT_EQ(order->ActiveSalesItem()->Bills()->ChildCount(), 2);
}

TEST_F(CreateBillTest, AFailedSaveLeavesTheDocumentAsStoredForTheNextTry) {
  // The first bill of an order fails after the bill function moved the order's phase: the
  // document the caller holds must be the stored one again, so that the next bill moves and
  // stores the phase, and a save of the document stores no trace of the failed bill.
  TSystemScriptRegistry& scripts = Host.Context().MainInterface().SystemScripts();
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  const int64_t id = order->ActiveSalesItem()->DBID();
  const int64_t phase = VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0);
  // The order must not start in the phase the bill function moves it to. Otherwise the checks
  // below could not tell a restored phase from one that was moved and kept.
  ASSERT_NE(phase, 3);
  // The after-bill hook runs after the bill function has changed the order and the order was
  // saved. Throwing here leaves the document in memory at its most changed state, which the helper
  // then has to replace with the stored one.
  scripts.RegisterMethod(
      "Sales", "DoSalesAfterBillCreated", {"DIQXDataRecordEx", "DIQXDataRecordEx"},
      [](TNamedVariantList&, const TScriptInterfaceArgs&) -> Variant { throw Exception("Sales.lua:7: refused"); });
  EXPECT_NE(message_of([&] { Bill(*order, kHalfTerm); }), "no error");
  scripts.UnregisterMethod("Sales", "DoSalesAfterBillCreated");
  // The item is fetched from the instance again and no earlier pointer is used, because reading
  // the document back after a failed save may replace it.
  EXPECT_EQ(VarToIntDef(order->ActiveSalesItem()->GetValueByName("salesopyphaseid")->AsVariant(), 0), phase);
  EXPECT_EQ(order->ActiveSalesItem()->Bills()->ChildCount(), 0);
  // Saving right after the failure would store any leftover of the failed bill. The phase and the
  // billed amount are read from the database afterwards to show that there was none.
  EXPECT_TRUE(order->Do_Save());
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), phase);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 0);
  Bill(*order, kHalfTerm);
  // The phase moves from its stored value this time. Had the document still held 3 from the failed
  // try, the change could have gone unnoticed and never reached the database.
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 3);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 5950);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE saletype = 1"), 1);
}

TEST_F(CreateBillTest, ADeliveredBillIsKeptAndOneNeverReportedBackGoesAgain) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  const int64_t id = order->ActiveSalesItem()->DBID();
  // Bills half of the order with delivery switched on and returns both the answer and the bill id,
  // because a delivery that is not reported back gives false and does not throw.
  auto deliver = [&](const char* APreset) {
    IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
    EXPECT_TRUE(helper->Do_CreateBill(kBillUID));
    helper->Set_PaymentTermID(kHalfTerm);
    int64_t bill = 0;
    const bool saved = helper->Do_SaveBill(bill, true, StrToStringData(APreset), false);
    return std::make_pair(saved, bill);
  };
  // Delivered with the preset: the report is kept and linked to the order.
  const auto [saved, bill] = deliver("EMAIL");
  EXPECT_TRUE(saved);
  EXPECT_TRUE(order->BillHelper().DeliveryExecuted());
  const std::string document =
      std::to_string(Host.QueryInt("SELECT id FROM sales_sales WHERE billid = " + std::to_string(bill)));
  // The delivery hangs on the bill document, not on the order. It went to address 1, the customer
  // of the order, with the preset that was asked for.
  EXPECT_EQ(
      Host.QueryText("SELECT d.addressid || '/' || p.identifier FROM crm_deliveries d JOIN crm_deliverypresets p ON "
                     "p.id = d.presetid WHERE d.recordid = " +
                     document),
      "1/EMAIL");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM docadmin_ressourcelinks WHERE ressourceident = 'ORDER' AND recordid = " +
                  std::to_string(id)),
            1);
  // The CRM never reports back: the bill goes from the order and the bill administration, the
  // order keeps what the bill function did.
  const std::string bills_before = Host.QueryText("SELECT GROUP_CONCAT(id) FROM bill_list");
  // Makes the next delivery end without a report. Do_SaveBill must then undo a bill that was
  // already saved, which is a deletion and not a rollback of the whole unit.
  Host.StandIns.BillAdmin->SilenceNextDeliveries(1);
  const auto [silent_saved, silent_bill] = deliver("EMAIL");
  EXPECT_FALSE(silent_saved);
  EXPECT_EQ(Host.QueryText("SELECT GROUP_CONCAT(id) FROM bill_list"), bills_before);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE saletype = 1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fibu_bookings WHERE billid = " + std::to_string(silent_bill)), 0);
  EXPECT_EQ(order->ActiveSalesItem()->Bills()->ChildCount(), 1);
  // Half of 119.00 from the first bill is all that counts as billed. The second half was given
  // back together with the deleted bill, so it can be billed again below.
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 5950);
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), 3);
  // A preset that does not exist fails the bill as a whole: nothing stored, no number drawn.
  const std::string circle = Host.QueryText("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'");
  std::string message;
  try {
    deliver("NO-SUCH-PRESET");
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("there is no delivery preset \"NO-SUCH-PRESET\""), std::string::npos) << message;
  EXPECT_EQ(Host.QueryText("SELECT GROUP_CONCAT(id) FROM bill_list"), bills_before);
  EXPECT_EQ(Host.QueryText("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'"), circle);
  // The rest is billed as before.
  EXPECT_GT(Bill(*order, kRestTerm), 0);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), 11900);
}

TEST_F(CreateBillTest, SavingShowsItsStepsAndUpdatesTheCustomerAccount) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  TPluginBillClient* client = order->BillHelper().BillClient();
  TProgressDisplay& progress = Host.Context().MainInterface().Progress();
  progress.ClearRecords();
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  // The client is looked up again because it is found through the function item, which
  // Do_CreateBill has just selected. The calls are then cleared so that only those made while
  // saving are counted.
  client = order->BillHelper().BillClient();
  ASSERT_NE(client, nullptr);
  client->ClearCalls();
  int64_t bill = 0;
  ASSERT_TRUE(helper->Do_SaveBill(bill, false, {}, true));
  const auto records = progress.Records();
  // An ASSERT, because the lines below read the first record and would reach past the end of an
  // empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Title, "Rechnung wird bearbeitet");
  std::string steps;
  // Writes each step as position/count and text. The expected line shows two runs in one display:
  // three steps counted from 0/3 for saving the bill, then a new count of two for the customer
  // account.
  for (const auto& step : records[0].Steps)
    steps += std::to_string(step.Position) + "/" + std::to_string(step.Count) + " " + step.Text + "; ";
  EXPECT_EQ(steps,
            "0/3 Erstelle Rechnung; 1/3 Speichere Rechnung; 2/3 Rechnung wird ausgeführt; 0/2 Aktualisiere "
            "Kundenkonto; 1/2 Finalisiere; ");
  EXPECT_TRUE(records[0].Closed);
  // The customer's account (customer 1; the function names no field of its own).
  std::string updated;
  // Other calls to the client are skipped. Collecting the address ids in a text shows both whose
  // account was updated and how often, so "1;" means customer 1 exactly once.
  for (const auto& call : client->Calls())
    if (call.Operation == "UpdateCustomerAccount") updated += VarToStr(call.Args.ValueByName("AAddressID")) + ";";
  EXPECT_EQ(updated, "1;");
  // Without progress nothing is shown; a failing save closes what it opened.
  progress.ClearRecords();
  IntfPtr<TSalesItemInstance> quiet = NewOrder({100});
  helper = quiet->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  EXPECT_TRUE(helper->Do_SaveBill(bill, false, {}, false));
  EXPECT_TRUE(progress.Records().empty());
  // The refused bill is saved with progress on. The display has been opened by then, and the
  // exception must not leave it open.
  Host.StandIns.BillAdmin->RefuseNextBills(1);
  IntfPtr<TSalesItemInstance> other = NewOrder({100});
  helper = other->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  EXPECT_NE(message_of([&] { helper->Do_SaveBill(bill, false, {}, true); }), "no error");
  ASSERT_EQ(progress.Records().size(), 1u);
  EXPECT_TRUE(progress.Records()[0].Closed);
}

// Checks which errors come as an exception and which as the answer false. The order has no
// customer, so a bill can be prepared, but saving it fails for want of an address.
TEST_F(CreateBillTest, RefusedBeforeAnythingIsStored) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  // Without a customer there is no bill address.
  order->ActiveSalesItem()->GetValueByName("customerid")->SetAsVariant(Variant(0LL));
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  int64_t id = 0;
  EXPECT_THROW(helper->Do_SaveBill(id, false, {}, false), EQXUserMessageException);
  // An unknown function is no exception on the helper, which just answers false. Do_CreateNewBill
  // throws for the same identifier, and with true as its second argument it answers false for the
  // order that cannot be billed.
  EXPECT_FALSE(helper->Do_CreateBill("{no such function}"));
  EXPECT_NE(message_of([&] { order->Do_CreateNewBill(StrToStringData("{no such function}")); }), "no error");
  EXPECT_FALSE(order->Do_CreateNewBill(StrToStringData(kBillUID), true));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE saletype = 1"), 0);
}

TEST_F(CreateBillTest, CreateNewBillMakesSavesAndFreesAHelperOfItsOwn) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  // No payment term is given, so the default one applies and the whole 119.00 is billed in a
  // single call.
  EXPECT_TRUE(order->Do_CreateNewBill(StrToStringData(kBillUID)));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), 1);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", order->ActiveSalesItem()->DBID())), 11900);
  // The bookings of the bill sum to what it charged.
  EXPECT_EQ(Host.QueryText("SELECT CAST(ROUND(SUM(amount) * 100) AS INTEGER) FROM fibu_bookings WHERE kind = 0"),
            "10000");
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Extends the fixture with a listener for sales changes and writes what it hears as short texts.
// The tests using it change bills through the bill administration and check that the order follows
// and that listeners are told.
class BillEventsTest : public CreateBillTest {
 protected:
  void SetUp() override {
    // The call-backs hold a pointer to this fixture and add to Heard. The returned handle is
    // needed to take them out again.
    Handle = TQXSalesChangeHandlerClient::RegisterHandler(
        {.Caption = "test",
         .OnSalesBillDeleted = [this](IQXTreeDataRecord*,
                                      int64_t ABillID) { Heard.push_back("deleted " + std::to_string(ABillID)); },
         .OnSalesBillClosed =
             [this](IQXTreeDataRecord*, int64_t ABillID, TDateTime APaid) {
               // Setting and clearing a payment arrive through the same event. Only the date tells
               // them apart, and a cleared payment comes without one.
               Heard.push_back((IsDateSet(APaid) ? "paid " : "unpaid ") + std::to_string(ABillID));
             }});
  }
  // The registration belongs to the handler class and not to the fixture, so it would outlive this
  // object and later events would call into a destroyed one. TearDown runs while the fixture still
  // exists.
  void TearDown() override { TQXSalesChangeHandlerClient::UnregisterHandler(Handle); }
  int64_t Phase(int64_t AID) { return VarToIntDef(Host.Cell("sales_sales", AID, "salesopyphaseid"), 0); }
  int Handle = 0;
  std::vector<std::string> Heard;
};

TEST_F(BillEventsTest, ADeletedBillGivesItsShareBackAndTheRestIsBilledAgain) {
  IntfPtr<TSalesItemInstance> order = NewOrder({10.01, 0.05, 33.33});
  const int64_t id = order->ActiveSalesItem()->DBID();
  const int64_t first = Bill(*order, kHalfTerm);
  const int64_t second = Bill(*order, kRestTerm);
  // Kept before the deletion, because this is the amount the order must fall back to once the
  // second bill is gone.
  const double first_charged = VarToFloatDef(Host.Cell("bill_list", first, "amountincl"), 0);
  EXPECT_TRUE(Host.StandIns.BillAdmin->Do_DeleteBill(second));
  EXPECT_EQ(Heard, std::vector<std::string>{"deleted " + std::to_string(second)});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE saletype = 1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fibu_bookings WHERE billid = " + std::to_string(second)), 0);
  EXPECT_EQ(cents(Stored("pricetotbilledincl", id)), cents(first_charged));
  // Deleting it again, or a bill of no order, changes nothing.
  EXPECT_FALSE(Host.StandIns.BillAdmin->Do_DeleteBill(second));
  // The repeated deletion found nothing, so listeners heard no second event for the same bill.
  EXPECT_EQ(Heard.size(), 1u);
  // The rest is billed again and the bills sum to the order.
  ASSERT_TRUE(order->Do_Load(id));
  // The document was loaded again first, since the deletion happened in the administration while
  // this order was in memory. The new bill then charges the share that the deleted one had given
  // back.
  Bill(*order, kRestTerm);
  EXPECT_EQ(cents(Sum("pricetotbilledincl", id)), cents(Stored("saletotalinincl", id)));
  EXPECT_EQ(cents(Sum("pricetotbilled", id)), cents(Stored("saletotalin", id)));
}

TEST_F(BillEventsTest, AHalfThatCompletesTheOrderInMoneyChargesWhatIsLeft) {
  // 867.89 incl. VAT halves into 433.94 and 433.95, the discount of 60.75 into 30.37 and 30.38,
  // each a fraction of a percent off its half. The bill that completes every position in money
  // must charge what the order's total leaves, also after an earlier bill went, and then nothing
  // is left to bill.
  IntfPtr<TSalesItemInstance> order(new TSalesItemInstance(Host.Module()));
  order->Do_CreateNew(1, stOrder);
  TSalesItem* document = order->ActiveSalesItem();
  document->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
  // The article is 729.32 net, or 867.89 incl. VAT. 7 % of that is 60.7523, rounded to a discount
  // of 60.75, which leaves the 807.14 checked after the save.
  for (const auto& [type, amount, price] : std::vector<std::tuple<int, double, double>>{{1, 1, 729.32}, {4, -7, 0}}) {
    auto* position = TSalesPositionItem::Create(document->Positions(), document->Storage(), -1);
    position->GetValueByName("articletype")->SetAsVariant(Variant(type));
    if (type == 1) position->GetValueByName("taxrateid")->SetAsVariant(Variant(1LL));
    for (const char* factor : {"amountfactor", "amountfactororder"}) position->GetValueByName(factor)->SetAsFloat(1);
    position->GetValueByName("amount")->SetAsFloat(amount);
    position->GetValueByName("amountorder")->SetAsFloat(amount);
    if (price != 0) position->GetValueByName("price")->SetAsFloat(price);
  }
  ASSERT_TRUE(order->Do_Save());
  const int64_t id = document->DBID();
  ASSERT_EQ(cents(Stored("saletotalinincl", id)), 80714);
  // Half, the rest, the half deleted, half again: that half completes the article by its
  // percentage and the discount only in money (30.37 and 30.38 of 60.75).
  const int64_t half = Bill(*order, kHalfTerm);
  Bill(*order, kRestTerm);
  // The cents even out between the two bills: 433.94 - 30.37 and 433.95 - 30.38 are both 403.57,
  // and together they make 807.14.
  EXPECT_EQ(cents(Sum("pricetotbilledincl", id)), 80714);
  EXPECT_TRUE(Host.StandIns.BillAdmin->Do_DeleteBill(half));
  ASSERT_TRUE(order->Do_Load(id));
  // The remaining bill holds slightly more or less than 50 % of each position because of its
  // rounded cents. Another exact half would therefore not match what is open, so this bill has to
  // charge the remaining amounts themselves.
  Bill(*order, kHalfTerm);
  ExpectBilledInFull(id);
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  EXPECT_NE(message_of([&] { helper->Do_CreateBill(kBillUID); }).find("nothing is left to bill"), std::string::npos);
}

TEST_F(BillEventsTest, AnOrderBilledInFullRefusesAnotherBillThoughItsSumsAreACentOff) {
  // A group of two VAT rates with a sub-total and a discount: two instalments leave the
  // discount's VAT total of 19 % at 37.30 of 37.31 and the order's at 708.83 of 708.82.
  // Only the positions that charge count for what is left, so a third bill is refused and stores
  // nothing.
  IntfPtr<TSalesItemInstance> order(new TSalesItemInstance(Host.Module()));
  order->Do_CreateNew(1, stOrder);
  TSalesItem* document = order->ActiveSalesItem();
  document->GetValueByName("title")->SetAsString("Arbeitsplatz");
  document->GetValueByName("taxrateid")->SetAsVariant(Variant(0LL));
  document->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
  // Adds a position under the given parent and returns it, so that a group can be the parent of
  // the next ones. A 0 for the amount, price or rate leaves that field unset, which is how groups
  // and sub-totals are made.
  auto add = [&](TCustomPersistentObject* AParent, int AType, double AAmount, double APrice, int64_t ARate) {
    auto* position = TSalesPositionItem::Create(AParent, document->Storage(), -1);
    position->GetValueByName("articletype")->SetAsVariant(Variant(AType));
    if (ARate > 0) position->GetValueByName("taxrateid")->SetAsVariant(Variant(static_cast<long long>(ARate)));
    for (const char* factor : {"amountfactor", "amountfactororder"}) position->GetValueByName(factor)->SetAsFloat(1);
    if (AAmount != 0) {
      position->GetValueByName("amount")->SetAsFloat(AAmount);
      position->GetValueByName("amountorder")->SetAsFloat(AAmount);
    }
    if (APrice != 0) position->GetValueByName("price")->SetAsFloat(APrice);
    return position;
  };
  TSalesPositionItem* group = add(document->Positions(), optOrganisationalGroup, 0, 0, 0);
  add(group, optArticel, 1, 249.00, 1);
  add(group, optArticel, 2, 189.00, 1);
  add(group, optArticel, 3, 39.90, 2);
  add(document->Positions(), optSubTotal, 0, 0, 0);
  // The 19 % articles come to 627.00 net and 746.13 incl. VAT. 5 % of that is 37.3065, rounded to
  // 37.31, which leaves 708.82; these are the order's figures that the two instalments miss by a
  // cent.
  add(document->Positions(), optDiscount, -5, 0, 0);
  ASSERT_TRUE(order->Do_Save());
  const int64_t id = document->DBID();
  Bill(*order, kHalfTerm);
  Bill(*order, kRestTerm);
  ExpectBilledInFull(id);
  const int64_t bills = Count("SELECT COUNT(*) FROM bill_list");
  IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
  // Each term is tried because they ask for different shares: everything, half, or the rest.
  // Preparing the bill and setting the term stand in one call, so the refusal may come from either
  // step.
  for (int64_t term : {kFullTerm, kHalfTerm, kRestTerm}) {
    EXPECT_NE(message_of([&] {
                helper->Do_CreateBill(kBillUID);
                helper->Set_PaymentTermID(term);
              }).find("nothing is left to bill"),
              std::string::npos)
        << term;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), bills);
  ExpectBilledInFull(id);
}

TEST_F(BillEventsTest, NoShapeOfGroupsTakesABillThatChargesNothing) {
  // Groups of two VAT rates, nested groups and discounts inside groups, with halves that round on
  // a tie, billed by the seeded terms: 50 % and the rest, or 50 % twice. Either way the two bills
  // charge the order's totals to the cent on every side; whatever cent the instalments leave on a
  // position, a VAT total or a group, a further bill would charge 0.00: it is refused and stores
  // nothing.
  struct TLine {
    // A line may go at most one level deeper than the line before it, since its parent is found
    // among the positions added so far.
    int Depth;  // 0 top level, 1 inside the group above it, ...
    TOrderPartType Type;
    double Amount;
    double Price;
    int64_t Rate;  // 1: 19 %, 2: 7 %
  };
  const std::vector<TLine> two_rates = {{0, optOrganisationalGroup, 0, 0, 0},
                                        {1, optArticel, 1, 10.01, 1},
                                        {1, optArticel, 1, 0.05, 2},
                                        {1, optArticel, 1, 33.33, 1},
                                        {1, optArticel, 3, 0.05, 2}};
  const std::vector<TLine> nested = {
      {0, optOrganisationalGroup, 0, 0, 0}, {1, optArticel, 1, 0.05, 1}, {1, optOrganisationalGroup, 0, 0, 0},
      {2, optArticel, 1, 10.01, 2},         {2, optArticel, 1, 0.15, 1}, {2, optOrganisationalGroup, 0, 0, 0},
      {3, optArticel, 1, 2.25, 2},          {3, optArticel, 1, 0.05, 1}, {1, optArticel, 1, 33.33, 2}};
  const std::vector<TLine> discount_in_group = {{0, optOrganisationalGroup, 0, 0, 0}, {1, optArticel, 1, 249.00, 1},
                                                {1, optArticel, 2, 189.00, 1},        {1, optArticel, 3, 39.90, 2},
                                                {1, optDiscount, -5, 0, 0},           {0, optArticel, 1, 0.05, 2}};
  const std::vector<TLine> discounts_nested = {
      {0, optOrganisationalGroup, 0, 0, 0}, {1, optOrganisationalGroup, 0, 0, 0},
      {2, optArticel, 3, 0.33, 1},          {2, optArticel, 7, 0.07, 2},
      {2, optDiscount, -3, 0, 0},           {1, optArticel, 1, 0.05, 1},
      {1, optArticel, 1, 0.05, 2},          {1, optDiscount, -7, 0, 0}};
  const std::vector<TLine> sub_total_in_group = {{0, optOrganisationalGroup, 0, 0, 0},
                                                 {1, optOrganisationalGroup, 0, 0, 0},
                                                 {2, optArticel, 1, 249.00, 1},
                                                 {2, optArticel, 2, 189.00, 1},
                                                 {2, optArticel, 3, 39.90, 2},
                                                 {1, optSubTotal, 0, 0, 0},
                                                 {1, optDiscount, -5, 0, 0}};
  // Single cents with a 50 % discount: the halves of 0.01 and 0.03 fall between two cents, so
  // rounding is as large as the amounts themselves.
  const std::vector<TLine> small_ties = {{0, optOrganisationalGroup, 0, 0, 0}, {1, optArticel, 1, 0.01, 1},
                                         {1, optArticel, 1, 0.03, 2},          {1, optArticel, 1, 0.01, 1},
                                         {1, optArticel, 1, 0.01, 2},          {1, optDiscount, -50, 0, 0}};
  const std::pair<const char*, const std::vector<TLine>*> shapes[] = {
      {"two rates in a group", &two_rates},
      {"nested groups", &nested},
      {"discount inside a group", &discount_in_group},
      {"discounts inside nested groups", &discounts_nested},
      {"sub-total and discount in a group", &sub_total_in_group},
      {"cents on a tie", &small_ties}};
  // Six shapes, two kinds of prices and two choices for the second bill make 24 orders, all held
  // to the same totals.
  for (const auto& [name, lines] : shapes)
    for (const bool inclusive : {false, true})
      for (const int64_t second : {kRestTerm, kHalfTerm}) {
        SCOPED_TRACE(std::string(name) + (inclusive ? ", prices incl. VAT" : "") +
                     (second == kHalfTerm ? ", 50 % twice" : ", 50 % and the rest"));
        IntfPtr<TSalesItemInstance> order(new TSalesItemInstance(Host.Module()));
        order->Do_CreateNew(1, stOrder);
        TSalesItem* document = order->ActiveSalesItem();
        document->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
        document->GetValueByName("taxrateid")->SetAsVariant(Variant(0LL));
        // Decides whether the entered prices include VAT. The price is then written to priceincl
        // or price to match, so the same list of lines serves for both kinds of order.
        document->GetValueByName("ustcalctype")->SetAsInteger(inclusive ? 1 : 0);
        // The entry at index d is the parent for a line of depth d, and index 0 is the list of
        // positions of the order itself.
        std::vector<TCustomPersistentObject*> parents{document->Positions()};
        for (const TLine& line : *lines) {
          // Cuts the path back to the parent of this line. In the nested shape the last line has
          // depth 1 after one of depth 3: two entries stay, the order's positions and the outer
          // group, so the article lands in the outer group. A jump of two levels would make resize
          // add a null parent.
          parents.resize(static_cast<size_t>(line.Depth) + 1);
          auto* position = TSalesPositionItem::Create(parents.back(), document->Storage(), -1);
          IOrderPart* part = position->AsOrderPart();
          // The type is set through the order part and between the update calls, before rate,
          // factors, amount and price are filled in.
          part->Do_BeginUpdate();
          part->Set_OrderPartType(line.Type);
          part->Do_EndUpdate();
          if (line.Rate > 0)
            position->GetValueByName("taxrateid")->SetAsVariant(Variant(static_cast<long long>(line.Rate)));
          for (const char* factor : {"amountfactor", "amountfactororder"})
            position->GetValueByName(factor)->SetAsFloat(1);
          if (line.Amount != 0)
            for (const char* amount : {"amount", "amountorder"})
              position->GetValueByName(amount)->SetAsFloat(line.Amount);
          if (line.Price != 0) position->GetValueByName(inclusive ? "priceincl" : "price")->SetAsFloat(line.Price);
          // Makes this position the parent for a following line one level deeper. If the next line
          // is not deeper, resize drops it again.
          parents.push_back(position);
        }
        ASSERT_TRUE(order->Do_Save());
        const int64_t id = document->DBID();
        Bill(*order, kHalfTerm);
        Bill(*order, second);
        // The second half of a position whose first half was rounded down reaches what is left of
        // it but for that rounding: it bills the rest, so two halves bill the order in full.
        EXPECT_EQ(cents(Sum("pricetotbilledincl", id)), cents(Stored("saletotalinincl", id)));
        EXPECT_EQ(cents(Sum("pricetotbilled", id)), cents(Stored("saletotalin", id)));
        EXPECT_EQ(cents(Sum("totalbilledvatamount", id)), cents(Stored("totalsalevatamount", id)));
        ExpectBilledInFull(id);
        const int64_t bills = Count("SELECT COUNT(*) FROM bill_list");
        for (const int64_t term : {kFullTerm, kHalfTerm, kRestTerm}) {
          IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
          // This goes as far as saving the bill, so a bill of 0.00 that slipped through
          // preparation would be caught too. The count of bill_list after the loop then shows that
          // none was registered.
          EXPECT_NE(message_of([&] {
                      helper->Do_CreateBill(kBillUID);
                      helper->Set_PaymentTermID(term);
                      int64_t bill = 0;
                      helper->Do_SaveBill(bill, false, {}, false);
                    }).find("nothing is left to bill"),
                    std::string::npos)
              << "term " << term;
        }
        EXPECT_EQ(Count("SELECT COUNT(*) FROM bill_list"), bills);
        ExpectBilledInFull(id);
      }
}

TEST_F(BillEventsTest, APaidBillMovesThePhaseByTheBillFunctionsRule) {
  TSalesFunctionItem* function = BillFunction();
  // The captures copy the current values when the guard is made, before the loop overwrites them
  // for each case. They are written back however the test ends.
  TScopeExit restore(
      [function, mode = function->BillPayedSalesPhaseUpdateMode, phase = function->BillPayedSalesProcessPhaseID] {
        function->BillPayedSalesPhaseUpdateMode = mode;
        function->BillPayedSalesProcessPhaseID = phase;
      });
  struct TCase {
    const char* Name;
    TSalesPhaseUpdateMode Mode;
    int64_t PaidPhase;
    // The phase after payment, starting from 3. With sumOnlyUp, phase 4 is taken but phase 2 would
    // be a step back and is ignored; sumAllways takes 2 as well. A paid phase of 0 means none, so
    // the order stays at 3.
    int64_t Expected;
  };
  // The bill function moves the order to phase 3 first.
  const TCase cases[] = {{"up to the paid phase", sumOnlyUp, 4, 4},
                         {"never down", sumOnlyUp, 2, 3},
                         {"always", sumAllways, 2, 2},
                         {"no paid phase", sumAllways, 0, 3}};
  for (const TCase& c : cases) {
    function->BillPayedSalesPhaseUpdateMode = c.Mode;
    function->BillPayedSalesProcessPhaseID = c.PaidPhase;
    IntfPtr<TSalesItemInstance> order = NewOrder({100});
    const int64_t id = order->ActiveSalesItem()->DBID();
    const int64_t bill = Bill(*order, kFullTerm);
    // Drops what was heard while the bill was made, so the comparison below sees only the payment.
    Heard.clear();
    EXPECT_TRUE(Host.StandIns.BillAdmin->Do_SetBillPayed(bill, EncodeDate(2024, 6, 10)));
    EXPECT_EQ(Phase(id), c.Expected) << c.Name;
    const int64_t bill_doc = Host.QueryInt("SELECT id FROM sales_sales WHERE billid = " + std::to_string(bill));
    EXPECT_EQ(VarToDateTimeDef(Host.Cell("sales_sales", bill_doc, "billpayeddate"), MinDateTime),
              EncodeDate(2024, 6, 10))
        << c.Name;
    EXPECT_EQ(Heard, std::vector<std::string>{"paid " + std::to_string(bill)}) << c.Name;
    // Clearing the payment: the order goes back to the bill function's own phase, whatever its
    // phase, and the bill is unpaid again.
    EXPECT_TRUE(Host.StandIns.BillAdmin->Do_SetBillPayed(bill, MinDateTime));
    // The order returns to 3 both from 4 and from 2. Undoing a payment thus does not follow the
    // rule that only allows steps up.
    EXPECT_EQ(Phase(id), 3) << c.Name;
    EXPECT_TRUE(Host.Cell("sales_sales", bill_doc, "billpayeddate").IsNull()) << c.Name;
  }
}

TEST_F(BillEventsTest, PaymentTermFactorsPerOrderAndPerDetailRecord) {
  IntfPtr<TSalesItemInstance> order = NewOrder({100});
  TSalesItem* document = order->ActiveSalesItem();
  // The detail records are inserted directly into the database and are not part of the loaded
  // order, so the factor has to be counted from the stored rows.
  for (int i = 0; i < 2; ++i) Host.Insert("sales_salesdetailrecords", {{"salesid", Variant(document->DBID())}});
  IInterface* data = static_cast<IPersistentObject*>(document);
  // Another order's detail records count for it alone; an order without any counts 0.
  IntfPtr<TSalesItemInstance> other = NewOrder({100});
  for (int i = 0; i < 3; ++i)
    Host.Insert("sales_salesdetailrecords", {{"salesid", Variant(other->ActiveSalesItem()->DBID())}});
  IntfPtr<TSalesItemInstance> bare = NewOrder({100});
  IInterface* other_data = static_cast<IPersistentObject*>(other->ActiveSalesItem());
  IInterface* bare_data = static_cast<IPersistentObject*>(bare->ActiveSalesItem());
  struct TCase {
    const char* Ident;
    IInterface* Data;
    double Expected;
  };
  // The first identifier gives 1 for the order. The second gives the number of its detail records:
  // 2, 3 and 0 for the three orders. An identifier that is not known, or no data at all, leaves
  // the caller's value as it was.
  const TCase cases[] = {{"{18934984-2CE3-453A-9C54-7D6B0ECF99F7}", data, 1},
                         {"{36C458B3-6853-4BA8-B351-DC5C61462B1F}", data, 2},
                         {"{36C458B3-6853-4BA8-B351-DC5C61462B1F}", other_data, 3},
                         {"{36C458B3-6853-4BA8-B351-DC5C61462B1F}", bare_data, 0},
                         {"{00000000-0000-0000-0000-000000000000}", data, 7},
                         {"{18934984-2CE3-453A-9C54-7D6B0ECF99F7}", nullptr, 7}};
  for (const TCase& c : cases) {
    // The factor is passed in and changed in place. 7 is a value none of the counts gives, so
    // finding it afterwards means that the call did not touch it.
    double factor = 7;
    Host.Module().PluginBillClientGlobalGetPaymentTermFactor(c.Ident, c.Data, factor);
    EXPECT_EQ(factor, c.Expected) << c.Ident;
  }
}

TEST_F(BillEventsTest, ABillReportReadsTheOrderOfItsBillAsParentOrderBill) {
  IntfPtr<TSalesItemInstance> first = NewOrder({100});
  IntfPtr<TSalesItemInstance> second = NewOrder({200});
  const int64_t first_id = first->ActiveSalesItem()->DBID(), second_id = second->ActiveSalesItem()->DBID();
  const int64_t first_half = Bill(*first, kHalfTerm), first_rest = Bill(*first, kRestTerm);
  const int64_t second_bill = Bill(*second, kFullTerm);
  // The ids of the query's rows once the bill client's filter restricted it for that bill.
  auto rows = [&](const char* AName, const char* ADataName, int64_t ABillID, const char* ASchema = "sales_sales") {
    IntfPtr<IReportItemQueryItem> query(new TReportItemQuery(ASchema, AName, ADataName));
    // The filter gets the query before its rows are read and may restrict it for the bill. Running
    // it through RunReportQuery tests the filter by the rows that come back, not by its text.
    std::unique_ptr<TQXRecordSet> set = RunReportQuery(Host.Context(), query.get(), [&](IReportItemQueryItem* AQuery) {
      Host.Module().PluginBillClientReportCustomFilter(ABillID, AQuery, nullptr);
    });
    std::string ids;
    for (int32_t i = 0; i < set->GetRecordCount(); ++i) ids += (i ? "," : "") + std::to_string(set->GetDBIDByRecNo(i));
    return ids;
  };
  const std::string all = rows("Order", "Order", first_half);
  // Makes sure the unfiltered result really contains the other order. Otherwise the case that
  // expects all rows could not be told from one restricted to the first order.
  EXPECT_NE(all.find(std::to_string(second_id)), std::string::npos);
  struct TCase {
    const char* Name;
    const char* DataName;
    int64_t BillID;
    std::string Ids;
  } cases[] = {
      {"first half", "ParentOrderBill", first_half, std::to_string(first_id)},
      {"first rest", "ParentOrderBill", first_rest, std::to_string(first_id)},
      {"second", "ParentOrderBill", second_bill, std::to_string(second_id)},
      {"no such bill", "ParentOrderBill", 999, ""},
      // The data name decides, not the query's name.
      {"other data name", "ParentOrder", first_half, all},
  };
  for (const TCase& c : cases) EXPECT_EQ(rows("ParentOrderBill", c.DataName, c.BillID), c.Ids) << c.Name;
  // The common report filters apply to a bill's report too.
  Host.Context().Settings().WriteInt64("Addresses", "CompanyAddressID", 2);
  // The setting written above names address 2 as the company, so the query for the company's data
  // must return that single address, whatever bill is printed.
  EXPECT_EQ(rows("Company", "Company", first_half, "adresses"), "2");

  // End to end: the delivered bill's printed report names its order's number.
  const std::string number =
      Host.QueryText("SELECT salesnumber FROM sales_sales WHERE id = " + std::to_string(first_id));
  ASSERT_FALSE(number.empty());
  IntfPtr<ISalesBillHelper> helper = second->Get_BillHelper();
  // The second order was billed in full above and would refuse another bill. Deleting that bill
  // and loading the order again opens it for the delivered one.
  ASSERT_TRUE(Host.StandIns.BillAdmin->Do_DeleteBill(second_bill));
  ASSERT_TRUE(second->Do_Load(second_id));
  helper = second->Get_BillHelper();
  ASSERT_TRUE(helper->Do_CreateBill(kBillUID));
  int64_t delivered = 0;
  ASSERT_TRUE(helper->Do_SaveBill(delivered, true, StrToStringData("EMAIL"), false));
  // The newest delivery is the one just made, and its row names the file the report was printed
  // to. The test reads that file, so it covers the way from the filter to the finished page.
  const std::string file = Host.QueryText("SELECT filename FROM crm_deliveries ORDER BY id DESC LIMIT 1");
  std::ifstream in(file);
  std::stringstream html;
  html << in.rdbuf();
  const std::string second_number =
      Host.QueryText("SELECT salesnumber FROM sales_sales WHERE id = " + std::to_string(second_id));
  // The row has to show the number of the bill's own order. An unfiltered query would start with
  // other orders and could print the wrong one. On failure the whole page is added to the message.
  EXPECT_NE(html.str().find("<th>Zu Auftrag</th><td>" + second_number + "</td>"), std::string::npos) << html.str();
  EXPECT_NE(html.str().find("<th>Firma</th><td>Beispiel AG</td>"), std::string::npos);
}

}  // namespace
}  // namespace qx
