/*
 * Ties bills to the order that owns them. A change among the children first takes the inherited
 * path and then reaches the order, whose ReCalcBillTotal brings its billed amounts up to date.
 */
#include "model/bill_collection.h"

#include "model/bill_item.h"

namespace qx {

constinit const TCustomDBPersistentObjectClass TBillCollection::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TBillCollection>("TBillCollection", &TSalesCollection::ClassInfo);

TSalesItem* TBillCollection::OwnerSalesItem() const { return dynamic_cast<TSalesItem*>(Owner()); }

TBillItem* TBillCollection::GetByBillID(int64_t ABillID) {
  // Children of another class are skipped, not treated as an error.
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (auto* bill = dynamic_cast<TBillItem*>(GetChild(i)); bill && bill->BillID() == ABillID) return bill;
  return nullptr;
}

void TBillCollection::DoChildsChanged(TCustomPersistentObject* AObject, int32_t AChange) {
  TSalesCollection::DoChildsChanged(AObject, AChange);
  TSalesItem* order = OwnerSalesItem();
  // An order being destroyed is left out, since its bills leave while it is itself going away.
  if (order && !order->IsUpdating() && !order->IsDestroing()) order->ReCalcBillTotal();
}

const TCustomPersistentObjectClass& TBillCollection::GetChildClass() const { return TBillItem::ClassInfo; }

bool TBillCollection::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IBillCollection::IID) {
    *AObj = static_cast<IBillCollection*>(this);
    return true;
  }
  return TSalesCollection::DoQueryInterface(AIID, AObj);
}

}  // namespace qx
