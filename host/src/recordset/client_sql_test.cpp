/*
 * Runs insert, update and delete commands against in-memory databases and reads the rows back with
 * plain SELECTs, so that a check does not depend on the command code it tests. The fixture gives a
 * test its database with sample rows, and expected ids, counts and filter hits rest on those rows.
 * The tests follow a command from adding fields and filters through building or finding its shared
 * plan to the stored values, the affected row count and the staleness of open record sets. Field
 * merging is also tested alone, without a database. A changed sample row or a changed default
 * command kind would break expectations here.
 */
#include "host/client_sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/scope_guard.h"
#include "host_context.h"

namespace qx {
namespace {

// The four-iterator form of std::equal answers false for texts of different length instead of
// reading past the shorter one. The casts matter because std::tolower is undefined for negative
// char values.
bool same_text(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// GoogleTest builds a new fixture object for each test, so rows written by one test are not seen
// by the next. Commands built without an explicit context take the current one, so these tests
// need ctx to be current by then.
class ClientSQLTest : public ::testing::Test {
 protected:
  THostContext ctx{":memory:"};
  // The tests count on what this call leaves behind: five articles with ids 1 to 5 and no sales
  // positions.
  void SetUp() override { ctx.CreateOrUpgradeDatabase(true); }

  // Reads one stored value by the row's id. A missing row gives a clear Variant, so a caller that
  // must tell it from a stored Null has to check the row in another way.
  Variant Cell(const std::string& table, int64_t id, const std::string& field) {
    auto& st = ctx.Database().Prepare("SELECT " + db::QuoteIdentifier(field) + " FROM " + db::QuoteIdentifier(table) +
                                      " WHERE id = ?");
    st.Bind(1, Variant(static_cast<long long>(id)));
    // The value is taken before the Reset, which ends a select that has been stepped to its first
    // row but not to its end.
    Variant v = st.Step() ? st.Column(0) : Variant();
    st.Reset();
    return v;
  }
  int64_t Count(const std::string& table) {
    auto& st = ctx.Database().Prepare("SELECT COUNT(*) FROM " + db::QuoteIdentifier(table));
    // COUNT(*) without grouping yields exactly one row, even for an empty table, so the result of
    // the step needs no check.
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
  // ExecuteSQL does not read the copy flag, so the expectations are those of a plain insert.
  sql.SetCopyFlag(true);
  sql.GetFields()->AddField("salesid", Variant(static_cast<long long>(-1)));
  // The value reaches the statement as a bound parameter, so its quote and semicolons must come
  // back unchanged.
  sql.GetFields()->AddField("descr", Variant("O'Neil; DROP TABLE sales_pos; --"));
  // Given as text on purpose: the field's type is a different one, so the value is converted
  // before it is bound and reads back as the number 2.5.
  sql.GetFields()->AddField("amount", Variant("2.5"));
  sql.GetFields()->AddField("@source_storage_dbid", Variant(7));  // pseudo-field: never a column
  sql.GetFields()->AddField("id", Variant(999));                  // the key is the database's
  int64_t id = 0;
  EXPECT_EQ(sql.ExecuteSQL(id), 1);
  // The table was empty, so the database hands out 1. The 999 given for the key is dropped when
  // the plan is built, and the last check below confirms that no such row exists.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Cell("sales_pos", id, "salesid"), Variant(-1));
  EXPECT_EQ(Cell("sales_pos", id, "descr"), Variant("O'Neil; DROP TABLE sales_pos; --"));
  EXPECT_EQ(Cell("sales_pos", id, "amount"), Variant(2.5));
  EXPECT_FALSE(Cell("sales_pos", id, "creadate").IsNull());
  EXPECT_FALSE(Cell("sales_pos", id, "lastchangedtsp").IsNull());
  EXPECT_TRUE(Cell("sales_pos", 999, "id").IsClear());
}

// Filters narrow each other: vatrateid 1 matches articles 1, 2, 4 and 5, and adding unitid 2
// leaves article 4 alone. Without a filter the update reaches all five rows.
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
    // A database per case, because a delete would otherwise take rows away from the cases after
    // it. The command is pointed at it explicitly instead of using the fixture's context.
    THostContext local(":memory:");
    local.CreateOrUpgradeDatabase(true);
    TClientSQL sql(nullptr);
    sql.SetHostContext(&local);
    sql.SetSchemaName("articles");
    sql.SetCommandKind(c.kind);
    // Added for deletes too, where it must have no effect: a delete takes no field names into its
    // plan.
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

// Names cannot be bound as parameters, so they have to be looked up in the schema before they
// become part of the SQL text. Bad field names fail while the plan is built. In the second case
// the field is valid and the filter name alone must stop the command, still before the update
// runs.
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
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << c.named << ": accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Count("articles"), 5);
  EXPECT_EQ(Cell("articles", 1, "descr"), descr_before);
  EXPECT_EQ(Cell("articles", 1, "price"), Variant(249.0));
  // Neither kind nor fields are set, as the schema lookup comes first and already throws.
  TClientSQL unknown(nullptr);
  unknown.SetSchemaName("no_table");
  EXPECT_THROW(unknown.ExecuteSQL(), EDatabaseError);
}

TEST_F(ClientSQLTest, WritesMakeRecordSetsOfTheTableStale) {
  TQXRecordSet rs(nullptr);
  rs.SetSchemaName("sales_positions");
  rs.Open();
  EXPECT_EQ(rs.GetRecordCount(), 0);
  // No kind is set here or in several tests below: they rely on a new command being an insert.
  TClientSQL sql(nullptr);
  sql.SetSchemaName("sales_positions");
  sql.GetFields()->AddField("descr", Variant("neu"));
  sql.ExecuteSQL();
  // The check also reads the rows again, since the count below is 1 without another Open.
  EXPECT_TRUE(rs.CheckForRefresh({}, true));
  EXPECT_EQ(rs.GetRecordCount(), 1);
  // An update without any field to store writes nothing.
  TClientSQL nothing(nullptr);
  nothing.SetSchemaName("sales_positions");
  nothing.SetCommandKind(csqlUpdate);
  nothing.GetFields()->AddField("@source_storage_dbid", Variant(3));
  EXPECT_EQ(nothing.ExecuteSQL(), 0);
  // The pseudo-field leaves nothing to store, so ExecuteSQL returns before it reports a table
  // change. The insert was already taken in by the check above, so nothing is left to refresh.
  EXPECT_FALSE(rs.CheckForRefresh({}, true));
}

// Duplicates are merged on the first read, through a slot table that starts at 16 and doubles
// until it is at least twice the item count. A count of 3 makes 3 + 2 + 1 = 6 items and keeps 16
// slots, 8 makes 13 items and needs 32, and 40 makes 61 items and needs 128. Reserving must not
// change any result.
TEST(ClientSQLFields, AFieldAddedTwiceKeepsItsFirstNameAndTheLastValue) {
  for (int count : {3, 8, 9, 40}) {
    for (bool reserve : {false, true}) {
      TClientSQLFields fields;
      if (reserve) fields.Reserve(count);
      for (int i = 0; i < count; ++i) fields.AddField("Field_" + std::to_string(i), Variant(i));
      for (int i = 0; i < count; i += 2) fields.AddField("FIELD_" + std::to_string(i), Variant(-i));
      // Begins like field_0 but is one character longer, so it must become an item of its own at
      // the end.
      fields.AddField("field_0x", Variant("new"));
      ASSERT_EQ(fields.Count(), count + 1) << count;
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(fields.FieldName(i), "Field_" + std::to_string(i));
        EXPECT_EQ(fields.Value(i), Variant(i % 2 ? i : -i)) << count << " " << i;
      }
      EXPECT_EQ(fields.Value(count), Variant("new"));
      // Names, items and the merge state start over, so the two spellings below must merge among
      // themselves and find nothing of the earlier fields.
      fields.Clear();
      fields.AddField("field_1", Variant(1));
      fields.AddField("FIELD_1", Variant(2));
      EXPECT_EQ(fields.Count(), 1);
      EXPECT_EQ(fields.Value(0), Variant(2));
    }
  }
}

// Plans are kept by schema, kind and names as spelled and ordered. The first two shapes have equal
// hashes, since hashing ignores case, yet get separate plans because the names are then compared
// exactly. The last shape has the same fields in another order, so a mixed-up plan would put
// values into the wrong columns.
TEST_F(ClientSQLTest, CommandsOfOneShapeEachStoreTheirOwnValues) {
  // Commands of the same fields (in any case), of other field sets and on other tables take
  // turns; more shapes than are kept in between.
  struct Row {
    const char* schema;
    const char* table;
    std::vector<const char*> fields;
  } shapes[] = {
      {"sales_positions", "sales_pos", {"descr", "amount", "unit"}},
      {"sales_positions", "sales_pos", {"DESCR", "Amount", "unit"}},
      {"articles", "articles", {"descr", "weight"}},
      {"sales_positions", "sales_pos", {"unit", "descr", "amount"}},
  };
  std::vector<std::tuple<const Row*, int64_t, int>> written;
  for (int round = 0; round < 3; ++round) {
    for (const Row& shape : shapes) {
      // The number of the write goes into its values, so a value left over from another command of
      // the same shape would show.
      const int n = static_cast<int>(written.size());
      TClientSQL sql(nullptr);
      sql.SetSchemaName(shape.schema);
      for (const char* f : shape.fields) {
        std::string name(f);
        const bool text = same_text(name, "descr") || same_text(name, "unit");
        sql.GetFields()->AddField(name, text ? Variant(name + std::to_string(n)) : Variant(n));
      }
      int64_t id = 0;
      ASSERT_EQ(sql.ExecuteSQL(id), 1);
      written.emplace_back(&shape, id, n);
    }
    // Pseudo-fields are not stored but do count as part of the shape, so these are 40 different
    // plans. With 32 kept per thread, they push out the four shapes above, which the next round
    // has to build again.
    for (int other = 0; other < 40; ++other) {
      TClientSQL sql(nullptr);
      sql.SetSchemaName("articles");
      sql.GetFields()->AddField("descr", Variant("filler"));
      sql.GetFields()->AddField(other % 2 ? "price" : "pricebuy", Variant(other));
      sql.GetFields()->AddField("@shape" + std::to_string(other), Variant(other));
      sql.ExecuteSQL();
    }
  }
  // Checked after the last round, so that damage done to earlier rows by later commands is also
  // found. Text keeps the spelling used by the command: the second write stores "DESCR1" in descr.
  for (const auto& [shape, id, n] : written) {
    for (const char* f : shape->fields) {
      std::string name(f);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool text = name == "descr" || name == "unit";
      EXPECT_EQ(Cell(shape->table, id, name), text ? Variant(std::string(f) + std::to_string(n)) : Variant(double(n)))
          << shape->table << " " << id << " " << name;
    }
  }
}

// Here the duplicates are still unmerged when the command runs, so the plan has to choose the
// value. In the third case weight is at items 0, 2 and 3; its first place is pointed at item 3,
// and 3 is stored. The last case repeats the first shape after the others, to see that its kept
// plan is unaffected.
TEST_F(ClientSQLTest, AFieldGivenTwiceIsStoredWithItsLastValue) {
  struct Case {
    std::vector<std::pair<const char*, Variant>> fields;
    Variant descr, weight;
  } cases[] = {
      {{{"descr", Variant("a")}, {"weight", Variant(1)}}, Variant("a"), Variant(1.0)},
      {{{"descr", Variant("a")}, {"weight", Variant(1)}, {"DESCR", Variant("b")}}, Variant("b"), Variant(1.0)},
      {{{"weight", Variant(1)}, {"descr", Variant("a")}, {"Weight", Variant(2)}, {"weight", Variant(3)}},
       Variant("a"),
       Variant(3.0)},
      {{{"descr", Variant("a")}, {"weight", Variant(1)}}, Variant("a"), Variant(1.0)},
  };
  for (const auto& c : cases) {
    TClientSQL sql(nullptr);
    sql.SetSchemaName("articles");
    for (const auto& [name, value] : c.fields) sql.GetFields()->AddField(name, value);
    int64_t id = 0;
    ASSERT_EQ(sql.ExecuteSQL(id), 1);
    EXPECT_EQ(Cell("articles", id, "descr"), c.descr) << c.fields.size();
    EXPECT_EQ(Cell("articles", id, "weight"), c.weight) << c.fields.size();
    // Reading the count merges the items only now, after the run.
    EXPECT_EQ(sql.GetFields()->Count(), 2);
  }
}

// The exception leaves plan building before the plan is put on the kept list, so a repeated
// attempt must fail in the same way instead of finding a half-built plan.
TEST_F(ClientSQLTest, AnUnknownFieldIsRejectedEveryTimeItIsGiven) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    TClientSQL sql(nullptr);
    sql.SetSchemaName("articles");
    sql.GetFields()->AddField("descr", Variant("x"));
    sql.GetFields()->AddField("no_such_field", Variant(1));
    try {
      sql.ExecuteSQL();
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("'no_such_field'"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Count("articles"), 5);
}

// A Null creation date counts as not given and is replaced by the current time. A given
// lastchangedtsp is ignored: its parameter is removed and the current time is bound in its place.
TEST_F(ClientSQLTest, StampsComeFromTheCommandUnlessItGivesACreationDate) {
  const TDateTime given(40000.5);
  struct Case {
    std::vector<std::pair<const char*, Variant>> fields;
    bool creadate_given;  // else now
  } cases[] = {
      {{{"descr", Variant("a")}}, false},
      {{{"creadate", Variant::Null()}, {"descr", Variant("b")}}, false},
      {{{"descr", Variant("c")}, {"creadate", Variant(given)}}, true},
      {{{"lastchangedtsp", Variant(given)}, {"creadate", Variant(given)}, {"descr", Variant("d")}}, true},
  };
  // Taken before the first write, so it is a lower bound for the stamps, with a little slack in
  // the comparisons.
  const TDateTime before = Now();
  for (const auto& c : cases) {
    TClientSQL sql(nullptr);
    sql.SetSchemaName("articles");
    for (const auto& [name, value] : c.fields) sql.GetFields()->AddField(name, value);
    int64_t id = 0;
    sql.ExecuteSQL(id);
    const double created = Cell("articles", id, "creadate").AsDouble();
    const double changed = Cell("articles", id, "lastchangedtsp").AsDouble();
    if (c.creadate_given)
      EXPECT_EQ(created, given.Value);
    else
      EXPECT_GE(created, before.Value - 1e-6);
    EXPECT_GE(changed, before.Value - 1e-6);
    // Descr is either the last or the first field of a case; a last value that is not a string
    // means it is the first.
    EXPECT_EQ(Cell("articles", id, "descr"),
              c.fields.back().second.Type() == varString ? c.fields.back().second : c.fields.front().second);
  }
}

TEST_F(ClientSQLTest, ACommandClearedAndRunAgainCarriesNothingOver) {
  // One command for a sequence of writes, as a caller that saves many objects runs it: names added
  // with their kept hash or without, read back (merged) before running or not.
  struct Step {
    TClientSQLKind kind;
    std::vector<std::pair<const char*, Variant>> fields;
    int64_t filter_id;  // 0: none (an insert)
    bool read_before_run;
  } steps[] = {
      {csqlInsert, {{"descr", Variant("one")}, {"weight", Variant(1)}}, 0, false},
      {csqlInsert, {{"descr", Variant("two")}}, 0, false},
      {csqlUpdate, {{"weight", Variant(7)}}, 2, false},
      {csqlInsert, {{"descr", Variant("x")}, {"DESCR", Variant("three")}, {"weight", Variant(3)}}, 0, true},
      {csqlInsert, {{"descr", Variant("four")}, {"weight", Variant(4)}}, 0, true},
      {csqlInsert, {{"descr", Variant("five")}}, 0, false},
  };
  TClientSQL sql(nullptr);
  sql.SetSchemaName("articles");
  std::vector<int64_t> ids;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    // Clear keeps the schema name and the kind, which is why the name is set once but the kind in
    // every step.
    sql.Clear();
    sql.SetCommandKind(step.kind);
    for (const auto& [name, value] : step.fields) {
      // Odd steps pass the hash themselves. Both ways must lead to the same hash, or merging and
      // plan lookup would treat equal names as different.
      if (i % 2)
        sql.GetFields()->AddField(name, TClientSQLFields::NameHash(name), value);
      else
        sql.GetFields()->AddField(name, value);
    }
    if (step.filter_id) sql.GetFilters()->AddFilter("id", Variant(static_cast<long long>(step.filter_id)));
    // For step 3 this merges three items into two. The kept names then start at 0 and 10, with the
    // dropped DESCR at 5 between them, so the plan lookup has to compare name by name instead of
    // the joined bytes.
    if (step.read_before_run) EXPECT_EQ(sql.GetFields()->Count(), 2);
    EXPECT_FALSE(sql.CopyFlag());
    int64_t id = 0;
    ASSERT_EQ(sql.ExecuteSQL(id), 1) << i;
    if (step.kind == csqlInsert) ids.push_back(id);
    // Set after the run so that the next pass can see Clear take it back.
    sql.SetCopyFlag(true);
  }
  ASSERT_EQ(ids.size(), 5u);
  // The clear weights of "two" and "five" would be 1 and 4 if values survived from the insert
  // before them.
  const std::vector<std::pair<Variant, Variant>> expected{{Variant("one"), Variant(1.0)},
                                                          {Variant("two"), Variant()},
                                                          {Variant("three"), Variant(3.0)},
                                                          {Variant("four"), Variant(4.0)},
                                                          {Variant("five"), Variant()}};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(Cell("articles", ids[i], "descr"), expected[i].first) << i;
    EXPECT_EQ(Cell("articles", ids[i], "weight").IsClear(), expected[i].second.IsClear()) << i;
    if (!expected[i].second.IsClear()) EXPECT_EQ(Cell("articles", ids[i], "weight"), expected[i].second) << i;
  }
  EXPECT_EQ(Cell("articles", 2, "weight"), Variant(7.0));
  EXPECT_NE(Cell("articles", 1, "weight"), Variant(7.0));
}

