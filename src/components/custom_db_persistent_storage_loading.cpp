// Loading through TCustomDBPersistentStorage: a root by DBID, key or record position, and its
// children level by level (at once or on first demand), each object inside a loading bracket.

#include <string>

#include "components/custom_db_persistent_storage.h"
#include "host/exceptions.h"

namespace qx {

// Marks the time a load runs, so that look-up tables of the stores may be kept for it.
template <class TStore, class TRecPos>
struct TCustomDBPersistentStorage<TStore, TRecPos>::TLoadSession {
  // Sessions nest: Load, the LoadChilds below it and the LoadChildsOfClass below that raise the
  // depth to 1, 2 and 3.
  explicit TLoadSession(TCustomDBPersistentStorage& AStorage) : Storage(AStorage) { ++Storage.FLoadSessionDepth; }
  ~TLoadSession() {
    // Only the outermost session, taking the depth from 1 to 0, ends the load; being a destructor,
    // this also runs when a load raises.
    if (--Storage.FLoadSessionDepth == 0) Storage.LoadSessionEnded();
  }
  TCustomDBPersistentStorage& Storage;
};

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::InstallOnDemandLoader(TCustomDBPersistentObject* AObject) {
  AObject->SetOnRequestChildDataLoad(
      TRequestLoadChildsEvent::Of<&TCustomDBPersistentStorage::LoadChildsOnDemand>(this));
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::LoadChildsOnDemand(TCustomDBPersistentObject* Sender) {
  // Cleared before loading, so a request raised while the children are being loaded does not start
  // the same load again.
  Sender->SetOnRequestChildDataLoad({});
  // The empty option set lacks psoDynamicChilds, so LoadFoundRecord goes on into each child at
  // once: the first demand brings in the whole subtree below Sender, not just one level.
  LoadChilds(Sender, {});
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::LoadFoundRecord(TStore* AStore, TRecPos ARecNo,
                                                                  TCustomDBPersistentObject* AObject,
                                                                  TPersistentStorageOptionSet AStorageOptions) {
  // The bracket spans the record and the children loaded with it, so changes AObject reports
  // meanwhile are dropped, apart from those required during loading.
  LoadingBracket loading(AObject);
  LoadRecord(AStore, ARecNo, AObject);
  if (AStorageOptions.Contains(psoDynamicChilds))
    InstallOnDemandLoader(AObject);
  else
    LoadChilds(AObject, AStorageOptions);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::Load(TCustomDBPersistentObject* AObject, int64_t DBID,
                                                       TPersistentStorageOptionSet AStorageOptions) {
  std::string name(AObject->GetStorageName());
  if (name.empty()) return;
  TLoadSession session(*this);
  std::string_view key = AObject->GetStorageDBIDField();
  const Variant id(static_cast<long long>(DBID));
  TStore* store = GetStorage(name, key, id, true);
  if (!store) return;
  TRecPos rec = FirstRecordPosition();
  // Loads the first match only. Without one the object stays unfilled and nothing is raised, so
  // CreateAndLoad still returns an object in that case.
  if (FindNextRecord(store, key, id, {}, Variant::Null(), rec)) LoadFoundRecord(store, rec, AObject, AStorageOptions);
}

template <class TStore, class TRecPos>
bool TCustomDBPersistentStorage<TStore, TRecPos>::LoadAt(TCustomDBPersistentObject* AObject, TRecPos AStorageRecord,
                                                         TPersistentStorageOptionSet AStorageOptions) {
  std::string name(AObject->GetStorageName());
  if (name.empty()) return false;
  TLoadSession session(*this);
  TStore* store = GetStorage(name, {}, Variant::Null(), true);
  // Positions count from 0: with 5 records, 0 to 4 are accepted, while -1 or 5 gives false before
  // anything is loaded.
  if (!store || AStorageRecord < 0 || AStorageRecord >= store->GetRecordCount()) return false;
  LoadFoundRecord(store, AStorageRecord, AObject, AStorageOptions);
  return true;
}

namespace {
// Makes a root and runs ALoad on it. Having no owner, the new object belongs to this function
// until it is returned; from then on the caller must release it through DestroyByInterface.
template <class F>
TCustomDBPersistentObject* create_and(const TCustomDBPersistentObjectClass& AClass, TCustomPersistentStorage* AStorage,
                                      F&& ALoad) {
  TCustomPersistentObject* object = AClass.Create(nullptr, AStorage, -1);
  TCustomDBPersistentObject* db = object->AsDBPersistentObject();
  try {
    // Checked inside the try block, so an object of a class without field values is destroyed too
    // when the assertion raises.
    if (!db)
      QXAssertFailed(std::string(AClass.ClassName()) + " holds no field values",
                     "src/components/_CustomQXDBPersistentObject");
    ALoad(db);
  } catch (...) {
    object->DestroyByInterface();
    throw;
  }
  return db;
}
}  // namespace

template <class TStore, class TRecPos>
TCustomDBPersistentObject* TCustomDBPersistentStorage<TStore, TRecPos>::CreateAndLoad(
    const TCustomDBPersistentObjectClass& AObjectClass, int64_t DBID, TPersistentStorageOptionSet AStorageOptions) {
  return create_and(AObjectClass, this, [&](TCustomDBPersistentObject* o) { Load(o, DBID, AStorageOptions); });
}

template <class TStore, class TRecPos>
TCustomDBPersistentObject* TCustomDBPersistentStorage<TStore, TRecPos>::CreateAndLoadByKey(
    const TCustomDBPersistentObjectClass& AObjectClass, std::string_view AKeyField, const Variant& AKeyValue,
    TPersistentStorageOptionSet AStorageOptions) {
  // The new object reads no record of its own: it is the container, and the records matching
  // AKeyField become its children. SortChilds is not called here, unlike in LoadChilds.
  return create_and(AObjectClass, this, [&](TCustomDBPersistentObject* o) {
    TLoadSession session(*this);
    LoadingBracket loading(o);
    LoadChildsOfClass(o, AStorageOptions, AKeyField, AKeyValue, {}, Variant::Null());
  });
}

template <class TStore, class TRecPos>
TCustomDBPersistentObject* TCustomDBPersistentStorage<TStore, TRecPos>::CreateAndLoadAt(
    const TCustomDBPersistentObjectClass& AObjectClass, TRecPos AStorageRecord,
    TPersistentStorageOptionSet AStorageOptions) {
  return create_and(AObjectClass, this,
                    [&](TCustomDBPersistentObject* o) { LoadAt(o, AStorageRecord, AStorageOptions); });
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::LoadChilds(TCustomDBPersistentObject* AParent,
                                                             TPersistentStorageOptionSet AStorageOptions) {
  TLoadSession session(*this);
  LoadingBracket loading(AParent);
  // Collected first, because loading below a static child may run code that changes the parent's
  // child list, which would invalidate a running iteration.
  std::vector<TCustomDBPersistentObject*> statics;
  for (TCustomPersistentObject* child : AParent->Childs().Raw())
    if (child->IsStaticChild())
      if (TCustomDBPersistentObject* db = child->AsDBPersistentObject()) statics.push_back(db);
  for (TCustomDBPersistentObject* child : statics) LoadChilds(child, AStorageOptions);

  const TCustomDBPersistentObjectClass* child_class = AParent->GetChildClass().AsDBClass();
  if (!child_class) return;
  std::string_view tree_field = child_class->GetStorageParentTreeField();
  int64_t tree_value = AParent->IsOwnClass(*child_class) ? AParent->DBID() : 0;
  std::string_view parent_field = child_class->GetStorageParentField();
  TCustomDBPersistentObject* parent_owner = AParent->GetStorageParentFieldOwner();
  int64_t parent_value = parent_owner ? parent_owner->DBID() : 0;
  // With a parent-field owner of DBID 7, a parent of another class than its children looks for
  // parent field 7 and tree field 0, the top level; a parent of the same class with DBID 12 looks
  // for 7 and 12, the records below it. With both values 0 there is no stored record to search
  // under, so nothing is loaded or sorted.
  if (parent_value > 0 || tree_value > 0) {
    LoadChildsOfClass(AParent, AStorageOptions, parent_field, Variant(static_cast<long long>(parent_value)), tree_field,
                      Variant(static_cast<long long>(tree_value)));
    AParent->SortChilds();
  }
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::LoadChildsOfClass(
    TCustomDBPersistentObject* AParent, TPersistentStorageOptionSet AStorageOptions, std::string_view AParentField,
    const Variant& AParentValue, std::string_view ATreeField, const Variant& ATreeValue) {
  const TCustomDBPersistentObjectClass* child_class = AParent->GetChildClass().AsDBClass();
  if (!child_class) return;
  std::string name(child_class->GetStorageName());
  if (name.empty()) return;
  TLoadSession session(*this);
  TStore* store = GetStorage(name, AParentField, AParentValue, false);
  if (!store) return;
  TRecPos rec = FirstRecordPosition();
  // rec is the cursor that FindNextRecord moves on; LoadFoundRecord takes it by value, so the
  // nested loads of a child cannot shift this search.
  while (FindNextRecord(store, AParentField, AParentValue, ATreeField, ATreeValue, rec)) {
    // The child joins AParent at once, so the tree owns it even if its record fails to load.
    // Without a storage of its own it uses AParent's, and -1 appends it in the order found.
    TCustomDBPersistentObject* child = child_class->Create(AParent, nullptr, -1)->AsDBPersistentObject();
    LoadFoundRecord(store, rec, child, AStorageOptions);
  }
}

using TQXRecordSetStorage = TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>;
// The template bodies live in this source file, so other source files can link only to members
// instantiated here; a further member called from outside needs its own line.
template void TQXRecordSetStorage::Load(TCustomDBPersistentObject*, int64_t, TPersistentStorageOptionSet);
template bool TQXRecordSetStorage::LoadAt(TCustomDBPersistentObject*, int32_t, TPersistentStorageOptionSet);
template TCustomDBPersistentObject* TQXRecordSetStorage::CreateAndLoad(const TCustomDBPersistentObjectClass&, int64_t,
                                                                       TPersistentStorageOptionSet);
template TCustomDBPersistentObject* TQXRecordSetStorage::CreateAndLoadByKey(const TCustomDBPersistentObjectClass&,
                                                                            std::string_view, const Variant&,
                                                                            TPersistentStorageOptionSet);
template TCustomDBPersistentObject* TQXRecordSetStorage::CreateAndLoadAt(const TCustomDBPersistentObjectClass&, int32_t,
                                                                         TPersistentStorageOptionSet);
template void TQXRecordSetStorage::LoadChilds(TCustomDBPersistentObject*, TPersistentStorageOptionSet);
template void TQXRecordSetStorage::LoadChildsOfClass(TCustomDBPersistentObject*, TPersistentStorageOptionSet,
                                                     std::string_view, const Variant&, std::string_view,
                                                     const Variant&);

}  // namespace qx
