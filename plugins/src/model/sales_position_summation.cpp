// Summation: what groups, sub-totals, discounts and articles priced by their children sum from
// other positions, by which rules, and how a sum is written back into a position.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "model/sales_item.h"
#include "model/sales_position_child_sums.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "model/sales_position_sub_total_sums.h"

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

// A running sum over the fields of one table. Positions are added exactly (Exact); Settle writes
// the exact sums into the helper's items and per-rate helpers, which the summing rules read.
class TPositionSum final : public TTotalSumHelper {
 public:
  explicit TPositionSum(const TSumFieldTable& ATable)
      : FTable(ATable), FPositions(static_cast<size_t>(ATable.Names.Count()), -1), FExact(ATable.Names.Count()) {
    // A table's names are distinct.
    for (int32_t i = 0; i < ATable.Names.Count(); ++i) AddField(ATable.Names.Name(i), i);
  }
  const TSumFieldTable& Table() const { return FTable; }
  // Where each summed field sat among the values of the last position read (positions made
  // alike keep their fields in the same places): for FieldAt.
  int32_t& Position(int32_t AIndex) { return FPositions[static_cast<size_t>(AIndex)]; }
  TExactPositionSums& Exact() { return FExact; }
  // The totals of ASums (per rate in the order the rates were met) as the helper's values.
  void Settle(const TExactPositionSums& ASums) {
    for (int32_t i = 0; i < Count() && i < ASums.FieldCount(); ++i)
      Items(i)->SetTotalValue(ASums.Totals()[static_cast<size_t>(i)].Value());
    for (const TExactPositionSums::TRate& rate : ASums.Rates()) {
      TVATTotalSumHelper* helper = VATList().ByVATRateDBID(rate.Key, true);
      for (int32_t i = 0; i < helper->CopiedCount() && i < ASums.FieldCount(); ++i)
        helper->Items(i)->SetTotalValue(rate.Sums[static_cast<size_t>(i)].Value());
    }
  }
  void Settle() { Settle(FExact); }
  // As made afresh (the value places stay as hints).
  void Reset() {
    TTotalSumHelper::Reset();
    FExact.Reset(FTable.Names.Count());
  }

 private:
  const TSumFieldTable& FTable;
  std::vector<int32_t> FPositions;
  TExactPositionSums FExact;
};

// A running sum for one summation, taken from the thread's sums of its table that are not in use
// and given back at the end: a group sums on every write of a child, and a sum made afresh
// allocates an item per field and per rate.
class TPooledPositionSum {
 public:
  explicit TPooledPositionSum(const TSumFieldTable& ATable) {
    std::vector<std::unique_ptr<TPositionSum>>& free = FreeSums(ATable);
    if (free.empty()) {
      FSum = std::make_unique<TPositionSum>(ATable);
      return;
    }
    FSum = std::move(free.back());
    free.pop_back();
    FSum->Reset();
  }
  ~TPooledPositionSum() {
    std::vector<std::unique_ptr<TPositionSum>>& free = FreeSums(FSum->Table());
    // Only a few are in use at once (a summation inside another's write-back).
    if (free.size() < kKept && free.capacity() > free.size()) free.push_back(std::move(FSum));
  }
  TPooledPositionSum(const TPooledPositionSum&) = delete;
  TPooledPositionSum& operator=(const TPooledPositionSum&) = delete;
  TPositionSum& operator*() const { return *FSum; }
  TPositionSum* operator->() const { return FSum.get(); }

 private:
  static constexpr size_t kKept = 8;
  static std::vector<std::unique_ptr<TPositionSum>>& FreeSums(const TSumFieldTable& ATable) {
    struct TFree {
      const TSumFieldTable* Table;
      std::vector<std::unique_ptr<TPositionSum>> Sums;
    };
    static thread_local std::vector<TFree> pools;
    for (TFree& pool : pools)
      if (pool.Table == &ATable) return pool.Sums;
    TFree& pool = pools.emplace_back(TFree{&ATable, {}});
    pool.Sums.reserve(kKept);
    return pool.Sums;
  }
  std::unique_ptr<TPositionSum> FSum;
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

// Adds AItem to the exact sums of ASum as S sums it; the helper's values follow with Settle.
void add_exact(TSalesPositionItem& S, TSalesPositionItem* AItem, TPositionSum& ASum, bool AIgnoreExcludeOffer) {
  // Not re-entered while filled: collecting a summing item's parts renews kept records only.
  static thread_local std::vector<TSumPart> parts;
  S.CollectSumParts(AItem, &ASum.Table(), AIgnoreExcludeOffer, &ASum.Position(0), parts);
  for (const TSumPart& part : parts) ASum.Exact().Add(part);
}

// A sub-total's or discount's table.
const TSumFieldTable& sub_total_table(TSalesPositionModes AModes) {
  return AModes.Contains(sptAmountIrrelevant) ? group_table() : discount_table();
}

// The end of a sub-total's calculation once its sum is made: S writes the sum into itself and its
// VAT totals, then the positions relating to it follow.
void finish_sub_total(TSalesPositionItem& S, TPositionSum& ASum) {
  ASum.Settle();
  S.AssignSums(&S, ASum);
  S.SaveVATListAsChilds(ASum.VATList());
  TSalesItem* sales = S.SalesItem();
  TSalesPositionItem* container = sales && sales->Positions() ? sales->Positions() : S.RootPosition();
  container->ReCalcRelatedArticles(&S);
}

}  // namespace

bool TSalesPositionItem::IsSumFieldAllowed(TSalesPositionItem* AItem, std::string_view AFieldName,
                                           TSalesPositionModes AModes) {
  if (AModes.Contains(spmExcludeFromOfferSum) && IsOfferField(AFieldName)) return false;
  if (AModes.Contains(spmBilledAmountArtefact) && (AItem->PositionType() != optDiscount || !IsBilledField(AFieldName)))
    return false;
  return true;
}

