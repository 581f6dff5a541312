#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "host/rounding.h"
#include "support/model_test_host.h"
#include "support/position_entry.h"
#include "support/sales_document_generator.h"

namespace qx {
namespace {

using namespace test;

// A value the worked examples check: an item picked from the document, a field, the value.
struct TCheck {
  std::function<TCustomDBPersistentObject*(TSalesItem*)> Item;
  const char* Field;
  double Expected;
};

auto Header() {
  return [](TSalesItem* AOrder) -> TCustomDBPersistentObject* { return AOrder; };
}
// The entered position at a path of indexes (top level first).
auto At(std::vector<int> APath) {
  return [APath](TSalesItem* AOrder) -> TCustomDBPersistentObject* {
    TCustomPersistentObject* node = AOrder->Positions();
    for (int index : APath) node = Entered(node).at(static_cast<size_t>(index));
    return node->AsDBPersistentObject();
  };
}
// The VAT total of a rate below the entered position at a path (the root for an empty path).
auto VATAt(std::vector<int> APath, int64_t ARateID) {
  return [APath, ARateID](TSalesItem* AOrder) -> TCustomDBPersistentObject* {
    TCustomPersistentObject* node = AOrder->Positions();
    for (int index : APath) node = Entered(node).at(static_cast<size_t>(index));
    return VATTotal(node, ARateID);
  };
}

struct TWorkedExample {
  const char* Name;
  std::function<void(TSalesItem*)> Build;
  std::vector<TCheck> Checks;
};

// Hand-checked documents. Money totals are rounded to cents (half to even); VAT amounts of single
// positions are not rounded.
TEST(SalesPositionSummation, WorkedExamples) {
  const std::vector<TWorkedExample> examples = {
      {"article 2 x 1.5 x 10 at 19 %, exclusive base",
       [](TSalesItem* O) { Enter(O->Positions(), optArticel, ArticleValues(1, 2, "price", 10, 1.5)); },
       {{At({0}), "pricetot", 30},
        {At({0}), "priceincl", 11.9},
        {At({0}), "pricetotincl", 35.7},
        {At({0}), "taxamount", 5.7},
        {At({0}), "pricetotsale", 30},
        {Header(), "saletotaloffer", 30},
        {Header(), "saletotalofferincl", 35.7},
        {Header(), "totaloffervatamount", 5.7},
        {Header(), "saletotalin", 30},
        {VATAt({}, 1), "pricetot", 30},
        {VATAt({}, 1), "taxamount", 5.7}}},
      {"the same article entered with 11.90 in an inclusive-base document",
       [](TSalesItem* O) {
         O->GetValueByName("ustcalctype")->SetAsInteger(vcmVATInclIsBase);
         Enter(O->Positions(), optArticel, ArticleValues(1, 2, "priceincl", 11.9, 1.5));
       },
       {{At({0}), "price", 10},
        {At({0}), "pricetot", 30},
        {At({0}), "pricetotincl", 35.7},
        {At({0}), "taxamount", 5.7},
        {Header(), "saletotalofferincl", 35.7},
        {Header(), "saletotaloffer", 30},
        {Header(), "totaloffervatamount", 5.7}}},
      {"inclusive base: 9.99 at 19 % is 8.39 net, the document derives its net side from the VAT",
       [](TSalesItem* O) {
         O->GetValueByName("ustcalctype")->SetAsInteger(vcmVATInclIsBase);
         Enter(O->Positions(), optArticel, ArticleValues(1, 1, "priceincl", 9.99));
         Enter(O->Positions(), optArticel, ArticleValues(2, 3, "priceincl", 1.07));
       },
       // 9.99 - 9.99/119*19 = 8.3949..; 3 x 1.07 = 3.21 incl, 3 x 1.00 net, VAT 3.21*7/107 = 0.21.
       {{At({0}), "price", 8.39},
        {At({1}), "price", 1.00},
        {At({1}), "taxamount", 0.21},
        {Header(), "saletotalofferincl", 13.20},
        {Header(), "totaloffervatamount", 1.81},  // 1.59504 + 0.21, rounded
        {Header(), "saletotaloffer", 11.39},      // 13.20 - 1.80504
        {VATAt({}, 1), "taxamount", 1.60}}},
      {"a sale price above the offer price: its incl side and the sale totals follow, the offer side stays",
       [](TSalesItem* O) {
         auto values = ArticleValues(1, 2, "price", 10);
         values.push_back({"pricesale", Variant(12.0)});
         Enter(O->Positions(), optArticel, values);
       },
       {{At({0}), "pricesaleincl", 14.28},
        {At({0}), "pricetotsale", 24},
        {At({0}), "pricetotsaleincl", 28.56},
        {At({0}), "taxamountsale", 4.56},
        {At({0}), "priceincl", 11.9},
        {At({0}), "pricetot", 20},
        {Header(), "saletotalin", 24},
        {Header(), "saletotalinincl", 28.56},
        {Header(), "saletotaloffer", 20}}},
      {"an incl sale price entered in an inclusive-base document: the excl sale price is derived from it",
       [](TSalesItem* O) {
         O->GetValueByName("ustcalctype")->SetAsInteger(vcmVATInclIsBase);
         auto values = ArticleValues(1, 1, "priceincl", 300.24);
         values.push_back({"pricesaleincl", Variant(353.6)});
         Enter(O->Positions(), optArticel, values);
       },
       {{At({0}), "pricesale", 297.14},  // 353.60 / 1.19 = 297.1428..
        {At({0}), "price", 252.3},
        {At({0}), "priceincl", 300.24},
        {At({0}), "pricetotsaleincl", 353.6},
        {Header(), "saletotalinincl", 353.6},
        {Header(), "saletotalin", 297.14},
        {Header(), "saletotalofferincl", 300.24}}},
      {"a new position counts its quantities once unless factors are given",
       [](TSalesItem* O) {
         Enter(O->Positions(), optArticel,
               {{"taxrateid", Variant(1LL)},
                {"amount", Variant(2.0)},
                {"amountorder", Variant(2.0)},
                {"price", Variant(10.0)}});
         Enter(O->Positions(), optArticleOption,
               {{"taxrateid", Variant(1LL)},
                {"amount", Variant(1.0)},
                {"amountorder", Variant(1.0)},
                {"price", Variant(5.0)}});
       },
       {{At({0}), "amountfactor", 1},
        {At({0}), "amountfactororder", 1},
        {At({0}), "pricetot", 20},
        {At({0}), "pricetotsale", 20},
        {At({1}), "pricetot", 5},
        {Header(), "saletotaloffer", 25},
        {Header(), "saletotalin", 25}}},
      {"VAT-free sale: the sale carries no VAT, the buy side still does",
       [](TSalesItem* O) {
         O->GetValueByName("novatforsale")->SetAsInteger(1);
         auto values = ArticleValues(1, 2, "price", 10, 1.5);
         values.insert(values.begin() + 1, {"pricebuy", Variant(4.0)});
         Enter(O->Positions(), optArticel, values);
       },
       {{At({0}), "priceincl", 10},
        {At({0}), "pricetotincl", 30},
        {At({0}), "taxamount", 0},
        {At({0}), "taxamountsale", 0},
        {At({0}), "pricebuyincl", 4.76},
        {At({0}), "taxamountbuy", 2.28},  // 19 % of 3 x 4.00
        {Header(), "saletotalofferincl", 30},
        {Header(), "profitoffer", 18},
        {Header(), "profitofferpercent", 60}}},
      {"group over 19 % and 7 %: the group's gross total is its net total plus the per-rate VAT",
       [](TSalesItem* O) {
         TSalesPositionItem* group = Enter(O->Positions(), optOrganisationalGroup, {});
         Enter(group, optArticel, ArticleValues(1, 3, "price", 0.33));  // 0.99 net, 3 x 0.39 = 1.17 gross
         Enter(group, optArticel, ArticleValues(2, 1, "price", 10));    // 10.00 net, 10.70 gross
       },
       {{At({0}), "pricetot", 10.99},
        {At({0}), "taxamount", 0.89},      // 0.1881 + 0.70
        {At({0}), "pricetotincl", 11.88},  // not 1.17 + 10.70 = 11.87
        {VATAt({0}, 1), "pricetot", 0.99},
        {VATAt({0}, 1), "taxamount", 0.19},
        {VATAt({0}, 1), "pricetotincl", 1.17},
        {VATAt({0}, 2), "taxamount", 0.70},
        {Header(), "saletotaloffer", 10.99},
        {Header(), "totaloffervatamount", 0.89},
        {Header(), "saletotalofferincl", 11.88}}},
      {"percentage discount of -10 % on the positions before it",
       [](TSalesItem* O) {
         Enter(O->Positions(), optArticel, ArticleValues(1, 1, "price", 100));
         Enter(O->Positions(), optArticel, ArticleValues(2, 2, "price", 25));
         Enter(O->Positions(), optDiscount, {{"amount", Variant(-10.0)}, {"amountorder", Variant(-10.0)}});
       },
       {{At({2}), "pricetot", -15},
        {At({2}), "pricetotincl", -17.25},  // -10 % of 119 + 53.50
        {At({2}), "taxamount", -2.25},
        {At({2}), "pricebuytot", 0},
        {VATAt({2}, 1), "pricetot", -10},
        {VATAt({2}, 2), "taxamount", -0.35},
        {Header(), "saletotaloffer", 135},
        {Header(), "totaloffervatamount", 20.25},
        {Header(), "saletotalofferincl", 155.25}}},
      {"running sub-totals, and a discount of 10 % on the last sub-total",
       [](TSalesItem* O) {
         Enter(O->Positions(), optArticel, ArticleValues(1, 1, "price", 100));
         Enter(O->Positions(), optSubTotal, {});
         Enter(O->Positions(), optArticel, ArticleValues(2, 1, "price", 50));
         Enter(O->Positions(), optSubTotal, {});
         Enter(O->Positions(), optArticel, ArticleValues(1, 1, "price", 20));
         Enter(O->Positions(), optDiscount, {{"amount", Variant(10.0)}, {"amountorder", Variant(10.0)}},
               {opsReleateToLastSubTotal});
       },
       {{At({1}), "pricetot", 100},
        {At({1}), "pricetotincl", 119},
        {At({3}), "pricetot", 150},  // everything up to it
        {At({3}), "taxamount", 22.5},
        {At({3}), "pricetotincl", 172.5},
        {At({5}), "pricetot", 15},  // 10 % of the last sub-total, not of the 20 after it
        {At({5}), "taxamount", 2.25},
        {VATAt({5}, 2), "pricetot", 5},
        {Header(), "saletotaloffer", 185},
        {Header(), "totaloffervatamount", 28.55},
        {Header(), "saletotalofferincl", 213.55}}},
      {"a VAT-only position raises the VAT and the gross side of its group, not the net side",
       [](TSalesItem* O) {
         TSalesPositionItem* group = Enter(O->Positions(), optOrganisationalGroup, {});
         Enter(group, optArticel, ArticleValues(1, 1, "price", 100));
         Enter(group, optArticel, ArticleValues(1, 1, "price", 10), {opsSumVATOnly});
       },
       // The group's own VAT is the sum of its parts' own VAT; its VAT total carries the VAT-only 1.90.
       {{At({0}), "pricetot", 100},
        {At({0}), "taxamount", 19},
        {At({0}), "pricetotincl", 120.9},
        {VATAt({0}, 1), "pricetot", 110},
        {VATAt({0}, 1), "taxamount", 20.9},
        {Header(), "totaloffervatamount", 20.9}}},
      {"shipping totals and profit",
       [](TSalesItem* O) {
         auto article = ArticleValues(1, 2, "price", 100);
         article.insert(article.begin() + 1, {"pricebuy", Variant(60.0)});
         Enter(O->Positions(), optArticel, article);
         Enter(O->Positions(), optShippingCoast, ArticleValues(1, 1, "price", 5.9));
       },
       {{Header(), "shippingtotalinoffer", 5.9},
        {Header(), "shippingtotalinofferincl", 7.02},
        {Header(), "saletotaloffer", 205.9},
        {Header(), "saletotaloutoffer", 120},
        {Header(), "profitoffer", 85.9},
        {Header(), "profitofferpercent", 41.72}}},
      {"article selling the sum of its children",
       [](TSalesItem* O) {
         TSalesPositionItem* set =
             Enter(O->Positions(), optArticel, ArticleValues(1, 2, "price", 0), {opsSellChildPrices});
         Enter(set, optArticel, ArticleValues(1, 2, "price", 3.5));
         Enter(set, optArticel, ArticleValues(1, 1, "price", 4));
       },
       {{At({0}), "price", 11},
        {At({0}), "priceincl", 13.09},
        {At({0}), "pricetot", 22},
        {Header(), "saletotaloffer", 22}}},
  };
  for (const TWorkedExample& example : examples) {
    SCOPED_TRACE(example.Name);
    TModelTestHost host;
    auto order = host.NewOrder();
    example.Build(order.get());
    for (const TCheck& check : example.Checks) {
      SCOPED_TRACE(check.Field);
      TCustomDBPersistentObject* item = check.Item(order.get());
      ASSERT_NE(item, nullptr);
      EXPECT_NEAR(item->GetValueByName(check.Field)->AsFloat(), check.Expected, 1e-9);
    }
  }
}

TEST(SalesPositionSummation, ChildSumsByTypeDoNotDescendIntoOtherTypes) {
  auto order = TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
  TSalesPositionItem* article = Enter(order->Positions(), optArticel, ArticleValues(1, 1, "price", 10));
  Enter(article, optShippingCoast, ArticleValues(1, 1, "price", 4));
  Enter(order->Positions(), optShippingCoast, ArticleValues(1, 1, "price", 3), {opsExcludeFromOfferSum});
  double v[8] = {};
  order->Positions()->GetCalculatedChildSumByPositionType(optShippingCoast, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                                                          v[7]);
  EXPECT_EQ(v[1], 0);  // offer: the excluded one only, and the one below the article is not found
  EXPECT_EQ(v[3], 3);
}

// Every value of every position (VAT totals included, in tree order) and of the header.
std::vector<std::pair<std::string, std::map<std::string, Variant>>> Snapshot(TSalesItem* AOrder) {
  std::vector<std::pair<std::string, std::map<std::string, Variant>>> rows;
  auto values_of = [](TCustomDBPersistentObject* AItem) {
    std::map<std::string, Variant> values;
    AItem->RecordData().ForEach([&](TRecordFieldValue& AValue) {
      if (!AValue.AsVariant().IsClear()) values[AValue.FieldName()] = AValue.AsVariant();
    });
    // A VAT total that a related change makes is shown or hidden on the report by the document's
    // next renewal of report visibility, which the related change does not start.
    if (TSalesPositionItem* p = AsSalesPosition(AItem); p && p->PositionType() == optVirtualVATTotal)
      values.erase("visiblemode");
    return values;
  };
  rows.emplace_back("header", values_of(AOrder));
  std::function<void(TCustomPersistentObject*, const std::string&)> walk = [&](TCustomPersistentObject* ANode,
                                                                               const std::string& APath) {
    // Entered positions in order, then the VAT totals by rate (a summation makes a new one last; the
    // next alignment sorts them).
    std::vector<TSalesPositionItem*> items = Entered(ANode);
    std::vector<TSalesPositionItem*> vat = VATTotals(ANode);
    std::stable_sort(vat.begin(), vat.end(), [](TSalesPositionItem* A, TSalesPositionItem* B) {
      return A->GetValueByName("taxrateid")->AsInt64() < B->GetValueByName("taxrateid")->AsInt64();
    });
    items.insert(items.end(), vat.begin(), vat.end());
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string path = APath + "/" + std::to_string(i);
      rows.emplace_back(path, values_of(items[i]));
      walk(items[i], path);
    }
  };
  walk(AOrder->Positions(), "");
  return rows;
}

// The differences between two snapshots, one line each (empty when equal). Numbers compare
// exactly: the rounded totals must agree to the cent and the VAT amounts to the last bit.
std::string Differences(const std::vector<std::pair<std::string, std::map<std::string, Variant>>>& A,
                        const std::vector<std::pair<std::string, std::map<std::string, Variant>>>& B,
                        const std::function<bool(const std::string&)>& AIgnore = {}) {
  std::ostringstream out;
  int shown = 0;
  if (A.size() != B.size()) out << "item count " << A.size() << " vs " << B.size() << "\n";
  for (size_t i = 0; i < std::min(A.size(), B.size()); ++i) {
    std::map<std::string, int> names;
    for (const auto& [name, value] : A[i].second) names[name] |= 1;
    for (const auto& [name, value] : B[i].second) names[name] |= 2;
    for (const auto& [name, where] : names) {
      if (AIgnore && AIgnore(name)) continue;
      const Variant a = where & 1 ? A[i].second.at(name) : Variant::Null();
      const Variant b = where & 2 ? B[i].second.at(name) : Variant::Null();
      const bool same = a.IsClear() || b.IsClear()
                            ? (a.IsClear() && VarToFloatDef(b, 0) == 0) || (b.IsClear() && VarToFloatDef(a, 0) == 0)
                            : VarSameTypeIndependedValue(a, b);
      if (!same && ++shown <= 40)
        out << A[i].first << " " << name << ": " << VarToStr(a) << " vs " << VarToStr(b) << "\n";
    }
  }
  return out.str();
}

// The header totals by the summing rules, from the top-level positions: back to the last running
// sub-total, summing positions through their VAT totals, others with their own values, and the
// gross side of an exclusive-base document as net plus VAT.
std::string HeaderAgainstTopLevel(TSalesItem* AOrder) {
  double offer = 0, sale = 0, vat_offer = 0, vat_sale = 0, offer_incl = 0, sale_incl = 0;
  // Per-rate VAT, where VAT-only positions count too.
  double rate_vat_offer = 0, rate_vat_sale = 0;
  auto add = [&](TSalesPositionItem* AItem) {
    const bool vat_only = AItem->HasSetting(opsSumVATOnly);
    const bool no_offer = AItem->SalesPositionModes().Contains(spmExcludeFromOfferSum);
    const double tax = no_offer ? 0 : AItem->GetValueByName("taxamount")->AsFloat();
    const double tax_sale = AItem->GetValueByName("taxamountsale")->AsFloat();
    rate_vat_offer += tax;
    rate_vat_sale += tax_sale;
    if (vat_only) return;
    if (!no_offer) offer += AItem->GetValueByName("pricetot")->AsFloat();
    if (!no_offer) offer_incl += AItem->GetValueByName("pricetotincl")->AsFloat();
    sale += AItem->GetValueByName("pricetotsale")->AsFloat();
    sale_incl += AItem->GetValueByName("pricetotsaleincl")->AsFloat();
    vat_offer += tax;
    vat_sale += tax_sale;
  };
  const std::vector<TSalesPositionItem*> top = Entered(AOrder->Positions());
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    TSalesPositionItem* p = *it;
    const TSalesPositionModes modes = p->SalesPositionModes();
    if (modes.Contains(spmVirtualTotal)) continue;
    if (modes.Contains(spmTotalPriceGroup))
      for (TSalesPositionItem* vat : VATTotals(p)) add(vat);
    else
      add(p);
    if (modes.Contains(spmRelatedSubTotal)) break;
  }
  std::ostringstream out;
  auto check = [&](const char* AField, double AExpected) {
    const double actual = AOrder->GetValueByName(AField)->AsFloat();
    if (std::fabs(actual - RoundHalfToEven(AExpected, 2)) > 1e-9)
      out << AField << ": " << actual << " vs " << RoundHalfToEven(AExpected, 2) << " by the top-level positions\n";
  };
  check("totaloffervatamount", vat_offer);
  check("totalsalevatamount", vat_sale);
  if (AOrder->VATCalcMode() == vcmVATExclIsBase) {
    check("saletotaloffer", offer);
    check("saletotalin", sale);
    check("saletotalofferincl", offer + rate_vat_offer);
    check("saletotalinincl", sale + rate_vat_sale);
  } else {
    check("saletotalofferincl", offer_incl);
    check("saletotalinincl", sale_incl);
    check("saletotaloffer", offer_incl - rate_vat_offer);
    check("saletotalin", sale_incl - rate_vat_sale);
  }
  return out.str();
}

