#pragma once

#include <cstdint>
#include <string>

#include "host/interface.h"
#include "host/string_data.h"
#include "host/variant.h"

namespace qx {

// The host's field type codes. Money fields are ftCurrency (13).
enum TQXFieldType : int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftDate = 7,
  ftTime = 8,
  ftDateTime = 9,
  ftAutoInc = 10,
  ftLargeint = 11,
  ftMemo = 12,
  ftCurrency = 13,
  ftTimeStamp = 14,
  ftLongWord = 15,
  ftShortint = 16,
  ftByte = 17,
  ftGuid = 18,
  ftBlob = 19,
};

// The Variant type a cell of a field of that type holds: varInt64 for the integer kinds,
// varBoolean, varDouble for float and currency, varDate for dates, times and time stamps,
// varString for the rest (texts, memos, GUIDs, blobs).
constexpr TVarType FieldTypeValueType(TQXFieldType AType) {
  switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte: return varInt64;
    case ftBoolean: return varBoolean;
    case ftFloat:
    case ftCurrency: return varDouble;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return varDate;
    default: return varString;
  }
}
constexpr bool IsIntegerFieldType(TQXFieldType AType) { return FieldTypeValueType(AType) == varInt64; }

// Comparison of a search filter item.
enum TQXFilterType : int32_t {
  fmNone = 0,
  fmEQ = 1,      // equal
  fmNE = 2,      // not equal
  fmLT = 3,      // less
  fmGT = 4,      // greater
  fmEQLT = 5,    // equal or less
  fmEQGT = 6,    // equal or greater
  fmLike = 7,    // text contains the value (case-insensitive)
  fmIn = 8,      // in a comma list, or in a sub-select
  fmIsNull = 9,  // Null or empty
};

// How a filter item joins the items before it.
enum TQXFilterLink : int32_t { flNone = 0, flAnd = 1, flOr = 2 };
// A bracket of a filter group.
enum TQXFilterBracket : int32_t { fbOpen = 1, fbClose = 2 };

// One field of a table schema.
class IDBFieldSchemaField : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{8A1E5C0B-3D47-4F0E-9B61-5D2C7A9E4F13}");
  virtual std::string Get_FieldName() = 0;
  virtual int32_t Get_Index() = 0;
  virtual TQXFieldType Get_FieldType() = 0;
  virtual std::string Get_Caption() = 0;
  virtual bool Get_IsKeyField() = 0;
  virtual bool Get_IsVisible() = 0;
  // A reference field holds the DBID of a row of Get_ReferenceSchemaName.
  virtual bool Get_IsReferenceField() = 0;
  virtual std::string Get_ReferenceSchemaName() = 0;
  // The stored value differs from the value shown (a looked-up caption).
  virtual bool Get_StoredDiffersFromShown() = 0;
  // Disables loading of the shown value of a reference (recorded; no effect on stored values).
  virtual void Set_DisableLookupValueLoading(bool AValue) = 0;
  virtual bool Get_DisableLookupValueLoading() = 0;
};

class IDBSchemaFilters;

// One condition of a search filter list: field, comparison, value, link to the items before it;
// or a bracket. A sub-select item (fmIn with SetSubSelect) compares the field with the column named
// by its value of the rows of another table that match the item's own filter list.
class IDBSchemaFilterItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{4E0F7A2D-9C15-4B8A-A6D3-2F81C5B7E904}");
  virtual std::string Get_FieldName() = 0;
  virtual Variant Get_Value() = 0;
  virtual void Set_Value(const Variant& AValue) = 0;
  virtual TQXFilterType Get_FilterType() = 0;
  virtual TQXFilterLink Get_Link() = 0;
  // 0 for a condition, fbOpen or fbClose for a bracket.
  virtual int32_t Get_Bracket() = 0;
  virtual void SetSubSelect(const std::string& AInnerSchemaName) = 0;
  virtual bool Get_IsSubSelect() = 0;
  virtual std::string Get_SubSelectSchemaName() = 0;
  // The conditions of a sub-select on its inner table.
  virtual IDBSchemaFilters* Get_Filters() = 0;
};

// A list of search conditions, compiled by the record set into the WHERE clause of its query.
// Field names are checked against the schema when the query is built: an unknown field raises
// EDatabaseError naming it; values are always bound, never part of the SQL text.
class IDBSchemaFilters : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{B3C6D9E2-7F41-4A05-8E2B-91D4F6A0C357}");
  virtual IntfPtr<IDBSchemaFilterItem> AddFilter(const std::string& AFieldName, const Variant& AValue,
                                                 TQXFilterType AFilterType, TQXFilterLink ALink) = 0;
  // The field contains AText (case-insensitive). AFullSlowSearch searches anywhere in the text,
  // otherwise from the start.
  virtual IntfPtr<IDBSchemaFilterItem> AddFieldLikeFilter(const std::string& AFieldName, const std::string& AText,
                                                          TQXFilterLink ALink, bool AFullSlowSearch) = 0;
  // Any of the fields (comma list) contains AText; one bracketed group.
  virtual void AddMultiFieldLikeFilter(const std::string& AText, const std::string& AFieldNames, TQXFilterLink ALink,
                                       bool AFullSlowSearch) = 0;
  virtual void AddFilterGroup(TQXFilterBracket ABracket, TQXFilterLink ALink) = 0;
  virtual int32_t Get_Count() = 0;
  virtual IntfPtr<IDBSchemaFilterItem> Get_Item(int32_t AIndex) = 0;
  virtual void Clear() = 0;
};

