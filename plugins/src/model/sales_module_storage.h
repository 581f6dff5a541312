#pragma once

#include <string>
#include <thread>
#include <vector>

namespace qx {

class TQXCustomRecordSet;

// What the order module's data module asks of a sales storage: the thread that created it, the
// record sets lent to it as external stores, and the release of its host clients before the module
// unloads. The model's sales storage class implements it; this is the one way between the model
// and the module, declared here so that the model includes nothing of the module.
class TSalesModuleStorage {
 public:
  virtual ~TSalesModuleStorage() = default;

  // The thread the storage was created on; it and the documents it loads belong to that thread.
  virtual std::thread::id OwnerThreadID() const = 0;
  // Lends ARecordSet as the store of AStorageName; it stays the lender's.
  virtual void RegisterExternalStore(const std::string& AStorageName, TQXCustomRecordSet* ARecordSet) = 0;
  // The lent record sets, in the order registered.
  virtual std::vector<TQXCustomRecordSet*> ExternalStores() const = 0;
  // Forgets the lent record sets without freeing them.
  virtual void ClearExternalStores() = 0;
  // Frees the host clients and schema references the storage made on demand.
  virtual void BeforeUnInit() = 0;
};

}  // namespace qx
