/*
 * Creates the sales storages of the data module on first use and hands out pointers that the
 * module keeps owning. There is one general storage, one for position favourites and one for
 * templates per calling thread. All three getters obtain their storage from CreateStorage, which
 * uses the factory if one is set.
 */
#include "host/exceptions.h"
#include "host/plugin.h"
#include "host/recordset.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

void TdmZOKSalesMain::SetSalesStorageFactory(TSalesStorageFactory AFactory) { FStorageFactory = std::move(AFactory); }

std::unique_ptr<TSalesModuleStorage> TdmZOKSalesMain::CreateStorage() {
  // A storage joins the data module's components, to which other threads may be adding.
  TCompSyncLock components(*this);
  if (!FStorageFactory) return std::make_unique<TSalesQXDBPersistentStorage>(this, SalesItemFieldChangedReaction());
  std::unique_ptr<TSalesModuleStorage> storage = FStorageFactory(*this);
  // Callers use the result without a check, for instance to register a store at once.
  if (!storage) throw Exception("TdmZOKSalesMain: the storage factory made no storage");
  return storage;
}

TSalesModuleStorage* TdmZOKSalesMain::PersistentStorage() {
  if (!FPersistentStorage) FPersistentStorage = CreateStorage();
  return FPersistentStorage.get();
}

TSalesModuleStorage* TdmZOKSalesMain::PersistentStoragePosFavourits() {
  if (!FPersistentStoragePosFavourits) {
    std::unique_ptr<TSalesModuleStorage> storage = CreateStorage();
    storage->RegisterExternalStore(qxrsPositionFavourites->SchemaName(), qxrsPositionFavourites);
    qxrsPositionFavourites->Open();
    // Assigned last: if registering or opening raises, the member stays empty and the next call
    // starts afresh.
    FPersistentStoragePosFavourits = std::move(storage);
  }
  return FPersistentStoragePosFavourits.get();
}

TSalesModuleStorage* TdmZOKSalesMain::PersistentStorageTemplates() {
  const std::thread::id thread_id = std::this_thread::get_id();
  {
    // The list's lock ends with this block. Keeping it while waiting for the component lock would
    // reverse the order used below, and two threads could block each other.
    std::lock_guard lock(FPersistentStorageTemplatesList->Lock());
    if (TSalesModuleStorage* storage = FPersistentStorageTemplatesList->Find(thread_id)) return storage;
  }

  // The component lock comes first, as for every storage made (CreateStorage). Only this thread adds
  // its own entry, so it is still missing below.
  TCompSyncLock components(*this);
  std::lock_guard lock(FPersistentStorageTemplatesList->Lock());
  std::unique_ptr<TSalesModuleStorage> storage = CreateStorage();
  // Each thread's storage works on its own clone of the template record set, not on the shared
  // one.
  TThreadedClonePtr clone = MakeThreadedClone(*qxrsSalesTemplates);
  storage->RegisterExternalStore(qxrsSalesTemplates->SchemaName(), clone.get());
  TSalesModuleStorage* added = FPersistentStorageTemplatesList->Add(thread_id, std::move(storage), clone.get());
  // The list has taken over the clone only when Add returns. Releasing it earlier would leak it if
  // Add raised.
  clone.release();
  return added;
}

}  // namespace qx