// The schema of one table: its fields in table order, its key, and a search filter list. The
// filters of a record set's active schema (TQXCustomRecordSet::GetActiveSchema, filled by its
// OnCustomFilter handler) restrict what the set loads; the entries GetSchemaByName answers are
// shared by all callers, and their filter list only collects conditions for whoever reads it.
class IDBFieldSchemaItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5D8B2F61-0A3C-4E97-B1F4-7C6E2D9A8B05}");
  virtual std::string Get_SchemaName() = 0;
  virtual std::string Get_Caption() = 0;
  virtual int32_t Get_FieldCount() = 0;
  virtual IntfPtr<IDBFieldSchemaField> Get_Field(int32_t AIndex) = 0;
  // Empty when the schema has no such field (names compare case-insensitively).
  virtual IntfPtr<IDBFieldSchemaField> Get_FieldByName(const std::string& AFieldName) = 0;
  virtual bool HasField(const std::string& AFieldName) = 0;
  virtual std::string Get_KeyFieldName() = 0;
  virtual std::string Get_FormDesignerTableName() = 0;
  // The script namespace of the table ("" when none).
  virtual std::string Get_ScriptNamespace() = 0;
  virtual IDBSchemaFilters* Get_Filters() = 0;
  // An independent copy with an empty filter list (the active schema of a record set).
  virtual IntfPtr<IDBFieldSchemaItem> Clone() = 0;

  // The schema filter tools, called on the schema itself: each adds to Get_Filters() as the
  // operation of the same name there does.
  IntfPtr<IDBSchemaFilterItem> AddFilter(const std::string& AFieldName, const Variant& AValue,
                                         TQXFilterType AFilterType, TQXFilterLink ALink) {
    return Get_Filters()->AddFilter(AFieldName, AValue, AFilterType, ALink);
  }
  IntfPtr<IDBSchemaFilterItem> AddFieldLikeFilter(const std::string& AFieldName, const std::string& AText,
                                                  TQXFilterLink ALink, bool AFullSlowSearch) {
    return Get_Filters()->AddFieldLikeFilter(AFieldName, AText, ALink, AFullSlowSearch);
  }
  void AddMultiFieldLikeFilter(const std::string& AText, const std::string& AFieldNames, TQXFilterLink ALink,
                               bool AFullSlowSearch) {
    Get_Filters()->AddMultiFieldLikeFilter(AText, AFieldNames, ALink, AFullSlowSearch);
  }
  void AddFilterGroup(TQXFilterBracket ABracket, TQXFilterLink ALink) {
    Get_Filters()->AddFilterGroup(ABracket, ALink);
  }
};

// The registry of all table schemas of the database.
class IDBFieldSchema : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{E7A4C1D8-62B9-4F3E-8D05-A9B3F6C2E718}");
  // Empty for an unknown name. ACreate is kept for callers that pass it; schemas are never created
  // on demand.
  virtual IntfPtr<IDBFieldSchemaItem> GetSchemaByName(const std::string& ASchemaName, bool ACreate) = 0;
  // The pick list of a field: lines "value=caption". ASave True also stores it for other readers.
  virtual void SetFieldListData(const std::string& ASchemaName, const std::string& AFieldName,
                                const std::string& AListText, bool ASave) = 0;
  virtual std::string GetFieldListData(const std::string& ASchemaName, const std::string& AFieldName) = 0;
};

// The local-currency twin of a document-currency money field, and back. The twin's name is the
// field's name with kLocalCurrencySuffix appended; the suffix contains none of "incl", "sale",
// "bill", "offer", "buy", so a twin classifies like its field.
inline constexpr const char* kLocalCurrencySuffix = "_lc";
QXHOST_API std::string GetLocalCurrencyFieldName(const std::string& AFieldName);
// The document-currency name of a twin; "" when AFieldName is not a twin.
QXHOST_API std::string GetCurrencyFieldNameByLocalFileName(const std::string& AFieldName);
QXHOST_API bool IsLocalCurrencyFieldName(const std::string& AFieldName);
// The other name of the pair: the document-currency name of a twin, the twin of any other name.
QXHOST_API std::string GetLocalCurrencyTwinFieldName(const std::string& AFieldName);

}  // namespace qx
