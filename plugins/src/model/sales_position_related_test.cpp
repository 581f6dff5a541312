/*
 * Checks the links between positions that "relatedpositionuids" sets up, first in a running
 * calculation and then over a copy. The first test enters articles, a virtual sub-total and an
 * option through a test host and follows a changed value in both directions. The other two build
 * loose orders without that host, set UIDs by hand or let Assign make them, and then run the fixup
 * that points the copied lists at the copies. In both, the fixup has to come after the source UIDs
 * are in place.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/model_test_host.h"
#include "support/position_entry.h"

namespace qx {
namespace {

using namespace test;

TPersistentObjectPtr<TSalesItem> LooseOrder() {
  return TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
}

// The virtual sum follows a price of an article it names, and the option and its article pass a
// weight to each other.
TEST(SalesPositionRelated, ArticleOptionAndVirtualSubTotalFollowTheirPositions) {
  TModelTestHost host;
  auto order = host.NewOrder();
  auto with_uid = [](std::vector<std::pair<std::string, Variant>> AValues, const char* AUID) {
    AValues.insert(AValues.begin(), {"globalrecuid", Variant(std::string(AUID))});
    return AValues;
  };
  TSalesPositionItem* a = Enter(order->Positions(), optArticel, with_uid(ArticleValues(1, 1, "price", 10), "{A}"));
  TSalesPositionItem* b = Enter(order->Positions(), optArticel, with_uid(ArticleValues(2, 2, "price", 5), "{B}"));
  TSalesPositionItem* sum = Enter(order->Positions(), optSubTotal,
                                  {{"relatedpositionuids", Variant(std::string("{A}\n{B}"))}}, {opsSubTotalVirtualSum});
  // 1 x 10 from the first article and 2 x 5 from the second.
  EXPECT_EQ(sum->GetValueByName("pricetot")->AsFloat(), 20);
  a->GetValueByName("price")->SetAsFloat(12);
  // 12 + 10: only the first article changed, and the sum followed without being touched itself.
  EXPECT_EQ(sum->GetValueByName("pricetot")->AsFloat(), 22);
  // The virtual sum is not part of the document's total.
  EXPECT_EQ(order->GetValueByName("saletotaloffer")->AsFloat(), 22);

  TSalesPositionItem* option = Enter(order->Positions(), optArticleOption,
                                     {{"selectedposfields", Variant(std::string("weight"))},
                                      {"weight", Variant(2.5)},
                                      {"amountorder", Variant(1.0)},
                                      {"relatedpositionuids", Variant(std::string("{B}"))}});
  EXPECT_EQ(b->GetValueByName("weight")->AsFloat(), 2.5);
  // The written weight went through the article's own calculation: 2.5 x 2 pieces.
  EXPECT_EQ(b->GetValueByName("weighttotaloffer")->AsFloat(), 5);
  // The option takes over a new weight of its article, and gives none when it is not ordered.
  b->GetValueByName("weight")->SetAsFloat(3);
  // This is the way through MirrorToRelatedPositions: the option lists "weight" and names this
  // article.
  EXPECT_EQ(option->GetValueByName("weight")->AsFloat(), 3);
  option->GetValueByName("amountorder")->SetAsFloat(0);
  // The field is cleared, not set to zero, because an unselected option writes null.
  EXPECT_TRUE(b->GetValueByName("weight")->AsVariant().IsClear());
}

// Source and new UIDs are set by hand here, so that each case of the fixup can be told apart by
// its text.
TEST(SalesPositionRelated, RelatedPositionsAfterACopy) {
  auto order = LooseOrder();
  auto with_uid = [](TCustomPersistentObject* AParent, const char* ADescr, const char* AUID, const char* ASourceUID,
                     const char* ARelated) {
    TSalesPositionItem* p = AddTestPosition(AParent, optArticel, ADescr);
    LoadingBracket loading(p);
    p->GetValueByName("globalrecuid")->SetAsString(AUID);
    p->GetValueByName("SourceAssignedGlobalRecordUID")->SetAsString(ASourceUID);
    p->GetValueByName("relatedpositionuids")->SetAsString(ARelated);
    return p;
  };
  // The copy of a group whose option refers to two copied articles, one that was not copied, and
  // a sub-total that refers to the group itself.
  TSalesPositionItem* group = with_uid(order->Positions(), "group", "{NEW-G}", "{OLD-G}", "");
  TSalesPositionItem* a = with_uid(group, "a", "{NEW-A}", "{OLD-A}", "");
  TSalesPositionItem* b = with_uid(group, "b", "{NEW-B}", "{OLD-B}", "");
  // The middle UID belongs to no object in the group, so its line has to disappear while the other
  // two keep their order.
  TSalesPositionItem* option = with_uid(group, "option", "{NEW-O}", "{OLD-O}", "{OLD-A}\n{GONE}\n{OLD-B}");
  TSalesPositionItem* to_group = with_uid(group, "to group", "{NEW-R}", "{OLD-R}", "{OLD-G}");
  // The group is both the place searched for copies and the item whose lists are rewritten.
  group->FixupSourceAssignedReleatedUIDs(group);
  EXPECT_EQ(option->GetValueByName("relatedpositionuids")->AsString(), "{NEW-A}\n{NEW-B}");
  // The group is not among its own children, so this UID is found only by the comparison with the
  // group's own source UID.
  EXPECT_EQ(to_group->GetValueByName("relatedpositionuids")->AsString(), "{NEW-G}");
  EXPECT_TRUE(option->IsRelatedTo(a));
  EXPECT_TRUE(option->IsRelatedTo(b));
  // The article's own list is empty; being named by the option does not relate it back.
  EXPECT_FALSE(a->IsRelatedTo(option));
  std::unique_ptr<TSalesPositionItemList> related;
  // The group has a position as its owner, so this takes the walk over all descendants and not the
  // kept candidates of a root.
  EXPECT_TRUE(group->CollectRelatedPositions(a, related));
  ASSERT_EQ(related->Count(), 1);
  EXPECT_EQ(related->Items(0), option);
  std::unique_ptr<TSalesPositionItemList> none;
  EXPECT_FALSE(group->CollectRelatedPositions(option, none));
  // The list is made at the first match only, so a search without one leaves the pointer null.
  EXPECT_EQ(none, nullptr);
  // By substring: a UID that is a prefix of a listed one matches too; an empty UID matches nothing.
  TSalesPositionItem* prefix = with_uid(group, "prefix", "{NEW", "", "");
  EXPECT_TRUE(option->IsRelatedTo(prefix));
  TSalesPositionItem* no_uid = with_uid(group, "no uid", "", "", "");
  EXPECT_FALSE(option->IsRelatedTo(no_uid));
  // The item passed in is cleared along with its descendants, as the last two checks show.
  group->ClearSourceAssignedReleatedUIDs(group);
  EXPECT_EQ(option->GetValueByName("SourceAssignedGlobalRecordUID")->AsString(), "");
  EXPECT_EQ(group->GetValueByName("SourceAssignedGlobalRecordUID")->AsString(), "");
}

// Here Assign supplies the source UIDs, so the test covers the copy and the fixup together.
TEST(SalesPositionRelated, CopiedGroupRelatesToItsOwnCopies) {
  auto order = LooseOrder();
  TSalesPositionItem* group = AddTestPosition(order->Positions(), optOrganisationalGroup, "group");
  TSalesPositionItem* article = AddTestPosition(group, optArticel, "article");
  // Lies beside the group and is therefore not copied with it.
  TSalesPositionItem* outside = AddTestPosition(order->Positions(), optArticel, "outside");
  TSalesPositionItem* option = AddTestPosition(group, optArticleOption, "option");
  {
    LoadingBracket loading(option);
    option->GetValueByName("relatedpositionuids")
        ->SetAsString(article->GlobalRecordUID() + "\n" + outside->GlobalRecordUID());
  }
  TSalesPositionItem* copy = TSalesPositionItem::Create(order->Positions(), nullptr, -1);
  copy->Assign(group, false);
  // Stops the test here if a child is missing, as both are fetched by index next.
  ASSERT_EQ(copy->ChildCount(), 2);
  TSalesPositionItem* article_copy = AsSalesPosition(copy->GetChild(0));
  TSalesPositionItem* option_copy = AsSalesPosition(copy->GetChild(1));
  // Assign notes the UID of the source on each copy; the fixup depends on it.
  EXPECT_EQ(option_copy->GetValueByName("SourceAssignedGlobalRecordUID")->AsString(), option->GlobalRecordUID());
  EXPECT_NE(article_copy->GlobalRecordUID(), article->GlobalRecordUID());
  copy->FixupSourceAssignedReleatedUIDs(copy);
  // Only the article's line is left: the outside position has no copy within the group.
  EXPECT_EQ(option_copy->GetValueByName("relatedpositionuids")->AsString(), article_copy->GlobalRecordUID());
  EXPECT_TRUE(option_copy->IsRelatedTo(article_copy));
  EXPECT_FALSE(option_copy->IsRelatedTo(article));
  // The list of the source is untouched; only the copy lost this relation.
  EXPECT_TRUE(option->IsRelatedTo(outside));
}

}  // namespace
}  // namespace qx