// Editing a document field by field through the reactions ends where building it under
// calculation locks and recalculating it once in full ends, cent for cent; and the header totals
// are the sums of the top-level positions.
TEST(SalesPositionSummation, EditingFieldByFieldEqualsOneFullRecalculation) {
  TModelTestHost host;
  host.Context().Database().Exec("INSERT INTO fibu_vatrates (id, caption, rate) VALUES (4, '16 %', 16)");
  int32_t documents = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    test::TGeneratorOptions options;
    options.Positions = 10 + static_cast<int32_t>(seed % 4) * 10;
    options.InclusiveBase = seed % 2 == 0;
    options.VATRateIDs = seed % 3 == 0 ? std::vector<int64_t>{1, 2, 4} : std::vector<int64_t>{1, 2};
    const test::TDocumentPlan plan = test::TSalesDocumentGenerator(seed, options).Generate();
    auto edited = host.NewOrder();
    test::BuildByEditing(edited.get(), plan);
    auto recalculated = host.NewOrder();
    test::BuildLockedThenRecalculate(recalculated.get(), plan);
    // VAT totals are made with UIDs of their own, and their running numbers follow the order they
    // were made in until the next alignment.
    const std::string differences =
        Differences(Snapshot(edited.get()), Snapshot(recalculated.get()),
                    [](const std::string& AName) { return AName == "globalrecuid" || AName == "intposno"; });
    EXPECT_EQ(differences, "") << "document of seed " << seed << (options.InclusiveBase ? " (inclusive base)" : "");
    const std::string header = HeaderAgainstTopLevel(edited.get());
    EXPECT_EQ(header, "") << "document of seed " << seed;
    ++documents;
    if (HasFailure()) break;
  }
  EXPECT_EQ(documents, 30);
}

