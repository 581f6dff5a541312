/*
 * Wraps one SQLite connection with a cache of prepared statements, counters that show whether data
 * changed, and nested transactions. Prepare finds a text by hint or by hash, compiles it when
 * missing, moves it to the front of the list and hands out a reference, which the caller binds,
 * steps and resets. The depth of the recursive connection mutex decides how long that statement is
 * pinned against trimming. Transactions send their control statements through the same cache.
 */
#include "db/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "host/exceptions.h"

namespace qx::db {
namespace {

// Serials of cached statements, unique across all connections of the process, so that a hint
// taken on one connection never fits a statement of another.
std::atomic<uint64_t> g_statement_serial{0};

}  // namespace

Statement::Statement(Database& ADatabase, sqlite3_stmt* AStmt) : FDatabase(ADatabase), FStmt(AStmt) {}

Statement::~Statement() { sqlite3_finalize(FStmt); }

Statement& Statement::Bind(int AIndex, const Variant& AValue) {
  int rc = SQLITE_OK;
  switch (AValue.Type()) {
    case varEmpty:
    case varNull:
      rc = sqlite3_bind_null(FStmt, AIndex);
      break;
    case varBoolean:
      rc = sqlite3_bind_int64(FStmt, AIndex, AValue.AsBooleanRaw() ? 1 : 0);
      break;
    case varInt64:
      rc = sqlite3_bind_int64(FStmt, AIndex, AValue.AsInt64Raw());
      break;
    case varDouble:
    case varDate:
      rc = sqlite3_bind_double(FStmt, AIndex, AValue.AsDoubleRaw());
      break;
    case varString: {
      auto s = AValue.AsStringRaw();
      if (s.empty()) {
        // An empty text has no buffer; SQLite would read a null pointer as NULL, so pass "".
        rc = sqlite3_bind_text(FStmt, AIndex, "", 0, SQLITE_STATIC);
        break;
      }
      // An index that SQLite will refuse must not size FHeld, so this call is made only for its
      // error code, which Fail then reports.
      if (AIndex < 1 || AIndex > sqlite3_bind_parameter_count(FStmt)) {
        rc = sqlite3_bind_text(FStmt, AIndex, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
      }
      // Texts are shared and never change: a reference held here keeps the bound bytes alive.
      rc = sqlite3_bind_text(FStmt, AIndex, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      if (FHeld.size() < static_cast<size_t>(AIndex)) FHeld.resize(static_cast<size_t>(AIndex));
      // Made anew in place: a copy costs less than an assignment.
      Variant& held = FHeld[static_cast<size_t>(AIndex) - 1];
      // The old text is let go only after the bind call above, since until then SQLite still
      // points at its bytes.
      held.~Variant();
      new (&held) Variant(AValue);
      break;
    }
  }
  if (rc != SQLITE_OK) FDatabase.Fail("binding parameter " + std::to_string(AIndex));
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement is reset before raising, so a cached one is not left in the middle of a run. The
  // reset repeats the step's error, so Fail still finds its message.
  std::string sql = sqlite3_sql(FStmt);
  sqlite3_reset(FStmt);
  FDatabase.Fail(sql);
}

void Statement::Run() {
  while (Step()) {
  }
  sqlite3_reset(FStmt);
}

void Statement::Reset() {
  sqlite3_reset(FStmt);
  // Comes before FHeld is cleared, because SQLite must forget the bound pointers before the texts
  // behind them are released.
  sqlite3_clear_bindings(FStmt);
  FHeld.clear();
}

void Statement::Rewind() { sqlite3_reset(FStmt); }

int Statement::ColumnCount() const { return sqlite3_column_count(FStmt); }

std::string Statement::ColumnName(int AIndex) const {
  const char* n = sqlite3_column_name(FStmt, AIndex);
  return n ? n : "";
}

Variant Statement::Column(int AIndex) const {
  switch (sqlite3_column_type(FStmt, AIndex)) {
    case SQLITE_INTEGER:
      return Variant(static_cast<long long>(sqlite3_column_int64(FStmt, AIndex)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(FStmt, AIndex));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // The text is fetched first, since that call may convert the value and so change the length
      // sqlite3_column_bytes reports.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, AIndex));
      int n = sqlite3_column_bytes(FStmt, AIndex);
      return Variant(std::string_view(p ? p : "", static_cast<size_t>(n)));
    }
    default:
      return Variant::Null();
  }
}

int64_t Statement::ColumnInt64(int AIndex) const { return sqlite3_column_int64(FStmt, AIndex); }

bool Statement::ColumnIsNull(int AIndex) const {
  return sqlite3_column_type(FStmt, AIndex) == SQLITE_NULL;
}

Database::Database(const std::string& APath) : FPath(APath) {
  int rc = sqlite3_open_v2(APath.c_str(), &FHandle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still give a handle that has to be closed. Its message is copied first,
    // because the handle owns that buffer.
    std::string reason = FHandle ? sqlite3_errmsg(FHandle) : sqlite3_errstr(rc);
    if (FHandle) sqlite3_close(FHandle);
    FHandle = nullptr;
    throw EDatabaseError("cannot open database '" + APath + "': " + reason);
  }
  sqlite3_extended_result_codes(FHandle, 1);
  // Another process holding the write lock is waited for, not reported at once.
  sqlite3_busy_timeout(FHandle, 10000);
  Exec("PRAGMA foreign_keys = OFF");
  if (APath != ":memory:" && !APath.empty()) {
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = NORMAL");
  }
}

Database::~Database() {
  // The order matters: the keys of FBySQL view text inside the cache nodes, and sqlite3_close
  // refuses a connection whose statements are not finalized, which clearing FCache does.
  FBySQL.clear();
  FBySerial.clear();
  FCache.clear();
  if (FHandle) sqlite3_close(FHandle);
}

Statement& Database::Prepare(const std::string& ASQL) {
  std::lock_guard lock(FMutex);
  auto it = FBySQL.find(ASQL);
  return HandOut(it != FBySQL.end() ? it->second : AddStatement(ASQL), true);
}

Statement& Database::Prepare(const std::string& ASQL, StatementHint& AHint) {
  std::lock_guard lock(FMutex);
  // Serials start at 1, so 0 marks a hint not filled yet. A known serial is not enough, since a
  // caller may pass the same hint with another text.
  if (AHint.Serial != 0) {
    auto hinted = FBySerial.find(AHint.Serial);
    if (hinted != FBySerial.end() && hinted->second->SQL == ASQL) return HandOut(hinted->second, false);
  }
  auto it = FBySQL.find(ASQL);
  CacheSlot slot = it != FBySQL.end() ? it->second : AddStatement(ASQL);
  AHint.Serial = slot->Serial;
  return HandOut(slot, false);
}

Statement& Database::HandOut(CacheSlot ASlot, bool AClearValues) {
  // Splicing relinks the node without moving it, so the iterators in both maps and the InUse
  // address kept in a pin stay valid.
  if (ASlot != FCache.begin()) FCache.splice(FCache.begin(), FCache, ASlot);
  // The caller's own depth: this function's lock is one level more.
  const int depth = FMutex.FDepth - 1;
  // A caller holding the lock once makes FDepth 2 in here, so the pin gets depth 1 and the
  // caller's own unlock releases it. A caller without the lock gives 0 and no pin. A statement
  // already in use keeps its first pin, which belongs to the same or an outer scope.
  if (depth > 0 && !ASlot->InUse) {
    // Scopes deeper than the caller's have all ended, so the pins stay ordered by depth.
    FMutex.FPins.emplace_back(depth, &ASlot->InUse);
    ASlot->InUse = true;
  }
  if (AClearValues)
    ASlot->Stmt->Reset();
  else
    ASlot->Stmt->Rewind();
  return *ASlot->Stmt;
}

Database::CacheSlot Database::AddStatement(const std::string& ASQL) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(FHandle, ASQL.c_str(), static_cast<int>(ASQL.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK)
    Fail(ASQL);
  auto statement = std::make_unique<Statement>(*this, stmt);
  // Trimming after compiling means rejected SQL drops nothing, and trimming before the insert
  // means the new statement cannot be the one dropped. The limit is at least 1, so the subtraction
  // cannot wrap.
  TrimStatementCache(FCacheLimit - 1);
  FCache.emplace_front();
  CacheSlot slot = FCache.begin();
  slot->SQL = ASQL;
  slot->Stmt = std::move(statement);
  slot->Serial = ++g_statement_serial;
  FBySQL.emplace(slot->SQL, slot);
  FBySerial.emplace(slot->Serial, slot);
  return slot;
}

void Database::TrimStatementCache(size_t AKeep) {
  auto it = FCache.end();
  while (FCache.size() > AKeep && it != FCache.begin()) {
    --it;
    // One in use, or with a result row pending, may still be read through a reference.
    if (it->InUse || sqlite3_stmt_busy(it->Stmt->FStmt)) continue;
    // Both map entries go before the node, because the FBySQL key views the SQL text that erasing
    // the node frees. The erase returns the following node, so the next decrement goes on toward
    // the front.
    FBySQL.erase(it->SQL);
    FBySerial.erase(it->Serial);
    it = FCache.erase(it);
  }
}

size_t Database::CachedStatementCount() {
  std::lock_guard lock(FMutex);
  return FCache.size();
}

void Database::SetStatementCacheLimit(size_t ALimit) {
  std::lock_guard lock(FMutex);
  FCacheLimit = std::max<size_t>(ALimit, 1);
}

void Database::Exec(const std::string& ASQL) {
  std::lock_guard lock(FMutex);
  char* err = nullptr;
  if (sqlite3_exec(FHandle, ASQL.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw EDatabaseError(msg + " [" + ASQL + "]");
  }
}

void Database::ExecPrepared(const std::string& ASQL) {
  std::lock_guard lock(FMutex);
  Prepare(ASQL).Run();
}

int64_t Database::LastInsertRowID() { return sqlite3_last_insert_rowid(FHandle); }

int Database::Changes() { return sqlite3_changes(FHandle); }

bool Database::TableExists(const std::string& ATable) {
  std::lock_guard lock(FMutex);
  auto& st = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.Bind(1, Variant(ATable));
  bool found = st.Step();
  st.Reset();
  return found;
}

std::vector<std::string> Database::TableColumns(const std::string& ATable) {
  std::lock_guard lock(FMutex);
  std::vector<std::string> cols;
  auto& st = Prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  st.Bind(1, Variant(ATable));
  while (st.Step()) cols.push_back(st.Column(0).AsString());
  st.Reset();
  return cols;
}

uint64_t Database::ChangeCount(const std::string& ATable) {
  std::lock_guard lock(FMutex);
  // PRAGMA data_version changes when another connection committed; then every table counts as
  // changed, because we cannot tell which one was written.
  auto& st = Prepare("PRAGMA data_version");
  uint64_t version = st.Step() ? static_cast<uint64_t>(st.ColumnInt64(0)) : 0;
  st.Reset();
  auto it = FChangeCounts.find(ATable);
  uint64_t own = it == FChangeCounts.end() ? 0 : it->second;
  // Data version 3 with 5 noted writes gives 3 * 2^32 + 5 = 12884901893.
  return (version << 32) + own;
}

uint64_t Database::DataStamp() {
  unsigned int version = 0;
  sqlite3_file_control(FHandle, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  constexpr uint64_t kChangesMask = (uint64_t{1} << 40) - 1;
  // The low 40 bits count the rows changed through this connection and the bits above hold the
  // data version: version 2 with 7 changed rows gives 2 * 2^40 + 7 = 2199023255559.
  return (static_cast<uint64_t>(version) << 40) | (static_cast<uint64_t>(sqlite3_total_changes64(FHandle)) & kChangesMask);
}

void Database::NoteTableChanged(const std::string& ATable) {
  std::lock_guard lock(FMutex);
  ++FChangeCounts[ATable];
  ++FGlobalChanges;
}

void Database::Fail(const std::string& AContext) {
  std::string msg = FHandle ? sqlite3_errmsg(FHandle) : "database not open";
  throw EDatabaseError(msg + " [" + AContext + "]");
}

// FLock is taken before the shared depth is read. IMMEDIATE asks for the write lock at once, so
// waiting for another writer happens here and not at the first write. The depth is raised last,
// since a constructor that throws gets no destructor call to lower it again.
Transaction::Transaction(Database& ADatabase) : FDatabase(ADatabase), FLock(ADatabase.FMutex) {
  FLevel = FDatabase.FTransactionDepth;
  if (FLevel == 0)
    FDatabase.ExecPrepared("BEGIN IMMEDIATE");
  else
    FDatabase.ExecPrepared("SAVEPOINT qx_sp" + std::to_string(FLevel));
  ++FDatabase.FTransactionDepth;
}

Transaction::~Transaction() {
  if (!FActive) return;
  try {
    Rollback();
  } catch (...) {
    // A failed rollback leaves SQLite to roll back when the connection closes.
  }
}

void Transaction::Commit() {
  if (!FActive) return;
  if (FLevel == 0)
    FDatabase.ExecPrepared("COMMIT");
  else
    FDatabase.ExecPrepared("RELEASE SAVEPOINT qx_sp" + std::to_string(FLevel));
  // Cleared only after the statement succeeded: if COMMIT raises, the destructor still rolls back.
  FActive = false;
  --FDatabase.FTransactionDepth;
}

void Transaction::Rollback() {
  if (!FActive) return;
  // Cleared first, the reverse of Commit, so that a rollback that raises is not tried again by the
  // destructor.
  FActive = false;
  --FDatabase.FTransactionDepth;
  if (FLevel == 0) {
    FDatabase.ExecPrepared("ROLLBACK");
  } else {
    std::string sp = "qx_sp" + std::to_string(FLevel);
    FDatabase.ExecPrepared("ROLLBACK TO SAVEPOINT " + sp);
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so it has to be released as
    // well.
    FDatabase.ExecPrepared("RELEASE SAVEPOINT " + sp);
  }
}

// The ranges are spelled out so that the locale has no say in what counts as a letter. The result
// is the argument itself, good only as long as the caller's string lives.
const std::string& CheckIdentifier(const std::string& AName) {
  bool ok = !AName.empty() && !(AName[0] >= '0' && AName[0] <= '9');
  for (char c : AName)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
  if (!ok) throw EDatabaseError("invalid table or field name '" + AName + "'");
  return AName;
}

std::string QuoteIdentifier(const std::string& AName) { return "\"" + CheckIdentifier(AName) + "\""; }

// 5 values get 8 markers (1, 2, 4, 8) and 8192 stays 8192, while 0 and 8193 are returned as they
// are.
size_t ListMarkerCount(size_t ACount) {
  // Beyond this the doubled list could pass the database's limit of parameters per statement.
  constexpr size_t kLargestPadded = 8192;
  if (ACount == 0 || ACount > kLargestPadded) return ACount;
  size_t n = 1;
  while (n < ACount) n <<= 1;
  return n;
}

}  // namespace qx::db
