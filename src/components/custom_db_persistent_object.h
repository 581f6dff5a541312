#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/custom_persistent_object.h"
#include "components/field_name_table.h"
#include "components/multi_cast_events.h"
#include "components/record_field_value.h"
#include "host/data_record.h"
#include "host/named_variant_list.h"
#include "host/recordset.h"

namespace qx {

class TCustomDBPersistentObject;

enum TPersistentStorageOption : uint8_t { psoDynamicChilds };
using TPersistentStorageOptionSet = TQXBitSet<TPersistentStorageOption, 1>;

// Run-time value of a copy: the DBID of the object it was copied from (written by AssignFrom, read
// by the save, which lets the storage copy what depends on the source). Never a column.
inline const TFieldName kSourceStorageDBID{"@source_storage_dbid"};

// Sender, AObject (the object that holds the value), ARecordFieldValue.
using TValueChangedEvent =
    TMethod<TCustomDBPersistentObject* /*Sender*/, TCustomDBPersistentObject* /*AObject*/, TRecordFieldValue*>;
// Sender: the object whose children are to be loaded.
using TRequestLoadChildsEvent = TMethod<TCustomDBPersistentObject* /*Sender*/>;

class TValueChangedEventMultiCastEvent : public TCustomMultiCastEvent<TValueChangedEvent> {
 public:
  void Invoke(TCustomDBPersistentObject* Sender, TCustomDBPersistentObject* AObject,
              TRecordFieldValue* ARecordFieldValue) {
    DoInvoke(Sender, AObject, ARecordFieldValue);
  }
};

// Where a class of persistent objects is stored: its table and key fields. A null entry means "as
// the base class"; an empty text means "none".
struct TDBStorageDescriptor {
  const char* StorageName = nullptr;
  const char* StorageDBIDField = nullptr;
  const char* StorageUIDField = nullptr;
  const char* StorageParentField = nullptr;
  const char* StorageParentTreeField = nullptr;
  const char* GlobalRecordUIDField = nullptr;
  const char* SourceGlobalRecordUIDField = nullptr;
  const char* GlobalACLGroupNumberField = nullptr;
};

// The class of a database-backed persistent object, with its class-level storage description. The
// class functions answer the class's descriptor entry, else its base class's; a class value type
// derived from this one may compute them instead.
class TCustomDBPersistentObjectClass : public TCustomPersistentObjectClass {
 public:
  constexpr TCustomDBPersistentObjectClass(const char* AClassName, const TCustomPersistentObjectClass* AClassParent,
                                           TFactory AFactory, const std::type_info* AType,
                                           TDBStorageDescriptor ADescriptor)
      : TCustomPersistentObjectClass(AClassName, AClassParent, AFactory, AType), FDescriptor(ADescriptor) {}

  // `constinit const TCustomDBPersistentObjectClass T::ClassInfo =
  //  TCustomDBPersistentObjectClass::Of<T>("T", &TBase::ClassInfo, {.StorageName = "..."});`
  template <class T>
  static constexpr TCustomDBPersistentObjectClass Of(const char* AClassName,
                                                     const TCustomPersistentObjectClass* AClassParent,
                                                     TDBStorageDescriptor ADescriptor = {}) {
    return TCustomDBPersistentObjectClass(AClassName, AClassParent, FactoryOf<T>(), &typeid(T), ADescriptor);
  }

  const TDBStorageDescriptor& Descriptor() const { return FDescriptor; }
  const TCustomDBPersistentObjectClass* AsDBClass() const override { return this; }

  // The class's key and link fields as interned names, asked of the class functions once and kept
  // (class functions answer constants).
  enum TStorageField : uint8_t {
    sfStorageDBIDField,
    sfStorageParentField,
    sfStorageParentTreeField,
    sfGlobalRecordUIDField,
    sfSourceGlobalRecordUIDField,
    sfGlobalACLGroupNumberField,
    kStorageFieldCount
  };
  TFieldNameID FieldID(TStorageField AField) const {
    TFieldNameID id = FFieldIDs[AField].load(std::memory_order_acquire);
    return id != kNoFieldName ? id : InternFieldID(AField);
  }

