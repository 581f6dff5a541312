// Summation: what groups, sub-totals, discounts and articles priced by their children sum from
// other positions, by which rules, and how a sum is written back into a position.

#include <algorithm>
#include <string>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// The fields of one kind of summation with what the summing rules need to know about each of
// them, by index (a sum's items and every per-rate sum's items follow the same order).
struct TSumFieldTable {
  TFieldNameSet Names;
  std::vector<int32_t> ExclTwin;    // incl field: index of its excl twin, else -1
  std::vector<int32_t> InclTwin;    // excl field: index of its incl twin, else -1
  std::vector<int32_t> TaxAmount;   // index of the tax amount field; -1 none; -2 named but not summed
  std::vector<int32_t> BilledBase;  // billed field: index of the sale field it is billed from, else -1
  std::vector<uint8_t> Incl, Offer, Billed, TotalPrice, Buy;

  explicit TSumFieldTable(const std::vector<std::string>& ANames) {
    for (const std::string& name : ANames) Names.Add(name);
    auto index_of = [this](std::string_view AName) { return AName.empty() ? -1 : Names.IndexOf(AName); };
    for (int32_t i = 0; i < Names.Count(); ++i) {
      const std::string& name = Names.Name(i);
      const bool incl = TCustomSalesItem::IsInclField(name);
      Incl.push_back(incl);
      ExclTwin.push_back(incl ? index_of(TCustomSalesItem::GetExclFieldName(name)) : -1);
      InclTwin.push_back(incl ? -1 : index_of(TCustomSalesItem::GetInclFieldName(name)));
      const std::string_view tax = TCustomSalesItem::GetTaxAmountFieldName(name);
      TaxAmount.push_back(tax.empty() ? -1 : (index_of(tax) >= 0 ? index_of(tax) : -2));
      Offer.push_back(TCustomSalesItem::IsOfferField(name));
      Billed.push_back(TCustomSalesItem::IsBilledField(name));
      TotalPrice.push_back(TCustomSalesItem::TotalPriceFields().Contains(name));
      Buy.push_back(TCustomSalesItem::IsBuyField(name));
      int32_t base = -1;
      if (Billed.back()) {
        const bool local = IsLocalCurrencyFieldName(name);
        const std::string document = local ? GetCurrencyFieldNameByLocalFileName(name) : name;
        std::string sale;
        if (document == "pricetotbilled") sale = "pricetotsale";
        if (document == "pricetotbilledincl") sale = "pricetotsaleincl";
        if (document == "taxamountbilled") sale = "taxamountsale";
        if (!sale.empty()) base = index_of(local ? GetLocalCurrencyFieldName(sale) : sale);
      }
      BilledBase.push_back(base);
    }
  }
};

std::vector<std::string> names_of(const TFieldNameSet& ASet, std::initializer_list<std::string_view> AWithout = {}) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < ASet.Count(); ++i)
    if (std::find(AWithout.begin(), AWithout.end(), ASet.Name(i)) == AWithout.end()) names.push_back(ASet.Name(i));
  return names;
}

// Groups and sub-totals: every total sum field.
const TSumFieldTable& group_table() {
  static const TSumFieldTable table(names_of(TCustomSalesItem::TotalSumFields()));
  return table;
}

// Discounts: the same without the amount fields (a discount's amounts are its percentages).
const TSumFieldTable& discount_table() {
  static const TSumFieldTable table(names_of(TCustomSalesItem::TotalSumFields(), {"amount", "amountorder"}));
  return table;
}

// Articles priced by their children.
const TSumFieldTable& child_price_table() {
  static const TSumFieldTable table({"pricetot", "pricetotincl", "pricetotsale", "pricetotsaleincl", "pricebuytot",
                                     "pricebuytotincl", "weighttotaloffer", "weighttotalsale", "taxamount",
                                     "taxamountsale", "taxamountbilled", "taxamountbuy"});
  return table;
}

