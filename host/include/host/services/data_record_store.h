#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/data_record.h"
#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_component.h"
#include "host/variant.h"

namespace qx {

// A data record store on one schema: a record that lives in a module's objects rather than in a
// record set. The module serves it through three handlers (a value by field index, a value written
// by field index, the record as IQXTreeDataRecord) and tells the store when fields of its current
// record changed; the host's listeners (editors, change watchers) then read and write through the
// store while the notification runs. Field indexes are the schema's. Used on one thread at a time.
class QXHOST_API TQXSchemaDataRecordStore : public TPluginBaseComponent {
 public:
  using TGetValueEvent = std::function<Variant(TQXSchemaDataRecordStore* Sender, int32_t AFieldIndex)>;
  using TSetValueEvent =
      std::function<void(TQXSchemaDataRecordStore* Sender, int32_t AFieldIndex, const Variant& AValue)>;
  using TGetDataRecordEvent = std::function<IntfPtr<IQXTreeDataRecord>(TQXSchemaDataRecordStore* Sender)>;
  // A listener of field changes: AKind as the module passed it, the changed field's index.
  using TFieldsChangedListener =
      std::function<void(TQXSchemaDataRecordStore* Sender, int32_t AKind, int32_t AFieldIndex)>;

  TQXSchemaDataRecordStore(TComponent* AOwner, TPluginBaseDataModule* AModule, bool AAutoRegister = false);
  ~TQXSchemaDataRecordStore() override;

  // The schema whose fields the store names; its field list is read from the module's host (the
  // current host without a module) on first use after a change.
  void SetSchemaName(const std::string& ASchemaName);
  const std::string& SchemaName() const { return FSchemaName; }
  int32_t GetFieldCount();
  // -1 for a field the schema lacks (case-insensitive).
  int32_t GetFieldIndex(const std::string& AFieldName);
  // "" for an index out of range.
  std::string GetFieldName(int32_t AFieldIndex);

  void SetOnGetValue(TGetValueEvent AEvent) { FOnGetValue = std::move(AEvent); }
  void SetOnSetValue(TSetValueEvent AEvent) { FOnSetValue = std::move(AEvent); }
  void SetOnGetDataRecord(TGetDataRecordEvent AEvent) { FOnGetDataRecord = std::move(AEvent); }

  // What the listeners call: the module's handlers (Null, nothing and empty without one).
  Variant GetValue(int32_t AFieldIndex);
  void SetValue(int32_t AFieldIndex, const Variant& AValue);
  IntfPtr<IQXTreeDataRecord> GetDataRecord();

  // Tells every listener, in the order added, that the field AFieldIndex of the current record
  // changed.
  void DoNotifyFieldsChanged(int32_t AKind, int32_t AFieldIndex);
  // Answers a handle for RemoveListener. None is attached by default.
  int32_t AddListener(TFieldsChangedListener AListener);
  void RemoveListener(int32_t AHandle);

 private:
  void LoadFields();

  std::string FSchemaName;
  bool FFieldsLoaded = false;
  std::vector<std::string> FFieldNames;
  // Lower-cased name to its first index: a field is looked up on every read and write by name.
  std::unordered_map<std::string, int32_t> FFieldIndexes;
  TGetValueEvent FOnGetValue;
  TSetValueEvent FOnSetValue;
  TGetDataRecordEvent FOnGetDataRecord;
  int32_t FNextHandle = 1;
  std::vector<std::pair<int32_t, TFieldsChangedListener>> FListeners;
};

}  // namespace qx
