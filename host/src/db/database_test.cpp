/*
 * Checks the connection class on databases in memory: binding of values, quoting of names, nested
 * transactions, error texts, change counts and the cache of prepared statements. Most tests create
 * the same table t, write through Insert and read through a statement that they step and then
 * reset. The reset matters, since the cache may drop a statement only when nobody is using it. The
 * last three tests push the cache past its limit and check which references and hints still hold.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx::db {
namespace {

// An aggregate without GROUP BY gives one row even for an empty table, so the step must succeed.
// The name goes through QuoteIdentifier because a table name cannot be bound.
int64_t CountRows(Database& db, const std::string& table) {
  auto& st = db.Prepare("SELECT COUNT(*) FROM " + QuoteIdentifier(table));
  EXPECT_TRUE(st.Step());
  int64_t n = st.ColumnInt64(0);
  st.Reset();
  return n;
}

void Insert(Database& db, const Variant& value) { db.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, value).Run(); }

TEST(Database, ValuesAreBoundVerbatimNeverExecuted) {
  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  // Pasted into the statement, this text would close the literal and drop the table; bound, it
  // must come back unchanged with the table still there.
  const std::string hostile = "x'); DROP TABLE t; --";
  Insert(db, Variant(hostile));
  auto& st = db.Prepare("SELECT v FROM t");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Column(0).AsString(), hostile);
  st.Reset();
  EXPECT_TRUE(db.TableExists("t"));
}

TEST(Database, EmptyTextStaysAnEmptyTextNotNull) {
  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  Insert(db, Variant(""));
  // Two questions, because a NULL would answer 1 to the first, and its comparison with '' would be
  // NULL and not 1.
  auto& st = db.Prepare("SELECT v IS NULL, v = '' FROM t");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnInt64(0), 0);
  EXPECT_EQ(st.ColumnInt64(1), 1);
  st.Reset();
}

TEST(Database, IdentifiersWithQuotesOrKeywordsAreRejected) {
  // Covers an embedded quote of either kind, blanks, punctuation, the empty name and a leading
  // digit. Such names are refused, not escaped.
  for (const char* bad : {"a\"b", "t; DROP TABLE t", "x y", "", "1abc", "name--", "a'b"})
    EXPECT_THROW(QuoteIdentifier(bad), EDatabaseError) << bad;
  EXPECT_EQ(QuoteIdentifier("sales_sales"), "\"sales_sales\"");
}

TEST(Database, NestedTransactionsRollBackWhatFailed) {
  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  {
    Transaction outer(db);
    Insert(db, Variant("kept"));
    {
      Transaction inner(db);
      Insert(db, Variant("dropped"));
    }  // left without commit: only the inner write goes
    // The inner rollback must leave the outer transaction usable: "kept" is committed and
    // "dropped" is gone, which makes one row.
    outer.Commit();
  }
  EXPECT_EQ(CountRows(db, "t"), 1);
  try {
    Transaction tx(db);
    Insert(db, Variant("a"));
    Insert(db, Variant("b"));
    // Leaves the block without a commit, so unwinding destroys tx and takes back both "a" and "b";
    // the count stays 1.
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CountRows(db, "t"), 1);
  // Leaving by exception must bring the depth down too, or the next transaction would count as a
  // nested one.
  EXPECT_EQ(db.TransactionDepth(), 0);
}

TEST(Database, ErrorsNameTheStatement) {
  Database db(":memory:");
  try {
    db.Prepare("SELECT * FROM missing_table");
    // Reached only if Prepare accepts the missing table; the error is expected there, before any
    // step.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos);
  }
}

TEST(Database, ChangeCountGrowsOnNotedWrites) {
  Database db(":memory:");
  auto before = db.ChangeCount("t");
  db.NoteTableChanged("t");
  EXPECT_GT(db.ChangeCount("t"), before);
  // Asking for the count of a table without noted writes must not change it.
  EXPECT_EQ(db.ChangeCount("u"), db.ChangeCount("u"));
}

// The number makes each text a different statement for the cache, and as the second column it
// shows which statement really ran.
std::string SelectOf(int n) { return "SELECT v, " + std::to_string(n) + " FROM t ORDER BY id"; }

TEST(Database, StatementCacheKeepsTheMostRecentlyUsedUpToItsLimit) {
  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  Insert(db, Variant("a"));
  db.SetStatementCacheLimit(4);
  for (int n = 0; n < 20; ++n) {
    auto& st = db.Prepare(SelectOf(n));
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnInt64(1), n);
    // Comes before the count is checked, since a statement still in use may stay beyond the limit.
    st.Reset();
    EXPECT_LE(db.CachedStatementCount(), 4u);
  }
  // A dropped statement is prepared again when asked for.
  auto& again = db.Prepare(SelectOf(0));
  ASSERT_TRUE(again.Step());
  EXPECT_EQ(again.Column(0).AsString(), "a");
  again.Reset();
}

TEST(Database, StatementsInUseOutliveTheCacheLimit) {
  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  for (const char* v : {"a", "b", "c"}) Insert(db, Variant(v));
  // The reader and the writer alone fill the cache, so each of the ten statements prepared later
  // presses on them.
  db.SetStatementCacheLimit(2);
  struct Case {
    bool locked;  // the reader holds the lock (else it is in the middle of its rows)
    bool step_first;
  } cases[] = {{true, false}, {true, true}, {false, true}};
  int next = 0;  // every case prepares statements not cached yet
  for (const auto& c : cases) {
    // Deferred, so that the lock is taken only in the cases that ask for it.
    std::unique_lock<ConnectionMutex> lock(db.Mutex(), std::defer_lock);
    if (c.locked) lock.lock();
    auto& reader = db.Prepare("SELECT v FROM t ORDER BY id");
    auto& writer = db.Prepare("INSERT INTO t (v) VALUES (?)");
    std::string seen;
    if (c.step_first && reader.Step()) seen += reader.Column(0).AsString();
    for (int n = 0; n < 10; ++n) {
      auto& other = db.Prepare(SelectOf(++next));
      other.Step();
      other.Reset();
    }
    while (reader.Step()) seen += reader.Column(0).AsString();
    // Rows read before and after the ten other statements must join up to "abc": the reader was
    // neither dropped nor started again.
    EXPECT_EQ(seen, "abc") << c.locked << c.step_first;
    // Only the lock protects the writer, which has not been stepped, so its reference is used
    // again only in the locked cases.
    if (c.locked) {
      writer.Bind(1, Variant("x")).Run();
      // Takes the new row out again, so that the next case also reads "abc".
      db.Exec("DELETE FROM t WHERE v = 'x'");
      lock.unlock();
    }
  }
  // With no lock held and no statement in the middle of its rows, one more Prepare lets the cache
  // shrink back to its limit.
  db.Prepare(SelectOf(++next)).Reset();
  EXPECT_LE(db.CachedStatementCount(), 2u);
}

TEST(Database, AHintFindsOnlyTheStatementOfItsOwnTextAndConnection) {
  Database one(":memory:"), two(":memory:");
  for (Database* db : {&one, &two}) db->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  Insert(one, Variant("one"));
  Insert(two, Variant("two"));
  // One hint shared by all the reads below, so each of them meets what the read before it left
  // behind.
  StatementHint hint;
  auto read = [&](Database& db, const std::string& sql) {
    auto& st = db.Prepare(sql, hint);
    std::string v = st.Step() ? st.Column(0).AsString() : "";
    st.Reset();
    return v;
  };
  EXPECT_EQ(read(one, "SELECT v FROM t"), "one");
  // Comparing addresses shows that the hint leads to the cached statement itself, not to a second
  // one of the same text.
  EXPECT_EQ(&one.Prepare("SELECT v FROM t", hint), &one.Prepare("SELECT v FROM t"));
  // Same text, other connection: following the hint blindly would return "one".
  EXPECT_EQ(read(two, "SELECT v FROM t"), "two");
  EXPECT_EQ(read(two, "SELECT v || '!' FROM t"), "two!");
  two.SetStatementCacheLimit(1);
  two.Prepare("SELECT 1").Reset();  // drops the hinted statement
  // The hint now remembers a statement that is gone; it must be noticed without being used, and
  // the new text prepared.
  EXPECT_EQ(read(two, "SELECT v || '?' FROM t"), "two?");
}

}  // namespace
}  // namespace qx::db
