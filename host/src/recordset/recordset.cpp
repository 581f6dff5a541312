/*
 * Keeps the rows of one table in memory, lets callers read and write cells by record and field
 * number, and sends inserts, updates and deletes to the database one record at a time. Columns are
 * prepared from the schema on first need, and Load then fills the rows with a generated SELECT.
 * Before cached rows change, the set joins the thread's innermost unit of work and logs the
 * earlier state, so that a rollback restores the cache along with the database. Field accessors,
 * the interface view and the manual-change guard hold no data of their own and forward to the set.
 */
#include "host/recordset.h"

#include <algorithm>
#include <exception>
#include <new>
#include <unordered_map>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/scope_guard.h"
#include "host/text.h"
#include "host_context.h"
#include "recordset/filter_sql.h"
#include "recordset/unit_of_work.h"
#include "services/sql_delete_cascade.h"

namespace qx {
namespace {

// CellRef returns a reference, so it needs a value that outlives the call when there is no record
// to point at; the static serves all sets.
const Variant& empty_value() {
  static const Variant kEmpty;
  return kEmpty;
}

// The DBIDs of a record set in record order, with duplicates (IIntegerListData for unsorted lists).
class TIntegerList : public TInterfacedObject<IIntegerListData> {
 public:
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  int64_t Get_Item(int32_t AIndex) override {
    if (AIndex < 0 || AIndex >= Get_Count()) throw EListError("list index " + std::to_string(AIndex) + " out of range");
    return FItems[static_cast<size_t>(AIndex)];
  }
  void Add(int64_t AValue) override { FItems.push_back(AValue); }
  // Linear search for the first position of the value, -1 when it is absent; with duplicates such
  // as 5,7,5 the answer for 5 is 0.
  int32_t IndexOf(int64_t AValue) override {
    auto it = std::find(FItems.begin(), FItems.end(), AValue);
    return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
  }
  void Clear() override { FItems.clear(); }
  TStringData Get_Text() override {
    std::string text;
    // The comma goes in front of a number once the text is no longer empty: 5, 5 and 7 grow as
    // "5", "5,5", "5,5,7", and an empty list gives an empty text.
    for (int64_t v : FItems) text += (text.empty() ? "" : ",") + std::to_string(v);
    return StrToStringData(text);
  }

 private:
  std::vector<int64_t> FItems;
};

// Decides what SaveRecordNumber does: kNew inserts, kModified updates, and kClean writes nothing
// if the row has an id. A kNew row stays kNew however often its cells are written, because the
// insert takes the whole row anyway.
enum TRowState : uint8_t { kClean, kNew, kModified };

// Strict equality of two cells (as Variant's ==), numbers compared here without a call.
bool same_cell(const Variant& a, const Variant& b) {
  // An integer 1 and a double 1.0 count as different here. WriteValue compares values already
  // brought to the column's type, so a type difference there means a real change, such as null
  // against a number.
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case varBoolean: return a.AsBooleanRaw() == b.AsBooleanRaw();
    case varInt64: return a.AsInt64Raw() == b.AsInt64Raw();
    case varDouble:
    // Dates are compared by their raw double. A NaN equals nothing, itself included, so writing
    // NaN over NaN counts as a change.
    case varDate: return a.AsDoubleRaw() == b.AsDoubleRaw();
    default: return a == b;
  }
}

}  // namespace

// The interface view; answers nothing once its record set is gone.
class TRecordSetView : public TInterfacedObject<IQXRecordSet> {
 public:
  explicit TRecordSetView(TQXCustomRecordSet* ASet) : FSet(ASet) {}
  // Called by the record set's destructor. Holders of the interface may keep it longer than the
  // set lives; from then on the getters give empty texts, 0 or -1.
  void Detach() { FSet = nullptr; }

  TStringData Get_SchemaName() override { return StrToStringData(FSet ? FSet->SchemaName() : std::string()); }
  int32_t Get_RecordCount() override { return FSet ? FSet->GetRecordCount() : 0; }
  int32_t Get_FieldIndex(const TStringData& AFieldName) override {
    return FSet ? FSet->GetFieldIndex(StringDataToStr(AFieldName, false)) : -1;
  }
  TVariantData Get_ValueByName(int32_t ARecNo, const TStringData& AFieldName) override {
    if (!FSet) return VarToVariantData(Variant());
    int32_t index = FSet->GetFieldIndex(StringDataToStr(AFieldName, false));
    // ValueByIndex would raise for a bad record number and ValueByName for an unknown field; the
    // interface answers both with an empty value instead.
    if (index < 0 || ARecNo < 0 || ARecNo >= FSet->GetRecordCount()) return VarToVariantData(Variant());
    return VarToVariantData(FSet->ValueByIndex(ARecNo, index).GetAsVariant());
  }
  int64_t Get_DBIDByRecNo(int32_t ARecNo) override { return FSet ? FSet->GetDBIDByRecNo(ARecNo) : 0; }
  int32_t Get_RecNoByDBID(int64_t ADBID) override { return FSet ? FSet->GetRecNoByDBID(ADBID) : -1; }
  int32_t Get_ActiveRecNo() override { return FSet ? FSet->GetActiveRecNo() : -1; }

 private:
  // Not owned. The set holds a counted reference to the view, so a counted reference back would
  // keep both alive for ever.
  TQXCustomRecordSet* FSet;
};

// Holds the columns, the cached rows and the undo log. Rows[r].Values[c] belongs to Columns[c], so
// rows must be replaced or dropped whenever the columns are rebuilt.
struct TQXCustomRecordSet::TImpl : recordset::TUnitOfWorkParticipant {
  struct TColumn {
    std::string Name;
    TQXFieldType Type;
    TVarType Natural;  // what a set cell of this column holds
    IntfPtr<db::TSchemaField> Field;
  };
  struct TRow {
    std::vector<Variant> Values;
    std::vector<uint8_t> Changed;  // per cell, 1 when changed; empty while no cell changed
    uint32_t ChangedCount = 0;     // cells marked in Changed
    uint32_t Epoch = 0;            // the unit of work whose undo log holds this row's earlier state
    TRowState State = kClean;
    bool Editing = false;
    // Not part of TRowMarks, so a rollback of cell writes leaves the selection of the row as it is
    // now.
    bool Selected = false;
    bool Fresh = false;  // added inside the unit of Epoch: a rollback drops it, its cells need no log
  };
  // What a row holds besides its values, kept for a rollback.
  struct TRowMarks {
    std::vector<uint8_t> Changed;
    uint32_t ChangedCount;
    uint32_t Epoch;
    TRowState State;
    bool Editing;
    bool Fresh;
  };
  // What ReplaceRows swaps out. Since Active and the schema are kept with the rows, a rollback
  // closes a set again that was opened inside the unit and reopens one that was closed there.
  struct TAllRows {
    std::vector<TRow> Rows;
    bool Active;
    IntfPtr<IDBFieldSchemaItem> ActiveSchema;
    uint64_t LoadedChangeCount;
  };
  // The undo log: a row's marks once per unit that changes it, then the earlier value of every
  // cell written (only the cells: copying whole rows cost more than the writes), rows added and
  // removed, all rows replaced. Marks, removed rows and replaced rows wait in their own lists, in
  // log order, so that replaying the log backwards takes them from the back.
  enum TUndoKind : int32_t { ukRowMarks = -1, ukRowAdded = -2, ukRowDeleted = -3, ukAllRows = -4 };
  struct TUndo {
    Variant Old;    // the cell's earlier value
    // The index at the time of logging. It fits again only when the later entries have been
    // undone: after a write to row 5 and the removal of row 2 the written row sits at 4, and
    // putting row 2 back first makes 5 correct again.
    int32_t RecNo;  // -1 for ukAllRows
    int32_t Field;  // the cell written, or a TUndoKind
  };
  static_assert(sizeof(TUndo) == 24, "an undo entry stays small: a large save logs one per cell");
  // The units of work this set has joined, innermost last.
  struct TJoin {
    recordset::TUnitOfWork* Unit;
    // Length of Undo when the unit was joined. Rolling the unit back replays entries until the log
    // is this short again, so entries below the mark belong to enclosing units.
    size_t UndoMark;
    // Active record at the moment of joining. Methods that move the active record along with a row
    // change must therefore change the rows first, or the new position would be kept as the old
    // one.
    int32_t ActiveRecNo;
  };

  explicit TImpl(TQXCustomRecordSet& ASet) : Set(ASet), OwnerThread(std::this_thread::get_id()) {}

  TQXCustomRecordSet& Set;
  // The thread that constructed the set. CreateThreadedClone copies the cached rows only when
  // called on this thread.
  std::thread::id OwnerThread;
  bool OrderAscending = true;
  bool OrderCaseInsensitive = false;

  // Columns follow the schema (or the selection); prepared on first need.
  bool ColumnsReady = false;
  IntfPtr<db::TSchemaItem> Schema;
  std::vector<TColumn> Columns;
  std::unordered_map<std::string, int32_t> ColumnIndex;  // by lower-case name
  int32_t KeyColumn = -1;
  int32_t StampColumn = -1;    // lastchangedtsp
  int32_t CreatedColumn = -1;  // creadate
  // Kept apart from StampColumn and CreatedColumn: with a narrowed selection the table can have
  // the column while the set does not hold it, and the stamp must then still be written.
  bool SchemaHasStamp = false;
  bool SchemaHasCreated = false;
  // The insert every record of the set shares, made on first need.
  std::string InsertSQL;
  db::StatementHint InsertHint;
  // The updates of the sets of changed columns met so far, most recently used first; a few kept.
  struct TUpdateShape {
    std::vector<int32_t> Columns;  // the columns the update writes, in order (never key or stamp)
    std::string SQL;
    db::StatementHint Hint;
  };
  std::vector<TUpdateShape> UpdateShapes;
  static constexpr size_t kUpdateShapesKept = 8;

