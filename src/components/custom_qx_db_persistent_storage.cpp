#include "components/custom_qx_db_persistent_storage.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/scope_guard.h"
#include "host/text.h"

namespace qx {

namespace {

constexpr const char* kUnit = "src/components/_CustomQXDBPersistentObject";
const TFieldName kSourceStorageDBID("@source_storage_dbid");
const TFieldName kLastChangedTsp("lastchangedtsp");

const TQXRecordSetOptions kInternalOptions{rsoLoadAll, rsoOption6, rsoOption11};
const TQXRecordSetOptions kExternalOptions{rsoOption6, rsoOption11, rsoOption12};

constexpr uint8_t kKnown = 1, kKey = 2, kReference = 4;

TCustomQXDBPersistentObject* as_qx(TCustomDBPersistentObject* AObject) {
  return dynamic_cast<TCustomQXDBPersistentObject*>(AObject);
}

Variant int64_variant(int64_t AValue) { return Variant(static_cast<long long>(AValue)); }

}  // namespace

TCustomQXDBPersistentStorage::TCustomQXDBPersistentStorage(TComponent* AOwner)
    : TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>(AOwner) {}

TCustomQXDBPersistentStorage::~TCustomQXDBPersistentStorage() = default;

// ---------------------------------------------------------------------------------------------
// Host services through the owner

IPluginComponentOwner* TCustomQXDBPersistentStorage::PluginComponentOwner() const {
  return dynamic_cast<IPluginComponentOwner*>(Owner());
}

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

// ---------------------------------------------------------------------------------------------
// Record sets

TQXRecordSet* TCustomQXDBPersistentStorage::CreateRecordSet(const std::string& AStorageName) {
  TPluginBaseDataModule* module = nullptr;
  if (IPluginComponentOwner* owner = PluginComponentOwner()) module = owner->Get_PluginModule();
  auto* set = new TQXRecordSet(this, module, false);
  try {
    set->SetLoadAfterShow(false);
    set->SetSchemaName(AStorageName);
    set->SetOptions(set->GetOptions() + kInternalOptions);
  } catch (...) {
    delete set;
    throw;
  }
  return set;
}

void TCustomQXDBPersistentStorage::SetStoreFilter(TQXCustomRecordSet* AStore, std::string_view AFilterField,
                                                  const Variant& AFilterValue) {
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

void TCustomQXDBPersistentStorage::PrepareStorage(TQXCustomRecordSet* AStore, std::string_view AFilterField,
                                                  const Variant& AFilterValue) {
  TQXFilterList* filters = AStore->GetFilters();
  bool same = AFilterField.empty()
                  ? filters->Count() == 0
                  : filters->Count() == 1 && SameText(filters->GetItems(0)->FieldName(), AFilterField) &&
                        VarSameTypeIndependedValue(filters->GetItems(0)->Value(), AFilterValue);
  if (same) {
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

void TCustomQXDBPersistentStorage::StoreForgotten(TQXCustomRecordSet* AStore) {
  DropIndexes(AStore);
  FFieldMaps.erase(AStore);
}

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
  map->IndexByName.assign(static_cast<size_t>(highest) + 1, -1);
  for (int32_t i = 0; i < count; ++i) map->IndexByName[map->Names[static_cast<size_t>(i)]] = i;
  slot = std::move(map);
  return *slot;
}

const TCustomQXDBPersistentStorage::TSchemaFacts& TCustomQXDBPersistentStorage::SchemaFactsOf(
    const std::string& AStorageName) {
  std::unique_ptr<TSchemaFacts>& slot = FSchemaFacts[AStorageName];
  if (slot) return *slot;
  IntfPtr<IDBFieldSchemaItem> schema;
  if (IPluginComponentOwner* owner = PluginComponentOwner()) {
    try {
      if (IDBFieldSchema* registry = owner->Get_DBFieldSchema()) schema = registry->GetSchemaByName(AStorageName, true);
    } catch (const Exception&) {
      // an owner outside a running host: ask a record set below
    }
  }
  if (!schema) {
    TQXRecordSet probe(nullptr);
    probe.SetSchemaName(AStorageName);
    schema = probe.GetSchema();
  }
  auto facts = std::make_unique<TSchemaFacts>();
  if (schema) {
    const std::string key = schema->Get_KeyFieldName();
    for (int32_t i = 0; i < schema->Get_FieldCount(); ++i) {
      IntfPtr<IDBFieldSchemaField> field = schema->Get_Field(i);
      TFieldNameID id = TFieldNameTable::Intern(field->Get_FieldName());
      if (facts->ByName.size() <= id) {
        facts->ByName.resize(static_cast<size_t>(id) + 1, 0);
        facts->NameHash.resize(static_cast<size_t>(id) + 1, 0);
        facts->Name.resize(static_cast<size_t>(id) + 1, nullptr);
      }
      facts->NameHash[id] = TClientSQLFields::NameHash(field->Get_FieldName());
      facts->Name[id] = &TFieldNameTable::Name(id);
      facts->ByName[id] = static_cast<uint8_t>(kKnown | (SameText(field->Get_FieldName(), key) ? kKey : 0) |
                                               (field->Get_IsReferenceField() ? kReference : 0));
    }
  }
  slot = std::move(facts);
  return *slot;
}

// ---------------------------------------------------------------------------------------------
// Finding, loading and storing records

void TCustomQXDBPersistentStorage::DropIndexes(TQXCustomRecordSet* AStore) {
  std::erase_if(FIndexes, [&](const std::unique_ptr<TRecordIndex>& i) { return i->Store == AStore; });
}

void TCustomQXDBPersistentStorage::LoadSessionEnded() { FIndexes.clear(); }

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
  const int64_t tree_key = ATreeField.empty() || tree_value < 1 ? 0 : tree_value;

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
    std::sort(built->Entries.begin(), built->Entries.end());
    index = built.get();
    FIndexes.push_back(std::move(built));
  }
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
    if (AStore->GetDBIDByRecNo(ARecNo) <= 0) qx->SetStorageRecord(ARecNo);
    qx->SetStorageRecordSet(AStore);
  }
  const TFieldMap& map = FieldMapOf(AStore);
  const int32_t count = static_cast<int32_t>(map.Names.size());
  AObject->RecordData().Reserve(AObject->RecordData().Count() + count);
  for (int32_t i = 0; i < count; ++i) {
    TFieldDataAccess cell = AStore->ValueByIndex(ARecNo, i);
    TRecordFieldValue* value = AObject->GetValueByName(map.Names[static_cast<size_t>(i)]);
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

int32_t TCustomQXDBPersistentStorage::RecordOf(TQXCustomRecordSet* AStore, TCustomDBPersistentObject* AObject) {
  if (!AStore || !AStore->GetActive()) return -1;
  if (int64_t id = AObject->DBID(); id > 0) return AStore->GetRecNoByDBID(id, true);
  TCustomQXDBPersistentObject* qx = as_qx(AObject);
  if (qx && qx->StorageRecord() >= 0 && qx->StorageRecordSet() == AStore &&
      qx->StorageRecord() < AStore->GetRecordCount())
    return qx->StorageRecord();
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Saving and deleting

bool TCustomQXDBPersistentStorage::SourceCopyTest(TCustomDBPersistentObject* AObject) {
  if (!AObject->GetIsValueDefined(kSourceStorageDBID.ID())) return false;
  IMainInterface* main = MainInterface();
  return main && main->Get_SourceCopyCondition() > 1;
}

void TCustomQXDBPersistentStorage::CarryOverSourceData(const std::string& AStorageName,
                                                       TCustomDBPersistentObject* AObject, bool ACopy) {
  if (ACopy) {
    int64_t source = AObject->GetValueByName(kSourceStorageDBID.ID())->AsInt64();
    if (source > 0)
      if (IMainInterface* main = MainInterface())
        main->Do_CopySourceDependentData(AStorageName, source, AObject->DBID(), 0);
  }
  AObject->RemoveValueByName(kSourceStorageDBID.ID());
}

void TCustomQXDBPersistentStorage::SaveObject(const std::string& AStorageName, TCustomDBPersistentObject* AObject,
                                              bool ASearchInExternalStorage) {
  NoteRecordWrite();
  bool external = false;
  TQXCustomRecordSet* set = FindStorage(AStorageName, external, ASearchInExternalStorage);
  TCustomQXDBPersistentObject* qx = as_qx(AObject);
  if (!set || !set->GetActive()) {
    SaveBySQL(AStorageName, AObject);
    return;
  }
  const int64_t id = AObject->DBID();
  int32_t rec = -1;
  if (id > 0) {
    rec = set->GetRecNoByDBID(id, true);
    if (rec < 0) {
      SaveBySQL(AStorageName, AObject);
      if (qx) qx->SetStorageRecord(-1);
      return;
    }
  }
  // Saves run inside the unit of work that Save opens, which a failure rolls back whole (rows and
  // cached records): the object's writes then need no savepoint of their own.
  std::optional<TManualStoreChange> change;
  if (!set->InUnitOfWork()) change.emplace(*set);
  if (id <= 0)
    rec = qx && qx->StorageRecord() >= 0 && qx->StorageRecordSet() == set ? qx->StorageRecord() : set->AddRecord();
  if (set->IsRecordEditing(rec)) set->PostEditRecord(rec);
  StoreRecord(set, rec, id > 0, AObject);
  const bool copy = SourceCopyTest(AObject);
  const int64_t saved = set->SaveRecordNumber(rec, copy, false);
  if (id <= 0) AObject->SetDBID(saved);
  CarryOverSourceData(AStorageName, AObject, copy);
  if (qx) qx->SetStorageRecord(-1);
  if (change) change->End();
}

void TCustomQXDBPersistentStorage::SaveBySQL(const std::string& AStorageName, TCustomDBPersistentObject* AObject) {
  const TSchemaFacts& facts = SchemaFactsOf(AStorageName);
  const int64_t id = AObject->DBID();
  const bool insert = id <= 0;
  // One command serves every save; a save nested inside another's gets its own.
  std::unique_ptr<TClientSQL> own;
  TClientSQL* sql = nullptr;
  if (FSaveSQLInUse) {
    own = std::make_unique<TClientSQL>(this);
    sql = own.get();
  } else {
    // Held by the storage itself rather than as an owned component, which DestroyComponents would
    // free behind its back.
    if (!FSaveSQL) FSaveSQL = std::make_unique<TClientSQL>(nullptr);
    sql = FSaveSQL.get();
    sql->Clear();
  }
  const bool shared = !own;
  if (shared) FSaveSQLInUse = true;
  TScopeExit release([this, shared] {
    if (shared) FSaveSQLInUse = false;
  });
  sql->SetSchemaName(AStorageName);
  sql->SetCommandKind(insert ? csqlInsert : csqlUpdate);
  if (!insert) sql->GetFilters()->AddFilter(std::string(AObject->GetStorageDBIDField()), int64_variant(id));
  const bool copy = SourceCopyTest(AObject);
  sql->SetCopyFlag(copy);
  TClientSQLFields& fields = *sql->GetFields();
  fields.Reserve(AObject->RecordData().Count());
  AObject->RecordData().ForEach([&](const TRecordFieldValue& v) {
    if (!insert && !v.IsChanged()) return;
    const TFieldNameID name = v.FieldNameID();
    const uint8_t fact = name < facts.ByName.size() ? facts.ByName[name] : 0;
    if (!(fact & kKnown) || (fact & kKey)) return;
    if (fact & kReference)
      fields.AddField(*facts.Name[name], facts.NameHash[name], int64_variant(VarToIntDef(v.AsVariant(), 0)));
    else
      fields.AddField(*facts.Name[name], facts.NameHash[name], v.AsVariant());
  });
  int64_t new_id = 0;
  sql->ExecuteSQL(new_id);
  if (insert) AObject->SetDBID(new_id);
  CarryOverSourceData(AStorageName, AObject, copy);
}

void TCustomQXDBPersistentStorage::SaveUnmodified(TCustomDBPersistentObject* AObject) {
  bool external = false;
  TQXCustomRecordSet* set = FindStorage(std::string(AObject->GetStorageName()), external, true);
  const int32_t rec = RecordOf(set, AObject);
  if (rec < 0) return;
  TManualStoreChange change(*set);
  set->PostEditRecord(rec);
  change.End();
}

void TCustomQXDBPersistentStorage::DeleteObject(const std::string& AStorageName, TCustomDBPersistentObject* AObject,
                                                bool ASearchInExternalStorage) {
  bool external = false;
  TQXCustomRecordSet* set = FindStorage(AStorageName, external, ASearchInExternalStorage);
  const int32_t rec = RecordOf(set, AObject);
  if (rec >= 0) {
    DropIndexes(set);
    set->DeleteRecord(rec, false, -1);
    return;
  }
  const int64_t id = AObject->DBID();
  if (id <= 0) return;
  TClientSQL sql(this);
  sql.SetSchemaName(AStorageName);
  sql.SetCommandKind(csqlDelete);
  sql.GetFilters()->AddFilter(std::string(AObject->GetStorageDBIDField()), int64_variant(id));
  sql.ExecuteSQL();
}

TDateTime TCustomQXDBPersistentStorage::GetLastChangeDate(const std::string& AStorageName) {
  TDateTime latest = MinDateTime;
  bool external = false;
  if (TQXCustomRecordSet* set = FindStorage(AStorageName, external, true)) {
    const int32_t field = set->GetFieldIndex(kLastChangedTsp.Name());
    if (field >= 0)
      for (int32_t r = 0; r < set->GetRecordCount(); ++r)
        latest = std::max(latest, set->ValueByIndex(r, field).GetAsDateTime());
  }
  return std::max(latest, FLastSaveTimeStamp);
}

}  // namespace qx
