/*
 * Pins down the rules that sales items share: price arithmetic and rounding, field-name classes,
 * position numbering and order, supplier planning, currency and VAT handling, and publication
 * after a save. Tests that need currencies, tax rates or plug-ins start a TModelTestHost and take
 * their order from it, while the others create a TSalesItem without a storage. Positions are added
 * to the order's collection, and their fields are often set inside a LoadingBracket so that the
 * setters do not react as they would to a user's edit. Most tests then run a calculation and
 * compare the result with a table, using SCOPED_TRACE to name the failing row.
 */
#include "model/custom_sales_item.h"

#include <gtest/gtest.h>

#include <charconv>

#include "host/exceptions.h"
#include "support/model_test_host.h"

namespace qx {
namespace {

using test::AddTestPosition;
using test::TModelTestHost;

// Gives the shortest decimal text that reads back as the same double, so a rounding result can be
// compared exactly and a stray last bit shows up in the text. std::to_chars writes no terminating
// zero, which is why the string ends at r.ptr. A shortest double fits easily into 64 characters.
std::string Shortest(double AValue) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, AValue);
  return std::string(text, r.ptr);
}

TEST(CustomSalesItem, PriceConversion) {
  struct TRow {
    double Price, Rate, Incl, Excl;
  };
  // The last row fixes the rule for a negative rate: it counts as no tax, so 50 at -5 stays 50 in
  // both directions.
  const TRow rows[] = {{100, 19, 119, 100}, {10, 7, 10.7, 10}, {50, 0, 50, 50}, {50, -5, 50, 50}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Price << " at " << row.Rate);
    EXPECT_DOUBLE_EQ(TCustomSalesItem::CalculatePriceIncl(row.Price, row.Rate), row.Incl);
    // Starts from the expected inclusive price, not from the result of the line before, so the two
    // directions fail independently. For the first row, 119 / 1.19 gives 100.
    EXPECT_DOUBLE_EQ(TCustomSalesItem::CalculatePriceExcl(row.Incl, row.Rate), row.Excl);
  }
  // Not rounded: 9.99 excl at 19 % is 11.8881 incl.
  EXPECT_DOUBLE_EQ(TCustomSalesItem::CalculatePriceIncl(9.99, 19), 11.8881);
}

TEST(CustomSalesItem, RoundSalesValueWithoutCurrencyIsHalfToEvenAtTwoDecimals) {
  struct TRow {
    double Value;
    const char* Expected;
  };
  // Ties go to the even last digit: 2.125 becomes 2.12, 2.135 becomes 2.14, 0.005 becomes 0 and
  // 0.015 becomes 0.02. Values such as 2.135 and 0.015 have no exact double, yet the rows expect
  // them to round like the decimal tie they were written as.
  const TRow rows[] = {{2.126, "2.13"}, {2.124, "2.12"}, {2.125, "2.12"}, {2.135, "2.14"},   {-2.125, "-2.12"},
                       {0.005, "0"},    {0.015, "0.02"}, {35.7, "35.7"},  {1.0 / 3, "0.33"}, {11.8881, "11.89"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Shortest(row.Value));
    EXPECT_EQ(Shortest(TCustomSalesItem::RoundSalesValue(nullptr, row.Value)), row.Expected);
  }
}

