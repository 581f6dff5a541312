#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/export.h"
#include "host/variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::db {

class Database;

// How a connection uses its file. A file path other than ":memory:" must name an existing file in
// every mode but Create.
enum class TOpenMode : int {
  // Reads and writes; creates the file when it is missing (the one mode that may make a file).
  Create,
  // Reads and writes an existing file; refuses a file the process may not write.
  ReadWrite,
  // Reads only: nothing in the file is changed (a file in the write-ahead log may get the log's
  // empty file and index beside it where the folder allows), and a read-only file in a read-only
  // folder can be read. Outermost transactions are read transactions.
  ReadOnly,
  // A private in-memory copy of the file, taken in one read transaction: the caller writes and
  // rolls back as it likes without ever taking the file's write lock, and no other process sees
  // its writes (nor it theirs, after the copy).
  PrivateCopy,
};

// What a path names, judged from the file's first bytes before any connection opens it.
enum class TFileKind { Missing, Folder, Empty, SQLite, Other };
QXHOST_API TFileKind FileKindOf(const std::string& APath);

// A prepared statement with bound parameters. Values go in and out only through bindings; SQL text
// is never built from values. Statements come from Database::Prepare and are reused.
class QXHOST_API Statement {
 public:
  Statement(Database& ADatabase, sqlite3_stmt* AStmt);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds by 1-based position. Booleans become 0/1, dates their day number, empty and Null NULL.
  // A text is bound without a copy: the statement holds the value until it is bound anew.
  Statement& Bind(int AIndex, const Variant& AValue);
  // Runs one step: true while a row is available.
  bool Step();
  // Runs to completion (for statements without result rows) and rewinds the statement. The values
  // stay bound, so a caller that binds every parameter again runs it once more at once.
  void Run();
  // Rewinds the statement and drops its bound values (what Database::Prepare hands out).
  void Reset();
  int ColumnCount() const;
  std::string ColumnName(int AIndex) const;
  // The raw cell: Null, Int64, Double or String, as the database holds it.
  Variant Column(int AIndex) const;
  int64_t ColumnInt64(int AIndex) const;
  bool ColumnIsNull(int AIndex) const;

 private:
  friend class Database;
  // Rewinds without dropping the bound values.
  void Rewind();
  Database& FDatabase;
  sqlite3_stmt* FStmt;
  bool FStepped = false;       // stepped since the last rewind (a busy first step may be run again)
  std::vector<Variant> FHeld;  // the texts bound, by position - 1
};

// The lock of a connection: recursive, and it knows how deep its owner holds it, so that a cached
// statement handed out inside a locked scope is not dropped from the cache before that scope ends.
class QXHOST_API ConnectionMutex {
 public:
  void lock() {
    FMutex.lock();
    ++FDepth;
  }
  bool try_lock() {
    if (!FMutex.try_lock()) return false;
    ++FDepth;
    return true;
  }
  void unlock() {
    while (!FPins.empty() && FPins.back().first >= FDepth) {
      *FPins.back().second = false;
      FPins.pop_back();
    }
    --FDepth;
    FMutex.unlock();
  }

 private:
  friend class Database;
  std::recursive_mutex FMutex;
  int FDepth = 0;
  // (depth, in-use mark) of the statements handed out in the open scopes, innermost last.
  std::vector<std::pair<int, bool*>> FPins;
};

// Where a long SQL text was found in a connection's statement cache last time, so that finding it
// again does not hash the whole text. A hint that no longer fits is noticed and renewed.
struct StatementHint {
  uint64_t Serial = 0;
};

