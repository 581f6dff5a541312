#pragma once

#include <cstdint>
#include <string>

#include "components/custom_db_persistent_object.h"
#include "host/recordset.h"

namespace qx {

class TCustomQXDBPersistentStorage;

// A persistent object bound to a row of a host record set, keyed by "id" and carrying the host's
// global record UID ("globalrecuid") and access group ("globalaclgrp"). Loaded, saved and deleted
// by a TCustomQXDBPersistentStorage.
class TCustomQXDBPersistentObject : public TCustomDBPersistentObject {
  QX_PERSISTENT_CLASS(TCustomQXDBPersistentObject, TCustomDBPersistentObjectClass)

 public:
  TCustomQXDBPersistentObject(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                              int32_t AInsertPositionIndex);

  // The storage (own, else the owners'), when it is a record-set storage.
  TCustomQXDBPersistentStorage* Storage() const;
  // Position of the object's not yet saved record in StorageRecordSet; -1 when none. Valid only
  // until the first save.
  int32_t StorageRecord() const { return FStorageRecord; }
  void SetStorageRecord(int32_t AValue) { FStorageRecord = AValue; }
  // The record set the object was last loaded from; not owned.
  TQXCustomRecordSet* StorageRecordSet() const { return FStorageRecordSet; }
  void SetStorageRecordSet(TQXCustomRecordSet* AValue) { FStorageRecordSet = AValue; }

  // Whether the host lets the current user write (delete) the object's record; True while the
  // object has no record set (or its storage no longer holds that record set).
  bool IsRecordWriteable();
  bool IsRecordDeleteable();

  // "creadate" as date-time; MinDateTime when not convertible.
  TDateTime GetCreationDate() override;
  // Empty for a static child. Otherwise, while "globalrecuid" is empty and the class has a
  // storage: a saved object takes its record's UID from the database, a new one a new GUID.
  std::string GetGlobalRecordUID() override;

 private:
  // The record-set record of the object: by DBID when saved, else StorageRecord; -1 when none.
  int32_t RecordInSet();

  int32_t FStorageRecord = -1;
  TQXCustomRecordSet* FStorageRecordSet = nullptr;
};

}  // namespace qx
