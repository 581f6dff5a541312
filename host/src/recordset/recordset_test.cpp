/*
 * Checks how a TQXRecordSet loads, edits, saves, deletes, refreshes, clones and rolls back rows,
 * against an in-memory database built anew for each test. Most tests follow one path: open a set
 * on a table, write cells in its cache, save, then compare the cache with what SQL reads from the
 * table itself. Cached and Stored give both sides the same "id:value" form, so they can be
 * compared directly. The transaction tests add a third view, a snapshot taken before the work, to
 * which cache and table must both return when the work is not ended or committed. Record numbers
 * count from 0 and database ids from 1, so in an unsorted set of sample rows record n holds id n +
 * 1.
 */
#include "host/recordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db/database.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/scope_guard.h"
#include "host/transaction.h"
#include "host_context.h"

namespace qx {
namespace {

// Fixture shared by all tests here. GoogleTest constructs a new object for each test, so each
// starts with its own database and no test sees another's writes.
class RecordSetTest : public ::testing::Test {
 protected:
  // Declared in the fixture, so it outlives the sets that the test bodies create as locals.
  THostContext ctx{":memory:"};
  // The expected values rest on the rows present after this call: articles 1 to 5, units "1:Stk"
  // and "2:Std", four payment terms and four stock rows. A change to those rows breaks literals
  // throughout the tests.
  void SetUp() override { ctx.CreateOrUpgradeDatabase(true); }

  // Opens a set without filter, order or options, so it holds the whole table. The caller owns the
  // set, and no host context is set on it: it works on the fixture's database.
  std::unique_ptr<TQXRecordSet> OpenSet(const std::string& schema) {
    auto rs = std::make_unique<TQXRecordSet>(nullptr);
    rs->SetSchemaName(schema);
    rs->Open();
    return rs;
  }

  // The rows of a table as the database holds them: "id:value" of one field, by id.
  std::vector<std::string> Stored(const std::string& table, const std::string& field) {
    // Reads past all record sets, which is what lets a test tell a saved value from one that is
    // only cached. Tests index the result with id - 1, which holds only while the ids run from 1
    // without gaps.
    std::vector<std::string> rows;
    auto& st = ctx.Database().Prepare("SELECT id, " + db::QuoteIdentifier(field) + " FROM " +
                                      db::QuoteIdentifier(table) + " ORDER BY id");
    while (st.Step()) rows.push_back(st.Column(0).AsString() + ":" + st.Column(1).AsString());
    // Prepare returns a reference, so the statement is not destroyed here; Reset leaves it at its
    // start instead of at the end of this read.
    st.Reset();
    return rows;
  }

  // The rows of a record set: "id:value" of one field, by record number.
  static std::vector<std::string> Cached(TQXCustomRecordSet& rs, const std::string& field) {
    // Rows come in the set's own order, so they match Stored only when the set is in id order. A
    // record not yet saved shows the id 0.
    std::vector<std::string> rows;
    for (int32_t i = 0; i < rs.GetRecordCount(); ++i)
      rows.push_back(std::to_string(rs.GetDBIDByRecNo(i)) + ":" + rs.ValueByName(i, field).GetAsString());
    return rows;
  }

  // Every cell of every record of a set, with the record's editing mark.
  static std::vector<std::string> Snapshot(TQXCustomRecordSet& rs) {
    // The mark is part of the text, so two sets with equal cells but different editing states
    // compare as different. Values are compared as text, so a difference of type alone may not
    // show.
    std::vector<std::string> rows;
    for (int32_t r = 0; r < rs.GetRecordCount(); ++r) {
      std::string row = rs.IsRecordEditing(r) ? "editing" : "posted";
      for (int32_t f = 0; f < rs.GetFieldCount(); ++f) row += "|" + VarToStr(rs.ValueByIndex(r, f).GetAsVariant());
      rows.push_back(row);
    }
    return rows;
  }

  // Gives the ids in record order, so it checks both which rows a set holds and how they are
  // sorted.
  static std::vector<int64_t> Ids(TQXCustomRecordSet& rs) {
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < rs.GetRecordCount(); ++i) ids.push_back(rs.GetDBIDByRecNo(i));
    return ids;
  }
};

// A filter value changed after opening takes effect at the next Refresh, whether it is changed
// through the pointer AddFilter returned or through the filter list.
TEST_F(RecordSetTest, HoldsTheRowsOfItsFiltersAndRefiltersWhenAValueChanges) {
  auto rs = std::make_unique<TQXRecordSet>(nullptr);
  rs->SetSchemaName("articles");
  TQXFilterItem* vat = rs->GetFilters()->AddFilter("vatrateid", Variant(1));
  rs->Open();
  // Article 3 is the only one with another rate, so the value 2 must give the complement of this
  // list and 3 must give nothing.
  EXPECT_EQ(Ids(*rs), (std::vector<int64_t>{1, 2, 4, 5}));
  struct Case {
    Variant value;
    std::vector<int64_t> ids;
  } cases[] = {
      {Variant(2), {3}},
      {Variant("1"), {1, 2, 4, 5}},  // a text value compares as the field's number
      {Variant(3), {}},
  };
  for (const auto& c : cases) {
    vat->SetValue(c.value);
    rs->Refresh(true);
    EXPECT_EQ(Ids(*rs), c.ids) << c.value.AsString();
  }
  // Item 0 is the filter that vat points to; this reaches it through the list instead of the
  // pointer.
  rs->GetFilters()->GetItems(0)->SetAsInteger(2);
  // Filters combine with AND: article 3 has rate 2 and costs 39.9, which is at least 30. Combined
  // with OR, article 1 at 249 would be in the result as well.
  rs->GetFilters()->AddFilter("price", Variant(30), fmEQGT);
  rs->Refresh();
  EXPECT_EQ(Ids(*rs), (std::vector<int64_t>{3}));
  rs->GetFilters()->Clear();
  rs->Refresh();
  EXPECT_EQ(rs->GetRecordCount(), 5);
}

// Record -1 is what GetActiveRecNo returns when no record is active, so code can read through it
// without asking first. Reads give the empty value of the type asked for; writes raise.
TEST_F(RecordSetTest, RecordMinusOneReadsEmptyWithoutError) {
  auto rs = OpenSet("sales_sales");
  EXPECT_EQ(rs->GetDBIDByRecNo(-1), 0);
  // The first number past the end also reads as id 0, while ValueByIndex below raises for that
  // same number. Only -1 is a quiet record for cells.
  EXPECT_EQ(rs->GetDBIDByRecNo(rs->GetRecordCount()), 0);
  TFieldDataAccess cell = rs->ValueByName(-1, "billdate");
  EXPECT_EQ(cell.GetAsString(), "");
  EXPECT_EQ(cell.GetAsInteger(), 0);
  EXPECT_EQ(cell.GetRealValue(), 0);
  EXPECT_EQ(cell.GetAsFloat(), 0.0);
  EXPECT_FALSE(cell.GetAsBoolean());
  EXPECT_TRUE(cell.GetAsVariant().IsClear());
  EXPECT_EQ(cell.GetAsDateTime(), MinDateTime);
  // A write must not vanish silently, so the cell that reads as empty refuses to be set.
  EXPECT_THROW(cell.SetAsInteger(1), EDatabaseError);
  EXPECT_EQ(rs->GetFieldIndex("no_such_field"), -1);
  EXPECT_EQ(rs->GetRecNoByDBID(999), -1);
  // 0 is the id an unsaved record reports, so it identifies no row and the search gives -1.
  EXPECT_EQ(rs->GetRecNoByDBID(0), -1);
  EXPECT_THROW(rs->ValueByName(0, "no_such_field"), EDatabaseError);
  EXPECT_THROW(rs->ValueByIndex(rs->GetRecordCount(), 0), EListError);
}

// The schema, not the SQL storage type, decides what a cell returns: a flag comes back as a
// boolean though the table holds an integer.
TEST_F(RecordSetTest, CellsAreTypedByTheSchema) {
  auto rs = OpenSet("bill_paymentterms");
  ASSERT_EQ(rs->GetRecordCount(), 4);
  EXPECT_EQ(rs->ValueByName(0, "isdefault").GetAsVariant(), Variant(true));
  EXPECT_EQ(rs->ValueByName(0, "billpercent").GetAsVariant(), Variant(100.0));
  EXPECT_EQ(rs->ValueByName(0, "paydiscountvaliddays").GetAsVariant(), Variant(0));
  EXPECT_EQ(rs->ValueByName(0, "billclientpluginguid").GetAsVariant(), Variant(""));

  auto sales = OpenSet("sales_sales");
  const TDateTime day = EncodeDate(2024, 3, 31);
  // The three writes cover a date, a flag set through an integer, and MinDateTime, which stands
  // for no date.
  sales->ValueByName(0, "billdate", true).SetAsDateTime(day);
  sales->ValueByName(0, "hidebasevat", true).SetAsInteger(1);
  sales->ValueByName(0, "validdate", true).SetAsDateTime(MinDateTime);
  sales->SaveRecordNumber(0);
  // Asks SQLite itself for the storage types, since reading through the set would hide them behind
  // the schema's conversion.
  auto& st = ctx.Database().Prepare(
      "SELECT billdate, typeof(billdate), hidebasevat, typeof(hidebasevat), "
      "validdate IS NULL FROM sales_sales WHERE id = 1");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Column(0), Variant(day.Value));
  EXPECT_EQ(st.Column(1), Variant("real"));
  EXPECT_EQ(st.Column(2), Variant(1));
  EXPECT_EQ(st.Column(3), Variant("integer"));
  // Column 4 is the result of the IS NULL test, so 1 means that MinDateTime was stored as Null.
  EXPECT_EQ(st.Column(4), Variant(1));
  st.Reset();
  // Without the reload the checks below would read the cells as they were written, not as they
  // come back from the table.
  sales->Refresh();
  EXPECT_EQ(sales->ValueByName(0, "billdate").GetAsDateTime(), day);
  EXPECT_EQ(sales->ValueByName(0, "billdate").GetAsFloat(), day.Value);
  EXPECT_EQ(sales->ValueByName(0, "hidebasevat").GetAsVariant(), Variant(true));
  // A Null date reads as MinDateTime again, so the value survives the round trip; IsNull is what
  // tells that nothing is stored.
  EXPECT_EQ(sales->ValueByName(0, "validdate").GetAsDateTime(), MinDateTime);
  EXPECT_TRUE(sales->ValueByName(0, "validdate").IsNull());
}