TEST(CustomSalesItem, RoundSalesValueByCurrencyUsesTheCurrencysDecimals) {
  TModelTestHost host;
  host.Context().Database().Exec("INSERT INTO currencies (id, code, decimals, islocal) VALUES (4, 'JPY', 0, 0)");
  auto order = host.NewOrder();
  {
    // Loaded in yen (which has no exchange rate here, so no currency change may run).
    LoadingBracket loading(order.get());
    order->GetValueByName("curid")->SetAsInt64(4);
  }
  // The two positions differ only in opsRoundCurrency. With it, the yen's zero decimals apply and
  // ties go to the even whole number, 2.5 to 2 and 3.5 to 4. Without it, 2.5 stays as it is.
  TSalesPositionItem* rounding = AddTestPosition(order->Positions(), optArticel, "yen", {opsRoundCurrency});
  TSalesPositionItem* plain = AddTestPosition(order->Positions(), optArticel, "plain");
  EXPECT_DOUBLE_EQ(TCustomSalesItem::RoundSalesValue(rounding, 2.5), 2.0);
  EXPECT_DOUBLE_EQ(TCustomSalesItem::RoundSalesValue(rounding, 3.5), 4.0);
  EXPECT_DOUBLE_EQ(TCustomSalesItem::RoundSalesValue(plain, 2.5), 2.5);
  // The root collection always rounds by currency.
  EXPECT_DOUBLE_EQ(TCustomSalesItem::RoundSalesValue(order->Positions(), 2.5), 2.0);
}

