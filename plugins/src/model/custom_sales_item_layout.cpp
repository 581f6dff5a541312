// The order, numbers and report visibility of a sales item's children: alignment, numbering,
// report visibility and their renewal where something changed, sub-totals and collecting by type.

#include <algorithm>
#include <climits>
#include <exception>
#include <string>

#include "model/sales_position_item.h"

namespace qx {

namespace sf = sales_fields;

double TCustomSalesItem::IntPosNo() { return Field(sf::kIntPosNo)->AsFloat(); }
void TCustomSalesItem::SetIntPosNo(double AValue) { Field(sf::kIntPosNo)->SetAsFloat(AValue); }

bool TCustomSalesItem::VisibleOnReport() { return (Field(sf::kVisibleMode)->AsInteger() & 1) == 0; }
void TCustomSalesItem::SetVisibleOnReport(bool AValue) {
  TRecordFieldValue* mode = Field(sf::kVisibleMode);
  mode->SetAsInteger(AValue ? (mode->AsInteger() & ~1) : (mode->AsInteger() | 1));
}

bool TCustomSalesItem::PriceVisibleOnReport() { return (Field(sf::kVisibleMode)->AsInteger() & 2) == 0; }
void TCustomSalesItem::SetPriceVisibleOnReport(bool AValue) {
  TRecordFieldValue* mode = Field(sf::kVisibleMode);
  mode->SetAsInteger(AValue ? (mode->AsInteger() & ~2) : (mode->AsInteger() | 2));
}

void TCustomSalesItem::NumberChild(TCustomSalesItem* AChild, int32_t& ACounter, const std::string& APrefix,
                                   int32_t& AIntPosNo) {
  if (AChild->IsPosNoItem()) {
    ++ACounter;
    AChild->SetPosNo(APrefix + std::to_string(ACounter));
  } else {
    AChild->SetPosNo({});
  }
  ++AIntPosNo;
  AChild->SetIntPosNo(AIntPosNo);
}

void TCustomSalesItem::NumberPositions(TCustomSalesItem* AParent, int32_t& ACounter, const std::string& APrefix,
                                       int32_t& AIntPosNo) {
  TCalculationLock lock(this);
  const bool own_range = AParent->UseOwnChildPosNo();
  int32_t counter = own_range ? 0 : ACounter;
  const std::string prefix = own_range ? APrefix + std::to_string(ACounter) + "." : APrefix;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
    TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i));
    if (!child) continue;
    NumberChild(child, counter, prefix, AIntPosNo);
    NumberPositions(child, counter, prefix, AIntPosNo);
  }
  if (!own_range) ACounter = counter;
}

void TCustomSalesItem::UpdateReportVisibility(TCustomSalesItem* AParent, bool AParentChildsVisible) {
  TCalculationLock lock(this);
  const bool childs_visible = AParentChildsVisible && !AParent->HideChildsOnReport();
  TSalesPositionItem* parent_position = AsSalesPosition(AParent);
  const bool child_prices_visible = !(parent_position && parent_position->HasSetting(optHideChildPrices));
  for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
    TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i));
    if (!child) continue;
    child->SetVisibleOnReport(childs_visible && !child->HideOnReport() && child->IsDisplayVisible(false));
    TSalesPositionItem* position = AsSalesPosition(child);
    child->SetPriceVisibleOnReport(child_prices_visible && position && !position->HasSetting(optHidePrices));
    UpdateReportVisibility(child, childs_visible);
  }
}

bool TCustomSalesItem::IsAlignmentField(TFieldNameID AField) {
  return AField == sf::kArticleType || AField == sf::kPartSettingsID || AField == sf::kPosAlignment ||
         AField == sf::kDescr || AField == sf::kTaxRate;
}

void TCustomSalesItem::NoteLayoutChildChanged(int32_t AIndex) {
  if (AIndex < 0) AIndex = 0;
  FLayoutFirstChanged = std::min(FLayoutFirstChanged, AIndex);
  FLayoutLastChanged = std::max(FLayoutLastChanged, AIndex);
}

