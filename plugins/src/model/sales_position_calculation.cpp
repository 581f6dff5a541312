// The summations of positions (groups, sub-totals, discounts, articles priced by their children),
// the VAT-total children, related positions and article options, and the local-currency twins.

#include <algorithm>
#include <array>
#include <string>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/services/fibu.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

namespace {

const TFieldName kSelectedPosFields("selectedposfields");

// The length must be greater than the suffix, so a name that is nothing but the suffix does not
// count and cutting the suffix off always leaves a non-empty name.
bool ends_with_local_suffix(std::string_view AName) {
  const std::string_view suffix = kLocalCurrencySuffix;
  return AName.size() > suffix.size() && AName.substr(AName.size() - suffix.size()) == suffix;
}

// The fields of one kind of summation with what the summing rules need to know about each of
// them, by index (a sum's items and every per-rate sum's items follow the same order).
struct TSumFieldTable {
  // The index of a name in this set is the key to everything else: each vector below has one entry
  // per name, and the sums made from the table hold their items in the same order.
  TFieldNameSet Names;
  std::vector<int32_t> ExclTwin;    // incl field: index of its excl twin, else -1
  std::vector<int32_t> InclTwin;    // excl field: index of its incl twin, else -1
  // The two negative values differ in vat_consistent_total: -1 rules out deriving the field from
  // its twin, while -2 still allows it, with a tax total of 0.
  std::vector<int32_t> TaxAmount;   // index of the tax amount field; -1 none; -2 named but not summed
  std::vector<int32_t> BilledBase;  // billed field: index of the sale field it is billed from, else -1
  std::vector<uint8_t> Incl, Offer, Billed, TotalPrice, Buy;