TEST(CustomSalesItem, FieldClassification) {
  struct TRow {
    const char* Name;
    bool Offer, Billed, Buy, Incl;
  };
  // A total with no stage in its name counts as an offer field, as pricetot and taxamount do, but
  // pricebuytot does not: for buying prices only the name with "offer" qualifies. Sale totals are
  // neither offer nor billed. The "_lc" ending does not change the class.
  const TRow rows[] = {
      {"pricebuytotoffer", true, false, true, false},   {"pricebuytot", false, false, true, false},
      {"pricetot", true, false, false, false},          {"pricetotsale", false, false, false, false},
      {"pricetotbilled", false, true, false, false},    {"amount", true, false, false, false},
      {"taxamount", true, false, false, false},         {"pricetotbilledincl", false, true, false, true},
      {"taxamountbilled", false, true, false, false},   {"pricetotincl_lc", true, false, false, true},
      {"pricetotbilled_lc", false, true, false, false}, {"pricebuytotofferincl_lc", true, false, true, true},
      {"amountorder", true, false, false, false},       {"weighttotalsale", false, false, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(TCustomSalesItem::IsOfferField(row.Name), row.Offer);
    EXPECT_EQ(TCustomSalesItem::IsBilledField(row.Name), row.Billed);
    EXPECT_EQ(TCustomSalesItem::IsBuyField(row.Name), row.Buy);
    EXPECT_EQ(TCustomSalesItem::IsInclField(row.Name), row.Incl);
    // Exclusive is simply the opposite of inclusive, so even amount and weighttotalsale, which are
    // no prices at all, are reported as exclusive.
    EXPECT_EQ(TCustomSalesItem::IsExclField(row.Name), !row.Incl);
  }
  EXPECT_TRUE(TCustomSalesItem::IsSinglePriceField("pricebuyincl"));
  EXPECT_FALSE(TCustomSalesItem::IsSinglePriceField("pricetot"));
  EXPECT_TRUE(TCustomSalesItem::IsAmountField("amountfactororder"));
  EXPECT_TRUE(TCustomSalesItem::IsSupplierField("supplierconfirmedshipdate"));
}

TEST(CustomSalesItem, FieldNameMaps) {
  struct TRow {
    const char* Name;
    const char* Incl;
    const char* Excl;
    const char* TaxAmount;
  };
  // An empty string means that there is no counterpart. The exclusive and inclusive names of a
  // pair share one tax amount field, so pricetot and pricetotincl both give taxamount. The offer
  // and sale totals listed here have none.
  const TRow rows[] = {
      {"price", "priceincl", "", ""},
      {"pricetot", "pricetotincl", "", "taxamount"},
      {"pricetotincl", "", "pricetot", "taxamount"},
      {"pricebuytot", "pricebuytotincl", "", "taxamountbuy"},
      {"pricebuytotoffer", "pricebuytotofferincl", "", ""},
      {"pricetotbilled", "pricetotbilledincl", "", "taxamountbilled"},
      {"pricetotsale_lc", "pricetotsaleincl_lc", "", ""},
      {"pricetotsaleincl_lc", "", "pricetotsale_lc", ""},
      {"amount", "", "", ""},
      {"PriceTot", "", "", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(TCustomSalesItem::GetInclFieldName(row.Name), row.Incl);
    EXPECT_EQ(TCustomSalesItem::GetExclFieldName(row.Name), row.Excl);
    EXPECT_EQ(TCustomSalesItem::GetTaxAmountFieldName(row.Name), row.TaxAmount);
  }
}

TEST(CustomSalesItem, ClassTablesIgnoreCase) {
  const TFieldNameSet& prices = TCustomSalesItem::TotalPriceFields();
  // The 28 names are 14 fields followed by their "_lc" twins in the same order, so a twin sits 14
  // places later: taxamountbuy at 13 and taxamountbuy_lc at 27. Checking both ends of each half
  // catches a name inserted or moved by mistake.
  ASSERT_EQ(prices.Count(), 28);
  EXPECT_EQ(prices.Name(0), "pricetot");
  EXPECT_EQ(prices.Name(13), "taxamountbuy");
  EXPECT_EQ(prices.Name(14), "pricetot_lc");
  EXPECT_EQ(prices.Name(27), "taxamountbuy_lc");
  // These lookups ignore case, unlike the name maps, where "PriceTot" finds nothing.
  for (const char* name : {"PriceTot", "PRICETOTINCL", "taxAmountBilled_LC"})
    EXPECT_TRUE(prices.Contains(name)) << name;
  for (const char* name : {"price", "weighttotaloffer", "amount", "unknownfield"})
    EXPECT_FALSE(prices.Contains(name)) << name;
  const TFieldNameSet& sums = TCustomSalesItem::TotalSumFields();
  // The sum fields have four more entries than the price fields, and the checks place them at the
  // end, from 28 to 31. A new price field therefore shifts these indexes as well.
  ASSERT_EQ(sums.Count(), 32);
  EXPECT_EQ(sums.Name(28), "weighttotaloffer");
  EXPECT_EQ(sums.Name(31), "amountorder");
  EXPECT_TRUE(TCustomSalesItem::IsTotalSumField("AmountOrder"));
  EXPECT_FALSE(TCustomSalesItem::IsTotalSumField("amountfactor"));
}

// The positions of a small document, numbered as the header does after a recalculation.
TEST(CustomSalesItem, NumberingWithTextBlocksAndOwnChildRanges) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  TSalesPositionCollection* root = order->Positions();
  struct TExpected {
    TSalesPositionItem* Position;
    const char* PosNo;
    double IntPosNo;
  };
  TSalesPositionItem* a1 = AddTestPosition(root, optArticel, "a1");
  TSalesPositionItem* text = AddTestPosition(root, optTextBlock, "text");
  TSalesPositionItem* a2 = AddTestPosition(root, optArticel, "a2");
  TSalesPositionItem* own = AddTestPosition(root, optOrganisationalGroup, "own", {opsOwnChildPosNoCounting});
  TSalesPositionItem* c1 = AddTestPosition(own, optArticel, "c1");
  TSalesPositionItem* sub = AddTestPosition(own, optSubTotal, "sub");
  TSalesPositionItem* c2 = AddTestPosition(own, optArticel, "c2");
  TSalesPositionItem* shared = AddTestPosition(root, optOrganisationalGroup, "shared");
  TSalesPositionItem* d1 = AddTestPosition(shared, optArticel, "d1");
  TSalesPositionItem* uncounted = AddTestPosition(root, optArticel, "uncounted", {opsNoPosNoCounting});
  TSalesPositionItem* a3 = AddTestPosition(root, optArticel, "a3");
  // Nothing is numbered by hand here; the expected values are what the header assigns in this one
  // pass.
  order->PositionsReCalculated();
  // IntPosNo counts every position in tree order without gaps, 1 to 11. PosNo skips the text
  // block, the subtotal and the uncounted article, so a2 is "2" right after a1. The group "own"
  // opens a range of its own, giving "3.1" and "3.2", while the child of "shared" continues the
  // outer count: the group is "4", d1 is "5" and a3 is "6".
  const TExpected expected[] = {{a1, "1", 1},   {text, "", 2},       {a2, "2", 3},   {own, "3", 4},
                                {c1, "3.1", 5}, {sub, "", 6},        {c2, "3.2", 7}, {shared, "4", 8},
                                {d1, "5", 9},   {uncounted, "", 10}, {a3, "6", 11}};
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.Position->GetValueByName("descr")->AsString());
    EXPECT_EQ(e.Position->PosNo(), e.PosNo);
    EXPECT_EQ(e.Position->IntPosNo(), e.IntPosNo);
  }
}

