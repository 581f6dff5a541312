/*
 * Gives a sales document that lives inside another one its link upwards, both as the object found
 * through the owner chain and as the stored id.
 */
#include "model/child_sales_item.h"

namespace qx {

namespace sf = sales_fields;

constinit const TCustomDBPersistentObjectClass TChildSalesItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TChildSalesItem>("TChildSalesItem", &TSalesItem::ClassInfo,
                                                        {.StorageParentField = "parentsalesid"});

TChildSalesItem::TChildSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                 int32_t AInsertPositionIndex)
    : TSalesItem(AOwner, AStorage, AInsertPositionIndex, false) {}

// Starts at the owner, so a document never finds itself, and passes over owners that are no
// header, such as the bill collection.
TSalesItem* TChildSalesItem::ParentSalesItem() const {
  for (TCustomPersistentObject* owner = Owner(); owner; owner = owner->Owner())
    if (auto* header = dynamic_cast<TSalesItem*>(owner)) return header;
  return nullptr;
}

int64_t TChildSalesItem::ParentSalesDBID() { return Field(sf::kParentSalesID)->AsInt64(); }

void TChildSalesItem::SetParentSalesDBID(int64_t AValue) { Field(sf::kParentSalesID)->SetAsInt64(AValue); }

}  // namespace qx
