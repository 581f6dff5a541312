/*
 * Exercises the schema registry against in-memory SQLite databases: the tables, indexes, views,
 * seed rows and header stamp it creates, and the errors it raises for malformed files. Tests on
 * the fixture start from a host context whose database is already created and seeded from the
 * embedded files. Plain tests instead prepare an older or foreign database state, or hand a
 * registry small table and seed texts, before the call they check. Several expectations repeat
 * contents of the embedded files (schema count, seed ids, field names), so changing those files
 * can require a change here.
 */
#include "db/schema_registry.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host_context.h"

namespace qx::db {
namespace {

// Every table's schema text (sqlite_master) and row count, to compare two states of a database.
std::vector<std::string> snapshot(Database& db) {
  std::vector<std::string> rows;
  std::vector<std::string> tables;
  // Sorted by name so that two snapshots compare element by element. Views and indexes have other
  // types in sqlite_master and are not part of the comparison.
  auto& st = db.Prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (st.Step()) {
    rows.push_back(st.Column(0).AsString() + ": " + st.Column(1).AsString());
    // SQLite keeps sqlite_sequence itself for AUTOINCREMENT tables. It has no id column, so the
    // TOTAL(id) query below would fail on it; its schema text stays in the snapshot.
    if (st.Column(0).AsString() != "sqlite_sequence") tables.push_back(st.Column(0).AsString());
  }
  st.Reset();
  for (const auto& t : tables) {
    // The id total notices a replaced row that the count alone would miss: ids 1, 2 becoming 1, 3
    // keep the count at 2 but move the total from 3 to 4. TOTAL gives 0.0 for an empty table,
    // where SUM would give NULL.
    auto& count = db.Prepare("SELECT COUNT(*), TOTAL(id) FROM " + QuoteIdentifier(t));
    count.Step();
    rows.push_back(t + " rows " + count.Column(0).AsString() + " ids " + count.Column(1).AsString());
    count.Reset();
  }
  return rows;
}

// Reads one stored cell by row id, without converting it to the field's type. The table must be
// the physical name, because it goes straight into the SQL. A missing row gives a default Variant,
// and the value is taken before Reset ends the statement's current row.
Variant cell(Database& db, const std::string& table, int64_t id, const std::string& field) {
  auto& st = db.Prepare("SELECT " + QuoteIdentifier(field) + " FROM " + QuoteIdentifier(table) + " WHERE id = ?");
  st.Bind(1, Variant(static_cast<long long>(id)));
  Variant v = st.Step() ? st.Column(0) : Variant();
  st.Reset();
  return v;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own in-memory
// database and its inserts cannot reach another test.
class SchemaRegistryTest : public ::testing::Test {
 protected:
  THostContext ctx{":memory:"};
  void SetUp() override { ctx.CreateOrUpgradeDatabase(true); }
};

TEST_F(SchemaRegistryTest, EveryEmbeddedTableFileBecomesATable) {
  auto schemas = ctx.Schema().Schemas();
  // The count includes views, so adding or removing any embedded table file, view or not, changes
  // this number.
  EXPECT_EQ(schemas.size(), 36u);
  for (TSchemaItem* s : schemas) {
    if (s->IsView()) continue;
    EXPECT_TRUE(ctx.Database().TableExists(s->TableName())) << s->Name();
    // On a newly created database the columns come only from the schema, so both counts must
    // agree.
    EXPECT_EQ(ctx.Database().TableColumns(s->TableName()).size(), s->Fields().size()) << s->Name();
    ASSERT_NE(s->KeyField(), nullptr) << s->Name();
  }
  // The positions live in their own physical table; both names find the schema.
  TSchemaItem& positions = ctx.Schema().SchemaOrFail("sales_positions");
  EXPECT_EQ(positions.TableName(), "sales_pos");
  // Compares addresses: the physical name must lead to the very same item, not to a clone or a
  // second schema.
  EXPECT_EQ(ctx.Schema().FindSchema("sales_pos"), &positions);
  EXPECT_EQ(ctx.Schema().FindSchema("SALES_Sales")->Name(), "sales_sales");
  EXPECT_EQ(ctx.Schema().FindSchema("no_such_table"), nullptr);
  // Asking for creation does not invent a schema: an unknown name still gives an empty reference.
  EXPECT_FALSE(ctx.Schema().GetSchemaByName("no_such_table", true));
}

TEST_F(SchemaRegistryTest, CreatingTwiceChangesNothing) {
  auto before = snapshot(ctx.Database());
  // Writing a seeded row again under its old id would leave the snapshot equal, so the table's
  // change counter is compared as well.
  const uint64_t count_before = ctx.Database().ChangeCount("fibu_vatrates");
  ctx.CreateOrUpgradeDatabase(true);
  EXPECT_EQ(snapshot(ctx.Database()), before);
  EXPECT_EQ(ctx.Database().ChangeCount("fibu_vatrates"), count_before);
}

TEST_F(SchemaRegistryTest, SeedRowsKeepTheirFixedIds) {
  struct Case {
    const char* table;
    int64_t id;
    const char* field;
    Variant expected;
  } cases[] = {
      {"fibu_vatrates", 1, "rate", Variant(19.0)},
      {"fibu_vatrates", 2, "rate", Variant(7.0)},
      {"fibu_vatrates", 3, "rate", Variant(0.0)},
      {"currencies", 1, "code", Variant("EUR")},
      {"currencies", 1, "islocal", Variant(1)},
      {"currencies", 2, "islocal", Variant(0)},
      {"number_circles", 1, "nextvalue", Variant(1000)},
      {"number_circles", 1, "returned", Variant::Null()},             // an empty cell is Null
      {"bill_paymentterms", 1, "billclientpluginguid", Variant("")},  // "" is the empty text
      {"sales_sales", 1, "saletype", Variant(2)},
  };
  // The cases give schema names, while cell() needs the physical table, so each name is resolved
  // through the registry first.
  for (const auto& c : cases)
    EXPECT_EQ(cell(ctx.Database(), ctx.Schema().SchemaOrFail(c.table).TableName(), c.id, c.field), c.expected)
        << c.table << " " << c.id << " " << c.field;
  // New rows are numbered past the seeded ids.
  ctx.Database().Exec("INSERT INTO fibu_vatrates (caption) VALUES ('new')");
  // The seed takes ids 1 to 3, so the next automatic id is 4. Another seeded VAT rate would move
  // this number.
  EXPECT_EQ(ctx.Database().LastInsertRowID(), 4);
}

TEST_F(SchemaRegistryTest, EveryMoneyFieldOfTheSalesTablesHasItsLocalCurrencyTwin) {
  for (const char* table : {"sales_sales", "sales_positions"}) {
    TSchemaItem& schema = ctx.Schema().SchemaOrFail(table);
    int money_fields = 0;
    for (const auto& f : schema.Fields()) {
      // Passes over the twins themselves; otherwise the test would look for a twin of each twin,
      // such as pricetotincl_lc_lc.
      if (f->FieldType() != ftCurrency || IsLocalCurrencyFieldName(f->Name())) continue;
      ++money_fields;
      TSchemaField* twin = schema.FindField(GetLocalCurrencyFieldName(f->Name()));
      // Must be a fatal check, as the next lines dereference the twin.
      ASSERT_NE(twin, nullptr) << table << "." << f->Name();
      EXPECT_EQ(twin->FieldType(), ftCurrency) << twin->Name();
      // Pins the numeric value of ftCurrency, so that reordering the enumeration does not go
      // unnoticed.
      EXPECT_EQ(static_cast<int>(twin->FieldType()), 13);
      EXPECT_EQ(GetCurrencyFieldNameByLocalFileName(twin->Name()), f->Name());
    }
    // Without this, a schema with no currency fields would pass because the loop had nothing to
    // check.
    EXPECT_GT(money_fields, 10) << table;
  }
}

// Forming a twin's name appends the suffix without looking for an existing one, so a second
// application doubles it. Stripping removes one suffix and answers empty text when there is none
// or when nothing would remain, as for "_lc" alone.
TEST(LocalCurrencyFieldName, FormsAndStripsTheSuffix) {
  struct Case {
    const char* field;
    const char* twin;
    const char* back;
  } cases[] = {
      {"pricetotincl", "pricetotincl_lc", ""},
      {"pricetotincl_lc", "pricetotincl_lc_lc", "pricetotincl"},
      {"_lc", "_lc_lc", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetLocalCurrencyFieldName(c.field), c.twin) << c.field;
    EXPECT_EQ(GetCurrencyFieldNameByLocalFileName(c.field), c.back) << c.field;
  }
}

TEST_F(SchemaRegistryTest, FieldDescriptionsFollowTheTableFiles) {
  TSchemaItem& positions = ctx.Schema().SchemaOrFail("sales_positions");
  // The mixed case is deliberate input: field lookup ignores case, as schema lookup does.
  TSchemaField& salesid = positions.FieldOrFail("SalesID");
  EXPECT_TRUE(salesid.Get_IsReferenceField());
  EXPECT_EQ(salesid.Get_ReferenceSchemaName(), "sales_sales");
  EXPECT_EQ(salesid.FieldType(), ftLargeint);
  EXPECT_TRUE(salesid.Get_StoredDiffersFromShown());
  EXPECT_EQ(positions.Get_KeyFieldName(), "id");
  EXPECT_EQ(positions.Get_Field(0)->Get_FieldName(), "id");
  EXPECT_EQ(positions.Get_Field(0)->Get_FieldType(), ftAutoInc);
  EXPECT_EQ(ctx.Schema().SchemaOrFail("sales_sales").Get_ScriptNamespace(), "Sales");
  try {
    positions.FieldOrFail("no_such_field");
    // Reached only when nothing was raised. FAIL records the failure and returns from the test, so
    // the handler below is not involved.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_field"), std::string::npos);
  }
}

// A view's rows are computed from its tables; an older file gets the view, a changed definition
// replaces it, and a seed of a view is refused.
TEST(SchemaRegistryViews, AViewCountsTheRowsOfItsTable) {
  THostContext ctx(":memory:");
  ctx.CreateOrUpgradeDatabase(true);
  for (int64_t sales : {7, 7, 7, 9})
    ctx.Database().Exec("INSERT INTO sales_salesdetailrecords (salesid) VALUES (" + std::to_string(sales) + ")");
  // The view delivers the number of detail rows in its id column. A sale without detail rows has
  // no row in the view, so Step answers false and the count is 0, as for sale 8.
  auto count_of = [&](int64_t ASalesID) {
    auto& st = ctx.Database().Prepare("SELECT id FROM sales_salesdetailrecords_sum WHERE salesid = ?");
    st.Bind(1, Variant(static_cast<long long>(ASalesID)));
    const int64_t count = st.Step() ? st.ColumnInt64(0) : 0;
    st.Reset();
    return count;
  };
  EXPECT_EQ(count_of(7), 3);
  EXPECT_EQ(count_of(9), 1);
  EXPECT_EQ(count_of(8), 0);
  EXPECT_TRUE(ctx.Schema().SchemaOrFail("sales_salesdetailrecords_sum").IsView());
  // A file whose view has another definition gets the file's one; running it again changes nothing.
  ctx.Database().Exec("DROP VIEW sales_salesdetailrecords_sum");
  ctx.Database().Exec("CREATE VIEW sales_salesdetailrecords_sum AS SELECT 0 AS id, 0 AS salesid");
  ctx.CreateOrUpgradeDatabase(true);
  EXPECT_EQ(count_of(7), 3);
  auto before = snapshot(ctx.Database());
  ctx.CreateOrUpgradeDatabase(true);
  EXPECT_EQ(snapshot(ctx.Database()), before);
  const TSchemaRegistry::TFiles tables = {
      {"t.tsv", "@table\tt\tT\nid\tautoinc\tkey\tID\n"},
      {"v.tsv", "@table\tv\tV\n@view\tSELECT COUNT(*) AS id FROM t\nid\tautoinc\tkey\tID\n"}};
  // The seed names the view v as its table. The constructor already refuses it, before any
  // database is involved.
  EXPECT_THROW(TSchemaRegistry(tables, {{"v.tsv", "@table\tv\nid\n1\n"}}), Exception);
}

// The query plan SQLite chooses for ASQL, its steps joined by "; ".
std::string plan_of(Database& db, const std::string& ASQL) {
  std::string plan;
  // SQLite only describes the statement here and does not run it. Each result row is one plan
  // step, with its readable text in column 3.
  auto& st = db.Prepare("EXPLAIN QUERY PLAN " + ASQL);
  while (st.Step()) plan += (plan.empty() ? "" : "; ") + st.Column(3).AsString();
  st.Reset();
  return plan;
}

// What a document's load, a bill's registration and a bill event look rows up by: an index, not a
// scan of every stored row, in a new file and in one made before the indexes.
TEST(SchemaRegistryIndexes, RowsOfADocumentAreFoundByIndex) {
  // The statements run directly on SQLite, so they use physical table names: sales_pos, not
  // sales_positions.
  const char* const kLookups[] = {"SELECT * FROM sales_pos WHERE salesid = 1",
                                  "SELECT * FROM sales_sales WHERE parentsalesid = 1",
                                  "SELECT * FROM sales_sales WHERE billid = 1",
                                  "SELECT * FROM bill_list WHERE salesid = 1",
                                  "SELECT * FROM fibu_bookings WHERE billid = 1",
                                  "SELECT * FROM fibu_bookings WHERE salesid = 1",
                                  "SELECT * FROM sales_salesdetailrecords WHERE salesid = 1"};
  for (bool older_file : {false, true}) {
    SCOPED_TRACE(older_file ? "older file" : "new file");
    THostContext ctx(":memory:");
    if (older_file) {
      // Must come before the upgrade, which then finds a table with rows but without most columns
      // and without the index, and has to add both in place.
      ctx.Database().Exec("CREATE TABLE sales_pos (id INTEGER PRIMARY KEY AUTOINCREMENT, salesid INTEGER)");
      ctx.Database().Exec("INSERT INTO sales_pos (salesid) VALUES (1), (1), (2)");
    }
    ctx.CreateOrUpgradeDatabase(true);
    // An index lookup reads "USING INDEX" in the plan, while a full scan or a primary key lookup
    // does not. SELECT * matters: a query answered from the index alone would read "USING COVERING
    // INDEX", which this search does not match.
    for (const char* sql : kLookups)
      EXPECT_NE(plan_of(ctx.Database(), sql).find("USING INDEX"), std::string::npos) << sql;
    if (older_file) {
      auto& st = ctx.Database().Prepare("SELECT COUNT(*) FROM sales_pos WHERE salesid = 1");
      ASSERT_TRUE(st.Step());
      EXPECT_EQ(st.ColumnInt64(0), 2);
      st.Reset();
    }
  }
}

TEST(SchemaRegistryUpgrade, AddsMissingColumnsAndKeepsRows) {
  THostContext ctx(":memory:");
  ctx.Database().Exec("CREATE TABLE currencies (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT)");
  // The code differs from the seed's EUR for id 1, so an upgrade that overwrote existing rows
  // would show.
  ctx.Database().Exec("INSERT INTO currencies (id, code) VALUES (1, 'CHF')");
  ctx.CreateOrUpgradeDatabase(true);
  EXPECT_EQ(ctx.Database().TableColumns("currencies").size(), ctx.Schema().SchemaOrFail("currencies").Fields().size());
  // The row with id 1 existed, so the seed leaves it alone; id 2 was missing and is added.
  EXPECT_EQ(cell(ctx.Database(), "currencies", 1, "code"), Variant("CHF"));
  EXPECT_EQ(cell(ctx.Database(), "currencies", 2, "code"), Variant("USD"));
}

TEST(SchemaRegistryFiles, MalformedFilesNameFileAndLine) {
  // A table text holds the @table line, then one line per field with name, type, flags and caption
  // separated by tabs. A seed text holds its @table line, a line of field names, then the rows.
  const std::string good = "@table\tt\tT\nid\tautoinc\tkey\tID\nname\tstring\t-\tName\n";
  struct Case {
    const char* what;
    std::string table;
    std::string seed;
    const char* expected;
  } cases[] = {
      {"unknown type", "@table\tt\tT\nid\tautoinc\tkey\tID\nx\tnumber\t-\tX\n", "", "t.tsv:3"},
      {"unknown flag", "@table\tt\tT\nid\tautoinc\tkey\tID\nx\tstring\tbold\tX\n", "", "unknown flag"},
      {"no key", "@table\tt\tT\nx\tstring\t-\tX\n", "", "no key"},
      {"bad field name", "@table\tt\tT\nid\tautoinc\tkey\tID\nx;drop\tstring\t-\tX\n", "", "t.tsv:3"},
      {"seed field unknown", good, "@table\tt\nid\tnope\n1\tx\n", "unknown field 'nope'"},
      {"seed number", good + "n\tinteger\t-\tN\n", "@table\tt\nid\tn\n1\tabc\n", "s.tsv:3"},
      {"seed empty text for a number", good + "n\tinteger\t-\tN\n", "@table\tt\nid\tn\n1\t\"\"\n", "non-text"},
      {"seed cell count", good, "@table\tt\nid\tname\n1\n", "s.tsv:3"},
  };
  for (const auto& c : cases) {
    try {
      TSchemaRegistry registry({{"t.tsv", c.table}},
                               c.seed.empty() ? TSchemaRegistry::TFiles{} : TSchemaRegistry::TFiles{{"s.tsv", c.seed}});
      // Does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(SchemaRegistryFiles, SeedTellsEmptyTextFromNull) {
  TSchemaRegistry registry({{"t.tsv", "@table\tt\tT\nid\tautoinc\tkey\tID\na\tstring\t-\tA\nb\tstring\t-\tB\n"}},
                           {{"s.tsv", "@table\tt\nid\ta\tb\n1\t\"\"\t\n"}});
  Database db(":memory:");
  registry.CreateOrUpgrade(db, true);
  // The seed row's second cell is a pair of quotes, which stands for empty text, and its third
  // cell has nothing in it, which stands for Null.
  EXPECT_EQ(cell(db, "t", 1, "a"), Variant(""));
  EXPECT_TRUE(cell(db, "t", 1, "b").IsNull());
}

TEST(SchemaRegistryFiles, TheStampTellsOurFilesTheirFormatAndOthers) {
  // One table is enough, but it has to be "settings": that name is how a file without a stamp is
  // recognised as the host's own.
  TSchemaRegistry registry({{"settings.tsv", "@table\tsettings\tS\nid\tautoinc\tkey\tID\n"}}, {});
  // 1364741956 is kApplicationID in decimal. The statements hold literals, so raising kFileFormat
  // to 2 would make the "newer format" case acceptable and its numbers must then be raised too.
  struct Case {
    const char* Name;
    const char* Setup;    // statements run on a new database before the check
    // The foreign tables are listed by name, not in order of creation: photos is created first,
    // yet the message says "albums, photos".
    const char* Refusal;  // part of the message; "" when the file is accepted
  } cases[] = {
      {"empty", "", ""},
      {"made before the stamp", "CREATE TABLE settings (id INTEGER)", ""},
      {"stamped", "PRAGMA application_id = 1364741956; PRAGMA user_version = 1", ""},
      {"newer format", "PRAGMA application_id = 1364741956; PRAGMA user_version = 2",
       "was made by a newer version of qxhost (file format 2; this version knows up to 1)"},
      {"another program's stamp", "PRAGMA application_id = 7", "is not a qxhost database"},
      {"another program's tables", "CREATE TABLE photos (id INTEGER); CREATE TABLE albums (id INTEGER)",
       "is not a qxhost database (it holds other tables: albums, photos)"},
  };
  for (const auto& c : cases) {
    Database db(":memory:");
    if (*c.Setup) db.Exec(c.Setup);
    std::string message;
    try {
      CheckFileFormat(db);
    } catch (const EDatabaseError& e) {
      message = e.what();
    }
    // With no refusal expected, the message must still be empty, which means that no
    // EDatabaseError was raised.
    if (*c.Refusal == 0)
      EXPECT_EQ(message, "") << c.Name;
    else
      EXPECT_NE(message.find(c.Refusal), std::string::npos) << c.Name << ": " << message;
  }
  Database db(":memory:");
  // The file is stamped even when no seed is asked for, and the stamped file then passes the
  // check.
  registry.CreateOrUpgrade(db, false);
  EXPECT_EQ(db.HeaderValue("application_id"), kApplicationID);
  EXPECT_EQ(db.HeaderValue("user_version"), kFileFormat);
  EXPECT_NO_THROW(CheckFileFormat(db));
}

TEST_F(SchemaRegistryTest, PickListsAreKeptPerSchemaAndField) {
  IDBFieldSchema& schema = ctx.Schema();
  // One list is set with ASave true and the other with false; both must be readable afterwards.
  // The same field name in two schemas keeps two separate lists.
  schema.SetFieldListData("sales_sales", "ustcalctype", "0=exkl.\n1=inkl.", true);
  schema.SetFieldListData("sales_positions", "ustcalctype", "other", false);
  EXPECT_EQ(schema.GetFieldListData("SALES_SALES", "UstCalcType"), "0=exkl.\n1=inkl.");
  EXPECT_EQ(schema.GetFieldListData("sales_positions", "ustcalctype"), "other");
  // A field whose list was never set answers empty text instead of raising.
  EXPECT_EQ(schema.GetFieldListData("sales_sales", "stockstateid"), "");
}

// Covers both directions between numbers and Booleans (1 becomes true, true becomes 1) and the two
// ways to Null: an empty value, and a date that is not later than MinDateTime.
TEST(FieldTypeConversion, ValuesBecomeTheFieldsType) {
  struct Case {
    TQXFieldType type;
    Variant in;
    Variant out;
  } cases[] = {
      {ftBoolean, Variant(1), Variant(true)},
      {ftBoolean, Variant("False"), Variant(false)},
      {ftInteger, Variant("42"), Variant(42)},
      {ftLargeint, Variant(true), Variant(1)},
      {ftCurrency, Variant(3), Variant(3.0)},
      {ftString, Variant(12), Variant("12")},
      {ftDateTime, Variant(45000.5), Variant(TDateTime(45000.5))},
      {ftDate, Variant(MinDateTime), Variant::Null()},
      {ftInteger, Variant(), Variant::Null()},
  };
  for (const auto& c : cases) EXPECT_EQ(CoerceToFieldType(c.type, c.in, "f"), c.out) << c.in.AsString();
  try {
    // The field name serves only the error message, which must carry it so that the user can tell
    // which value was refused.
    CoerceToFieldType(ftInteger, Variant("abc"), "amount");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("amount"), std::string::npos);
  }
}

}  // namespace
}  // namespace qx::db
