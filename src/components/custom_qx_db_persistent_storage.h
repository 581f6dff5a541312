#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/custom_db_persistent_storage.h"
#include "components/custom_qx_db_persistent_object.h"
#include "host/client_sql.h"
#include "host/datetime.h"
#include "host/field_schema.h"
#include "host/plugin.h"
#include "host/recordset.h"

namespace qx {

// Loads, saves and deletes trees of persistent objects through host record sets, with one-shot
// SQL commands where no open record set holds a record. Reaches the host through its owner
// component (the module's data module), which it hands out as IPluginComponentOwner. Internal
// record sets are made with record-set options 0, 6 and 11; external stores carry 6, 11 and 12
// while registered. Belongs to the thread that created it.
class TCustomQXDBPersistentStorage : public TCustomDBPersistentStorage<TQXCustomRecordSet, int32_t>,
                                     public IPluginComponentOwner {
 public:
  explicit TCustomQXDBPersistentStorage(TComponent* AOwner);
  ~TCustomQXDBPersistentStorage() override;

  // The latest "lastchangedtsp" of the name's record set (external stores included; MinDateTime
  // when there is none or it lacks the field), raised to the time of the storage's last write.
  TDateTime GetLastChangeDate(const std::string& AStorageName);
  TDateTime LastSaveTimeStamp() const { return FLastSaveTimeStamp; }

  // The owner component's IPluginComponentOwner, or null when the owner does not answer it.
  IPluginComponentOwner* PluginComponentOwner() const;
  // The host's main interface through the owner; null without one.
  IMainInterface* MainInterface() const;

  // IInterface: the storage is not reference counted; a query for IPluginComponentOwner answers
  // the owner component's.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  // IPluginComponentOwner, answered by the owner component (EAssertionFailed without one).
  TPluginBaseDataModule* Get_PluginModule() override;
  IGlobalSettings* Get_GlobalSettings() override;
  IMainInterface* Get_MainInterface() override;
  IDBFieldSchema* Get_DBFieldSchema() override;
  void Do_EnterCompSync() override;
  void Do_LeaveCompSync() override;

 protected:
  TQXCustomRecordSet* CreateStorage(const std::string& AStorageName, std::string_view AFilterField,
                                    const Variant& AFilterValue) override;
  void PrepareStorage(TQXCustomRecordSet* AStore, std::string_view AFilterField, const Variant& AFilterValue) override;
  bool FindNextRecord(TQXCustomRecordSet* AStore, std::string_view AField, const Variant& AValue,
                      std::string_view ATreeField, const Variant& ATreeValue, int32_t& ARecNo) override;
  void LoadRecord(TQXCustomRecordSet* AStore, int32_t ARecNo, TCustomDBPersistentObject* AObject) override;
  void StoreRecord(TQXCustomRecordSet* AStore, int32_t ARecNo, bool AOnlyChanged,
                   TCustomDBPersistentObject* AObject) override;
  int32_t FirstRecordPosition() override { return -1; }
  void SaveObject(const std::string& AStorageName, TCustomDBPersistentObject* AObject,
                  bool ASearchInExternalStorage) override;
  void DeleteObject(const std::string& AStorageName, TCustomDBPersistentObject* AObject,
                    bool ASearchInExternalStorage) override;
  void ReleaseStorage(TQXCustomRecordSet* AStore) override;
  void ExternalStoreRegistered(const std::string& AStorageName, TQXCustomRecordSet* AStore) override;
  void ExternalStoreUnregistered(const std::string& AStorageName, TQXCustomRecordSet* AStore) override;
  void SaveUnmodified(TCustomDBPersistentObject* AObject) override;
  // A new record set owned by the storage on AStorageName with the internal options; freed again
  // when configuring it fails.
  virtual TQXRecordSet* CreateRecordSet(const std::string& AStorageName);

  void StoreForgotten(TQXCustomRecordSet* AStore) override;
  void LoadSessionEnded() override;

 private:
  // What the storage knows of one record set's fields: their interned names and which are
  // references, and the field index of an interned name.
  struct TFieldMap {
    std::string SchemaName;
    std::vector<TFieldNameID> Names;
    std::vector<uint8_t> IsReference;
    std::vector<int32_t> IndexByName;  // by TFieldNameID; -1 when the set lacks the field
    int32_t IndexOf(TFieldNameID AName) const { return AName < IndexByName.size() ? IndexByName[AName] : -1; }
  };
  // Record numbers of a record set ordered by (field, tree field) value, for the loads of one
  // session.
  struct TRecordIndex {
    TQXCustomRecordSet* Store;
    TFieldNameID Field, TreeField;
    int32_t RecordCount;
    std::vector<std::pair<std::pair<int64_t, int64_t>, int32_t>> Entries;
  };
  // The field facts of a table schema (for the SQL commands): by TFieldNameID, bit 0 known,
  // bit 1 key, bit 2 reference.
  struct TSchemaFacts {
    std::vector<uint8_t> ByName;
    std::vector<uint32_t> NameHash;        // by TFieldNameID: TClientSQLFields::NameHash of known names
    std::vector<const std::string*> Name;  // by TFieldNameID: the interned name of known names
  };

  const TFieldMap& FieldMapOf(TQXCustomRecordSet* AStore);
  const TSchemaFacts& SchemaFactsOf(const std::string& AStorageName);
  void SetStoreFilter(TQXCustomRecordSet* AStore, std::string_view AFilterField, const Variant& AFilterValue);
  void DropIndexes(TQXCustomRecordSet* AStore);
  int32_t RecordOf(TQXCustomRecordSet* AStore, TCustomDBPersistentObject* AObject);
  void SaveBySQL(const std::string& AStorageName, TCustomDBPersistentObject* AObject);
  bool SourceCopyTest(TCustomDBPersistentObject* AObject);
  void CarryOverSourceData(const std::string& AStorageName, TCustomDBPersistentObject* AObject, bool ACopy);

  // Sets FLastSaveTimeStamp to now for a record write.
  void NoteRecordWrite() { FLastSaveTimeStamp = Now(); }

  TDateTime FLastSaveTimeStamp = MinDateTime;
  std::unordered_map<const TQXCustomRecordSet*, std::unique_ptr<TFieldMap>> FFieldMaps;
  std::unordered_map<std::string, std::unique_ptr<TSchemaFacts>> FSchemaFacts;
  // The command of the SQL saves, made once and cleared for every save that is not nested in
  // another one's; owned here.
  std::unique_ptr<TClientSQL> FSaveSQL;
  bool FSaveSQLInUse = false;
  // What StoreRecord writes into a record: field indexes, their values, and the values of
  // reference fields as written.
  struct TStoreLists {
    std::vector<int32_t> Fields;
    std::vector<const Variant*> Values;
    std::vector<Variant> References;
  };
  TStoreLists FStoreLists;
  bool FStoreListsInUse = false;
  std::vector<std::unique_ptr<TRecordIndex>> FIndexes;
};

}  // namespace qx