// A running sum over the fields of one table.
class TPositionSum final : public TTotalSumHelper {
 public:
  explicit TPositionSum(const TSumFieldTable& ATable)
      : FTable(ATable), FPositions(static_cast<size_t>(ATable.Names.Count()), -1) {
    for (int32_t i = 0; i < ATable.Names.Count(); ++i) AddField(ATable.Names.Name(i));
  }
  const TSumFieldTable& Table() const { return FTable; }
  // Where each summed field sat among the values of the last position read (positions made
  // alike keep their fields in the same places): for FieldAt.
  int32_t& Position(int32_t AIndex) { return FPositions[static_cast<size_t>(AIndex)]; }

 private:
  const TSumFieldTable& FTable;
  std::vector<int32_t> FPositions;
};

// The table a sum (running or per rate) was made from.
const TSumFieldTable& table_of(const TCustomTotalSumHelper& ASum) {
  if (const auto* sum = dynamic_cast<const TPositionSum*>(&ASum)) return sum->Table();
  for (const TSumFieldTable* table : {&group_table(), &discount_table(), &child_price_table()})
    if (table->Names.Count() == ASum.Count() && ASum.Count() > 0 &&
        ASum.Items(0)->FieldName() == table->Names.Name(0) &&
        ASum.Items(ASum.Count() - 1)->FieldName() == table->Names.Name(table->Names.Count() - 1))
      return *table;
  QXAssert(false, "a sum that no summation of positions makes", kSalesModelUnit);
  return group_table();
}

// The sum over all rates of the field at AIndex.
double rate_total(const TTotalSumHelperVATList& AVATList, int32_t AIndex, const std::string& AName) {
  double total = 0.0;
  for (int32_t r = 0; r < AVATList.Count(); ++r) {
    TVATTotalSumHelper* rate = AVATList.Items(r);
    if (AIndex < rate->Count() && rate->Items(AIndex)->FieldName() == AName)
      total += rate->Items(AIndex)->TotalValue();
    else if (TCustomTotalSumHelperFieldItem* item = rate->ByFieldName(AName))
      total += item->TotalValue();
  }
  return total;
}

void check_vat_mode(TVATCalcMode AMode) {
  if (AMode != vcmVATExclIsBase && AMode != vcmVATInclIsBase)
    QXAssert(false, "unknown VAT calculation mode " + std::to_string(AMode), kSalesModelUnit);
}

// GetVATConsistentTotal by index into the sum's table.
double vat_consistent_total(TVATCalcMode AMode, const TTotalSumHelper& ASum, const TSumFieldTable& ATable,
                            int32_t AIndex) {
  check_vat_mode(AMode);
  const size_t i = static_cast<size_t>(AIndex);
  auto tax_total = [&] {
    const int32_t tax = ATable.TaxAmount[i];
    return tax < 0 ? 0.0 : rate_total(ASum.VATList(), tax, ATable.Names.Name(tax));
  };
  if (AMode == vcmVATExclIsBase && ATable.Incl[i] && ATable.ExclTwin[i] >= 0 && ATable.TaxAmount[i] != -1)
    return ASum.Items(ATable.ExclTwin[i])->TotalValue() + tax_total();
  if (AMode == vcmVATInclIsBase && !ATable.Incl[i] && ATable.InclTwin[i] >= 0 && ATable.TaxAmount[i] != -1)
    return ASum.Items(ATable.InclTwin[i])->TotalValue() - tax_total();
  return ASum.Items(AIndex)->TotalValue();
}

}  // namespace

bool TSalesPositionItem::IsSumFieldAllowed(TSalesPositionItem* AItem, std::string_view AFieldName,
                                           TSalesPositionModes AModes) {
  if (AModes.Contains(spmExcludeFromOfferSum) && IsOfferField(AFieldName)) return false;
  if (AModes.Contains(spmBilledAmountArtefact) && (AItem->PositionType() != optDiscount || !IsBilledField(AFieldName)))
    return false;
  return true;
}

