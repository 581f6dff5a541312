#include "db/database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "host/exceptions.h"

namespace qx::db {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// Serials of cached statements, unique across all connections of the process, so that a hint
// taken on one connection never fits a statement of another.
std::atomic<uint64_t> g_statement_serial{0};

bool is_memory_path(const std::string& APath) { return APath.empty() || APath == ":memory:"; }

bool is_busy(int ACode) { return (ACode & 0xff) == SQLITE_BUSY || (ACode & 0xff) == SQLITE_LOCKED; }

// The wait between two tries of a statement SQLite answered busy without waiting itself.
void pause_before_retry(int AAttempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2 + 4 * AAttempt, 50)));
}

bool within_busy_timeout(steady::time_point AStart) {
  return steady::now() - AStart < std::chrono::milliseconds(Database::kBusyTimeoutMs);
}

// Runs ASQL (one statement) to its end, the first column of its first row into AResult, trying
// again while another connection holds the file busy (SQLite does not wait for some of these
// itself: a journal mode change, the first read of a file another connection is converting).
// Answers the result code; the handle's message tells the reason.
int run_retrying(sqlite3* AHandle, const char* ASQL, std::string* AResult, std::string& AMessage) {
  const auto start = steady::now();
  for (int attempt = 0;; ++attempt) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(AHandle, ASQL, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        if (AResult) {
          const unsigned char* text = sqlite3_column_text(stmt, 0);
          *AResult = text ? reinterpret_cast<const char*>(text) : "";
          AResult = nullptr;
        }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) AMessage = sqlite3_errmsg(AHandle);
    sqlite3_finalize(stmt);
    if (!is_busy(rc) || !within_busy_timeout(start)) return rc;
    pause_before_retry(attempt);
  }
}