TEST(CustomSalesItem, ReportVisibility) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  TSalesPositionCollection* root = order->Positions();
  // Hiding an article affects that article alone: the position beneath it is still expected to be
  // visible.
  TSalesPositionItem* hidden = AddTestPosition(root, optArticel, "hidden", {opsHideArticleOnReport});
  TSalesPositionItem* under_hidden = AddTestPosition(hidden, optArticel, "under hidden");
  // Hiding the children works through all levels, so both the child and the "deep" position below
  // it disappear, while the article itself stays on the report.
  TSalesPositionItem* no_childs = AddTestPosition(root, optArticel, "no childs", {opsHideChildsOnReport});
  TSalesPositionItem* under_no_childs = AddTestPosition(no_childs, optArticel, "under no childs");
  TSalesPositionItem* deep = AddTestPosition(under_no_childs, optArticel, "deep");
  // Hiding child prices reaches one level only. The child loses its price, but the grandchild
  // keeps its own.
  TSalesPositionItem* group = AddTestPosition(root, optOrganisationalGroup, "group", {optHideChildPrices});
  TSalesPositionItem* child = AddTestPosition(group, optArticel, "child");
  TSalesPositionItem* grandchild = AddTestPosition(child, optArticel, "grandchild");
  TSalesPositionItem* no_price = AddTestPosition(root, optArticel, "no price", {optHidePrices});
  TSalesPositionItem* vat_total = AddTestPosition(root, optVirtualVATTotal, "vat");
  TSalesPositionItem* virtual_article = AddTestPosition(root, optArticel, "virtual", {opsVirtualArticle});
  {
    LoadingBracket loading(child);
    child->GetValueByName("visiblemode")->SetAsInteger(4);  // a bit the model does not own
  }
  // Set before the recalculation, because the flags read below are those left by
  // PositionsReCalculated. The same order is used again when base VAT is switched on.
  order->SetBaseVATVisible(false);
  order->PositionsReCalculated();
  struct TExpected {
    TSalesPositionItem* Position;
    bool Visible, PriceVisible;
  };
  // The two flags are independent: a position that is not visible can still report its price as
  // visible, as the hidden article and the VAT total do.
  const TExpected expected[] = {
      {hidden, false, true},
      {under_hidden, true, true},
      {no_childs, true, true},
      {under_no_childs, false, true},
      {deep, false, true},
      {group, true, true},
      {child, true, false},
      {grandchild, true, true},
      {no_price, true, false},
      {vat_total, false, true},
      {virtual_article, false, true},
  };
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.Position->GetValueByName("descr")->AsString());
    EXPECT_EQ(e.Position->VisibleOnReport(), e.Visible);
    EXPECT_EQ(e.Position->PriceVisibleOnReport(), e.PriceVisible);
  }
  // The child lost its price, which adds 2 to the stored mode. The foreign 4 has to survive, so
  // the field must be changed bit by bit and not overwritten, giving 6.
  EXPECT_EQ(child->GetValueByName("visiblemode")->AsInteger(), 4 | 2);
  // A hidden article takes no number; the VAT total shows once base VAT is visible.
  EXPECT_EQ(hidden->PosNo(), "");
  order->SetBaseVATVisible(true);
  order->PositionsReCalculated();
  EXPECT_TRUE(vat_total->VisibleOnReport());
}

