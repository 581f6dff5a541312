#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/custom_db_persistent_object.h"
#include "components/custom_persistent_object.h"
#include "host/component.h"
#include "host/recordset.h"
#include "host/variant.h"

namespace qx {

// Loads trees of TCustomDBPersistentObject from stores (one per storage name: the table a class
// names through GetStorageName), saves their new and changed objects with their parent links, and
// deletes subtrees. Stores are either internal (made on first need, filtered on demand, owned) or
// external (lent by a caller, used as they are, never filtered, never freed).
//
// The outermost Save and Delete run in one host transaction: when anything fails, the database
// is left as it was and the objects keep their values, flags and DBIDs, so the save can be run
// again. A storage and the objects it loads are used by one thread.
template <class TStore, class TRecPos>
class TCustomDBPersistentStorage : public TCustomPersistentStorage {
 public:
  // Sender, AStoreName, AStore.
  using TExternalStorageRegistredEvent = TMethod<TCustomPersistentStorage*, const std::string&, TStore*>;

  explicit TCustomDBPersistentStorage(TComponent* AOwner);
  ~TCustomDBPersistentStorage() override;

  // Storage management.
  // Frees the internal stores; AWithExternal also forgets the external ones (without freeing them).
  void Clear(bool AWithExternal);
  // Raises EListError ("Duplicates not allowed") when a store is registered under AStorageName
  // already; the first registration stays.
  void RegisterExternalStore(const std::string& AStorageName, TStore* AStore);
  void UnRegisterExternalStore(const std::string& AStorageName, TStore* AStore);
  TStore* GetExternalStorage(const std::string& AStorageName) const;
  // The external store of the name when ASearchInExternalStorage and there is one (AIsExternal
  // true), else the internal one or null.
  TStore* FindStorage(const std::string& AStorageName, bool& AIsExternal, bool ASearchInExternalStorage) const;
  // True when AStore is one of the storage's stores (internal or external).
  bool HoldsStore(const TStore* AStore) const;
  // Releases every internal store, so its next use reads current data.
  void RefreshInternalStorages();
  const TExternalStorageRegistredEvent& OnExternalStorageRegistred() const { return FOnExternalStorageRegistred; }
  void SetOnExternalStorageRegistred(const TExternalStorageRegistredEvent& AEvent) {
    FOnExternalStorageRegistred = AEvent;
  }

  // Loading. Every load brackets the loaded object with BeginLoading/EndLoading, so loaded values
  // carry no vfChanged and raise no pocChanged. A record that is not found leaves the object as it
  // was, without error. With psoDynamicChilds the children are read by this storage on the first
  // question for them, so such objects must not outlive the storage before that.
  void Load(TCustomDBPersistentObject* AObject, int64_t DBID, TPersistentStorageOptionSet AStorageOptions);
  // Loads the record at AStorageRecord of the class's store; false when there is no such record.
  bool LoadAt(TCustomDBPersistentObject* AObject, TRecPos AStorageRecord, TPersistentStorageOptionSet AStorageOptions);
  // A new root object of AObjectClass with this storage, loaded by DBID (empty, DBID 0, when the
  // record is not found). The caller owns it (DestroyByInterface).
  TCustomDBPersistentObject* CreateAndLoad(const TCustomDBPersistentObjectClass& AObjectClass, int64_t DBID,
                                           TPersistentStorageOptionSet AStorageOptions);
  // A new root object whose children are every record of its child class with AKeyField = AKeyValue.
  TCustomDBPersistentObject* CreateAndLoadByKey(const TCustomDBPersistentObjectClass& AObjectClass,
                                                std::string_view AKeyField, const Variant& AKeyValue,
                                                TPersistentStorageOptionSet AStorageOptions);
  // A new root object loaded from the record at AStorageRecord of its class's store (external ones
  // included); returned in any case.
  TCustomDBPersistentObject* CreateAndLoadAt(const TCustomDBPersistentObjectClass& AObjectClass, TRecPos AStorageRecord,
                                             TPersistentStorageOptionSet AStorageOptions);
  // Builds AParent's children from its child class's store, level by level.
  void LoadChilds(TCustomDBPersistentObject* AParent, TPersistentStorageOptionSet AStorageOptions);
  void LoadChildsOfClass(TCustomDBPersistentObject* AParent, TPersistentStorageOptionSet AStorageOptions,
                         std::string_view AParentField, const Variant& AParentValue, std::string_view ATreeField,
                         const Variant& ATreeValue);