  std::vector<TRow> Rows;
  // The table's change count as of the last load, moved along by the set's own writes.
  // CheckForRefresh takes the rows as current while it equals the database's count.
  uint64_t LoadedChangeCount = 0;
  // DBID to record number, built by GetRecNoByDBID; null means it must be built again. Operations
  // that shift or replace rows drop it. Appending a record needs no change, since a row without an
  // id is not in the index, and Insert adds the id once it exists.
  mutable std::unique_ptr<std::unordered_map<int64_t, int32_t>> DBIDIndex;

  std::vector<TUndo> Undo;
  std::vector<TRowMarks> UndoMarks;
  std::vector<TRow> UndoRows;
  std::vector<TAllRows> UndoAll;
  std::vector<TJoin> Joins;
  recordset::TUnitOfWork* CurrentUnit = nullptr;
  uint64_t UnitGeneration = 0;
  std::thread::id UnitThread;
  // The units opened by BeginManualStoreChange, innermost last, owned here. OwnChangeErrorsAtBegin
  // runs parallel to it, so both must be pushed and popped together.
  std::vector<std::unique_ptr<recordset::TUnitOfWork>> OwnChanges;
  // Per own change: the exceptions in flight when it began. More of them at its End means the End
  // runs while an error unwinds the work inside the change.
  std::vector<int> OwnChangeErrorsAtBegin;

  IntfPtr<TRecordSetView> View;

  db::Database& DB() const { return Set.HostContext().Database(); }
  db::TSchemaRegistry& Registry() const { return Set.HostContext().Schema(); }
  const std::string& Table() const { return Schema->TableName(); }

  // Forgets what was derived from the schema; needed when the context, the table or the selection
  // changes. A cached update shape left behind would hold column numbers of the old layout and
  // bind the wrong cells. CurrentUnit goes too, as it may belong to another database.
  void ResetColumns() {
    ColumnsReady = false;
    Schema.reset();
    Columns.clear();
    ColumnIndex.clear();
    KeyColumn = StampColumn = CreatedColumn = -1;
    InsertSQL.clear();
    InsertHint = {};
    UpdateShapes.clear();
    CurrentUnit = nullptr;
    UnitGeneration = 0;
  }

  // Prepares the columns when the schema is known; false when it is not (no context or an unknown
  // name). ARaise raises EDatabaseError instead.
  bool EnsureColumns(bool ARaise) {
    if (ColumnsReady) return true;
    // A set created before a context was running has no FContext and picks up the current one
    // here.
    THostContext* ctx = Set.FContext ? Set.FContext : THostContext::TryCurrent();
    if (!ctx) {
      if (ARaise) throw Exception("no host context is running");
      return false;
    }
    db::TSchemaItem* schema = ctx->Schema().FindSchema(Set.FSchemaName);
    if (!schema) {
      if (ARaise) throw EDatabaseError("unknown table '" + Set.FSchemaName + "'");
      return false;
    }
    std::vector<db::TSchemaField*> fields;
    if (Set.FSelectFields.empty()) {
      for (const auto& f : schema->Fields()) fields.push_back(f.get());
    } else {
      std::vector<db::TSchemaField*> wanted;
      // A name that FieldOrFail rejects ends this call whatever ARaise says; SetSelectFields
      // relies on that to report a wrong selection at once.
      for (const std::string& name : SplitCommaList(Set.FSelectFields)) wanted.push_back(&schema->FieldOrFail(name));
      // Columns come out in schema order, not in the order asked for, and the key is put in
      // unasked because saving, deleting and looking up rows need it. With schema fields id, name,
      // city, zip and the selection "city,name" the columns are id 0, name 1, city 2.
      for (const auto& f : schema->Fields())
        if (f->IsKey() || std::find(wanted.begin(), wanted.end(), f.get()) != wanted.end()) fields.push_back(f.get());
    }
    Schema = IntfPtr<db::TSchemaItem>(schema);
    Columns.clear();
    ColumnIndex.clear();
    for (db::TSchemaField* f : fields) {
      int32_t index = static_cast<int32_t>(Columns.size());
      Columns.push_back({f->Name(), f->FieldType(), FieldTypeValueType(f->FieldType()), IntfPtr<db::TSchemaField>(f)});
      // Should two names differ only in case, emplace keeps the first, so lookups by name find the
      // lower index.
      ColumnIndex.emplace(LowerCase(f->Name()), index);
      if (f->IsKey()) KeyColumn = index;
    }
    StampColumn = IndexOf("lastchangedtsp");
    CreatedColumn = IndexOf("creadate");
    SchemaHasStamp = schema->FindField("lastchangedtsp") != nullptr;
    SchemaHasCreated = schema->FindField("creadate") != nullptr;
    ColumnsReady = true;
    return true;
  }