TEST(CustomSalesItem, AlignmentOrder) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  TSalesPositionItem* group = AddTestPosition(order->Positions(), optOrganisationalGroup, "group");
  // Adds a position to the group and sets its alignment while it is loading, so the children keep
  // the order in which they were added until AlignChildPositions is called.
  auto aligned = [&](TOrderPartType AType, const char* ADescr, TOrderPartAlignment AAlignment,
                     TOrderPartSettings ASettings = {}) {
    TSalesPositionItem* position = AddTestPosition(group, AType, ADescr, ASettings);
    LoadingBracket loading(position);
    position->SetOrderPartAlignment(AAlignment);
    return position;
  };
  aligned(optArticel, "X", opalNone);
  aligned(optArticel, "B", opalBottom);
  aligned(optVirtualVATTotal, "vat19", opalNone)->GetValueByName("taxrate")->SetAsFloat(19);
  aligned(optArticel, "Z", opalTop);
  aligned(optArticel, "A", opalTop);
  aligned(optVirtualVATTotal, "vat7", opalNone)->GetValueByName("taxrate")->SetAsFloat(7);
  aligned(optSubTotal, "virtual", opalTop, {opsSubTotalVirtualSum});
  aligned(optTextBlock, "text", opalTop);
  aligned(optArticel, "S", opalTop, {opsSumVATOnly});
  aligned(optTextBlock, "free text", opalNone);
  {
    // Moves under a lock start no recalculation (which would drop the VAT totals made up here).
    TCalculationLock lock(group);
    group->AlignChildPositions();
  }
  std::vector<std::string> order_after;
  for (int32_t i = 0; i < group->ChildCount(); ++i)
    order_after.push_back(AsSalesPosition(group->GetChild(i))->GetValueByName("descr")->AsString());
  // Top-aligned positions come first, led by the text block and the virtual subtotal although they
  // were added after Z and A. Z stays ahead of A, so equal positions keep their order and are not
  // sorted by name. Unaligned ones follow, then the bottom one. S comes after B despite its top
  // alignment because of opsSumVATOnly, and the VAT totals close the list by rising rate, 7 before
  // 19.
  EXPECT_EQ(order_after,
            (std::vector<std::string>{"text", "virtual", "Z", "A", "X", "free text", "B", "S", "vat7", "vat19"}));
  // Locked, nothing moves.
  group->LockChildAutoPos();
  // Moves "text" from the first place to the last, where an effective alignment would not leave
  // it. Finding it still there shows that the call below did nothing while the lock was held.
  AsSalesPosition(group->GetChild(0))->MoveTo(group, mtpLast);
  group->AlignChildPositions();
  EXPECT_EQ(AsSalesPosition(group->GetChild(group->ChildCount() - 1))->GetValueByName("descr")->AsString(), "text");
  group->UnLockChildAutoPos();
}

