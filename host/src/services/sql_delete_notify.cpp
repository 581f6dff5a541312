/*
 * Carries out deletes that listeners can extend to dependent tables. Listener objects enter
 * themselves in a process-wide registry when constructed and leave it when destroyed.
 * DeleteRowsWithDependents takes the listeners of its context and shows them each batch of rows
 * through a TSQLDeleteNotify event; the tables they add are searched for linked rows, which form
 * further batches. Once no batch brings new ones, the batches are deleted from last to first and
 * shown to the listeners a second time, all before the commit.
 */
#include "host/services/sql_delete_notify.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/transaction.h"
#include "host_context.h"
#include "services/sql_delete_cascade.h"

namespace qx {

namespace {

// Neither pointer is owned. Context serves only for comparison, and the listener's destructor
// takes its entry out.
struct TRegistration {
  THostContext* Context;
  TQXSQLDeleteNotifyListener* Listener;
};

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
// Hold registry_lock() for as long as the returned reference is in use.
std::vector<TRegistration>& registrations() {
  static std::vector<TRegistration> list;
  return list;
}

// The registry lock is released before a handler runs, so a handler may create a listener without
// blocking itself. The answer holds plain pointers, so the listeners must live until the delete
// that uses them is over.
std::vector<TQXSQLDeleteNotifyListener*> listeners_of(THostContext& AContext) {
  std::lock_guard lock(registry_lock());
  std::vector<TQXSQLDeleteNotifyListener*> found;
  for (const TRegistration& r : registrations())
    if (r.Context == &AContext) found.push_back(r.Listener);
  return found;
}

// A wide C string as UTF-8 (table and field names; a null pointer reads as empty).
std::string narrow(const wchar_t* AText) {
  std::string out;
  if (!AText) return out;
  for (; *AText; ++AText) {
    const auto c = static_cast<uint32_t>(*AText);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC gives 0xE2, 0x82, 0xAC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Rows are looked up and deleted in pieces of this many ids (well below SQLite's parameter limit).
constexpr size_t kIDsPerStatement = 500;

// The ids of AIDs in pieces, with "?, ?, ..." for each piece.
template <class F>
void for_each_piece(const std::vector<int64_t>& AIDs, F&& AHandle) {
  // 1200 ids make pieces of 500, 500 and 200, starting at 0, 500 and 1000; an empty list makes no
  // call.
  for (size_t first = 0; first < AIDs.size(); first += kIDsPerStatement) {
    const size_t count = std::min(kIDsPerStatement, AIDs.size() - first);
    std::string marks;
    for (size_t i = 0; i < count; ++i) marks += i ? ", ?" : "?";
    AHandle(marks, first, count);
  }
}

// The rows of one table that a delete takes, in the order found.
struct TDeleteBatch {
  const db::TSchemaItem* Schema;
  std::vector<int64_t> IDs;
};

// A table named by a listener, with the field in which its rows hold the id of the row they depend
// on.
struct TDependentTable {
  const db::TSchemaItem* Schema;
  const db::TSchemaField* LinkField;
};

// The event for one batch in one phase. It refers to the batch without copying it, so it must be
// gone before the batch list grows or ends, and a handler must not keep it.
class TSQLDeleteNotify : public TInterfacedObject<IQXSQLDeleteNotify> {
 public:
  TSQLDeleteNotify(THostContext& AContext, const TDeleteBatch& ABatch, bool ADeclaring)
      : FContext(AContext), FBatch(ABatch), FDeclaring(ADeclaring) {}

  bool Get_IsTable(const wchar_t* ATableName) override {
    // Compares schema items by address, so whatever name FindSchema resolves to the batch's table
    // matches.
    return FContext.Schema().FindSchema(narrow(ATableName)) == FBatch.Schema;
  }
  bool Get_IsDeclaring() override { return FDeclaring; }
  void Do_Acknowledge() override { ++FAcknowledged; }
  void Do_AddDependentTable(const wchar_t* ATableName, const wchar_t* ALinkFieldName) override {
    const std::string table = narrow(ATableName);
    const std::string field = narrow(ALinkFieldName);
    // In the completing phase the search for dependent rows is over, so a table added now would be
    // ignored; the exception makes that visible and prevents the commit.
    if (!FDeclaring)
      throw Exception("dependent table '" + table + "' added to the delete of table '" + FBatch.Schema->TableName() +
                      "' after its rows were deleted");
    // Table and field are resolved while declaring, so a wrong name stops the delete before a row
    // has gone.
    const db::TSchemaItem& schema = FContext.Schema().SchemaOrFail(table);
    const db::TSchemaField* link = schema.FindField(field);
    if (!link) throw EDatabaseError("unknown field '" + field + "' of table '" + schema.TableName() + "'");
    FDependents.push_back({&schema, link});
  }
  int32_t Get_RowCount() override { return static_cast<int32_t>(FBatch.IDs.size()); }
  TStringData Get_RowValue(int32_t AIndex, const wchar_t* AFieldName) override {
    if (AIndex < 0 || AIndex >= Get_RowCount())
      throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
    const std::string name = narrow(AFieldName);
    const db::TSchemaField* field = FBatch.Schema->FindField(name);
    if (!field) throw EDatabaseError("unknown field '" + name + "' of table '" + FBatch.Schema->TableName() + "'");
    // The rows no longer exist in the completing phase, so a known field reads as empty; an
    // unknown one has thrown above in either phase.
    if (!FDeclaring) return StrToStringData("");
    db::Database& database = FContext.Database();
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare("SELECT " + db::QuoteIdentifier(field->Name()) + " FROM " +
                                         db::QuoteIdentifier(FBatch.Schema->TableName()) + " WHERE " +
                                         db::QuoteIdentifier(FBatch.Schema->KeyField()->Name()) + " = ?");
    st.Bind(1, Variant(static_cast<long long>(FBatch.IDs[static_cast<size_t>(AIndex)])));
    // The value is copied out before the reset ends the statement's row. An id without a row reads
    // as empty.
    std::string value = st.Step() ? VarToStr(st.Column(0)) : std::string();
    st.Reset();
    return StrToStringData(value);
  }

  const std::vector<TDependentTable>& Dependents() const { return FDependents; }

 private:
  THostContext& FContext;
  const TDeleteBatch& FBatch;
  bool FDeclaring;
  int FAcknowledged = 0;
  std::vector<TDependentTable> FDependents;
};

// Calls the handlers in order of registration and skips listeners without one. An exception from a
// handler keeps the later ones from being called.
void notify(THostContext& AContext, const std::vector<TQXSQLDeleteNotifyListener*>& AListeners,
            IQXSQLDeleteNotify* AEvent) {
  for (TQXSQLDeleteNotifyListener* listener : AListeners) {
    const auto& handler = listener->OnExecute();
    if (handler) handler(listener, AEvent);
  }
}

// The ids of the rows of ADependent whose link field holds one of AIDs, leaving out those in ASeen
// (which the new ones join).
std::vector<int64_t> dependent_rows(db::Database& ADatabase, const TDependentTable& ADependent,
                                    const std::vector<int64_t>& AIDs,
                                    std::set<std::pair<const void*, int64_t>>& ASeen) {
  std::vector<int64_t> found;
  const std::string head = "SELECT " + db::QuoteIdentifier(ADependent.Schema->KeyField()->Name()) + " FROM " +
                           db::QuoteIdentifier(ADependent.Schema->TableName()) + " WHERE " +
                           db::QuoteIdentifier(ADependent.LinkField->Name()) + " IN (";
  for_each_piece(AIDs, [&](const std::string& AMarks, size_t AFirst, size_t ACount) {
    std::lock_guard lock(ADatabase.Mutex());
    // The order holds within one piece of ids, not across the whole result.
    db::Statement& st = ADatabase.Prepare(head + AMarks + ") ORDER BY 1");
    for (size_t i = 0; i < ACount; ++i)
      st.Bind(static_cast<int>(i + 1), Variant(static_cast<long long>(AIDs[AFirst + i])));
    while (st.Step()) {
      const int64_t id = st.ColumnInt64(0);
      // Ids are unique only within a table, so the key pairs them with the schema. A row reached
      // by two paths, or one that links to itself, is taken the first time only, which also ends
      // cycles.
      if (ASeen.insert({ADependent.Schema, id}).second) found.push_back(id);
    }
    st.Reset();
  });
  return found;
}

int32_t delete_rows(db::Database& ADatabase, const TDeleteBatch& ABatch) {
  int32_t deleted = 0;
  const std::string head = "DELETE FROM " + db::QuoteIdentifier(ABatch.Schema->TableName()) + " WHERE " +
                           db::QuoteIdentifier(ABatch.Schema->KeyField()->Name()) + " IN (";
  for_each_piece(ABatch.IDs, [&](const std::string& AMarks, size_t AFirst, size_t ACount) {
    std::lock_guard lock(ADatabase.Mutex());
    db::Statement& st = ADatabase.Prepare(head + AMarks + ")");
    for (size_t i = 0; i < ACount; ++i)
      st.Bind(static_cast<int>(i + 1), Variant(static_cast<long long>(ABatch.IDs[AFirst + i])));
    st.Run();
    // Read under the same lock as the run, so that another thread's statement cannot change the
    // count in between.
    deleted += ADatabase.Changes();
  });
  if (deleted > 0) {
    std::lock_guard lock(ADatabase.Mutex());
    ADatabase.NoteTableChanged(ABatch.Schema->TableName());
  }
  return deleted;
}

}  // namespace

// A listener counts as soon as it is registered, even if it has no handler set.
bool HasSQLDeleteListeners(THostContext& AContext) {
  std::lock_guard lock(registry_lock());
  return std::any_of(registrations().begin(), registrations().end(),
                     [&](const TRegistration& r) { return r.Context == &AContext; });
}

int32_t DeleteRowsWithDependents(THostContext& AContext, const db::TSchemaItem& ASchema,
                                 const std::vector<int64_t>& AIDs) {
  // With nothing to delete, no transaction is opened and no listener is called.
  if (AIDs.empty()) return 0;
  const std::vector<TQXSQLDeleteNotifyListener*> listeners = listeners_of(AContext);
  db::Database& database = AContext.Database();
  THostTransaction unit;
  std::set<std::pair<const void*, int64_t>> seen;
  // The given rows count as seen from the start, so a link back to one of them does not list it
  // again.
  for (int64_t id : AIDs) seen.insert({&ASchema, id});
  // A worklist, not a recursion: a position tree of any depth is one batch per level.
  std::vector<TDeleteBatch> batches{{&ASchema, AIDs}};
  // Goes by index and reads the size anew each time, because the loop body appends to the list. If
  // rows 6 and 7 link to row 5, and row 8 to row 6, the batches become {5}, {6, 7}, {8}.
  for (size_t b = 0; b < batches.size(); ++b) {
    std::vector<TDependentTable> dependents;
    {
      // The inner scope ends the event before the loop below appends to batches, which may move
      // the batch the event refers to; the dependents are copied out for that reason.
      IntfPtr<TSQLDeleteNotify> event(new TSQLDeleteNotify(AContext, batches[b], true));
      notify(AContext, listeners, event.get());
      dependents = event->Dependents();
    }
    for (const TDependentTable& dependent : dependents) {
      std::vector<int64_t> ids = dependent_rows(database, dependent, batches[b].IDs, seen);
      if (!ids.empty()) batches.push_back({dependent.Schema, std::move(ids)});
    }
  }
  int32_t deleted = 0;
  // A batch stands behind the one it was found through, so going backwards deletes dependents
  // before the rows that led to them. With three batches b runs 2, 1, 0.
  for (size_t b = batches.size(); b-- > 0;) {
    const int32_t count = delete_rows(database, batches[b]);
    if (batches[b].Schema == &ASchema) deleted += count;
  }
  // Runs before the commit, so an error from a listener here still undoes the deletes.
  for (const TDeleteBatch& batch : batches) {
    IntfPtr<TSQLDeleteNotify> event(new TSQLDeleteNotify(AContext, batch, false));
    notify(AContext, listeners, event.get());
  }
  unit.Commit();
  return deleted;
}

TQXSQLDeleteNotifyListener::TQXSQLDeleteNotifyListener(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {
  // A listener created while no host context is current is not registered and hears of no deletes.
  if (THostContext* context = THostContext::TryCurrent()) {
    std::lock_guard lock(registry_lock());
    registrations().push_back({context, this});
  }
}

TQXSQLDeleteNotifyListener::~TQXSQLDeleteNotifyListener() {
  std::lock_guard lock(registry_lock());
  auto& list = registrations();
  list.erase(std::remove_if(list.begin(), list.end(), [this](const TRegistration& r) { return r.Listener == this; }),
             list.end());
}

}  // namespace qx
