#include "components/custom_qx_db_persistent_storage.h"

#include <algorithm>
#include <optional>

#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/scope_guard.h"
#include "host/text.h"

namespace qx {

namespace {

constexpr const char* kUnit = "src/components/_CustomQXDBPersistentObject";

const TQXRecordSetOptions kInternalOptions{rsoLoadAll, rsoOption6, rsoOption11};
const TQXRecordSetOptions kExternalOptions{rsoOption6, rsoOption11, rsoOption12};

TCustomQXDBPersistentObject* as_qx(TCustomDBPersistentObject* AObject) {
  return dynamic_cast<TCustomQXDBPersistentObject*>(AObject);
}

Variant int64_variant(int64_t AValue) { return Variant(static_cast<long long>(AValue)); }

}  // namespace

TCustomQXDBPersistentStorage::TCustomQXDBPersistentStorage(TComponent* AOwner)
    : TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>(AOwner) {}

TCustomQXDBPersistentStorage::~TCustomQXDBPersistentStorage() = default;

IPluginComponentOwner* TCustomQXDBPersistentStorage::PluginComponentOwner() const {
  return dynamic_cast<IPluginComponentOwner*>(Owner());
}

// The lenient way to the host: a missing owner or an exception gives null, so optional steps can
// be skipped. Get_MainInterface below asserts on a missing owner and lets exceptions through.
IMainInterface* TCustomQXDBPersistentStorage::MainInterface() const {
  IPluginComponentOwner* owner = PluginComponentOwner();
  if (!owner) return nullptr;
  try {
    return owner->Get_MainInterface();
  } catch (const Exception&) {
    return nullptr;  // an owner outside a running host
  }
}

HRESULT TCustomQXDBPersistentStorage::QueryInterface(const TGUID& AIID, void** AObj) {
  *AObj = nullptr;
  IPluginComponentOwner* owner = PluginComponentOwner();
  // Both accepted identifiers are answered with the owner's IPluginComponentOwner, so a caller
  // asking for IInterface also gets the owner's object and not this storage.
  if (!owner || (AIID != IPluginComponentOwner::IID && AIID != IInterface::IID)) return E_NOINTERFACE;
  return owner->QueryInterface(IPluginComponentOwner::IID, AObj);
}

namespace {
IPluginComponentOwner& require(IPluginComponentOwner* AOwner) {
  QXAssert(AOwner != nullptr, "the storage's owner offers no plug-in component owner", kUnit);
  return *AOwner;
}
}  // namespace

TPluginBaseDataModule* TCustomQXDBPersistentStorage::Get_PluginModule() {
  return require(PluginComponentOwner()).Get_PluginModule();
}
IGlobalSettings* TCustomQXDBPersistentStorage::Get_GlobalSettings() {
  return require(PluginComponentOwner()).Get_GlobalSettings();
}
IMainInterface* TCustomQXDBPersistentStorage::Get_MainInterface() {
  return require(PluginComponentOwner()).Get_MainInterface();
}
IDBFieldSchema* TCustomQXDBPersistentStorage::Get_DBFieldSchema() {
  return require(PluginComponentOwner()).Get_DBFieldSchema();
}
void TCustomQXDBPersistentStorage::Do_EnterCompSync() { require(PluginComponentOwner()).Do_EnterCompSync(); }
void TCustomQXDBPersistentStorage::Do_LeaveCompSync() { require(PluginComponentOwner()).Do_LeaveCompSync(); }

TQXRecordSet* TCustomQXDBPersistentStorage::CreateRecordSet(const std::string& AStorageName) {
  TPluginBaseDataModule* module = nullptr;
  if (IPluginComponentOwner* owner = PluginComponentOwner()) module = owner->Get_PluginModule();
  auto* set = new TQXRecordSet(this, module, false);
  try {
    set->SetLoadAfterShow(false);
    set->SetSchemaName(AStorageName);
    set->SetOptions(set->GetOptions() + kInternalOptions);
  } catch (...) {
    // The storage already owns the set as a component, but without this delete a half-configured
    // one would stay until the storage itself goes.
    delete set;
    throw;
  }
  return set;
}

void TCustomQXDBPersistentStorage::SetStoreFilter(TQXCustomRecordSet* AStore, std::string_view AFilterField,
                                                  const Variant& AFilterValue) {
  // Another filter gives the same record numbers to other rows, so indexes built on the old rows
  // must go first. The set ends up with one filter, or with none when the field name is empty.
  DropIndexes(AStore);
  AStore->GetFilters()->Clear();
  if (!AFilterField.empty()) AStore->GetFilters()->AddFilter(std::string(AFilterField), AFilterValue);
}

TQXCustomRecordSet* TCustomQXDBPersistentStorage::CreateStorage(const std::string& AStorageName,
                                                                std::string_view AFilterField,
                                                                const Variant& AFilterValue) {
  TQXRecordSet* set = CreateRecordSet(AStorageName);
  try {
    SetStoreFilter(set, AFilterField, AFilterValue);
    set->Open();
  } catch (...) {
    delete set;
    throw;
  }
  return set;
}

// Readies a set for another load and avoids a new query where it can. An active set whose only
// filter has the same field and an equal value is left as it is; a changed filter value leads to
// Refresh, or to Open when the set is closed.
void TCustomQXDBPersistentStorage::PrepareStorage(TQXCustomRecordSet* AStore, std::string_view AFilterField,
                                                  const Variant& AFilterValue) {
  TQXFilterList* filters = AStore->GetFilters();
  bool same = AFilterField.empty()
                  ? filters->Count() == 0
                  : filters->Count() == 1 && SameText(filters->GetItems(0)->FieldName(), AFilterField) &&
                        VarSameTypeIndependedValue(filters->GetItems(0)->Value(), AFilterValue);
  if (same) {
    // Opening reads the rows anew even under the same filter, so indexes from an earlier opening
    // cannot be kept.
    if (!AStore->GetActive()) {
      DropIndexes(AStore);
      AStore->Open();
    }
    return;
  }
  SetStoreFilter(AStore, AFilterField, AFilterValue);
  if (AStore->GetActive())
    AStore->Refresh(true);
  else
    AStore->Open();
}

void TCustomQXDBPersistentStorage::ReleaseStorage(TQXCustomRecordSet* AStore) {
  // The set is closed but not freed, and its field map stays for the next opening. The indexes go
  // because their record numbers mean nothing after the close.
  DropIndexes(AStore);
  AStore->Close();
}

void TCustomQXDBPersistentStorage::ExternalStoreRegistered(const std::string& AStorageName,
                                                           TQXCustomRecordSet* AStore) {
  if (AStore) AStore->SetOptions(AStore->GetOptions() + kExternalOptions);
  TCustomDBPersistentStorage::ExternalStoreRegistered(AStorageName, AStore);
}

void TCustomQXDBPersistentStorage::ExternalStoreUnregistered(const std::string& AStorageName,
                                                             TQXCustomRecordSet* AStore) {
  if (AStore) AStore->SetOptions(AStore->GetOptions() - kExternalOptions);
  TCustomDBPersistentStorage::ExternalStoreUnregistered(AStorageName, AStore);
}

// Both caches are keyed by the set's address. Entries left behind would be taken for those of a
// new set that happens to be allocated at the same place.
void TCustomQXDBPersistentStorage::StoreForgotten(TQXCustomRecordSet* AStore) {
  DropIndexes(AStore);
  FFieldMaps.erase(AStore);
}

// The cached map serves as long as the set's field count and schema name are unchanged. The
// returned reference is good until the map is rebuilt or the store is forgotten, so callers fetch
// it anew for each record.
const TCustomQXDBPersistentStorage::TFieldMap& TCustomQXDBPersistentStorage::FieldMapOf(TQXCustomRecordSet* AStore) {
  std::unique_ptr<TFieldMap>& slot = FFieldMaps[AStore];
  const int32_t count = AStore->GetFieldCount();
  if (slot && static_cast<int32_t>(slot->Names.size()) == count && slot->SchemaName == AStore->SchemaName())
    return *slot;
  auto map = std::make_unique<TFieldMap>();
  map->SchemaName = AStore->SchemaName();
  map->Names.resize(static_cast<size_t>(count));
  map->IsReference.resize(static_cast<size_t>(count));
  TFieldNameID highest = 0;
  for (int32_t i = 0; i < count; ++i) {
    TFieldNameID id = TFieldNameTable::Intern(AStore->GetFieldName(i));
    map->Names[static_cast<size_t>(i)] = id;
    IntfPtr<IDBFieldSchemaField> field = AStore->GetSchemaField(i);
    map->IsReference[static_cast<size_t>(i)] = field && field->Get_IsReferenceField();
    highest = std::max(highest, id);
  }
  // Sized by the highest name id so that a lookup is a plain array access. With fields 0 and 1
  // interned as 7 and 3, the array gets 8 places: place 7 holds 0, place 3 holds 1 and the others
  // -1. If a name occurs twice, the later field wins.
  map->IndexByName.assign(static_cast<size_t>(highest) + 1, -1);
  for (int32_t i = 0; i < count; ++i) map->IndexByName[map->Names[static_cast<size_t>(i)]] = i;
  slot = std::move(map);
  return *slot;
}

void TCustomQXDBPersistentStorage::DropIndexes(TQXCustomRecordSet* AStore) {
  std::erase_if(FIndexes, [&](const std::unique_ptr<TRecordIndex>& i) { return i->Store == AStore; });
}

void TCustomQXDBPersistentStorage::LoadSessionEnded() { FIndexes.clear(); }

// Steps a cursor: the caller passes the last record number, starting from FirstRecordPosition's
// -1, and gets the next match in ARecNo. Without a field each record matches. When nothing is left
// the result is false and ARecNo is at or past the record count, so a further call fails as well.
bool TCustomQXDBPersistentStorage::FindNextRecord(TQXCustomRecordSet* AStore, std::string_view AField,
                                                  const Variant& AValue, std::string_view ATreeField,
                                                  const Variant& ATreeValue, int32_t& ARecNo) {
  ++ARecNo;
  const int32_t count = AStore->GetRecordCount();
  if (AField.empty()) return ARecNo < count;
  if (ARecNo >= count) return false;
  // A field the record set lacks reads as empty (0) on every record.
  auto raw = [&](int32_t ARec, int32_t AIndex) -> int64_t {
    return AIndex < 0 ? 0 : AStore->ValueByIndex(ARec, AIndex).GetRealValue();
  };
  const int64_t value = VarToIntDef(AValue, 0);
  const int64_t tree_value = VarToIntDef(ATreeValue, 0);
  // Tree values below 1 all mean "no parent" and share the key 0, so a search for -1 also finds
  // records holding 0. Index entries are folded the same way, and the scan below gets the same
  // effect by testing t <= 0.
  const int64_t tree_key = ATreeField.empty() || tree_value < 1 ? 0 : tree_value;

  // Outside a load session no index is built, since nothing would mark its end; the records are
  // scanned from the cursor on.
  if (!IsLoadingSession()) {
    const int32_t field = AStore->GetFieldIndex(std::string(AField));
    const int32_t tree = ATreeField.empty() ? -1 : AStore->GetFieldIndex(std::string(ATreeField));
    for (; ARecNo < count; ++ARecNo) {
      if (raw(ARecNo, field) != value) continue;
      if (ATreeField.empty()) return true;
      int64_t t = raw(ARecNo, tree);
      if (tree_value < 1 ? t <= 0 : t == tree_value) return true;
    }
    return false;
  }

  // During a load every record is looked at once: records ordered by (field, tree field).
  const TFieldNameID field_id = TFieldNameTable::Intern(AField);
  const TFieldNameID tree_id = ATreeField.empty() ? kNoFieldName : TFieldNameTable::Intern(ATreeField);
  TRecordIndex* index = nullptr;
  for (auto& i : FIndexes)
    if (i->Store == AStore && i->Field == field_id && i->TreeField == tree_id) index = i.get();
  // A different record count shows that rows came or went since the index was built. DropIndexes
  // frees the object behind this pointer, hence the reset to null before the rebuild.
  if (index && index->RecordCount != count) {
    DropIndexes(AStore);
    index = nullptr;
  }
  if (!index) {
    const int32_t field = AStore->GetFieldIndex(std::string(AField));
    const int32_t tree = ATreeField.empty() ? -1 : AStore->GetFieldIndex(std::string(ATreeField));
    auto built = std::make_unique<TRecordIndex>();
    built->Store = AStore;
    built->Field = field_id;
    built->TreeField = tree_id;
    built->RecordCount = count;
    built->Entries.reserve(static_cast<size_t>(count));
    for (int32_t r = 0; r < count; ++r) {
      int64_t t = tree_id == kNoFieldName ? 0 : raw(r, tree);
      built->Entries.push_back({{raw(r, field), t <= 0 ? 0 : t}, r});
    }
    // Entries compare by field value, then tree value, then record number, so records with equal
    // keys stay in the order of the set.
    std::sort(built->Entries.begin(), built->Entries.end());
    index = built.get();
    FIndexes.push_back(std::move(built));
  }
  // The cursor is part of the search key, which finds the first match at or after it. If records
  // 2, 5 and 9 have the key (7, 0) and the last hit was 2, ARecNo is now 3 and the search lands on
  // 5. After 9 it looks from 10, meets another key or the end, and the loop of the caller stops.
  auto it = std::lower_bound(index->Entries.begin(), index->Entries.end(),
                             std::make_pair(std::make_pair(value, tree_key), ARecNo));
  if (it == index->Entries.end() || it->first != std::make_pair(value, tree_key)) {
    ARecNo = count;
    return false;
  }
  ARecNo = it->second;
  return true;
}

void TCustomQXDBPersistentStorage::LoadRecord(TQXCustomRecordSet* AStore, int32_t ARecNo,
                                              TCustomDBPersistentObject* AObject) {
  if (TCustomQXDBPersistentObject* qx = as_qx(AObject)) {
    // Only a row without a positive DBID needs its position remembered, because RecordOf finds the
    // others by id. The set is noted in both cases, as the object's rights checks ask it.
    if (AStore->GetDBIDByRecNo(ARecNo) <= 0) qx->SetStorageRecord(ARecNo);
    qx->SetStorageRecordSet(AStore);
  }
  const TFieldMap& map = FieldMapOf(AStore);
  const int32_t count = static_cast<int32_t>(map.Names.size());
  AObject->RecordData().Reserve(AObject->RecordData().Count() + count);
  for (int32_t i = 0; i < count; ++i) {
    TFieldDataAccess cell = AStore->ValueByIndex(ARecNo, i);
    TRecordFieldValue* value = AObject->GetValueByName(map.Names[static_cast<size_t>(i)]);
    // A reference is taken as the raw integer of its cell, not as the variant the cell would give.
    // StoreRecord and SaveBySQL write it back as an integer too.
    if (map.IsReference[static_cast<size_t>(i)])
      value->SetAsVariant(int64_variant(cell.GetRealValue()));
    else
      value->SetAsVariant(cell.GetAsVariant());
  }
}

void TCustomQXDBPersistentStorage::StoreRecord(TQXCustomRecordSet* AStore, int32_t ARecNo, bool AOnlyChanged,
                                               TCustomDBPersistentObject* AObject) {
  NoteRecordWrite();
  // Inside a unit of work already (the save's) a manual store change of its own would add nothing.
  std::optional<TManualStoreChange> change;
  if (!AStore->InUnitOfWork()) change.emplace(*AStore);
  const TFieldMap& map = FieldMapOf(AStore);
  // The cells to write and their values, written into the record in one call. The lists of the
  // storage serve unless a write reaches this again (a record set's notification).
  TStoreLists own;
  TStoreLists& lists = FStoreListsInUse ? own : FStoreLists;
  const bool shared = &lists == &FStoreLists;
  if (shared) FStoreListsInUse = true;
  TScopeExit release([this, shared] {
    if (shared) FStoreListsInUse = false;
  });
  const TRecordData& data = AObject->RecordData();
  lists.Fields.clear();
  lists.Values.clear();
  lists.References.clear();
  lists.Fields.reserve(static_cast<size_t>(data.Count()));
  lists.Values.reserve(static_cast<size_t>(data.Count()));
  std::vector<std::pair<size_t, size_t>> reference_at;  // (place in Values, place in References)
  data.ForEach([&](const TRecordFieldValue& v) {
    TValueFlags flags = v.ValueFlags();
    if (AOnlyChanged && !flags.Contains(vfChanged)) return;
    if (flags.Contains(vfDiscardChangeOnModify)) return;
    const int32_t index = map.IndexOf(v.FieldNameID());
    if (index < 0) return;
    lists.Fields.push_back(index);
    if (map.IsReference[static_cast<size_t>(index)]) {
      reference_at.emplace_back(lists.Values.size(), lists.References.size());
      lists.References.push_back(int64_variant(VarToIntDef(v.AsVariant(), 0)));
      lists.Values.push_back(nullptr);
    } else {
      lists.Values.push_back(&v.AsVariant());
    }
  });
  for (const auto& [place, index] : reference_at) lists.Values[place] = &lists.References[index];
  AStore->SetValues(ARecNo, lists.Fields, lists.Values);
  if (change) change->End();
}

}  // namespace qx