TEST(CustomSalesItem, SupplierPlanningOverChildrenWithPartialDates) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  const TDateTime d1 = EncodeDate(2024, 3, 1), d2 = EncodeDate(2024, 3, 5), d3 = EncodeDate(2024, 3, 9),
                  d4 = EncodeDate(2024, 3, 12);
  struct TChild {
    bool Planning;
    TDateTime Ordered, Confirmed, Shipped;
  };
  struct TRow {
    const char* Name;
    std::vector<TChild> Childs;
    TDateTime Ordered, Confirmed, Shipped;
  };
  // MinDateTime stands for a date that is not set. The order date needs every planning child: d1
  // and d3 give the later d3, while one missing date leaves it unset. A shipped child needs no
  // confirmed date, so the first row takes d2 from the other child. If no child has a confirmed
  // date but all have shipped, the latest shipping date d4 is used. In the third row a child is
  // neither confirmed nor shipped, so the confirmed date stays unset.
  const TRow rows[] = {
      {"one complete, one only shipped",
       {{true, d1, d2, d3}, {true, MinDateTime, MinDateTime, d4}},
       MinDateTime,
       d2,
       d4},
      {"no confirmed date at all",
       {{true, d1, MinDateTime, d3}, {true, MinDateTime, MinDateTime, d4}},
       MinDateTime,
       d4,
       d4},
      {"all ordered, one confirmed",
       {{true, d1, d2, MinDateTime}, {true, d3, MinDateTime, MinDateTime}},
       d3,
       MinDateTime,
       MinDateTime},
      {"children outside planning count for nothing", {{false, d1, d2, d3}}, MinDateTime, MinDateTime, MinDateTime},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSalesPositionItem* article = AddTestPosition(order->Positions(), optArticel, "set", {opsChildSupplierPlaning});
    {
      LoadingBracket loading(article);
      // The amount must not be zero, since a planning position with nothing to order counts as
      // irrelevant to the supplier state.
      article->GetValueByName("amountorder")->SetAsFloat(1);
      // Gives the article an old order date, so the rows that expect none prove that the
      // calculation clears the field and does not merely leave it alone.
      article->GetValueByName("supplierordered")->SetAsDateTime(d4);
    }
    for (const TChild& c : row.Childs) {
      TSalesPositionItem* child = AddTestPosition(
          article, optArticel, "part", c.Planning ? TOrderPartSettings{opsSupplierPlaning} : TOrderPartSettings{});
      LoadingBracket loading(child);
      child->GetValueByName("amountorder")->SetAsFloat(2);
      child->GetValueByName("supplierordered")->SetAsDateTime(c.Ordered);
      child->GetValueByName("supplierconfirmedshipdate")->SetAsDateTime(c.Confirmed);
      child->GetValueByName("suppliershipdate")->SetAsDateTime(c.Shipped);
    }
    article->ReCalcArticleSupplierPlaning(article, article);
    EXPECT_EQ(article->GetValueByName("supplierordered")->AsDateTime(), row.Ordered);
    EXPECT_EQ(article->GetValueByName("supplierconfirmedshipdate")->AsDateTime(), row.Confirmed);
    EXPECT_EQ(article->GetValueByName("suppliershipdate")->AsDateTime(), row.Shipped);
    // A date that is not set has to be stored as null. Comparing AsDateTime alone would not tell a
    // null from a stored MinDateTime.
    EXPECT_EQ(article->GetValueByName("supplierordered")->AsVariant().IsNull(), !IsDateSet(row.Ordered));
    // Removes the article together with its parts before the next row, so that each row starts
    // without leftovers in the order.
    article->DestroyByInterface();
  }
}

TEST(CustomSalesItem, SupplierOrderState) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  const TDateTime day = EncodeDate(2024, 5, 2);
  struct TRow {
    TOrderPartSettings Settings;
    double AmountOrder;
    bool Ordered, Confirmed, Shipped;
    TSalesPositionSupplierOrderState Expected;
  };
  // The furthest stage reached decides, and earlier ones need not be filled in: a shipping date
  // alone gives ssosShiped. Without opsSupplierPlaning, or with an order amount of 0, the state is
  // ssosIrrelevant whatever dates are set.
  const TRow rows[] = {
      {{}, 1, true, true, true, ssosIrrelevant},
      {{opsSupplierPlaning}, 0, true, false, false, ssosIrrelevant},
      {{opsSupplierPlaning}, 1, false, false, false, ssosOrderPending},
      {{opsSupplierPlaning}, 1, true, false, false, ssosOrdered},
      {{opsSupplierPlaning}, 1, true, true, false, ssosShipDateConfirmed},
      {{opsSupplierPlaning}, 1, false, false, true, ssosShiped},
  };
  for (const TRow& row : rows) {
    TSalesPositionItem* p = AddTestPosition(order->Positions(), optArticel, "p", row.Settings);
    LoadingBracket loading(p);
    p->GetValueByName("amountorder")->SetAsFloat(row.AmountOrder);
    if (row.Ordered) p->GetValueByName("supplierordered")->SetAsDateTime(day);
    if (row.Confirmed) p->GetValueByName("supplierconfirmedshipdate")->SetAsDateTime(day);
    if (row.Shipped) p->GetValueByName("suppliershipdate")->SetAsDateTime(day);
    // Read while the position is still loading, so the state has to follow from the fields as they
    // stand, without a recalculation in between.
    EXPECT_EQ(p->SupplierOrderState(), row.Expected);
  }
  // The header plans when a top-level position does.
  EXPECT_TRUE(order->IsSupplierPlaningItem());
}

