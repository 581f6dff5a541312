#include "components/custom_db_persistent_storage.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "components/custom_qx_db_persistent_object.h"
#include "host/exceptions.h"
#include "host/transaction.h"

namespace qx {

namespace {
const TFieldName kSourceStorageDBID("@source_storage_dbid");
}  // namespace

// What a save changes in the objects it writes, kept until the outermost Save ends: the value
// flags by position (before the save, and as written), the key, parent-link and source fields, and
// the record position. A failed save gives every object back what it had, plus the marks of the
// values it had written, so that running the save again writes them again. The flags and fields
// of all entries share two pools, so that an entry costs no allocation of its own.
template <class TStore, class TRecPos>
class TCustomDBPersistentStorage<TStore, TRecPos>::TSaveJournal {
 public:
  void Record(TCustomDBPersistentObject* AObject) {
    if (!FSeen.Insert(AObject)) return;
    TEntry& e = FEntries.emplace_back();
    e.Object = AObject;
    const TRecordData& data = AObject->RecordData();
    e.FlagStart = FFlags.size();
    e.FlagCount = data.PositionCount();
    AppendFlags(data);
    const TCustomDBPersistentObjectClass& c = AObject->ClassType();
    e.FieldStart = FFields.size();
    auto keep = [&](TFieldNameID AName) {
      for (size_t f = e.FieldStart; f < FFields.size(); ++f)
        if (FFields[f].Name == AName) return;
      const TRecordFieldValue* v = data.Find(AName);
      FFields.push_back({AName, v != nullptr, v ? v->AsVariant() : Variant()});
    };
    keep(c.FieldID(TCustomDBPersistentObjectClass::sfStorageDBIDField));
    keep(c.FieldID(TCustomDBPersistentObjectClass::sfStorageParentField));
    keep(c.FieldID(TCustomDBPersistentObjectClass::sfStorageParentTreeField));
    keep(kSourceStorageDBID.ID());
    e.FieldCount = FFields.size() - e.FieldStart;
    if (auto* qx = dynamic_cast<TCustomQXDBPersistentObject*>(AObject)) {
      e.HasRecord = true;
      e.StorageRecord = qx->StorageRecord();
      e.StorageRecordSet = qx->StorageRecordSet();
    }
  }

  void NoteWritten(TCustomDBPersistentObject* AObject) {
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
      if (it->Object == AObject) {
        const TRecordData& data = AObject->RecordData();
        it->WrittenStart = FFlags.size();
        it->WrittenCount = data.PositionCount();
        AppendFlags(data);
        return;
      }
  }

  void Restore() noexcept {
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
      TEntry& e = *it;
      TCustomDBPersistentObject* o = e.Object;
      try {
        for (size_t f = e.FieldStart; f < e.FieldStart + e.FieldCount; ++f) {
          const TField& field = FFields[f];
          if (field.Defined)
            o->RecordData().FindOrAdd(field.Name)->ReplaceValue(field.Value);
          else
            o->RemoveValueByName(field.Name);
        }
        TRecordData& data = o->RecordData();
        for (int32_t p = 0; p < data.PositionCount(); ++p) {
          TRecordFieldValue* v = data.AtPosition(p);
          if (!v || p >= e.FlagCount) continue;
          uint32_t bits = FFlags[e.FlagStart + static_cast<size_t>(p)];
          if (p < e.WrittenCount) bits |= FFlags[e.WrittenStart + static_cast<size_t>(p)];
          v->SetValueFlags(TValueFlags::FromBits(bits));
        }
        if (e.HasRecord) {
          auto* qx = static_cast<TCustomQXDBPersistentObject*>(o);
          qx->SetStorageRecord(e.StorageRecord);
          qx->SetStorageRecordSet(e.StorageRecordSet);
        }
      } catch (...) {
        // Giving back one object must not keep the others from getting theirs.
      }
    }
  }