void TCustomSalesItem::NoteLayoutChanged(bool ASelf) {
  bool was_changed = FLayoutSelfChanged || FLayoutBelowChanged;
  if (ASelf)
    FLayoutSelfChanged = true;
  else
    FLayoutBelowChanged = true;
  // Each owner hears which child changed, up to the first owner that knew of a change already.
  TCustomSalesItem* child = this;
  while (!was_changed) {
    TCustomSalesItem* owner = AsSalesItem(child->Owner());
    if (!owner) break;
    // A position's hint spares the search of a long list (a full recalculation sets the hints).
    TSalesPositionItem* position = AsSalesPosition(child);
    owner->NoteLayoutChildChanged(position ? position->IndexInOwner() : owner->GetChildIndex(child));
    was_changed = owner->FLayoutSelfChanged || owner->FLayoutBelowChanged;
    owner->FLayoutBelowChanged = true;
    child = owner;
  }
}

void TCustomSalesItem::ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {
  if (!AItem) {
    FLayoutFirstChanged = 0;
    FLayoutLastChanged = INT32_MAX;
  } else {
    // The changed children after an insertion stand one further on.
    if (AAdded && FLayoutLastChanged >= AIndex && FLayoutLastChanged < INT32_MAX) ++FLayoutLastChanged;
    NoteLayoutChildChanged(AIndex);
  }
  NoteLayoutChanged(false);
}

void TCustomSalesItem::RenewLayout(TCustomSalesItem* AParent, int32_t& ACounter, const std::string& APrefix,
                                   int32_t& AIntPosNo, bool AParentChildsVisible, bool ARootVATVisible,
                                   bool AAsBefore) {
  TCalculationLock lock(this);
  const bool own_range = AParent->UseOwnChildPosNo();
  int32_t counter = own_range ? 0 : ACounter;
  const std::string prefix = own_range ? APrefix + std::to_string(ACounter) + "." : APrefix;
  const bool childs_visible = AParentChildsVisible && !AParent->HideChildsOnReport();
  TSalesPositionItem* parent_position = AsSalesPosition(AParent);
  TLayoutEntry entry;
  entry.ChildsVisible = childs_visible;
  entry.ChildPricesVisible = !(parent_position && parent_position->HasSetting(optHideChildPrices));
  entry.OwnerUSTDetail = parent_position && parent_position->IsUSTDetailSubTotal();
  entry.RootVATVisible = ARootVATVisible;
  entry.Prefix = prefix;
  const int32_t count = AParent->ChildCount();
  const int32_t first_changed = AParent->FLayoutFirstChanged;
  const int32_t last_changed = AParent->FLayoutLastChanged;
  AParent->FLayoutFirstChanged = INT32_MAX;
  AParent->FLayoutLastChanged = -1;
  // The state after the last child: what the last child was left with.
  auto last_exit = [&]() -> TCustomSalesItem* {
    for (int32_t i = count - 1; i >= 0; --i)
      if (TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i))) return child;
    return nullptr;
  };
  int32_t start = 0;
  // Reached as before, the children before the first changed one are as they were: the walk goes
  // on from what the one before it was left with.
  if (AAsBefore && first_changed > 0 && first_changed <= count) {
    for (int32_t i = first_changed - 1; i >= 0; --i)
      if (TCustomSalesItem* before = AsSalesItem(AParent->GetChild(i))) {
        counter = before->FLayoutExitCounter;
        AIntPosNo = before->FLayoutExitIntPosNo;
        break;
      }
    start = first_changed;
  }
  for (int32_t i = start; i < count; ++i) {
    TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i));
    if (!child) continue;
    entry.Counter = counter;
    entry.IntPosNo = AIntPosNo;
    const bool as_before = child->FLayoutEntry == entry;
    if (as_before && !child->FLayoutSelfChanged && !child->FLayoutBelowChanged) {
      // Nothing changed after this one either: the level ends as the last child was left.
      if (AAsBefore && i > last_changed) {
        if (TCustomSalesItem* last = last_exit()) {
          counter = last->FLayoutExitCounter;
          AIntPosNo = last->FLayoutExitIntPosNo;
        }
        break;
      }
      counter = child->FLayoutExitCounter;
      AIntPosNo = child->FLayoutExitIntPosNo;
      continue;
    }
    const bool renew_child = !as_before || child->FLayoutSelfChanged;
    child->FLayoutEntry = entry;
    child->SetVisibleOnReport(childs_visible && !child->HideOnReport() && child->IsDisplayVisible(false));
    TSalesPositionItem* position = AsSalesPosition(child);
    child->SetPriceVisibleOnReport(entry.ChildPricesVisible && position && !position->HasSetting(optHidePrices));
    NumberChild(child, counter, prefix, AIntPosNo);
    RenewLayout(child, counter, prefix, AIntPosNo, childs_visible, ARootVATVisible, !renew_child);
    child->FLayoutExitCounter = counter;
    child->FLayoutExitIntPosNo = AIntPosNo;
    child->FLayoutSelfChanged = false;
    child->FLayoutBelowChanged = false;
  }
  if (!own_range) ACounter = counter;
}

