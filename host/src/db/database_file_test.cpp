// Database files as the host opens them: what a path names, each open mode's promise, private
// copies that leave the write lock free, busy files, and messages that say what a statement did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "db/database.h"
#include "host/exceptions.h"

namespace qx::db {
namespace {

namespace fs = std::filesystem;

// A fresh folder for the files of one test, removed with everything in it.
class TempFolder {
 public:
  // The process id keeps test programs running side by side apart, and the counter keeps the
  // folders of one process apart: the second folder of process 4711 ends in qx_dbfile_4711_2.
  TempFolder() {
    static int serial = 0;
    FPath = fs::temp_directory_path() / ("qx_dbfile_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    // Process ids come round again, so a folder left by a killed run may already stand here; its
    // files would spoil tests that need a missing file.
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TempFolder() {
    // The overload with an error code does not throw on failure, as a destructor must not while
    // another exception may be unwinding.
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string File(const std::string& AName) const { return (FPath / AName).string(); }

 private:
  fs::path FPath;
};

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a test opens it. Older contents are replaced.
void write_file(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// A file that cannot be opened reads as an empty text, the same as an empty file.
std::string read_file(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The length is given because the head ends in a zero byte: the constructor without it would stop
// there and keep 15 of the 16 bytes.
const std::string kSQLiteHead("SQLite format 3\0", 16);

// A database with one table t (v) holding the rows AValues, in the write-ahead log as init leaves it.
std::string make_database(const TempFolder& AFolder, const std::vector<std::string>& AValues) {
  // The connection is local, so the caller gets only the path and opens the file on its own terms.
  const std::string path = AFolder.File("db.sqlite");
  Database db(path, TOpenMode::Create);
  db.UseWriteAheadLog();
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  for (const auto& v : AValues) db.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, Variant(v)).Run();
  return path;
}

// Joins the rows in the order of their ids, so that one comparison checks contents and order: rows
// "a" and "b" give "ab".
std::string values(Database& ADatabase) {
  // Held from Prepare to Reset, so that no other thread can use the connection between the steps
  // of this read.
  std::lock_guard lock(ADatabase.Mutex());
  auto& st = ADatabase.Prepare("SELECT v FROM t ORDER BY id");
  std::string seen;
  while (st.Step()) seen += st.Column(0).AsString();
  // Ends the read; a statement left in the middle of its rows would keep its read lock on the
  // file.
  st.Reset();
  return seen;
}

// Only EDatabaseError is turned into a text; another exception passes through and fails the test.
// The text for no error holds none of the words the tests look for, so a missing error shows as a
// failed search.
std::string message_of(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

// The kind needs the whole head: its first 10 bytes alone count as Other, while all 16 followed by
// zeros count as SQLite, although no valid database follows.
TEST(DatabaseFile, KindsAreToldFromTheFirstBytes) {
  TempFolder folder;
  struct Case {
    const char* Name;
    std::string Bytes;  // "-" for no file
    TFileKind Kind;
  } cases[] = {
      {"missing", "-", TFileKind::Missing},
      {"empty", "", TFileKind::Empty},
      {"one byte", "x", TFileKind::Other},
      {"text", "hello, this is no database\n", TFileKind::Other},
      {"short head", kSQLiteHead.substr(0, 10), TFileKind::Other},
      {"sqlite head", kSQLiteHead + std::string(100, '\0'), TFileKind::SQLite},
  };
  for (const auto& c : cases) {
    const std::string path = folder.File(c.Name);
    if (c.Bytes != "-") write_file(path, c.Bytes);
    EXPECT_EQ(FileKindOf(path), c.Kind) << c.Name;
  }
  // Joining an empty name to the folder gives the folder's own path.
  EXPECT_EQ(FileKindOf(folder.File("")), TFileKind::Folder);
}

TEST(DatabaseFile, WhatIsNoDatabaseIsRefusedInEveryModeAndLeftAsItWas) {
  TempFolder folder;
  // The damaged file carries the full SQLite head, so its first bytes look right and the refusal
  // has to come from what follows them.
  const struct {
    const char* Name;
    std::string Bytes;
  } files[] = {
      {"one byte", "x"},
      {"text", "hello, this is no database\n"},
      {"damaged", kSQLiteHead + std::string(5000, 'z')},
  };
  for (const auto& file : files)
    for (TOpenMode mode : {TOpenMode::Create, TOpenMode::ReadWrite, TOpenMode::ReadOnly, TOpenMode::PrivateCopy}) {
      const std::string path = folder.File("f.sqlite");
      // Written anew for each mode, so that what one mode did to the file cannot hide or cause a
      // failure in the next.
      write_file(path, file.Bytes);
      const std::string message = message_of([&] { Database db(path, mode); });
      EXPECT_NE(message.find("not a database"), std::string::npos) << file.Name << ": " << message;
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_EQ(read_file(path), file.Bytes) << file.Name;
      // A log file beside the refused one would also be a trace of the attempt.
      EXPECT_FALSE(fs::exists(path + "-wal")) << file.Name;
    }
}

TEST(DatabaseFile, OnlyCreateMakesAMissingFile) {
  TempFolder folder;
  const std::string path = folder.File("new.sqlite");
  // The modes that must not make the file come first; once Create has run, the path is no longer
  // missing.
  for (TOpenMode mode : {TOpenMode::ReadWrite, TOpenMode::ReadOnly, TOpenMode::PrivateCopy}) {
    EXPECT_NE(message_of([&] { Database db(path, mode); }).find("does not exist"), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
  }
  { Database db(path, TOpenMode::Create); }
  EXPECT_TRUE(fs::exists(path));
}

TEST(DatabaseFile, AnEmptyFileStaysEmptyUnlessCreateWritesIt) {
  TempFolder folder;
  const std::string path = folder.File("empty.sqlite");
  write_file(path, "");
  // SQLite takes a file of no bytes for a database without tables, so these modes open it and read
  // the default header value 0 instead of failing.
  for (TOpenMode mode : {TOpenMode::ReadWrite, TOpenMode::ReadOnly, TOpenMode::PrivateCopy}) {
    Database db(path, mode);
    EXPECT_FALSE(db.TableExists("t"));
    EXPECT_EQ(db.HeaderValue("user_version"), 0);
  }
  // Checked after the loop, when each of the three connections has been closed, so a write made on
  // closing would show as well.
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(DatabaseFile, AReadOnlyConnectionReadsAndRefusesWritesNamingTheTable) {
  TempFolder folder;
  const std::string path = make_database(folder, {"a", "b"});
  // Taken before the connection opens, so the comparison at the end covers opening, reading, the
  // refused write and the transaction.
  const std::string before = read_file(path);
  Database db(path, TOpenMode::ReadOnly);
  EXPECT_TRUE(db.ReadOnly());
  {
    Transaction read(db);  // a read transaction, not the write lock
    EXPECT_EQ(values(db), "ab");
    read.Commit();
  }
  const std::string message =
      message_of([&] { db.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, Variant("c")).Run(); });
  EXPECT_NE(message.find("read-only"), std::string::npos) << message;
  EXPECT_NE(message.find("table \"t\""), std::string::npos) << message;
  // The message names the table but must not quote the statement's text.
  EXPECT_EQ(message.find("INSERT"), std::string::npos) << message;
  EXPECT_EQ(values(db), "ab");
  EXPECT_EQ(read_file(path), before);
}

TEST(DatabaseFile, APrivateCopyNeverTakesTheFileWriteLock) {
  TempFolder folder;
  const std::string path = make_database(folder, {"a"});
  // Opened before the writer stores its row, so the copy holds only "a" from the file.
  Database copy(path, TOpenMode::PrivateCopy);
  Database writer(path, TOpenMode::ReadWrite);
  // Left open across the writer's whole transaction: this is the overlap the test is about.
  Transaction computing(copy);
  copy.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, Variant("copy")).Run();
  {
    // Would wait for the busy timeout and fail if the copy's unit of work held the file.
    Transaction store(writer);
    writer.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, Variant("file")).Run();
    store.Commit();
  }
  computing.Commit();
  // Each side sees the shared first row and its own: "a" and "copy" here, "a" and "file" below.
  EXPECT_EQ(values(copy), "acopy");
  EXPECT_EQ(values(writer), "afile");
  // A third connection, opened after the copy has committed, shows that the commit did not reach
  // the file.
  Database again(path, TOpenMode::ReadOnly);
  EXPECT_EQ(values(again), "afile");
}

// A file made before a field was added lacks its column. A quoted name that names no column must
// fail the statement: read as a text it would show the field's name as its value, and a condition
// on it would match every row or none.
TEST(DatabaseFile, AQuotedNameThatNamesNoColumnFailsInEveryMode) {
  TempFolder folder;
  const std::string path = make_database(folder, {"a", "b"});
  for (TOpenMode mode : {TOpenMode::Create, TOpenMode::ReadWrite, TOpenMode::ReadOnly, TOpenMode::PrivateCopy}) {
    Database db(path, mode);
    std::lock_guard lock(db.Mutex());
    EXPECT_THROW(db.Prepare("SELECT \"missing\" FROM \"t\""), EDatabaseError) << static_cast<int>(mode);
    // A read-only connection would refuse the DELETE for being a write, which would prove nothing
    // about the name.
    if (mode == TOpenMode::ReadOnly) continue;
    EXPECT_THROW(
        db.Prepare("DELETE FROM \"t\" WHERE (\"missing\" <> ? OR \"missing\" IS NULL)").Bind(1, Variant("x")).Run(),
        EDatabaseError)
        << static_cast<int>(mode);
    // Were the name read as a text, 'missing' <> 'x' would hold for both rows and delete them.
    // values() locks the mutex this thread already holds, so the mutex must allow being locked
    // again by its owner.
    EXPECT_EQ(values(db), "ab") << static_cast<int>(mode);
  }
}

TEST(DatabaseFile, AWriterWaitsForAnotherWriterInsteadOfFailing) {
  TempFolder folder;
  const std::string path = make_database(folder, {});
  Database first(path, TOpenMode::ReadWrite);
  Database second(path, TOpenMode::ReadWrite);
  // Declared outside the block, so that the thread can be joined after the first transaction is
  // gone.
  std::thread other;
  {
    Transaction held(first);
    first.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, Variant("1")).Run();
    // The second writer's statement outside a transaction starts while the first holds the lock.
    other = std::thread([&] { second.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, Variant("2")).Run(); });
    // Gives the other thread time to reach the lock. Should it start later, the result is still
    // "12", so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.Commit();
  }
  // Has to come before the rows are read, and before the thread object is destroyed, which would
  // end the process if it were still joinable.
  other.join();
  EXPECT_EQ(values(first), "12");
}

TEST(DatabaseFile, ConcurrentFirstOpensOfANewFileAllSwitchToTheLog) {
  TempFolder folder;
  // Whether the openers collide depends on timing; ten rounds, each with a new file, give the
  // collision more chances.
  for (int round = 0; round < 10; ++round) {
    const std::string path = folder.File("new" + std::to_string(round) + ".sqlite");
    // One slot for each thread, so the threads write without a lock; they are read after the
    // joins.
    std::vector<std::string> failures(6);
    std::vector<std::thread> openers;
    for (size_t i = 0; i < failures.size(); ++i)
      openers.emplace_back([&, i] {
        try {
          Database db(path, TOpenMode::Create);
          db.UseWriteAheadLog();
          // Only one of the six can create the table; the others must find it there without an
          // error.
          db.Exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
        } catch (const std::exception& e) {
          // An exception leaving a thread's function would end the whole test program, so it is
          // kept as a text and checked in the main thread.
          failures[i] = e.what();
        }
      });
    for (auto& t : openers) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "") << "round " << round;
    Database db(path, TOpenMode::ReadOnly);
    EXPECT_TRUE(db.TableExists("t"));
  }
}

TEST(DatabaseFile, StatementsAreDescribedByTableAndFieldNeverBySQL) {
  // Parameter counts the question marks from 1, and 0 stands for none in particular. In the first
  // INSERT the second mark is the third value, because NULL takes no mark, so the field is "c" and
  // not "b". A mark in a WHERE condition writes no field, so there only the table is named.
  const struct {
    const char* SQL;
    int Parameter;
    const char* Description;
  } cases[] = {
      {"SELECT \"v\" FROM \"t\" WHERE \"id\" = ?", 1, "reading table \"t\""},
      {"INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (?, NULL, ?)", 2, "writing field \"c\" of table \"t\""},
      {"INSERT INTO \"t\" (\"a\", \"b\") VALUES (?, ?)", 0, "writing table \"t\""},
      {"UPDATE \"t\" SET \"a\" = ?, \"b\" = ? WHERE \"id\" = ?", 2, "writing field \"b\" of table \"t\""},
      {"UPDATE \"t\" SET \"a\" = ? WHERE \"id\" = ?", 2, "writing table \"t\""},
      {"DELETE FROM \"t\" WHERE \"id\" = ?", 1, "deleting from table \"t\""},
      {"CREATE TABLE \"t\" (\"id\" INTEGER)", 0, "creating table \"t\""},
      {"ALTER TABLE \"t\" ADD COLUMN \"x\" TEXT", 0, "adding field \"x\" to table \"t\""},
      {"BEGIN IMMEDIATE", 0, "starting a transaction"},
      {"PRAGMA journal_mode = WAL", 0, "the database setting \"journal_mode\""},
      {"SELECT name FROM sqlite_master WHERE type = 'table'", 0, "reading the list of tables"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeStatement(c.SQL, c.Parameter), c.Description) << c.SQL;

  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT NOT NULL)");
  const std::string message = message_of([&] { db.Prepare("INSERT INTO t (v) VALUES (NULL)").Run(); });
  // SQLite's own message names the column as t.v; the host's description of the statement is
  // expected beside it.
  EXPECT_NE(message.find("t.v"), std::string::npos) << message;
  EXPECT_NE(message.find("writing table \"t\""), std::string::npos) << message;
  EXPECT_EQ(message.find("INSERT"), std::string::npos) << message;
  EXPECT_EQ(message_of([&] { db.Exec("UPDATE t SET v = NULL"); }).find("UPDATE"), std::string::npos);
}

}  // namespace
}  // namespace qx::db