  // Tries the name as given first and pays for lowering it only when it contains an upper-case
  // letter. "creadate" is found at once, "CreaDate" on the second lookup, and an unknown
  // lower-case name gives -1 after one.
  int32_t IndexOf(std::string_view AName) const {
    auto it = ColumnIndex.find(std::string(AName));
    if (it == ColumnIndex.end()) {
      bool has_upper = std::any_of(AName.begin(), AName.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      if (!has_upper) return -1;
      it = ColumnIndex.find(LowerCase(AName));
      if (it == ColumnIndex.end()) return -1;
    }
    return it->second;
  }

  // The id of a row, or 0 for one without a key value. Callers take ids above 0 as saved records.
  int64_t RowDBID(const TRow& ARow) const {
    if (KeyColumn < 0) return 0;
    const Variant& v = ARow.Values[static_cast<size_t>(KeyColumn)];
    return v.Type() == varInt64 ? v.AsInt64Raw() : VarToIntDef(v, 0);
  }

  // Undo logging: before the cached rows change, the set joins the thread's innermost unit of work
  // on its database (if any) and keeps what a rollback needs.
  recordset::TUnitOfWork* JoinCurrentUnit() {
    if (!ColumnsReady && !EnsureColumns(false)) return nullptr;
    // The thread's innermost unit changes only when a unit opens or closes somewhere.
    const uint64_t generation = recordset::UnitOfWorkGeneration();
    const std::thread::id thread = std::this_thread::get_id();
    // Both parts are compared because units belong to a thread as well as to a moment. UnitThread
    // starts as the id of no thread, so the first call looks the unit up whatever the generation
    // is.
    if (generation != UnitGeneration || thread != UnitThread) {
      CurrentUnit = recordset::CurrentUnitOfWork(DB());
      UnitGeneration = generation;
      UnitThread = thread;
    }
    recordset::TUnitOfWork* unit = CurrentUnit;
    if (!unit) return nullptr;
    // Joins once per unit. The mark is taken before the caller adds its first entry, so that entry
    // is among those a rollback undoes.
    if (Joins.empty() || Joins.back().Unit != unit) {
      Joins.push_back({unit, Undo.size(), Set.FActiveRecNo});
      unit->Join(this);
    }
    return unit;
  }

  // Before row ARecNo changes: keeps its marks once per unit of work. True when the earlier values
  // of the cells about to be written must be kept too (inside a unit, for a row it did not add).
  bool TouchRow(int32_t ARecNo) {
    recordset::TUnitOfWork* unit = JoinCurrentUnit();
    if (!unit) return false;
    TRow& row = Rows[static_cast<size_t>(ARecNo)];
    // With an outer unit of epoch 5 and an inner one of epoch 6, a first write in each logs the
    // marks twice: the first entry keeps the row as it was before epoch 5, the second as it was
    // before 6. Rolling back the inner unit thus also puts the epoch back to 5.
    if (row.Epoch != unit->Epoch()) {
      Undo.push_back({Variant(), ARecNo, ukRowMarks});
      UndoMarks.push_back({row.Changed, row.ChangedCount, row.Epoch, row.State, row.Editing, row.Fresh});
      row.Epoch = unit->Epoch();
      // A row added by an enclosing unit is not new to this one. Rolling back this unit keeps the
      // row, so its cells must be logged from here on.
      row.Fresh = false;
    }
    return !row.Fresh;
  }

  // Writes a cell of a row touched before; ALog (TouchRow's answer) keeps its earlier value.
  void SetCell(int32_t ARecNo, size_t AField, const Variant& AValue, bool ALog) {
    Variant& cell = Rows[static_cast<size_t>(ARecNo)].Values[AField];
    // Needed for more than speed: with ALog set the value would be moved into the log before it is
    // copied, and the cell would be filled from an emptied value.
    if (&cell == &AValue) return;
    if (ALog) Undo.push_back({std::move(cell), ARecNo, static_cast<int32_t>(AField)});
    // Made anew in place: a copy costs less than an assignment.
    cell.~Variant();
    new (&cell) Variant(AValue);
  }
  // Room in the undo log for ACount more entries, grown as push_back grows it.
  void ReserveUndo(size_t ACount) {
    // Reserving exactly the size asked for would make a long run of small requests copy the log
    // each time. With capacity 1000, size 990 and 20 more entries it goes to 2000, not to 1010.
    if (Undo.capacity() - Undo.size() < ACount) Undo.reserve(std::max(Undo.capacity() * 2, Undo.size() + ACount));
  }

  // Whether the cells written into one row must keep their earlier values, asked of TouchRow at the
  // first write and again when a unit of work opened or closed since.
  struct TWriteLog {
    int8_t Log = -1;  // -1: not asked yet
    uint64_t Generation = 0;
  };
  bool LogFor(int32_t ARecNo, TWriteLog& ALog) {
    const uint64_t generation = recordset::UnitOfWorkGeneration();
    if (ALog.Log < 0 || ALog.Generation != generation) {
      ALog.Log = TouchRow(ARecNo) ? 1 : 0;
      ALog.Generation = generation;
    }
    return ALog.Log != 0;
  }

  // A write through a TFieldDataAccess (see there), ALog shared by the writes into one row.
  void WriteCell(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue, TWriteLog& ALog) {
    // A negative index turns into a huge unsigned number, so a single comparison catches both ends
    // of the range. CheckFieldIndex then tests the same bounds and raises.
    if (static_cast<size_t>(AFieldIndex) >= Columns.size()) Set.CheckFieldIndex(AFieldIndex);
    // Record -1 (no record) also fails the unsigned comparison; RefuseWrite then picks the message
    // that fits.
    if (static_cast<size_t>(ARecNo) >= Rows.size() || AFieldIndex == KeyColumn) RefuseWrite(ARecNo, AFieldIndex);
    // Null, a value of another type and a date that IsDateSet turns down take the converting path,
    // where CoerceToFieldType decides what is stored or raises.
    const TColumn& col = Columns[static_cast<size_t>(AFieldIndex)];
    // A value of the column's own type (the usual case) is taken as it is.
    if (AValue.Type() == col.Natural && (col.Natural != varDate || IsDateSet(TDateTime(AValue.AsDoubleRaw()))))
      WriteValue(ARecNo, AFieldIndex, AValue, ALog);
    else
      WriteConverted(ARecNo, AFieldIndex, AValue, ALog);
  }

  // Raises for a write into no record, a record outside the set or the key.
  [[noreturn, gnu::noinline]] void RefuseWrite(int32_t ARecNo, int32_t AFieldIndex) {
    const TColumn& col = Columns[static_cast<size_t>(AFieldIndex)];
    if (ARecNo == -1)
      throw EDatabaseError("no record to write field '" + col.Name + "' of table '" + Set.FSchemaName + "' into");
    // CheckRecNo raises for a number out of range, so the line after it is reached only for the
    // key column.
    if (static_cast<size_t>(ARecNo) >= Rows.size()) Set.CheckRecNo(ARecNo);
    throw EDatabaseError("the key field '" + col.Name + "' of table '" + Set.FSchemaName + "' cannot be written");
  }

  [[gnu::noinline]] void WriteConverted(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue, TWriteLog& ALog) {
    const TColumn& col = Columns[static_cast<size_t>(AFieldIndex)];
    // Converted before anything is logged or marked, so a value that cannot be converted leaves
    // the row as it was.
    const Variant converted = db::CoerceToFieldType(col.Type, AValue, col.Name);
    WriteValue(ARecNo, AFieldIndex, converted, ALog);
  }

  // Writes a value of the column's own type.
  void WriteValue(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue, TWriteLog& ALog) {
    // Writing the value a cell already holds logs nothing, marks nothing and does not call
    // FieldChanged, so it causes no UPDATE later.
    if (same_cell(Rows[static_cast<size_t>(ARecNo)].Values[static_cast<size_t>(AFieldIndex)], AValue)) return;
    // LogFor runs before SetCell's body, so the row's marks enter the log ahead of the cell's old
    // value. They also have to be copied before Changed and State are altered below.
    SetCell(ARecNo, static_cast<size_t>(AFieldIndex), AValue, LogFor(ARecNo, ALog));
    TRow& row = Rows[static_cast<size_t>(ARecNo)];
    // A record not yet saved is inserted whole; only saved ones track their changed cells.
    if (row.State != kNew) {
      // The flags are allocated at the first change; rows that are merely read carry an empty
      // vector. ChangedCount rises once per cell, so writing one cell three times still counts 1.
      if (row.Changed.empty()) row.Changed.resize(Columns.size());
      if (!row.Changed[static_cast<size_t>(AFieldIndex)]) {
        row.Changed[static_cast<size_t>(AFieldIndex)] = 1;
        ++row.ChangedCount;
      }
      row.State = kModified;
    }
    row.Editing = true;
    // Called last, when cell, marks and state agree, as the handler may look at the set.
    Set.FieldChanged(ARecNo, AFieldIndex);
  }

  void NoteRowAdded(int32_t ARecNo) {
    // The row must already stand at ARecNo in Rows. Outside a unit it keeps epoch 0 and is not
    // marked Fresh, so a unit opened later logs its cells like those of other rows.
    recordset::TUnitOfWork* unit = JoinCurrentUnit();
    if (!unit) return;
    TRow& row = Rows[static_cast<size_t>(ARecNo)];
    row.Epoch = unit->Epoch();
    row.Fresh = true;
    Undo.push_back({Variant(), ARecNo, ukRowAdded});
  }

  // Removes row ARecNo, keeping it for a rollback.
  void RemoveRow(int32_t ARecNo) {
    auto it = Rows.begin() + ARecNo;
    // Joining must come before the row is moved out, since the join records the state a rollback
    // returns to. The log entry holds just the position; the row itself waits in UndoRows.
    if (JoinCurrentUnit()) {
      Undo.push_back({Variant(), ARecNo, ukRowDeleted});
      UndoRows.push_back(std::move(*it));
    }
    Rows.erase(it);
    // The records behind the removed one have moved down by one, so the positions in the index no
    // longer hold.
    DBIDIndex.reset();
  }

  // Replaces all rows, keeping the old ones for a rollback.
  void ReplaceRows(std::vector<TRow> ARows, bool AActive, uint64_t AChangeCount) {
    // Outside a unit the old rows are simply dropped. Inside one they are moved, not copied, into
    // the log together with the open state, the active schema and the change count.
    if (JoinCurrentUnit()) {
      Undo.push_back({Variant(), -1, ukAllRows});
      UndoAll.push_back({std::move(Rows), Set.FActive, Set.FActiveSchema, LoadedChangeCount});
    }
    Rows = std::move(ARows);
    Set.FActive = AActive;
    LoadedChangeCount = AChangeCount;
    DBIDIndex.reset();
  }

  void ReplayUndo(size_t AMark) {
    // Undoes the entries from the newest back to the mark. Working strictly backwards keeps the
    // logged record numbers valid and makes the last entry of UndoMarks, UndoRows and UndoAll the
    // one that belongs to the current entry.
    while (Undo.size() > AMark) {
      TUndo& u = Undo.back();
      switch (u.Field) {
        case ukRowMarks: {
          TRow& row = Rows[static_cast<size_t>(u.RecNo)];
          TRowMarks& marks = UndoMarks.back();
          row.Changed = std::move(marks.Changed);
          row.ChangedCount = marks.ChangedCount;
          row.Epoch = marks.Epoch;
          row.State = marks.State;
          row.Editing = marks.Editing;
          row.Fresh = marks.Fresh;
          UndoMarks.pop_back();
          break;
        }
        // Rows added or removed later have been undone by now, so the added row is back at the
        // number it was logged under.
        case ukRowAdded: Rows.erase(Rows.begin() + u.RecNo); break;
        case ukRowDeleted:
          Rows.insert(Rows.begin() + u.RecNo, std::move(UndoRows.back()));
          UndoRows.pop_back();
          break;
        case ukAllRows: {
          TAllRows& all = UndoAll.back();
          Rows = std::move(all.Rows);
          Set.FActive = all.Active;
          Set.FActiveSchema = all.ActiveSchema;
          LoadedChangeCount = all.LoadedChangeCount;
          UndoAll.pop_back();
          break;
        }
        // The TUndoKind values are negative, so a field of 0 or more is a column number. If a cell
        // was logged twice, its older value is put back last and stays.
        default:  // a cell
          Rows[static_cast<size_t>(u.RecNo)].Values[static_cast<size_t>(u.Field)] = std::move(u.Old);
          break;
      }
      Undo.pop_back();
    }
    // Positions and ids may both have changed, the ids of inserts among them, so the index is
    // built anew on the next lookup.
    DBIDIndex.reset();
  }

  void UnitCommitted(recordset::TUnitOfWork& AUnit, recordset::TUnitOfWork* AParent) override {
    // Units close from the inside out, so only the last join can be the one meant; for another
    // unit there is nothing to do.
    if (Joins.empty() || Joins.back().Unit != &AUnit) return;
    TJoin join = Joins.back();
    Joins.pop_back();
    if (AParent) {
      // The enclosing unit can still roll these writes back: it takes over the log.
      if (Joins.empty() || Joins.back().Unit != AParent) {
        // The parent had not joined by itself, so it inherits the inner unit's mark and active
        // record. If it had joined, its own lower mark covers these entries already: with marks 0
        // and 10 and 14 entries, a later rollback of the outer unit undoes 14 down to 0.
        Joins.push_back({AParent, join.UndoMark, join.ActiveRecNo});
        AParent->Join(this);
      }
    } else if (Joins.empty()) {
      // A large log is given back rather than kept for the next unit.
      constexpr size_t kKept = 4096;
      // Clearing alone would keep the capacity; swapping with an empty vector frees it. At 24
      // bytes an entry, up to 4096 entries or 98304 bytes are kept for the next unit.
      if (Undo.capacity() > kKept) std::vector<TUndo>().swap(Undo);
      if (UndoMarks.capacity() > kKept) std::vector<TRowMarks>().swap(UndoMarks);
      Undo.clear();
      UndoMarks.clear();
      UndoRows.clear();
      UndoAll.clear();
    }
  }

  // Puts back the rows first and the active record after them, because its upper limit depends on
  // how many rows there are then.
  void UnitRolledBack(recordset::TUnitOfWork& AUnit) override {
    if (Joins.empty() || Joins.back().Unit != &AUnit) return;
    TJoin join = Joins.back();
    Joins.pop_back();
    ReplayUndo(join.UndoMark);
    // Keeps the number inside the rows: a kept 5 with three rows becomes 2, and with no rows it
    // becomes -1, which stands for no active record.
    Set.FActiveRecNo = std::min<int32_t>(join.ActiveRecNo, static_cast<int32_t>(Rows.size()) - 1);
  }

  // After a write of this set's table. Every noted write raises the table's change count by one,
  // so the count the set expects moves along: a set that was current stays current, a stale one
  // stays stale.
  void NoteOwnWrite(db::Database& ADatabase) {
    // Both counts must move together. Loaded 7 against 7 becomes 8 against 8 and counts as
    // current; loaded 7 against 9 becomes 8 against 10, so the next CheckForRefresh still reloads.
    ADatabase.NoteTableChanged(Table());
    ++LoadedChangeCount;
  }

  // Selects the columns in the order of Columns, which lets Load store result column c as cell c.
  // AParams is filled in the order the conditions enter the text: first the set's own filters,
  // then those of the active schema.
  std::string BuildSelect(std::vector<Variant>& AParams, IDBFieldSchemaItem* AActiveSchema) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < Columns.size(); ++i) {
      if (i) sql += ", ";
      sql += db::QuoteIdentifier(Columns[i].Name);
    }
    sql += " FROM " + db::QuoteIdentifier(Table());
    std::string where;
    if (recordset::AppendFilterCondition(Set.FFilters.get(), *Schema, Registry(), where, AParams))
      sql += " WHERE " + where;
    std::string custom;
    if (recordset::AppendFilterCondition(AActiveSchema->Get_Filters(), *Schema, Registry(), custom, AParams))
      sql += (where.empty() ? " WHERE " : " AND ") + custom;
    sql += " ORDER BY ";
    // The order is read here, so SetOrderBy takes effect with the next load. A list "name" in
    // descending order gives ORDER BY name DESC, id.
    for (const std::string& name : SplitCommaList(Set.FOrderBy)) {
      const db::TSchemaField& f = Schema->FieldOrFail(name);
      sql += db::QuoteIdentifier(f.Name());
      if (OrderCaseInsensitive && (f.FieldType() == ftString || f.FieldType() == ftMemo)) sql += " COLLATE NOCASE";
      sql += OrderAscending ? ", " : " DESC, ";
    }
    // The key comes last so that records with equal sort values keep a fixed order from one load
    // to the next. It also completes the list after the trailing comma and is the whole order when
    // no fields are given.
    sql += db::QuoteIdentifier(Schema->KeyField()->Name());
    return sql;
  }

  // Reads the rows into a local list and swaps them in at the end, so an error in the filter
  // handler or the query leaves the old rows in place. The new rows come from the database alone:
  // unsaved records and unsaved changes are not carried over.
  void Load(bool AKeepPosition) {
    EnsureColumns(true);
    db::Database& database = DB();
    // Remembered by id, because the record may have another number afterwards. An unsaved record
    // has id 0 and its position cannot be kept.
    const int64_t keep_id = AKeepPosition ? Set.GetDBIDByRecNo(Set.FActiveRecNo) : 0;
    const bool empty_open = Set.FOptions.Contains(rsoOpenEmpty);

    // The active schema is made afresh for every query; the custom filter adds to it.
    IntfPtr<IDBFieldSchemaItem> previous_schema = Set.FActiveSchema;
    // A clone, so that conditions added by the handler touch neither the shared schema nor the
    // next query. The handler must run before BuildSelect, which reads the clone's filters.
    IntfPtr<db::TSchemaItem> active = Schema->CloneItem();
    Set.FActiveSchema = IntfPtr<IDBFieldSchemaItem>(active.get());
    std::vector<TRow> rows;
    uint64_t change_count = 0;
    try {
      if (Set.FOnCustomFilter) Set.FOnCustomFilter(&Set);
      std::vector<Variant> params;
      std::string sql = BuildSelect(params, active.get());
      std::vector<int64_t> held;
      if (empty_open) {
        // Only the saved records already held are read again.
        for (const TRow& r : Rows)
          if (int64_t id = RowDBID(r); id > 0) held.push_back(id);
      }
      std::lock_guard lock(database.Mutex());
      // Read under the same lock as the rows. A write noted later raises the table's count above
      // this one, and the set then shows as outdated instead of passing for current.
      change_count = database.ChangeCount(Table());
      // Opening empty from a closed set holds no ids, so no query runs and the set is open with no
      // rows.
      if (!empty_open || !held.empty()) {
        if (empty_open) {
          const int64_t last = held.back();
          // The places added repeat the last id, and a repeated value in an IN list selects
          // nothing twice. If ListMarkerCount gives 4 for the ids 4, 9 and 12, the list is 4, 9,
          // 12, 12.
          held.resize(db::ListMarkerCount(held.size()), last);
          std::string ids;
          for (size_t i = 0; i < held.size(); ++i) ids += i ? ", ?" : "?";
          const std::string key = db::QuoteIdentifier(Schema->KeyField()->Name());
          size_t order = sql.rfind(" ORDER BY ");
          std::string cond = key + " IN (" + ids + ")";
          bool has_where = sql.find(" WHERE ") != std::string::npos && sql.find(" WHERE ") < order;
          // The condition goes behind the filters and in front of the order, which has no markers.
          // Its markers are thus the last in the text, matching the ids appended to params below.
          sql.insert(order, (has_where ? " AND " : " WHERE ") + cond);
          for (int64_t id : held) params.push_back(Variant(static_cast<long long>(id)));
        }
        db::Statement& st = database.Prepare(sql);
        // Declared after the lock, so it runs before the mutex is released, even when a step
        // raises.
        TScopeExit reset([&st] { st.Reset(); });
        // Binding counts parameters from 1, while the result columns below are counted from 0.
        for (size_t i = 0; i < params.size(); ++i) st.Bind(static_cast<int>(i) + 1, params[i]);
        const size_t n = Columns.size();
        while (st.Step()) {
          TRow row;
          row.Values.reserve(n);
          for (size_t c = 0; c < n; ++c)
            row.Values.push_back(db::FromStoredValue(Columns[c].Type, st.Column(static_cast<int>(c))));
          rows.push_back(std::move(row));
        }
      }
    } catch (...) {
      Set.FActiveSchema = previous_schema;
      throw;
    }
    // The active schema is part of what a rollback restores.
    IntfPtr<IDBFieldSchemaItem> new_schema = Set.FActiveSchema;
    // ReplaceRows copies whatever FActiveSchema holds into the undo log. The old schema is put
    // back for that call and the new one set afterwards; otherwise a rollback would restore the
    // old rows with the new schema.
    Set.FActiveSchema = previous_schema;
    ReplaceRows(std::move(rows), true, change_count);
    Set.FActiveSchema = new_schema;

    int32_t position = -1;
    // A record that is gone, or filtered out now, gives -1 and falls through to the first record,
    // unless the option forbids selecting one.
    if (keep_id > 0) position = Set.GetRecNoByDBID(keep_id);
    if (position < 0 && !Set.FOptions.Contains(rsoDisableSelectRecordAfterOpen) && !Rows.empty()) position = 0;
    Set.FActiveRecNo = position;
    // A copy: a handler may replace the event while it runs.
    if (TQXCustomRecordSet::TNotifyEvent handler = Set.FOnAfterRefreshed) handler(&Set);
  }

  // The INSERT of a record: the values in column order (the key left out), then the stamps the
  // selection left out. All records of the set share one cached statement.
  const std::string& InsertText() {
    if (!InsertSQL.empty()) return InsertSQL;
    std::string columns, marks;
    auto add = [&](const std::string& AName) {
      columns += (columns.empty() ? "" : ", ") + db::QuoteIdentifier(AName);
      marks += marks.empty() ? "?" : ", ?";
    };
    // Insert binds by position and must walk the columns in this same order. With the columns id,
    // name, creadate and a stamp outside the selection, the list is name, creadate, lastchangedtsp
    // with three markers.
    for (size_t i = 0; i < Columns.size(); ++i)
      if (static_cast<int32_t>(i) != KeyColumn) add(Columns[i].Name);
    if (SchemaHasCreated && CreatedColumn < 0) add("creadate");
    if (SchemaHasStamp && StampColumn < 0) add("lastchangedtsp");
    // A table with nothing but a key leaves the column list empty, and an empty pair of brackets
    // is not valid SQL, hence DEFAULT VALUES.
    InsertSQL = "INSERT INTO " + db::QuoteIdentifier(Table()) +
                (columns.empty() ? std::string(" DEFAULT VALUES") : " (" + columns + ") VALUES (" + marks + ")");
    return InsertSQL;
  }

  // Writes the record whole, then takes the new id and the stamps over into the cached row. The
  // cache is touched after the statement has succeeded, so a failed insert leaves the row new and
  // ready for another try.
  int64_t Insert(int32_t ARecNo, db::Database& ADatabase) {
    TRow& row = Rows[static_cast<size_t>(ARecNo)];
    const Variant now(Now());
    const std::string& sql = InsertText();
    // Held until the id has been read: an insert by another thread in between would change what
    // LastInsertRowID returns.
    std::lock_guard lock(ADatabase.Mutex());
    db::Statement& st = ADatabase.Prepare(sql, InsertHint);
    int p = 1;
    for (size_t i = 0; i < Columns.size(); ++i) {
      const int32_t c = static_cast<int32_t>(i);
      if (c == KeyColumn) continue;
      // The stamp is replaced by the present time whatever the cell holds; a creation date that
      // has been set is kept.
      st.Bind(p++, c == StampColumn || (c == CreatedColumn && row.Values[i].IsClear()) ? now : row.Values[i]);
    }
    if (SchemaHasCreated && CreatedColumn < 0) st.Bind(p++, now);
    if (SchemaHasStamp && StampColumn < 0) st.Bind(p++, now);
    st.Run();
    const int64_t id = ADatabase.LastInsertRowID();
    NoteOwnWrite(ADatabase);
    // Logs the row's marks while it still counts as new. After a rollback the key is empty and the
    // state kNew again, so saving once more inserts it.
    const bool log = TouchRow(ARecNo);
    SetCell(ARecNo, static_cast<size_t>(KeyColumn), Variant(static_cast<long long>(id)), log);
    if (StampColumn >= 0) SetCell(ARecNo, static_cast<size_t>(StampColumn), now, log);
    if (CreatedColumn >= 0 && row.Values[static_cast<size_t>(CreatedColumn)].IsClear())
      SetCell(ARecNo, static_cast<size_t>(CreatedColumn), now, log);
    // The row was not in the index while it had no id, so one entry completes it without a
    // rebuild.
    if (DBIDIndex) DBIDIndex->emplace(id, ARecNo);
    return id;
  }

  // Whether an update of ARow writes column AColumn: a changed cell other than key and stamp.
  bool UpdateWrites(const TRow& ARow, size_t AColumn) const {
    const int32_t c = static_cast<int32_t>(AColumn);
    return AColumn < ARow.Changed.size() && ARow.Changed[AColumn] && c != KeyColumn && c != StampColumn;
  }

  // How many columns an update of ARow writes.
  size_t UpdateWriteCount(const TRow& ARow) const {
    // Counts without walking the columns. If name and lastchangedtsp are marked, ChangedCount is 2
    // and the result 1, because the stamp is written separately with the time of the save.
    size_t n = ARow.ChangedCount;
    for (int32_t c : {KeyColumn, StampColumn})
      if (c >= 0 && static_cast<size_t>(c) < ARow.Changed.size() && ARow.Changed[static_cast<size_t>(c)]) --n;
    return n;
  }

  // The UPDATE of the changed cells of ARow (and the stamp), by the set of columns it writes.
  TUpdateShape& UpdateShapeOf(const TRow& ARow, size_t AWrites) {
    // Comparing the counts first is cheap and makes the subset test enough. With the stamp in
    // column 5, a shape for columns 1 and 3 fits a row with 1, 3 and 5 marked, as AWrites is 2.
    for (size_t s = 0; s < UpdateShapes.size(); ++s) {
      const std::vector<int32_t>& columns = UpdateShapes[s].Columns;
      if (columns.size() != AWrites) continue;
      // As many columns as the row writes, all of them among its changed ones: the same set.
      if (!std::all_of(columns.begin(), columns.end(), [&](int32_t c) { return ARow.Changed[static_cast<size_t>(c)]; }))
        continue;
      // Moves the shape found to the front and shifts those before it back by one, so the last
      // place holds the one unused for longest.
      if (s > 0)
        std::rotate(UpdateShapes.begin(), UpdateShapes.begin() + static_cast<std::ptrdiff_t>(s),
                    UpdateShapes.begin() + static_cast<std::ptrdiff_t>(s) + 1);
      return UpdateShapes.front();
    }
    TUpdateShape shape;
    shape.SQL = "UPDATE " + db::QuoteIdentifier(Table()) + " SET ";
    for (size_t i = 0; i < Columns.size(); ++i) {
      if (!UpdateWrites(ARow, i)) continue;
      shape.SQL += (shape.Columns.empty() ? "" : ", ") + db::QuoteIdentifier(Columns[i].Name) + " = ?";
      shape.Columns.push_back(static_cast<int32_t>(i));
    }
    if (SchemaHasStamp)
      shape.SQL += (shape.Columns.empty() ? "" : ", ") + db::QuoteIdentifier("lastchangedtsp") + " = ?";
    shape.SQL += " WHERE " + db::QuoteIdentifier(Schema->KeyField()->Name()) + " = ?";
    // With eight shapes kept, the ninth drops the last. The reference returned is good only until
    // the next call, which may reorder or insert.
    if (UpdateShapes.size() >= kUpdateShapesKept) UpdateShapes.pop_back();
    UpdateShapes.insert(UpdateShapes.begin(), std::move(shape));
    return UpdateShapes.front();
  }

  // Binds in the order UpdateShapeOf wrote the markers: changed columns, then the stamp if the
  // table has one, then the id.
  void Update(int32_t ARecNo, int64_t AID, db::Database& ADatabase) {
    TRow& row = Rows[static_cast<size_t>(ARecNo)];
    const Variant now(Now());
    const size_t writes = UpdateWriteCount(row);
    // Nothing to set would give an UPDATE with an empty SET list. A table with a stamp still gets
    // its stamp written.
    if (writes == 0 && !SchemaHasStamp) return;
    TUpdateShape& shape = UpdateShapeOf(row, writes);
    std::lock_guard lock(ADatabase.Mutex());
    db::Statement& st = ADatabase.Prepare(shape.SQL, shape.Hint);
    int p = 1;
    for (int32_t c : shape.Columns) st.Bind(p++, row.Values[static_cast<size_t>(c)]);
    if (SchemaHasStamp) st.Bind(p++, now);
    st.Bind(p, Variant(static_cast<long long>(AID)));
    st.Run();
    // No row matched the id, so the record was removed elsewhere. Raising before NoteOwnWrite and
    // the cell writes leaves the row modified and the change count untouched.
    if (ADatabase.Changes() == 0)
      throw EDatabaseError("record " + std::to_string(AID) + " of table '" + Table() + "' no longer exists");
    NoteOwnWrite(ADatabase);
    const bool log = TouchRow(ARecNo);
    if (StampColumn >= 0) SetCell(ARecNo, static_cast<size_t>(StampColumn), now, log);
  }
};

