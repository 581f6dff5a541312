#include <gtest/gtest.h>

#include <cmath>

#include "support/model_test_host.h"
#include "support/position_entry.h"

namespace qx {
namespace {

using namespace test;

// A position moved to another VAT rate is repriced from the document's base side and its VAT is
// summed under the new rate, in both VAT modes.
TEST(SalesPositionPrice, ANewVATRateRepricesThePositionAndMovesItsVAT) {
  struct TCase {
    TVATCalcMode Mode;
    const char* PriceField;
    double Price, ExpectedExcl, ExpectedIncl, ExpectedTax;
  };
  const TCase cases[] = {{vcmVATExclIsBase, "price", 100, 100, 107, 7},
                         {vcmVATInclIsBase, "priceincl", 119, 111.21, 119, 119.0 * 7 / 107}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.PriceField);
    TModelTestHost host;
    auto order = host.NewOrder();
    order->GetValueByName("ustcalctype")->SetAsInteger(c.Mode);
    TSalesPositionItem* article = Enter(order->Positions(), optArticel, ArticleValues(1, 1, c.PriceField, c.Price));
    Enter(order->Positions(), optArticel, ArticleValues(1, 1, "price", 10));
    ASSERT_NE(VATTotal(order->Positions(), 1), nullptr);
    article->GetValueByName("taxrateid")->SetAsInteger(2);
    EXPECT_EQ(article->GetValueByName("taxrate")->AsFloat(), 7);
    EXPECT_NEAR(article->GetValueByName("price")->AsFloat(), c.ExpectedExcl, 1e-9);
    EXPECT_NEAR(article->GetValueByName("priceincl")->AsFloat(), c.ExpectedIncl, 1e-9);
    EXPECT_NEAR(article->GetValueByName("taxamount")->AsFloat(), c.ExpectedTax, 1e-9);
    TSalesPositionItem* vat7 = VATTotal(order->Positions(), 2);
    ASSERT_NE(vat7, nullptr);
    EXPECT_NEAR(vat7->GetValueByName("taxamount")->AsFloat(), std::round(c.ExpectedTax * 100) / 100, 1e-9);
    EXPECT_NEAR(VATTotal(order->Positions(), 1)->GetValueByName("taxamount")->AsFloat(), 1.9, 1e-9);
    // The same document entered at 7 % from the start.
    auto fresh = host.NewOrder();
    fresh->GetValueByName("ustcalctype")->SetAsInteger(c.Mode);
    Enter(fresh->Positions(), optArticel, ArticleValues(2, 1, c.PriceField, c.Price));
    Enter(fresh->Positions(), optArticel, ArticleValues(1, 1, "price", 10));
    for (const char* total : {"pricetot", "pricetotincl", "taxamount"})
      EXPECT_NEAR(order->GetValueByName(total)->AsFloat(), fresh->GetValueByName(total)->AsFloat(), 1e-9) << total;
  }
}

TEST(SalesPositionPrice, BilledValuesFollowTheBilledPercent) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* article = Enter(order->Positions(), optArticel, ArticleValues(1, 1, "price", 100));
  article->GetValueByName("billedpercent")->SetAsFloat(50);
  EXPECT_EQ(article->GetValueByName("pricetotbilled")->AsFloat(), 50);
  EXPECT_EQ(article->GetValueByName("pricetotbilledincl")->AsFloat(), 59.5);
  EXPECT_EQ(order->GetValueByName("pricetotbilled")->AsFloat(), 50);
  // A billed artefact keeps its billed values while billed, and has none at 0 %.
  {
    LoadingBracket loading(article);
    article->SetOrderPartSettings({opsBilledAmountArtefact});
  }
  article->GetValueByName("billedpercent")->SetAsFloat(70);
  EXPECT_EQ(article->GetValueByName("pricetotbilled")->AsFloat(), 50);
  article->GetValueByName("billedpercent")->SetAsFloat(0);
  EXPECT_EQ(article->GetValueByName("pricetotbilled")->AsFloat(), 0);
}

// Unit prices entered through an order part's update bracket are completed when the bracket ends,
// as entering them outside one completes them: the side not entered is derived from the one that
// was; both sides entered stay as entered.
TEST(SalesPositionPrice, PricesEnteredInAnOrderPartBracketAreCompleted) {
  struct TCase {
    const char* Name;
    bool Excl, Incl;
    double ExpectedExcl, ExpectedIncl;
  };
  const TCase cases[] = {
      {"incl", false, true, 9.35, 10}, {"excl", true, false, 10, 10.7}, {"both", true, true, 10, 10}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TModelTestHost host;
    auto order = host.NewOrder();
    IntfPtr<IOrderPart> part = order->Positions()->AsOrderPartList()->Do_Add();
    part->Do_BeginUpdate();
    part->Set_OrderPartType(optArticel);
    part->Set_VATRateID(2);
    part->Set_Amount(3);
    part->Set_AmountOrdered(3);
    part->Set_AmountFactor(1);
    part->Set_AmountFactorOrdered(1);
    if (c.Excl) part->Set_PcsPriceExcl(10);
    if (c.Incl) part->Set_PcsPrice(10);
    part->Do_EndUpdate();
    EXPECT_NEAR(part->Get_PcsPriceExcl(), c.ExpectedExcl, 1e-9);
    EXPECT_NEAR(part->Get_PcsPrice(), c.ExpectedIncl, 1e-9);
    EXPECT_NEAR(AsSalesPosition(order->Positions()->GetChild(0))->GetValueByName("pricetotincl")->AsFloat(),
                3 * c.ExpectedIncl, 1e-9);
  }
}

}  // namespace
}  // namespace qx
