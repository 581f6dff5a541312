// A position's own prices and VAT: the VAT rate it is calculated at, its unit prices on both VAT
// sides, its totals from quantities and unit prices, its VAT amounts and its billed values.

#include <cstdint>

#include "model/sales_item.h"
#include "model/sales_position_item.h"

namespace qx {

namespace sf = sales_fields;

// Derives a position's VAT and money values from its unit prices, quantities, factors and billed
// percent, passing results on through the fields. The document's VAT rate, if it has one, goes
// before the rate of the position's kind; with neither the rate is 0. Unit prices are completed
// first, ReCalcArticleTotalPrices multiplies them into totals, and ReCalcVATAmounts and
// ReCalcBilledValues read those totals, so that order must be kept. A position without a sales
// item works with its own rate and with exclusive prices as the base.
double TSalesPositionItem::GetEffectiveVATRate() {
  if (TSalesItem* sales = SalesItem())
    if (sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0) return sales->GetValueByName(sf::kTaxRate)->AsFloat();
  const TSalesPositionValueCache::TKind& kind = Kind();
  return kind.TaxRateID > 0 ? kind.TaxRate : 0.0;
}

// Same precedence as GetEffectiveVATRate, but the lack of a rate shows as -1, whereas the rate
// itself would read 0 and look like a real 0 % rate.
int64_t TSalesPositionItem::GetEffectiveVATRateID() {
  if (TSalesItem* sales = SalesItem()) {
    const int64_t id = sales->GetValueByName(sf::kTaxRateID)->AsInt64();
    if (id > 0) return id;
  }
  const int64_t id = Kind().TaxRateID;
  return id > 0 ? id : -1;
}

// True without a sales item even if the position has no rate ID; within a document both conditions
// must hold: no document rate, and a positive ID of its own.
bool TSalesPositionItem::HasOwnVATRate() {
  TSalesItem* sales = SalesItem();
  if (!sales) return true;
  if (sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0) return false;
  return Kind().TaxRateID > 0;
}

// Decides whether the amount factors count in ReCalcArticleTotalPrices: amount 2 with factor 3
// makes 6 for an article, but 2 for the kinds listed here.
bool TSalesPositionItem::IsPriceItem() {
  switch (PositionType()) {
    case optDiscount:
    case optOrganisationalGroup:
    case optSubTotal:
    case optVirtualVATTotal:
    case optTextBlock: return false;
    default: return true;
  }
}

// Lets ReCalcVATAmounts write the billed VAT. Also true without a sales item.
bool TSalesPositionItem::IsAmountIrrelevant() {
  if (SalesPositionModes().Contains(sptAmountIrrelevant)) return true;
  TSalesItem* sales = SalesItem();
  return !sales || sales->IsBillItem();
}

bool TSalesPositionItem::IsTopLevelVATTotal() {
  return PositionType() == optVirtualVATTotal && Owner() && Owner()->IsStaticChild();
}

TVATCalcMode TSalesPositionItem::DocumentVATCalcMode() {
  TSalesItem* sales = SalesItem();
  return sales ? sales->VATCalcMode() : vcmVATExclIsBase;
}

bool TSalesPositionItem::IsVATFreeSale() {
  TSalesItem* sales = SalesItem();
  return sales && sales->IsVATFreeSale();
}

// A top-level VAT total rounds by currency in inclusive mode even without the setting.
bool TSalesPositionItem::RoundByCurrency() {
  return HasSetting(opsRoundCurrency) || (IsTopLevelVATTotal() && DocumentVATCalcMode() == vcmVATInclIsBase);
}

int64_t TSalesPositionItem::CurrencyDBID() {
  TSalesItem* sales = SalesItem();
  return sales ? sales->GetValueByName(sf::kCurID)->AsInt64() : 0;
}

// Offer and sale prices both start from the same values. Note the order of the arguments:
// inclusive comes before exclusive.
void TSalesPositionItem::ApplyPriceValues(double PriceIncl, double PriceExcl, double BuyPriceIncl, double BuyPriceExcl,
                                          double Amount, double AmountOrdered, double AmountFactor,
                                          double AmountOrderedFactor, bool ACalculateVAT) {
  Field(sf::kAmount)->SetAsFloat(Amount);
  Field(sf::kAmountOrder)->SetAsFloat(AmountOrdered);
  Field(sf::kAmountFactor)->SetAsFloat(AmountFactor);
  Field(sf::kAmountFactorOrder)->SetAsFloat(AmountOrderedFactor);
  Field(sf::kPrice)->SetAsFloat(PriceExcl);
  Field(sf::kPriceSale)->SetAsFloat(PriceExcl);
  Field(sf::kPriceIncl)->SetAsFloat(PriceIncl);
  Field(sf::kPriceSaleIncl)->SetAsFloat(PriceIncl);
  Field(sf::kPriceBuy)->SetAsFloat(BuyPriceExcl);
  Field(sf::kPriceBuyIncl)->SetAsFloat(BuyPriceIncl);
  // Has to come before the totals, which read the unit prices. Under a document-wide rate both
  // price sides stay as handed in.
  if (HasOwnVATRate()) ApplyDocumentVATMode();
  ReCalcArticleTotalPrices(ACalculateVAT);
}

void TSalesPositionItem::ReCalcSinglePrices(TVATCalcMode AMode) {
  ReCalcPricePair(sf::kPrice, sf::kPriceIncl, AMode, true);
  ReCalcPricePair(sf::kPriceSale, sf::kPriceSaleIncl, AMode, true);
  // Buy prices keep their VAT even in a VAT-free sale, hence false.
  ReCalcPricePair(sf::kPriceBuy, sf::kPriceBuyIncl, AMode, false);
}

// The base side is only read; the other one is overwritten. At 7 %, an exclusive 100 gives 107
// inclusive, and an inclusive 119 gives 119 / 1.07, rounded to 111.21. In a VAT-free sale the base
// is copied without rounding, so both sides are equal.
void TSalesPositionItem::ReCalcPricePair(const TFieldName& AExclField, const TFieldName& AInclField, TVATCalcMode AMode,
                                         bool AVATFreeApplies) {
  const bool vat_free = AVATFreeApplies && IsVATFreeSale();
  const double rate = vat_free ? 0.0 : GetEffectiveVATRate();
  if (AMode == vcmVATExclIsBase) {
    const double excl = Field(AExclField)->AsFloat();
    Field(AInclField)->SetAsFloat(vat_free ? excl : RoundSalesValue(this, CalculatePriceIncl(excl, rate)));
  } else {
    const double incl = Field(AInclField)->AsFloat();
    Field(AExclField)->SetAsFloat(vat_free ? incl : RoundSalesValue(this, CalculatePriceExcl(incl, rate)));
  }
}

void TSalesPositionItem::ReCalcArticleTotalPrices(bool ACalculateVAT) {
  double offer_quantity = Field(sf::kAmount)->AsFloat();
  double sale_quantity = Field(sf::kAmountOrder)->AsFloat();
  if (IsPriceItem()) {
    offer_quantity *= Field(sf::kAmountFactor)->AsFloat();
    sale_quantity *= Field(sf::kAmountFactorOrder)->AsFloat();
  }
  const TSalesRounding round(this);
  const double price = Field(sf::kPrice)->AsFloat();
  const double price_incl = Field(sf::kPriceIncl)->AsFloat();
  const double price_sale = Field(sf::kPriceSale)->AsFloat();
  const double price_sale_incl = Field(sf::kPriceSaleIncl)->AsFloat();
  const double price_buy = Field(sf::kPriceBuy)->AsFloat();
  const double price_buy_incl = Field(sf::kPriceBuyIncl)->AsFloat();
  // Each total is rounded once, after multiplying, and the inclusive total comes from the
  // inclusive unit price, not from the exclusive total plus VAT. Three pieces at 9.35 and 10 give
  // 28.05 and 30, although 28.05 plus 7 % would be 30.01.
  Field(sf::kPriceTot)->SetAsFloat(round(price * offer_quantity));
  Field(sf::kPriceTotIncl)->SetAsFloat(round(offer_quantity * price_incl));
  Field(sf::kPriceTotSale)->SetAsFloat(round(price_sale * sale_quantity));
  Field(sf::kPriceTotSaleIncl)->SetAsFloat(round(sale_quantity * price_sale_incl));
  Field(sf::kPriceBuyTotOffer)->SetAsFloat(round(offer_quantity * price_buy));
  Field(sf::kPriceBuyTotOfferIncl)->SetAsFloat(round(offer_quantity * price_buy_incl));
  // The buy total without "Offer" in its name goes by the sale quantity.
  Field(sf::kPriceBuyTot)->SetAsFloat(round(sale_quantity * price_buy));
  Field(sf::kPriceBuyTotIncl)->SetAsFloat(round(sale_quantity * price_buy_incl));
  // Weights are rounded without reference to this position, unlike the money values above.
  Field(sf::kWeightTotalOffer)->SetAsFloat(RoundSalesValue(nullptr, offer_quantity * Field(sf::kWeight)->AsFloat()));
  Field(sf::kWeightTotalSale)->SetAsFloat(RoundSalesValue(nullptr, sale_quantity * Field(sf::kWeightSale)->AsFloat()));
  // Last, because it reads the totals just written.
  if (ACalculateVAT) ReCalcVATAmounts();
}

void TSalesPositionItem::ReCalcVATAmounts() {
  const double rate = GetEffectiveVATRate();
  const double billed = Field(sf::kBilledPercent)->AsFloat() / 100;
  const bool incl_base = DocumentVATCalcMode() == vcmVATInclIsBase;
  const bool vat_free = IsVATFreeSale();
  double tax = 0, tax_sale = 0, tax_billed = 0;
  // A VAT-free sale writes zeros for the offer and sale VAT, while the buy VAT at the end is still
  // calculated.
  if (!vat_free) {
    if (incl_base) {
      // Takes the VAT out of an inclusive total: 119 at 7 % holds 119 * 7 / 107, about 7.79. The
      // result is stored unrounded. A rate of 0 divides by 100 and gives 0.
      tax = rate * Field(sf::kPriceTotIncl)->AsFloat() / (rate + 100);
      tax_sale = rate * Field(sf::kPriceTotSaleIncl)->AsFloat() / (rate + 100);
    } else {
      tax = rate * (Field(sf::kPriceTot)->AsFloat() / 100);
      tax_sale = rate * (Field(sf::kPriceTotSale)->AsFloat() / 100);
    }
    tax_billed = billed * tax_sale;
  }
  Field(sf::kTaxAmount)->SetAsFloat(tax);
  Field(sf::kTaxAmountSale)->SetAsFloat(tax_sale);
  // Otherwise the field keeps the value it has.
  if (IsAmountIrrelevant()) Field(sf::kTaxAmountBilled)->SetAsFloat(tax_billed);
  Field(sf::kTaxAmountBuy)
      ->SetAsFloat(incl_base ? rate * Field(sf::kPriceBuyTotIncl)->AsFloat() / (rate + 100)
                             : rate * (Field(sf::kPriceBuyTot)->AsFloat() / 100));
}

void TSalesPositionItem::ReCalcBilledValues() {
  const double billed = Field(sf::kBilledPercent)->AsFloat() / 100;
  // An artefact keeps its billed values while a percentage is billed; at 0 % it goes on, and the
  // values become 0.
  if (SalesPositionModes().Contains(spmBilledAmountArtefact) && billed != 0) return;
  const TSalesRounding round(this);
  // The base is the sale total, not the offer total: 50 % of 100 exclusive and 119 inclusive gives
  // 50 and 59.5.
  Field(sf::kPriceTotBilled)->SetAsFloat(round(Field(sf::kPriceTotSale)->AsFloat() * billed));
  Field(sf::kPriceTotBilledIncl)->SetAsFloat(round(billed * Field(sf::kPriceTotSaleIncl)->AsFloat()));
  Field(sf::kTaxAmountBilled)->SetAsFloat(round(billed * Field(sf::kTaxAmountSale)->AsFloat()));
}

void TSalesPositionItem::ArticleBilledPercentChanged() {
  if (PositionType() == optDiscount) {
    TCalculationLock lock(this, false, true, false);
    // A discount passes the percentage on to its VAT children under the lock, then renews only its
    // own billed values.
    CopyToVATChildren(sf::kBilledPercent);
    ReCalcBilledValues();
    return;
  }
  ReCalcBilledValues();
  // This reaction also runs while the position is locked: the billed values follow at once, and
  // only the full recalculation is left out.
  if (!IsCalculationLocked()) FullReCalcArticle(true);
}

void TSalesPositionItem::CompleteEnteredPrices(uint8_t AEntered) {
  const bool excl = (AEntered & (kEnteredPrice | kEnteredPriceSale | kEnteredPriceBuy)) != 0;
  const bool incl = (AEntered & (kEnteredPriceIncl | kEnteredPriceSaleIncl | kEnteredPriceBuyIncl)) != 0;
  // Nothing to derive when no price was entered, and nothing may be overwritten when both sides
  // were. All price kinds are judged together, so an exclusive price with an inclusive buy price
  // also ends here.
  if (excl == incl) return;
  // Keeps the writes below from setting off the price reactions, which need an unlocked position.
  TCalculationLock lock(this);
  // As the reactions to "price" and "priceincl" outside a bracket.
  if ((AEntered & kEnteredPrice) && !(AEntered & kEnteredPriceSale))
    Field(sf::kPriceSale)->SetAsVariant(Field(sf::kPrice)->AsVariant());
  // An offer price sets the sale price of its side, unless that was entered as well.
  if ((AEntered & kEnteredPriceIncl) && !(AEntered & kEnteredPriceSaleIncl))
    Field(sf::kPriceSaleIncl)->SetAsVariant(Field(sf::kPriceIncl)->AsVariant());
  // Covers all three price pairs, including those not entered. With only an inclusive 10 at 7 %,
  // the exclusive price becomes 9.35.
  ReCalcSinglePrices(excl ? vcmVATExclIsBase : vcmVATInclIsBase);
}

}  // namespace qx
