/*
 * Lets the root of a document's positions share its totals with the header instead of keeping its
 * own. A fixed map pairs root field names with header field names, and GetValueByName sends a
 * lookup of a mapped name to the header, so code that works on any position by name reaches the
 * header's totals through the root. ReCalcArticle first runs the inherited step and then derives
 * profits and shipping totals on the header from what stands there. Under an owner that is not a
 * header, both fall back to the plain position behaviour.
 */
#include "model/sales_position_collection.h"

#include <array>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/rounding.h"
#include "model/sales_item.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// Left the name used on a position, right the name on the header: asking the root for
// "pricetotsale" answers the header's "saletotalin". The two billed totals carry the same name on
// both sides.
constexpr std::array<std::pair<const char*, const char*>, 14> kTotalPairs = {{
    {"pricetot", "saletotaloffer"},
    {"pricetotincl", "saletotalofferincl"},
    {"pricetotsale", "saletotalin"},
    {"pricetotsaleincl", "saletotalinincl"},
    {"pricebuytotoffer", "saletotaloutoffer"},
    {"pricebuytotofferincl", "saletotaloutofferincl"},
    {"pricebuytot", "saletotalout"},
    {"pricebuytotincl", "saletotaloutincl"},
    {"pricetotbilled", "pricetotbilled"},
    {"pricetotbilledincl", "pricetotbilledincl"},
    {"taxamountsale", "totalsalevatamount"},
    {"taxamount", "totaloffervatamount"},
    {"taxamountbilled", "totalbilledvatamount"},
    {"taxamountbuy", "totalbuyvatamount"},
}};

// Root and Header are parallel: the name at an index of one belongs to the name at the same index
// of the other.
struct TPositionTotalMap {
  TFieldNameSet Root;
  TFieldNameSet Header;
  // Root fields that are billed totals (kept on the root while billed positions may be deleted).
  TFieldNameSet Billed;
  TPositionTotalMap() {
    auto add = [this](const std::string& ARoot, const std::string& AHeader) {
      Root.Add(ARoot);
      Header.Add(AHeader);
      // A name taken up by only one of the sets would shift the pairs after it, so the counts are
      // compared after each pair.
      QXAssert(Root.Count() == Header.Count(), "position-total map out of step", kSalesModelUnit);
      if (TCustomSalesItem::IsBilledField(ARoot)) Billed.Add(ARoot);
    };
    for (const auto& [root, header] : kTotalPairs) add(root, header);
    // The twins follow in the same order, so a twin sits 14 places after its plain field:
    // "pricetotsale" at index 2, its twin at 16.
    for (const auto& [root, header] : kTotalPairs)
      add(GetLocalCurrencyFieldName(root), GetLocalCurrencyFieldName(header));
    add("weighttotaloffer", "weighttotaloffer");
    add("weighttotalsale", "weighttotal");
  }
};

// Built by the first call and constant from then on, so references to its sets stay valid.
const TPositionTotalMap& position_total_map() {
  static const TPositionTotalMap map;
  return map;
}

}  // namespace

constinit const TCustomDBPersistentObjectClass TSalesPositionCollection::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesPositionCollection>("TSalesPositionCollection",
                                                                 &TSalesPositionItem::ClassInfo);

constinit const TCustomDBPersistentObjectClass TSalesPositionFavouriteItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesPositionFavouriteItem>("TSalesPositionFavouriteItem",
                                                                    &TSalesPositionItem::ClassInfo);

TSalesPositionCollection::TSalesPositionCollection(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                                   int32_t AInsertPositionIndex)
    : TSalesPositionItem(AOwner, AStorage, AInsertPositionIndex) {
  // Builds the map with the first root, so a failing assertion shows up here and not in the middle
  // of a field lookup.
  position_total_map();
}

const TFieldNameSet& TSalesPositionCollection::PositionTotalFields() { return position_total_map().Root; }
const TFieldNameSet& TSalesPositionCollection::HeaderTotalFields() { return position_total_map().Header; }

