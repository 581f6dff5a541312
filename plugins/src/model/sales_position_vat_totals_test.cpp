/*
 * Checks what deleting the only article of a VAT rate does to the group's total for that rate: the
 * total goes with the article, unless part of it is already billed, in which case it stays and is
 * marked as an artefact.
 */
#include <gtest/gtest.h>

#include "support/model_test_host.h"
#include "support/position_entry.h"

namespace qx {
namespace {

using namespace test;

TEST(SalesPositionVATTotals, VATTotalOfARemovedRateIsDeletedUnlessItCarriesBilledAmounts) {
  for (const bool billed : {false, true}) {
    SCOPED_TRACE(billed ? "billed" : "not billed");
    TModelTestHost host;
    auto order = host.NewOrder();
    TSalesPositionItem* group = Enter(order->Positions(), optOrganisationalGroup, {});
    Enter(group, optArticel, ArticleValues(1, 1, "price", 100));
    TSalesPositionItem* reduced = Enter(group, optArticel, ArticleValues(2, 1, "price", 10));
    if (billed) reduced->GetValueByName("billedpercent")->SetAsFloat(50);
    ASSERT_EQ(VATTotals(group).size(), 2u);
    for (TSalesPositionItem* vat : VATTotals(group)) EXPECT_TRUE(vat->HasSetting(opsHideChildsOnReport));
    TSalesPositionItem* vat7 = VATTotal(group, 2);
    // Half of the 10 is billed, so the total carries 5 before the deletion.
    EXPECT_EQ(vat7->GetValueByName("pricetotbilled")->AsFloat(), billed ? 5 : 0);
    host.Storage->Delete(reduced, true, false);
    // In both runs only the article priced 100 is left in the sums of the group and the document.
    EXPECT_EQ(group->GetValueByName("pricetot")->AsFloat(), 100);
    EXPECT_EQ(order->GetValueByName("saletotaloffer")->AsFloat(), 100);
    if (!billed) {
      EXPECT_EQ(VATTotals(group).size(), 1u);
      continue;
    }
    // The 7 % total stays for its billed amounts, as a billed artefact that sums nothing more.
    ASSERT_EQ(VATTotal(group, 2), vat7);
    EXPECT_TRUE(vat7->HasSetting(opsBilledAmountArtefact));
    EXPECT_EQ(order->GetValueByName("pricetotbilled")->AsFloat(), 0);
  }
}

}  // namespace
}  // namespace qx
