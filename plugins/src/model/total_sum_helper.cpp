/*
 * Keeps named running totals and the same fields split by VAT rate. Adding to a field of a
 * TTotalSumHelper also adds the VAT share to that field in the helper of the rate, which
 * FindByVATRateDBID supplies on first use. That helper copies the owner's fields as they are then,
 * so fields belong before the first addition. Clearing moves per-rate helpers to a spare list,
 * from which they may return under another rate, so pointers to them must not be kept across it.
 */
#include "model/total_sum_helper.h"

namespace qx {

std::unique_ptr<TCustomTotalSumHelperFieldItem> TCustomTotalSumHelper::CreateFieldItem(std::string_view AFieldName) {
  return std::make_unique<TCustomTotalSumHelperFieldItem>(this, std::string(AFieldName));
}

TCustomTotalSumHelperFieldItem* TCustomTotalSumHelper::AddField(std::string_view AFieldName) {
  const int32_t first = IndexByFieldName(AFieldName);
  // Count() is read before the append, so a new name gets the index its own item will take: adding
  // a, b, a records 0, 1, 0.
  return AddField(AFieldName, first < 0 ? Count() : first);
}

TCustomTotalSumHelperFieldItem* TCustomTotalSumHelper::AddField(std::string_view AFieldName,
                                                                int32_t AFirstIndexOfName) {
  std::unique_ptr<TCustomTotalSumHelperFieldItem> item = CreateFieldItem(AFieldName);
  item->FFirstIndexOfName = AFirstIndexOfName;
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

TCustomTotalSumHelperFieldItem* TCustomTotalSumHelper::ByFieldName(std::string_view AFieldName) const {
  int32_t index = IndexByFieldName(AFieldName);
  return index < 0 ? nullptr : Items(index);
}

int32_t TCustomTotalSumHelper::IndexByFieldName(std::string_view AFieldName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->FieldName() == AFieldName) return static_cast<int32_t>(i);
  return -1;
}

bool TCustomTotalSumHelper::IsZeroAmountItem() const {
  // The comparison is exact: 4 and -4 cancel to zero, but a rounding residue such as 0.1 + 0.2 -
  // 0.3 counts as a value.
  for (const auto& item : FItems)
    if (item->TotalValue() != 0.0) return false;
  return true;
}

std::unique_ptr<TCustomTotalSumHelperFieldItem> TTotalSumHelper::CreateFieldItem(std::string_view AFieldName) {
  return std::make_unique<TTotalSumHelperFieldItem>(this, std::string(AFieldName));
}

TVATTotalSumHelper* TTotalSumHelperVATList::FindByVATRateDBID(int64_t AVATRateDBID, bool AllowCreate) {
  TVATTotalSumHelper* found = nullptr;
  for (const auto& rate_sum : FItems)
    if (rate_sum->VARRateDBID() == AVATRateDBID) {
      found = rate_sum.get();
      break;
    }
  if (!found && AllowCreate) {
    // A spare helper made from the same fields serves as a new one.
    while (!FSpare.empty()) {
      std::unique_ptr<TVATTotalSumHelper> spare = std::move(FSpare.back());
      FSpare.pop_back();
      // Owner fields are only appended, so equal counts mean equal fields. A spare made before a
      // field was added fails this and is destroyed here.
      if (spare->Count() != FOwner->Count() || spare->CopiedCount() != spare->Count()) continue;
      spare->FVARRateDBID = AVATRateDBID;
      FItems.push_back(std::move(spare));
      found = FItems.back().get();
      break;
    }
  }
  if (!found && AllowCreate) {
    auto rate_sum = std::make_unique<TVATTotalSumHelper>(AVATRateDBID);
    // The owner's items in its order: the first item of each name sits where the owner's does.
    for (int32_t i = 0; i < FOwner->Count(); ++i)
      rate_sum->AddField(FOwner->Items(i)->FieldName(), FOwner->Items(i)->FirstIndexOfName());
    // Set after the loop, this lets AddTotalValueInline pick these items by index without
    // comparing names.
    rate_sum->FCopiedCount = rate_sum->Count();
    FItems.push_back(std::move(rate_sum));
    found = FItems.back().get();
  }
  if (found) {
    FLast = found;
    FLastRateDBID = AVATRateDBID;
  }
  return found;
}

double TTotalSumHelperVATList::GetTotalValue(std::string_view AFieldName) const {
  double total = 0.0;
  for (const auto& rate_sum : FItems)
    if (TCustomTotalSumHelperFieldItem* item = rate_sum->ByFieldName(AFieldName)) total += item->TotalValue();
  return total;
}

void TTotalSumHelperVATList::Clear() {
  for (std::unique_ptr<TVATTotalSumHelper>& rate_sum : FItems) {
    // Zeroed here because reuse changes only the rate ID and would carry old sums over.
    rate_sum->ZeroTotals();
    FSpare.push_back(std::move(rate_sum));
  }
  FItems.clear();
  // Otherwise ByVATRateDBID could return a helper that is no longer in the list.
  FLast = nullptr;
}

void TTotalSumHelper::Reset() {
  ZeroTotals();
  FVATList.Clear();
}

void TTotalSumHelperVATList::ClearZeroAmountItems() {
  // Going backwards, an erase shifts only entries already checked, and the remaining rates keep
  // their order.
  for (size_t i = FItems.size(); i-- > 0;)
    if (FItems[i]->IsZeroAmountItem()) {
      if (FLast == FItems[i].get()) FLast = nullptr;
      FSpare.push_back(std::move(FItems[i]));
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace qx
