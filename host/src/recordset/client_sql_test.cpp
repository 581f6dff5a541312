#include "host/client_sql.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host_context.h"

namespace qx {
namespace {

class ClientSQLTest : public ::testing::Test {
 protected:
  THostContext ctx{":memory:"};
  void SetUp() override { ctx.CreateOrUpgradeDatabase(true); }

  Variant Cell(const std::string& table, int64_t id, const std::string& field) {
    auto& st = ctx.Database().Prepare("SELECT " + db::QuoteIdentifier(field) + " FROM " + db::QuoteIdentifier(table) +
                                      " WHERE id = ?");
    st.Bind(1, Variant(static_cast<long long>(id)));
    Variant v = st.Step() ? st.Column(0) : Variant();
    st.Reset();
    return v;
  }
  int64_t Count(const std::string& table) {
    auto& st = ctx.Database().Prepare("SELECT COUNT(*) FROM " + db::QuoteIdentifier(table));
    st.Step();
    int64_t n = st.ColumnInt64(0);
    st.Reset();
    return n;
  }
};

TEST_F(ClientSQLTest, InsertStoresKnownFieldsAndGivesTheNewDBID) {
  TClientSQL sql(nullptr);
  sql.SetSchemaName("sales_positions");
  sql.SetCommandKind(csqlInsert);
  sql.SetCopyFlag(true);
  sql.GetFields()->AddField("salesid", Variant(static_cast<long long>(-1)));
  sql.GetFields()->AddField("descr", Variant("O'Neil; DROP TABLE sales_pos; --"));
  sql.GetFields()->AddField("amount", Variant("2.5"));
  sql.GetFields()->AddField("@source_storage_dbid", Variant(7));      // pseudo-field: never a column
  sql.GetFields()->AddField("id", Variant(999));                       // the key is the database's
  int64_t id = 0;
  EXPECT_EQ(sql.ExecuteSQL(id), 1);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Cell("sales_pos", id, "salesid"), Variant(-1));
  EXPECT_EQ(Cell("sales_pos", id, "descr"), Variant("O'Neil; DROP TABLE sales_pos; --"));
  EXPECT_EQ(Cell("sales_pos", id, "amount"), Variant(2.5));
  EXPECT_FALSE(Cell("sales_pos", id, "creadate").IsNull());
  EXPECT_FALSE(Cell("sales_pos", id, "lastchangedtsp").IsNull());
  EXPECT_TRUE(Cell("sales_pos", 999, "id").IsClear());
}

TEST_F(ClientSQLTest, UpdateAndDeleteTouchTheRowsMatchingAllFilters) {
  struct Case {
    TClientSQLKind kind;
    std::vector<std::pair<const char*, Variant>> filters;
    int32_t rows;
    std::vector<int64_t> left;  // articles still there afterwards
  } cases[] = {
      {csqlUpdate, {{"vatrateid", Variant(1)}, {"unitid", Variant(1)}}, 3, {1, 2, 3, 4, 5}},
      {csqlUpdate, {}, 5, {1, 2, 3, 4, 5}},
      {csqlDelete, {{"vatrateid", Variant(1)}, {"unitid", Variant(2)}}, 1, {1, 2, 3, 5}},
      {csqlDelete, {{"id", Variant(42)}}, 0, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    THostContext local(":memory:");
    local.CreateOrUpgradeDatabase(true);
    TClientSQL sql(nullptr);
    sql.SetHostContext(&local);
    sql.SetSchemaName("articles");
    sql.SetCommandKind(c.kind);
    sql.GetFields()->AddField("weight", Variant(99));
    for (const auto& [name, value] : c.filters) sql.GetFilters()->AddFilter(name, value);
    EXPECT_EQ(sql.ExecuteSQL(), c.rows);
    std::vector<int64_t> left;
    int updated = 0;
    auto& st = local.Database().Prepare("SELECT id, weight FROM articles ORDER BY id");
    while (st.Step()) {
      left.push_back(st.ColumnInt64(0));
      if (st.Column(1) == Variant(99.0)) ++updated;
    }
    st.Reset();
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(updated, c.kind == csqlUpdate ? c.rows : 0);
  }
}

TEST_F(ClientSQLTest, NamesOutsideTheSchemaAreRejectedAndChangeNothing) {
  struct Case {
    TClientSQLKind kind;
    const char* field;   // a field to write, or nullptr
    const char* filter;  // a filter field, or nullptr
    const char* named;   // what the error names
  } cases[] = {
      {csqlDelete, nullptr, "id = id OR 1", "id = id OR 1"},
      {csqlUpdate, "descr", "id\"; DROP TABLE articles; --", "DROP TABLE"},
      {csqlInsert, "descr\") VALUES ('x'); --", nullptr, "VALUES ('x')"},
      {csqlUpdate, "price = 0, descr", "id", "price = 0"},
      {csqlUpdate, "select", "id", "'select'"},
  };
  const auto descr_before = Cell("articles", 1, "descr");
  for (const auto& c : cases) {
    TClientSQL sql(nullptr);
    sql.SetSchemaName("articles");
    sql.SetCommandKind(c.kind);
    if (c.field) sql.GetFields()->AddField(c.field, Variant("changed"));
    if (c.filter) sql.GetFilters()->AddFilter(c.filter, Variant(1));
    try {
      sql.ExecuteSQL();
      ADD_FAILURE() << c.named << ": accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Count("articles"), 5);
  EXPECT_EQ(Cell("articles", 1, "descr"), descr_before);
  EXPECT_EQ(Cell("articles", 1, "price"), Variant(249.0));
  TClientSQL unknown(nullptr);
  unknown.SetSchemaName("no_table");
  EXPECT_THROW(unknown.ExecuteSQL(), EDatabaseError);
}

TEST_F(ClientSQLTest, WritesMakeRecordSetsOfTheTableStale) {
  TQXRecordSet rs(nullptr);
  rs.SetSchemaName("sales_positions");
  rs.Open();
  EXPECT_EQ(rs.GetRecordCount(), 0);
  TClientSQL sql(nullptr);
  sql.SetSchemaName("sales_positions");
  sql.GetFields()->AddField("descr", Variant("neu"));
  sql.ExecuteSQL();
  EXPECT_TRUE(rs.CheckForRefresh({}, true));
  EXPECT_EQ(rs.GetRecordCount(), 1);
  // An update without any field to store writes nothing.
  TClientSQL nothing(nullptr);
  nothing.SetSchemaName("sales_positions");
  nothing.SetCommandKind(csqlUpdate);
  nothing.GetFields()->AddField("@source_storage_dbid", Variant(3));
  EXPECT_EQ(nothing.ExecuteSQL(), 0);
  EXPECT_FALSE(rs.CheckForRefresh({}, true));
}

}  // namespace
}  // namespace qx