void TSalesPositionItem::CollectSumParts(TSalesPositionItem* AItem, const void* ATable, bool AIgnoreExcludeOffer,
                                         int32_t* APositions, std::vector<TSumPart>& AParts) {
  const TSumFieldTable& table = *static_cast<const TSumFieldTable*>(ATable);
  // The parts already there are filled again (their value lists keep their room).
  size_t used = 0;
  TScopeExit trim([&] { AParts.resize(used); });
  const TSalesPositionModes modes = AItem->SalesPositionModes();
  if (modes.Contains(spmVirtualTotal) &&
      !(modes.Contains(spmVirtualTotalFromRelated) && SalesPositionModes().Contains(spmVirtualTotalFromRelated)))
    return;
  auto add = [&](TSalesPositionItem* AContributor, TSalesPositionModes AModes, int64_t AKey, double ARate) {
    if (used == AParts.size()) AParts.emplace_back();
    TSumPart& part = AParts[used++];
    part.Skipped = 0;
    part.Key = AKey;
    part.Rate = ARate;
    part.VATOnly = AContributor->HasSetting(opsSumVATOnly);
    const bool exclude_offer = !AIgnoreExcludeOffer && AModes.Contains(spmExcludeFromOfferSum);
    const bool artefact = !AIgnoreExcludeOffer && AModes.Contains(spmBilledAmountArtefact);
    const bool discount = AContributor->PositionType() == optDiscount;
    const int32_t count = table.Names.Count();
    const double* values = AContributor->SummedValues(&table, table.Names, APositions);
    part.Values.assign(values, values + count);
    for (int32_t i = 0; i < count; ++i) {
      const size_t k = static_cast<size_t>(i);
      if ((exclude_offer && table.Offer[k]) || (artefact && (!discount || !table.Billed[k])))
        part.Skipped |= uint64_t{1} << i;
    }
  };
  if (!modes.Contains(spmTotalPriceGroup)) {
    add(AItem, modes, AItem->GetEffectiveVATRateID(), AItem->GetEffectiveVATRate());
    return;
  }
  auto add_vat_total = [&](TSalesPositionItem* AChild) {
    const TSalesPositionModes child_modes = AChild->SalesPositionModes();
    if (!child_modes.Contains(spmVirtualVATTotal)) return;
    add(AChild, child_modes, AChild->Field(sf::kTaxRateID)->AsInt64(), AChild->Field(sf::kTaxRate)->AsFloat());
  };
  // A group that kept its children knows its VAT totals without walking all of them.
  if (const std::vector<TSalesPositionItem*>* vat_totals = AItem->KeptVATTotals()) {
    for (TSalesPositionItem* child : *vat_totals) add_vat_total(child);
    return;
  }
  for (int32_t i = 0; i < AItem->ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(AItem->GetChild(i))) add_vat_total(child);
}

void TSalesPositionItem::AddPositionToSum(TSalesPositionItem* AItem, TTotalSumHelper& ASum, bool AIgnoreExcludeOffer) {
  const TSumFieldTable& table = table_of(ASum);
  auto* position_sum = dynamic_cast<TPositionSum*>(&ASum);
  std::vector<TSumPart> parts;
  CollectSumParts(AItem, &table, AIgnoreExcludeOffer, position_sum ? &position_sum->Position(0) : nullptr, parts);
  for (const TSumPart& part : parts) {
    if (position_sum) {
      position_sum->Exact().Add(part);
      continue;
    }
    for (int32_t i = 0; i < table.Names.Count(); ++i) {
      if (part.Skipped & (uint64_t{1} << i)) continue;
      const double value = part.Values[static_cast<size_t>(i)];
      ASum.Items(i)->AddTotalValue(part.VATOnly ? 0.0 : value, value, part.Rate, part.Key);
    }
  }
  // The helper's values follow at once, as for a helper filled field by field.
  if (position_sum) position_sum->Settle();
}