// Takes the context running at this moment, which may be none; HostContext and EnsureColumns then
// look for the current one when they need it.
TQXCustomRecordSet::TQXCustomRecordSet(TComponent* AOwner, TPluginBaseDataModule* AModule, bool AAutoRegister)
    : TPluginBaseComponent(AOwner, AModule, AAutoRegister),
      FContext(THostContext::TryCurrent()),
      FFilters(new TQXFilterList),
      FImpl(std::make_unique<TImpl>(*this)) {}

// Leaving the units must come first, or the rollbacks below would call back into a set that is
// being taken apart. Its own changes are rolled back from the innermost outwards.
TQXCustomRecordSet::~TQXCustomRecordSet() {
  // Joined units forget this set first; its own changes still open are then given up.
  for (auto& join : FImpl->Joins) join.Unit->Leave(FImpl.get());
  FImpl->Joins.clear();
  while (!FImpl->OwnChanges.empty()) {
    std::unique_ptr<recordset::TUnitOfWork> unit = std::move(FImpl->OwnChanges.back());
    FImpl->OwnChanges.pop_back();
    FImpl->OwnChangeErrorsAtBegin.pop_back();
    // An exception leaving a destructor would end the program, and the remaining changes still
    // have to be rolled back.
    try {
      unit->Rollback();
    } catch (...) {
    }
  }
  if (FImpl->View) FImpl->View->Detach();
}

