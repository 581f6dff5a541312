#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "model/sales_module_storage.h"

namespace qx {

class TQXCustomRecordSet;

// The template storages of the data module, one per thread that asked for one, keyed by that
// thread's id; owns the storages and the threaded clones handed to them. Guarded by its lock,
// which callers hold while they look up or add a storage.
class TTemplateStorageList {
 public:
  TTemplateStorageList();
  // Frees the storages, then the clones that were handed to them and are still held.
  ~TTemplateStorageList();
  TTemplateStorageList(const TTemplateStorageList&) = delete;
  TTemplateStorageList& operator=(const TTemplateStorageList&) = delete;

  // The list's monitor (re-entrant).
  std::recursive_mutex& Lock() { return FLock; }

  // The storage of AThreadID, or nullptr. Hold Lock.
  TSalesModuleStorage* Find(std::thread::id AThreadID) const;
  // Takes over AStorage as the storage of AThreadID, together with the threaded clone it was
  // given (may be null). Raises Exception when the thread has a storage already. Hold Lock.
  TSalesModuleStorage* Add(std::thread::id AThreadID, std::unique_ptr<TSalesModuleStorage> AStorage,
                           TQXCustomRecordSet* AClone);
  int Count() const;

  // For every storage: its BeforeUnInit; a storage created on a thread other than AMainThreadID
  // then has every external store (a threaded clone) freed through the host and its store list
  // cleared. Storages of the main thread keep their stores.
  void BeforeUnInit(std::thread::id AMainThreadID);

 private:
  struct TEntry {
    std::unique_ptr<TSalesModuleStorage> Storage;
    TQXCustomRecordSet* Clone = nullptr;
  };
  mutable std::recursive_mutex FLock;
  std::map<std::thread::id, TEntry> FItems;
};

}  // namespace qx