// A value that cannot be converted to the field's type raises before the cell is touched: the
// price still reads 249 after "twelve".
TEST_F(RecordSetTest, BadValuesRaiseAndKeepTheCell) {
  auto rs = OpenSet("articles");
  EXPECT_THROW(rs->ValueByName(0, "price", true).SetAsString("twelve"), EConvertError);
  EXPECT_EQ(rs->ValueByName(0, "price").GetAsFloat(), 249.0);
  // The key is given by the database on insert, so a cell write to it is refused whatever the
  // value.
  EXPECT_THROW(rs->ValueByName(0, "id", true).SetAsInteger(77), EDatabaseError);
  EXPECT_FALSE(rs->ValueByName(0, "descr").IsNull());
  try {
    rs->ValueByName(0, "weight", true).SetAsString("heavy");
    FAIL();
  } catch (const EConvertError& e) {
    // The message has to name the field, since the text "heavy" alone would not tell which cell
    // was meant.
    EXPECT_NE(std::string(e.what()).find("weight"), std::string::npos);
  }
}

// Follows a new record from the cache to its row: appended behind records 0 to 4, with id 0 until
// the save inserts it and hands back the next id, 6.
TEST_F(RecordSetTest, AddedRecordIsInsertedAndGetsItsNewDBID) {
  auto rs = OpenSet("articles");
  const int32_t rec = rs->AddRecord(false, true, true, true);
  EXPECT_EQ(rec, 5);
  EXPECT_EQ(rs->GetActiveRecNo(), rec);
  EXPECT_TRUE(rs->IsRecordEditing(rec));
  EXPECT_EQ(rs->GetDBIDByRecNo(rec), 0);
  rs->ValueByName(rec, "articlenumber", true).SetAsString("A-2000");
  rs->ValueByName(rec, "unitid", true).SetRealValue(2);
  rs->ValueByName(rec, "price", true).SetAsFloat(9.5);
  rs->PostEditRecord(rec);
  EXPECT_FALSE(rs->IsRecordEditing(rec));
  const int64_t id = rs->SaveRecordNumber(rec, false, false);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(rs->GetDBIDByRecNo(rec), id);
  EXPECT_EQ(rs->GetActiveDBID(), id);
  // The lookup by id must know the record as soon as the save has given it one, without a refresh.
  EXPECT_EQ(rs->GetRecNoByDBID(id, true), rec);
  EXPECT_EQ(Stored("articles", "articlenumber").back(), "6:A-2000");
  EXPECT_EQ(Stored("articles", "unitid").back(), "6:2");
  // The set did not write these two cells here; the save filled them in, and the cache shows them
  // without reading the row again.
  EXPECT_FALSE(rs->ValueByName(rec, "creadate").IsNull());
  EXPECT_FALSE(rs->ValueByName(rec, "lastchangedtsp").IsNull());
  // The cached stamp must equal the stored one. Both sides go through the same number to text
  // conversion, so the comparison is exact.
  EXPECT_EQ(Stored("articles", "lastchangedtsp").back(),
            "6:" + Variant(rs->ValueByName(rec, "lastchangedtsp").GetAsFloat()).AsString());
  // Saving a record without changes writes nothing.
  const uint64_t count = ctx.Database().ChangeCount("articles");
  // The database's change count for the table stays the same, which proves that no statement wrote
  // to it; the id is returned all the same.
  EXPECT_EQ(rs->SaveRecordNumber(rec), id);
  EXPECT_EQ(ctx.Database().ChangeCount("articles"), count);
}

// Empty text and Null are different values on every path: the first insert, a repeated insert, an
// update and a filter.
TEST_F(RecordSetTest, AnEmptyTextIsStoredAndFoundAsAnEmptyTextNotNull) {
  auto rs = OpenSet("units");
  const int32_t text = rs->AddRecord();
  rs->ValueByName(text, "title", true).SetAsString("Kiste");
  rs->SaveRecordNumber(text);
  const int32_t empty = rs->AddRecord();  // inserted through the statement the first insert made
  rs->ValueByName(empty, "title", true).SetAsString("");
  const int64_t empty_id = rs->SaveRecordNumber(empty);
  rs->AddRecord();  // title stays Null
  rs->SaveRecordNumber(rs->GetRecordCount() - 1);
  rs->ValueByName(0, "title", true).SetAsString("");  // an update to the empty text
  rs->SaveRecordNumber(0);
  auto& st = ctx.Database().Prepare("SELECT id FROM units WHERE title = '' ORDER BY id");
  std::vector<int64_t> stored;
  while (st.Step()) stored.push_back(st.ColumnInt64(0));
  st.Reset();
  // After the two sample units, "Kiste" gets id 3, the empty title 4 and the Null title 5. So the
  // query must find 1, emptied by the update, and 4, but not 5.
  EXPECT_EQ(stored, (std::vector<int64_t>{1, empty_id}));
  // A filter on an empty text has to compare with it; treated as no filter at all, it would return
  // every unit.
  TQXRecordSet filtered(nullptr);
  filtered.SetSchemaName("units");
  filtered.GetFilters()->AddFilter("title", Variant(""));
  filtered.Open();
  EXPECT_EQ(Ids(filtered), stored);
}

