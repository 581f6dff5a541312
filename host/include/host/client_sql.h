#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/component.h"
#include "host/export.h"
#include "host/recordset.h"
#include "host/variant.h"

namespace qx {

class THostContext;

// What a TClientSQL command does.
enum TClientSQLKind : int32_t { csqlInsert = 0, csqlUpdate = 1, csqlDelete = 2 };

// The field values of a command, in the order added. A field added twice (names compare without
// case) keeps its first place and its last value.
class QXHOST_API TClientSQLFields {
 public:
  void AddField(const std::string& AFieldName, const Variant& AValue);
  // The same for a caller that adds the same names again and again and keeps their NameHash.
  void AddField(std::string_view AFieldName, uint32_t ANameHash, const Variant& AValue) {
    FItems.push_back(
        {static_cast<uint32_t>(FNames.size()), static_cast<uint32_t>(AFieldName.size()), ANameHash, AValue});
    FNames.append(AFieldName.data(), AFieldName.size());
  }
  // The hash AddField keeps of a name (names that differ only in case hash alike).
  static uint32_t NameHash(std::string_view AFieldName);
  // Makes room for ACount fields, for a caller that knows how many it will add.
  void Reserve(int32_t ACount);
  int32_t Count() const;
  // Raise EListError for an index out of range.
  const std::string& FieldName(int32_t AIndex) const;
  const Variant& Value(int32_t AIndex) const;
  void Clear();

 private:
  friend class TClientSQL;
  struct TItem {
    uint32_t NameStart;
    uint32_t NameLength;
    uint32_t Hash;  // of the name, without case
    Variant Value;
  };
  std::string_view NameOf(size_t AIndex) const {
    return {FNames.data() + FItems[AIndex].NameStart, FItems[AIndex].NameLength};
  }
  // Merges the items of a name added more than once. Adding only appends, so that a command
  // that adds every name once (the usual case) never looks for the others; a command runs on the
  // items as added and takes the same first places and last values.
  void Fold() const;
  mutable std::string FNames;  // the items' names one after the other
  mutable std::vector<TItem> FItems;
  mutable size_t FFolded = 0;                    // the first FFolded items hold no name twice
  mutable std::vector<std::string> FNameCopies;  // what FieldName answers, made when first asked
};

// A one-shot insert, update or delete on one table (schema), with bound values only. Update and
// delete touch the rows that match all filters (every row when there is none). Pseudo-fields
// ("@...") and the key field are skipped for insert and update; a field or filter the schema does
// not know raises EDatabaseError naming it, before anything is written. Values are converted
// to their fields' types (EConvertError naming the field when they cannot be): booleans are stored
// as 0/1, dates as their day number (Null for no date). Where the table has them, every insert and
// update that writes a field sets "lastchangedtsp" to now, and an insert sets "creadate" to now
// unless the command gives one. The caller frees the command (or its owner does).
class QXHOST_API TClientSQL : public TComponent {
 public:
  explicit TClientSQL(TComponent* AOwner);
  ~TClientSQL() override;

  // Binds the command to AContext instead of the context current when it was made.
  void SetHostContext(THostContext* AContext) { FContext = AContext; }
  void SetSchemaName(const std::string& ASchemaName) { FSchemaName = ASchemaName; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetCommandKind(TClientSQLKind AKind) { FKind = AKind; }
  TClientSQLKind CommandKind() const { return FKind; }
  // Kept for callers that copy records; the command itself does not act on it.
  void SetCopyFlag(bool AValue) { FCopyFlag = AValue; }
  bool CopyFlag() const { return FCopyFlag; }

  TClientSQLFields* GetFields() { return &FFields; }
  TQXFilterList* GetFilters() { return FFilters.get(); }
  // Makes the command as new - no fields, no filters, copy flag off, bound to the context current
  // now - keeping its buffers, for a caller that runs many commands one after the other.
  void Clear();

  // Runs the command; answers the number of rows written. An insert without any field to store
  // inserts a row of Null values.
  int32_t ExecuteSQL();
  // Runs an insert and gives the new row's DBID in ANewID (0 for update and delete).
  int32_t ExecuteSQL(int64_t& ANewID);

 private:
  THostContext* FContext;
  std::string FSchemaName;
  TClientSQLKind FKind = csqlInsert;
  bool FCopyFlag = false;
  TClientSQLFields FFields;
  IntfPtr<TQXFilterList> FFilters;
};

}  // namespace qx