void TSalesPositionItem::AssignSums(TSalesPositionItem* ATarget, TCustomTotalSumHelper& ASum) {
  const TSumFieldTable& table = table_of(ASum);
  auto* running = dynamic_cast<TTotalSumHelper*>(&ASum);
  const bool amount_irrelevant_sum = SalesPositionModes().Contains(sptAmountIrrelevant);
  // Read only where the sums are taken by quantity, as before.
  const bool percent = !amount_irrelevant_sum && PartAmountType() == oatPercent;
  const double offer_quantity = percent ? Field(sf::kAmount)->AsFloat() / 100 : 1.0;
  const double sale_quantity = percent ? Field(sf::kAmountOrder)->AsFloat() / 100 : 1.0;
  const bool amount_irrelevant = !amount_irrelevant_sum && IsAmountIrrelevant();
  const TSalesRounding round(ATarget);
  // A per-rate sum written into a VAT total: kept, so that the same write-back into the same
  // unchanged values is skipped (a write in one rate of a group leaves the other rates' alone).
  TAssignedSums* kept = nullptr;
  if (!running) {
    if (!ATarget->FAssignedSums) ATarget->FAssignedSums = std::make_unique<TAssignedSums>();
    kept = ATarget->FAssignedSums.get();
    const TRecordFieldValue* billed = ATarget->RecordData().Find(sf::kBilledPercent);
    const double billed_percent = billed ? FloatOf(billed) : std::nan("");
    const uint32_t flags =
        (amount_irrelevant_sum ? 1u : 0u) | (percent ? 2u : 0u) | (amount_irrelevant ? 4u : 0u) | (billed ? 8u : 0u);
    const TRecordData& data = ATarget->RecordData();
    auto same = [](double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; };
    bool unchanged = kept->Summing == this && kept->Table == &table && kept->Flags == flags &&
                     kept->Decimals == round.Decimals() && same(kept->OfferQuantity, offer_quantity) &&
                     same(kept->SaleQuantity, sale_quantity) && same(kept->BilledPercent, billed_percent) &&
                     kept->Changes == ATarget->FValues.Changes() && kept->Count == data.Count() &&
                     kept->Positions == data.PositionCount() &&
                     kept->Totals.size() == static_cast<size_t>(ASum.Count());
    for (int32_t i = 0; unchanged && i < ASum.Count(); ++i)
      unchanged = same(kept->Totals[static_cast<size_t>(i)], ASum.Items(i)->TotalValue());
    if (unchanged) return;
    kept->Summing = nullptr;
    kept->Table = &table;
    kept->Flags = flags;
    kept->Decimals = round.Decimals();
    kept->OfferQuantity = offer_quantity;
    kept->SaleQuantity = sale_quantity;
    kept->BilledPercent = billed_percent;
    kept->Totals.resize(static_cast<size_t>(ASum.Count()));
    for (int32_t i = 0; i < ASum.Count(); ++i) kept->Totals[static_cast<size_t>(i)] = ASum.Items(i)->TotalValue();
  }
  {
    TCalculationLock lock(ATarget);
    auto write = [&](int32_t AIndex, double AValue) {
      const TFieldNameID field = table.Names.ID(AIndex);
      TRecordFieldValue* value = ATarget->GetValueByName(field);
      const double rounded = round(AValue);
      // Most sums come out as they were: the write would change nothing and set nothing off.
      const Variant& current = value->AsVariant();
      if (current.Type() == varDouble && current.AsDoubleRaw() == rounded) return;
      TFieldNameLock name_lock(ATarget->ChangeLockedFields(), field);
      value->SetAsFloat(rounded);
    };
    if (amount_irrelevant_sum) {
      const TVATCalcMode mode = DocumentVATCalcMode();
      for (int32_t i = 0; i < ASum.Count(); ++i)
        write(i, running ? vat_consistent_total(mode, *running, table, i) : ASum.Items(i)->TotalValue());
    } else {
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
  }
  // What the write-back left, once its lock (and whatever its end set off) is through.
  if (kept) {
    const TRecordData& data = ATarget->RecordData();
    const TRecordFieldValue* billed = data.Find(sf::kBilledPercent);
    kept->BilledPercent = billed ? FloatOf(billed) : std::nan("");
    kept->Flags = (kept->Flags & ~8u) | (billed ? 8u : 0u);
    kept->Changes = ATarget->FValues.Changes();
    kept->Count = data.Count();
    kept->Positions = data.PositionCount();
    kept->Summing = this;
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
  TPooledPositionSum pooled(sub_total_table(modes));
  TPositionSum& sum = *pooled;
  if (modes.Contains(spmVirtualTotalFromRelated)) {
    const bool ignore_exclude = modes.Contains(spmVirtualTotalFromRelatedIgnoresExcludeOffer);
    for (TSalesPositionItem* target : FindRelatedTargets())
      if (target && target != this) add_exact(*this, target, sum, ignore_exclude);
  } else {
    TCustomPersistentObject* owner = Owner();
    const int32_t index = IndexInOwner();
    const bool last_sub_total_only = modes.Contains(spmReleateToLastSubTotal);
    for (int32_t i = index - 1; i >= 0; --i) {
      TSalesPositionItem* sibling = AsSalesPosition(owner->GetChild(i));
      if (!sibling) continue;
      const bool running_sub_total = sibling->SalesPositionModes().Contains(spmRelatedSubTotal);
      if (last_sub_total_only && !running_sub_total) continue;
      add_exact(*this, sibling, sum, false);
      if (running_sub_total) break;
    }
  }
  finish_sub_total(*this, sum);
}

void TSalesPositionItem::ReCalcTotalsByChilds() {
  if (FReCalcArticleTotalPricesByChildsUpdateCount != 0) return;
  TCountGuard guard(FReCalcArticleTotalPricesByChildsUpdateCount);
  TCalculationLock lock(this);
  TPooledPositionSum pooled(group_table());
  TPositionSum& sum = *pooled;
  TSalesPositionChildSums& kept = SyncChildSums();
  // Without a running sub-total the group sums all its children: the kept sums are that sum.
  // Otherwise it sums back to the last running sub-total only, as it comes.
  if (kept.CountOf(TSalesPositionChildSums::kRunningSubTotal) == 0 && kept.Sums().Exact()) {
    sum.Settle(kept.Sums());
  } else {
    for (int32_t i = ChildCount() - 1; i >= 0; --i) {
      TSalesPositionItem* child = AsSalesPosition(GetChild(i));
      if (!child) continue;
      add_exact(*this, child, sum, false);
      if (child->SalesPositionModes().Contains(spmRelatedSubTotal)) break;
    }
    sum.Settle();
  }
  AssignSums(this, sum);
  SaveVATListAsChilds(sum.VATList());
}

TSalesPositionChildSums& TSalesPositionItem::SyncChildSums() {
  if (!FChildSums) FChildSums = std::make_unique<TSalesPositionChildSums>();
  FChildSums->Sync(*this);
  return *FChildSums;
}

const std::vector<TSalesPositionItem*>* TSalesPositionItem::KeptVATTotals() {
  if (SalesPositionModes().Contains(spmTotalChildPrices)) return SyncChildSums().VATTotals();
  return FChildSums && FChildSums->SyncedWith(*this) ? FChildSums->VATTotals() : nullptr;
}

void TSalesPositionItem::NoteChangedInOwner(TFieldNameID AField) {
  TSalesPositionItem* owner = AsSalesPosition(Owner());
  if (!owner) return;
  const bool kind_field = AField == kNoFieldName || AField == sf::kArticleType || AField == sf::kPartSettingsID ||
                          AField == sf::kPosAlignment;
  if (kind_field || PositionType() != optVirtualVATTotal) {
    if (owner->FChildSums) owner->FChildSums->NoteChanged(*this);
    if (owner->FSubTotalSums) owner->FSubTotalSums->NoteChanged(*this);
  }
  // A summing owner contributes through its VAT totals.
  if (TSalesPositionItem* grand = AsSalesPosition(owner->Owner())) {
    if (grand->FChildSums) grand->FChildSums->NoteChanged(*owner);
    if (grand->FSubTotalSums) grand->FSubTotalSums->NoteChanged(*owner);
  }
}

// The sums a summing position keeps of its children (sales_position_child_sums.h), here beside
// the group field table they are kept by.
void TExactPositionSums::Add(const TSumPart& APart, bool ASubtract) {
  TRate* rate = nullptr;
  for (TRate& candidate : FRates)
    if (candidate.Key == APart.Key) {
      rate = &candidate;
      break;
    }
  if (!rate) {
    rate = &FRates.emplace_back();
    rate->Key = APart.Key;
    rate->Rate = APart.Rate;
    rate->Sums.resize(static_cast<size_t>(FFieldCount));
  }
  const size_t count = std::min(APart.Values.size(), static_cast<size_t>(FFieldCount));
  for (size_t i = 0; i < count; ++i) {
    if (APart.Skipped & (uint64_t{1} << i)) continue;
    const double value = ASubtract ? -APart.Values[i] : APart.Values[i];
    if (!APart.VATOnly) FTotals[i].Add(value);
    rate->Sums[i].Add(value);
  }
}

void TExactPositionSums::Replace(const TSumPart& AOld, const TSumPart& ANew) {
  TRate* rate = nullptr;
  for (TRate& candidate : FRates)
    if (candidate.Key == ANew.Key) {
      rate = &candidate;
      break;
    }
  if (!rate) {
    // Not counted here before: as taking one out and adding the other.
    Add(AOld, true);
    Add(ANew);
    return;
  }
  const size_t count = std::min(ANew.Values.size(), static_cast<size_t>(FFieldCount));
  for (size_t i = 0; i < count; ++i) {
    if (ANew.Skipped & (uint64_t{1} << i)) continue;
    const double before = AOld.Values[i];
    const double after = ANew.Values[i];
    if (std::memcmp(&before, &after, sizeof before) == 0) continue;
    if (!ANew.VATOnly) {
      FTotals[i].Add(-before);
      FTotals[i].Add(after);
    }
    rate->Sums[i].Add(-before);
    rate->Sums[i].Add(after);
  }
}

bool TExactPositionSums::Exact() const {
  for (const TExactSum& total : FTotals)
    if (!total.Exact()) return false;
  for (const TRate& rate : FRates)
    for (const TExactSum& sum : rate.Sums)
      if (!sum.Exact()) return false;
  return true;
}

int32_t TSalesPositionChildSums::CountOf(uint8_t AKind) const {
  switch (AKind) {
    case kRunningSubTotal: return FRunningSubTotals;
    case kSubTotalPrices: return FSubTotalPrices;
    case kShipping: return FShipping;
    case kVATTotal: return static_cast<int32_t>(FVATTotals.size());
    case kAligned: return FAligned;
    case kSupplierPlanning: return FSupplierPlanning;
    default: return 0;
  }
}

const std::vector<TSalesPositionItem*>* TSalesPositionChildSums::VATTotals() const {
  for (size_t i = 0; i < FVATTotals.size(); ++i)
    for (size_t j = i + 1; j < FVATTotals.size(); ++j)
      if (FVATTotals[i]->Field(sf::kTaxRateID)->AsInt64() == FVATTotals[j]->Field(sf::kTaxRateID)->AsInt64())
        return nullptr;
  return &FVATTotals;
}

bool TSalesPositionChildSums::SyncedWith(const TSalesPositionItem& AGroup) const {
  return FValid && FDirty.empty() && FAdded.empty() && !FRematch;
}

void TSalesPositionChildSums::NoteListChange(TSalesPositionItem* AChild, bool AAdded) {
  if (!FValid || FRematch) return;
  if (!AChild) {
    FRematch = true;
    return;
  }
  if (AAdded) {
    FAdded.push_back(AChild);
    return;
  }
  const int32_t slot = AChild->FSumSlot;
  if (slot >= 0 && static_cast<size_t>(slot) < FRecords.size() && FRecords[static_cast<size_t>(slot)].Child == AChild &&
      FRecords[static_cast<size_t>(slot)].Serial == AChild->FSerial) {
    Leave(slot);
    return;
  }
  std::erase(FAdded, AChild);
}

void TSalesPositionChildSums::NoteChanged(TSalesPositionItem& AChild) {
  if (!FValid) return;
  const int32_t slot = AChild.FSumSlot;
  if (slot < 0 || static_cast<size_t>(slot) >= FRecords.size()) return;
  TRecord& record = FRecords[static_cast<size_t>(slot)];
  if (record.Child != &AChild || record.Serial != AChild.FSerial || record.Dirty) return;
  record.Dirty = true;
  FDirty.push_back(slot);
}

void TSalesPositionChildSums::Count(uint8_t AKind, int32_t ADelta) {
  if (AKind & kRunningSubTotal) FRunningSubTotals += ADelta;
  if (AKind & kSubTotalPrices) FSubTotalPrices += ADelta;
  if (AKind & kShipping) FShipping += ADelta;
  if (AKind & kAligned) FAligned += ADelta;
  if (AKind & kSupplierPlanning) FSupplierPlanning += ADelta;
}

void TSalesPositionChildSums::Rebuild(TSalesPositionItem& AGroup) {
  // The records are filled again in place (their parts keep their room): a full recalculation
  // rebuilds every group's records, and a large document's are many.
  const int32_t count = AGroup.ChildCount();
  if (FRecords.size() > static_cast<size_t>(count)) FRecords.resize(static_cast<size_t>(count));
  FFree.clear();
  for (size_t slot = FRecords.size(); slot-- > 0;) {
    TRecord& record = FRecords[slot];
    record.Child = nullptr;
    record.Dirty = record.Seen = record.Counted = false;
    record.Kind = 0;
    FFree.push_back(static_cast<int32_t>(slot));
  }
  FDirty.clear();
  FVATTotals.clear();
  FRunningSubTotals = FSubTotalPrices = FShipping = FAligned = FSupplierPlanning = 0;
  FSums.Reset(group_table().Names.Count());
  FValid = true;
  FRematch = false;
  FAdded.clear();
  // From the last child to the first, as a group sums: the VAT rates are met in that order.
  for (int32_t i = AGroup.ChildCount() - 1; i >= 0; --i)
    if (TSalesPositionItem* child = AsSalesPosition(AGroup.GetChild(i))) Renew(AGroup, FRecords[Join(AGroup, child)]);
}

int32_t TSalesPositionChildSums::Join(TSalesPositionItem& AGroup, TSalesPositionItem* AChild) {
  int32_t slot;
  if (!FFree.empty()) {
    slot = FFree.back();
    FFree.pop_back();
  } else {
    slot = static_cast<int32_t>(FRecords.size());
    FRecords.emplace_back();
  }
  TRecord& record = FRecords[static_cast<size_t>(slot)];
  record.Child = AChild;
  record.Serial = AChild->FSerial;
  record.Dirty = false;
  record.Seen = true;
  record.Kind = 0;
  record.Counted = false;
  AChild->FSumSlot = slot;
  return slot;
}

void TSalesPositionChildSums::Leave(int32_t ASlot) {
  TRecord& record = FRecords[static_cast<size_t>(ASlot)];
  if (record.Counted)
    for (const TSumPart& part : record.Parts) FSums.Add(part, true);
  Count(record.Kind, -1);
  if (record.Kind & kVATTotal) std::erase(FVATTotals, record.Child);
  record.Child = nullptr;
  record.Dirty = record.Seen = record.Counted = false;
  record.Kind = 0;
  FFree.push_back(ASlot);
}

void TSalesPositionChildSums::Renew(TSalesPositionItem& AGroup, TRecord& ARecord) {
  TSalesPositionItem* child = ARecord.Child;
  Count(ARecord.Kind, -1);
  const bool was_vat_total = ARecord.Kind & kVATTotal;
  const TSalesPositionModes modes = child->SalesPositionModes();
  const TOrderPartType type = child->PositionType();
  const TOrderPartSettings settings = child->OrderPartSettings();
  const bool aligned = type == optVirtualVATTotal        ? false
                       : modes.Contains(spmVirtualTotal) ? true
                                                         : child->OrderPartAlignment() != opalNone;
  const bool planning =
      type == optOrganisationalGroup ||
      (type == optArticel && (settings.Contains(opsSupplierPlaning) || settings.Contains(opsChildSupplierPlaning)));
  ARecord.Kind = (modes.Contains(spmRelatedSubTotal) ? kRunningSubTotal : 0) |
                 (modes.Contains(spmSubTotalPrices) ? kSubTotalPrices : 0) |
                 (type == optShippingCoast ? kShipping : 0) | (type == optVirtualVATTotal ? kVATTotal : 0) |
                 (aligned ? kAligned : 0) | (planning ? kSupplierPlanning : 0);
  Count(ARecord.Kind, 1);
  if (was_vat_total != static_cast<bool>(ARecord.Kind & kVATTotal)) {
    if (was_vat_total)
      std::erase(FVATTotals, child);
    else
      FVATTotals.push_back(child);
  }
  // The child's new parts beside its old ones. Collecting a summing child's parts may renew that
  // child's own kept sums first, so each depth has its own room (a deque keeps it in place).
  static thread_local std::deque<std::vector<TSumPart>> fresh_parts;
  static thread_local int32_t depth = 0;
  if (fresh_parts.size() <= static_cast<size_t>(depth)) fresh_parts.emplace_back();
  std::vector<TSumPart>& fresh = fresh_parts[static_cast<size_t>(depth)];
  {
    TCountGuard nested(depth);
    AGroup.CollectSumParts(child, &group_table(), false, nullptr, fresh);
  }
  bool same_shape = ARecord.Counted && fresh.size() == ARecord.Parts.size();
  for (size_t k = 0; same_shape && k < fresh.size(); ++k)
    same_shape = TExactPositionSums::SameShape(ARecord.Parts[k], fresh[k]);
  if (same_shape) {
    for (size_t k = 0; k < fresh.size(); ++k) FSums.Replace(ARecord.Parts[k], fresh[k]);
  } else {
    if (ARecord.Counted)
      for (const TSumPart& part : ARecord.Parts) FSums.Add(part, true);
    for (const TSumPart& part : fresh) FSums.Add(part);
  }
  // The old parts' room serves the next renewal at this depth.
  std::swap(ARecord.Parts, fresh);
  ARecord.Counted = true;
  ARecord.Dirty = false;
}

void TSalesPositionChildSums::Sync(TSalesPositionItem& AGroup) {
  if (!FValid) {
    Rebuild(AGroup);
    return;
  }
  if (FRematch) {
    // Children added, gone or moved: the kept records are matched with the children again.
    for (TRecord& record : FRecords) record.Seen = false;
    std::vector<int32_t> added;
    for (int32_t i = AGroup.ChildCount() - 1; i >= 0; --i) {
      TSalesPositionItem* child = AsSalesPosition(AGroup.GetChild(i));
      if (!child) continue;
      const int32_t slot = child->FSumSlot;
      if (slot >= 0 && static_cast<size_t>(slot) < FRecords.size()) {
        TRecord& record = FRecords[static_cast<size_t>(slot)];
        if (record.Child == child && record.Serial == child->FSerial && !record.Seen) {
          record.Seen = true;
          continue;
        }
      }
      added.push_back(i);
    }
    for (size_t slot = 0; slot < FRecords.size(); ++slot)
      if (FRecords[slot].Child && !FRecords[slot].Seen) Leave(static_cast<int32_t>(slot));
    for (const int32_t index : added) {
      const int32_t slot = Join(AGroup, AsSalesPosition(AGroup.GetChild(index)));
      FRecords[static_cast<size_t>(slot)].Dirty = true;
      FDirty.push_back(slot);
    }
    FRematch = false;
    FAdded.clear();
  }
  for (TSalesPositionItem* child : FAdded) {
    if (child->Owner() != &AGroup) continue;
    const int32_t slot = child->FSumSlot;
    if (slot >= 0 && static_cast<size_t>(slot) < FRecords.size() &&
        FRecords[static_cast<size_t>(slot)].Child == child &&
        FRecords[static_cast<size_t>(slot)].Serial == child->FSerial)
      continue;
    const int32_t joined = Join(AGroup, child);
    FRecords[static_cast<size_t>(joined)].Dirty = true;
    FDirty.push_back(joined);
  }
  FAdded.clear();
  // Renewing a child reads its values only; it changes nothing, so the list stays as it is.
  for (size_t d = 0; d < FDirty.size(); ++d) {
    TRecord& record = FRecords[static_cast<size_t>(FDirty[d])];
    if (record.Child && record.Dirty) Renew(AGroup, record);
  }
  FDirty.clear();
}

void TPackedPositionSums::Pack(const TExactPositionSums& ASums) {
  FFieldCount = ASums.FieldCount();
  FExact = ASums.Exact();
  FKeys.clear();
  FRates.clear();
  FCounts.clear();
  FPartials.clear();
  auto pack = [this](const std::vector<TExactSum>& ASumsOfFields) {
    for (const TExactSum& sum : ASumsOfFields) {
      // A count beyond a byte cannot come from sums of money; such a sum is not kept exact here.
      if (sum.PartialCount() > 255) FExact = false;
      FCounts.push_back(static_cast<uint8_t>(std::min(sum.PartialCount(), 255)));
      FPartials.insert(FPartials.end(), sum.PartialData(), sum.PartialData() + FCounts.back());
    }
  };
  pack(ASums.Totals());
  for (const TExactPositionSums::TRate& rate : ASums.Rates()) {
    FKeys.push_back(rate.Key);
    FRates.push_back(rate.Rate);
    pack(rate.Sums);
  }
  FKeys.shrink_to_fit();
  FRates.shrink_to_fit();
  FCounts.shrink_to_fit();
  FPartials.shrink_to_fit();
}

void TExactPositionSums::Add(const TPackedPositionSums& APacked, const std::vector<int32_t>* AFieldOf) {
  const size_t count = static_cast<size_t>(FFieldCount);
  const size_t packed_count = static_cast<size_t>(APacked.FFieldCount);
  // Where each packed sum's partials start: the sums of this one read the packed ones by field.
  static thread_local std::vector<size_t> starts;
  starts.resize(APacked.FCounts.size() + 1);
  starts[0] = 0;
  for (size_t i = 0; i < APacked.FCounts.size(); ++i) starts[i + 1] = starts[i] + APacked.FCounts[i];
  auto add = [&](std::vector<TExactSum>& ATo, size_t AFirst) {
    for (size_t i = 0; i < count; ++i) {
      const size_t k = AFirst + (AFieldOf ? static_cast<size_t>((*AFieldOf)[i]) : i);
      for (size_t p = starts[k]; p < starts[k + 1]; ++p) ATo[i].Add(APacked.FPartials[p]);
    }
  };
  add(FTotals, 0);
  for (size_t r = 0; r < APacked.FKeys.size(); ++r) {
    TRate* rate = nullptr;
    for (TRate& candidate : FRates)
      if (candidate.Key == APacked.FKeys[r]) {
        rate = &candidate;
        break;
      }
    if (!rate) {
      rate = &FRates.emplace_back();
      rate->Key = APacked.FKeys[r];
      rate->Rate = APacked.FRates[r];
      rate->Sums.resize(count);
    }
    add(rate->Sums, (r + 1) * packed_count);
  }
}

namespace {

// Where each field of ATable sits in the group table (null: ATable is the group table), for
// composing a sum of ATable from sums kept by the group table.
const std::vector<int32_t>* group_fields_of(const TSumFieldTable& ATable) {
  if (&ATable == &group_table()) return nullptr;
  static const std::vector<int32_t> discount = [] {
    std::vector<int32_t> map;
    const TSumFieldTable& table = discount_table();
    for (int32_t i = 0; i < table.Names.Count(); ++i) map.push_back(group_table().Names.IndexOf(table.Names.ID(i)));
    return map;
  }();
  QXAssert(&ATable == &discount_table(), "a sub-total table that is neither the group's nor a discount's",
           kSalesModelUnit);
  return &discount;
}

bool same_double(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }

bool same_parts(const std::vector<TSumPart>& A, const std::vector<TSumPart>& B) {
  if (A.size() != B.size()) return false;
  for (size_t k = 0; k < A.size(); ++k) {
    const TSumPart& a = A[k];
    const TSumPart& b = B[k];
    if (a.Key != b.Key || !same_double(a.Rate, b.Rate) || a.VATOnly != b.VATOnly || a.Skipped != b.Skipped ||
        a.Values.size() != b.Values.size())
      return false;
    if (!a.Values.empty() && std::memcmp(a.Values.data(), b.Values.data(), a.Values.size() * sizeof(double)) != 0)
      return false;
  }
  return true;
}

// Appends AFrom to ATo[0, AUsed) (the parts beyond keep their room for the next fill).
void append_parts(std::vector<TSumPart>& ATo, size_t& AUsed, const std::vector<TSumPart>& AFrom) {
  for (const TSumPart& part : AFrom) {
    if (AUsed == ATo.size()) ATo.emplace_back();
    TSumPart& to = ATo[AUsed++];
    to.Key = part.Key;
    to.Rate = part.Rate;
    to.VATOnly = part.VATOnly;
    to.Skipped = part.Skipped;
    to.Values.assign(part.Values.begin(), part.Values.end());
  }
}

// The sub-totals and discounts among AEntries, renewed one by one by their own walks, as far as
// they are still AContainer's children.
void recalc_walking(TSalesPositionItem& AContainer, const TKeptPositionList& AEntries, size_t AFrom) {
  for (size_t i = AFrom; i < static_cast<size_t>(AEntries.Count()); ++i) {
    TSalesPositionItem* entry = AEntries.Items(static_cast<int32_t>(i));
    if (entry->Owner() == &AContainer) entry->ReCalcSubTotal();
  }
}

}  // namespace

void TSalesPositionItem::ReCalcKeptSubTotals() {
  if (!FSubTotalSums) {
    bool any = false;
    for (int32_t i = 0; i < ChildCount() && !any; ++i)
      if (TSalesPositionItem* child = AsSalesPosition(GetChild(i)))
        any = child->SalesPositionModes().Contains(spmSubTotalPrices);
    if (!any) return;
    FSubTotalSums = std::make_unique<TSalesPositionSubTotalSums>();
  }
  FSubTotalSums->ReCalc(*this);
}

void TSalesPositionSubTotalSums::NoteChanged(TSalesPositionItem& AChild) {
  if (!FValid || &AChild == FRenewing) return;
  if (!FNoted.empty() && FNoted.back() == &AChild) return;
  // A long run of changes between two passes: rebuilding costs no more than taking them in.
  if (FNoted.size() > FEntries.size() + static_cast<size_t>(AChild.Owner() ? AChild.Owner()->ChildCount() : 0)) {
    FValid = false;
    FNoted.clear();
    return;
  }
  FNoted.push_back(&AChild);
}

int32_t TSalesPositionSubTotalSums::EntryAt(int32_t AIndex) const {
  auto it = std::lower_bound(FEntries.begin(), FEntries.end(), AIndex,
                             [](const TEntry& AEntry, int32_t AValue) { return AEntry.Index < AValue; });
  return it != FEntries.end() && it->Index == AIndex ? static_cast<int32_t>(it - FEntries.begin()) : -1;
}

void TSalesPositionSubTotalSums::Rebuild(TSalesPositionItem& AContainer) {
  FEntries.clear();
  FNoted.clear();
  int32_t running = -1;
  for (int32_t i = 0; i < AContainer.ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(AContainer.GetChild(i));
    if (!child) continue;
    // Each child learns where it stands: a noted change finds its block without a search.
    child->SetSiblingIndexHint(i);
    const TSalesPositionModes modes = child->SalesPositionModes();
    if (!modes.Contains(spmSubTotalPrices)) continue;
    TEntry& entry = FEntries.emplace_back();
    entry.Item = child;
    entry.Index = i;
    entry.Previous = running;
    entry.Modes = modes.Bits();
    if (modes.Contains(spmRelatedSubTotal)) running = static_cast<int32_t>(FEntries.size()) - 1;
  }
  FBlocks.resize(FEntries.size() + 1);
  for (TBlock& block : FBlocks) block.Dirty = true;
  FListChanges = AContainer.Childs().ChangeCount();
  FValid = true;
}

bool TSalesPositionSubTotalSums::TakeNoted(TSalesPositionItem& AContainer) {
  for (TSalesPositionItem* child : FNoted) {
    const int32_t index = child->IndexInOwner();
    if (index < 0 || child->Owner() != &AContainer) return false;
    const TSalesPositionModes modes = child->SalesPositionModes();
    const int32_t entry = EntryAt(index);
    if (entry >= 0) {
      if (modes.Bits() != FEntries[static_cast<size_t>(entry)].Modes) return false;
      // What it adds to the entries after it may have changed with it.
      FEntries[static_cast<size_t>(entry)].Noted = true;
      FEntries[static_cast<size_t>(entry)].OutputStamp = ++FStamp;
      continue;
    }
    if (modes.Contains(spmSubTotalPrices)) return false;
    // The block before the first entry after the child.
    auto after = std::lower_bound(FEntries.begin(), FEntries.end(), index,
                                  [](const TEntry& AEntry, int32_t AValue) { return AEntry.Index < AValue; });
    FBlocks[static_cast<size_t>(after - FEntries.begin())].Dirty = true;
  }
  FNoted.clear();
  return true;
}

void TSalesPositionSubTotalSums::RenewBlock(TSalesPositionItem& S, TSalesPositionItem& AContainer, int32_t ABlock) {
  TBlock& block = FBlocks[static_cast<size_t>(ABlock)];
  FRoom->BlockSums.Reset(group_table().Names.Count());
  const size_t b = static_cast<size_t>(ABlock);
  const int32_t first = b == 0 ? 0 : FEntries[b - 1].Index + 1;
  const int32_t end = b < FEntries.size() ? FEntries[b].Index : AContainer.ChildCount();
  // From the last to the first, as the walk meets them: the VAT rates join in that order.
  for (int32_t i = end - 1; i >= first; --i) {
    TSalesPositionItem* child = AsSalesPosition(AContainer.GetChild(i));
    if (!child) continue;
    S.CollectSumParts(child, &group_table(), false, nullptr, FRoom->Scratch);
    for (const TSumPart& part : FRoom->Scratch) FRoom->BlockSums.Add(part);
  }
  block.Sums.Pack(FRoom->BlockSums);
  block.Dirty = false;
  block.Stamp = ++FStamp;
}

bool TSalesPositionSubTotalSums::Renew(TSalesPositionItem& AContainer, int32_t AEntry) {
  TEntry& entry = FEntries[static_cast<size_t>(AEntry)];
  TSalesPositionItem& S = *entry.Item;
  const TSalesPositionModes modes = TSalesPositionModes::FromBits(entry.Modes);
  if (modes.Contains(spmVirtualTotalFromRelated)) {
    FRenewing = &S;
    TScopeExit reset([this] { FRenewing = nullptr; });
    S.ReCalcSubTotal();
    return true;
  }
  const bool last_only = modes.Contains(spmReleateToLastSubTotal);
  // The range: the blocks after the last running sub-total up to this entry (none for a discount
  // related to the last sub-total), the entries between them and that running sub-total.
  const int32_t first_block = last_only ? AEntry + 1 : entry.Previous + 1;
  const TSumFieldTable& table = sub_total_table(modes);
  // The entries it reads, from the nearest back; virtual sub-totals among them add nothing.
  const int32_t first_input = last_only ? entry.Previous : std::max(entry.Previous, 0);
  const int32_t last_input = last_only ? entry.Previous : AEntry - 1;
  const TRecordData& data = S.RecordData();
  const int32_t decimals = TCustomSalesItem::TSalesRounding(&S).Decimals();
  const TVATCalcMode vat_mode = S.DocumentVATCalcMode();
  bool as_before = entry.Renewed && !entry.Noted && entry.Changes == S.FValues.Changes() &&
                   entry.Count == data.Count() && entry.Positions == data.PositionCount() &&
                   entry.ChildListChanges == S.Childs().ChangeCount() && entry.Decimals == decimals &&
                   entry.VATMode == vat_mode;
  for (int32_t b = first_block; as_before && b <= AEntry; ++b) {
    const TBlock& block = FBlocks[static_cast<size_t>(b)];
    as_before = !block.Dirty && block.Stamp <= entry.Stamp;
  }
  for (int32_t k = first_input; as_before && k >= 0 && k <= last_input; ++k)
    as_before = FEntries[static_cast<size_t>(k)].OutputStamp <= entry.Stamp;
  if (as_before) return true;
  size_t used = 0;
  FRoom->InputEnds.clear();
  for (int32_t k = last_input; k >= 0 && k >= first_input; --k) {
    S.CollectSumParts(FEntries[static_cast<size_t>(k)].Item, &table, false, nullptr, FRoom->Scratch);
    append_parts(FRoom->Inputs, used, FRoom->Scratch);
    FRoom->InputEnds.push_back(used);
  }
  FRoom->Inputs.resize(used);
  for (int32_t b = first_block; b <= AEntry; ++b) {
    if (FBlocks[static_cast<size_t>(b)].Dirty) RenewBlock(S, AContainer, b);
    if (!FBlocks[static_cast<size_t>(b)].Sums.Exact()) return false;
  }
  entry.Renewed = false;
  // What it adds to the entries after it, before and after: they follow only when that changed.
  AContainer.CollectSumParts(&S, &group_table(), false, nullptr, FRoom->Output);
  {
    FRenewing = &S;
    TScopeExit reset([this] { FRenewing = nullptr; });
    TCalculationLock lock(&S);
    TPooledPositionSum pooled(table);
    TPositionSum& sum = *pooled;
    const std::vector<int32_t>* fields = group_fields_of(table);
    size_t input = 0;
    size_t from = 0;
    auto add_input = [&] {
      for (size_t i = from; i < FRoom->InputEnds[input]; ++i) sum.Exact().Add(FRoom->Inputs[i]);
      from = FRoom->InputEnds[input++];
    };
    // In the order of the walk back from the entry: each block, then the entry before it.
    if (last_only) {
      if (entry.Previous >= 0) add_input();
    } else {
      for (int32_t b = AEntry; b >= first_block; --b) {
        sum.Exact().Add(FBlocks[static_cast<size_t>(b)].Sums, fields);
        if (b >= 1) add_input();
      }
    }
    finish_sub_total(S, sum);
  }
  const TRecordData& after = S.RecordData();
  entry.Renewed = true;
  entry.Noted = false;
  entry.Changes = S.FValues.Changes();
  entry.Count = after.Count();
  entry.Positions = after.PositionCount();
  entry.ChildListChanges = S.Childs().ChangeCount();
  entry.Decimals = decimals;
  entry.VATMode = vat_mode;
  AContainer.CollectSumParts(&S, &group_table(), false, nullptr, FRoom->Scratch);
  if (!same_parts(FRoom->Output, FRoom->Scratch)) entry.OutputStamp = ++FStamp;
  entry.Stamp = FStamp;
  return true;
}

void TSalesPositionSubTotalSums::ReCalc(TSalesPositionItem& AContainer) {
  // The entries stay referenced for the pass: a renewal may delete positions.
  TKeptPositionList entries;
  // Entered again from inside a renewal (what its lock's end set off): walked as they come, and
  // the kept sums are made afresh next time.
  if (FBusy) {
    FValid = false;
    for (int32_t i = 0; i < AContainer.ChildCount(); ++i)
      if (TSalesPositionItem* child = AsSalesPosition(AContainer.GetChild(i)))
        if (child->SalesPositionModes().Contains(spmSubTotalPrices)) entries.Add(child);
    recalc_walking(AContainer, entries, 0);
    return;
  }
  if (!FValid || FListChanges != AContainer.Childs().ChangeCount() || !TakeNoted(AContainer)) Rebuild(AContainer);
  for (const TEntry& entry : FEntries) entries.Add(entry.Item);
  static thread_local std::deque<TRoom> rooms;
  static thread_local size_t depth = 0;
  if (rooms.size() <= depth) rooms.emplace_back();
  FRoom = &rooms[depth++];
  FBusy = true;
  TScopeExit idle([this] {
    FBusy = false;
    FRoom = nullptr;
    --depth;
  });
  for (size_t e = 0; e < static_cast<size_t>(entries.Count()); ++e) {
    // A renewal changed the children or the kinds of entries: the rest walk as they come.
    if (!FValid || FListChanges != AContainer.Childs().ChangeCount() || !TakeNoted(AContainer) ||
        e >= FEntries.size() || FEntries[e].Item != entries.Items(static_cast<int32_t>(e))) {
      FValid = false;
      recalc_walking(AContainer, entries, e);
      return;
    }
    FEntries[e].Item->SetSiblingIndexHint(FEntries[e].Index);
    if (!Renew(AContainer, static_cast<int32_t>(e))) {
      FEntries[e].Renewed = false;
      FEntries[e].OutputStamp = ++FStamp;
      FEntries[e].Item->ReCalcSubTotal();
    }
  }
}

void TSalesPositionItem::ReCalcChildPrices() {
  TCalculationLock lock(this);
  const TSumFieldTable& table = child_price_table();
  TPooledPositionSum pooled(table);
  TPositionSum& sum = *pooled;
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    const TSalesPositionModes child_modes = child->SalesPositionModes();
    if (child_modes.Contains(spmVirtualTotal) || child_modes.Contains(spmRelatedSubTotal)) continue;
    add_exact(*this, child, sum, false);
  }
  sum.Settle();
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