TQXRecordSet::~TQXRecordSet() = default;

// The cached rows, the change count and the schema belong to the old context's database, so the
// set has to be closed first.
void TQXCustomRecordSet::SetHostContext(THostContext* AContext) {
  if (FActive) throw EDatabaseError("the host context of an open record set cannot change");
  FContext = AContext;
  FImpl->ResetColumns();
}

THostContext& TQXCustomRecordSet::HostContext() const { return FContext ? *FContext : THostContext::Current(); }

// Closes the set, since its rows have the old table's columns. Inside an own change this is
// refused, because a rollback would bring those rows back under the new table's columns. Close
// must precede ResetColumns, as it may still log rows in a unit of the old database.
void TQXCustomRecordSet::SetSchemaName(const std::string& ASchemaName) {
  if (ASchemaName == FSchemaName) return;
  if (!FImpl->OwnChanges.empty())
    throw EDatabaseError("the table of a record set cannot change inside a manual store change");
  Close();
  FSchemaName = ASchemaName;
  FImpl->ResetColumns();
}

void TQXCustomRecordSet::SetOrderBy(const std::string& AFieldNames, bool AAscending, bool ACaseInsensitive) {
  FOrderBy = AFieldNames;
  FImpl->OrderAscending = AAscending;
  FImpl->OrderCaseInsensitive = ACaseInsensitive;
}

// Prepares the columns at once, so that a wrong name is reported here and not at the next open. On
// failure the former selection is back in force, but the set stays closed. Without a context or a
// known table the check waits until the columns are needed.
void TQXCustomRecordSet::SetSelectFields(const std::string& AFieldNames) {
  if (AFieldNames == FSelectFields) return;
  if (!FImpl->OwnChanges.empty())
    throw EDatabaseError("the fields of a record set cannot change inside a manual store change");
  Close();
  std::string previous = FSelectFields;
  FSelectFields = AFieldNames;
  FImpl->ResetColumns();
  try {
    FImpl->EnsureColumns(false);
  } catch (...) {
    FSelectFields = previous;
    FImpl->ResetColumns();
    throw;
  }
}

