/*
 * Builds order parts into a tree: a part creates its child list on construction, and a list
 * creates the parts it is asked to add. Part and list getters hand out counted references to those
 * same objects, so a caller's changes reach the tree.
 */
#include "services/order_part.h"

#include <algorithm>

namespace qx {

TQXOrderPart::TQXOrderPart() : FChilds(new TQXOrderPartList) {}
TQXOrderPart::~TQXOrderPart() = default;

// The wrapper points at FDetails itself, so it must not outlive the part.
IntfPtr<INamedVariantListData> TQXOrderPart::Get_Details() {
  return IntfPtr<INamedVariantListData>(new TNamedVariantListData(&FDetails, false));
}

IntfPtr<IOrderPartList> TQXOrderPart::Get_Childs() { return IntfPtr<IOrderPartList>(FChilds.get()); }

TQXOrderPartList::TQXOrderPartList() = default;
TQXOrderPartList::~TQXOrderPartList() = default;

TQXOrderPart* TQXOrderPartList::Add() {
  FItems.emplace_back(new TQXOrderPart);
  return FItems.back().get();
}

IntfPtr<IOrderPart> TQXOrderPartList::Do_Add() { return IntfPtr<IOrderPart>(Add()); }

IntfPtr<IOrderPart> TQXOrderPartList::Get_Last() {
  return FItems.empty() ? IntfPtr<IOrderPart>() : IntfPtr<IOrderPart>(FItems.back().get());
}

IntfPtr<IOrderPart> TQXOrderPartList::Get_Item(int32_t Index) {
  if (Index < 0 || Index >= Get_Count()) return {};
  return IntfPtr<IOrderPart>(FItems[static_cast<size_t>(Index)].get());
}

// Any mode but smShippingLast moves payment fees. Shipping, article, fee with smShippingLast
// becomes article, fee, shipping.
void TQXOrderPartList::Do_Sort(TOrderPartListSortMode ASortMode) {
  const TOrderPartType last = ASortMode == smShippingLast ? optShippingCoast : optPaymentFee;
  std::stable_partition(FItems.begin(), FItems.end(),
                        [last](const IntfPtr<TQXOrderPart>& p) { return p->Get_OrderPartType() != last; });
}

}  // namespace qx
