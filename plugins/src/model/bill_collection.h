#pragma once

#include <cstdint>

#include "host/services/bill.h"
#include "model/sales_item.h"

namespace qx {

class TBillItem;

// The bills of one order: the order's second, static child, whose children are TBillItem. Offered
// to other plug-ins as IBillCollection, by which they find it among the order's children. Adding
// or removing a bill makes the order recompute its billed amounts, except while the order is
// inside an update bracket.
class TBillCollection : public TSalesCollection, public IBillCollection {
  QX_PERSISTENT_CLASS(TBillCollection, TCustomDBPersistentObjectClass)

 public:
  using TSalesCollection::TSalesCollection;

  // The order that owns the collection; null when it has none.
  TSalesItem* OwnerSalesItem() const;
  // The first bill whose "billid" is ABillID; null when there is none.
  TBillItem* GetByBillID(int64_t ABillID);

  void DoChildsChanged(TCustomPersistentObject* AObject, int32_t AChange) override;
  const TCustomPersistentObjectClass& GetChildClass() const override;
  int32_t GetGlobalImageIndex() override { return 136; }
  bool IsStaticChild() override { return true; }

  // One reference count for every view of the object.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    return TSalesCollection::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TSalesCollection::_AddRef(); }
  int32_t _Release() override { return TSalesCollection::_Release(); }

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;
};

}  // namespace qx