// Hands out the schema the columns were made from, not the clone in FActiveSchema that a query's
// custom filter adds to.
IntfPtr<IDBFieldSchemaItem> TQXCustomRecordSet::GetSchema() const {
  FImpl->EnsureColumns(true);
  return IntfPtr<IDBFieldSchemaItem>(FImpl->Schema.get());
}

void TQXCustomRecordSet::Open() {
  if (FActive) return;
  FImpl->Load(false);
}

// Inside a unit the rows go to the undo log, so a rollback opens the set again with them. The
// active record is cleared after ReplaceRows, because joining the unit there has to note the old
// position.
void TQXCustomRecordSet::Close() {
  if (!FActive) return;
  FImpl->ReplaceRows({}, false, 0);
  FActiveRecNo = -1;
}

void TQXCustomRecordSet::SetActive(bool AActive) {
  if (AActive)
    Open();
  else
    Close();
}

void TQXCustomRecordSet::Refresh(bool AKeepPosition) { FImpl->Load(AKeepPosition); }

// Reloads when forced or when the table's change count has moved away from the loaded one, keeping
// the active record by its id. True means that rows were read; a closed set is opened or left
// alone as AOpenIfClosed says.
bool TQXCustomRecordSet::CheckForRefresh(TZOKDBRefreshCheckModes AModes, bool AOpenIfClosed) {
  if (!FActive) {
    if (!AOpenIfClosed) return false;
    Open();
    return true;
  }
  if (!AModes.Contains(rcmForceReload) && FImpl->DB().ChangeCount(FImpl->Table()) == FImpl->LoadedChangeCount)
    return false;
  Refresh(true);
  return true;
}

void TQXCustomRecordSet::LoadFullTable(bool AForce) {
  if (!FActive) Open();
}

// Gives 0 while the schema cannot be found, without raising; GetFieldIndex gives -1 then.
int32_t TQXCustomRecordSet::GetFieldCount() const {
  FImpl->EnsureColumns(false);
  return static_cast<int32_t>(FImpl->Columns.size());
}

int32_t TQXCustomRecordSet::GetFieldIndex(const std::string& AFieldName) const {
  if (!FImpl->EnsureColumns(false)) return -1;
  return FImpl->IndexOf(AFieldName);
}

std::string TQXCustomRecordSet::GetFieldName(int32_t AIndex) const {
  FImpl->EnsureColumns(false);
  CheckFieldIndex(AIndex);
  return FImpl->Columns[static_cast<size_t>(AIndex)].Name;
}

bool TQXCustomRecordSet::GetHasSchemaField(const std::string& AFieldName) const {
  if (!FImpl->EnsureColumns(false)) return false;
  return FImpl->Schema->FindField(AFieldName) != nullptr;
}

IntfPtr<IDBFieldSchemaField> TQXCustomRecordSet::GetSchemaField(int32_t AIndex) const {
  FImpl->EnsureColumns(false);
  CheckFieldIndex(AIndex);
  return IntfPtr<IDBFieldSchemaField>(FImpl->Columns[static_cast<size_t>(AIndex)].Field.get());
}

void TQXCustomRecordSet::CheckFieldIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FImpl->Columns.size()))
    throw EListError("field index " + std::to_string(AIndex) + " out of range for table '" + FSchemaName + "' (" +
                     std::to_string(FImpl->Columns.size()) + " fields)");
}

// Refuses -1 as well, so methods that take -1 for no record must test for it beforehand.
void TQXCustomRecordSet::CheckRecNo(int32_t ARecNo) const {
  if (ARecNo < 0 || ARecNo >= GetRecordCount())
    throw EListError("record " + std::to_string(ARecNo) + " out of range for table '" + FSchemaName + "' (" +
                     std::to_string(GetRecordCount()) + " records)");
}

TFieldDataAccess TQXCustomRecordSet::ValueByName(int32_t ARecNo, const std::string& AFieldName, bool AForWrite) {
  FImpl->EnsureColumns(true);
  int32_t index = FImpl->IndexOf(AFieldName);
  if (index < 0) throw EDatabaseError("record set on '" + FSchemaName + "' has no field '" + AFieldName + "'");
  return ValueByIndex(ARecNo, index, AForWrite);
}

// Lets record -1 pass: reading it gives the empty value, and writing raises in WriteCell. For a
// write it also puts the row into editing, with its marks logged first so that a rollback restores
// the flag. TouchRow's answer is not needed, as no cell changes here.
void TQXCustomRecordSet::CheckCell(int32_t ARecNo, int32_t AFieldIndex, bool AForWrite) {
  if (!FImpl->ColumnsReady) FImpl->EnsureColumns(true);
  if (static_cast<size_t>(AFieldIndex) >= FImpl->Columns.size()) CheckFieldIndex(AFieldIndex);
  if (ARecNo != -1) {
    if (static_cast<size_t>(ARecNo) >= FImpl->Rows.size()) CheckRecNo(ARecNo);
    if (AForWrite && !FImpl->Rows[static_cast<size_t>(ARecNo)].Editing) {
      FImpl->TouchRow(ARecNo);
      FImpl->Rows[static_cast<size_t>(ARecNo)].Editing = true;
    }
  }
}

TFieldDataAccess TQXCustomRecordSet::ValueByIndex(int32_t ARecNo, int32_t AFieldIndex, bool AForWrite) {
  CheckCell(ARecNo, AFieldIndex, AForWrite);
  return TFieldDataAccess(this, ARecNo, AFieldIndex);
}

// The row enters editing even if the value turns out to equal the stored one; WriteCell alone
// would leave it as it was.
void TQXCustomRecordSet::SetValue(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue) {
  CheckCell(ARecNo, AFieldIndex, true);
  WriteCell(ARecNo, AFieldIndex, AValue);
}

// Writes several cells of one record with a single log check for the row where possible. If a
// value fails, the ones before it stay written, and only a rollback of the enclosing unit takes
// them back.
void TQXCustomRecordSet::SetValues(int32_t ARecNo, std::span<const int32_t> AFieldIndexes,
                                   std::span<const Variant* const> AValues) {
  if (AFieldIndexes.size() != AValues.size())
    throw EListError(std::to_string(AFieldIndexes.size()) + " fields and " + std::to_string(AValues.size()) +
                     " values to write into table '" + FSchemaName + "'");
  TImpl& impl = *FImpl;
  TImpl::TWriteLog log;
  // One entry per cell and one for the row's marks: ten fields need at most eleven while the unit
  // stays the same.
  impl.ReserveUndo(AFieldIndexes.size() + 1);
  for (size_t i = 0; i < AFieldIndexes.size(); ++i) {
    const int32_t field = AFieldIndexes[i];
    // Checked again on each pass, because the write before it may have called FieldChanged, and a
    // handler could have changed the columns or the rows.
    if (!impl.ColumnsReady) impl.EnsureColumns(true);
    if (static_cast<size_t>(field) >= impl.Columns.size()) CheckFieldIndex(field);
    if (ARecNo != -1) {
      if (static_cast<size_t>(ARecNo) >= impl.Rows.size()) CheckRecNo(ARecNo);
      if (!impl.Rows[static_cast<size_t>(ARecNo)].Editing) {
        // Asks through the shared log, so the marks are kept before Editing changes and the write
        // below can reuse the answer.
        impl.LogFor(ARecNo, log);
        impl.Rows[static_cast<size_t>(ARecNo)].Editing = true;
      }
    }
    impl.WriteCell(ARecNo, field, *AValues[i], log);
  }
}

// The reference points into the cached row and holds until that row is changed, moved or removed;
// a caller that needs the value longer must copy it.
const Variant& TQXCustomRecordSet::CellRef(int32_t ARecNo, int32_t AFieldIndex) const {
  if (ARecNo == -1) return empty_value();
  if (static_cast<size_t>(ARecNo) >= FImpl->Rows.size()) CheckRecNo(ARecNo);
  if (static_cast<size_t>(AFieldIndex) >= FImpl->Columns.size()) CheckFieldIndex(AFieldIndex);
  return FImpl->Rows[static_cast<size_t>(ARecNo)].Values[static_cast<size_t>(AFieldIndex)];
}

void TQXCustomRecordSet::WriteCell(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue) {
  TImpl::TWriteLog log;
  FImpl->WriteCell(ARecNo, AFieldIndex, AValue, log);
}

int32_t TQXCustomRecordSet::GetRecordCount() const { return static_cast<int32_t>(FImpl->Rows.size()); }

// Ids of 0 and below mean unsaved and are not searched. Without AUseIndex the rows are scanned,
// which spares building the index for a single lookup.
int32_t TQXCustomRecordSet::GetRecNoByDBID(int64_t ADBID, bool AUseIndex) const {
  if (ADBID <= 0 || FImpl->KeyColumn < 0) return -1;
  if (!AUseIndex) {
    for (size_t i = 0; i < FImpl->Rows.size(); ++i)
      if (FImpl->RowDBID(FImpl->Rows[i]) == ADBID) return static_cast<int32_t>(i);
    return -1;
  }
  if (!FImpl->DBIDIndex) {
    auto index = std::make_unique<std::unordered_map<int64_t, int32_t>>();
    index->reserve(FImpl->Rows.size());
    // emplace keeps the first position should an id occur twice, the same answer the scan gives.
    for (size_t i = 0; i < FImpl->Rows.size(); ++i)
      if (int64_t id = FImpl->RowDBID(FImpl->Rows[i]); id > 0) index->emplace(id, static_cast<int32_t>(i));
    FImpl->DBIDIndex = std::move(index);
  }
  auto it = FImpl->DBIDIndex->find(ADBID);
  return it == FImpl->DBIDIndex->end() ? -1 : it->second;
}