void TSalesPositionItem::AddPositionToSum(TSalesPositionItem* AItem, TTotalSumHelper& ASum, bool AIgnoreExcludeOffer) {
  const TSumFieldTable& table = table_of(ASum);
  auto* position_sum = dynamic_cast<TPositionSum*>(&ASum);
  const TSalesPositionModes modes = AItem->SalesPositionModes();
  if (modes.Contains(spmVirtualTotal) &&
      !(modes.Contains(spmVirtualTotalFromRelated) && SalesPositionModes().Contains(spmVirtualTotalFromRelated)))
    return;
  auto add = [&](TSalesPositionItem* AContributor, TSalesPositionModes AModes, int64_t AKey, double ARate) {
    const bool vat_only = AContributor->HasSetting(opsSumVATOnly);
    const bool exclude_offer = !AIgnoreExcludeOffer && AModes.Contains(spmExcludeFromOfferSum);
    const bool artefact = !AIgnoreExcludeOffer && AModes.Contains(spmBilledAmountArtefact);
    const bool discount = AContributor->PositionType() == optDiscount;
    const double* values =
        AContributor->SummedValues(&table, table.Names, position_sum ? &position_sum->Position(0) : nullptr);
    for (int32_t i = 0; i < table.Names.Count(); ++i) {
      const size_t k = static_cast<size_t>(i);
      if (exclude_offer && table.Offer[k]) continue;
      if (artefact && (!discount || !table.Billed[k])) continue;
      const double value = values[k];
      if (position_sum)  // made by TTotalSumHelper: its items are TTotalSumHelperFieldItem
        static_cast<TTotalSumHelperFieldItem*>(ASum.Items(i))
            ->AddTotalValueInline(vat_only ? 0.0 : value, value, ARate, AKey);
      else
        ASum.Items(i)->AddTotalValue(vat_only ? 0.0 : value, value, ARate, AKey);
    }
  };
  if (!modes.Contains(spmTotalPriceGroup)) {
    add(AItem, modes, AItem->GetEffectiveVATRateID(), AItem->GetEffectiveVATRate());
    return;
  }
  for (int32_t i = 0; i < AItem->ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(AItem->GetChild(i));
    if (!child) continue;
    const TSalesPositionModes child_modes = child->SalesPositionModes();
    if (!child_modes.Contains(spmVirtualVATTotal)) continue;
    add(child, child_modes, child->Field(sf::kTaxRateID)->AsInt64(), child->Field(sf::kTaxRate)->AsFloat());
  }
}

void TSalesPositionItem::AssignSums(TSalesPositionItem* ATarget, TCustomTotalSumHelper& ASum) {
  const TSumFieldTable& table = table_of(ASum);
  auto* running = dynamic_cast<TTotalSumHelper*>(&ASum);
  TCalculationLock lock(ATarget);
  auto write = [&](int32_t AIndex, double AValue) {
    const TFieldNameID field = table.Names.ID(AIndex);
    TFieldNameLock name_lock(ATarget->ChangeLockedFields(), field);
    ATarget->GetValueByName(field)->SetAsFloat(RoundSalesValue(ATarget, AValue));
  };
  if (SalesPositionModes().Contains(sptAmountIrrelevant)) {
    const TVATCalcMode mode = DocumentVATCalcMode();
    for (int32_t i = 0; i < ASum.Count(); ++i)
      write(i, running ? vat_consistent_total(mode, *running, table, i) : ASum.Items(i)->TotalValue());
    return;
  }
  const bool percent = PartAmountType() == oatPercent;
  const double offer_quantity = percent ? Field(sf::kAmount)->AsFloat() / 100 : 1.0;
  const double sale_quantity = percent ? Field(sf::kAmountOrder)->AsFloat() / 100 : 1.0;
  const bool amount_irrelevant = IsAmountIrrelevant();
  for (int32_t i = 0; i < ASum.Count(); ++i) {
    const size_t k = static_cast<size_t>(i);
    if (table.Billed[k] && !amount_irrelevant) continue;
    const double total = ASum.Items(i)->TotalValue();
    if (!table.TotalPrice[k]) {
      write(i, total);
    } else if (percent && table.Buy[k]) {
      write(i, 0.0);
    } else if (table.Offer[k]) {
      write(i, total * offer_quantity);
    } else if (table.Billed[k]) {
      if (table.BilledBase[k] < 0) continue;
      const double base = ASum.Items(table.BilledBase[k])->TotalValue();
      write(i, ATarget->Field(sf::kBilledPercent)->AsFloat() * (base * sale_quantity) / 100);
    } else {
      write(i, total * sale_quantity);
    }
  }
}

