/*
 * Checks filters mostly end to end: a record set gets its conditions in the custom filter
 * callback, is opened on an in-memory database, and the ids it delivers are compared. One test
 * calls the compiler directly to see the text and the parameters. The expected ids rest on the
 * rows the database is created with, so a change to those rows changes the results here. Schema
 * name and callback are set before Open, since the callback contributes to the query that Open
 * runs.
 */
#include "recordset/filter_sql.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host_context.h"

namespace qx {
namespace {

class CustomFilterTest : public ::testing::Test {
 protected:
  THostContext ctx{":memory:"};
  // GoogleTest makes a new fixture for each test, so rows inserted by one test are not there in
  // the next.
  void SetUp() override { ctx.CreateOrUpgradeDatabase(true); }

  // The DBIDs of the "articles" rows that the custom filter lets through.
  std::vector<int64_t> Filtered(const std::function<void(IDBSchemaFilters&)>& AFilter) {
    TQXRecordSet rs(nullptr);
    rs.SetSchemaName("articles");
    // AFilter is captured by reference, which holds because the record set does not outlive this
    // call.
    rs.SetOnCustomFilter([&](TQXCustomRecordSet* ASender) { AFilter(*ASender->GetActiveSchema()->Get_Filters()); });
    rs.Open();
    std::vector<int64_t> ids;
    // Ids are collected in record order and compared as vectors, so the order of the rows counts
    // as well.
    for (int32_t i = 0; i < rs.GetRecordCount(); ++i) ids.push_back(rs.GetDBIDByRecNo(i));
    return ids;
  }
};

// Articles: 1 Schreibtisch 249 (VAT 1, unit 1), 2 Bürostuhl 189 (1, 1), 3 Fachbuch 39.90 (2, 1),
// 4 Montage 65 (1, 2), 5 Kabelset 12.50 (1, 1); stock rows for articles 1, 2, 3 and 5.
TEST_F(CustomFilterTest, ConditionsRestrictTheLoadedRows) {
  // The LIKE cases show the pattern rules: "BUCH" finds Fachbuch anywhere and in any case, "buch"
  // as a prefix finds nothing, and a lone "%" is searched as a character that no description
  // contains. "1005" is in no description, so article 5 must come from the article number.
  struct Case {
    const char* what;
    std::function<void(IDBSchemaFilters&)> filter;
    std::vector<int64_t> ids;
  } cases[] = {
      {"none", [](IDBSchemaFilters&) {}, {1, 2, 3, 4, 5}},
      {"equal", [](IDBSchemaFilters& f) { f.AddFilter("unitid", Variant(2), fmEQ, flAnd); }, {4}},
      {"equal or less", [](IDBSchemaFilters& f) { f.AddFilter("price", Variant(39.9), fmEQLT, flAnd); }, {3, 5}},
      {"not equal", [](IDBSchemaFilters& f) { f.AddFilter("vatrateid", Variant(1), fmNE, flAnd); }, {3}},
      {"in list", [](IDBSchemaFilters& f) { f.AddFilter("id", Variant("1, 5"), fmIn, flAnd); }, {1, 5}},
      {"empty in list", [](IDBSchemaFilters& f) { f.AddFilter("id", Variant(""), fmIn, flAnd); }, {}},
      {"or group",
       [](IDBSchemaFilters& f) {
         // The price leaves articles 1 and 2, the group admits 2 and 3, so only 2 passes both.
         f.AddFilter("price", Variant(100), fmGT, flAnd);
         f.AddFilterGroup(fbOpen, flAnd);
         f.AddFilter("vatrateid", Variant(2), fmEQ, flAnd);
         f.AddFilter("id", Variant(2), fmEQ, flOr);
         f.AddFilterGroup(fbClose, flNone);
       },
       {2}},
      {"nested groups",
       [](IDBSchemaFilters& f) {
         // The inner group finds article 3 (unit 1 and VAT 2), and the OR after it adds article 4
         // (unit 2). Two opening brackets in a row also check that the first link in each level is
         // dropped.
         f.AddFilterGroup(fbOpen, flAnd);
         f.AddFilterGroup(fbOpen, flAnd);
         f.AddFilter("unitid", Variant(1), fmEQ, flAnd);
         f.AddFilter("vatrateid", Variant(2), fmEQ, flAnd);
         f.AddFilterGroup(fbClose, flNone);
         f.AddFilter("unitid", Variant(2), fmEQ, flOr);
         f.AddFilterGroup(fbClose, flNone);
       },
       {3, 4}},
      {"empty group restricts nothing",
       [](IDBSchemaFilters& f) {
         // The " OR (" already written is cut off again at the close, leaving just the condition
         // on id. Were the empty group taken as true, the OR would let all five articles through.
         f.AddFilter("id", Variant(4), fmEQ, flAnd);
         f.AddFilterGroup(fbOpen, flOr);
         f.AddFilterGroup(fbClose, flNone);
       },
       {4}},
      {"sub-select",
       [](IDBSchemaFilters& f) {
         // Reads as id IN (SELECT articleid ... WHERE booked >= 20). The inner filter is checked
         // against article_stock, not articles. Article 4 has no stock row and so cannot appear.
         IntfPtr<IDBSchemaFilterItem> item = f.AddFilter("id", Variant("articleid"), fmIn, flAnd);
         item->SetSubSelect("article_stock");
         item->Get_Filters()->AddFilter("booked", Variant(20), fmEQGT, flAnd);
       },
       {2, 3, 5}},
      {"like anywhere", [](IDBSchemaFilters& f) { f.AddFieldLikeFilter("descr", "BUCH", flAnd, true); }, {3}},
      {"like from the start", [](IDBSchemaFilters& f) { f.AddFieldLikeFilter("descr", "buch", flAnd, false); }, {}},
      {"like wildcards are text", [](IDBSchemaFilters& f) { f.AddFieldLikeFilter("descr", "%", flAnd, true); }, {}},
      {"like over several fields",
       [](IDBSchemaFilters& f) { f.AddMultiFieldLikeFilter("1005", "descr, articlenumber", flAnd, true); },
       {5}},
      {"is null",
       [](IDBSchemaFilters& f) { f.AddFilter("globalrecuid", Variant(), fmIsNull, flAnd); },
       {1, 2, 3, 4, 5}},
  };
  // The case name is printed on a mismatch, and the loop goes on to the remaining cases.
  for (const auto& c : cases) EXPECT_EQ(Filtered(c.filter), c.ids) << c.what;
}

// The modules pass the host's ordinals (filter type 1 equal, 5 equal or less, 8 in; link 1 and,
// 2 or; bracket 1 open, 2 close) and call the tools on the schema as well as on a filter list.
TEST_F(CustomFilterTest, TheSchemaTakesTheFilterToolsWithTheModulesOrdinals) {
  // Casting plain numbers pins the enum values: reordering an enum would break these cases even
  // though the named constants still compile.
  const auto type = [](int AOrdinal) { return static_cast<TQXFilterType>(AOrdinal); };
  const auto link = [](int AOrdinal) { return static_cast<TQXFilterLink>(AOrdinal); };
  const auto bracket = [](int AOrdinal) { return static_cast<TQXFilterBracket>(AOrdinal); };
  struct Case {
    const char* what;
    std::function<void(IDBFieldSchemaItem&)> filter;
    std::vector<int64_t> ids;
  } cases[] = {
      {"(vat = 2 or id in 1,5) and price <= 100",
       [&](IDBFieldSchemaItem& s) {
         // The group admits 3 by its VAT rate and 1 and 5 by id; the price limit then drops 1,
         // which costs 249. The VAT value is passed as text and converted to the field's type.
         s.AddFilterGroup(bracket(1), link(1));
         s.AddFilter("vatrateid", Variant("2"), type(1), link(1));
         s.AddFilter("id", Variant("1,5"), type(8), link(2));
         // The link on a closing bracket is not used; the next condition's own link joins it to
         // the group.
         s.AddFilterGroup(bracket(2), link(1));
         s.AddFilter("price", Variant(100), type(5), link(1));
       },
       {3, 5}},
      {"id = -1 yields no row", [&](IDBFieldSchemaItem& s) { s.AddFilter("id", Variant(-1), type(1), link(1)); }, {}},
      {"text in one field", [&](IDBFieldSchemaItem& s) { s.AddFieldLikeFilter("descr", "stuhl", link(1), true); }, {2}},
      {"text in several fields",
       [&](IDBFieldSchemaItem& s) {
         // Unit 1 alone leaves 1, 2, 3 and 5, so the text search must keep all four. No
         // description starts with "a-100", so the match has to come from the article number,
         // regardless of case.
         s.AddFilter("unitid", Variant(1), type(1), link(1));
         s.AddMultiFieldLikeFilter("a-100", "descr, articlenumber", link(1), false);
       },
       {1, 2, 3, 5}},
  };
  for (const auto& c : cases) {
    TQXRecordSet rs(nullptr);
    rs.SetSchemaName("articles");
    // Hands over the schema itself rather than its filter list, so the calls take the schema's own
    // versions of the tools.
    rs.SetOnCustomFilter([&](TQXCustomRecordSet* ASender) { c.filter(*ASender->GetActiveSchema()); });
    rs.Open();
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < rs.GetRecordCount(); ++i) ids.push_back(rs.GetDBIDByRecNo(i));
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

// The list grows from "1" to "1,2,...,40". Rounding up the marker count keeps the number of
// statement texts small, and the repeated last value must not alter the rows found.
TEST_F(CustomFilterTest, ListsOfEveryLengthShareAFewStatements) {
  std::string list;
  size_t before = 0;
  for (int n = 1; n <= 40; ++n) {
    list += (n > 1 ? "," : "") + std::to_string(n);
    std::vector<int64_t> expected;
    // Only ids 1 to 5 exist, so from n = 5 on the result stays the same.
    for (int64_t id = 1; id <= std::min(n, 5); ++id) expected.push_back(id);
    EXPECT_EQ(Filtered([&](IDBSchemaFilters& f) { f.AddFilter("id", Variant(list), fmIn, flAnd); }), expected) << n;
    // Counted after the first query, so statements cached before it and the one-marker shape are
    // left out of the difference.
    if (n == 1) before = ctx.Database().CachedStatementCount();
  }
  // Lengths 2 to 40 need six more shapes: 2, 4, 8, 16, 32 and 64 markers.
  EXPECT_LE(ctx.Database().CachedStatementCount() - before, 6u);
}

TEST_F(CustomFilterTest, OwnFiltersAndCustomFiltersBothApply) {
  TQXRecordSet rs(nullptr);
  rs.SetSchemaName("articles");
  // This filter leaves 1, 2, 3 and 5, and the custom one finds only 3. Its flOr is the first link
  // in its list and is therefore dropped; joined by OR, the two would give four rows instead of
  // one.
  rs.GetFilters()->AddFilter("unitid", Variant(1));
  rs.SetOnCustomFilter([](TQXCustomRecordSet* s) {
    s->GetActiveSchema()->Get_Filters()->AddFilter("vatrateid", Variant(2), fmEQ, flOr);
  });
  rs.Open();
  ASSERT_EQ(rs.GetRecordCount(), 1);
  EXPECT_EQ(rs.GetDBIDByRecNo(0), 3);
  // The active schema is made afresh for every query, so conditions do not pile up.
  rs.Refresh();
  // One condition after two runs of the callback shows that the list started empty again. The
  // registry's shared schema must stay without filters, or they would leak into other record sets.
  EXPECT_EQ(rs.GetActiveSchema()->Get_Filters()->Get_Count(), 1);
  EXPECT_EQ(ctx.Schema().SchemaOrFail("articles").Filters()->Count(), 0);
}

TEST_F(CustomFilterTest, TheOrderOfABillIsFoundThroughASubSelectOnTheTag) {
  int64_t order = 0, other = 0, bill = 0;
  // Two orders are inserted but the bill refers only to the first; the second must not be found.
  for (int64_t* id : {&order, &other}) {
    TClientSQL insert(nullptr);
    insert.SetSchemaName("sales_sales");
    insert.GetFields()->AddField("saletype", Variant(0));
    insert.ExecuteSQL(*id);
  }
  TClientSQL insert(nullptr);
  insert.SetSchemaName("sales_sales");
  insert.GetFields()->AddField("saletype", Variant(1));
  insert.GetFields()->AddField("parentsalesid", Variant(static_cast<long long>(order)));
  insert.GetFields()->AddField("billid", Variant(77));
  insert.ExecuteSQL(bill);

  TQXRecordSet rs(nullptr);
  rs.SetSchemaName("sales_sales");
  // The tag carries the bill's id into the callback, which captures nothing, so it has to be set
  // before Open.
  rs.SetTag(77);
  rs.SetOnCustomFilter([](TQXCustomRecordSet* s) {
    // The table is queried within itself: id IN (SELECT parentsalesid ... WHERE billid = 77). The
    // bill is the one row with that billid, and its parent is the order.
    IntfPtr<IDBSchemaFilterItem> item =
        s->GetActiveSchema()->Get_Filters()->AddFilter("id", Variant("parentsalesid"), fmIn, flAnd);
    item->SetSubSelect("sales_sales");
    item->Get_Filters()->AddFilter("billid", Variant(s->Tag()), fmEQ, flAnd);
  });
  rs.Open();
  ASSERT_EQ(rs.GetRecordCount(), 1);
  EXPECT_EQ(rs.GetDBIDByRecNo(0), order);
  EXPECT_NE(order, other);
}

// Each message must name the culprit, such as the field, table or bracket state, so that the
// filter's author can find it.
TEST_F(CustomFilterTest, FaultyConditionsRaiseClearErrors) {
  struct Case {
    const char* what;
    std::function<void(IDBSchemaFilters&)> filter;
    const char* message;
  } cases[] = {
      {"unknown field", [](IDBSchemaFilters& f) { f.AddFilter("colour", Variant(1), fmEQ, flAnd); }, "colour"},
      {"unknown inner table",
       [](IDBSchemaFilters& f) { f.AddFilter("id", Variant("id"), fmIn, flAnd)->SetSubSelect("nowhere"); }, "nowhere"},
      {"unknown inner column",
       [](IDBSchemaFilters& f) { f.AddFilter("id", Variant("x;y"), fmIn, flAnd)->SetSubSelect("article_stock"); },
       "x;y"},
      {"bracket not closed", [](IDBSchemaFilters& f) { f.AddFilterGroup(fbOpen, flAnd); }, "not closed"},
      {"bracket not opened", [](IDBSchemaFilters& f) { f.AddFilterGroup(fbClose, flAnd); }, "not opened"},
      {"list item no number", [](IDBSchemaFilters& f) { f.AddFilter("id", Variant("1,x"), fmIn, flAnd); }, "'id'"},
  };
  for (const auto& c : cases) {
    try {
      Filtered(c.filter);
      // Without this a filter that raises nothing would pass unnoticed. It records the failure
      // without leaving the loop.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST_F(CustomFilterTest, ValuesNeverReachTheQueryText) {
  TQXFilterList filters;
  // A value with quotes and SQL in it must come back unchanged as a parameter, with only a
  // placeholder in the text.
  filters.AddFilter("descr", Variant("x' OR '1'='1"));
  filters.AddFilter("id", Variant("1,2"), fmIn);
  filters.AddFieldLikeFilter("articlenumber", "A-'", flOr, true);
  std::string sql;
  std::vector<Variant> params;
  ASSERT_TRUE(
      recordset::AppendFilterCondition(&filters, ctx.Schema().SchemaOrFail("articles"), ctx.Schema(), sql, params));
  // No brackets appear around the mixed AND and OR, because only AddFilterGroup and the compiler's
  // outer pair write them.
  EXPECT_EQ(sql, "(\"descr\" = ? AND \"id\" IN (?, ?) OR \"articlenumber\" LIKE ? ESCAPE '\\')");
  // The list "1,2" arrives as two numbers, converted to the type of id, and the LIKE value already
  // carries its wildcards.
  EXPECT_EQ(params, (std::vector<Variant>{Variant("x' OR '1'='1"), Variant(1), Variant(2), Variant("%A-'%")}));
  TQXFilterList empty;
  std::string none;
  EXPECT_FALSE(
      recordset::AppendFilterCondition(&empty, ctx.Schema().SchemaOrFail("articles"), ctx.Schema(), none, params));
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace qx