TEST(CustomSalesItem, FailedCurrencyConversionLeavesTheValueAndTellsWhy) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* article = AddTestPosition(order->Positions(), optArticel, "a");
  {
    LoadingBracket loading(article);
    article->GetValueByName("price")->SetAsFloat(10);
    article->GetValueByName("priceincl")->SetAsFloat(11.9);
  }
  // Shows first that a conversion between known currencies works in this setup, so the failures
  // below come from their arguments and not from the host. The result passes through
  // floating-point rates, hence the tolerance.
  EXPECT_NEAR(article->ConvertCurrencyValue(1, 2, 100, 1), 108, 1e-9);
  try {
    article->ConvertCurrencyValue(1, 9, 100, 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "unknown currency 9");
  }
  // Currencies 1 and 2 converted a moment ago, so here it is the last argument that makes the
  // recalculation fail.
  EXPECT_THROW(article->ReCalcToNewCurrency(1, 2, 77), Exception);
  // A failed recalculation must leave no half-converted item: both prices keep their loaded
  // values. The calculation lock has to be released on the exception path as well, or the article
  // would stay locked from then on.
  EXPECT_EQ(article->GetValueByName("price")->AsFloat(), 10);
  EXPECT_EQ(article->GetValueByName("priceincl")->AsFloat(), 11.9);
  EXPECT_FALSE(article->IsCalculationLocked());
  // Without a storage the conversion is a programming error.
  auto loose = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  EXPECT_THROW(loose->ConvertCurrencyValue(1, 2, 1, 1), EAssertionFailed);
}

TEST(CustomSalesItem, VATRateFollowsTheRateIDOutsideLoading) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* article = AddTestPosition(order->Positions(), optArticel, "a");
  // Outside loading, setting the rate ID looks up its rate at once, here 7 for ID 2.
  article->GetValueByName("taxrateid")->SetAsInt64(2);
  EXPECT_EQ(article->GetValueByName("taxrate")->AsFloat(), 7);
  {
    LoadingBracket loading(article);
    // During loading the ID is taken over without a lookup. The rate stays at 7, so a rate that
    // was stored with a document is not replaced just because its ID is read in.
    article->GetValueByName("taxrateid")->SetAsInt64(1);
  }
  EXPECT_EQ(article->GetValueByName("taxrate")->AsFloat(), 7);
}

TEST(CustomSalesItem, CalculationLockCountsAndKeepsThePendingFlagOfTheOutermostLock) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  order->LockCalculation(true);
  // The inner lock passes false but must not clear the pending flag that the outer one set with
  // true.
  order->LockCalculation(false);
  EXPECT_TRUE(order->IsCalculationLocked());
  EXPECT_TRUE(order->CalculationPending());
  // Locks are counted, so two calls need two releases. IsUpdating() has to drop with the last one
  // too, which shows that the lock leaves no update open.
  order->UnLockCalculation(false, false);
  order->UnLockCalculation(false, false);
  EXPECT_FALSE(order->IsCalculationLocked());
  EXPECT_FALSE(order->IsUpdating());
}

