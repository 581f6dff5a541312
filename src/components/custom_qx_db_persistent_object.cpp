#include "components/custom_qx_db_persistent_object.h"

#include "components/custom_qx_db_persistent_storage.h"
#include "host/interface.h"

namespace qx {

namespace {
const TFieldName kGlobalRecUID("globalrecuid");
const TFieldName kCreaDate("creadate");
}  // namespace

constinit const TCustomDBPersistentObjectClass TCustomQXDBPersistentObject::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TCustomQXDBPersistentObject>("TCustomQXDBPersistentObject",
                                                                    &TCustomDBPersistentObject::ClassInfo,
                                                                    {.StorageDBIDField = "id",
                                                                     .StorageUIDField = "globalrecuid",
                                                                     .GlobalRecordUIDField = "globalrecuid",
                                                                     .GlobalACLGroupNumberField = "globalaclgrp"});

TCustomQXDBPersistentObject::TCustomQXDBPersistentObject(TCustomPersistentObject* AOwner,
                                                         TCustomPersistentStorage* AStorage,
                                                         int32_t AInsertPositionIndex)
    : TCustomDBPersistentObject(AOwner, AStorage, AInsertPositionIndex) {}

TCustomQXDBPersistentStorage* TCustomQXDBPersistentObject::Storage() const {
  TCustomPersistentStorage* storage = TCustomPersistentObject::Storage();
  return storage ? storage->As<TCustomQXDBPersistentStorage>() : nullptr;
}

int32_t TCustomQXDBPersistentObject::RecordInSet() {
  TQXCustomRecordSet* set = FStorageRecordSet;
  TCustomQXDBPersistentStorage* storage = Storage();
  // HoldsStore must come before any call on the set: the pointer is not owned and may outlive the
  // record set, and this test only hands it over.
  if (!set || !storage || !storage->HoldsStore(set)) return -1;
  int64_t id = DBID();
  if (id > 0) return set->GetRecNoByDBID(id, true);
  return FStorageRecord;
}

bool TCustomQXDBPersistentObject::IsRecordWriteable() {
  TCustomQXDBPersistentStorage* storage = Storage();
  if (!FStorageRecordSet || !storage || !storage->HoldsStore(FStorageRecordSet)) return true;
  // A new object without a position would pass -1 as its record number, so it is answered here as
  // unrestricted.
  if (DBID() <= 0 && FStorageRecord < 0) return true;
  return FStorageRecordSet->IsRecordUserWriteable(RecordInSet());
}

bool TCustomQXDBPersistentObject::IsRecordDeleteable() {
  TCustomQXDBPersistentStorage* storage = Storage();
  if (!FStorageRecordSet || !storage || !storage->HoldsStore(FStorageRecordSet)) return true;
  if (DBID() <= 0 && FStorageRecord < 0) return true;
  return FStorageRecordSet->IsRecordUserDeleteable(RecordInSet());
}

TDateTime TCustomQXDBPersistentObject::GetCreationDate() {
  const TRecordFieldValue* v = RecordData().Find(kCreaDate);
  return v ? v->AsDateTime() : MinDateTime;
}

std::string TCustomQXDBPersistentObject::GetGlobalRecordUID() {
  if (IsStaticChild()) return TCustomDBPersistentObject::GetGlobalRecordUID();
  const TRecordFieldValue* current = RecordData().Find(kGlobalRecUID);
  std::string_view storage_name = GetStorageName();
  if ((!current || current->AsString().empty()) && !storage_name.empty()) {
    std::string uid;
    // The record's UID as the database holds it, unless the record holds it already: a record
    // loaded with an empty UID is what the database holds, and asking again costs a query per
    // object (per position, when an order is copied into a bill).
    if (int64_t id = DBID(); id > 0 && !current) {
      TQXRecordSet record(nullptr);
      record.SetSchemaName(std::string(storage_name));
      record.SetLoadAfterShow(false);
      record.GetFilters()->AddFilter(std::string(GetStorageDBIDField()), Variant(static_cast<long long>(id)));
      record.Open();
      if (record.GetRecordCount() > 0 && record.GetFieldIndex(kGlobalRecUID.Name()) >= 0)
        uid = record.ValueByName(0, kGlobalRecUID.Name()).GetAsString();
    }
    if (uid.empty()) uid = GUIDToString(CreateGUID());
    GetValueByName(kGlobalRecUID.ID())->SetAsString(uid);
  }
  return GetValueByName(kGlobalRecUID.ID())->AsString();
}

}  // namespace qx