void TCustomSalesItem::AlignChildPositions() {
  if (!ChildsLoaded() || FLockChildAutoPosCount != 0) return;
  if (!FAlignmentFieldChanged && FAlignedListChangeCount == Childs().ChangeCount()) return;
  if (AlignVATTotalsOnly()) {
    FAlignedListChangeCount = Childs().ChangeCount();
    FAlignmentFieldChanged = false;
    return;
  }
  UpdateBracket update(this);
  // Noted before the bracket ends, which may set off changes that need another alignment; and only
  // under a calculation lock, since otherwise a move recalculates the document, which may change
  // the children meanwhile.
  const bool locked = IsCalculationLocked();
  TScopeExit note_aligned([this, locked] {
    if (!locked || std::uncaught_exceptions() > 0) return;
    FAlignedListChangeCount = Childs().ChangeCount();
    FAlignmentFieldChanged = false;
  });
  TSalesPositionItemList text_blocks, vat_totals, virtual_totals, aligned;
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    const TOrderPartType type = child->PositionType();
    if (type == optTextBlock) {
      if (child->OrderPartAlignment() != opalNone) text_blocks.Add(child);
    } else if (type == optVirtualVATTotal) {
      vat_totals.Add(child);
    } else if (child->SalesPositionModes().Contains(spmVirtualTotal)) {
      virtual_totals.Add(child);
    } else if (child->OrderPartAlignment() != opalNone) {
      aligned.Add(child);
    }
  }
  vat_totals.Sort("taxrate");
  aligned.Sort("descr");
  // A move can start a recalculation that aligns this item again; the moves below already do it.
  TCountGuard unlock(FLockChildAutoPosCount);
  // A move may start a recalculation of the document that deletes listed positions (VAT totals):
  // they are kept until the moves are done, and only those still here are moved.
  TKeptPositionList kept;
  for (TSalesPositionItemList* list : {&aligned, &vat_totals, &virtual_totals, &text_blocks})
    for (TSalesPositionItem* position : *list) kept.Add(position);
  // Children already in their aligned order leave the tree's shape as it was.
  TCustomPersistentObjectList::TShapeScope shape(Childs());
  auto move_by_alignment = [this](TSalesPositionItemList& AList) {
    for (TSalesPositionItem* position : AList) {
      if (position->Owner() != this) continue;
      const TOrderPartAlignment alignment = position->OrderPartAlignment();
      if (alignment == opalTop)
        position->MoveTo(this, mtpFirst);
      else if (alignment == opalBottom)
        position->MoveTo(this, mtpLast);
    }
  };
  move_by_alignment(aligned);
  for (TSalesPositionItem* position : vat_totals)
    if (position->Owner() == this) position->MoveTo(this, mtpLast);
  move_by_alignment(virtual_totals);
  move_by_alignment(text_blocks);
}