 private:
  struct TField {
    TFieldNameID Name;
    bool Defined;
    Variant Value;
  };
  struct TEntry {
    TCustomDBPersistentObject* Object = nullptr;
    size_t FlagStart = 0;
    size_t WrittenStart = 0;
    size_t FieldStart = 0;
    int32_t FlagCount = 0;
    int32_t WrittenCount = 0;  // 0 while not written
    size_t FieldCount = 0;
    bool HasRecord = false;
    int32_t StorageRecord = -1;
    TQXCustomRecordSet* StorageRecordSet = nullptr;
  };
  // The objects recorded, as an open-addressing set of addresses.
  class TObjectSet {
   public:
    // False when AObject is in the set already.
    bool Insert(const TCustomDBPersistentObject* AObject) {
      if ((FCount + 1) * 2 > FSlots.size()) Grow();
      const size_t mask = FSlots.size() - 1;
      for (size_t i = Hash(AObject) & mask;; i = (i + 1) & mask) {
        if (FSlots[i] == AObject) return false;
        if (!FSlots[i]) {
          FSlots[i] = AObject;
          ++FCount;
          return true;
        }
      }
    }

   private:
    static size_t Hash(const TCustomDBPersistentObject* AObject) {
      const auto bits = reinterpret_cast<uintptr_t>(AObject);
      return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 16);
    }
    void Grow() {
      std::vector<const TCustomDBPersistentObject*> old(std::max<size_t>(FSlots.size() * 2, 64), nullptr);
      old.swap(FSlots);
      const size_t mask = FSlots.size() - 1;
      for (const TCustomDBPersistentObject* o : old)
        if (o) {
          size_t i = Hash(o) & mask;
          while (FSlots[i]) i = (i + 1) & mask;
          FSlots[i] = o;
        }
    }
    std::vector<const TCustomDBPersistentObject*> FSlots;
    size_t FCount = 0;
  };

  void AppendFlags(const TRecordData& AData) {
    const size_t start = FFlags.size();
    FFlags.resize(start + static_cast<size_t>(AData.PositionCount()), 0);
    uint8_t* flags = FFlags.data() + start;
    AData.ForEachAtPosition([&](int32_t APosition, const TRecordFieldValue& v) {
      flags[APosition] = static_cast<uint8_t>(v.ValueFlags().Bits());
    });
  }

  std::vector<TEntry> FEntries;
  std::vector<uint8_t> FFlags;
  std::vector<TField> FFields;
  TObjectSet FSeen;
};

// The outermost save as a scope: one host transaction, with the save journal the storage writes
// into while it is open. Left without Commit (an exception passing through, or a failing commit),
// the transaction is rolled back first and then every journalled object gets back what it had,
// so that the save can be run again.
template <class TStore, class TRecPos>
class TCustomDBPersistentStorage<TStore, TRecPos>::TSaveTransaction {
 public:
  explicit TSaveTransaction(TCustomDBPersistentStorage& AStorage) : FStorage(AStorage) {
    FTransaction.emplace();
    FStorage.FSaveJournal = &FJournal;
  }
  ~TSaveTransaction() {
    FTransaction.reset();
    FStorage.FSaveJournal = nullptr;
    if (!FCommitted) FJournal.Restore();
  }
  TSaveTransaction(const TSaveTransaction&) = delete;
  TSaveTransaction& operator=(const TSaveTransaction&) = delete;
  void Commit() {
    FTransaction->Commit();
    FCommitted = true;
  }

 private:
  TCustomDBPersistentStorage& FStorage;
  TSaveJournal FJournal;
  std::optional<THostTransaction> FTransaction;
  bool FCommitted = false;
};

// Marks the time a load runs, so that look-up tables of the stores may be kept for it.
template <class TStore, class TRecPos>
struct TCustomDBPersistentStorage<TStore, TRecPos>::TLoadSession {
  explicit TLoadSession(TCustomDBPersistentStorage& AStorage) : Storage(AStorage) { ++Storage.FLoadSessionDepth; }
  ~TLoadSession() {
    if (--Storage.FLoadSessionDepth == 0) Storage.LoadSessionEnded();
  }
  TCustomDBPersistentStorage& Storage;
};

// ---------------------------------------------------------------------------------------------
// Storage management

