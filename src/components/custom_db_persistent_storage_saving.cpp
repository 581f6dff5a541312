// Saving and deleting through TCustomDBPersistentStorage: the outermost Save as one host
// transaction with the journal that gives the objects back what they had when it fails, the
// walk over new and changed objects with their parent links, and Delete (records first, in one
// transaction, then the objects).

#include <algorithm>
#include <cstdint>
#include <optional>

#include "components/custom_db_persistent_storage.h"
#include "components/custom_qx_db_persistent_object.h"
#include "host/transaction.h"

namespace qx {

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

using TQXRecordSetStorage = TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>;
template void TQXRecordSetStorage::JournalRecord(TCustomDBPersistentObject*);
template void TQXRecordSetStorage::Save(TCustomDBPersistentObject*, bool);
template void TQXRecordSetStorage::SaveChilds(TCustomDBPersistentObject*);
template void TQXRecordSetStorage::Delete(TCustomDBPersistentObject*, bool, bool);

}  // namespace qx
