#pragma once

#include <cstdint>

#include "model/sales_item.h"

namespace qx {

// A sales document owned by another sales document (a bill inside its order). Stored in
// "sales_sales" like every header; its record points to the document above it through
// "parentsalesid". It has no bills of its own and never books stock.
class TChildSalesItem : public TSalesItem {
  QX_PERSISTENT_CLASS(TChildSalesItem, TCustomDBPersistentObjectClass)

 public:
  TChildSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex);

  // The nearest header up the owner chain (for a bill: the order that owns its collection); null
  // when there is none.
  TSalesItem* ParentSalesItem() const;
  // "parentsalesid".
  int64_t ParentSalesDBID();
  void SetParentSalesDBID(int64_t AValue);

  bool HasBills() const override { return false; }
  bool GetNeedStockProcessing() override { return false; }
  // The storage fills "parentsalesid" with the DBID of the parent document.
  TCustomDBPersistentObject* GetStorageParentFieldOwner() override { return ParentSalesItem(); }
};

}  // namespace qx