  // Saving and deleting.
  // Writes AObject when it is new or modified (else posts its pending edit), then its pending
  // children with their parent links filled in. ASearchInExternalStorage applies to a root only.
  void Save(TCustomDBPersistentObject* AObject, bool ASearchInExternalStorage);
  // Saves the children that need it (nothing while they are still to be loaded on demand).
  void SaveChilds(TCustomDBPersistentObject* AParent);
  // Deletes AObject's records and those below it (depth-first, last child first; a static
  // child's own record is kept), tells each owner (pocChildDeleted) and, with ADestroy, frees
  // AObject. The records are deleted in one transaction before any object is touched, so a failed
  // deletion changes nothing; an error raised by a listener is passed on after every object was
  // dealt with.
  virtual void Delete(TCustomDBPersistentObject* AObject, bool ADestroy, bool ASearchInExternalStorage);

 protected:
  // Extension points, in slot order.
  virtual TStore* CreateStorage(const std::string& AStorageName, std::string_view AFilterField,
                                const Variant& AFilterValue) = 0;
  virtual TStore* GetStorage(const std::string& AStorageName, std::string_view AFilterField,
                             const Variant& AFilterValue, bool ASearchInExternalStorage);
  virtual void PrepareStorage(TStore* AStore, std::string_view AFilterField, const Variant& AFilterValue) = 0;
  // Advances ARecNo to the next record whose AField (raw Int64) equals AValue and, when ATreeField
  // is given, whose ATreeField equals ATreeValue (or is 0 or less when ATreeValue is below 1).
  virtual bool FindNextRecord(TStore* AStore, std::string_view AField, const Variant& AValue,
                              std::string_view ATreeField, const Variant& ATreeValue, TRecPos& ARecNo) {
    return false;
  }
  virtual void LoadRecord(TStore* AStore, TRecPos ARecNo, TCustomDBPersistentObject* AObject) = 0;
  virtual void StoreRecord(TStore* AStore, TRecPos ARecNo, bool AOnlyChanged, TCustomDBPersistentObject* AObject) = 0;
  virtual TRecPos FirstRecordPosition() = 0;
  virtual void SaveObject(const std::string& AStorageName, TCustomDBPersistentObject* AObject,
                          bool ASearchInExternalStorage) = 0;
  virtual void DeleteObject(const std::string& AStorageName, TCustomDBPersistentObject* AObject,
                            bool ASearchInExternalStorage) = 0;
  virtual void ReleaseStorage(TStore* AStore) {}
  virtual void ExternalStoreRegistered(const std::string& AStorageName, TStore* AStore);
  virtual void ExternalStoreUnregistered(const std::string& AStorageName, TStore* AStore) {}
  virtual void SaveUnmodified(TCustomDBPersistentObject* AObject) {}

  // Called when an internal store is freed or an external one forgotten (caches keyed by store).
  virtual void StoreForgotten(TStore* AStore) {}
  // True while a load runs; FindNextRecord may keep look-up tables for that time.
  bool IsLoadingSession() const { return FLoadSessionDepth > 0; }
  virtual void LoadSessionEnded() {}

  // The save journal of the running outermost Save: remembers what saving changes in an object so
  // that a failed save can give it back. Implementations call JournalRecord before they change an
  // object that Save did not hand them (none do by default).
  void JournalRecord(TCustomDBPersistentObject* AObject);

 private:
  struct TStoreEntry {
    std::string Name;
    TStore* Store;
  };
  class TSaveJournal;
  class TSaveTransaction;
  struct TLoadSession;

  void DoSave(TCustomDBPersistentObject* AObject, bool ASearchInExternalStorage);
  void DeleteRecords(TCustomDBPersistentObject* AObject, bool ASearchInExternalStorage);
  void DeleteInMemory(TCustomDBPersistentObject* AObject, bool ADestroy, std::exception_ptr& AFirstError);
  void LoadChildsOnDemand(TCustomDBPersistentObject* Sender);
  void InstallOnDemandLoader(TCustomDBPersistentObject* AObject);
  void LoadFoundRecord(TStore* AStore, TRecPos ARecNo, TCustomDBPersistentObject* AObject,
                       TPersistentStorageOptionSet AStorageOptions);
  static TStore* FindIn(const std::vector<TStoreEntry>& AList, const std::string& AName);

  std::vector<TStoreEntry> FStorageList;          // internal, owned
  std::vector<TStoreEntry> FExternalStorageList;  // external, lent
  TExternalStorageRegistredEvent FOnExternalStorageRegistred;
  TSaveJournal* FSaveJournal = nullptr;
  int32_t FLoadSessionDepth = 0;
};

}  // namespace qx