// One database connection (SQLite file or ":memory:"). Every use is serialised by the connection's
// recursive lock; a Transaction holds it from begin to end so other threads wait for the whole
// unit of work.
class QXHOST_API Database {
 public:
  // Opens the file as AMode says; raises EDatabaseError with the file name and what the file is
  // ("does not exist", "not a database", "read-only", ...), and then holds nothing open.
  explicit Database(const std::string& APath, TOpenMode AMode = TOpenMode::Create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Path() const { return FPath; }
  TOpenMode Mode() const { return FMode; }
  // True for a file opened ReadOnly (writes fail naming the table).
  bool ReadOnly() const { return FMode == TOpenMode::ReadOnly; }
  ConnectionMutex& Mutex() { return FMutex; }

  // Switches the file to the write-ahead log (readers and one writer at a time, without blocking
  // each other), waiting for other connections within the busy timeout; for Create only, since it
  // changes the file. Nothing for ":memory:" and private copies.
  void UseWriteAheadLog();
  // The value of an integer pragma of the file's header ("user_version", "application_id").
  int64_t HeaderValue(const std::string& APragma);
  // How long a statement waits for another connection's lock before it fails.
  static constexpr int kBusyTimeoutMs = 10000;

  // A cached statement for ASQL, without bound values; hold the lock (Mutex) while using it. The
  // cache keeps the most recently used statements up to StatementCacheLimit and drops the least
  // recently used beyond it, never one handed out inside a scope that still holds the lock, nor
  // one in the middle of its result rows: a statement stays good for as long as the lock is held.
  Statement& Prepare(const std::string& ASQL);
  // The same, found through AHint when it still fits ASQL (and AHint renewed when not), for a
  // caller that binds every parameter: the values of the statement's last use may still be bound.
  Statement& Prepare(const std::string& ASQL, StatementHint& AHint);
  size_t CachedStatementCount();
  size_t StatementCacheLimit() const { return FCacheLimit; }
  // At least 1; a lower limit takes effect as statements are next prepared.
  void SetStatementCacheLimit(size_t ALimit);
  // Runs SQL text without parameters (schema statements written by the host itself).
  void Exec(const std::string& ASQL);
  int64_t LastInsertRowID();
  int Changes();
  bool TableExists(const std::string& ATable);
  // The column names of a table, in table order (empty when the table is missing).
  std::vector<std::string> TableColumns(const std::string& ATable);

  // A counter per table, raised on every write through the host. Record sets compare it to know
  // whether a refresh would find anything new. Other processes' writes are noticed through the
  // database's own data version.
  uint64_t ChangeCount(const std::string& ATable);
  void NoteTableChanged(const std::string& ATable);
  // Changes whenever a row of any table may have changed: rows written through this connection,
  // and commits of other connections once this one has read again. Cheap (no statement), for
  // caches consulted on every calculation step. Call with the lock held.
  uint64_t DataStamp();
  // How many statements were started on this connection (first steps): for tests that count what a
  // cache spares.
  uint64_t StatementsStarted() const { return FStatementsStarted; }

  // Nesting level of open transactions (0 outside).
  int TransactionDepth() const { return FTransactionDepth; }

  // Raises EDatabaseError with the database's message and AContext (what was being done, naming
  // the table and field; never SQL text).
  [[noreturn]] void Fail(const std::string& AContext);
  // Raises EDatabaseError for a failed ASQL: the database's message and what the statement does
  // (DescribeStatement), the field of parameter AParameter (1-based) named when known.
  [[noreturn]] void FailStatement(const std::string& ASQL, int AParameter = 0);

 private:
  friend class Statement;
  friend class Transaction;
  struct CachedStatement {
    std::string SQL;
    std::unique_ptr<Statement> Stmt;
    uint64_t Serial = 0;
    bool InUse = false;  // handed out inside a scope that still holds the lock
  };
  using CacheSlot = std::list<CachedStatement>::iterator;
  Statement& HandOut(CacheSlot ASlot, bool AClearValues);
  CacheSlot AddStatement(const std::string& ASQL);
  // Drops least recently used statements not in use until at most AKeep remain (or none can go).
  void TrimStatementCache(size_t AKeep);
  // Runs a statement without parameters through the cache (transaction control, run often).
  void ExecPrepared(const std::string& ASQL);
  // The steps of the constructor; on a throw the constructor closes the handle.
  void OpenFile(TOpenMode AMode);
  void CopyIntoMemory();
  // The message for a failed open: what the file is, or the database's reason.
  std::string OpenFailure(int ACode, const std::string& AReason) const;

  std::string FPath;
  TOpenMode FMode;
  sqlite3* FHandle = nullptr;
  ConnectionMutex FMutex;
  std::list<CachedStatement> FCache;  // most recently used first
  std::unordered_map<std::string_view, CacheSlot> FBySQL;
  std::unordered_map<uint64_t, CacheSlot> FBySerial;
  size_t FCacheLimit = 256;
  std::unordered_map<std::string, uint64_t> FChangeCounts;
  uint64_t FGlobalChanges = 0;
  int FTransactionDepth = 0;
  // Rollbacks of transactions and savepoints: part of the data stamp, since a rollback takes back
  // writes without lowering the change count.
  uint64_t FRollbacks = 0;
  uint64_t FStatementsStarted = 0;
  // Changes noted inside the open transaction; dropped again on rollback is not needed because a
  // raised counter only costs a refresh.
};

// A unit of work: the outermost scope is a transaction, inner scopes are savepoints. Commit() makes
// the scope's writes part of the enclosing one (or durable at the outermost level); a scope left
// without Commit() rolls its writes back, also when an exception passes through.
class QXHOST_API Transaction {
 public:
  explicit Transaction(Database& ADatabase);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();
  void Rollback();
  bool Active() const { return FActive; }

 private:
  Database& FDatabase;
  std::unique_lock<ConnectionMutex> FLock;
  int FLevel;
  bool FActive = true;
};

// Accepts only names of ASCII letters, digits and '_' (not starting with a digit), the
// form of every table and field name of the schema; raises EDatabaseError otherwise. A last guard
// under the schema checks: names reach SQL text only after both.
QXHOST_API const std::string& CheckIdentifier(const std::string& AName);
// "\"name\"" after CheckIdentifier.
QXHOST_API std::string QuoteIdentifier(const std::string& AName);

// What a statement does, for messages: "reading table \"t\"", "writing field \"f\" of table
// \"t\"" (for parameter AParameter of an INSERT or UPDATE), "starting a transaction", ...
QXHOST_API std::string DescribeStatement(const std::string& ASQL, int AParameter = 0);

// How many parameter markers an "IN (...)" list of ACount values gets: the next power of two (the
// last value repeated), so that lists of every length share a few cached statements; ACount itself
// for very long lists.
QXHOST_API size_t ListMarkerCount(size_t ACount);

}  // namespace qx::db
