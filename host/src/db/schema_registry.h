#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/export.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/recordset.h"

namespace qx::db {

class Database;

// The stamp CreateOrUpgrade writes into the file's header: which program made the file
// ("application_id") and in which format ("user_version"). Raise kFileFormat for a change that
// older builds would misread; they then refuse the file instead of damaging it.
constexpr int64_t kApplicationID = 0x51584F44;
constexpr int64_t kFileFormat = 1;

// Refuses a file this host must not use, raising EDatabaseError that names the file: one made by a
// newer version ("made by a newer version of qxhost"), one stamped by another program, and one
// without the stamp that holds tables but not the host's "settings" (a file made before the stamp
// has it). An empty file passes.
QXHOST_API void CheckFileFormat(Database& ADatabase);

// One field of a table schema, as the table files describe it.
class QXHOST_API TSchemaField : public TInterfacedObject<IDBFieldSchemaField> {
 public:
  TSchemaField(std::string AName, int32_t AIndex, TQXFieldType AType);

  const std::string& Name() const { return FName; }
  int32_t Index() const { return FIndex; }
  TQXFieldType FieldType() const { return FType; }
  const std::string& ReferenceSchema() const { return FReferenceSchema; }
  bool IsKey() const { return FKey; }
  // The table keeps an index on the field: documents find their rows by it (positions by their
  // document, bills by their order), which must not cost a scan of every stored row.
  bool IsIndexed() const { return FIndexed; }

  std::string Get_FieldName() override { return FName; }
  int32_t Get_Index() override { return FIndex; }
  TQXFieldType Get_FieldType() override { return FType; }
  std::string Get_Caption() override { return FCaption; }
  bool Get_IsKeyField() override { return FKey; }
  bool Get_IsVisible() override { return FVisible; }
  bool Get_IsReferenceField() override { return !FReferenceSchema.empty(); }
  std::string Get_ReferenceSchemaName() override { return FReferenceSchema; }
  bool Get_StoredDiffersFromShown() override { return FShown; }
  void Set_DisableLookupValueLoading(bool AValue) override { FDisableLookup = AValue; }
  bool Get_DisableLookupValueLoading() override { return FDisableLookup; }

 private:
  friend class TSchemaRegistry;
  std::string FName;
  int32_t FIndex;
  TQXFieldType FType;
  std::string FCaption;
  bool FKey = false;
  bool FVisible = false;
  bool FShown = false;
  bool FNoCopy = false;
  bool FIndexed = false;
  std::atomic<bool> FDisableLookup{false};
  std::string FReferenceSchema;
};

// The schema of one table: its fields in table order and a search filter list. The registry's
// items are shared and never change after loading (except their filter lists, which callers fill);
// record sets work on clones.
class QXHOST_API TSchemaItem : public TInterfacedObject<IDBFieldSchemaItem> {
 public:
  TSchemaItem(std::string AName, std::string ATableName);

  const std::string& Name() const { return FName; }
  // The physical table the rows live in.
  const std::string& TableName() const { return FTableName; }
  const std::vector<IntfPtr<TSchemaField>>& Fields() const { return FFields; }
  // nullptr when the schema has no such field (case-insensitive).
  TSchemaField* FindField(std::string_view AFieldName) const;
  // Raises EDatabaseError naming the field and the table when the schema lacks it.
  TSchemaField& FieldOrFail(std::string_view AFieldName) const;
  TSchemaField* KeyField() const { return FKeyField; }
  TQXFilterList* Filters() const { return FFilters.get(); }
  // A view (the table file's @view line): read-only rows that its SELECT computes from tables.
  bool IsView() const { return !FViewSelect.empty(); }
  const std::string& ViewSelect() const { return FViewSelect; }

  std::string Get_SchemaName() override { return FName; }
  std::string Get_Caption() override { return FCaption; }
  int32_t Get_FieldCount() override { return static_cast<int32_t>(FFields.size()); }
  IntfPtr<IDBFieldSchemaField> Get_Field(int32_t AIndex) override;
  IntfPtr<IDBFieldSchemaField> Get_FieldByName(const std::string& AFieldName) override;
  bool HasField(const std::string& AFieldName) override { return FindField(AFieldName) != nullptr; }
  std::string Get_KeyFieldName() override { return FKeyField ? FKeyField->Name() : std::string(); }
  std::string Get_FormDesignerTableName() override { return FFormDesignerTable; }
  std::string Get_ScriptNamespace() override { return FScriptNamespace; }
  IDBSchemaFilters* Get_Filters() override { return FFilters.get(); }
  IntfPtr<IDBFieldSchemaItem> Clone() override;
  // The same as Clone, typed.
  IntfPtr<TSchemaItem> CloneItem() const;