// Edits in random order on documents built field by field (prices, amounts, VAT rates, settings,
// moves, deletes, the header's base-VAT visibility), each compared with one full recalculation:
// the same edits on a twin document, which is then recalculated in full, its visibility and
// numbers renewed by the full walks. The edited one keeps what it derived between the edits (the
// kept child sums, the layout), so a long run of edits is checked, not only the first after a
// full recalculation; money totals agree to the cent, VAT amounts to the bit.
TEST(SalesPositionSummation, EditsInRandomOrderEqualOneFullRecalculationEachTime) {
  TModelTestHost host;
  host.Context().Database().Exec("INSERT INTO fibu_vatrates (id, caption, rate) VALUES (4, '16 %', 16)");
  const std::vector<int64_t> rates = {1, 2, 4};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    test::TGeneratorOptions options;
    options.Positions = 25 + static_cast<int32_t>(seed % 3) * 15;
    options.InclusiveBase = seed % 2 == 0;
    options.VATRateIDs = {1, 2, 4};
    // Without article options: an option and the position it writes into mirror each other's
    // selected fields, so after an edit of either the result depends on the order the two follow
    // each other in, which the full recalculation does not keep.
    options.Options = false;
    const test::TDocumentPlan plan = test::TSalesDocumentGenerator(seed, options).Generate();
    auto edited = host.NewOrder();
    auto twin = host.NewOrder();
    test::BuildByEditing(edited.get(), plan);
    test::BuildByEditing(twin.get(), plan);
    std::mt19937 random(seed * 7919);
    auto pick = [&](int32_t ACount) { return std::uniform_int_distribution<int32_t>(0, ACount - 1)(random); };
    // Every entered position in pre-order, the same list for both documents.
    auto positions_of = [](TSalesItem* AOrder) {
      std::vector<TSalesPositionItem*> all;
      std::function<void(TCustomPersistentObject*)> walk = [&](TCustomPersistentObject* ANode) {
        for (TSalesPositionItem* p : Entered(ANode)) {
          all.push_back(p);
          walk(p);
        }
      };
      walk(AOrder->Positions());
      return all;
    };
    for (int step = 0; step < 40; ++step) {
      const std::vector<TSalesPositionItem*> a = positions_of(edited.get());
      const std::vector<TSalesPositionItem*> b = positions_of(twin.get());
      ASSERT_EQ(a.size(), b.size());
      if (a.empty()) break;
      const size_t index = static_cast<size_t>(pick(static_cast<int32_t>(a.size())));
      const int kind = pick(8);
      const double number = 1 + pick(4000) / 100.0;
      const int64_t rate = rates[static_cast<size_t>(pick(3))];
      const int setting = pick(4);
      std::string what;
      auto edit = [&](TSalesItem* AOrder, TSalesPositionItem* P) {
        switch (kind) {
          case 0:
            what = "price";
            P->GetValueByName(options.InclusiveBase ? "priceincl" : "price")->SetAsFloat(number);
            break;
          case 1:
            what = "amount";
            P->GetValueByName("amount")->SetAsFloat(number);
            break;
          case 2:
            what = "taxrateid";
            P->GetValueByName("taxrateid")->SetAsInt64(rate);
            break;
          case 3: {
            what = "settings";
            const TOrderPartSetting toggled[] = {opsSumVATOnly, opsExcludeFromOfferSum, opsHideArticleOnReport,
                                                 opsNoPosNoCounting};
            TOrderPartSettings settings = P->OrderPartSettings();
            if (settings.Contains(toggled[setting]))
              settings.Exclude(toggled[setting]);
            else
              settings.Include(toggled[setting]);
            P->SetOrderPartSettings(settings);
            break;
          }
          case 4:
            what = "move up";
            P->MoveUp();
            break;
          case 5:
            what = "move down";
            P->MoveDown();
            break;
          case 6: {
            what = "delete";
            TCustomPersistentObject* owner = P->Owner();
            P->SetOwner(nullptr);
            owner->ExecuteChange(pocChildDeleted, P);
            P->DestroyByInterface();
            break;
          }
          default:
            what = "hidebasevat";
            AOrder->SetBaseVATVisible(!AOrder->BaseVATVisible());
            break;
        }
      };
      edit(edited.get(), a[index]);
      edit(twin.get(), b[index]);
      twin->FullReCalcSales();
      twin->Positions()->UpdateReportVisibility(twin->Positions(), true);
      twin->ReCalcPositionNumbers();
      const std::string differences =
          Differences(Snapshot(edited.get()), Snapshot(twin.get()),
                      [](const std::string& AName) { return AName == "globalrecuid" || AName == "intposno"; });
      EXPECT_EQ(differences, "") << "seed " << seed << ", step " << step << ": " << what << " of position " << index;
      if (HasFailure()) return;
    }
  }
}

