/*
 * Checks the running totals, their split by VAT rate and the look-up rules of the helpers. Each
 * test adds fields first and then feeds amounts through the items, since the per-rate helpers come
 * into being only as a side effect of those additions. The cases fix the order of rates, the
 * removal of zero rates, and what happens to duplicate and late fields.
 */
#include "model/total_sum_helper.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

struct TContribution {
  const char* Field;
  double Total;
  // Goes to the helper of RateID, while Total goes to the running total; the two may differ.
  double VATTotal;
  int64_t RateID;
};

// Feeds the contributions into a helper with the fields "pricetot" and "taxamount".
void Feed(TTotalSumHelper& ASum, std::initializer_list<TContribution> AContributions) {
  // The look-up result is used without a null check, so Field must already have been added to
  // ASum. The rate of 19 is only passed along and affects no sum.
  for (const TContribution& c : AContributions)
    ASum.ByFieldName(c.Field)->AddTotalValue(c.Total, c.VATTotal, 19, c.RateID);
}

TEST(TotalSumHelper, RunningAndPerRateTotals) {
  struct TRow {
    const char* Name;
    std::initializer_list<TContribution> Contributions;
    double Running;
    std::vector<std::pair<int64_t, double>> PerRate;  // rate ID and "pricetot" total, in list order
  };
  // In the VAT-only row the running total is 7 + 0 = 7, but rate 1 collects 7 + 3 = 10.
  const TRow rows[] = {
      {"two rates in first-met order", {{"pricetot", 10, 10, 2}, {"pricetot", 5, 5, 1}}, 15, {{2, 10}, {1, 5}}},
      {"VAT-only contribution", {{"pricetot", 7, 7, 1}, {"pricetot", 0, 3, 1}}, 7, {{1, 10}}},
      {"other field creates the rate too", {{"taxamount", 1.9, 1.9, 4}}, 0, {{4, 0}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTotalSumHelper sum;
    sum.AddField("pricetot");
    sum.AddField("taxamount");
    Feed(sum, row.Contributions);
    EXPECT_DOUBLE_EQ(sum.ByFieldName("pricetot")->TotalValue(), row.Running);
    // An assertion that stops the test, because the loop below indexes the list by the expected
    // size.
    ASSERT_EQ(sum.VATList().Count(), static_cast<int32_t>(row.PerRate.size()));
    double rate_sum = 0;
    for (size_t i = 0; i < row.PerRate.size(); ++i) {
      TVATTotalSumHelper* rate = sum.VATList().Items(static_cast<int32_t>(i));
      EXPECT_EQ(rate->VARRateDBID(), row.PerRate[i].first);
      ASSERT_EQ(rate->Count(), 2);
      EXPECT_EQ(rate->Items(0)->FieldName(), "pricetot");
      EXPECT_EQ(rate->Items(1)->FieldName(), "taxamount");
      EXPECT_DOUBLE_EQ(rate->ByFieldName("pricetot")->TotalValue(), row.PerRate[i].second);
      rate_sum += row.PerRate[i].second;
    }
    // Compared with the sum over the rates, not with Running, as the two differ in the VAT-only
    // row (10 against 7).
    EXPECT_DOUBLE_EQ(sum.VATList().GetTotalValue("pricetot"), rate_sum);
  }
}

TEST(TotalSumHelper, ClearZeroAmountItemsKeepsRatesWithAnyValue) {
  TTotalSumHelper sum;
  sum.AddField("pricetot");
  sum.AddField("taxamount");
  // Rates are met in the order 3, 1, 2, 5. Rates 3 and 5 cancel to zero, while rate 2 stays for
  // its "taxamount" alone, leaving 1 and 2 in order. Rate 5 is also the helper found last, so its
  // removal covers resetting that shortcut.
  Feed(sum, {{"pricetot", 4, 4, 3},
             {"pricetot", -4, -4, 3},
             {"pricetot", 10, 10, 1},
             {"taxamount", 0.7, 0.7, 2},
             {"pricetot", 2, 2, 5},
             {"pricetot", -2, -2, 5}});
  ASSERT_EQ(sum.VATList().Count(), 4);
  sum.VATList().ClearZeroAmountItems();
  ASSERT_EQ(sum.VATList().Count(), 2);
  EXPECT_EQ(sum.VATList().Items(0)->VARRateDBID(), 1);
  EXPECT_EQ(sum.VATList().Items(1)->VARRateDBID(), 2);
}

TEST(TotalSumHelper, LookupWithoutCreationAddsNothing) {
  TTotalSumHelper sum;
  sum.AddField("pricetot");
  EXPECT_EQ(sum.VATList().ByVATRateDBID(7, false), nullptr);
  EXPECT_EQ(sum.VATList().Count(), 0);
  EXPECT_DOUBLE_EQ(sum.VATList().GetTotalValue("pricetot"), 0);
}

TEST(TotalSumHelper, NamesCompareExactlyAndDuplicatesFindTheFirst) {
  TTotalSumHelper sum;
  TCustomTotalSumHelperFieldItem* first = sum.AddField("amount");
  TCustomTotalSumHelperFieldItem* second = sum.AddField("amount");
  EXPECT_NE(first, second);
  EXPECT_EQ(sum.ByFieldName("amount"), first);
  EXPECT_EQ(sum.IndexByFieldName("amount"), 0);
  EXPECT_EQ(sum.ByFieldName("Amount"), nullptr);
  EXPECT_EQ(sum.IndexByFieldName("weight"), -1);
  // Both items feed the first per-rate item of the name.
  second->AddTotalValue(2, 2, 0, 1);
  first->AddTotalValue(3, 3, 0, 1);
  TVATTotalSumHelper* rate = sum.VATList().ByVATRateDBID(1, false);
  ASSERT_NE(rate, nullptr);
  EXPECT_DOUBLE_EQ(rate->Items(0)->TotalValue(), 5);
  EXPECT_DOUBLE_EQ(rate->Items(1)->TotalValue(), 0);
}

TEST(TotalSumHelper, FieldAddedAfterARateWasMetIsMissingFromThatRate) {
  TTotalSumHelper sum;
  sum.AddField("pricetot")->AddTotalValue(1, 1, 0, 1);
  TCustomTotalSumHelperFieldItem* late = sum.AddField("taxamount");
  // Rate 1 was copied when only "pricetot" existed, so this 5 reaches the running total but no
  // rate. Rate 2 is made afterwards with both fields and takes the 6, hence 11 against 6.
  late->AddTotalValue(5, 5, 0, 1);
  late->AddTotalValue(6, 6, 0, 2);
  EXPECT_DOUBLE_EQ(late->TotalValue(), 11);
  EXPECT_EQ(sum.VATList().ByVATRateDBID(1, false)->ByFieldName("taxamount"), nullptr);
  EXPECT_DOUBLE_EQ(sum.VATList().GetTotalValue("taxamount"), 6);
}

TEST(TotalSumHelper, EmptyHelperIsAZeroItem) {
  TCustomTotalSumHelper empty;
  EXPECT_TRUE(empty.IsZeroAmountItem());
  TCustomTotalSumHelper plain;
  // Items of a plain helper ignore the VAT arguments, so the 9 goes nowhere.
  plain.AddField("pricetot")->AddTotalValue(1, 9, 0, 1);
  EXPECT_FALSE(plain.IsZeroAmountItem());
  EXPECT_DOUBLE_EQ(plain.ByFieldName("pricetot")->TotalValue(), 1);
}

}  // namespace
}  // namespace qx