// A save names only the cells changed in the cache. Were the whole cached row written, the old
// price would overwrite the 199 that came from outside.
TEST_F(RecordSetTest, UpdateWritesOnlyTheChangedCells) {
  auto rs = OpenSet("articles");
  const int32_t rec = rs->GetRecNoByDBID(2);
  rs->ValueByName(rec, "descr", true).SetAsString("Drehstuhl");
  // Another writer changes a different cell of the same row meanwhile.
  ctx.Database().Exec("UPDATE articles SET price = 199 WHERE id = 2");
  EXPECT_EQ(rs->SaveRecordNumber(rec), 2);
  EXPECT_EQ(Stored("articles", "descr")[1], "2:Drehstuhl");
  // The set's own cache was not refreshed in between, so this value can only have survived because
  // the update left the column out.
  EXPECT_EQ(Stored("articles", "price")[1], "2:199");
  EXPECT_FALSE(Stored("articles", "lastchangedtsp")[1].ends_with(":"));
}

// Runs twelve rounds of change, save and compare, one for each entry in sets. The first and last
// entries are the same, so the last round comes back to a set of cells after many others; "descr",
// "price" also appears in both orders.
TEST_F(RecordSetTest, UpdatesOfManySetsOfChangedCellsEachWriteTheirOwn) {
  // Rows change different sets of cells (some the stamp too) in turns, more sets than the set
  // keeps statements for; another writer's cells outside each set stay.
  const std::vector<std::vector<const char*>> sets = {{"descr"},
                                                      {"price"},
                                                      {"descr", "price"},
                                                      {"weight"},
                                                      {"price", "descr"},
                                                      {"articlenumber"},
                                                      {"pricebuy"},
                                                      {"weight", "pricebuy"},
                                                      {"descr", "weight", "price"},
                                                      {"lastchangedtsp", "descr"},
                                                      {"unitid"},
                                                      {"descr"}};
  const std::vector<const char*> fields = {"descr", "price", "weight", "articlenumber", "pricebuy", "unitid"};
  auto rs = OpenSet("articles");
  int n = 0;
  for (const auto& set : sets) {
    // Rounds walk through the five articles again and again: round 7 works on record 2, which is
    // id 3, and record 0 gets rounds 0, 5 and 10.
    const int32_t rec = n % rs->GetRecordCount();
    const int64_t id = rs->GetDBIDByRecNo(rec);
    // Changes the row behind the set's back in each round. The cache does not learn of it, so an
    // update that wrote too much would put an old pricebuy over the 7.
    ctx.Database().Exec("UPDATE articles SET pricebuy = 7 WHERE id = " + std::to_string(id));
    for (const char* f : set) {
      // A caller's own stamp of 1000 goes into the cell here, to see below whether it or the
      // save's stamp ends up in the row.
      if (std::string(f) == "lastchangedtsp")
        rs->ValueByName(rec, f, true).SetAsDateTime(TDateTime(1000.0));
      else if (std::string(f) == "descr" || std::string(f) == "articlenumber")
        rs->ValueByName(rec, f, true).SetAsString(std::string(f) + std::to_string(n));
      else
        rs->ValueByName(rec, f, true).SetAsInteger(100 + n);
    }
    rs->SaveRecordNumber(rec);
    for (const char* f : fields) {
      // Compares the texts, since == on two const char pointers would compare addresses.
      const bool written =
          std::find_if(set.begin(), set.end(), [&](const char* w) { return std::string(w) == f; }) != set.end();
      const std::string stored = Stored("articles", f)[static_cast<size_t>(id - 1)];
      // Fields other than pricebuy are written by this set alone, so cache and table must agree
      // whether or not the round changed them. pricebuy agrees only in rounds that write it: round
      // 6 stores 106 on id 2, whereas round 0 must leave the 7 on id 1.
      if (written || std::string(f) != "pricebuy")
        EXPECT_EQ(stored, Cached(*rs, f)[static_cast<size_t>(rec)]) << n << " " << f;
      else
        EXPECT_EQ(stored, std::to_string(id) + ":7") << n << " " << f;
    }
    // The save puts its own stamp over the one the caller wrote, so the 1000 from round 9 never
    // reaches the row of id 5.
    EXPECT_NE(Stored("articles", "lastchangedtsp")[static_cast<size_t>(id - 1)], std::to_string(id) + ":1000") << n;
    ++n;
  }
}

// SetValue converts to the field's type, so the text "2.5" becomes a number and the number 7 a
// text, and it refuses the same writes as a cell handle.
TEST_F(RecordSetTest, SetValueWritesLikeACellHandle) {
  auto rs = OpenSet("articles");
  rs->SetValue(0, rs->GetFieldIndex("weight"), Variant("2.5"));
  rs->SetValue(0, rs->GetFieldIndex("descr"), Variant(7));
  EXPECT_TRUE(rs->IsRecordEditing(0));
  EXPECT_EQ(rs->ValueByName(0, "weight").GetAsVariant(), Variant(2.5));
  EXPECT_EQ(rs->ValueByName(0, "descr").GetAsVariant(), Variant("7"));
  EXPECT_THROW(rs->SetValue(0, rs->GetFieldIndex("weight"), Variant("heavy")), EConvertError);
  EXPECT_THROW(rs->SetValue(0, rs->GetFieldIndex("id"), Variant(9)), EDatabaseError);
  // A missing record and a missing field raise different types: -1 gives EDatabaseError, while a
  // field index one past the end gives EListError.
  EXPECT_THROW(rs->SetValue(-1, rs->GetFieldIndex("descr"), Variant("x")), EDatabaseError);
  EXPECT_THROW(rs->SetValue(0, rs->GetFieldCount(), Variant("x")), EListError);
  // The refused writes above must not spoil the pending ones: the weight set first is still saved.
  rs->SaveRecordNumber(0);
  EXPECT_EQ(Stored("articles", "weight")[0], "1:2.5");
}

// A unit of work belongs to one database, not to the program, so two sets on different databases
// must answer independently.
TEST_F(RecordSetTest, InUnitOfWorkTellsWhetherTheSetsDatabaseHasOneOpen) {
  auto rs = OpenSet("articles");
  THostContext other(":memory:");
  other.CreateOrUpgradeDatabase(true);
  // Declared after the context it uses, so it is destroyed before it.
  TQXRecordSet elsewhere(nullptr);
  elsewhere.SetHostContext(&other);
  elsewhere.SetSchemaName("articles");
  EXPECT_FALSE(rs->InUnitOfWork());
  {
    // Takes no context, and the checks show that it opens on the fixture's database, the one rs
    // works on.
    THostTransaction transaction;
    EXPECT_TRUE(rs->InUnitOfWork());
    EXPECT_FALSE(elsewhere.InUnitOfWork());
  }
  EXPECT_FALSE(rs->InUnitOfWork());
  // A manual store change counts as a unit of work too, even on a set that was never opened.
  elsewhere.BeginManualStoreChange();
  EXPECT_TRUE(elsewhere.InUnitOfWork());
  EXPECT_FALSE(rs->InUnitOfWork());
  elsewhere.EndManualStoreChange();
  EXPECT_FALSE(elsewhere.InUnitOfWork());
}