// A command takes the current context when it is built and again on Clear, so the insert must land
// in the second database.
TEST_F(ClientSQLTest, AClearedCommandWritesToTheContextCurrentThen) {
  THostContext other(":memory:");
  other.CreateOrUpgradeDatabase(true);
  THostContext* const before = THostContext::TryCurrent();
  // Declared after the second context, so it runs before that one is destroyed, also when an
  // ASSERT leaves the test early.
  TScopeExit restore([before] { THostContext::SetCurrent(before); });
  THostContext::SetCurrent(&ctx);
  TClientSQL sql(nullptr);
  sql.SetSchemaName("articles");
  THostContext::SetCurrent(&other);
  sql.Clear();
  sql.GetFields()->AddField("descr", Variant("elsewhere"));
  sql.ExecuteSQL();
  THostContext::SetCurrent(&ctx);
  EXPECT_EQ(Count("articles"), 5);
  auto& st = other.Database().Prepare("SELECT COUNT(*) FROM articles WHERE descr = 'elsewhere'");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnInt64(0), 1);
  st.Reset();
}

// These updates have the same shape and share one plan, which keeps the text of its last filter.
// The cases repeat a filter field, change it and return to it, so a stale text or an old bound
// value would hit the wrong rows.
TEST_F(ClientSQLTest, UpdatesWithChangingFiltersTouchOnlyTheirRows) {
  struct Case {
    const char* filter;
    Variant value;
    std::vector<int64_t> rows;
  } cases[] = {
      {"id", Variant(2), {2}},
      {"id", Variant(4), {4}},
      {"unitid", Variant(2), {4}},
      {"id", Variant(1), {1}},
      {"vatrateid", Variant(1), {1, 2, 4, 5}},
  };
  int weight = 500;
  for (const auto& c : cases) {
    // A new weight for each command, 501 to 505, so that rows hit by an earlier one are not
    // mistaken for hits of this one.
    ++weight;
    TClientSQL sql(nullptr);
    sql.SetSchemaName("articles");
    sql.SetCommandKind(csqlUpdate);
    sql.GetFields()->AddField("weight", Variant(weight));
    sql.GetFilters()->AddFilter(c.filter, c.value);
    EXPECT_EQ(sql.ExecuteSQL(), static_cast<int32_t>(c.rows.size())) << c.filter;
    for (int64_t id = 1; id <= 5; ++id) {
      const bool hit = std::find(c.rows.begin(), c.rows.end(), id) != c.rows.end();
      if (hit) EXPECT_EQ(Cell("articles", id, "weight"), Variant(double(weight))) << c.filter << " " << id;
      if (!hit) EXPECT_NE(Cell("articles", id, "weight"), Variant(double(weight))) << c.filter << " " << id;
    }
  }
}

}  // namespace
}  // namespace qx