// The sub-totals and discounts of a flat document through a run of edits that reach them in
// every way (a change before, inside and after a range, of a discount between, of a VAT rate that
// joins a range, sub-totals inserted, deleted and moved, a kind changed, a position a virtual
// sub-total sums): after each step the document equals its twin recalculated in full, and walking
// every sub-total and discount again by its own backward walk changes nothing, so what the kept
// sums composed is what the walk sums, to the bit.
TEST(SalesPositionSummation, SubTotalEditsEqualWalkingEverySubTotalAgain) {
  TModelTestHost host;
  host.Context().Database().Exec("INSERT INTO fibu_vatrates (id, caption, rate) VALUES (4, '16 %', 16)");
  auto article = [](const char* AUID, int64_t ARate, double APrice) {
    TPositionPlan p;
    p.Values = {{"globalrecuid", Variant(std::string(AUID))}};
    for (auto& value : ArticleValues(ARate, 2, "price", APrice)) p.Values.push_back(value);
    return p;
  };
  auto of_type = [](TOrderPartType AType, TOrderPartSettings ASettings = {}, double APercent = 0) {
    TPositionPlan p;
    p.Type = AType;
    p.Settings = ASettings;
    if (APercent != 0) p.Values = {{"amount", Variant(APercent)}, {"amountorder", Variant(APercent)}};
    return p;
  };
  const std::string a1 = "{00000001-0000-4000-8000-000000000000}";
  const std::string a4 = "{00000004-0000-4000-8000-000000000000}";
  TPositionPlan virtual_sum = of_type(optSubTotal, {opsSubTotalVirtualSum});
  virtual_sum.Values.push_back({"relatedpositionuids", Variant(a1 + "\n" + a4)});
  TDocumentPlan plan;
  plan.Header.push_back({"ustcalctype", Variant(0)});
  // 0 A0, 1 A1, 2 ST, 3 A2, 4 D -10 %, 5 A3, 6 ST, 7 D -5 % of the last sub-total, 8 A4, 9 A5,
  // 10 virtual ST (A1, A4), 11 ST, 12 A6
  plan.Positions = {article("{00000000-0000-4000-8000-000000000000}", 1, 10.01),
                    article(a1.c_str(), 2, 20.02),
                    of_type(optSubTotal),
                    article("{00000002-0000-4000-8000-000000000000}", 1, 30.03),
                    of_type(optDiscount, {}, -10),
                    article("{00000003-0000-4000-8000-000000000000}", 4, 40.04),
                    of_type(optSubTotal),
                    of_type(optDiscount, {opsReleateToLastSubTotal}, -5),
                    article(a4.c_str(), 2, 50.05),
                    article("{00000005-0000-4000-8000-000000000000}", 1, 60.06),
                    virtual_sum,
                    of_type(optSubTotal),
                    article("{00000006-0000-4000-8000-000000000000}", 1, 70.07)};
  struct TStep {
    const char* What;
    std::function<void(TSalesItem*, const std::vector<TSalesPositionItem*>&)> Edit;
  };
  auto price = [](size_t AIndex, double AValue) {
    return [=](TSalesItem*, const std::vector<TSalesPositionItem*>& P) {
      P[AIndex]->GetValueByName("price")->SetAsFloat(AValue);
    };
  };
  const std::vector<TStep> steps = {
      {"price before the first sub-total", price(0, 11.11)},
      {"price inside a range with a discount", price(3, 33.33)},
      {"price after the last sub-total", price(12, 77.77)},
      {"price in the range of the discount of the last sub-total", price(8, 55.55)},
      {"price of a position the virtual sub-total sums", price(1, 22.22)},
      {"a discount's percentage",
       [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) {
         P[4]->GetValueByName("amount")->SetAsFloat(-12);
         P[4]->GetValueByName("amountorder")->SetAsFloat(-12);
       }},
      {"a VAT rate new to its range",
       [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) {
         P[9]->GetValueByName("taxrateid")->SetAsInt64(4);
       }},
      {"a sub-total inserted",
       [](TSalesItem* AOrder, const std::vector<TSalesPositionItem*>&) {
         Enter(AOrder->Positions(), optArticel, ArticleValues(2, 3, "price", 9.99));
         Enter(AOrder->Positions(), optSubTotal, {});
         Enter(AOrder->Positions(), optArticel, ArticleValues(1, 1, "price", 8.88));
       }},
      {"a sub-total moved up", [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) { P[6]->MoveUp(); }},
      {"price after the moved sub-total", price(6, 44.44)},
      {"the discount of the last sub-total sums its range",
       [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) { P[7]->SetOrderPartSettings({}); }},
      {"an article becomes a sub-total outside an update bracket",
       [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) { P[3]->SetPositionType(optSubTotal); }},
      {"price after the sub-total made outside a bracket", price(4, 55.55)},
      {"an article becomes a sub-total in an update bracket",
       [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) {
         IOrderPart* part = P[5]->AsOrderPart();
         part->Do_BeginUpdate();
         part->Set_OrderPartType(optSubTotal);
         part->Do_EndUpdate();
       }},
      {"a sub-total deleted",
       [](TSalesItem*, const std::vector<TSalesPositionItem*>& P) {
         TSalesPositionItem* sub_total = P[2];
         TCustomPersistentObject* owner = sub_total->Owner();
         sub_total->SetOwner(nullptr);
         owner->ExecuteChange(pocChildDeleted, sub_total);
         sub_total->DestroyByInterface();
       }},
      {"price before the first sub-total again", price(0, 12.12)},
      {"price in the last range", price(9, 66.66)},
  };
  auto edited = host.NewOrder();
  auto twin = host.NewOrder();
  BuildByEditing(edited.get(), plan);
  BuildByEditing(twin.get(), plan);
  auto ignore = [](const std::string& AName) { return AName == "globalrecuid" || AName == "intposno"; };
  for (const TStep& step : steps) {
    step.Edit(edited.get(), Entered(edited->Positions()));
    step.Edit(twin.get(), Entered(twin->Positions()));
    twin->FullReCalcSales();
    twin->Positions()->UpdateReportVisibility(twin->Positions(), true);
    twin->ReCalcPositionNumbers();
    const auto before = Snapshot(edited.get());
    EXPECT_EQ(Differences(before, Snapshot(twin.get()), ignore), "") << step.What;
    for (TSalesPositionItem* p : Entered(edited->Positions()))
      if (p->SalesPositionModes().Contains(spmSubTotalPrices)) p->ReCalcSubTotal();
    EXPECT_EQ(Differences(before, Snapshot(edited.get()), ignore), "") << step.What << ", walked again";
    if (HasFailure()) return;
  }
}

