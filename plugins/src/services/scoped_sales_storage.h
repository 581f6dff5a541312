#pragma once

#include <memory>

#include "host/plugin.h"
#include "model/sales_events.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

// A sales storage owned by a data module for one piece of work (a copy, a document made from a
// template, a sales instance) on the calling thread. It joins and leaves the data module's
// components under the module's component lock, because other threads may add components at the
// same time. Whoever holds it frees the documents made with it first.
class TScopedSalesStorage {
 public:
  explicit TScopedSalesStorage(TPluginBaseDataModule& AModule, const TSalesFieldChangedEvent& ASalesFieldChanged = {})
      : FModule(AModule) {
    TCompSyncLock components(FModule);
    FStorage.reset(new TSalesQXDBPersistentStorage(&FModule, ASalesFieldChanged));
  }
  ~TScopedSalesStorage() {
    TCompSyncLock components(FModule);
    FStorage.reset();
  }
  TScopedSalesStorage(const TScopedSalesStorage&) = delete;
  TScopedSalesStorage& operator=(const TScopedSalesStorage&) = delete;

  TSalesQXDBPersistentStorage* get() const { return FStorage.get(); }
  TSalesQXDBPersistentStorage* operator->() const { return FStorage.get(); }
  TSalesQXDBPersistentStorage& operator*() const { return *FStorage; }

 private:
  TPluginBaseDataModule& FModule;
  std::unique_ptr<TSalesQXDBPersistentStorage> FStorage;
};

}  // namespace qx
