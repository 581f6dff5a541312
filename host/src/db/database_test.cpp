#include "db/database.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx::db {
namespace {

int64_t CountRows(Database& db, const std::string& table) {
  auto& st = db.Prepare("SELECT COUNT(*) FROM " + QuoteIdentifier(table));
  EXPECT_TRUE(st.Step());
  int64_t n = st.ColumnInt64(0);
  st.Reset();
  return n;
}

void Insert(Database& db, const Variant& value) {
  db.Prepare("INSERT INTO t (v) VALUES (?)").Bind(1, value).Run();
}

TEST(Database, ValuesAreBoundVerbatimNeverExecuted) {
  Database db(":memory:");
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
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
  auto& st = db.Prepare("SELECT v IS NULL, v = '' FROM t");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnInt64(0), 0);
  EXPECT_EQ(st.ColumnInt64(1), 1);
  st.Reset();
}

TEST(Database, IdentifiersWithQuotesOrKeywordsAreRejected) {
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
    outer.Commit();
  }
  EXPECT_EQ(CountRows(db, "t"), 1);
  try {
    Transaction tx(db);
    Insert(db, Variant("a"));
    Insert(db, Variant("b"));
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CountRows(db, "t"), 1);
  EXPECT_EQ(db.TransactionDepth(), 0);
}

TEST(Database, ErrorsNameTheStatement) {
  Database db(":memory:");
  try {
    db.Prepare("SELECT * FROM missing_table");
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
  EXPECT_EQ(db.ChangeCount("u"), db.ChangeCount("u"));
}

}  // namespace
}  // namespace qx::db