// An update that finds no row raises instead of passing as saved, and the cell keeps the user's
// text so that it is not lost.
TEST_F(RecordSetTest, UpdateOfARowDeletedElsewhereRaisesAndKeepsTheChange) {
  auto rs = OpenSet("articles");
  rs->ValueByName(0, "descr", true).SetAsString("changed");
  ctx.Database().Exec("DELETE FROM articles WHERE id = 1");
  EXPECT_THROW(rs->SaveRecordNumber(0), EDatabaseError);
  EXPECT_EQ(rs->ValueByName(0, "descr").GetAsString(), "changed");
}

// Deleting shifts the later records down by one, so the active record number has to move to stay
// on the same row.
TEST_F(RecordSetTest, DeleteRecordRemovesTheRowAndRenumbers) {
  auto rs = OpenSet("articles");
  rs->SetActiveRecNo(3);
  rs->DeleteRecord(1, false, -1);
  EXPECT_EQ(Ids(*rs), (std::vector<int64_t>{1, 3, 4, 5}));
  // Active was record 3, id 4. With record 1 gone that row is record 2, and the active id is still
  // 4.
  EXPECT_EQ(rs->GetActiveDBID(), 4);  // the active record stays on its row
  EXPECT_EQ(Stored("articles", "id"), (std::vector<std::string>{"1:1", "3:3", "4:4", "5:5"}));
  rs->DeleteRecord(rs->GetActiveRecNo());
  // Once the active row itself is deleted, no neighbour takes its place; the active number becomes
  // -1.
  EXPECT_EQ(rs->GetActiveRecNo(), -1);
  // An unsaved record only leaves the set.
  const int32_t rec = rs->AddRecord();
  rs->DeleteRecord(rec);
  EXPECT_EQ(rs->GetRecordCount(), 3);
  EXPECT_EQ(Stored("articles", "id").size(), 3u);
}

// CheckForRefresh reloads only when the set's table was written since the set last read it, and
// its result tells whether it did.
TEST_F(RecordSetTest, RefreshSeesWritesOfAnotherRecordSet) {
  auto reader = OpenSet("articles");
  auto writer = OpenSet("articles");
  EXPECT_FALSE(reader->CheckForRefresh({}, true));
  writer->ValueByName(0, "descr", true).SetAsString("Stehpult");
  writer->SaveRecordNumber(0);
  // The writer's own save leaves it current; the reader is not.
  EXPECT_FALSE(writer->CheckForRefresh({}, true));
  int refreshed = 0;
  // The handler counts real reloads, so the test sees that one stale check causes exactly one
  // event.
  reader->SetOnAfterRefreshed([&](TQXCustomRecordSet*) { ++refreshed; });
  EXPECT_TRUE(reader->CheckForRefresh({}, true));
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(reader->ValueByName(0, "descr").GetAsString(), "Stehpult");
  EXPECT_FALSE(reader->CheckForRefresh({}, true));
  // Nothing has changed since the last check, but the forced mode reloads anyway and reports true.
  EXPECT_TRUE(reader->CheckForRefresh(TZOKDBRefreshCheckModes{rcmForceReload}, true));
  // Writes of other tables do not concern the set.
  auto units = OpenSet("units");
  units->ValueByName(0, "title", true).SetAsString("Stück");
  units->SaveRecordNumber(0);
  // Changes are tracked by table, so the saved unit leaves the article set current.
  EXPECT_FALSE(reader->CheckForRefresh({}, true));
  // A closed set opens on the check when asked to.
  reader->Close();
  // The second argument decides about a closed set: false leaves it closed and reports nothing
  // done, true opens it and counts that as a refresh.
  EXPECT_FALSE(reader->CheckForRefresh({}, false));
  EXPECT_TRUE(reader->CheckForRefresh({}, true));
  EXPECT_TRUE(reader->GetActive());
}

// A clone takes over the source's open state, rows, order and filters, and from then on shares
// none of them.
TEST_F(RecordSetTest, ThreadedCloneIsIndependentOfItsSource) {
  auto rs = std::make_unique<TQXRecordSet>(nullptr);
  rs->SetSchemaName("articles");
  rs->GetFilters()->AddFilter("unitid", Variant(1));
  rs->SetOrderBy("descr");
  rs->Open();
  TThreadedClonePtr clone = MakeThreadedClone(*rs);
  ASSERT_TRUE(clone->GetActive());
  EXPECT_EQ(Cached(*clone, "descr"), Cached(*rs, "descr"));
  EXPECT_EQ(clone->GetFilters()->Count(), 1);
  // Each side writes a different record, so a shared cache would show up in one of the two checks
  // whichever way it was shared.
  clone->ValueByName(0, "descr", true).SetAsString("only in the clone");
  rs->ValueByName(1, "descr", true).SetAsString("only in the source");
  EXPECT_NE(rs->ValueByName(0, "descr").GetAsString(), "only in the clone");
  EXPECT_NE(clone->ValueByName(1, "descr").GetAsString(), "only in the source");
  // Changing the source's filter item must not reach the clone, which would otherwise load other
  // rows at its next refresh.
  rs->GetFilters()->GetItems(0)->SetAsInteger(2);
  EXPECT_EQ(clone->GetFilters()->GetItems(0)->AsInteger(), 1);
}

// Covers both ways to use a clone: made inside the worker, and made here and then handed over. The
// joins matter, since the results are plain variables written by the workers and read only after
// them.
TEST_F(RecordSetTest, ThreadedCloneIsMadeAndReadOnAnotherThread) {
  auto rs = OpenSet("articles");
  std::vector<std::string> seen_first, seen_after;
  bool refreshed = true;
  // The main thread leaves rs alone until the join, so the worker can copy from it without a
  // second user. The clone also ends inside the worker.
  std::thread worker([&] {
    TThreadedClonePtr clone = MakeThreadedClone(*rs);
    refreshed = clone->CheckForRefresh({}, true);
    seen_first = Cached(*clone, "descr");
  });
  worker.join();
  // A fresh clone already counts as current, so its first check must not load the rows a second
  // time.
  EXPECT_FALSE(refreshed);
  EXPECT_EQ(seen_first, Cached(*rs, "descr"));

  rs->ValueByName(0, "descr", true).SetAsString("Eckschreibtisch");
  rs->SaveRecordNumber(0);
  // A clone made here and handed to a worker becomes current there.
  TQXRecordSet* handed = rs->CreateThreadedClone();
  // Written after the clone was made, by plain SQL. NoteTableChanged then announces the change, so
  // the clone's check in the worker finds it stale.
  ctx.Database().Exec("UPDATE articles SET descr = 'Hocker' WHERE id = 2");
  ctx.Database().NoteTableChanged("articles");
  std::thread second([&] {
    refreshed = handed->CheckForRefresh({}, true);
    seen_after = Cached(*handed, "descr");
    // A clone from CreateThreadedClone is a raw pointer that has to go back through
    // DestroyThreadedClone, here on the worker's own thread.
    rs->DestroyThreadedClone(handed);
  });
  second.join();
  EXPECT_TRUE(refreshed);
  // Stops the test here if the size is wrong, since the lines below index into the vector.
  ASSERT_EQ(seen_after.size(), 5u);
  EXPECT_EQ(seen_after[0], "1:Eckschreibtisch");
  EXPECT_EQ(seen_after[1], "2:Hocker");
  // Only the clone reloaded; the source still shows the text it read before the outside update.
  EXPECT_EQ(rs->ValueByName(1, "descr").GetAsString(), "Bürostuhl");
}

