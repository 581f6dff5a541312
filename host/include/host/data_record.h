#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/string_data.h"

namespace qx {

// A record of named values, addressed by field index (the record's own order). Implemented by the
// modules' persistent objects (one object answers IQXDataRecord, IQXDataRecordEx and
// IQXTreeDataRecord with the same method table); called by scripts, number circles, change
// handlers and the subscriptions module. Indexes stay valid only while no field is added or
// removed. Operation names are unique across the host's record and resource interfaces (the same
// name means the same operation), so one object can answer all of them.
class IQXDataRecord : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{FE97947B-B565-47E4-BBA2-6BC4424C8781}");
  virtual int32_t Get_FieldCount() = 0;
  // Empty beyond the end.
  virtual TStringData Get_FieldName(int32_t AIndex) = 0;
  virtual int32_t Get_RecNo() = 0;
  // -1 when the record has no such field.
  virtual int32_t Get_FieldIndex(const TStringData& AFieldName) = 0;
  virtual int32_t Get_ValueCount() = 0;
  // Null beyond the end.
  virtual TVariantData Get_Value(int32_t AIndex) = 0;
  // AAsRealValue stores the value as a 64-bit integer (0 when not convertible), otherwise as it is.
  // Ignored beyond the end.
  virtual void Set_Value(int32_t AIndex, const TVariantData& AValue, bool AAsRealValue) = 0;
  // The table the record is stored in.
  virtual TStringData Get_SchemaName() = 0;
};

// A data record that also tells which values changed since it was last stored.
class IQXDataRecordEx : public IQXDataRecord {
 public:
  static constexpr TGUID IID = TGUID::FromString("{277B0BF5-D729-49D3-A77E-6446F619CFEB}");
  virtual bool Get_ValueChanged(int32_t AIndex) = 0;
  virtual void Do_Post() = 0;
  virtual int32_t Get_RecordSetRecNo() = 0;
  virtual int64_t Get_RecordSetHandle() = 0;
  virtual bool Get_ReadOnly() = 0;
};

// A data record in a tree of records (a document header with its positions).
class IQXTreeDataRecord : public IQXDataRecordEx {
 public:
  static constexpr TGUID IID = TGUID::FromString("{CFD5B10E-0FEF-4A32-AD8F-BC26F692DE14}");
  virtual int32_t Get_ChildCount() = 0;
  // Empty for an index out of range.
  virtual IntfPtr<IQXTreeDataRecord> Get_ChildRecord(int32_t AIndex) = 0;
  // Empty for a root.
  virtual IntfPtr<IQXTreeDataRecord> Get_ParentRecord() = 0;
  virtual IntfPtr<IQXTreeDataRecord> Get_RootRecord() = 0;
};

class ILiquidityForecastSourceItem;
class IWorkLoadSourceItem;

// A record of a document as the liquidity-forecast plug-in reads it. Implemented by the modules'
// persistent objects.
class ILiquidityForecastSourceDataItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{905EED51-1AB9-4F5C-BCC8-6A1A33CB5F49}");
  virtual TStringData Get_LiquidityDisplayName() = 0;
  // The field is created (Null) when the record lacks it.
  virtual TVariantData Get_ValueByName(const TStringData& AFieldName) = 0;
  // Empty for a root.
  virtual IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityParent() = 0;
  virtual IntfPtr<ILiquidityForecastSourceItem> Get_LiquiditySourceItem() = 0;
  // Empty for an index out of range.
  virtual IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChild(int32_t AIndex) = 0;
  virtual int32_t Get_ChildCount() = 0;
  // Empty when there is no child of that name.
  virtual IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChildByName(const TStringData& AName) = 0;
};

// A document that publishes liquidity-forecast sources. Implemented by the sales documents.
class ILiquidityForecastSourceItem : public ILiquidityForecastSourceDataItem {
 public:
  static constexpr TGUID IID = TGUID::FromString("{57DEEA1A-5926-4B18-95CE-A37B5AEC0828}");
  virtual TStringData Get_LiquidityKeyFieldName() = 0;
  virtual int64_t Get_DBID() = 0;
  virtual TStringData Get_CalcTypeUID() = 0;
  virtual TStringData Get_StorageName() = 0;
  virtual void Do_RepublishLiquidity() = 0;
};

// A record of a document as the workload plug-in reads it. Implemented by the modules' persistent
// objects.
class IWorkLoadSourceDataItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{CD0CC390-C205-46F6-BF87-BCCA5116B574}");
  virtual TStringData Get_WorkLoadDisplayName() = 0;
  // The field is created (Null) when the record lacks it.
  virtual TVariantData Get_ValueByName(const TStringData& AFieldName) = 0;
  // Empty for a root.
  virtual IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadParent() = 0;
  virtual IntfPtr<IWorkLoadSourceItem> Get_WorkLoadSourceItem() = 0;
  // Empty for an index out of range.
  virtual IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadChild(int32_t AIndex) = 0;
  virtual int32_t Get_ChildCount() = 0;
};

// A document that publishes workload sources. Implemented by the sales documents.
class IWorkLoadSourceItem : public IWorkLoadSourceDataItem {
 public:
  static constexpr TGUID IID = TGUID::FromString("{67012E2F-07A5-4358-9C67-D0549DEC8834}");
  virtual TStringData Get_WorkLoadKeyFieldName() = 0;
  virtual int64_t Get_DBID() = 0;
  virtual int32_t Get_UIDCount() = 0;
  // Empty for an index out of range.
  virtual TStringData Get_UID(int32_t AIndex) = 0;
  virtual void Do_RepublishWorkLoad() = 0;
};

}  // namespace qx
