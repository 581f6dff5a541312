/*
 * Gives access to the fields of one named schema by index or name, while the values themselves
 * come from handlers set by the store's user. Field names are loaded from the host's field schema
 * on the first field query and kept until the schema name is set again. Listeners are told of
 * field changes only when someone calls DoNotifyFieldsChanged; setting a value does not do so
 * here.
 */
#include "host/services/data_record_store.h"

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/plugin.h"
#include "host/text.h"
#include "host_context.h"
#include "main/main_interface.h"

namespace qx {

TQXSchemaDataRecordStore::TQXSchemaDataRecordStore(TComponent* AOwner, TPluginBaseDataModule* AModule,
                                                   bool AAutoRegister)
    : TPluginBaseComponent(AOwner, AModule, AAutoRegister) {}
TQXSchemaDataRecordStore::~TQXSchemaDataRecordStore() = default;

// Only drops what was loaded. A wrong name goes unnoticed until the next field query, which
// throws.
void TQXSchemaDataRecordStore::SetSchemaName(const std::string& ASchemaName) {
  FSchemaName = ASchemaName;
  FFieldsLoaded = false;
  FFieldNames.clear();
  FFieldIndexes.clear();
}

// Prefers the schema of the store's module and turns to the running host context only without a
// module. Every throw leaves FFieldsLoaded false, so the next query tries again.
void TQXSchemaDataRecordStore::LoadFields() {
  if (FFieldsLoaded) return;
  IDBFieldSchema* schema = nullptr;
  if (TPluginBaseDataModule* module = PluginModule()) {
    schema = module->GetDBFieldSchema();
  } else if (THostContext* context = THostContext::TryCurrent()) {
    schema = context->MainInterface().Get_DBFieldSchema();
  }
  if (!schema) throw Exception("TQXSchemaDataRecordStore: no field schema (no host runs)");
  IntfPtr<IDBFieldSchemaItem> item = schema->GetSchemaByName(FSchemaName, false);
  if (!item) throw EDatabaseError("TQXSchemaDataRecordStore: unknown schema '" + FSchemaName + "'");
  // Collected in a local list first, so an exception while reading the fields leaves the members
  // untouched.
  std::vector<std::string> names;
  for (int32_t i = 0; i < item->Get_FieldCount(); ++i) names.push_back(item->Get_Field(i)->Get_FieldName());
  FFieldNames = std::move(names);
  FFieldIndexes.clear();
  // emplace keeps an existing entry, so of two names that differ only in case the lower index is
  // found.
  for (size_t i = 0; i < FFieldNames.size(); ++i)
    FFieldIndexes.emplace(LowerCase(FFieldNames[i]), static_cast<int32_t>(i));
  FFieldsLoaded = true;
}

int32_t TQXSchemaDataRecordStore::GetFieldCount() {
  LoadFields();
  return static_cast<int32_t>(FFieldNames.size());
}

int32_t TQXSchemaDataRecordStore::GetFieldIndex(const std::string& AFieldName) {
  LoadFields();
  // Names are compared ignoring ASCII case, as the schema does.
  auto found = FFieldIndexes.find(LowerCase(AFieldName));
  return found == FFieldIndexes.end() ? -1 : found->second;
}

// An index out of range gives an empty name, whereas GetValue and SetValue pass any index on to
// their handlers unchecked.
std::string TQXSchemaDataRecordStore::GetFieldName(int32_t AFieldIndex) {
  LoadFields();
  if (AFieldIndex < 0 || AFieldIndex >= static_cast<int32_t>(FFieldNames.size())) return {};
  return FFieldNames[static_cast<size_t>(AFieldIndex)];
}

Variant TQXSchemaDataRecordStore::GetValue(int32_t AFieldIndex) {
  return FOnGetValue ? FOnGetValue(this, AFieldIndex) : Variant::Null();
}

void TQXSchemaDataRecordStore::SetValue(int32_t AFieldIndex, const Variant& AValue) {
  if (FOnSetValue) FOnSetValue(this, AFieldIndex, AValue);
}

IntfPtr<IQXTreeDataRecord> TQXSchemaDataRecordStore::GetDataRecord() {
  return FOnGetDataRecord ? FOnGetDataRecord(this) : nullptr;
}

void TQXSchemaDataRecordStore::DoNotifyFieldsChanged(int32_t AKind, int32_t AFieldIndex) {
  // A listener may remove itself (or others) while it is told.
  std::vector<std::pair<int32_t, TFieldsChangedListener>> listeners = FListeners;
  // Because the loop runs over the copy, a listener removed during this round is still called in
  // it, and one added meanwhile waits for the next.
  for (auto& [handle, listener] : listeners) listener(this, AKind, AFieldIndex);
}

int32_t TQXSchemaDataRecordStore::AddListener(TFieldsChangedListener AListener) {
  // Handles count upwards and are not reused after a removal, so removing an old handle twice does
  // not hit a newer listener.
  const int32_t handle = FNextHandle++;
  FListeners.emplace_back(handle, std::move(AListener));
  return handle;
}

void TQXSchemaDataRecordStore::RemoveListener(int32_t AHandle) {
  std::erase_if(FListeners, [AHandle](const auto& e) { return e.first == AHandle; });
}

}  // namespace qx