// Returns the first match or -1, looking at cached rows alone. Ignoring case applies when both
// sides are strings, so "ABC" finds "abc"; other pairs go through VarSameTypeIndependedValue. The
// searched text is lowered once, before the loop.
int32_t TQXCustomRecordSet::FindLocalRecord(int32_t AFieldIndex, const Variant& AValue, bool ACaseInsensitive) const {
  if (AFieldIndex < 0 || AFieldIndex >= static_cast<int32_t>(FImpl->Columns.size())) return -1;
  const std::string needle = ACaseInsensitive ? LowerCase(VarToStr(AValue)) : std::string();
  for (size_t i = 0; i < FImpl->Rows.size(); ++i) {
    const Variant& cell = FImpl->Rows[i].Values[static_cast<size_t>(AFieldIndex)];
    if (ACaseInsensitive && cell.Type() == varString && AValue.Type() == varString) {
      if (LowerCase(cell.AsStringRaw()) == needle) return static_cast<int32_t>(i);
    } else if (VarSameTypeIndependedValue(cell, AValue)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int64_t TQXCustomRecordSet::GetDBIDByRecNo(int32_t ARecNo) const {
  if (ARecNo < 0 || ARecNo >= GetRecordCount()) return 0;
  return FImpl->RowDBID(FImpl->Rows[static_cast<size_t>(ARecNo)]);
}

void TQXCustomRecordSet::SetActiveRecNo(int32_t ARecNo) {
  if (ARecNo != -1) CheckRecNo(ARecNo);
  FActiveRecNo = ARecNo;
}

bool TQXCustomRecordSet::GetRecordSelected(int32_t ARecNo) const {
  if (ARecNo < 0 || ARecNo >= GetRecordCount()) return false;
  return FImpl->Rows[static_cast<size_t>(ARecNo)].Selected;
}

void TQXCustomRecordSet::SetRecordSelected(int32_t ARecNo, bool ASelected) {
  CheckRecNo(ARecNo);
  FImpl->Rows[static_cast<size_t>(ARecNo)].Selected = ASelected;
}

IntfPtr<IIntegerListData> TQXCustomRecordSet::GetIDList(bool AOnlySelected, bool ASorted, bool AIncludeUnsaved) const {
  IntfPtr<IIntegerListData> list(ASorted ? static_cast<IIntegerListData*>(new TSortedIntegerList)
                                         : static_cast<IIntegerListData*>(new TIntegerList));
  for (const auto& row : FImpl->Rows) {
    if (AOnlySelected && !row.Selected) continue;
    int64_t id = FImpl->RowDBID(row);
    // A record without an id is listed as 0 when unsaved ones are wanted and is left out
    // otherwise.
    if (id > 0 || AIncludeUnsaved) list->Add(id > 0 ? id : 0);
  }
  return list;
}

// Appends a row of nulls that exists in the cache alone until SaveRecordNumber inserts it. The
// active record moves after NoteRowAdded, so a unit joined there keeps the earlier position.
int32_t TQXCustomRecordSet::AddRecord(bool AInsertAtActive, bool AMakeActive, bool AStartEdit, bool AApplyDefaults) {
  FImpl->EnsureColumns(true);
  if (!FActive) throw EDatabaseError("the record set on '" + FSchemaName + "' is not open");
  TImpl::TRow row;
  row.Values.assign(FImpl->Columns.size(), Variant::Null());
  row.State = kNew;
  row.Editing = AStartEdit;
  FImpl->Rows.push_back(std::move(row));
  const int32_t rec_no = GetRecordCount() - 1;
  FImpl->NoteRowAdded(rec_no);
  if (AMakeActive) FActiveRecNo = rec_no;
  return rec_no;
}

bool TQXCustomRecordSet::IsRecordEditing(int32_t ARecNo) const {
  if (ARecNo < 0 || ARecNo >= GetRecordCount()) return false;
  return FImpl->Rows[static_cast<size_t>(ARecNo)].Editing;
}

// Ends editing without saving: State and the changed cells stay, so a later save still writes
// them.
void TQXCustomRecordSet::PostEditRecord(int32_t ARecNo) {
  if (ARecNo < 0 || ARecNo >= GetRecordCount()) return;
  FImpl->Rows[static_cast<size_t>(ARecNo)].Editing = false;
}

// Inserts or updates as the row's state demands and returns its id; a clean row costs no
// statement. If the statement raises, the state and the changed cells remain, so the save can be
// repeated.
int64_t TQXCustomRecordSet::SaveRecordNumber(int32_t ARecNo, bool ACopy, bool ARefresh) {
  FImpl->EnsureColumns(true);
  if (ARecNo == -1) throw EDatabaseError("no record of table '" + FSchemaName + "' to save");
  CheckRecNo(ARecNo);
  db::Database& database = FImpl->DB();
  TImpl::TRow& row = FImpl->Rows[static_cast<size_t>(ARecNo)];
  int64_t id = FImpl->RowDBID(row);
  if (row.State == kNew || id <= 0) {
    id = FImpl->Insert(ARecNo, database);
  } else if (row.State == kModified) {
    FImpl->Update(ARecNo, id, database);
  }
  TImpl::TRow& saved = FImpl->Rows[static_cast<size_t>(ARecNo)];
  if (saved.State != kClean || saved.Editing) {
    // The marks must be in the log before they are cleared, or a rolled-back save would leave the
    // row looking clean while the database holds the old values.
    FImpl->TouchRow(ARecNo);
    saved.State = kClean;
    // Freed, not kept: most saved rows are not changed again.
    std::vector<uint8_t>().swap(saved.Changed);
    saved.ChangedCount = 0;
    saved.Editing = false;
  }
  return id;
}

// Deletes in the database first and in the cache second, so a failed statement leaves the row in
// the set. A record that was never saved just leaves the cache.
void TQXCustomRecordSet::DeleteRecord(int32_t ARecNo, bool AConfirm, int32_t AReason) {
  FImpl->EnsureColumns(true);
  if (ARecNo == -1) throw EDatabaseError("no record of table '" + FSchemaName + "' to delete");
  CheckRecNo(ARecNo);
  const int64_t id = FImpl->RowDBID(FImpl->Rows[static_cast<size_t>(ARecNo)]);
  if (id > 0) {
    db::Database& database = FImpl->DB();
    THostContext& context = HostContext();
    // With delete listeners the row goes with the dependent rows they declare.
    if (HasSQLDeleteListeners(context)) {
      // The cascade noted the write; the set stays current unless other rows of its table went too.
      if (DeleteRowsWithDependents(context, *FImpl->Schema, {id}) <= 1) ++FImpl->LoadedChangeCount;
    } else {
      std::lock_guard lock(database.Mutex());
      database
          .Prepare("DELETE FROM " + db::QuoteIdentifier(FImpl->Table()) + " WHERE " +
                   db::QuoteIdentifier(FImpl->Schema->KeyField()->Name()) + " = ?")
          .Bind(1, Variant(static_cast<long long>(id)))
          .Run();
      FImpl->NoteOwnWrite(database);
    }
  }
  // Must come before the active number is adjusted, as joining a unit here notes the old one.
  // Deleting record 2 while 5 is active makes 4 active; deleting 5 itself leaves none.
  FImpl->RemoveRow(ARecNo);
  if (FActiveRecNo == ARecNo)
    FActiveRecNo = -1;
  else if (FActiveRecNo > ARecNo)
    --FActiveRecNo;
}

// Matches the fields by name without regard to case, so the two sets may have different columns;
// names missing here are skipped. The keys are left out on both sides, so the target stays its own
// record. Each value goes through WriteCell and is converted to the target's type if need be.
void TQXCustomRecordSet::CopyValues(TQXCustomRecordSet* ASource, int32_t ASourceRecNo, int32_t ADestRecNo) {
  if (!ASource) return;
  const int32_t dest = ADestRecNo == -1 ? FActiveRecNo : ADestRecNo;
  if (dest == -1) throw EDatabaseError("no record of table '" + FSchemaName + "' to copy values into");
  CheckRecNo(dest);
  ASource->CheckRecNo(ASourceRecNo);
  for (int32_t i = 0; i < ASource->GetFieldCount(); ++i) {
    if (i == ASource->FImpl->KeyColumn) continue;
    const int32_t target = FImpl->IndexOf(ASource->FImpl->Columns[static_cast<size_t>(i)].Name);
    if (target < 0 || target == FImpl->KeyColumn) continue;
    WriteCell(dest, target, ASource->CellRef(ASourceRecNo, i));
  }
}

void TQXCustomRecordSet::BeginManualStoreChange(bool ASilent) {
  FImpl->EnsureColumns(true);
  auto unit = std::make_unique<recordset::TUnitOfWork>(FImpl->DB());
  // Room is made before either list grows. The last push_back then cannot fail, and the two lists
  // keep the same length.
  FImpl->OwnChangeErrorsAtBegin.reserve(FImpl->OwnChanges.size() + 1);
  FImpl->OwnChanges.push_back(std::move(unit));
  FImpl->OwnChangeErrorsAtBegin.push_back(std::uncaught_exceptions());
}

// Commits the innermost own change, or undoes it when more exceptions are in flight than at its
// beginning. With 0 at the beginning and 1 now it rolls back; with 1 at both, as for work done
// wholly inside a cleanup step, it commits.
void TQXCustomRecordSet::EndManualStoreChange(bool ASilent) {
  if (FImpl->OwnChanges.empty())
    throw EDatabaseError("EndManualStoreChange on table '" + FSchemaName + "' without BeginManualStoreChange");
  if (std::uncaught_exceptions() > FImpl->OwnChangeErrorsAtBegin.back()) {
    // Closed in a finally step while an error leaves the work inside: the work is undone.
    try {
      AbortManualStoreChange();
    } catch (...) {
      // The error on its way out is the one that counts.
    }
    return;
  }
  // The unit stays in the list until Commit has succeeded, so that AbortManualStoreChange can
  // still find it and roll it back when Commit raises.
  recordset::TUnitOfWork& unit = *FImpl->OwnChanges.back();
  try {
    unit.Commit();
  } catch (...) {
    AbortManualStoreChange();
    throw;
  }
  FImpl->OwnChanges.pop_back();
  FImpl->OwnChangeErrorsAtBegin.pop_back();
}

// Takes the change off both lists before rolling back, so the level is right even if Rollback
// raises. With no change open it does nothing, unlike EndManualStoreChange.
void TQXCustomRecordSet::AbortManualStoreChange() {
  if (FImpl->OwnChanges.empty()) return;
  std::unique_ptr<recordset::TUnitOfWork> unit = std::move(FImpl->OwnChanges.back());
  FImpl->OwnChanges.pop_back();
  FImpl->OwnChangeErrorsAtBegin.pop_back();
  unit->Rollback();
}

int32_t TQXCustomRecordSet::ManualStoreChangeLevel() const { return static_cast<int32_t>(FImpl->OwnChanges.size()); }

// True for any unit this thread has open on the database, not just one begun through this set.
bool TQXCustomRecordSet::InUnitOfWork() const {
  THostContext* ctx = FContext ? FContext : THostContext::TryCurrent();
  return ctx && recordset::CurrentUnitOfWork(ctx->Database()) != nullptr;
}

// Nested calls only count; the outermost action stays in force. Begin with 3 and then with 7 keeps
// 3, and the second End sets it back to 0.
void TQXCustomRecordSet::BeginMultiAction(int32_t AAction, bool AValue) {
  if (FMultiActionLevel++ == 0) FMultiAction = AAction;
}

void TQXCustomRecordSet::EndMultiAction(bool AValue) {
  if (FMultiActionLevel == 0)
    throw EDatabaseError("EndMultiAction on table '" + FSchemaName + "' without BeginMultiAction");
  if (--FMultiActionLevel == 0) FMultiAction = 0;
}

// Builds a separate set with the same settings and, if this one is open, the same rows. The caller
// owns the result and gives it to DestroyThreadedCloneRecordSet; until release the unique_ptr
// frees it if a step raises.
TQXRecordSet* TQXCustomRecordSet::CreateThreadedClone() const {
  auto clone = std::make_unique<TQXRecordSet>(nullptr);
  clone->FContext = FContext;
  clone->FSchemaName = FSchemaName;
  clone->FOptions = FOptions;
  clone->FOrderBy = FOrderBy;
  clone->FImpl->OrderAscending = FImpl->OrderAscending;
  clone->FImpl->OrderCaseInsensitive = FImpl->OrderCaseInsensitive;
  clone->FSelectFields = FSelectFields;
  clone->FTag = FTag;
  clone->FLoadAfterShow = FLoadAfterShow;
  clone->FBackgroundJobGroup = FBackgroundJobGroup;
  clone->FFilters->Assign(*FFilters);
  clone->FOnCustomFilter = FOnCustomFilter;
  if (FActive) {
    if (std::this_thread::get_id() == FImpl->OwnerThread) {
      // The columns have to be ready before the rows are copied in, because cells are addressed
      // through them.
      clone->FImpl->EnsureColumns(true);
      clone->FImpl->Rows = FImpl->Rows;
      // The clone starts with an empty undo log. A row keeping its epoch would look already logged
      // to TouchRow, and a rollback in the clone would lack its marks.
      for (auto& row : clone->FImpl->Rows) row.Epoch = 0;
      clone->FImpl->LoadedChangeCount = FImpl->LoadedChangeCount;
      clone->FActive = true;
      clone->FActiveRecNo = FActiveRecNo;
      if (FActiveSchema) clone->FActiveSchema = FActiveSchema->Clone();
    } else {
      // Another thread must not read this set's cache: the clone reads the rows itself.
      clone->Open();
    }
  }
  return clone.release();
}

IntfPtr<IQXRecordSet> TQXCustomRecordSet::GetRecordSetInterface() {
  // Made once and shared by later calls, so callers get the same view and the destructor has a
  // single one to detach.
  if (!FImpl->View) FImpl->View = IntfPtr<TRecordSetView>(new TRecordSetView(this));
  return IntfPtr<IQXRecordSet>(FImpl->View.get());
}

void DestroyThreadedCloneRecordSet(TQXCustomRecordSet* AClone) { delete AClone; }

// Stores numbers, not a reference to the cell. After an earlier record is deleted, the accessor
// therefore reads and writes the record that has moved to its number.
TFieldDataAccess::TFieldDataAccess(TQXCustomRecordSet* ARecordSet, int32_t ARecNo, int32_t AFieldIndex)
    : FRecordSet(ARecordSet), FRecNo(ARecNo), FFieldIndex(AFieldIndex) {}

std::string TFieldDataAccess::FieldName() const { return FRecordSet->GetFieldName(FFieldIndex); }

bool TFieldDataAccess::IsNull() const { return FRecordSet->CellRef(FRecNo, FFieldIndex).IsClear(); }

// Falls back to 0 when the value is no integer, where GetAsInteger raises.
int64_t TFieldDataAccess::GetRealValue() const { return VarToIntDef(FRecordSet->CellRef(FRecNo, FFieldIndex), 0); }

std::string TFieldDataAccess::GetAsString() const { return VarToStr(FRecordSet->CellRef(FRecNo, FFieldIndex)); }

// Null reads as 0; other values that cannot be converted raise. The error is raised anew with the
// field's name in front, since the converter knows just the value. The float, boolean and date
// getters below work the same way.
int64_t TFieldDataAccess::GetAsInteger() const {
  const Variant& v = FRecordSet->CellRef(FRecNo, FFieldIndex);
  if (v.IsClear()) return 0;
  if (v.Type() == varInt64) return v.AsInt64Raw();
  try {
    return v.AsInt64();
  } catch (const EConvertError& e) {
    throw EConvertError("field '" + FieldName() + "': " + e.Message());
  }
}

double TFieldDataAccess::GetAsFloat() const {
  const Variant& v = FRecordSet->CellRef(FRecNo, FFieldIndex);
  if (v.IsClear()) return 0.0;
  try {
    return v.AsDouble();
  } catch (const EConvertError& e) {
    throw EConvertError("field '" + FieldName() + "': " + e.Message());
  }
}

bool TFieldDataAccess::GetAsBoolean() const {
  const Variant& v = FRecordSet->CellRef(FRecNo, FFieldIndex);
  if (v.IsClear()) return false;
  try {
    return v.AsBoolean();
  } catch (const EConvertError& e) {
    throw EConvertError("field '" + FieldName() + "': " + e.Message());
  }
}

Variant TFieldDataAccess::GetAsVariant() const { return FRecordSet->CellRef(FRecNo, FFieldIndex); }

TDateTime TFieldDataAccess::GetAsDateTime() const {
  const Variant& v = FRecordSet->CellRef(FRecNo, FFieldIndex);
  // A null date reads as MinDateTime, so callers that must tell the two apart have to ask IsNull.
  if (v.IsClear()) return MinDateTime;
  try {
    return v.AsDateTime();
  } catch (const EConvertError& e) {
    throw EConvertError("field '" + FieldName() + "': " + e.Message());
  }
}

void TFieldDataAccess::SetRealValue(int64_t AValue) {
  // The cast names one integer type for Variant's constructor, since int64_t is long on some
  // platforms and long long on others.
  FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant(static_cast<long long>(AValue)));
}
void TFieldDataAccess::SetAsInteger(int64_t AValue) {
  FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant(static_cast<long long>(AValue)));
}
void TFieldDataAccess::SetAsVariant(const Variant& AValue) { FRecordSet->WriteCell(FRecNo, FFieldIndex, AValue); }
void TFieldDataAccess::SetAsBoolean(bool AValue) { FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant(AValue)); }
void TFieldDataAccess::SetAsString(const std::string& AValue) {
  FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant(AValue));
}
void TFieldDataAccess::SetAsFloat(double AValue) { FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant(AValue)); }
void TFieldDataAccess::SetAsDateTime(TDateTime AValue) { FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant(AValue)); }
// Null is not of the column's own type, so it passes through the converting path of WriteCell and,
// in a saved record, marks the cell as changed like another write.
void TFieldDataAccess::Clear() { FRecordSet->WriteCell(FRecNo, FFieldIndex, Variant::Null()); }

TManualStoreChange::TManualStoreChange(TQXCustomRecordSet& ARecordSet, bool ASilent)
    : FRecordSet(ARecordSet), FSilent(ASilent) {
  FRecordSet.BeginManualStoreChange(FSilent);
}

// Leaving the scope without End rolls the change back, whether by an early return or an exception.
TManualStoreChange::~TManualStoreChange() {
  if (!FOpen) return;
  try {
    FRecordSet.AbortManualStoreChange();
  } catch (...) {
    // The database rolls back on its own when the rollback statement fails.
  }
}

void TManualStoreChange::End() {
  if (!FOpen) return;
  // Cleared before the call, because EndManualStoreChange rolls back by itself when the commit
  // fails. If the guard still counted as open, its destructor would abort a second time and hit
  // the enclosing change.
  FOpen = false;
  FRecordSet.EndManualStoreChange(FSilent);
}

}  // namespace qx