double TSalesPositionItem::GetVATConsistentTotal(TVATCalcMode AMode, TTotalSumHelper& ASum, std::string_view AField) {
  check_vat_mode(AMode);
  auto total_of = [&](std::string_view AName) -> const TCustomTotalSumHelperFieldItem* {
    return AName.empty() ? nullptr : ASum.ByFieldName(AName);
  };
  const TCustomTotalSumHelperFieldItem* own = total_of(AField);
  const double own_total = own ? own->TotalValue() : 0.0;
  const std::string_view tax = GetTaxAmountFieldName(AField);
  if (AMode == vcmVATExclIsBase && IsInclField(AField)) {
    const std::string excl = GetExclFieldName(AField);
    if (const auto* twin = total_of(excl); twin && !tax.empty())
      return twin->TotalValue() + ASum.VATList().GetTotalValue(tax);
  } else if (AMode == vcmVATInclIsBase && IsExclField(AField)) {
    if (const auto* twin = total_of(GetInclFieldName(AField)); twin && !tax.empty())
      return twin->TotalValue() - ASum.VATList().GetTotalValue(tax);
  }
  return own_total;
}

void TSalesPositionItem::ReCalcSubTotal() {
  if (!Owner()) QXAssert(false, "a sub-total needs an owner", kSalesModelUnit);
  TCalculationLock lock(this);
  const TSalesPositionModes modes = SalesPositionModes();
  TPositionSum sum(modes.Contains(sptAmountIrrelevant) ? group_table() : discount_table());
  if (modes.Contains(spmVirtualTotalFromRelated)) {
    const bool ignore_exclude = modes.Contains(spmVirtualTotalFromRelatedIgnoresExcludeOffer);
    for (TSalesPositionItem* target : FindRelatedTargets())
      if (target && target != this) AddPositionToSum(target, sum, ignore_exclude);
  } else {
    TCustomPersistentObject* owner = Owner();
    int32_t index = FSiblingIndexHint;
    if (index < 0 || index >= owner->ChildCount() || owner->GetChild(index) != this) index = owner->GetChildIndex(this);
    const bool last_sub_total_only = modes.Contains(spmReleateToLastSubTotal);
    for (int32_t i = index - 1; i >= 0; --i) {
      TSalesPositionItem* sibling = AsSalesPosition(owner->GetChild(i));
      if (!sibling) continue;
      const bool running_sub_total = sibling->SalesPositionModes().Contains(spmRelatedSubTotal);
      if (last_sub_total_only && !running_sub_total) continue;
      AddPositionToSum(sibling, sum, false);
      if (running_sub_total) break;
    }
  }
  AssignSums(this, sum);
  SaveVATListAsChilds(sum.VATList());
  TSalesItem* sales = SalesItem();
  TSalesPositionItem* container = sales && sales->Positions() ? sales->Positions() : RootPosition();
  container->ReCalcRelatedArticles(this);
}