 private:
  friend class TSchemaRegistry;
  void AddField(IntfPtr<TSchemaField> AField);
  std::string FName;
  std::string FTableName;
  std::string FCaption;
  std::string FFormDesignerTable;
  std::string FScriptNamespace;
  std::string FViewSelect;
  std::vector<IntfPtr<TSchemaField>> FFields;
  std::shared_ptr<const std::unordered_map<std::string, int32_t>> FIndexByName;
  TSchemaField* FKeyField = nullptr;
  IntfPtr<TQXFilterList> FFilters;
};

// The registry of all table schemas, read from the table files (embedded in the library), and the
// seed rows that CreateOrUpgrade applies. Pick lists set with SetFieldListData are kept in memory
// per (schema, field). Lookups may come from any thread.
//
// The host context owns the registry and holds one reference for its lifetime, so interface
// references handed out never free it.
class QXHOST_API TSchemaRegistry : public TInterfacedObject<IDBFieldSchema> {
 public:
  // (file name, contents) of table files and of seed files.
  using TFiles = std::vector<std::pair<std::string, std::string>>;

  // Loads the embedded table and seed files. Raises Exception naming file and line for a malformed
  // file.
  TSchemaRegistry();
  TSchemaRegistry(const TFiles& ATableFiles, const TFiles& ASeedFiles);
  ~TSchemaRegistry() override;

  // nullptr for an unknown schema. Knows schemas by their name and by their physical table name.
  TSchemaItem* FindSchema(std::string_view ASchemaName) const;
  // Raises EDatabaseError "unknown table '<name>'".
  TSchemaItem& SchemaOrFail(std::string_view ASchemaName) const;
  // The schemas in name order.
  std::vector<TSchemaItem*> Schemas() const;

  // Creates the missing tables, adds the missing columns, (with ASeed) inserts the seed rows whose
  // ids are missing and stamps the file (kApplicationID, kFileFormat); all in one transaction.
  // Running it again changes nothing.
  void CreateOrUpgrade(Database& ADatabase, bool ASeed);

  IntfPtr<IDBFieldSchemaItem> GetSchemaByName(const std::string& ASchemaName, bool ACreate) override;
  void SetFieldListData(const std::string& ASchemaName, const std::string& AFieldName, const std::string& AListText,
                        bool ASave) override;
  std::string GetFieldListData(const std::string& ASchemaName, const std::string& AFieldName) override;

 private:
  struct TSeedTable {
    std::string FileName;
    std::string Table;
    std::vector<std::string> Fields;
    std::vector<std::pair<int, std::vector<std::string>>> Rows;  // (line, cells)
  };
  void LoadTableFile(const std::string& AFileName, const std::string& AText);
  void LoadSeedFile(const std::string& AFileName, const std::string& AText);
  void CreateTable(Database& ADatabase, TSchemaItem& ASchema);
  // The indexes of ASchema's indexed fields that the file lacks.
  void CreateIndexes(Database& ADatabase, TSchemaItem& ASchema);
  // The view ASchema as its file defines it; made anew when the file holds another definition.
  // Answers whether it changed the file.
  bool CreateOrRenewView(Database& ADatabase, TSchemaItem& ASchema);
  void ApplySeed(Database& ADatabase, const TSeedTable& ASeed);

  std::map<std::string, IntfPtr<TSchemaItem>> FSchemas;  // by lower-case schema name
  std::map<std::string, TSchemaItem*> FByTableName;      // by lower-case physical table name
  std::vector<TSeedTable> FSeeds;
  mutable std::mutex FListMutex;
  std::map<std::pair<std::string, std::string>, std::string> FFieldLists;
};

// The host's field type code of a type name of the table files ("currency" -> ftCurrency);
// ftUnknown for an unknown name.
QXHOST_API TQXFieldType FieldTypeFromName(std::string_view ATypeName);
// The column type a field of that type is created with (INTEGER, REAL, TEXT or BLOB).
QXHOST_API const char* ColumnTypeOf(TQXFieldType AType);
// A value converted to what a field of that type holds: Null for empty and Null; Boolean for
// ftBoolean; Int64 for the integer kinds and references; Double for float and currency; date-time
// for date and time kinds (Null for a date not later than MinDateTime); String for the rest.
// Raises EConvertError naming AFieldName when the value does not convert.
QXHOST_API Variant CoerceToFieldType(TQXFieldType AType, const Variant& AValue, std::string_view AFieldName);
// A cell as the database returned it, converted to the field's type; a value that does not
// convert is kept as it is.
QXHOST_API Variant FromStoredValue(TQXFieldType AType, Variant AStored);

}  // namespace qx::db