// Makes a double-quoted name that names no column an error. SQLite would otherwise read it as a
// text: in a file made before a field was added, the field would read as its own name and a
// condition on it would match every row or none (a delete would take the whole table).
void refuse_quoted_texts(sqlite3* AHandle) {
  sqlite3_db_config(AHandle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(AHandle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

// A file: URI of APath with AQuery, for opening options a plain path cannot carry.
std::string file_uri(const std::string& APath, const char* AQuery) {
  std::error_code ec;
  fs::path absolute = fs::absolute(APath, ec);
  std::string uri = "file:";
  for (unsigned char c : (ec ? fs::path(APath) : absolute).string()) {
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
      static const char* const kHex = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?" + AQuery;
}

bool writable(const fs::path& APath) { return ::access(APath.c_str(), W_OK) == 0; }

fs::path folder_of(const std::string& APath) {
  fs::path folder = fs::path(APath).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A write-ahead log beside APath that holds changes not yet in the file itself.
bool has_pending_log(const std::string& APath) {
  std::error_code ec;
  const auto size = fs::file_size(APath + "-wal", ec);
  return !ec && size > 0;
}

}  // namespace

TFileKind FileKindOf(const std::string& APath) {
  std::error_code ec;
  const fs::file_status status = fs::status(APath, ec);
  if (!fs::exists(status)) return TFileKind::Missing;
  if (fs::is_directory(status)) return TFileKind::Folder;
  std::ifstream in(APath, std::ios::binary);
  // One that cannot be read is left to the database to report.
  if (!in) return TFileKind::SQLite;
  char head[16] = {};
  in.read(head, sizeof head);
  const std::streamsize n = in.gcount();
  if (n == 0) return TFileKind::Empty;
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return n == 16 && std::memcmp(head, kMagic, 16) == 0 ? TFileKind::SQLite : TFileKind::Other;
}

Statement::Statement(Database& ADatabase, sqlite3_stmt* AStmt) : FDatabase(ADatabase), FStmt(AStmt) {}

Statement::~Statement() { sqlite3_finalize(FStmt); }

Statement& Statement::Bind(int AIndex, const Variant& AValue) {
  int rc = SQLITE_OK;
  switch (AValue.Type()) {
    case varEmpty:
    case varNull: rc = sqlite3_bind_null(FStmt, AIndex); break;
    case varBoolean: rc = sqlite3_bind_int64(FStmt, AIndex, AValue.AsBooleanRaw() ? 1 : 0); break;
    case varInt64: rc = sqlite3_bind_int64(FStmt, AIndex, AValue.AsInt64Raw()); break;
    case varDouble:
    case varDate: rc = sqlite3_bind_double(FStmt, AIndex, AValue.AsDoubleRaw()); break;
    case varString: {
      auto s = AValue.AsStringRaw();
      if (s.empty()) {
        // An empty text has no buffer; SQLite would read a null pointer as NULL, so pass "".
        rc = sqlite3_bind_text(FStmt, AIndex, "", 0, SQLITE_STATIC);
        break;
      }
      if (AIndex < 1 || AIndex > sqlite3_bind_parameter_count(FStmt)) {
        rc = sqlite3_bind_text(FStmt, AIndex, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
      }
      // Texts are shared and never change: a reference held here keeps the bound bytes alive.
      rc = sqlite3_bind_text(FStmt, AIndex, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      if (FHeld.size() < static_cast<size_t>(AIndex)) FHeld.resize(static_cast<size_t>(AIndex));
      // Made anew in place: a copy costs less than an assignment.
      Variant& held = FHeld[static_cast<size_t>(AIndex) - 1];
      held.~Variant();
      new (&held) Variant(AValue);
      break;
    }
  }
  if (rc != SQLITE_OK) FDatabase.FailStatement(sqlite3_sql(FStmt), AIndex);
  return *this;
}

bool Statement::Step() {
  steady::time_point start{};
  for (int attempt = 0;; ++attempt) {
    if (attempt == 0 && !FStepped) {
      start = steady::now();
      ++FDatabase.FStatementsStarted;
    }
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      FStepped = true;
      return rc == SQLITE_ROW;
    }
    sqlite3_reset(FStmt);
    // Outside a transaction a first step that found the file busy changed nothing, so it may run
    // again: SQLite answers a write whose snapshot another writer has overtaken without waiting.
    if (is_busy(rc) && !FStepped && sqlite3_get_autocommit(sqlite3_db_handle(FStmt)) && within_busy_timeout(start)) {
      pause_before_retry(attempt);
      continue;
    }
    FStepped = false;
    FDatabase.FailStatement(sqlite3_sql(FStmt));
  }
}

void Statement::Run() {
  while (Step()) {
  }
  Rewind();
}

void Statement::Reset() {
  Rewind();
  sqlite3_clear_bindings(FStmt);
  FHeld.clear();
}

void Statement::Rewind() {
  sqlite3_reset(FStmt);
  FStepped = false;
}

int Statement::ColumnCount() const { return sqlite3_column_count(FStmt); }

std::string Statement::ColumnName(int AIndex) const {
  const char* n = sqlite3_column_name(FStmt, AIndex);
  return n ? n : "";
}

Variant Statement::Column(int AIndex) const {
  switch (sqlite3_column_type(FStmt, AIndex)) {
    case SQLITE_INTEGER: return Variant(static_cast<long long>(sqlite3_column_int64(FStmt, AIndex)));
    case SQLITE_FLOAT: return Variant(sqlite3_column_double(FStmt, AIndex));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, AIndex));
      int n = sqlite3_column_bytes(FStmt, AIndex);
      return Variant(std::string_view(p ? p : "", static_cast<size_t>(n)));
    }
    default: return Variant::Null();
  }
}

int64_t Statement::ColumnInt64(int AIndex) const { return sqlite3_column_int64(FStmt, AIndex); }

bool Statement::ColumnIsNull(int AIndex) const { return sqlite3_column_type(FStmt, AIndex) == SQLITE_NULL; }

Database::Database(const std::string& APath, TOpenMode AMode) : FPath(APath), FMode(AMode) {
  try {
    if (AMode == TOpenMode::PrivateCopy)
      CopyIntoMemory();
    else
      OpenFile(AMode);
  } catch (...) {
    FBySQL.clear();
    FBySerial.clear();
    FCache.clear();
    if (FHandle) sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    throw;
  }
}

void Database::OpenFile(TOpenMode AMode) {
  const bool memory = is_memory_path(FPath);
  if (!memory) switch (FileKindOf(FPath)) {
      case TFileKind::Missing:
        if (AMode != TOpenMode::Create) throw EDatabaseError("cannot open database " + FPath + ": it does not exist");
        break;
      case TFileKind::Folder: throw EDatabaseError("cannot open database " + FPath + ": it is a folder");
      case TFileKind::Other:
        throw EDatabaseError("cannot open database " + FPath + ": not a database (not an SQLite file)");
      default: break;
    }
  const bool read_only = AMode == TOpenMode::ReadOnly;
  int flags = SQLITE_OPEN_FULLMUTEX | (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if (AMode == TOpenMode::Create) flags |= SQLITE_OPEN_CREATE;
  auto open = [&](const std::string& AName, int AFlags) {
    if (FHandle) sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    const int rc = sqlite3_open_v2(AName.c_str(), &FHandle, AFlags, nullptr);
    if (rc != SQLITE_OK) throw EDatabaseError(OpenFailure(rc, FHandle ? sqlite3_errmsg(FHandle) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(FHandle, 1);
    refuse_quoted_texts(FHandle);
    // Another process holding the write lock is waited for, not reported at once.
    sqlite3_busy_timeout(FHandle, kBusyTimeoutMs);
  };
  open(FPath, flags);
  // The first read tells a damaged file, and a place the log and its index cannot be made in.
  std::string message;
  int rc = run_retrying(FHandle, "SELECT COUNT(*) FROM sqlite_master", nullptr, message);
  const int primary = rc & 0xff;
  if (rc != SQLITE_OK && read_only && !memory && (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
      !has_pending_log(FPath) && !writable(folder_of(FPath))) {
    // A file in a folder nobody may write cannot be changed while it is read: read it as it is.
    open(file_uri(FPath, "mode=ro&immutable=1"), flags | SQLITE_OPEN_URI);
    rc = run_retrying(FHandle, "SELECT COUNT(*) FROM sqlite_master", nullptr, message);
  }
  if (rc != SQLITE_OK) throw EDatabaseError(OpenFailure(rc, message));
  if (!read_only && !memory && sqlite3_db_readonly(FHandle, "main") == 1)
    throw EDatabaseError("cannot open database " + FPath + " for writing: the file is read-only");
  Exec("PRAGMA foreign_keys = OFF");
  if (!read_only && !memory) Exec("PRAGMA synchronous = NORMAL");
}

void Database::CopyIntoMemory() {
  Database source(FPath, TOpenMode::ReadOnly);
  std::lock_guard source_lock(source.FMutex);
  const int rc = sqlite3_open_v2(":memory:", &FHandle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) throw EDatabaseError("cannot copy database " + FPath + ": " + sqlite3_errstr(rc));
  sqlite3_extended_result_codes(FHandle, 1);
  refuse_quoted_texts(FHandle);
  sqlite3_busy_timeout(FHandle, kBusyTimeoutMs);
  sqlite3_backup* backup = sqlite3_backup_init(FHandle, "main", source.FHandle, "main");
  if (!backup) throw EDatabaseError("cannot copy database " + FPath + ": " + sqlite3_errmsg(FHandle));
  // All pages in one step: one read transaction, so the copy is one state of the file.
  const auto start = steady::now();
  int step = SQLITE_OK;
  for (int attempt = 0; (step = sqlite3_backup_step(backup, -1)) != SQLITE_DONE; ++attempt) {
    if (!is_busy(step) || !within_busy_timeout(start)) break;
    pause_before_retry(attempt);
  }
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) throw EDatabaseError(OpenFailure(step, sqlite3_errstr(step)));
  Exec("PRAGMA foreign_keys = OFF");
}

std::string Database::OpenFailure(int ACode, const std::string& AReason) const {
  const std::string what = "cannot open database " + FPath + ": ";
  switch (ACode & 0xff) {
    case SQLITE_NOTADB: return what + "not a database (" + AReason + ")";
    case SQLITE_CORRUPT: return what + "the file is damaged (" + AReason + ")";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return what + "locked by another process for longer than " + std::to_string(kBusyTimeoutMs / 1000) + " s";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
      if (!is_memory_path(FPath) && FMode != TOpenMode::ReadOnly && FileKindOf(FPath) != TFileKind::Missing &&
          !writable(FPath))
        return what + "read-only (the file may not be written)";
      if (!is_memory_path(FPath) && !writable(folder_of(FPath)))
        return what + "read-only folder (the database's log cannot be made beside it)";
      break;
    default: break;
  }
  return what + AReason;
}

void Database::UseWriteAheadLog() {
  if (FMode != TOpenMode::Create || is_memory_path(FPath)) return;
  std::lock_guard lock(FMutex);
  std::string mode, message;
  const int rc = run_retrying(FHandle, "PRAGMA journal_mode = WAL", &mode, message);
  if (rc != SQLITE_OK) throw EDatabaseError(OpenFailure(rc, message) + " (switching to the write-ahead log)");
  if (mode != "wal") throw EDatabaseError("database " + FPath + " stays in journal mode " + mode);
}

int64_t Database::HeaderValue(const std::string& APragma) {
  std::lock_guard lock(FMutex);
  auto& st = Prepare("PRAGMA " + CheckIdentifier(APragma));
  const int64_t value = st.Step() ? st.ColumnInt64(0) : 0;
  st.Reset();
  return value;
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
  if (sqlite3_prepare_v3(FHandle, ASQL.c_str(), static_cast<int>(ASQL.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK)
    FailStatement(ASQL);
  auto statement = std::make_unique<Statement>(*this, stmt);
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
    throw EDatabaseError(msg + " (" + DescribeStatement(ASQL) + ")");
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
  // Rollbacks count as changes: the rows they took back may have been read in between.
  constexpr uint64_t kChangesMask = (uint64_t{1} << 40) - 1;
  const uint64_t changes = static_cast<uint64_t>(sqlite3_total_changes64(FHandle)) + FRollbacks;
  return (static_cast<uint64_t>(version) << 40) | (changes & kChangesMask);
}

void Database::NoteTableChanged(const std::string& ATable) {
  std::lock_guard lock(FMutex);
  ++FChangeCounts[ATable];
  ++FGlobalChanges;
}

void Database::Fail(const std::string& AContext) {
  std::string msg = FHandle ? sqlite3_errmsg(FHandle) : "database not open";
  throw EDatabaseError(msg + " (" + AContext + ")");
}

void Database::FailStatement(const std::string& ASQL, int AParameter) {
  std::string msg = FHandle ? sqlite3_errmsg(FHandle) : "database not open";
  switch (FHandle ? sqlite3_extended_errcode(FHandle) & 0xff : SQLITE_MISUSE) {
    case SQLITE_READONLY:
      msg = "database " + FPath + " is read-only" + (ReadOnly() ? " here (opened for reading)" : "");
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      msg = "database " + FPath + " is locked by another process (waited " + std::to_string(kBusyTimeoutMs / 1000) +
            " s)";
      break;
    default: break;
  }
  throw EDatabaseError(msg + " (" + DescribeStatement(ASQL, AParameter) + ")");
}

Transaction::Transaction(Database& ADatabase) : FDatabase(ADatabase), FLock(ADatabase.FMutex) {
  FLevel = FDatabase.FTransactionDepth;
  // A read-only connection reads one state of the file; a writer takes the write lock at once, so
  // that its unit of work never fails half way because another writer came first.
  if (FLevel == 0)
    FDatabase.ExecPrepared(FDatabase.ReadOnly() ? "BEGIN" : "BEGIN IMMEDIATE");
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
  FActive = false;
  --FDatabase.FTransactionDepth;
  ++FDatabase.FRollbacks;
  if (FLevel == 0) {
    FDatabase.ExecPrepared("ROLLBACK");
  } else {
    std::string sp = "qx_sp" + std::to_string(FLevel);
    FDatabase.ExecPrepared("ROLLBACK TO SAVEPOINT " + sp);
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

namespace {

// The host's own statement texts split into words: names (quotes taken off), numbers, and single
// punctuation characters ("(", ",", "?", ...). Quoted texts become one word.
std::vector<std::string> statement_words(const std::string& ASQL) {
  std::vector<std::string> words;
  for (size_t i = 0; i < ASQL.size();) {
    const unsigned char c = static_cast<unsigned char>(ASQL[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '"' || c == '\'' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      const size_t end = ASQL.find(close, i + 1);
      words.push_back(ASQL.substr(i + 1, (end == std::string::npos ? ASQL.size() : end) - i - 1));
      i = end == std::string::npos ? ASQL.size() : end + 1;
    } else if (std::isalnum(c) || c == '_') {
      size_t end = i;
      while (end < ASQL.size() && (std::isalnum(static_cast<unsigned char>(ASQL[end])) || ASQL[end] == '_')) ++end;
      words.push_back(ASQL.substr(i, end - i));
      i = end;
    } else {
      words.emplace_back(1, static_cast<char>(c));
      ++i;
    }
  }
  return words;
}

std::string upper(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return AText;
}

std::string quoted(const std::string& AName) { return "\"" + AName + "\""; }

// The field that parameter AParameter goes to: in an INSERT the column at the place of the value
// holding it, in an UPDATE the column it is assigned to. Empty when it is not a field's value.
std::string field_of_parameter(const std::vector<std::string>& AWords, bool AInsert, int AParameter) {
  int seen = 0;
  if (AInsert) {
    std::vector<std::string> columns;
    size_t i = 0;
    while (i < AWords.size() && AWords[i] != "(") ++i;
    for (++i; i < AWords.size() && AWords[i] != ")"; ++i)
      if (AWords[i] != ",") columns.push_back(AWords[i]);
    while (i < AWords.size() && upper(AWords[i]) != "VALUES") ++i;
    size_t place = 0;
    int depth = 0;
    for (++i; i < AWords.size(); ++i) {
      if (AWords[i] == "(")
        ++depth;
      else if (AWords[i] == ")")
        --depth;
      else if (AWords[i] == "," && depth == 1)
        ++place;
      else if (AWords[i] == "?" && ++seen == AParameter)
        return place < columns.size() ? columns[place] : "";
    }
    return "";
  }
  std::string column;
  bool in_set = false;
  for (size_t i = 0; i < AWords.size(); ++i) {
    const std::string word = upper(AWords[i]);
    if (word == "SET")
      in_set = true;
    else if (word == "WHERE")
      in_set = false;
    else if (in_set && i + 1 < AWords.size() && AWords[i + 1] == "=")
      column = AWords[i];
    if (AWords[i] == "?" && ++seen == AParameter) return in_set ? column : "";
  }
  return "";
}

}  // namespace

std::string DescribeStatement(const std::string& ASQL, int AParameter) {
  const std::vector<std::string> words = statement_words(ASQL);
  if (words.empty()) return "an empty statement";
  const std::string first = upper(words[0]);
  // The word after the first of AKeys.
  auto after = [&](std::initializer_list<const char*> AKeys) -> std::string {
    for (size_t i = 0; i + 1 < words.size(); ++i)
      for (const char* key : AKeys)
        if (upper(words[i]) == key) return words[i + 1];
    return "";
  };
  auto with_field = [&](const std::string& AWhat, const std::string& ATable, bool AInsert) {
    const std::string field = AParameter > 0 ? field_of_parameter(words, AInsert, AParameter) : "";
    return field.empty() ? AWhat + " table " + quoted(ATable)
                         : AWhat + " field " + quoted(field) + " of table " + quoted(ATable);
  };
  if (first == "SELECT" || first == "WITH") {
    const std::string table = after({"FROM"});
    if (table.empty() || table == "(") return "reading the database";
    if (table.starts_with("sqlite_") || table.starts_with("pragma_")) return "reading the list of tables";
    return "reading table " + quoted(table);
  }
  if (first == "INSERT" || first == "REPLACE") return with_field("writing", after({"INTO"}), true);
  if (first == "UPDATE") {
    std::string table = words.size() > 1 ? words[1] : "";
    if (upper(table) == "OR" && words.size() > 3) table = words[3];
    return with_field("writing", table, false);
  }
  if (first == "DELETE") return "deleting from table " + quoted(after({"FROM"}));
  if (first == "CREATE")
    return "creating " + std::string(upper(after({"CREATE"})) == "TABLE" ? "table " : "") +
           quoted(after({"TABLE", "INDEX", "EXISTS"}));
  if (first == "ALTER") {
    const std::string column = after({"COLUMN"});
    return column.empty() ? "changing table " + quoted(after({"TABLE"}))
                          : "adding field " + quoted(column) + " to table " + quoted(after({"TABLE"}));
  }
  if (first == "DROP") return "dropping " + quoted(after({"TABLE", "INDEX", "EXISTS"}));
  if (first == "BEGIN") return "starting a transaction";
  if (first == "COMMIT" || first == "END") return "committing a transaction";
  if (first == "ROLLBACK") return "rolling back";
  if (first == "SAVEPOINT" || first == "RELEASE") return "a nested unit of work";
  if (first == "PRAGMA") return "the database setting " + quoted(words.size() > 1 ? words[1] : "");
  return "a statement " + quoted(words[0]) + " of the database";
}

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