// Looks only at the map: a billed total answers its header field even while GetValueByName keeps
// that total on the root.
TFieldNameID TSalesPositionCollection::HeaderTotalFieldOf(TFieldNameID ARootField) {
  const TPositionTotalMap& map = position_total_map();
  const int32_t index = map.Root.IndexOf(ARootField);
  return index < 0 ? kNoFieldName : map.Header.ID(index);
}

TRecordFieldValue* TSalesPositionCollection::GetValueByName(TFieldNameID AFieldName) {
  if (auto* header = ClassCast<TSalesItem>(Owner())) {
    if (AFieldName == sf::kSupplierOrdered || AFieldName == sf::kSupplierConfirmedShipDate ||
        AFieldName == sf::kSupplierShipDate)
      return header->GetValueByName(AFieldName);
    const TPositionTotalMap& map = position_total_map();
    const int32_t index = map.Root.IndexOf(AFieldName);
    // The billed exception is asked at each lookup, so the same name can lead to the root's own
    // field or to the header's, depending on what the header allows at that moment.
    if (index >= 0 && !(map.Billed.Contains(AFieldName) && header->AllowDeleteOfBilledPositions()))
      return header->GetValueByName(map.Header.ID(index));
  }
  return TSalesPositionItem::GetValueByName(AFieldName);
}

// The inherited step must come first, as the profits are taken from the totals on the header. The
// percentages in turn read back the profits just written: an offer total of 200 with buying costs
// of 150 gives a profit of 50 and 25 percent.
void TSalesPositionCollection::ReCalcArticle(bool AReCalcSubTotals, bool AReCalcParents) {
  TSalesPositionItem::ReCalcArticle(AReCalcSubTotals, AReCalcParents);
  auto* header = ClassCast<TSalesItem>(Owner());
  if (!header) return;
  TCalculationLock lock(this);
  auto value = [header](const TFieldName& AName) { return header->GetValueByName(AName)->AsFloat(); };
  auto set = [header](const TFieldName& AName, double AValue) { header->GetValueByName(AName)->SetAsFloat(AValue); };
  // The share is of the sales total, not of the buying costs. A total of 0 gives 0 instead of a
  // division by zero; a tie goes to the even digit, so a profit of 1 on 800 (0.125) becomes 0.12.
  auto percent = [](double AProfit, double ATotal) {
    return ATotal == 0 ? 0.0 : RoundHalfToEven(AProfit * 100 / ATotal, 2);
  };
  set(sf::kProfitOffer, value(sf::kSaleTotalOffer) - value(sf::kSaleTotalOutOffer));
  set(sf::kProfitIn, value(sf::kSaleTotalIn) - value(sf::kSaleTotalOut));
  set(sf::kProfitOfferPercent, percent(value(sf::kProfitOffer), value(sf::kSaleTotalOffer)));
  set(sf::kProfitInPercent, percent(value(sf::kProfitIn), value(sf::kSaleTotalIn)));
  // These must start at 0: the child summation adds to what it is given, and when it is skipped
  // the zeros overwrite the header's earlier shipping totals.
  double offer_incl = 0, offer_excl = 0, sale_incl = 0, sale_excl = 0;
  double buy_offer_incl = 0, buy_offer_excl = 0, buy_sale_incl = 0, buy_sale_excl = 0;
  // Without a shipping position at the top the shipping totals are 0; the kept child sums know.
  if (SyncChildSums().CountOf(TSalesPositionChildSums::kShipping) > 0)
    GetCalculatedChildSumByPositionType(optShippingCoast, offer_incl, offer_excl, sale_incl, sale_excl, buy_offer_incl,
                                        buy_offer_excl, buy_sale_incl, buy_sale_excl);
  set(sf::kShippingTotalInOfferIncl, offer_incl);
  set(sf::kShippingTotalInOffer, offer_excl);
  set(sf::kShippingTotalInIncl, sale_incl);
  set(sf::kShippingTotalIn, sale_excl);
  set(sf::kShippingTotalOutOfferIncl, buy_offer_incl);
  set(sf::kShippingTotalOutOffer, buy_offer_excl);
  set(sf::kShippingTotalOutIncl, buy_sale_incl);
  set(sf::kShippingTotalOut, buy_sale_excl);
}

}  // namespace qx