template <class TStore, class TRecPos>
TCustomDBPersistentStorage<TStore, TRecPos>::TCustomDBPersistentStorage(TComponent* AOwner)
    : TCustomPersistentStorage(AOwner) {}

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
  std::vector<TStoreEntry> internal = std::move(FStorageList);
  FStorageList.clear();
  for (TStoreEntry& e : internal) {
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
  if (FindIn(FExternalStorageList, AStorageName)) throw EListError("Duplicates not allowed");
  FExternalStorageList.push_back({AStorageName, AStore});
  ExternalStoreRegistered(AStorageName, AStore);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::UnRegisterExternalStore(const std::string& AStorageName,
                                                                          TStore* AStore) {
  for (auto it = FExternalStorageList.begin(); it != FExternalStorageList.end(); ++it)
    if (it->Name == AStorageName) {
      StoreForgotten(it->Store);
      FExternalStorageList.erase(it);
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
  for (TStoreEntry& e : FStorageList) ReleaseStorage(e.Store);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::ExternalStoreRegistered(const std::string& AStorageName,
                                                                          TStore* AStore) {
  if (FOnExternalStorageRegistred) FOnExternalStorageRegistred(this, AStorageName, AStore);
}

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
  store = CreateStorage(AStorageName, AFilterField, AFilterValue);
  FStorageList.push_back({AStorageName, store});
  return store;
}

// ---------------------------------------------------------------------------------------------
// Loading

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::InstallOnDemandLoader(TCustomDBPersistentObject* AObject) {
  AObject->SetOnRequestChildDataLoad(
      TRequestLoadChildsEvent::Of<&TCustomDBPersistentStorage::LoadChildsOnDemand>(this));
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::LoadChildsOnDemand(TCustomDBPersistentObject* Sender) {
  Sender->SetOnRequestChildDataLoad({});
  LoadChilds(Sender, {});
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::LoadFoundRecord(TStore* AStore, TRecPos ARecNo,
                                                                  TCustomDBPersistentObject* AObject,
                                                                  TPersistentStorageOptionSet AStorageOptions) {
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
  if (FindNextRecord(store, key, id, {}, Variant::Null(), rec)) LoadFoundRecord(store, rec, AObject, AStorageOptions);
}

template <class TStore, class TRecPos>
bool TCustomDBPersistentStorage<TStore, TRecPos>::LoadAt(TCustomDBPersistentObject* AObject, TRecPos AStorageRecord,
                                                         TPersistentStorageOptionSet AStorageOptions) {
  std::string name(AObject->GetStorageName());
  if (name.empty()) return false;
  TLoadSession session(*this);
  TStore* store = GetStorage(name, {}, Variant::Null(), true);
  if (!store || AStorageRecord < 0 || AStorageRecord >= store->GetRecordCount()) return false;
  LoadFoundRecord(store, AStorageRecord, AObject, AStorageOptions);
  return true;
}

namespace {
template <class F>
TCustomDBPersistentObject* create_and(const TCustomDBPersistentObjectClass& AClass, TCustomPersistentStorage* AStorage,
                                      F&& ALoad) {
  TCustomPersistentObject* object = AClass.Create(nullptr, AStorage, -1);
  TCustomDBPersistentObject* db = object->AsDBPersistentObject();
  try {
    QXAssert(db != nullptr, std::string(AClass.ClassName()) + " holds no field values",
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
  while (FindNextRecord(store, AParentField, AParentValue, ATreeField, ATreeValue, rec)) {
    TCustomDBPersistentObject* child = child_class->Create(AParent, nullptr, -1)->AsDBPersistentObject();
    LoadFoundRecord(store, rec, child, AStorageOptions);
  }
}

// ---------------------------------------------------------------------------------------------
// Saving

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::JournalRecord(TCustomDBPersistentObject* AObject) {
  if (FSaveJournal) FSaveJournal->Record(AObject);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::Save(TCustomDBPersistentObject* AObject,
                                                       bool ASearchInExternalStorage) {
  if (AObject->GetStorageName().empty()) return;
  if (FSaveJournal) {
    DoSave(AObject, ASearchInExternalStorage);
    return;
  }
  TSaveTransaction save(*this);
  DoSave(AObject, ASearchInExternalStorage);
  save.Commit();
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::DoSave(TCustomDBPersistentObject* AObject,
                                                         bool ASearchInExternalStorage) {
  std::string name(AObject->GetStorageName());
  if (name.empty()) return;
  SaveBracket save(AObject);
  FSaveJournal->Record(AObject);
  if (AObject->DBID() <= 0) AObject->SetModified(true);
  if (AObject->Modified()) {
    AObject->DoBeforeSave();
    SaveObject(name, AObject, ASearchInExternalStorage && !AObject->Owner());
    FSaveJournal->NoteWritten(AObject);
    AObject->SetModified(false);
  } else {
    SaveUnmodified(AObject);
  }
  SaveChilds(AObject);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::SaveChilds(TCustomDBPersistentObject* AParent) {
  if (!AParent->ChildsLoaded()) return;
  if (!FSaveJournal) {
    // Called on its own: one transaction for the children as for a whole save.
    TSaveTransaction save(*this);
    SaveChilds(AParent);
    save.Commit();
    return;
  }
  for (int32_t i = 0; i < AParent->Childs().Count(); ++i) {
    TCustomDBPersistentObject* child = AParent->GetChild(i)->AsDBPersistentObject();
    if (!child) continue;
    if (!child->IsStaticChild() && child->SavePending()) {
      FSaveJournal->Record(child);
      auto link = [&](TFieldNameID AField, int64_t AExpected) {
        TRecordFieldValue* v = child->GetValueByName(AField);
        const Variant expected(static_cast<long long>(AExpected));
        if (!VarSameTypeIndependedValue(v->AsVariant(), expected)) {
          v->ReplaceValue(expected);
          v->SetChanged();
        }
      };
      const TCustomDBPersistentObjectClass& c = child->ClassType();
      if (!c.GetStorageParentField().empty()) {
        TCustomDBPersistentObject* owner = child->GetStorageParentFieldOwner();
        link(c.FieldID(TCustomDBPersistentObjectClass::sfStorageParentField), owner ? owner->DBID() : 0);
      }
      if (!c.GetStorageParentTreeField().empty())
        link(c.FieldID(TCustomDBPersistentObjectClass::sfStorageParentTreeField), AParent->DBID());
      Save(child, false);
      // A stored child's Save went through its subtree already, which has nothing pending now.
      if (!child->GetStorageName().empty()) continue;
    }
    SaveChilds(child);
  }
}

// ---------------------------------------------------------------------------------------------
// Deleting

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::Delete(TCustomDBPersistentObject* AObject, bool ADestroy,
                                                         bool ASearchInExternalStorage) {
  {
    THostTransaction transaction;
    DeleteRecords(AObject, ASearchInExternalStorage);
    transaction.Commit();
  }
  std::exception_ptr first_error;
  DeleteInMemory(AObject, ADestroy, first_error);
  if (first_error) std::rethrow_exception(first_error);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::DeleteRecords(TCustomDBPersistentObject* AObject,
                                                                bool ASearchInExternalStorage) {
  for (int32_t i = AObject->ChildCount() - 1; i >= 0; --i)
    if (TCustomDBPersistentObject* child = AObject->GetChild(i)->AsDBPersistentObject()) DeleteRecords(child, false);
  if (AObject->IsStaticChild()) return;
  std::string name(AObject->GetStorageName());
  if (!name.empty() && AObject->DBID() > 0) DeleteObject(name, AObject, ASearchInExternalStorage);
}

template <class TStore, class TRecPos>
void TCustomDBPersistentStorage<TStore, TRecPos>::DeleteInMemory(TCustomDBPersistentObject* AObject, bool ADestroy,
                                                                 std::exception_ptr& AFirstError) {
  auto note = [&] {
    if (!AFirstError) AFirstError = std::current_exception();
  };
  try {
    UpdateBracket update(AObject);
    for (int32_t i = AObject->Childs().Count() - 1; i >= 0; --i) {
      if (i >= AObject->Childs().Count()) continue;
      if (TCustomDBPersistentObject* child = AObject->GetChild(i)->AsDBPersistentObject())
        DeleteInMemory(child, true, AFirstError);
    }
  } catch (...) {
    note();
  }
  if (AObject->IsStaticChild()) return;
  try {
    TCustomPersistentObject* owner = AObject->Owner();
    AObject->SetOwner(nullptr);
    if (owner) owner->ExecuteChange(pocChildDeleted, AObject);
  } catch (...) {
    note();
  }
  if (ADestroy) {
    try {
      AObject->DestroyByInterface();
    } catch (...) {
      note();
    }
  }
}

template class TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>;

}  // namespace qx