bool TCustomSalesItem::AlignVATTotalsOnly() {
  TSalesPositionItem* group = AsSalesPosition(this);
  if (!group || !IsCalculationLocked() || !group->SalesPositionModes().Contains(spmTotalChildPrices)) return false;
  TSalesPositionChildSums& kept = group->SyncChildSums();
  if (kept.CountOf(TSalesPositionChildSums::kAligned) > 0) return false;
  // Only the VAT totals move (to the end, by rate); they stand near the end, after the children
  // added since they were last moved there.
  const int32_t vat_count = kept.CountOf(TSalesPositionChildSums::kVATTotal);
  TSalesPositionItemList vat_totals;
  std::vector<TSalesPositionItem*> found;
  for (int32_t i = ChildCount() - 1; i >= 0 && static_cast<int32_t>(found.size()) < vat_count; --i)
    if (TSalesPositionItem* child = AsSalesPosition(GetChild(i)); child && child->PositionType() == optVirtualVATTotal)
      found.push_back(child);
  if (static_cast<int32_t>(found.size()) != vat_count) return false;
  for (auto it = found.rbegin(); it != found.rend(); ++it) vat_totals.Add(*it);
  vat_totals.Sort("taxrate");
  bool in_place = true;
  for (int32_t k = 0; k < vat_totals.Count(); ++k)
    if (GetChild(ChildCount() - vat_totals.Count() + k) != vat_totals.Items(k)) in_place = false;
  if (in_place) return true;
  UpdateBracket update(this);
  TCountGuard unlock(FLockChildAutoPosCount);
  TKeptPositionList kept_positions;
  for (TSalesPositionItem* position : vat_totals) kept_positions.Add(position);
  // The order changes (they are not in place), so no shape scope: it would copy and compare all
  // the children for that, and a position added at the end of a long list brings its owner here.
  for (TSalesPositionItem* position : vat_totals)
    if (position->Owner() == this) position->MoveTo(this, mtpLast);
  return true;
}

void TCustomSalesItem::ReCalcSubTotals(TCustomSalesItem* AContainer) {
  TCalculationLock lock(this);
  if (TSalesPositionItem* container = AsSalesPosition(AContainer)) {
    container->ReCalcKeptSubTotals();
    return;
  }
  TKeptPositionList sub_totals;
  std::vector<int32_t> indexes;
  for (int32_t i = 0; i < AContainer->ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(AContainer->GetChild(i)))
      if (child->SalesPositionModes().Contains(spmSubTotalPrices)) {
        sub_totals.Add(child);
        indexes.push_back(i);
      }
  for (int32_t i = 0; i < sub_totals.Count(); ++i) {
    TSalesPositionItem* sub_total = sub_totals.Items(i);
    if (sub_total->Owner() != AContainer) continue;
    sub_total->SetSiblingIndexHint(indexes[static_cast<size_t>(i)]);
    sub_total->ReCalcSubTotal();
  }
}

void TCustomSalesItem::CollectPositionsByType(TCustomSalesItem* AContainer, TSalesPositionItemList& AList,
                                              TOrderPartTypes ATypes, bool ARecursive,
                                              bool ASkipSellChildPriceArticles) {
  for (int32_t i = 0; i < AContainer->ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(AContainer->GetChild(i));
    if (!child) continue;
    const bool sells_child_prices = child->SalesPositionModes().Contains(spmSellChildPrices);
    const bool article = child->PositionType() == optArticel;
    if (ATypes.Contains(child->PositionType()) && !(ASkipSellChildPriceArticles && article && sells_child_prices))
      AList.Add(child);
    if (ARecursive && !(ASkipSellChildPriceArticles && article && !sells_child_prices))
      CollectPositionsByType(child, AList, ATypes, ARecursive, ASkipSellChildPriceArticles);
  }
}

}  // namespace qx
