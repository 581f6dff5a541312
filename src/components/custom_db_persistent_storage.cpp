/*
 * Keeps the storage's two lists of named stores, one owned and one lent, and decides which store
 * serves a name. GetStorage is the central path: it looks the name up through FindStorage, returns
 * a lent store untouched, filters an owned one again, or creates and records a new one. Subclasses
 * take part through virtual hooks for creating, preparing, releasing and forgetting stores. Names
 * are matched exactly, and the first entry found wins.
 */
#include "components/custom_db_persistent_storage.h"

#include "host/exceptions.h"

namespace qx {

template <class TStore, class TRecPos>
TCustomDBPersistentStorage<TStore, TRecPos>::TCustomDBPersistentStorage(TComponent* AOwner)
    : TCustomPersistentStorage(AOwner) {}

// Frees the owned stores and merely drops the lent ones. StoreForgotten is not called because the
// derived part is already destroyed here, so a subclass override could no longer be reached.
template <class TStore, class TRecPos>
TCustomDBPersistentStorage<TStore, TRecPos>::~TCustomDBPersistentStorage() {
  for (TStoreEntry& e : FStorageList) delete e.Store;
  FStorageList.clear();
  FExternalStorageList.clear();
}

template <class TStore, class TRecPos>
TStore* TCustomDBPersistentStorage<TStore, TRecPos>::FindIn(const std::vector<TStoreEntry>& AList,
                                                            const std::string& AName) {
  for (const TStoreEntry& e : AList)
    if (e.Name == AName) return e.Store;
  return nullptr;
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::Clear(bool AWithExternal) {
  // The list is emptied before the hooks run, so a StoreForgotten override that calls FindStorage
  // or HoldsStore no longer finds stores about to be freed.
  std::vector<TStoreEntry> internal = std::move(FStorageList);
  FStorageList.clear();
  for (TStoreEntry& e : internal) {
    // Must come before the delete, so that caches keyed by the store pointer are dropped while it
    // is still valid.
    StoreForgotten(e.Store);
    delete e.Store;
  }
  if (AWithExternal) {
    for (TStoreEntry& e : FExternalStorageList) StoreForgotten(e.Store);
    FExternalStorageList.clear();
  }
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::RegisterExternalStore(const std::string& AStorageName,
                                                                        TStore* AStore) {
  // Only lent stores are compared. An owned store may already have the same name, and the lent one
  // then takes precedence in searches that include external stores.
  if (FindIn(FExternalStorageList, AStorageName)) throw EListError("Duplicates not allowed");
  FExternalStorageList.push_back({AStorageName, AStore});
  // Called after the entry is added, so a listener can already find the store by name.
  ExternalStoreRegistered(AStorageName, AStore);
}

// The entry is found by name alone; AStore is just handed on to the final hook, which runs whether
// or not an entry was removed.
template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::UnRegisterExternalStore(const std::string& AStorageName,
                                                                          TStore* AStore) {
  for (auto it = FExternalStorageList.begin(); it != FExternalStorageList.end(); ++it)
    if (it->Name == AStorageName) {
      StoreForgotten(it->Store);
      FExternalStorageList.erase(it);
      // Erasing invalidates the iterator, so the loop has to stop here; names are unique in this
      // list, so nothing else could match.
      break;
    }
  ExternalStoreUnregistered(AStorageName, AStore);
}

template <class TStore, class TRecPos>
TStore* TCustomDBPersistentStorage<TStore, TRecPos>::GetExternalStorage(const std::string& AStorageName) const {
  return FindIn(FExternalStorageList, AStorageName);
}

template <class TStore, class TRecPos>
TStore* TCustomDBPersistentStorage<TStore, TRecPos>::FindStorage(const std::string& AStorageName, bool& AIsExternal,
                                                                 bool ASearchInExternalStorage) const {
  AIsExternal = false;
  if (ASearchInExternalStorage)
    if (TStore* store = FindIn(FExternalStorageList, AStorageName)) {
      AIsExternal = true;
      return store;
    }
  return FindIn(FStorageList, AStorageName);
}

template <class TStore, class TRecPos>
bool TCustomDBPersistentStorage<TStore, TRecPos>::HoldsStore(const TStore* AStore) const {
  if (!AStore) return false;
  for (const TStoreEntry& e : FStorageList)
    if (e.Store == AStore) return true;
  for (const TStoreEntry& e : FExternalStorageList)
    if (e.Store == AStore) return true;
  return false;
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::RefreshInternalStorages() {
  // The stores stay listed and owned, so pointers to them remain valid after the refresh.
  for (TStoreEntry& e : FStorageList) ReleaseStorage(e.Store);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::ExternalStoreRegistered(const std::string& AStorageName,
                                                                          TStore* AStore) {
  // The event is raised only from this base method, so an override has to call it to keep
  // listeners informed.
  if (FOnExternalStorageRegistred) FOnExternalStorageRegistred(this, AStorageName, AStore);
}

// An owned store is shared by all callers using its name, and each call sets its filter anew.
// After a call for "T" with filter value 5, a second call with 7 returns the same store prepared
// for 7, so the first caller must no longer count on its own rows.
template <class TStore, class TRecPos>
TStore* TCustomDBPersistentStorage<TStore, TRecPos>::GetStorage(const std::string& AStorageName,
                                                                std::string_view AFilterField,
                                                                const Variant& AFilterValue,
                                                                bool ASearchInExternalStorage) {
  bool external = false;
  TStore* store = FindStorage(AStorageName, external, ASearchInExternalStorage);
  if (store && external) return store;
  if (store) {
    PrepareStorage(store, AFilterField, AFilterValue);
    return store;
  }
  // CreateStorage receives the filter itself, so PrepareStorage is not called for a new store. If
  // it throws, nothing has been listed yet.
  store = CreateStorage(AStorageName, AFilterField, AFilterValue);
  FStorageList.push_back({AStorageName, store});
  return store;
}

// The one instantiation: members defined in the topic files (loading, saving) are instantiated
// there.
template class TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>;

}  // namespace qx
