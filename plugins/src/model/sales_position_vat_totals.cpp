// The VAT-total children of a summing position: one per VAT rate of its sum, made, renewed and
// deleted as the rates of what it sums come and go.

#include "host/exceptions.h"
#include "host/services/fibu.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// Deletes a position through its storage (records and object); without a storage the object
// leaves its owner the way a storage deletion does and is freed. The owner's contribution to its
// own owner changes with it.
void delete_position(TSalesPositionItem* APosition) {
  if (TSalesPositionItem* owner = AsSalesPosition(APosition->Owner())) owner->NoteChangedInOwner();
  if (TSalesQXDBPersistentStorage* storage = APosition->Storage()) {
    storage->Delete(APosition, true, true);
    return;
  }
  TCustomPersistentObject* owner = APosition->Owner();
  APosition->SetOwner(nullptr);
  if (owner) owner->ExecuteChange(pocChildDeleted, APosition);
  APosition->DestroyByInterface();
}

// Adds or removes one part setting; the write runs under the position's calculation lock, so the
// settings reaction (report visibility and numbering of the document) does not run for it.
void set_part_setting(TSalesPositionItem* APosition, TOrderPartSetting ASetting, bool AOn) {
  TOrderPartSettings settings = APosition->OrderPartSettings();
  if (settings.Contains(ASetting) == AOn) return;
  if (AOn)
    settings.Include(ASetting);
  else
    settings.Exclude(ASetting);
  TCalculationLock lock(APosition);
  APosition->SetOrderPartSettings(settings);
}

// The VAT-total children of APosition, in child order (or, for a group that keeps its children's
// sums up to date, in the order they were made: no walk over all children).
TKeptPositionList vat_total_children(TSalesPositionItem* APosition) {
  TKeptPositionList list;
  if (const std::vector<TSalesPositionItem*>* kept = APosition->KeptVATTotals()) {
    for (TSalesPositionItem* child : *kept) list.Add(child);
    return list;
  }
  for (int32_t i = 0; i < APosition->ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(APosition->GetChild(i));
        child && child->PositionType() == optVirtualVATTotal)
      list.Add(child);
  return list;
}

}  // namespace

void TSalesPositionItem::SaveVATListAsChilds(TTotalSumHelperVATList& AVATList) {
  AVATList.ClearZeroAmountItems();
  TKeptPositionList vat_totals = vat_total_children(this);
  for (int32_t r = 0; r < AVATList.Count(); ++r) {
    TVATTotalSumHelper* rate = AVATList.Items(r);
    AssignSums(GetVATTotalChild(rate->VARRateDBID(), vat_totals), *rate);
  }
  TSalesItem* sales = SalesItem();
  const bool may_delete_billed = sales && (sales->AllowDeleteOfBilledPositions() || sales->SalesType() == stBill);
  // From the last VAT total to the first (those made above are the last children).
  for (int32_t i = vat_totals.Count() - 1; i >= 0; --i) {
    TSalesPositionItem* child = vat_totals.Items(i);
    if (child->Owner() != this || child->PositionType() != optVirtualVATTotal) continue;
    if (AVATList.ByVATRateDBID(child->Field(sf::kTaxRateID)->AsInt64(), false)) {
      set_part_setting(child, opsBilledAmountArtefact, false);
    } else if (may_delete_billed || child->Field(sf::kPriceTotBilled)->AsFloat() == 0) {
      child->SetCalculationPending(false);
      if (child->IsCalculationLocked())
        QXAssert(false, "SaveVATListAsChilds tries to delete a IsCalculationLocked artice!", kSalesModelUnit);
      delete_position(child);
    } else {
      set_part_setting(child, opsBilledAmountArtefact, true);
    }
  }
}

TSalesPositionItem* TSalesPositionItem::GetVATTotalChild(int64_t AVATRateDBID) {
  TKeptPositionList vat_totals = vat_total_children(this);
  return GetVATTotalChild(AVATRateDBID, vat_totals);
}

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
    TCalculationLock lock(child);
    child->SetPositionType(optVirtualVATTotal);
    child->Field(sf::kTaxRateID)->SetAsInt64(AVATRateDBID);
    TSalesQXDBPersistentStorage* storage = Storage();
    if (IntfPtr<IExtFuncPluginFibu> fibu = storage ? storage->FibuPlugin()->GetFibu() : IntfPtr<IExtFuncPluginFibu>()) {
      child->Field(sf::kTaxRate)->SetAsFloat(fibu->Get_VATRate(AVATRateDBID));
      child->Field(sf::kDescr)->SetAsString(StringDataToStr(fibu->Get_VATRateCaption(AVATRateDBID, true, false)));
    }
    child->SetOrderPartSettings(IsStaticChild() ? TOrderPartSettings{} : TOrderPartSettings{opsHideChildsOnReport});
  }
  set_part_setting(child, opsRoundCurrency, HasSetting(opsRoundCurrency));
  return child;
}

void TSalesPositionItem::CopyToVATChildren(TFieldNameID AField) {
  const Variant value = Field(AField)->AsVariant();
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child || child->PositionType() != optVirtualVATTotal) continue;
    TCalculationLock child_lock(child);
    child->Field(AField)->SetAsVariant(value);
  }
}

}  // namespace qx