  explicit TSumFieldTable(const std::vector<std::string>& ANames) {
    // All names go in before any index is looked up, because a twin, tax or base field may stand
    // later in the list than the field that refers to it.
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
      // A billed field is traced to its sale field with the local suffix taken off and put back.
      // So "pricetotbilled" leads to "pricetotsale", and its local twin to the local twin of
      // "pricetotsale". Other billed fields, and those whose sale field is not in this table, keep
      // -1, which makes AssignSums leave them alone for discounts.
      if (Billed.back()) {
        const bool local = ends_with_local_suffix(name);
        std::string document = local ? name.substr(0, name.size() - std::string_view(kLocalCurrencySuffix).size()) : name;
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
  // Built once on first use and never moved: SummedValues compares the table's address to decide
  // whether its kept values belong to it, so each kind of summation needs one lasting table.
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
    // Adding the fields in table order is what makes Items(i) of the sum match index i of the
    // table; AddPositionToSum and AssignSums depend on it.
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
  // A running sum carries its table. A per-rate sum does not, so it is recognised by its item
  // count and its first and last field names. A new table must differ from the others in at least
  // one of these, or the first match wins.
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
  // Tries the item at the same index first, which is the normal case, and searches by name only
  // when a rate's items do not line up. A rate without the field adds nothing.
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
  // The field that is not the base of the document's VAT mode is derived from its twin, so that
  // net plus tax equals gross exactly. Example with excl as base: net 150.00 with tax 19.00 at one
  // rate and 3.50 at another gives 172.50 gross, even if the separately rounded gross amounts add
  // up to 172.51. Fields without a twin or tax field return their own total.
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

// Deletes a position through its storage (records and object); without a storage the object
// leaves its owner the way a storage deletion does and is freed.
void delete_position(TSalesPositionItem* APosition) {
  if (TSalesQXDBPersistentStorage* storage = APosition->Storage()) {
    storage->Delete(APosition, true, true);
    return;
  }
  // The owner is remembered first because SetOwner(nullptr) clears it, and it is told of the
  // deletion only after the child has let go. The pointer must not be used after this function.
  TCustomPersistentObject* owner = APosition->Owner();
  APosition->SetOwner(nullptr);
  if (owner) owner->ExecuteChange(pocChildDeleted, APosition);
  APosition->DestroyByInterface();
}

// Adds or removes one part setting; the write runs under the position's calculation lock, so the
// settings reaction (report visibility and numbering of the document) does not run for it.
void set_part_setting(TSalesPositionItem* APosition, TOrderPartSetting ASetting, bool AOn) {
  TOrderPartSettings settings = APosition->OrderPartSettings();
  // Nothing is written when the setting already has the wanted state, so repeated recalculations
  // do not touch the field.
  if (settings.Contains(ASetting) == AOn) return;
  if (AOn)
    settings.Include(ASetting);
  else
    settings.Exclude(ASetting);
  TCalculationLock lock(APosition);
  APosition->SetOrderPartSettings(settings);
}

bool lists_field(const std::string& ALines, std::string_view AField) {
  // Compares whole lines without regard to case. The cast to unsigned char is needed because
  // std::tolower is undefined for negative char values.
  for (const std::string& line : TSalesStringList::SplitLines(ALines))
    if (line.size() == AField.size() &&
        std::equal(line.begin(), line.end(), AField.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
      return true;
  return false;
}

// The VAT-total children of APosition, in child order.
TKeptPositionList vat_total_children(TSalesPositionItem* APosition) {
  // The result is a separate list, so callers can create and delete children while they go through
  // it without upsetting the child indexes.
  TKeptPositionList list;
  for (int32_t i = 0; i < APosition->ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(APosition->GetChild(i)); child && child->PositionType() == optVirtualVATTotal)
      list.Add(child);
  return list;
}

bool is_below(TSalesPositionItem* APosition, TCustomPersistentObject* ARoot) {
  // Starts at the owner, so a position is not below itself. Used to drop candidates that have left
  // the tree since the candidate list was built.
  for (TCustomPersistentObject* owner = APosition->Owner(); owner; owner = owner->Owner())
    if (owner == ARoot) return true;
  return false;
}

// One counter per thread, shared by all documents on it: a structure change in one document makes
// the candidate lists of the others rebuild as well, which costs time but does no harm.
uint64_t& related_epoch() {
  thread_local uint64_t epoch = 1;
  return epoch;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Summations

bool TSalesPositionItem::IsSumFieldAllowed(TSalesPositionItem* AItem, std::string_view AFieldName,
                                           TSalesPositionModes AModes) {
  // AddPositionToSum applies the same two rules inline through the table's Offer and Billed flags;
  // a change here must be made there too.
  if (AModes.Contains(spmExcludeFromOfferSum) && IsOfferField(AFieldName)) return false;
  if (AModes.Contains(spmBilledAmountArtefact) && (AItem->PositionType() != optDiscount || !IsBilledField(AFieldName)))
    return false;
  return true;
}

// Adds one position to the sum, under its own VAT rate or, for a total-price group, split by rate.
// Virtual totals are left out because they repeat amounts of other positions; the exception is a
// total from related positions that is read by another total of that kind. AIgnoreExcludeOffer
// lifts both the offer exclusion and the billed-artefact restriction.
void TSalesPositionItem::AddPositionToSum(TSalesPositionItem* AItem, TTotalSumHelper& ASum,
                                          bool AIgnoreExcludeOffer) {
  const TSumFieldTable& table = table_of(ASum);
  auto* position_sum = dynamic_cast<TPositionSum*>(&ASum);
  const TSalesPositionModes modes = AItem->SalesPositionModes();
  if (modes.Contains(spmVirtualTotal) &&
      !(modes.Contains(spmVirtualTotalFromRelated) && SalesPositionModes().Contains(spmVirtualTotalFromRelated)))
    return;
  auto add = [&](TSalesPositionItem* AContributor, TSalesPositionModes AModes, int64_t AKey, double ARate) {
    // With opsSumVATOnly the first amount handed over is 0 while the second, which goes with the
    // rate and key, keeps the full value.
    const bool vat_only = AContributor->HasSetting(opsSumVATOnly);
    const bool exclude_offer = !AIgnoreExcludeOffer && AModes.Contains(spmExcludeFromOfferSum);
    const bool artefact = !AIgnoreExcludeOffer && AModes.Contains(spmBilledAmountArtefact);
    const bool discount = AContributor->PositionType() == optDiscount;
    // The values come from the contributor's own buffer and are valid only until its next
    // SummedValues call, so they are used up within this loop.
    const double* values =
        AContributor->SummedValues(&table, table.Names, position_sum ? &position_sum->Position(0) : nullptr);
    for (int32_t i = 0; i < table.Names.Count(); ++i) {
      const size_t k = static_cast<size_t>(i);
      if (exclude_offer && table.Offer[k]) continue;
      if (artefact && (!discount || !table.Billed[k])) continue;
      const double value = values[k];
      if (position_sum)  // made by TTotalSumHelper: its items are TTotalSumHelperFieldItem
        static_cast<TTotalSumHelperFieldItem*>(ASum.Items(i))->AddTotalValueInline(vat_only ? 0.0 : value, value, ARate, AKey);
      else
        ASum.Items(i)->AddTotalValue(vat_only ? 0.0 : value, value, ARate, AKey);
    }
  };
  // A total-price group mixes rates, so it is not added itself. Its VAT-total children are added
  // instead, each under its stored rate: a group with 100 at one rate and 50 at another
  // contributes two amounts. A group without such children adds nothing, so its own totals must be
  // recalculated before its parent's.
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

// Writes the sum into ATarget, which is this position or one of its VAT-total children. The modes,
// the amount type and the percentages come from this position, so a discount's per-rate children
// are scaled just as the discount itself is.
void TSalesPositionItem::AssignSums(TSalesPositionItem* ATarget, TCustomTotalSumHelper& ASum) {
  const TSumFieldTable& table = table_of(ASum);
  // Null for a per-rate sum. Such a sum has no rate list to derive twins from, so its totals are
  // written as they are.
  auto* running = dynamic_cast<TTotalSumHelper*>(&ASum);
  TCalculationLock lock(ATarget);
  auto write = [&](int32_t AIndex, double AValue) {
    const TFieldNameID field = table.Names.ID(AIndex);
    // The field stays listed as change-locked while it is written, so UpdateLocalCurrencyTwin
    // gives up if the write leads to it for the same field.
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
  // For a percentage part the amount is the percentage: amount 10 gives the factor 0.1, so a total
  // of 200 becomes 20. Offer and sale have separate amounts and therefore separate factors.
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
      // A percentage part has no purchase price of its own, so its buy totals are set to 0 rather
      // than to a share of the sum.
      write(i, 0.0);
    } else if (table.Offer[k]) {
      write(i, total * offer_quantity);
    } else if (table.Billed[k]) {
      if (table.BilledBase[k] < 0) continue;
      // The billed amount is worked out from the sale total, not from the summed billed amounts.
      // With a base of 200, a sale amount of 10 percent and 50 percent billed, the result is 50 *
      // (200 * 0.1) / 100 = 10. The billed percentage is read from ATarget, so a VAT-total child
      // uses its own.
      const double base = ASum.Items(table.BilledBase[k])->TotalValue();
      write(i, ATarget->Field(sf::kBilledPercent)->AsFloat() * (base * sale_quantity) / 100);
    } else {
      write(i, total * sale_quantity);
    }
  }
}

// The same rule as vat_consistent_total, but looked up by name, so it works for a sum of any field
// list. A field that is not in the sum counts as 0 unless its twin can supply it. Keep the two
// functions in step.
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

void TSalesPositionItem::SaveVATListAsChilds(TTotalSumHelperVATList& AVATList) {
  // Rates whose amounts are zero are dropped first, so they get no child, and a child left from an
  // earlier calculation is treated as outdated by the second loop.
  AVATList.ClearZeroAmountItems();
  TKeptPositionList vat_totals = vat_total_children(this);
  for (int32_t r = 0; r < AVATList.Count(); ++r) {
    TVATTotalSumHelper* rate = AVATList.Items(r);
    // GetVATTotalChild appends the children it makes to vat_totals, so the second loop sees them
    // too.
    AssignSums(GetVATTotalChild(rate->VARRateDBID(), vat_totals), *rate);
  }
  TSalesItem* sales = SalesItem();
  const bool may_delete_billed = sales && (sales->AllowDeleteOfBilledPositions() || sales->SalesType() == stBill);
  // From the last VAT total to the first (those made above are the last children).
  for (int32_t i = vat_totals.Count() - 1; i >= 0; --i) {
    TSalesPositionItem* child = vat_totals.Items(i);
    // Entries that have changed owner or type since the list was made, such as duplicates removed
    // by GetVATTotalChild, are passed over.
    if (child->Owner() != this || child->PositionType() != optVirtualVATTotal) continue;
    if (AVATList.ByVATRateDBID(child->Field(sf::kTaxRateID)->AsInt64(), false)) {
      set_part_setting(child, opsBilledAmountArtefact, false);
    } else if (may_delete_billed || child->Field(sf::kPriceTotBilled)->AsFloat() == 0) {
      // The pending calculation is cancelled before the deletion, so that none is still owed to a
      // position that no longer exists.
      child->SetCalculationPending(false);
      if (child->IsCalculationLocked())
        QXAssert(false, "SaveVATListAsChilds tries to delete a IsCalculationLocked artice!", kSalesModelUnit);
      delete_position(child);
    } else {
      // A rate that is gone from the sum but already has a billed amount is kept and marked,
      // because deleting the child would lose what was billed. The mark is taken off again above
      // when the rate returns.
      set_part_setting(child, opsBilledAmountArtefact, true);
    }
  }
}

const double* TSalesPositionItem::SummedValues(const void* ATable, const TFieldNameSet& ANames, int32_t* APositions) {
  const TRecordData& data = RecordData();
  TSummedValues& kept = FSummedValues;
  // The values are reused while the caller sums by the same table and the record data still
  // matches the shape taken last time. There is one buffer per position, so switching between
  // tables reads the fields again.
  if (kept.Table == ATable && kept.Shape.Matches(data))
    return kept.Values.data();
  kept.Values.resize(static_cast<size_t>(ANames.Count()));
  for (int32_t i = 0; i < ANames.Count(); ++i) {
    // Stands in for the position hint when the caller keeps none; whatever FieldAt stores in it is
    // dropped. A field the record does not have counts as 0.
    int32_t unknown = -1;
    const TRecordFieldValue* value = FieldAt(ANames.ID(i), APositions ? APositions[i] : unknown, false);
    kept.Values[static_cast<size_t>(i)] = value ? FloatOf(value) : 0.0;
  }
  kept.Table = ATable;
  kept.Shape.Take(data);
  return kept.Values.data();
}

TSalesPositionItem* TSalesPositionItem::GetVATTotalChild(int64_t AVATRateDBID) {
  TKeptPositionList vat_totals = vat_total_children(this);
  return GetVATTotalChild(AVATRateDBID, vat_totals);
}

// Returns the child for the rate and makes it when missing. When several children carry the same
// rate, the first is kept and the others are deleted from the back, so their amounts cannot be
// counted twice.
TSalesPositionItem* TSalesPositionItem::GetVATTotalChild(int64_t AVATRateDBID, TKeptPositionList& AVATTotals) {
  std::vector<TSalesPositionItem*> found;
  for (TSalesPositionItem* child : AVATTotals)
    if (child->Owner() == this && child->PositionType() == optVirtualVATTotal &&
        child->Field(sf::kTaxRateID)->AsInt64() == AVATRateDBID)
      found.push_back(child);
  while (found.size() > 1) {
    TSalesPositionItem* extra = found.back();
    found.pop_back();
    extra->SetCalculationPending(false);
    delete_position(extra);
  }
  TSalesPositionItem* child = found.empty() ? nullptr : found.front();
  if (!child) {
    child = TSalesPositionItem::Create(this, nullptr, -1);
    AVATTotals.Add(child);
    // The type, rate and settings are filled in under the child's calculation lock, so the
    // half-made child does not start calculations of its own.
    TCalculationLock lock(child);
    child->SetPositionType(optVirtualVATTotal);
    child->Field(sf::kTaxRateID)->SetAsInt64(AVATRateDBID);
    TSalesQXDBPersistentStorage* storage = Storage();
    // Without a storage or the plugin the child still gets its rate ID, but neither the rate nor
    // the caption is filled in.
    if (IntfPtr<IExtFuncPluginFibu> fibu = storage ? storage->FibuPlugin()->GetFibu() : IntfPtr<IExtFuncPluginFibu>()) {
      child->Field(sf::kTaxRate)->SetAsFloat(fibu->Get_VATRate(AVATRateDBID));
      child->Field(sf::kDescr)->SetAsString(StringDataToStr(fibu->Get_VATRateCaption(AVATRateDBID, true, false)));
    }
    child->SetOrderPartSettings(IsStaticChild() ? TOrderPartSettings{} : TOrderPartSettings{opsHideChildsOnReport});
  }
  // Done for existing children as well, since this position's setting may have changed. It comes
  // before AssignSums writes to the child, because RoundSalesValue is given the child as the
  // position to round for.
  set_part_setting(child, opsRoundCurrency, HasSetting(opsRoundCurrency));
  return child;
}

// Recalculates a sub-total or discount from its related positions or from the siblings above it,
// stores the per-rate children, and only then updates the positions related to it, so that they
// read the new totals.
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
    // The remembered index is only a hint: it is used when the child at that place is really this
    // position, otherwise the owner is searched.
    if (index < 0 || index >= owner->ChildCount() || owner->GetChild(index) != this) index = owner->GetChildIndex(this);
    const bool last_sub_total_only = modes.Contains(spmReleateToLastSubTotal);
    // Goes upwards and stops at the nearest running sub-total, which is included because it
    // already covers what stands above it. For siblings 10, 20, sub-total 30 and 5, the sum is 5 +
    // 30 = 35. With spmReleateToLastSubTotal the 5 is skipped and the sum is 30.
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
  // Writing the totals and the VAT children can lead back here; a nested call returns at once and
  // leaves the work to the outer one.
  if (FReCalcArticleTotalPricesByChildsUpdateCount != 0) return;
  TCountGuard guard(FReCalcArticleTotalPricesByChildsUpdateCount);
  TCalculationLock lock(this);
  TPositionSum sum(group_table());
  for (int32_t i = ChildCount() - 1; i >= 0; --i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    AddPositionToSum(child, sum, false);
    // A running sub-total already contains the children before it, so reading from the last child
    // can stop there. Going on would count them twice.
    if (child->SalesPositionModes().Contains(spmRelatedSubTotal)) break;
  }
  AssignSums(this, sum);
  SaveVATListAsChilds(sum.VATList());
}

// The totals of the children become the unit prices of this article, and its own totals follow
// from those: children of 3.00 and 4.50 make a price of 7.50. Sale and buy prices are taken over
// only when their mode is set, the weights in either case.
void TSalesPositionItem::ReCalcChildPrices() {
  TCalculationLock lock(this);
  const TSumFieldTable& table = child_price_table();
  TPositionSum sum(table);
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    const TSalesPositionModes child_modes = child->SalesPositionModes();
    // Totals and sub-totals among the children repeat their siblings' amounts and would be counted
    // twice.
    if (child_modes.Contains(spmVirtualTotal) || child_modes.Contains(spmRelatedSubTotal)) continue;
    AddPositionToSum(child, sum, false);
  }
  const TVATCalcMode mode = DocumentVATCalcMode();
  auto total = [&](const TFieldName& AName) {
    // A field passed to this helper must be one of child_price_table, since the index is used
    // without a check.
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
  // Must come last, as it works from the unit prices and weights set above.
  ReCalcArticleTotalPrices(true);
}

// Adds to the caller's variables without resetting them, so the caller has to start them at 0. A
// matching child and its matching descendants both count.
void TSalesPositionItem::GetCalculatedChildSumByPositionType(TOrderPartType APositionType, double& ATotalOfferIncl,
                                                             double& ATotalOfferExcl, double& ATotalSaleIncl,
                                                             double& ATotalSaleExcl, double& ATotalBuyOfferIncl,
                                                             double& ATotalBuyOfferExcl, double& ATotalBuySaleIncl,
                                                             double& ATotalBuySaleExcl) {
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    // A child of another type is skipped together with everything below it; optUnknown accepts
    // every type.
    if (!child || (APositionType != optUnknown && child->PositionType() != APositionType)) continue;
    auto value = [child](const TFieldName& AName) { return child->Field(AName)->AsFloat(); };
    // Keeps only this child's own amounts out of the offer totals. Its descendants are still
    // visited and judged by their own modes.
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

void TSalesPositionItem::CopyToVATChildren(TFieldNameID AField) {
  const Variant value = Field(AField)->AsVariant();
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child || child->PositionType() != optVirtualVATTotal) continue;
    // The lock keeps the copied value from starting a recalculation in the child.
    TCalculationLock child_lock(child);
    child->Field(AField)->SetAsVariant(value);
  }
}

// ---------------------------------------------------------------------------------------------
// Related positions

void TSalesPositionItem::RelatedStructureChanged() { ++related_epoch(); }

// The list is rebuilt only when the epoch has moved on, so any change to the tree or to the
// relations must be reported through RelatedStructureChanged. The reference points at the kept
// list; callers that write to positions take a copy, since a write may cause a rebuild.
const std::vector<TSalesPositionItem*>& TSalesPositionItem::RelatedPositionCandidates() {
  if (FRelatedCandidatesEpoch != related_epoch()) {
    FRelatedCandidates.clear();
    ForEachDescendant(this, [this](TSalesPositionItem* APosition) {
      if (APosition->HasRelatedPositions()) FRelatedCandidates.push_back(APosition);
    });
    FRelatedCandidatesEpoch = related_epoch();
  }
  return FRelatedCandidates;
}

bool TSalesPositionItem::CollectRelatedPositions(TSalesPositionItem* APosition,
                                                 std::unique_ptr<TSalesPositionItemList>& AList) {
  auto take = [&](TSalesPositionItem* ADescendant) {
    if (!ADescendant->IsRelatedTo(APosition)) return;
    // The list is made on the first hit, so AList can still be null after a search without result.
    if (!AList) AList = std::make_unique<TSalesPositionItemList>(false);
    AList->Add(ADescendant);
  };
  if (AsSalesPosition(Owner())) {
    ForEachDescendant(this, take);
  } else {
    // A root keeps the positions that relate to any others; a position that left the tree since is
    // skipped.
    const std::vector<TSalesPositionItem*> candidates = RelatedPositionCandidates();
    for (TSalesPositionItem* candidate : candidates)
      if (is_below(candidate, this)) take(candidate);
  }
  return AList && AList->Count() > 0;
}

std::vector<TSalesPositionItem*> TSalesPositionItem::FindRelatedTargets() {
  const std::vector<std::string> lines = TSalesStringList::SplitLines(Field(sf::kRelatedPositionUIDs)->AsString());
  std::vector<TSalesPositionItem*> targets(lines.size(), nullptr);
  size_t open = 0;
  for (const std::string& line : lines)
    if (!line.empty()) ++open;
  if (open == 0) return targets;
  std::vector<TSalesPositionItem*> stack;
  TSalesPositionItem* root = RootPosition();
  // Children are pushed last to first, so the stack yields them in document order and the first
  // position with a matching UID wins. The root itself is not looked at.
  for (int32_t i = root->ChildCount() - 1; i >= 0; --i)
    if (TSalesPositionItem* child = AsSalesPosition(root->GetChild(i))) stack.push_back(child);
  while (!stack.empty() && open > 0) {
    TSalesPositionItem* position = stack.back();
    stack.pop_back();
    const std::string uid = position->GlobalRecordUID();
    if (!uid.empty())
      for (size_t l = 0; l < lines.size(); ++l)
        if (!targets[l] && lines[l] == uid) {
          // Several lines may name the same position; each is filled and counted, and the search
          // ends as soon as no line is open.
          targets[l] = position;
          --open;
        }
    for (int32_t i = position->ChildCount() - 1; i >= 0; --i)
      if (TSalesPositionItem* child = AsSalesPosition(position->GetChild(i))) stack.push_back(child);
  }
  return targets;
}

// This position is the root or subtree that is searched, and ASalesPosition is the one that
// changed. It is skipped itself, so a position related to itself does not start over.
void TSalesPositionItem::ReCalcRelatedArticles(TSalesPositionItem* ASalesPosition) {
  std::unique_ptr<TSalesPositionItemList> related;
  if (!CollectRelatedPositions(ASalesPosition, related)) return;
  for (TSalesPositionItem* position : *related)
    if (position != ASalesPosition) position->ApplyRelatedChange();
}

void TSalesPositionItem::ApplyRelatedChange() {
  if (PositionType() == optArticleOption)
    ApplyArticleOption();
  else if (SalesPositionModes().Contains(spmVirtualTotalFromRelated))
    ReCalcSubTotal();
}

void TSalesPositionItem::ApplyArticleOption() {
  TCalculationLock lock(this);
  const std::vector<std::string> fields = TSalesStringList::SplitLines(Field(kSelectedPosFields)->AsString());
  // The sale amount acts as the switch: above 0 the targets receive the option's values, at 0 or
  // below the listed fields of the targets are set to null.
  const bool selected = Field(sf::kAmountOrder)->AsFloat() > 0;
  const bool to_childs = HasSetting(opsApplyOptionToChilds);
  for (TSalesPositionItem* target : FindRelatedTargets()) {
    if (!target || target == this) continue;
    // While this count is raised, MirrorToRelatedPositions returns at once for the target, so the
    // value written here is not sent back to the option.
    TCountGuard guard(target->FReleatedValueUpdateCount);
    for (const std::string& name : fields) {
      if (name.empty()) continue;
      const TFieldNameID field = TFieldNameTable::Intern(name);
      const Variant value = selected ? Field(field)->AsVariant() : Variant::Null();
      target->Field(field)->SetAsVariant(value);
      if (!to_childs) continue;
      std::vector<TSalesPositionItem*> below;
      ForEachDescendant(target, [&](TSalesPositionItem* APosition) {
        // The option may itself lie below its target. Writing to it would overwrite the source,
        // and for an unselected option would wipe its own values. The positions are collected
        // before the writes, so the walk is finished when they start.
        if (APosition != this) below.push_back(APosition);
      });
      for (TSalesPositionItem* position : below) {
        TCountGuard below_guard(position->FReleatedValueUpdateCount);
        position->Field(field)->SetAsVariant(value);
      }
    }
  }
}

// The opposite direction of ApplyArticleOption: a field changed on this position is copied to the
// positions that relate to it and list that field in "selectedposfields".
void TSalesPositionItem::MirrorToRelatedPositions(TRecordFieldValue* AField) {
  if (FReleatedValueUpdateCount != 0) return;
  TSalesPositionItem* root = RootPosition();
  if (root->RelatedPositionCandidates().empty()) return;
  // Stays raised through the loop, so if a related position writes the field back here, the change
  // is not mirrored a second time.
  TCountGuard guard(FReleatedValueUpdateCount);
  const std::vector<TSalesPositionItem*> candidates = root->RelatedPositionCandidates();
  // Field and value are taken out of AField before the loop, so the writes below all use the value
  // as it was on entry.
  const TFieldNameID field = AField->FieldNameID();
  const Variant value = AField->AsVariant();
  for (TSalesPositionItem* related : candidates) {
    if (related == this || !is_below(related, root) || !related->IsRelatedTo(this)) continue;
    if (!lists_field(related->Field(kSelectedPosFields)->AsString(), TFieldNameTable::Name(field))) continue;
    related->Field(field)->SetAsVariant(value);
  }
}

// ---------------------------------------------------------------------------------------------
// Local-currency twins

void TSalesPositionItem::UpdateLocalCurrencyTwin(TRecordFieldValue* AField) {
  const TFieldNameID field = AField->FieldNameID();
  TFieldNameLock lock(ChangeLockedFields(), field);
  // The field is already locked, either by a summation writing it or by an update of the twins in
  // progress, so its twin is left alone.
  if (!lock.Added()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage || !storage->IsPositionCurrencyField(field)) return;
  TSalesItem* sales = SalesItem();
  if (!sales) return;
  const std::string& name = TFieldNameTable::Name(field);
  const bool local = ends_with_local_suffix(name);
  const TFieldNameID twin = TFieldNameTable::Intern(
      local ? name.substr(0, name.size() - std::string_view(kLocalCurrencySuffix).size())
            : GetLocalCurrencyFieldName(name));
  // Ends the ping-pong between the twins: writing the document field locks it and writes the local
  // one, whose own update finds the document field locked and stops here. Otherwise the converted
  // value would be converted back and could alter the amount just entered.
  if (ChangeLockedFields().Contains(twin)) return;
  const int64_t currency = CurrencyDBID();
  // The currency -1 stands for the local currency. The direction follows from which twin changed,
  // and both directions use the document's exchange-rate date.
  const double value = local ? ConvertCurrencyValue(-1, currency, AField->AsFloat(), sales->GetSalesCurrExDateID())
                             : ConvertCurrencyValue(currency, -1, AField->AsFloat(), sales->GetSalesCurrExDateID());
  Field(twin)->SetAsFloat(value);
}

void TSalesPositionItem::ReCalcLocalCurrencyFields() {
  TCalculationLock lock(this);
  // The children come first and are taken from a list made beforehand; one that has changed owner
  // in the meantime is skipped.
  for (TSalesPositionItem* child : TKeptPositionList::ChildsOf(this))
    if (child->Owner() == this) child->ReCalcLocalCurrencyFields();
  const TSalesPositionModes modes = SalesPositionModes();
  // Groups and virtual totals hold summed amounts, so their fields are not converted one by one;
  // their children have already been handled above.
  if (modes.Contains(spmTotalPriceGroup) || modes.Contains(spmVirtualTotal)) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  for (TFieldNameID field : storage->PositionCurrencyFields()) UpdateLocalCurrencyTwin(Field(field));
}

}  // namespace qx