// Runs an insert, an update, a delete and an unsaved edit in one change, then throws. The cache
// must go back along with the table, or the set would show rows that no longer exist.
TEST_F(RecordSetTest, ManualStoreChangeThatFailsLeavesCacheAndDatabaseAsTheyWere) {
  auto rs = OpenSet("articles");
  rs->SetActiveRecNo(2);
  const auto cached = Cached(*rs, "descr");
  const auto stored = Stored("articles", "descr");
  try {
    // Going out of scope without End rolls the change back, so the exception needs no handling of
    // its own.
    TManualStoreChange change(*rs);
    rs->ValueByName(0, "descr", true).SetAsString("changed");
    rs->SaveRecordNumber(0);
    const int32_t rec = rs->AddRecord();
    rs->ValueByName(rec, "descr", true).SetAsString("added");
    rs->SaveRecordNumber(rec);
    rs->DeleteRecord(3);
    // Never saved, so no SQL knows of it; it is there to show that the rollback also undoes edits
    // that exist only in the cache.
    rs->ValueByName(1, "descr", true).SetAsString("pending");
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(rs->ManualStoreChangeLevel(), 0);
  EXPECT_EQ(Cached(*rs, "descr"), cached);
  EXPECT_EQ(Stored("articles", "descr"), stored);
  EXPECT_EQ(rs->GetActiveRecNo(), 2);
  EXPECT_FALSE(rs->IsRecordEditing(1));
  // The deleted record is back at its old place: id 4 is record 3 again, and the lookup by id
  // finds it there.
  EXPECT_EQ(rs->GetRecNoByDBID(4), 3);
  // The set works on: its next writes are kept.
  {
    TManualStoreChange change(*rs);
    rs->ValueByName(0, "descr", true).SetAsString("kept");
    rs->SaveRecordNumber(0);
    // End is what keeps the work. Without it this block would be rolled back like the one above.
    change.End();
  }
  EXPECT_EQ(Stored("articles", "descr")[0], "1:kept");
  EXPECT_EQ(rs->ValueByName(0, "descr").GetAsString(), "kept");
}

// Here Begin and End are called by hand, and End runs on the failing path as well, with the same
// argument. It has to notice by itself that an exception is under way and then roll back instead
// of keeping the work.
TEST_F(RecordSetTest, StoreChangeEndedInAFinallyStepKeepsItsWorkOnlyWithoutAnError) {
  // A caller that closes the change in a finally step, as the storage algorithms are written.
  auto rs = OpenSet("units");
  const auto cached = Cached(*rs, "title");
  const auto stored = Stored("units", "title");
  auto work = [&](bool AFail) {
    rs->BeginManualStoreChange(false);
    // Created right after Begin, so that every way out of the lambda closes the change and the
    // level returns to 0.
    TScopeExit finally([&] { rs->EndManualStoreChange(false); });
    rs->ValueByName(0, "title", true).SetAsString("written");
    rs->SaveRecordNumber(0);
    const int32_t rec = rs->AddRecord();
    rs->ValueByName(rec, "title", true).SetAsString("added");
    rs->SaveRecordNumber(rec);
    if (AFail) throw std::runtime_error("failed half way");
  };
  EXPECT_THROW(work(true), std::runtime_error);
  EXPECT_EQ(rs->ManualStoreChangeLevel(), 0);
  EXPECT_EQ(Cached(*rs, "title"), cached);
  EXPECT_EQ(Stored("units", "title"), stored);
  work(false);
  EXPECT_EQ(rs->ManualStoreChangeLevel(), 0);
  // The second run's insert gets id 3, the same the failed run used, so the rolled back row has
  // left no trace in the numbering.
  EXPECT_EQ(Stored("units", "title"), (std::vector<std::string>{"1:written", "2:Std", "3:added"}));
  EXPECT_EQ(Cached(*rs, "title"), Stored("units", "title"));
}

// Each level restores the state at its own start, not that of the outermost one.
TEST_F(RecordSetTest, NestedStoreChangeRollsBackOnlyItsOwnPart) {
  auto rs = OpenSet("units");
  rs->BeginManualStoreChange(false);
  rs->ValueByName(0, "title", true).SetAsString("outer");
  rs->SaveRecordNumber(0);
  {
    TManualStoreChange inner(*rs);
    rs->ValueByName(1, "title", true).SetAsString("inner");
    rs->SaveRecordNumber(1);
    // Overwrites a record the outer change had already saved. Its rollback must give "outer" back;
    // going back to "Stk" would undo too much.
    rs->ValueByName(0, "title", true).SetAsString("inner too");
    rs->SaveRecordNumber(0);
  }
  EXPECT_EQ(rs->ManualStoreChangeLevel(), 1);
  // Keeps the outer part although the inner one was given up.
  rs->EndManualStoreChange(false);
  EXPECT_EQ(Cached(*rs, "title"), (std::vector<std::string>{"1:outer", "2:Std"}));
  EXPECT_EQ(Stored("units", "title"), (std::vector<std::string>{"1:outer", "2:Std"}));
  // The level is 0 by now, so an End without a matching Begin raises instead of going below zero.
  EXPECT_THROW(rs->EndManualStoreChange(false), EDatabaseError);
}

// A set's undo information must outlive its own End while a transaction around it is still open,
// since that transaction can still take everything back.
TEST_F(RecordSetTest, RollingBackAnEnclosingTransactionRestoresSetsWhoseChangesEnded) {
  auto articles = OpenSet("articles");
  auto stock = OpenSet("article_stock");
  const auto articles_before = Cached(*articles, "descr");
  const auto stock_before = Cached(*stock, "booked");
  {
    THostTransaction tx;
    {
      TManualStoreChange change(*articles);
      articles->ValueByName(0, "descr", true).SetAsString("in the tree");
      articles->SaveRecordNumber(0);
      // Ends the inner change as kept, but only within tx; the missing Commit undoes it later, in
      // the table and in the cache.
      change.End();
    }
    // This set takes part without opening a change of its own; a write while tx is open is enough.
    const int32_t rec = stock->AddRecord();
    stock->ValueByName(rec, "articleid", true).SetRealValue(1);
    stock->SaveRecordNumber(rec);
    // Leaving without Commit: the whole tree goes.
  }
  EXPECT_EQ(Cached(*articles, "descr"), articles_before);
  EXPECT_EQ(Stored("articles", "descr")[0], "1:Schreibtisch");
  EXPECT_EQ(Cached(*stock, "booked"), stock_before);
  EXPECT_EQ(Stored("article_stock", "id").size(), 4u);
  {
    // A set freed while the transaction is open is simply left out of the rollback.
    THostTransaction tx;
    auto units = OpenSet("units");
    units->ValueByName(0, "title", true).SetAsString("gone");
    units->SaveRecordNumber(0);
    // The set goes while tx still has writes of it to undo, so the rollback must not reach for the
    // freed object. Its row in the table is restored all the same.
    units.reset();
    // A refresh inside the transaction replaces the cached rows, and the rollback still has to
    // lead back to the earlier state through it and the delete.
    articles->Refresh();
    articles->DeleteRecord(0);
  }
  EXPECT_EQ(Stored("units", "title")[0], "1:Stk");
  EXPECT_EQ(Cached(*articles, "descr"), articles_before);
  {
    THostTransaction tx;
    articles->ValueByName(0, "descr", true).SetAsString("committed");
    articles->SaveRecordNumber(0);
    tx.Commit();
  }
  EXPECT_EQ(Stored("articles", "descr")[0], "1:committed");
}

// Logs each FieldChanged call as record number and field name, in call order, so tests can check
// which cells raised it and how often.
class TRecordingRecordSet : public TQXRecordSet {
 public:
  using TQXRecordSet::TQXRecordSet;
  std::vector<std::pair<int32_t, std::string>> Changes;

 protected:
  void FieldChanged(int32_t ARecNo, int32_t AFieldIndex) override {
    // The base class runs first, so its own handling of the change is kept and the log only adds
    // to it.
    TQXRecordSet::FieldChanged(ARecNo, AFieldIndex);
    Changes.emplace_back(ARecNo, GetFieldName(AFieldIndex));
  }
};

TEST_F(RecordSetTest, FieldChangedIsRaisedForEveryCellThatChanges) {
  TRecordingRecordSet rs(nullptr);
  rs.SetSchemaName("articles");
  rs.Open();
  rs.ValueByName(0, "descr", true).SetAsString("Tisch");
  rs.ValueByName(0, "descr", true).SetAsString("Tisch");           // same value: no change
  rs.ValueByName(2, "price", true).SetAsVariant(Variant("39.9"));  // same number as text: no change
  rs.ValueByName(2, "price", true).SetAsInteger(40);
  EXPECT_EQ(rs.Changes, (std::vector<std::pair<int32_t, std::string>>{{0, "descr"}, {2, "price"}}));
}

// Runs each case twice, once through SetValues and once as a loop of SetValue calls, and demands
// the same exception, cells and marks. A failing value stops the call but does not take back the
// cells before it.
TEST_F(RecordSetTest, SetValuesWritesLikeSetValueCellByCell) {
  struct Case {
    std::vector<std::pair<const char*, Variant>> cells;
    const char* error;                 // the exception the call raises, or null
    std::vector<const char*> changed;  // the cells written, in order (those before an error)
  } cases[] = {
      {{{"descr", Variant("Tisch")}, {"weight", Variant("2.5")}, {"price", Variant(40)}},
       nullptr,
       {"descr", "weight", "price"}},
      {{{"descr", Variant("Schreibtisch")}, {"weight", Variant(3)}}, nullptr, {"weight"}},  // same descr: no change
      {{{"descr", Variant("vorher")}, {"weight", Variant("heavy")}, {"price", Variant(1)}}, "EConvertError", {"descr"}},
      {{{"descr", Variant("b")}, {"id", Variant(9)}}, "EDatabaseError", {"descr"}},
      {{}, nullptr, {}},
  };
  for (const Case& c : cases) {
    // Declared before the two sets, so it is destroyed after them. Its rollback then concerns the
    // table alone and gives the next case the sample rows again.
    THostTransaction each_case_alone;  // rolled back
    TRecordingRecordSet rs(nullptr);
    rs.SetSchemaName("articles");
    rs.Open();
    TRecordingRecordSet one_by_one(nullptr);
    one_by_one.SetSchemaName("articles");
    one_by_one.Open();
    std::vector<int32_t> fields;
    std::vector<Variant> values;
    for (const auto& [name, value] : c.cells) {
      fields.push_back(rs.GetFieldIndex(name));
      values.push_back(value);
    }
    // The pointers are collected in a second pass, once values is complete: a push_back that grows
    // the vector would move its elements and leave earlier pointers dangling.
    std::vector<const Variant*> pointers;
    for (const Variant& v : values) pointers.push_back(&v);
    // Turns the exception into a name, with an empty text for none, so that the two ways can be
    // compared with a plain EXPECT_EQ.
    auto raised_by = [](const auto& AWork) -> std::string {
      try {
        AWork();
      } catch (const EConvertError&) {
        return "EConvertError";
      } catch (const EDatabaseError&) {
        return "EDatabaseError";
      }
      return "";
    };
    const std::string raised = raised_by([&] { rs.SetValues(0, fields, pointers); });
    const std::string raised_one_by_one = raised_by([&] {
      for (size_t i = 0; i < fields.size(); ++i) one_by_one.SetValue(0, fields[i], values[i]);
    });
    EXPECT_EQ(raised, c.error ? c.error : "") << c.cells.size();
    EXPECT_EQ(raised, raised_one_by_one);
    std::vector<std::pair<int32_t, std::string>> changed;
    for (const char* name : c.changed) changed.emplace_back(0, name);
    EXPECT_EQ(rs.Changes, changed);
    EXPECT_EQ(Snapshot(rs), Snapshot(one_by_one));
    // The empty case has written nothing, so there is nothing to save. In the case with "heavy"
    // the descr before it is saved, while the price after it was never tried.
    if (!c.changed.empty()) {
      rs.SaveRecordNumber(0);
      // The second set drops its own unsaved cells and reads what the first one stored; equal
      // snapshots mean that the whole row matches, stamps included.
      one_by_one.Refresh();
      EXPECT_EQ(Snapshot(one_by_one), Snapshot(rs)) << "the written cells are stored";
    }
  }
  auto rs = OpenSet("articles");
  const Variant v("x");
  const Variant* one[] = {&v};
  // Two fields for one value: the lengths must match, or the call raises.
  EXPECT_THROW(rs->SetValues(0, std::vector<int32_t>{1, 2}, one), EListError);
  EXPECT_THROW(rs->SetValues(-1, std::vector<int32_t>{rs->GetFieldIndex("descr")}, one), EDatabaseError);
  // The number 99 is past the end and raises EListError, while -1 in the line above raises
  // EDatabaseError, as with a cell handle.
  EXPECT_THROW(rs->SetValues(99, std::vector<int32_t>{rs->GetFieldIndex("descr")}, one), EListError);
}

// The rollback has to restore more than values: ids given by inserts, editing marks, the note of
// what is still unsaved, and the number of records.
TEST_F(RecordSetTest, ARollbackGivesBackEveryCellAndMarkWrittenInside) {
  auto rs = OpenSet("units");
  // Before the unit of work: a pending change and a record added, neither saved.
  rs->SetValue(0, rs->GetFieldIndex("title"), Variant("pending"));
  // Becomes record 2, after the two sample units, with id 0 because it is not saved before the
  // transaction starts.
  const int32_t unsaved = rs->AddRecord();
  rs->SetValue(unsaved, rs->GetFieldIndex("title"), Variant("unsaved"));
  const auto before = Snapshot(*rs);
  const auto stored = Stored("units", "title");
  const int32_t title = rs->GetFieldIndex("title");
  {
    THostTransaction tx;
    const Variant a("a"), b("b");
    const Variant* first[] = {&a};
    const Variant* second[] = {&b};
    rs->SetValues(0, std::vector<int32_t>{title}, first);
    // With two writes to one cell the undo must run backwards: "b" to "a" to "pending". In the
    // other order the cell would end at "a".
    rs->SetValues(0, std::vector<int32_t>{title}, second);  // the same cell twice
    rs->SaveRecordNumber(0);
    rs->SaveRecordNumber(unsaved);  // inserted: key, stamps and state change
    const int32_t added = rs->AddRecord();
    rs->SetValue(added, title, Variant("added"));
    rs->SaveRecordNumber(added);
    {
      TManualStoreChange inner(*rs);
      rs->SetValue(1, title, Variant("inner"));
      rs->SaveRecordNumber(1);
      inner.End();  // kept by the inner unit, undone with the outer one
    }
    {
      TManualStoreChange inner(*rs);
      rs->SetValue(1, title, Variant("given up"));
      // Deletes a record and so shifts the one just written. The undo has to put the record back
      // before record number 1 means the same row again.
      rs->DeleteRecord(0);
    }
    EXPECT_EQ(rs->ValueByName(1, "title").GetAsString(), "inner");
    // Two sample units, the unsaved one and the added one make 4; the delete in the given up unit
    // must not count.
    EXPECT_EQ(rs->GetRecordCount(), 4);
  }
  EXPECT_EQ(Snapshot(*rs), before);
  EXPECT_EQ(Stored("units", "title"), stored);
  // The insert inside tx had given this record an id. Its row is gone, so the id must be 0 again,
  // or the next save would try to update a missing row.
  EXPECT_EQ(rs->GetDBIDByRecNo(unsaved), 0);
  // The marks came back too: the pending change and the unsaved record are written now.
  rs->SaveRecordNumber(0);
  rs->SaveRecordNumber(unsaved);
  const auto now_stored = Stored("units", "title");
  EXPECT_EQ(now_stored.front(), "1:pending");
  // Compares only the text from the colon on, so the check does not depend on which id this second
  // insert gets.
  EXPECT_EQ(now_stored.back().substr(now_stored.back().find(':')), ":unsaved");
  EXPECT_EQ(Cached(*rs, "title"), now_stored);
}

// Uses enough records to make the undo log long, and mixes kept, undone and repeated writes in it.
TEST_F(RecordSetTest, ARollbackOfManyWritesGivesBackEveryCell) {
  // More entries than one piece of the undo log holds, undone in parts (an inner unit first) and
  // written again in between.
  auto rs = OpenSet("articles");
  {
    THostTransaction fill;
    for (int i = 0; i < 1200; ++i) {
      const int32_t rec = rs->AddRecord();
      rs->SetValue(rec, rs->GetFieldIndex("descr"), Variant("article " + std::to_string(i)));
      rs->SaveRecordNumber(rec);
    }
    // Committed, so the 1200 new rows belong to the starting state: 1205 articles with the sample
    // ones, which the later rollback must not touch.
    fill.Commit();
  }
  const auto before = Snapshot(*rs);
  const auto stored = Stored("articles", "descr");
  const std::vector<int32_t> fields{rs->GetFieldIndex("descr"), rs->GetFieldIndex("weight"),
                                    rs->GetFieldIndex("price")};
  // Writes three cells in each record of the range, with values that depend on round and record.
  // Round 2 gives record 10 the text "round 2 10", weight 12 and price 11, so a value restored to
  // the wrong place or round is noticed.
  auto write_all = [&](int ARound, int32_t AFirst, int32_t ALast) {
    for (int32_t r = AFirst; r < ALast; ++r) {
      const Variant descr("round " + std::to_string(ARound) + " " + std::to_string(r)), weight(ARound + r),
          price(0.5 * ARound + r);
      const Variant* values[] = {&descr, &weight, &price};
      rs->SetValues(r, fields, values);
    }
  };
  {
    THostTransaction outer;
    write_all(1, 0, rs->GetRecordCount());
    const auto after_first = Snapshot(*rs);
    {
      TManualStoreChange inner(*rs);
      write_all(2, 0, rs->GetRecordCount());
      // Saves about half of the records, so the inner rollback has to undo table writes and purely
      // cached edits together.
      for (int32_t r = 0; r < 600; ++r) rs->SaveRecordNumber(r);
    }
    // Back to round 1 exactly, not to the state before outer.
    EXPECT_EQ(Snapshot(*rs), after_first);
    // Writes again after part of the log was undone, so new entries follow where the inner ones
    // were taken off.
    write_all(3, 100, 900);
    for (int32_t r = 0; r < rs->GetRecordCount(); ++r) rs->SaveRecordNumber(r);
  }
  EXPECT_EQ(Snapshot(*rs), before);
  EXPECT_EQ(Stored("articles", "descr"), stored);
}

// Names cannot be bound as SQL parameters, so table, filter and order names are checked against
// the schema and rejected; values may hold any text and are stored unchanged.
TEST_F(RecordSetTest, NamesOutsideTheSchemaAreRejectedAndValuesStoredVerbatim) {
  struct Case {
    const char* what;
    // Prepares the set before it is opened. It runs outside the try block, so these cases also
    // show that a name is accepted when set and raises only at Open.
    std::function<void(TQXRecordSet&)> configure;
    const char* named;
  } cases[] = {
      {"table", [](TQXRecordSet& rs) { rs.SetSchemaName("articles; DROP TABLE articles"); }, "articles; DROP"},
      {"filter field", [](TQXRecordSet& rs) { rs.GetFilters()->AddFilter("descr\" OR 1=1 --", Variant(1)); },
       "descr\" OR 1=1"},
      {"order field", [](TQXRecordSet& rs) { rs.SetOrderBy("descr; DELETE FROM articles"); }, "DELETE FROM"},
      {"keyword", [](TQXRecordSet& rs) { rs.GetFilters()->AddFilter("select", Variant(1)); }, "'select'"},
      {"custom filter field",
       [](TQXRecordSet& rs) {
         rs.SetOnCustomFilter([](TQXCustomRecordSet* s) {
           s->GetActiveSchema()->Get_Filters()->AddFilter("id'--", Variant(1), fmEQ, flAnd);
         });
       },
       "id'--"},
  };
  for (const auto& c : cases) {
    TQXRecordSet rs(nullptr);
    rs.SetSchemaName("articles");
    c.configure(rs);
    try {
      rs.Open();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EDatabaseError& e) {
      // The message must contain the rejected name, so that an error for some other reason does
      // not pass for the expected one.
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.what << ": " << e.what();
    }
    // A failed Open leaves the set closed, not half loaded.
    EXPECT_FALSE(rs.GetActive());
  }
  TQXRecordSet select(nullptr);
  select.SetSchemaName("articles");
  // Select fields are the exception to that: the list is checked as soon as it is set, without an
  // Open.
  EXPECT_THROW(select.SetSelectFields("descr, price); DROP TABLE articles; --"), EDatabaseError);

  // Contains both kinds of quote, a semicolon and a comment mark, so joining it into the SQL text
  // would break the statement. It has to pass through the update and the filter as plain data.
  const std::string hostile = "O'Brien\"; DROP TABLE articles; --";
  auto rs = OpenSet("articles");
  rs->ValueByName(0, "descr", true).SetAsString(hostile);
  rs->SaveRecordNumber(0);
  rs->GetFilters()->AddFilter("descr", Variant(hostile));
  rs->Refresh();
  ASSERT_EQ(rs->GetRecordCount(), 1);
  EXPECT_EQ(rs->ValueByName(0, "descr").GetAsString(), hostile);
  EXPECT_EQ(Stored("articles", "id").size(), 5u);
}

// A set can load some of the columns; the key comes along unasked, since saves and lookups need
// it.
TEST_F(RecordSetTest, SelectedColumnsAndOrder) {
  TQXRecordSet rs(nullptr);
  rs.SetSchemaName("articles");
  rs.SetSelectFields("descr");
  rs.SetOrderBy("descr", false);
  rs.Open();
  EXPECT_EQ(rs.GetFieldCount(), 2);
  EXPECT_EQ(rs.GetFieldName(0), "id");
  // Field names are found regardless of case.
  EXPECT_EQ(rs.GetFieldIndex("DESCR"), 1);
  EXPECT_EQ(rs.GetFieldIndex("price"), -1);
  // The schema still knows price although the set did not load it, so GetFieldIndex and this call
  // answer different questions.
  EXPECT_TRUE(rs.GetHasSchemaField("price"));
  EXPECT_FALSE(rs.GetHasSchemaField("nope"));
  EXPECT_EQ(Cached(rs, "descr"),
            (std::vector<std::string>{"1:Schreibtisch", "4:Montage", "5:Kabelset", "3:Fachbuch", "2:Bürostuhl"}));
  // Saving a set of some columns leaves the other columns alone and still stamps the row.
  rs.ValueByName(0, "descr", true).SetAsString("Tisch");
  rs.SaveRecordNumber(0);
  EXPECT_EQ(Stored("articles", "price")[0], "1:249");
  // The stamp column is not among the loaded ones, and the save writes it nonetheless.
  EXPECT_FALSE(Stored("articles", "lastchangedtsp")[0].ends_with(":"));
}

// Normally opening makes record 0 active; options can leave none active or load no rows at all. An
// empty set has no record to activate, hence -1.
TEST_F(RecordSetTest, OptionsDecideWhatOpeningDoes) {
  // The raw number in the table is two bits: 4104 = 8 + 4096, that is 2 to the power of 3 plus 2
  // to the power of 12.
  struct Case {
    TQXRecordSetOptions options;
    int32_t records;
    int32_t active;
  } cases[] = {
      {{}, 5, 0},
      {{rsoLoadAll, rsoOption6, rsoOption11}, 5, 0},
      {{rsoDisableSelectRecordAfterOpen}, 5, -1},
      {TQXRecordSetOptions::FromBits(4104), 5, -1},  // ordinals 3 and 12
      {{rsoOption6, rsoOpenEmpty}, 0, -1},
  };
  for (const auto& c : cases) {
    TQXRecordSet rs(nullptr);
    rs.SetSchemaName("articles");
    rs.SetOptions(c.options);
    EXPECT_EQ(rs.GetOptions(), c.options);
    rs.Open();
    EXPECT_EQ(rs.GetRecordCount(), c.records) << c.options.Bits();
    EXPECT_EQ(rs.GetActiveRecNo(), c.active) << c.options.Bits();
  }
  // A set opened empty adds records, and a refresh reads back only those.
  TQXRecordSet rs(nullptr);
  rs.SetSchemaName("articles");
  rs.SetOptions({rsoOption6, rsoOpenEmpty});
  rs.Open();
  const int32_t rec = rs.AddRecord();
  EXPECT_EQ(rec, 0);
  rs.ValueByName(rec, "descr", true).SetAsString("neu");
  const int64_t id = rs.SaveRecordNumber(rec);
  // The option holds beyond the opening: the refresh must bring back the one record this set
  // saved, not the whole table with it.
  rs.Refresh();
  EXPECT_EQ(Ids(rs), (std::vector<int64_t>{id}));
  EXPECT_EQ(rs.ValueByName(0, "descr").GetAsString(), "neu");
}

// Sorted by descr, the records 0 to 4 are the ids 2, 3, 5, 4, 1, from which the record numbers
// expected below follow.
TEST_F(RecordSetTest, InterfaceViewAndSearches) {
  auto rs = std::make_unique<TQXRecordSet>(nullptr);
  rs->SetSchemaName("articles");
  rs->SetOrderBy("descr");
  rs->Open();
  // The counted pointer keeps the view alive on its own, which the end of this test uses to
  // outlive the set.
  IntfPtr<IQXRecordSet> view = rs->GetRecordSetInterface();
  EXPECT_EQ(view->Get_RecordCount(), 5);
  EXPECT_EQ(VariantDataToVariant(view->Get_ValueByName(0, StrToStringData("descr"))), Variant("Bürostuhl"));
  EXPECT_TRUE(VariantDataToVariant(view->Get_ValueByName(-1, StrToStringData("descr"))).IsClear());
  EXPECT_EQ(view->Get_DBIDByRecNo(0), 2);
  EXPECT_EQ(view->Get_RecNoByDBID(3), 1);

  EXPECT_EQ(rs->FindLocalRecord(rs->GetFieldIndex("articlenumber"), Variant("A-1004")), 3);
  // The third argument makes the search ignore case; article 4 is record 3 in this order.
  EXPECT_EQ(rs->FindLocalRecord(rs->GetFieldIndex("articlenumber"), Variant("a-1004"), true), 3);
  // The text "2" is compared as the field's number, as in a filter, and the result is a record
  // number, not an id.
  EXPECT_EQ(rs->FindLocalRecord(rs->GetFieldIndex("unitid"), Variant("2")), 3);
  EXPECT_EQ(rs->FindLocalRecord(rs->GetFieldIndex("descr"), Variant("none")), -1);
  EXPECT_EQ(rs->FindLocalRecord(-1, Variant(1)), -1);
  EXPECT_EQ(StringDataToStr(rs->GetIDList()->Get_Text()), "2,3,5,4,1");
  // The second argument asks for the ids in ascending order instead of record order.
  EXPECT_EQ(StringDataToStr(rs->GetIDList(false, true)->Get_Text()), "1,2,3,4,5");
  rs->SetRecordSelected(1, true);
  // Limits the list to selected records: record 1 is id 3.
  EXPECT_EQ(StringDataToStr(rs->GetIDList(true)->Get_Text()), "3");

  rs.reset();
  // With the set gone the view answers as if it were empty, so a holder of the interface does not
  // reach into freed memory.
  EXPECT_EQ(view->Get_RecordCount(), 0);
  EXPECT_EQ(view->Get_DBIDByRecNo(0), 0);
}

// The copy leaves the key out, so the target record stays a new one and its save inserts a row
// instead of updating the source's.
TEST_F(RecordSetTest, CopyValuesTakesEveryFieldButTheKey) {
  auto source = OpenSet("articles");
  TQXRecordSet target(nullptr);
  target.SetSchemaName("articles");
  target.SetOptions({rsoOpenEmpty});
  target.Open();
  target.AddRecord();
  // The 2 is the record number in the source, article 3; the values land in the only record of the
  // target.
  target.CopyValues(source.get(), 2);
  EXPECT_EQ(target.GetDBIDByRecNo(0), 0);
  EXPECT_EQ(target.ValueByName(0, "descr").GetAsString(), "Fachbuch");
  EXPECT_EQ(target.ValueByName(0, "price").GetAsFloat(), 39.9);
  EXPECT_EQ(target.SaveRecordNumber(0), 6);
}

// Multi-action brackets nest by counting, and the settings are simply read back.
TEST_F(RecordSetTest, BracketsAndSettingsAreRecorded) {
  TQXRecordSet rs(nullptr);
  rs.BeginMultiAction(4, true);
  rs.BeginMultiAction(7, true);
  EXPECT_EQ(rs.MultiActionLevel(), 2);
  // The kind stays that of the outermost bracket: the inner 7 does not replace the 4.
  EXPECT_EQ(rs.MultiActionKind(), 4);
  rs.EndMultiAction(true);
  rs.EndMultiAction(true);
  EXPECT_EQ(rs.MultiActionLevel(), 0);
  EXPECT_THROW(rs.EndMultiAction(true), EDatabaseError);
  rs.SetTag(42);
  rs.SetLoadAfterShow(false);
  rs.SetBackgroundJobGroup(bjgStartup);
  EXPECT_EQ(rs.Tag(), 42);
  EXPECT_FALSE(rs.LoadAfterShow());
  EXPECT_EQ(rs.BackgroundJobGroup(), bjgStartup);
  rs.SetSchemaName("articles");
  // Loads the rows without a call to Open before it.
  rs.LoadFullTable(false);
  EXPECT_EQ(rs.GetRecordCount(), 5);
  // A set without a schema name has no fields to build a record from, so adding one raises.
  EXPECT_THROW(TQXRecordSet(nullptr).AddRecord(), Exception);
}

}  // namespace
}  // namespace qx
