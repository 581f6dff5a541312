// Another plug-in bills an order, end to end: the host loads libOrderServerModule.so; the order is
// made, confirmed and billed in two instalments through the module's published interfaces only,
// and the bill administration's events (a bill paid, a bill deleted) reach the order.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/sales_item.h"
#include "host/services/bill_client.h"
#include "host/services/sales_functions.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/bill_admin_stand_in.h"
#include "support/test_host.h"

namespace qx {
namespace {

// The seed's payment terms: half of the order, then the rest.
constexpr int64_t kHalfTerm = 2, kRestTerm = 3;

void set_header_value(IZOKSalesItem& AInstance, const std::string& AField, const Variant& AValue) {
  Supports<INamedVariantListData>(AInstance.Get_OrderHeader())->Set_ValueByNameStr(AField, VarToVariantData(AValue));
}
void add_article(IZOKSalesItem& AInstance, const std::string& ATitle, int64_t AVATRateID, double AAmount,
                 double APrice) {
  IntfPtr<IOrderPart> part = Supports<IOrderPartList>(AInstance.Get_OrderPositions())->Do_Add();
  part->Set_OrderPartType(optArticel);
  part->Set_Title(StrToStringData(ATitle));
  part->Set_VATRateID(AVATRateID);
  part->Set_Amount(AAmount);
  part->Set_AmountOrdered(AAmount);
  part->Set_PcsPriceExcl(APrice);
}
int64_t cents(const Variant& AValue) { return std::llround(VarToFloatDef(AValue, 0) * 100); }

class BillAnOrderScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    Host = std::make_unique<test::TTestHost>(
        test::TTestHostOptions{.Modules = test::TTestModules::Libraries, .Libraries = {"libOrderServerModule.so"}});
    Sales = FindExtFunc<IExtFuncPluginSales>(&Host->Context().Plugins());
    ASSERT_TRUE(Sales);
  }
  void TearDown() override {
    Sales = nullptr;
    Host.reset();
  }
  // The identifier of the first function of AProcessID of the kind AKind, read from the catalogue
  // as another plug-in reads it.
  std::string FunctionOf(int64_t AProcessID, TSalesProcessesFunction AKind) {
    ISalesFunctions* functions = Sales->Get_SalesProcessFunctions()->Get_BySalesProcessID(AProcessID);
    for (int32_t i = 0; functions && i < functions->Get_Count(); ++i)
      if (functions->Get_Item(i)->Get_ProcessesFunction() == AKind)
        return StringDataToStr(functions->Get_Item(i)->Get_Identifier());
    return {};
  }
  int64_t SaveBill(IZOKSalesItem& AOrder, const std::string& ABillFunction, int64_t ATerm) {
    IntfPtr<ISalesBillHelper> helper = AOrder.Get_BillHelper();
    EXPECT_TRUE(helper->Do_CreateBill(ABillFunction.c_str()));
    helper->Set_PaymentTermID(ATerm);
    int64_t bill = 0;
    EXPECT_TRUE(helper->Do_SaveBill(bill, false, {}, false));
    EXPECT_EQ(helper->Get_LastNewBillDBID(), bill);
    return bill;
  }
  int64_t Int(const std::string& ASQL) { return Host->QueryInt(ASQL); }
  // The sum of the bill administration's amounts of the order's bills, in cents.
  int64_t BilledCents(int64_t AOrderID) {
    return Int("SELECT CAST(ROUND(COALESCE(SUM(amountincl), 0) * 100) AS INTEGER) FROM bill_list WHERE salesid = " +
               std::to_string(AOrderID));
  }

  std::unique_ptr<test::TTestHost> Host;
  IntfPtr<IExtFuncPluginSales> Sales;
};

TEST_F(BillAnOrderScenario, TwoInstalmentsTheFirstPaidTheSecondDeletedAndBilledAgain) {
  const int64_t process = Sales->Get_SalesProcessIDByCaption("Auftrag");
  const std::string bill_function = FunctionOf(process, spfBill);
  ASSERT_FALSE(bill_function.empty());

  IntfPtr<IZOKSalesItem> order = Sales->Do_CreateSalesItem();
  const int64_t id = order->Do_CreateNew(process);
  ASSERT_GT(id, 0);
  set_header_value(*order, "title", Variant("Regal"));
  set_header_value(*order, "customerid", Variant(1LL));
  set_header_value(*order, "taxrateid", Variant(0LL));
  // 2 x 249.00 at 19 % and 3 x 39.90 at 7 %: 592.62 + 128.08 = 720.70 incl. VAT.
  add_article(*order, "Regal", 1, 2, 249.00);
  add_article(*order, "Fachbuch", 2, 3, 39.90);
  ASSERT_TRUE(order->Do_Save());
  const int64_t total = cents(Host->Cell("sales_sales", id, "saletotalinincl"));
  ASSERT_EQ(total, 72070);

  const int64_t first = SaveBill(*order, bill_function, kHalfTerm);
  const int64_t half = BilledCents(id);
  EXPECT_LE(std::llabs(2 * half - total), 1);
  const int64_t second = SaveBill(*order, bill_function, kRestTerm);
  // The bills charge the order to the cent, and the order shows what they charged.
  EXPECT_EQ(BilledCents(id), total);
  EXPECT_EQ(cents(Host->Cell("sales_sales", id, "pricetotbilledincl")), total);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_sales WHERE saletype = 1 AND parentsalesid = " + std::to_string(id)), 2);
  // The bill function moved the order to its phase 3 "Berechnet".
  EXPECT_EQ(VarToIntDef(Host->Cell("sales_sales", id, "salesopyphaseid"), 0), 3);
  // Nothing is left: a third bill is refused.
  {
    IntfPtr<ISalesBillHelper> helper = order->Get_BillHelper();
    EXPECT_THROW(helper->Do_CreateBill(bill_function.c_str()), Exception);
  }

  // The bill administration marks the first bill paid: the order moves on by the paid rule.
  TBillAdminService& admin = *Host->StandIns.BillAdmin;
  ASSERT_TRUE(admin.Do_SetBillPayed(first, EncodeDate(2024, 6, 10)));
  EXPECT_EQ(VarToIntDef(Host->Cell("sales_sales", id, "salesopyphaseid"), 0), 4);
  EXPECT_FALSE(Host->Cell("sales_sales", Int("SELECT id FROM sales_sales WHERE billid = " + std::to_string(first)),
                          "billpayeddate")
                   .IsNull());

  // It deletes the second: its share goes back to the order, and the rest is billed again.
  ASSERT_TRUE(admin.Do_DeleteBill(second));
  EXPECT_EQ(cents(Host->Cell("sales_sales", id, "pricetotbilledincl")), half);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_sales WHERE billid = " + std::to_string(second)), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM fibu_bookings WHERE billid = " + std::to_string(second)), 0);
  ASSERT_TRUE(order->Do_Load(id));
  SaveBill(*order, bill_function, kRestTerm);
  EXPECT_EQ(BilledCents(id), total);
  EXPECT_EQ(cents(Host->Cell("sales_sales", id, "pricetotbilledincl")), total);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM bill_list WHERE salesid = " + std::to_string(id)), 2);
}

}  // namespace
}  // namespace qx