void TSalesPositionItem::ReCalcTotalsByChilds() {
  if (FReCalcArticleTotalPricesByChildsUpdateCount != 0) return;
  TCountGuard guard(FReCalcArticleTotalPricesByChildsUpdateCount);
  TCalculationLock lock(this);
  TPositionSum sum(group_table());
  for (int32_t i = ChildCount() - 1; i >= 0; --i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    AddPositionToSum(child, sum, false);
    if (child->SalesPositionModes().Contains(spmRelatedSubTotal)) break;
  }
  AssignSums(this, sum);
  SaveVATListAsChilds(sum.VATList());
}

void TSalesPositionItem::ReCalcChildPrices() {
  TCalculationLock lock(this);
  const TSumFieldTable& table = child_price_table();
  TPositionSum sum(table);
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    const TSalesPositionModes child_modes = child->SalesPositionModes();
    if (child_modes.Contains(spmVirtualTotal) || child_modes.Contains(spmRelatedSubTotal)) continue;
    AddPositionToSum(child, sum, false);
  }
  const TVATCalcMode mode = DocumentVATCalcMode();
  auto total = [&](const TFieldName& AName) {
    return vat_consistent_total(mode, sum, table, table.Names.IndexOf(AName.ID()));
  };
  const TSalesPositionModes modes = SalesPositionModes();
  if (modes.Contains(spmSellChildPrices)) {
    Field(sf::kPrice)->SetAsFloat(total(sf::kPriceTot));
    Field(sf::kPriceIncl)->SetAsFloat(total(sf::kPriceTotIncl));
    Field(sf::kPriceSale)->SetAsFloat(total(sf::kPriceTotSale));
    Field(sf::kPriceSaleIncl)->SetAsFloat(total(sf::kPriceTotSaleIncl));
  }
  if (modes.Contains(spmBuyChildPrices)) {
    Field(sf::kPriceBuy)->SetAsFloat(total(sf::kPriceBuyTot));
    Field(sf::kPriceBuyIncl)->SetAsFloat(total(sf::kPriceBuyTotIncl));
  }
  Field(sf::kWeight)->SetAsFloat(total(sf::kWeightTotalOffer));
  Field(sf::kWeightSale)->SetAsFloat(total(sf::kWeightTotalSale));
  if (HasOwnVATRate()) ApplyDocumentVATMode();
  ReCalcArticleTotalPrices(true);
}

void TSalesPositionItem::GetCalculatedChildSumByPositionType(TOrderPartType APositionType, double& ATotalOfferIncl,
                                                             double& ATotalOfferExcl, double& ATotalSaleIncl,
                                                             double& ATotalSaleExcl, double& ATotalBuyOfferIncl,
                                                             double& ATotalBuyOfferExcl, double& ATotalBuySaleIncl,
                                                             double& ATotalBuySaleExcl) {
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child || (APositionType != optUnknown && child->PositionType() != APositionType)) continue;
    auto value = [child](const TFieldName& AName) { return child->Field(AName)->AsFloat(); };
    if (!child->SalesPositionModes().Contains(spmExcludeFromOfferSum)) {
      ATotalOfferIncl += value(sf::kPriceTotIncl);
      ATotalOfferExcl += value(sf::kPriceTot);
      ATotalBuyOfferIncl += value(sf::kPriceBuyTotOfferIncl);
      ATotalBuyOfferExcl += value(sf::kPriceBuyTotOffer);
    }
    ATotalSaleIncl += value(sf::kPriceTotSaleIncl);
    ATotalSaleExcl += value(sf::kPriceTotSale);
    ATotalBuySaleIncl += value(sf::kPriceBuyTotIncl);
    ATotalBuySaleExcl += value(sf::kPriceBuyTot);
    child->GetCalculatedChildSumByPositionType(APositionType, ATotalOfferIncl, ATotalOfferExcl, ATotalSaleIncl,
                                               ATotalSaleExcl, ATotalBuyOfferIncl, ATotalBuyOfferExcl,
                                               ATotalBuySaleIncl, ATotalBuySaleExcl);
  }
}

}  // namespace qx