TEST(CustomSalesItem, WorkLoadUIDsFollowTheField) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  TSalesPositionItem* article = AddTestPosition(order->Positions(), optArticel, "a");
  EXPECT_FALSE(article->HasWorkLoadUIDs());
  // Set before the list exists, so the first access below has to read it from the field. The
  // Windows line ends and the trailing one must produce two entries, not a third empty one.
  article->GetValueByName("workloadtypeuids")->SetAsString("{A}\r\n{B}\r\n");
  TSalesStringList& uids = article->WorkLoadCalcTypeUIDList();
  ASSERT_EQ(uids.Count(), 2);
  EXPECT_EQ(StringDataToStr(article->Get_UID(1)), "{B}");
  uids.Add("{C}");
  // Adding to the list writes the whole text back to the field, now with plain line feeds and none
  // at the end, so the original line ends are not kept.
  EXPECT_EQ(article->GetValueByName("workloadtypeuids")->AsString(), "{A}\n{B}\n{C}");
  // The reverse direction: setting the field must refill the same list object, since uids is a
  // reference taken earlier. The reload holds the lock, so it does not write the text back in
  // turn.
  article->GetValueByName("workloadtypeuids")->SetAsString("{D}");
  EXPECT_EQ(uids.Count(), 1);
  EXPECT_TRUE(article->HasWorkLoadUIDs());
}

TEST(CustomSalesItem, SavedTopLevelDocumentIsPublishedOnceWithItsSources) {
  TModelTestHost host;
  auto order = host.NewOrder();
  order->SetDBID(41);
  TSalesPositionItem* article = AddTestPosition(order->Positions(), optArticel, "a");
  {
    LoadingBracket loading(article);
    article->SetDBID(7);
    article->GetValueByName("workloadtypeuids")->SetAsString("{W1}\n{W2}");
    article->GetValueByName("liqforecastcalctypeuid")->SetAsString("{L}");
  }
  {
    SaveBracket outer(order.get());
    // Destroyed before outer, so its EndSave runs while the order is still being saved and
    // publishes nothing. The single publication expected below comes from the outer bracket.
    SaveBracket inner(order.get());
  }
  const auto work = host.StandIns.WorkLoad->Publications();
  ASSERT_EQ(work.size(), 1u);
  EXPECT_TRUE(work[0].Begun);
  EXPECT_TRUE(work[0].Ended);
  EXPECT_EQ(work[0].KeyValues.Name(0), "salesid");
  EXPECT_EQ(work[0].KeyValues.Value(0).AsInt64(), 41);
  ASSERT_EQ(work[0].Items.size(), 4u);  // header, position collection, article, bill collection
  EXPECT_EQ(work[0].Items[0].KeyFieldName, "salesid");
  EXPECT_EQ(work[0].Items[2].KeyFieldName, "salespositionid");
  EXPECT_EQ(work[0].Items[2].DBID, 7);
  // The article's two lines arrive as separate UIDs, in field order.
  EXPECT_EQ(work[0].Items[2].UIDs, (std::vector<std::string>{"{W1}", "{W2}"}));
  const auto liquidity = host.StandIns.Liquidity->Publications();
  ASSERT_EQ(liquidity.size(), 1u);
  ASSERT_EQ(liquidity[0].Items.size(), 4u);
  EXPECT_EQ(liquidity[0].Items[2].CalcTypeUID, "{L}");
  EXPECT_EQ(liquidity[0].Items[2].StorageName, "sales_positions");
  EXPECT_EQ(liquidity[0].Items[0].StorageName, "sales_sales");

  // A template and a position saved on its own are not published.
  auto templ = TPersistentObjectPtr<TSalesTemplateItem>(TSalesTemplateItem::Create(nullptr, host.Storage, -1));
  { SaveBracket save(templ.get()); }
  { SaveBracket save(article); }
  EXPECT_EQ(host.StandIns.WorkLoad->Publications().size(), 1u);
  EXPECT_EQ(host.StandIns.Liquidity->Publications().size(), 1u);
}

}  // namespace
}  // namespace qx
