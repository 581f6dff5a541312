#include "model/sales_position_item_list.h"

#include <algorithm>

#include "model/sales_position_item.h"

namespace qx {

TSalesPositionItemList::~TSalesPositionItemList() { Clear(); }

int32_t TSalesPositionItemList::IndexOf(const TSalesPositionItem* AItem) const {
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TSalesPositionItemList::Clear() {
  std::vector<TSalesPositionItem*> items;
  items.swap(FItems);
  if (FOwnsObjects)
    for (auto it = items.rbegin(); it != items.rend(); ++it) (*it)->DestroyByInterface();
}

void TSalesPositionItemList::Sort(std::string_view AFieldName) {
  FSortField = TFieldNameTable::Intern(AFieldName);
  const TFieldNameID field = FSortField;
  // A value without content sorts first; two values that do not compare either way count as equal,
  // so the order stays a strict weak one.
  auto less = [field](TSalesPositionItem* ALeft, TSalesPositionItem* ARight) {
    const Variant& left = ALeft->GetValueByName(field)->AsVariant();
    const Variant& right = ARight->GetValueByName(field)->AsVariant();
    if (left.IsClear() || right.IsClear()) return left.IsClear() && !right.IsClear();
    return CompareFieldValues(left, right) < 0 && CompareFieldValues(right, left) > 0;
  };
  std::stable_sort(FItems.begin(), FItems.end(), less);
}

}  // namespace qx