  // Class functions, in slot order.
  virtual std::string_view GetStorageName() const { return Lookup(&TDBStorageDescriptor::StorageName); }
  virtual std::string_view GetStorageDBIDField() const { return Lookup(&TDBStorageDescriptor::StorageDBIDField); }
  virtual std::string_view GetStorageUIDField() const { return Lookup(&TDBStorageDescriptor::StorageUIDField); }
  virtual std::string_view GetStorageParentField() const { return Lookup(&TDBStorageDescriptor::StorageParentField); }
  virtual std::string_view GetStorageParentTreeField() const {
    return Lookup(&TDBStorageDescriptor::StorageParentTreeField);
  }
  virtual std::string_view GetGlobalRecordUIDField() const {
    return Lookup(&TDBStorageDescriptor::GlobalRecordUIDField);
  }
  virtual std::string_view GetSourceGlobalRecordUIDField() const {
    return Lookup(&TDBStorageDescriptor::SourceGlobalRecordUIDField);
  }
  virtual std::string_view GetGlobalACLGroupNumberField() const {
    return Lookup(&TDBStorageDescriptor::GlobalACLGroupNumberField);
  }

 private:
  std::string_view Lookup(const char* TDBStorageDescriptor::*AEntry) const;
  TFieldNameID InternFieldID(TStorageField AField) const;
  TDBStorageDescriptor FDescriptor;
  mutable std::atomic<TFieldNameID> FFieldIDs[kStorageFieldCount] = {};
};

// A persistent object that holds named field values with change flags, reports value changes up
// the tree (root first) and describes, through its class, where it is stored. Offered to the host
// as a named value list, a tree data record and a workload and liquidity-forecast data item.
//
// Field names are interned (TFieldNameTable) and compare without ASCII case. Reading a field by
// name defines it (Null). Indexes of the host views are positions in definition order and stay
// valid only while no field is added or removed.
class TCustomDBPersistentObject : public TCustomPersistentObject,
                                  public ILiquidityForecastSourceDataItem,
                                  public IWorkLoadSourceDataItem,
                                  public INamedVariantListData,
                                  public IQXTreeDataRecord {
  QX_PERSISTENT_CLASS(TCustomDBPersistentObject, TCustomDBPersistentObjectClass)

 public:
  TCustomDBPersistentObject(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                            int32_t AInsertPositionIndex);

  // Field access.
  TRecordFieldValue* GetValueByName(std::string_view AFieldName) {
    return GetValueByName(TFieldNameTable::Intern(AFieldName));
  }
  bool GetIsValueDefined(std::string_view AFieldName) const;
  bool GetIsValueDefined(TFieldNameID AFieldName) const { return FRecordData.Find(AFieldName) != nullptr; }
  void RemoveValueByName(std::string_view AFieldName);
  void RemoveValueByName(TFieldNameID AFieldName) { FRecordData.Remove(AFieldName); }
  // Position in enumeration order, or -1.
  int32_t GetFieldIndex(std::string_view AFieldName) const;
  TRecordData& RecordData() { return FRecordData; }
  const TRecordData& RecordData() const { return FRecordData; }

  // 0 when the key field is not defined (reading does not define it).
  int64_t DBID() const;
  void SetDBID(int64_t AValue);
  std::string GlobalRecordUID() { return GetGlobalRecordUID(); }
  int32_t ACLGroupNumber();
  void SetACLGroupNumber(int32_t AValue);
  bool ChildsLoaded() const { return !FOnRequestChildDataLoad; }
  // True when at least one value carries vfChanged.
  bool Modified() const;
  TValueChangedEventMultiCastEvent& OnValueChanged() { return FOnValueChanged; }
  // Set while the children are still to be loaded on demand (see InvalidateChilds).
  const TRequestLoadChildsEvent& OnRequestChildDataLoad() const { return FOnRequestChildDataLoad; }
  void SetOnRequestChildDataLoad(const TRequestLoadChildsEvent& AEvent) { FOnRequestChildDataLoad = AEvent; }

  // Depth-first through the database children, each child before its subtree; null when none.
  TCustomDBPersistentObject* GetChildByDBID(int64_t ADBID);
  // The same search, testing the child's value of AFieldName (which defines it) against AValue.
  TCustomDBPersistentObject* GetChildByFieldName(std::string_view AFieldName, const Variant& AValue);
  // Sets the field here and in the whole subtree (children as they were when each level began).
  // Where the value is already equal, AForceChangeEvent still runs DoValueChanged.
  void SetOverallFieldValue(std::string_view AFieldName, const Variant& AFieldValue, bool AForceChangeEvent);

  // Class functions of the object's class.
  std::string_view GetStorageName() const { return ClassType().GetStorageName(); }
  std::string_view GetStorageDBIDField() const { return ClassType().GetStorageDBIDField(); }
  std::string_view GetStorageUIDField() const { return ClassType().GetStorageUIDField(); }
  std::string_view GetStorageParentField() const { return ClassType().GetStorageParentField(); }
  std::string_view GetStorageParentTreeField() const { return ClassType().GetStorageParentTreeField(); }
  std::string_view GetGlobalRecordUIDField() const { return ClassType().GetGlobalRecordUIDField(); }
  std::string_view GetSourceGlobalRecordUIDField() const { return ClassType().GetSourceGlobalRecordUIDField(); }
  std::string_view GetGlobalACLGroupNumberField() const { return ClassType().GetGlobalACLGroupNumberField(); }

  // Overrides.
  void DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection) override;
  void SortChilds() override;
  int64_t GetRessourceID() override { return DBID(); }
  void AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) override;
  void EndLoading() override { TCustomPersistentObject::EndLoading(); }
  // Empties the values, forgets children still to be loaded on demand, then clears the children.
  void Clear() override;
  // Loads the children when they are still to be loaded on demand.
  void InvalidateChilds() override;
  TCustomDBPersistentObject* AsDBPersistentObject() override { return this; }

  // New virtual operations, in slot order.
  // Runs the owner's DoValueChanged first (when the owner holds values), then OnValueChanged, then,
  // for the object that holds the value and outside loading and saving, raises pocChanged.
  virtual void DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue);
  // The value of the name, defined (Null) when absent. Subclasses may answer another object's value.
  virtual TRecordFieldValue* GetValueByName(TFieldNameID AFieldName) { return FRecordData.FindOrAdd(AFieldName); }
  virtual std::string GetGlobalRecordUID();
  virtual std::string GetDisplayName() { return {}; }
  virtual std::string GetLiquidityDisplayName() { return GetDisplayName(); }
  // True marks every value vfChanged except those marked vfDiscardChangeOnModify; False removes
  // both marks from every value.
  virtual void SetModified(bool AValue);
  // The topmost ancestor that still holds values (this object when its owner does not).
  virtual TCustomDBPersistentObject* GetRootObject();
  // Called by the storage before it writes a modified object.
  virtual void DoBeforeSave() {}
  // The object whose DBID fills the parent field of this object's record; the owner when it holds
  // values.
  virtual TCustomDBPersistentObject* GetStorageParentFieldOwner();
  virtual std::string GetChildSortFieldName() { return {}; }
  // True when this object or a loaded database child needs writing.
  virtual bool SavePending();
  virtual TCustomDBPersistentObject* GetChildByName(std::string_view AName) { return nullptr; }

  // IInterface (one reference count for every view).
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    return TCustomPersistentObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TCustomPersistentObject::_AddRef(); }
  int32_t _Release() override { return TCustomPersistentObject::_Release(); }

  // Shared by the record, resource and data item views.
  int32_t Get_ChildCount() override { return ChildCount(); }
  bool Get_ReadOnly() override { return false; }
  TVariantData Get_ValueByName(const TStringData& AName) override;
  TVariantData Get_Value(int32_t AIndex) override;
  void Do_BeginUpdate() override { BeginUpdate(); }
  void Do_EndUpdate() override { EndUpdate(); }

  // INamedVariantListData
  int32_t Get_IndexOfName(const std::string& AName) override { return GetFieldIndex(AName); }
  int32_t Get_IndexOfValue(const TVariantData& AValue) override;
  void Set_ValueByNameStr(const std::string& AName, const TVariantData& AValue) override;
  void Set_ValueByNameData(const TStringData& AName, const TVariantData& AValue) override;
  void Set_Value(int32_t AIndex, const TVariantData& AValue) override;
  TStringData Get_Name(int32_t AIndex) override;
  void Set_Name(int32_t AIndex, const TStringData& AName) override;
  void Set_ValueByName(const TStringData& AName, const TVariantData& AValue) override;
  int32_t Get_Count() override { return FRecordData.Count(); }
  void Do_Clear() override;
  void Do_Assign(INamedVariantListData* ASource) override;
  void Do_AssignFrom(INamedVariantListData* ASource) override { Do_Assign(ASource); }
  std::string Get_AsByteArray() override;
  void Set_AsByteArray(const std::string& AData) override;
  void Do_Delete(int32_t AIndex) override;

  // IQXDataRecord, IQXDataRecordEx, IQXTreeDataRecord
  int32_t Get_FieldCount() override { return FRecordData.Count(); }
  TStringData Get_FieldName(int32_t AIndex) override { return Get_Name(AIndex); }
  int32_t Get_RecNo() override { return 0; }
  int32_t Get_FieldIndex(const TStringData& AFieldName) override;
  int32_t Get_ValueCount() override { return FRecordData.Count(); }
  void Set_Value(int32_t AIndex, const TVariantData& AValue, bool AAsRealValue) override;
  TStringData Get_SchemaName() override;
  bool Get_ValueChanged(int32_t AIndex) override;
  void Do_Post() override {}
  int32_t Get_RecordSetRecNo() override { return -1; }
  int64_t Get_RecordSetHandle() override { return 0; }
  IntfPtr<IQXTreeDataRecord> Get_ChildRecord(int32_t AIndex) override;
  IntfPtr<IQXTreeDataRecord> Get_ParentRecord() override;
  IntfPtr<IQXTreeDataRecord> Get_RootRecord() override;

  // ILiquidityForecastSourceDataItem
  TStringData Get_LiquidityDisplayName() override;
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityParent() override;
  IntfPtr<ILiquidityForecastSourceItem> Get_LiquiditySourceItem() override;
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChild(int32_t AIndex) override;
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChildByName(const TStringData& AName) override;

  // IWorkLoadSourceDataItem
  TStringData Get_WorkLoadDisplayName() override;
  IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadParent() override;
  IntfPtr<IWorkLoadSourceItem> Get_WorkLoadSourceItem() override;
  IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadChild(int32_t AIndex) override;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  TRecordData FRecordData;
  TRequestLoadChildsEvent FOnRequestChildDataLoad;
  TValueChangedEventMultiCastEvent FOnValueChanged;
};

// Orders persistent objects by their value of one field: 0 equal, 1 greater, -1 less or not
// comparable (Null against a number).
class TPersistentObjectFieldValueComparer : public TPersistentObjectComparer {
 public:
  explicit TPersistentObjectFieldValueComparer(std::string_view AFieldName)
      : FFieldName(TFieldNameTable::Intern(AFieldName)) {}
  const std::string& FieldName() const { return TFieldNameTable::Name(FFieldName); }
  int Compare(TCustomPersistentObject* Left, TCustomPersistentObject* Right) const override;

 private:
  TFieldNameID FFieldName;
};

// Compares two values for ordering: 0 equal, 1 greater, -1 less or not comparable.
int CompareFieldValues(const Variant& ALeft, const Variant& ARight);

}  // namespace qx
