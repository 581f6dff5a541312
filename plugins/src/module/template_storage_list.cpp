/*
 * Keeps one template storage per thread together with the record set clone it reads from, and
 * frees both in a fixed order. Find and Add serve the data module's lookup by thread, BeforeUnInit
 * releases the clones of other threads, and the destructor frees what is left.
 */
#include "module/template_storage_list.h"

#include <algorithm>
#include <vector>

#include "host/exceptions.h"
#include "host/recordset.h"

namespace qx {

TTemplateStorageList::TTemplateStorageList() = default;

TTemplateStorageList::~TTemplateStorageList() {
  std::lock_guard lock(FLock);
  for (auto& [thread_id, entry] : FItems) {
    // The storage goes before its clone, because it may still read the clone while it is being
    // freed.
    entry.Storage.reset();
    DestroyThreadedCloneRecordSet(entry.Clone);
    entry.Clone = nullptr;
  }
  FItems.clear();
}

TSalesModuleStorage* TTemplateStorageList::Find(std::thread::id AThreadID) const {
  std::lock_guard lock(FLock);
  auto it = FItems.find(AThreadID);
  return it == FItems.end() ? nullptr : it->second.Storage.get();
}

TSalesModuleStorage* TTemplateStorageList::Add(std::thread::id AThreadID, std::unique_ptr<TSalesModuleStorage> AStorage,
                                               TQXCustomRecordSet* AClone) {
  std::lock_guard lock(FLock);
  // Tested before the map is touched, so a refusal leaves the list unchanged. The storage passed
  // in is then freed, while the clone remains the caller's.
  if (FItems.count(AThreadID) != 0) throw Exception("TTemplateStorageList: the thread has a storage already");
  TEntry& entry = FItems[AThreadID];
  entry.Storage = std::move(AStorage);
  entry.Clone = AClone;
  return entry.Storage.get();
}

int TTemplateStorageList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

void TTemplateStorageList::BeforeUnInit(std::thread::id AMainThreadID) {
  std::lock_guard lock(FLock);
  for (auto& [thread_id, entry] : FItems) {
    TSalesModuleStorage& storage = *entry.Storage;
    storage.BeforeUnInit();
    // A main-thread storage keeps its clone until the destructor.
    if (storage.OwnerThreadID() == AMainThreadID) continue;
    // The storage lets go of its stores before they are freed: forgetting a store may still read it.
    const std::vector<TQXCustomRecordSet*> stores = storage.ExternalStores();
    storage.ClearExternalStores();
    for (TQXCustomRecordSet* store : stores) {
      // Forgetting the clone here keeps the destructor from freeing it a second time.
      if (store == entry.Clone) entry.Clone = nullptr;
      DestroyThreadedCloneRecordSet(store);
    }
  }
}

}  // namespace qx