// Every value of every position, the VAT totals included, survives saving and loading.
TEST(SalesPositionSummation, SavedDocumentLoadsBackWithEveryValue) {
  for (uint32_t seed : {7u, 8u}) {
    TModelTestHost host;
    test::TGeneratorOptions options;
    options.InclusiveBase = seed % 2 == 0;
    options.VATRateIDs = {1, 2, 3};
    auto order = host.NewOrder();
    test::BuildByEditing(order.get(), test::TSalesDocumentGenerator(seed, options).Generate());
    host.Storage->Save(order.get(), false);
    ASSERT_GT(order->DBID(), 0);
    TPersistentObjectPtr<TSalesItem> loaded(
        static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, order->DBID(), {})));
    IntfPtr<IDBFieldSchemaItem> positions = host.Storage->SalesPositionSchema();
    IntfPtr<IDBFieldSchemaItem> headers = host.Storage->SalesSchema();
    // Values the tables have no column for are not stored.
    // The storage stamps creation and change on the records it writes, not on the objects.
    auto not_stored = [&](const std::string& AName) {
      return (!positions->HasField(AName) && !headers->HasField(AName)) || AName == "creadate" ||
             AName == "lastchangedtsp" || AName == "creaid" || AName == "lastchangedid";
    };
    const auto saved = Snapshot(order.get());
    const auto read = Snapshot(loaded.get());
    EXPECT_EQ(Differences(saved, read, not_stored), "") << "document of seed " << seed;
    size_t vat_totals = 0;
    for (const auto& [path, values] : read)
      if (values.count("articletype") && VarToIntDef(values.at("articletype"), 0) == optVirtualVATTotal) ++vat_totals;
    EXPECT_GT(vat_totals, 0u);
  }
}

}  // namespace
}  // namespace qx
