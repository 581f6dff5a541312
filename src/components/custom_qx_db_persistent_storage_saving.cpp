// Saving and deleting through record sets: a record the storage's record set holds is written
// or deleted there, any other with a one-shot SQL command; a copy carries its source's dependent
// data over.

#include <algorithm>
#include <optional>

#include "components/custom_qx_db_persistent_storage.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/scope_guard.h"
#include "host/text.h"

namespace qx {

namespace {

const TFieldName kLastChangedTsp("lastchangedtsp");

// The values add up: a plain field has 1, the key 3 and a reference field 5. An entry of 0 stands
// for a name the schema lacks.
constexpr uint8_t kKnown = 1, kKey = 2, kReference = 4;

TCustomQXDBPersistentObject* as_qx(TCustomDBPersistentObject* AObject) {
  return dynamic_cast<TCustomQXDBPersistentObject*>(AObject);
}

Variant int64_variant(int64_t AValue) { return Variant(static_cast<long long>(AValue)); }

}  // namespace

// The facts are read once per storage name and kept as long as the storage lives, so a schema
// changed later is not seen. Each entry sits behind its own pointer, so the returned reference
// stays valid when other names are added.
const TCustomQXDBPersistentStorage::TSchemaFacts& TCustomQXDBPersistentStorage::SchemaFactsOf(
    const std::string& AStorageName) {
  // The slot stays null until the facts are complete. An exception on the way leaves it null, and
  // the next call starts over instead of using half a schema.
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
  // Without any schema the empty facts are cached too, and SaveBySQL then finds no field it may
  // write.
  auto facts = std::make_unique<TSchemaFacts>();
  if (schema) {
    const std::string key = schema->Get_KeyFieldName();
    for (int32_t i = 0; i < schema->Get_FieldCount(); ++i) {
      IntfPtr<IDBFieldSchemaField> field = schema->Get_Field(i);
      TFieldNameID id = TFieldNameTable::Intern(field->Get_FieldName());
      // Name ids are shared by all tables, so one table's ids have gaps. An id of 7 with a size of
      // 3 grows the three vectors to 8, and ids 3 to 6 stay 0, which means unknown.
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

// A positive DBID decides alone, whatever position the object remembers. Only an object without
// one falls back to its remembered record, which must belong to this very set and lie inside it:
// record 3 of a set with 3 records gives -1.
int32_t TCustomQXDBPersistentStorage::RecordOf(TQXCustomRecordSet* AStore, TCustomDBPersistentObject* AObject) {
  if (!AStore || !AStore->GetActive()) return -1;
  if (int64_t id = AObject->DBID(); id > 0) return AStore->GetRecNoByDBID(id, true);
  TCustomQXDBPersistentObject* qx = as_qx(AObject);
  if (qx && qx->StorageRecord() >= 0 && qx->StorageRecordSet() == AStore &&
      qx->StorageRecord() < AStore->GetRecordCount())
    return qx->StorageRecord();
  return -1;
}

// Both conditions must hold: the object still names its source, and the host's condition is above
// 1, so 2 copies and 1 does not.
bool TCustomQXDBPersistentStorage::SourceCopyTest(TCustomDBPersistentObject* AObject) {
  if (!AObject->GetIsValueDefined(kSourceStorageDBID.ID())) return false;
  IMainInterface* main = MainInterface();
  return main && main->Get_SourceCopyCondition() > 1;
}

// Call this after the object has received its DBID, because the host is given that as the target
// of the copy. The source mark goes away even when nothing is copied, so a later save of the same
// object does not copy again.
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
  // Taken before the write and not taken back on failure, so a failed save moves the last change
  // date as well.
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
  // A record that has a DBID gets just its changed values, while a new one is given everything.
  StoreRecord(set, rec, id > 0, AObject);
  // Ask before CarryOverSourceData removes the source mark; the answer is needed both by the
  // record write and by the carry-over after it.
  const bool copy = SourceCopyTest(AObject);
  const int64_t saved = set->SaveRecordNumber(rec, copy, false);
  // The new DBID has to be in the object before the dependent data is copied to it.
  if (id <= 0) AObject->SetDBID(saved);
  CarryOverSourceData(AStorageName, AObject, copy);
  if (qx) qx->SetStorageRecord(-1);
  if (change) change->End();
}

// Inserts when the object has no positive DBID, otherwise updates the one row with that DBID. The
// fields sent are those the schema knows, without the key; the database's new key comes back
// through the object.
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
  // Runs on an exception as well, otherwise one failed statement would leave the shared command
  // marked as busy. A nested save has its own command and leaves the outer save's mark alone.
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
    // An insert also sends values without a change mark, since the new row has nothing to keep.
    if (!insert && !v.IsChanged()) return;
    const TFieldNameID name = v.FieldNameID();
    const uint8_t fact = name < facts.ByName.size() ? facts.ByName[name] : 0;
    if (!(fact & kKnown) || (fact & kKey)) return;
    // Reference values go out as integers, with 0 where the value does not convert to one.
    if (fact & kReference)
      fields.AddField(*facts.Name[name], facts.NameHash[name], int64_variant(VarToIntDef(v.AsVariant(), 0)));
    else
      fields.AddField(*facts.Name[name], facts.NameHash[name], v.AsVariant());
  });
  int64_t new_id = 0;
  const int32_t changed = sql->ExecuteSQL(new_id);
  // An update that wrote values but found no row (deleted by someone else meanwhile) stored
  // nothing: failing here keeps the changes marked, as a save through a record set does.
  if (!insert && fields.Count() > 0 && changed == 0)
    throw EDatabaseError("record " + std::to_string(id) + " of table '" + AStorageName + "' no longer exists");
  if (insert) AObject->SetDBID(new_id);
  CarryOverSourceData(AStorageName, AObject, copy);
}

// Posts an edit left open on the object's record, without touching its values or the last save
// time. An object that no open set holds has nothing to post.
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
    // The load indexes store record numbers, which would no longer match once a record is gone, so
    // they are dropped first.
    DropIndexes(set);
    set->DeleteRecord(rec, false, -1);
    return;
  }
  const int64_t id = AObject->DBID();
  // An object that was never stored has neither record nor row, so there is nothing to delete.
  if (id <= 0) return;
  TClientSQL sql(this);
  sql.SetSchemaName(AStorageName);
  sql.SetCommandKind(csqlDelete);
  sql.GetFilters()->AddFilter(std::string(AObject->GetStorageDBIDField()), int64_variant(id));
  sql.ExecuteSQL();
}

// Walks the set's records on each call, so the cost grows with their number. With stamps of 10:00
// and 10:05 and a last save at 10:03 the answer is 10:05; without a stamp field it is 10:03.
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
