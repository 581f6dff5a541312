/*
 * Runs the storage against the test host's database and compares rows, cached records and objects
 * after saves, loads and deletes. NewDocument builds a header with positions A, A1 and B. Its
 * first save goes by SQL while no record set is open, whereas Load opens the internal sets, and
 * later saves of the loaded document go through those. Failures are provoked either by a database
 * trigger or by the failing record sets that TTestStorage creates. The fixture makes a new host
 * and storage for each test, so rows carry over only between the cases looped inside one test.
 */
#include "components/custom_qx_db_persistent_storage.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/exceptions.h"
#include "main/main_interface.h"
#include "support/failing_record_set.h"
#include "support/test_host.h"

namespace qx {
namespace {

// The small document model of these tests on the real tables: a header ("sales_sales") with one
// static child holding its positions ("sales_positions", parent field "salesid", tree field
// "parentposid", ordered by "intposno").
class TTestPosition : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TTestPosition, TCustomDBPersistentObjectClass)

 public:
  using TCustomQXDBPersistentObject::TCustomQXDBPersistentObject;
  // Makes "salesid" come from the header at any depth, while "parentposid" comes from the direct
  // parent position. A1 under A therefore stores the header's id in the first and A's id in the
  // second.
  TCustomDBPersistentObject* GetStorageParentFieldOwner() override { return GetRootObject(); }
  std::string GetChildSortFieldName() override { return "intposno"; }
};
constinit const TCustomDBPersistentObjectClass TTestPosition::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TTestPosition>(
        "TTestPosition", &TCustomQXDBPersistentObject::ClassInfo,
        {.StorageName = "sales_positions", .StorageParentField = "salesid", .StorageParentTreeField = "parentposid"});

// Groups the top-level positions in memory. It names no table of its own, so A and B hang below it
// in the tree but are stored with no parent position.
class TTestPositions : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TTestPositions, TCustomDBPersistentObjectClass)

 public:
  using TCustomQXDBPersistentObject::TCustomQXDBPersistentObject;
  // A static child is part of its owner's structure rather than a row, which is also why its
  // GlobalRecordUID is expected to be empty.
  bool IsStaticChild() override { return true; }
  const TCustomPersistentObjectClass& GetChildClass() const override { return TTestPosition::ClassInfo; }
  std::string GetChildSortFieldName() override { return "intposno"; }
};
constinit const TCustomDBPersistentObjectClass TTestPositions::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TTestPositions>("TTestPositions", &TCustomQXDBPersistentObject::ClassInfo);

class TTestHeader : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TTestHeader, TCustomDBPersistentObjectClass)

 public:
  TTestHeader(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AIndex)
      : TCustomQXDBPersistentObject(AOwner, AStorage, AIndex) {
    // The new object belongs to the header through the owner argument, so the returned pointer
    // need not be kept.
    TTestPositions::Create(this, nullptr, -1);
  }
  // Children are only the static positions root.
  const TCustomPersistentObjectClass& GetChildClass() const override { return TCustomPersistentObject::ClassInfo; }
  // The cast holds because the constructor puts the positions object at index 0 and the header
  // adds no other child.
  TTestPositions* Positions() { return static_cast<TTestPositions*>(GetChild(0)); }
};
constinit const TCustomDBPersistentObjectClass TTestHeader::ClassInfo = TCustomDBPersistentObjectClass::Of<TTestHeader>(
    "TTestHeader", &TCustomQXDBPersistentObject::ClassInfo, {.StorageName = "sales_sales"});

// A flat list of positions without children of their own (CreateAndLoadByKey).
class TTestFlatPosition : public TTestPosition {
  QX_PERSISTENT_CLASS(TTestFlatPosition, TCustomDBPersistentObjectClass)

 public:
  using TTestPosition::TTestPosition;
  // Ends the nesting here, so a load by key gives a flat list instead of looking for child
  // positions below each record.
  const TCustomPersistentObjectClass& GetChildClass() const override { return TCustomPersistentObject::ClassInfo; }
};
constinit const TCustomDBPersistentObjectClass TTestFlatPosition::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TTestFlatPosition>("TTestFlatPosition", &TTestPosition::ClassInfo);

class TTestPositionList : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TTestPositionList, TCustomDBPersistentObjectClass)

 public:
  using TCustomQXDBPersistentObject::TCustomQXDBPersistentObject;
  const TCustomPersistentObjectClass& GetChildClass() const override { return TTestFlatPosition::ClassInfo; }
};
constinit const TCustomDBPersistentObjectClass TTestPositionList::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TTestPositionList>("TTestPositionList", &TCustomQXDBPersistentObject::ClassInfo,
                                                          {.StorageName = "sales_positions"});

// A storage whose internal record sets can be told to fail, with its extension points at hand.
class TTestStorage : public TCustomQXDBPersistentStorage {
 public:
  using TCustomQXDBPersistentStorage::GetStorage;
  using TCustomQXDBPersistentStorage::TCustomQXDBPersistentStorage;
  // Null while the storage has no internal set of that name, so a test has to load something
  // first. External sets are left out of the search.
  TFailingRecordSet* Internal(const std::string& AName) {
    bool external = false;
    return dynamic_cast<TFailingRecordSet*>(FindStorage(AName, external, false));
  }

 protected:
  // Repeats the options of the storage's own internal sets, so that the tests see the usual
  // loading behaviour and differ just in the writes that can be made to fail. The set is owned by
  // the storage.
  TQXRecordSet* CreateRecordSet(const std::string& AStorageName) override {
    auto* set = new TFailingRecordSet(this);
    set->SetLoadAfterShow(false);
    set->SetSchemaName(AStorageName);
    set->SetOptions(set->GetOptions() + TQXRecordSetOptions{rsoLoadAll, rsoOption6, rsoOption11});
    return set;
  }
};

// The cast picks one Variant constructor on platforms where int64_t is long rather than long long.
Variant I(int64_t AValue) { return Variant(static_cast<long long>(AValue)); }

class StorageTest : public ::testing::Test {
 protected:
  // Declared before the storage, so it is destroyed after it: the storage works on the host's data
  // module until its end.
  test::TTestHost Host{{.Seed = false, .StandIns = false}};
  std::unique_ptr<TTestStorage> Storage = std::make_unique<TTestStorage>(&Host.DataModule());

  TTestPosition* Position(TCustomPersistentObject* AOwner, const std::string& ADescr, double AIntPosNo) {
    // The owner takes the new position in, and the index -1 is what each creation in these tests
    // passes. The pointer returned is only borrowed.
    TTestPosition* p = TTestPosition::Create(AOwner, nullptr, -1);
    p->GetValueByName("descr")->SetAsString(ADescr);
    p->GetValueByName("intposno")->SetAsFloat(AIntPosNo);
    return p;
  }
  // A new header "H" with positions A (with child A1) and B.
  TPersistentObjectPtr<TTestHeader> NewDocument() {
    // The document is bound to the storage here but not saved, so it has no DBID yet and a test
    // can still change it before the first save.
    TPersistentObjectPtr<TTestHeader> h(TTestHeader::Create(nullptr, Storage.get(), -1));
    h->GetValueByName("title")->SetAsString("H");
    TTestPosition* a = Position(h->Positions(), "A", 1);
    Position(a, "A1", 1);
    Position(h->Positions(), "B", 2);
    return h;
  }
  TPersistentObjectPtr<TTestHeader> Load(int64_t AID, TPersistentStorageOptionSet AOptions = {}) {
    return TPersistentObjectPtr<TTestHeader>(
        static_cast<TTestHeader*>(Storage->CreateAndLoad(TTestHeader::ClassInfo, AID, AOptions)));
  }
  static TTestPosition* Child(TCustomPersistentObject* AParent, int32_t AIndex) {
    return static_cast<TTestPosition*>(AParent->GetChild(AIndex));
  }
  // Every position row as "descr:salesid:parent descr".
  std::vector<std::string> PositionRows() {
    std::vector<std::string> rows;
    for (int64_t id : Host.IDs("sales_pos")) {
      // A position without a parent has a null or zero "parentposid" and is shown with "-". For a
      // header with id 7 the rows read "A:7:-", "A1:7:A" and "B:7:-".
      int64_t parent = VarToIntDef(Host.Cell("sales_pos", id, "parentposid"), 0);
      rows.push_back(VarToStr(Host.Cell("sales_pos", id, "descr")) + ":" +
                     std::to_string(VarToIntDef(Host.Cell("sales_pos", id, "salesid"), 0)) + ":" +
                     (parent > 0 ? VarToStr(Host.Cell("sales_pos", parent, "descr")) : "-"));
    }
    return rows;
  }
  // Triggers write down each deleted row, since the order of deletions cannot be seen in the
  // tables afterwards. Call it after the setup, so that the log holds nothing but the deletion
  // under test.
  void LogDeletions() {
    Host.Database().Exec("CREATE TEMP TABLE deleted_rows(tbl TEXT, descr TEXT)");
    Host.Database().Exec(
        "CREATE TEMP TRIGGER log_pos AFTER DELETE ON sales_pos BEGIN INSERT INTO deleted_rows VALUES('pos', "
        "old.descr); END");
    Host.Database().Exec(
        "CREATE TEMP TRIGGER log_sales AFTER DELETE ON sales_sales BEGIN INSERT INTO deleted_rows VALUES('sales', "
        "old.title); END");
  }
  std::vector<std::string> Deletions() {
    std::vector<std::string> rows;
    // The rowid grows with each insert into the log, so sorting by it gives the order in which the
    // rows were deleted.
    auto& st = Host.Database().Prepare("SELECT tbl || ':' || descr FROM deleted_rows ORDER BY rowid");
    while (st.Step()) rows.push_back(VarToStr(st.Column(0)));
    // Ends the read, so the statement does not keep the log table in use.
    st.Reset();
    return rows;
  }
};

TEST_F(StorageTest, SavingANewHeaderFillsParentAndTreeLinksFromTheNewDBIDs) {
  // Without open record sets the storage writes by SQL; with loaded ones through the record sets.
  for (bool through_record_sets : {false, true}) {
    SCOPED_TRACE(through_record_sets ? "record sets" : "SQL");
    Host.Database().Exec("DELETE FROM sales_pos");
    Host.Database().Exec("DELETE FROM sales_sales");
    if (through_record_sets) {
      // The second pass needs open sets before the document is saved. A throwaway document is
      // saved and loaded for that, and its rows are then removed again.
      auto warm = NewDocument();
      Storage->Save(warm.get(), false);
      auto loaded = Load(warm->DBID());  // opens both record sets
      Host.Database().Exec("DELETE FROM sales_pos");
      Host.Database().Exec("DELETE FROM sales_sales");
      // The rows were deleted past the record sets, which still cache them, so they have to be
      // refreshed before the count of one header can hold.
      Storage->RefreshInternalStorages();
      // An empty filter field asks for the whole table. Both sets are then open and SaveObject
      // takes the record set path for the new objects.
      Storage->GetStorage("sales_sales", "", Variant::Null(), false);
      Storage->GetStorage("sales_positions", "", Variant::Null(), false);
    }
    auto h = NewDocument();
    Storage->Save(h.get(), false);
    const int64_t id = h->DBID();
    ASSERT_GT(id, 0);
    EXPECT_EQ(Host.CountRows("sales_sales"), 1);
    const std::string s = std::to_string(id);
    // A1 must carry A's new id, so A has to be stored before its child and hand its DBID down.
    EXPECT_EQ(PositionRows(), (std::vector<std::string>{"A:" + s + ":-", "A1:" + s + ":A", "B:" + s + ":-"}));
    TTestPosition* a = Child(h->Positions(), 0);
    // The links have to be in the objects as well as in the rows, or the next save would work with
    // old values.
    EXPECT_EQ(a->GetValueByName("salesid")->AsInt64(), id);
    EXPECT_EQ(Child(a, 0)->GetValueByName("parentposid")->AsInt64(), a->DBID());
    EXPECT_FALSE(h->SavePending());
  }
}

TEST_F(StorageTest, AnUnchangedObjectPostsOnlyItsPendingEdit) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  auto loaded = Load(h->DBID());
  // Loading has opened this set, so it is no longer null as it was after the save by SQL.
  TQXCustomRecordSet* set = Storage->Internal("sales_sales");
  ASSERT_NE(set, nullptr);
  const int32_t rec = set->GetRecNoByDBID(h->DBID(), true);
  set->ValueByName(rec, "title", true);  // puts the record into editing without a change
  ASSERT_TRUE(set->IsRecordEditing(rec));
  const Variant stamp = Host.Cell("sales_sales", h->DBID(), "lastchangedtsp");
  // Arms both sets to fail at the first write, so an unneeded write would throw out of Save and
  // not merely show in the counters.
  Storage->Internal("sales_sales")->FailOnWrite(1);
  Storage->Internal("sales_positions")->FailOnWrite(1);
  Storage->Save(loaded.get(), false);
  EXPECT_FALSE(set->IsRecordEditing(rec));
  EXPECT_EQ(Storage->Internal("sales_sales")->Writes(), 0);
  EXPECT_EQ(Storage->Internal("sales_positions")->Writes(), 0);
  // An equal stamp shows that the row itself was not written again.
  EXPECT_EQ(Host.Cell("sales_sales", h->DBID(), "lastchangedtsp"), stamp);
}

TEST_F(StorageTest, ASavedObjectWritesOnlyItsChangedValues) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  // Changes the row behind the object's back. An update that sent unchanged values too would put
  // the object's old "extref" over it.
  Host.Database().Exec("UPDATE sales_sales SET extref = 'kept' WHERE id = " + std::to_string(h->DBID()));
  h->GetValueByName("title")->SetAsString("H2");
  Storage->Save(h.get(), false);  // by SQL: no record set holds the header
  EXPECT_EQ(Host.Cell("sales_sales", h->DBID(), "title"), Variant("H2"));
  EXPECT_EQ(Host.Cell("sales_sales", h->DBID(), "extref"), Variant("kept"));
}

TEST_F(StorageTest, SavingAChangeToARowDeletedMeanwhileFails) {
  // No record set holds the rows, so the changes go by SQL: an update that finds no row must not
  // pass for a save.
  struct TCase {
    const char* Name;
    bool Position;
  };
  // The second case takes B, the position at index 1, which has no children that could confuse the
  // result.
  for (TCase c : {TCase{"header", false}, TCase{"position", true}}) {
    SCOPED_TRACE(c.Name);
    auto h = NewDocument();
    Storage->Save(h.get(), false);
    TCustomDBPersistentObject* target = c.Position ? static_cast<TCustomDBPersistentObject*>(Child(h->Positions(), 1))
                                                   : static_cast<TCustomDBPersistentObject*>(h.get());
    // The table is called "sales_pos" in the database, while the storage knows it as
    // "sales_positions".
    Host.Database().Exec(std::string("DELETE FROM ") + (c.Position ? "sales_pos" : "sales_sales") +
                         " WHERE id = " + std::to_string(target->DBID()));
    TRecordFieldValue* value = target->GetValueByName(c.Position ? "descr" : "title");
    value->SetAsString("lost?");
    // The update writes one value and reports zero changed rows, which SaveBySQL turns into this
    // exception.
    EXPECT_THROW(Storage->Save(h.get(), false), EDatabaseError);
    EXPECT_TRUE(value->IsChanged()) << "the change is kept for another try";
  }
}

TEST_F(StorageTest, AFailedSaveLeavesDatabaseAndObjectsAsTheyWereAndCanBeRetried) {
  auto original = NewDocument();
  Storage->Save(original.get(), false);
  auto h = Load(original->DBID());
  ASSERT_EQ(h->Positions()->ChildCount(), 2);
  TTestPosition* a = Child(h->Positions(), 0);
  h->GetValueByName("title")->SetAsString("changed");
  a->GetValueByName("descr")->SetAsString("A changed");
  // C and C1 are new, so the save mixes updates with inserts, and C1 depends on the key that C
  // receives during the same save.
  TTestPosition* c = Position(h->Positions(), "C", 3);
  TTestPosition* c1 = Position(c, "C1", 1);
  const std::vector<std::string> rows_before = PositionRows();
  const int64_t positions_before = Host.CountRows("sales_pos");
  TQXCustomRecordSet* pos_set = Storage->Internal("sales_positions");
  const int32_t cached_before = pos_set->GetRecordCount();

  // A1 and B are unchanged and do not count as writes.
  Storage->Internal("sales_positions")->FailOnWrite(3);  // A, then C, then C1 fails
  EXPECT_THROW(Storage->Save(h.get(), false), EDatabaseError);

  // The header was written before the positions, so its old title shows that the rollback reaches
  // over both tables.
  EXPECT_EQ(Host.Cell("sales_sales", h->DBID(), "title"), Variant("H"));
  EXPECT_EQ(PositionRows(), rows_before);
  EXPECT_EQ(Host.CountRows("sales_pos"), positions_before);
  // The record added for C has to leave the set's cache too, not just the database.
  EXPECT_EQ(pos_set->GetRecordCount(), cached_before);
  // C had been stored and had its key when C1 failed. Were it to keep that key, the retry would
  // try to update a row that no longer exists.
  EXPECT_EQ(c->DBID(), 0);
  EXPECT_EQ(c1->DBID(), 0);
  EXPECT_TRUE(h->GetValueByName("title")->IsChanged());
  EXPECT_TRUE(a->GetValueByName("descr")->IsChanged());
  EXPECT_FALSE(h->IsSaveing());

  // Zero switches the failure off, so the same objects can be saved again without any repair.
  Storage->Internal("sales_positions")->FailOnWrite(0);
  Storage->Save(h.get(), false);
  EXPECT_EQ(Host.Cell("sales_sales", h->DBID(), "title"), Variant("changed"));
  const std::string s = std::to_string(h->DBID());
  // The rows come in the order of their ids, so C and C1, inserted by the retry, stand at the end.
  EXPECT_EQ(PositionRows(), (std::vector<std::string>{"A changed:" + s + ":-", "A1:" + s + ":A changed",
                                                      "B:" + s + ":-", "C:" + s + ":-", "C1:" + s + ":C"}));
  EXPECT_FALSE(h->SavePending());
}

TEST_F(StorageTest, AFailedSaveBySQLGivesTheNewHeaderBackItsEmptyKey) {
  // The header, A and A1 are inserted before B is refused, so there is real work to undo.
  Host.Database().Exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sales_pos WHEN new.descr = 'B' BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  auto h = NewDocument();
  EXPECT_THROW(Storage->Save(h.get(), false), EDatabaseError);
  EXPECT_EQ(h->DBID(), 0);
  // A key that is defined as 0 would not do: the value has to be gone, as it was before the save.
  EXPECT_FALSE(h->GetIsValueDefined("id"));
  EXPECT_EQ(Child(h->Positions(), 0)->DBID(), 0);
  EXPECT_EQ(Host.CountRows("sales_sales"), 0);
  EXPECT_EQ(Host.CountRows("sales_pos"), 0);
  Host.Database().Exec("DROP TRIGGER refuse");
  Storage->Save(h.get(), false);
  // The three rows are A, A1 and B, so nothing from the failed attempt was left over or doubled.
  EXPECT_EQ(Host.CountRows("sales_pos"), 3);
}

TEST_F(StorageTest, ACopySavedAfterAssignCarriesItsSourceData) {
  struct TCase {
    int32_t Condition;
    size_t Copies;
  };
  // The header and each of its three positions came from a saved source.
  for (TCase c : {TCase{2, 4}, TCase{1, 0}}) {
    // Condition 2 makes SourceCopyTest true for the header and three positions, which gives 4
    // copies; condition 1 fails the test and gives 0.
    Host.MainInterface().SetSourceCopyCondition(c.Condition);
    auto source = NewDocument();
    Storage->Save(source.get(), false);
    TPersistentObjectPtr<TTestHeader> copy(TTestHeader::Create(nullptr, Storage.get(), -1));
    copy->Assign(source.get(), true);
    // The host's list keeps growing over the cases, so each case counts from where the last one
    // ended.
    const size_t before = Host.MainInterface().SourceDataCopies().size();
    Storage->Save(copy.get(), false);
    auto copies = Host.MainInterface().SourceDataCopies();
    ASSERT_EQ(copies.size() - before, c.Copies) << "condition " << c.Condition;
    if (c.Copies) {
      // The header is saved first, so its copy is the first new entry and a position's is the
      // last.
      const auto& header = copies[before];
      EXPECT_EQ(header.StorageName, "sales_sales");
      EXPECT_EQ(header.SourceDBID, source->DBID());
      EXPECT_EQ(header.NewDBID, copy->DBID());
      EXPECT_EQ(copies.back().StorageName, "sales_positions");
    }
    // The mark must be gone in both cases, also when the condition allowed no copy.
    EXPECT_FALSE(copy->GetIsValueDefined("@source_storage_dbid"));
    EXPECT_NE(copy->DBID(), source->DBID());
    EXPECT_EQ(copy->Positions()->ChildCount(), 2);
  }
}

TEST_F(StorageTest, LastChangeDateAfterASaveIsAtLeastTheSaveTime) {
  const TDateTime before = Now();
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  // With no set to read, the answer rests on the time noted by the save alone.
  EXPECT_GE(Storage->GetLastChangeDate("sales_sales"), before) << "no record set at all";
  // A lent record set without the stamp field.
  TQXRecordSet lent(nullptr);
  lent.SetSchemaName("sales_sales");
  // Leaves the stamp field out of the set, so GetLastChangeDate finds an index below 0 and skips
  // the records.
  lent.SetSelectFields("title");
  lent.Open();
  ASSERT_LT(lent.GetFieldIndex("lastchangedtsp"), 0);
  Storage->RegisterExternalStore("sales_sales", &lent);
  EXPECT_GE(Storage->GetLastChangeDate("sales_sales"), before);
  // The lent set is a local that dies before the fixture's storage, so it has to be withdrawn
  // first.
  Storage->UnRegisterExternalStore("sales_sales", &lent);
}

TEST_F(StorageTest, TheSaveTimeIsTheTimeOfTheLastWriteAcrossSeconds) {
  // Saves one after the other until the clock passed into a new second.
  const auto second_of = [](TDateTime ADate) { return static_cast<int64_t>(ADate.Value * 86400.0); };
  const int64_t first_second = second_of(Now());
  // Ends after a save that began in a later second than the test did, so a time that was noted
  // once and never renewed would be caught. This takes about a second at most, plus one save.
  for (bool crossed = false; !crossed;) {
    auto h = NewDocument();
    const TDateTime before = Now();
    Storage->Save(h.get(), false);
    const TDateTime after = Now();
    // The noted time has to lie between the readings taken just before and after the save.
    ASSERT_GE(Storage->LastSaveTimeStamp(), before);
    ASSERT_LE(Storage->LastSaveTimeStamp(), after);
    crossed = second_of(before) > first_second;
  }
}

TEST_F(StorageTest, LoadingRebuildsTheTreeInSortOrderWithoutChangeMarks) {
  auto h = NewDocument();
  // A is still stored before B and has the lower id, so finding B first proves that the sort field
  // decides and not the order of the ids.
  Child(h->Positions(), 0)->GetValueByName("intposno")->SetAsFloat(5);  // A now after B
  Storage->Save(h.get(), false);
  auto loaded = Load(h->DBID());
  EXPECT_EQ(loaded->GetValueByName("title")->AsString(), "H");
  ASSERT_EQ(loaded->Positions()->ChildCount(), 2);
  EXPECT_EQ(Child(loaded->Positions(), 0)->GetValueByName("descr")->AsString(), "B");
  TTestPosition* a = Child(loaded->Positions(), 1);
  ASSERT_EQ(a->ChildCount(), 1);
  EXPECT_EQ(Child(a, 0)->GetValueByName("descr")->AsString(), "A1");
  // Filling the objects from records must not count as a change, or each load would lead to a
  // needless save.
  EXPECT_FALSE(loaded->SavePending());
  EXPECT_EQ(a->StorageRecordSet(), Storage->Internal("sales_positions"));
  EXPECT_EQ(a->StorageRecord(), -1) << "a saved record needs no position";
  EXPECT_TRUE(a->IsRecordWriteable());
}

TEST_F(StorageTest, ALoadOfAMissingDBIDGivesAnEmptyObject) {
  // The tables are empty here, so the DBID cannot match. The load still returns an object, with no
  // key and no positions.
  auto loaded = Load(999);
  EXPECT_EQ(loaded->DBID(), 0);
  EXPECT_EQ(loaded->Positions()->ChildCount(), 0);
}

TEST_F(StorageTest, DynamicChildrenLoadTheWholeTreeOnFirstAccess) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  auto loaded = Load(h->DBID(), {psoDynamicChilds});
  EXPECT_FALSE(loaded->ChildsLoaded());
  // Childs() looks at the list as it is, while ChildCount() on the header triggers the load.
  // Swapping the two would spoil the check.
  EXPECT_EQ(loaded->Positions()->Childs().Count(), 0);
  EXPECT_FALSE(loaded->SavePending());
  EXPECT_EQ(loaded->ChildCount(), 1);  // the question that loads
  EXPECT_TRUE(loaded->ChildsLoaded());
  ASSERT_EQ(loaded->Positions()->Childs().Count(), 2);
  TTestPosition* a = Child(loaded->Positions(), 0);
  // One question to the header has brought in the deeper levels too, so A does not load its child
  // separately.
  EXPECT_EQ(a->Childs().Count(), 1);
  EXPECT_TRUE(a->ChildsLoaded());
  EXPECT_FALSE(loaded->SavePending());
}

TEST_F(StorageTest, ExternalStoresAreNeverFiltered) {
  auto h1 = NewDocument();
  Storage->Save(h1.get(), false);
  auto h2 = NewDocument();
  Storage->Save(h2.get(), false);
  TQXRecordSet lent(nullptr);
  lent.SetSchemaName("sales_sales");
  lent.Open();
  Storage->RegisterExternalStore("sales_sales", &lent);
  // Looking for a missing DBID is the case that would tempt a filter onto the lent set. The checks
  // below want no filter and both records still there.
  auto missing = Load(777);
  EXPECT_EQ(missing->DBID(), 0);
  EXPECT_EQ(lent.GetFilters()->Count(), 0);
  EXPECT_EQ(lent.GetRecordCount(), 2);
  auto second = Load(h2->DBID());
  EXPECT_EQ(second->DBID(), h2->DBID());
  EXPECT_EQ(second->Positions()->ChildCount(), 2) << "children come from internal record sets";
  EXPECT_EQ(lent.GetRecordCount(), 2);
  // Position 0 is the first record of the lent set, which is the header saved first.
  auto at = TPersistentObjectPtr<TCustomDBPersistentObject>(Storage->CreateAndLoadAt(TTestHeader::ClassInfo, 0, {}));
  EXPECT_EQ(at->DBID(), h1->DBID());
  Storage->UnRegisterExternalStore("sales_sales", &lent);
}

TEST_F(StorageTest, ASecondRegistrationUnderTheSameNameFails) {
  TQXRecordSet first(nullptr), second(nullptr);
  first.SetSchemaName("sales_sales");
  second.SetSchemaName("sales_sales");
  // Counts the registration events, to show that a refused registration is not announced.
  struct TSeen {
    int Count = 0;
    void On(TCustomPersistentStorage*, const std::string&, TQXCustomRecordSet*) { ++Count; }
  } seen;
  Storage->SetOnExternalStorageRegistred(TTestStorage::TExternalStorageRegistredEvent::Of<&TSeen::On>(&seen));
  Storage->RegisterExternalStore("sales_sales", &first);
  EXPECT_THROW(Storage->RegisterExternalStore("sales_sales", &second), EListError);
  EXPECT_EQ(Storage->GetExternalStorage("sales_sales"), &first);
  EXPECT_EQ(seen.Count, 1);
  const TQXRecordSetOptions lent_options{rsoOption6, rsoOption11, rsoOption12};
  EXPECT_EQ(first.GetOptions(), lent_options);
  // The refused set must be left as its owner made it, without the options of a registered one.
  EXPECT_TRUE(second.GetOptions().Empty());
  Storage->UnRegisterExternalStore("sales_sales", &first);
  // Unregistering takes the three options away again, so the owner gets the set back as it was.
  EXPECT_TRUE(first.GetOptions().Empty());
  EXPECT_EQ(Storage->GetExternalStorage("sales_sales"), nullptr);
}

TEST_F(StorageTest, PrepareStorageRefiltersOnlyForAnotherValue) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  TQXCustomRecordSet* set = Storage->GetStorage("sales_positions", "salesid", I(h->DBID()), false);
  ASSERT_EQ(set->GetRecordCount(), 3);
  // Written straight to the database, so the open set cannot know of it until it reads again.
  Host.Database().Exec("INSERT INTO sales_pos (salesid, descr) VALUES (" + std::to_string(h->DBID()) + ", 'late')");
  EXPECT_EQ(Storage->GetStorage("sales_positions", "salesid", I(h->DBID()), false), set);
  EXPECT_EQ(set->GetRecordCount(), 3) << "same filter: only opened";
  // No header has the next id, so the set becomes empty. This also makes the following call a
  // change of filter.
  Storage->GetStorage("sales_positions", "salesid", I(h->DBID() + 1), false);
  EXPECT_EQ(set->GetRecordCount(), 0);
  Storage->GetStorage("sales_positions", "salesid", I(h->DBID()), false);
  // The three positions of the document plus the late row.
  EXPECT_EQ(set->GetRecordCount(), 4) << "refiltered and refreshed";
}

TEST_F(StorageTest, CreateAndLoadByKeyLoadsEveryRecordOfTheKey) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  TPersistentObjectPtr<TCustomDBPersistentObject> list(
      Storage->CreateAndLoadByKey(TTestPositionList::ClassInfo, "salesid", I(h->DBID()), {}));
  // A1 counts as well, because its "salesid" is the header's too. The key alone selects, and the
  // tree link plays no part.
  EXPECT_EQ(list->Childs().Count(), 3);
}

TEST_F(StorageTest, GlobalRecordUIDComesFromTheRecordOrIsMadeNew) {
  auto h = NewDocument();
  std::string fresh = h->GlobalRecordUID();
  TGUID parsed;
  EXPECT_TRUE(TryStringToGUID(fresh, parsed)) << fresh;
  // Asking twice has to give the same value, so the new UID is kept in the object.
  EXPECT_EQ(h->GlobalRecordUID(), fresh);
  EXPECT_EQ(h->Positions()->GlobalRecordUID(), "") << "static child";
  Storage->Save(h.get(), false);
  // The text is no valid GUID, so the storage cannot have made it up; it can only have been read
  // from the row.
  Host.Database().Exec("UPDATE sales_sales SET globalrecuid = '{DB-UID}' WHERE id = " + std::to_string(h->DBID()));
  // This object knows nothing but its DBID and was never loaded, so the UID has to be fetched from
  // the database.
  TPersistentObjectPtr<TTestHeader> other(TTestHeader::Create(nullptr, Storage.get(), -1));
  other->SetDBID(h->DBID());
  EXPECT_EQ(other->GlobalRecordUID(), "{DB-UID}");
  // A record loaded without a UID holds what the database holds: it gets a new one, stored with
  // the next save, without asking the database again.
  Host.Database().Exec("UPDATE sales_sales SET globalrecuid = NULL WHERE id = " + std::to_string(h->DBID()));
  auto loaded = Load(h->DBID());
  // Set after the load as bait: were the database asked again, this value would come back and fail
  // the GUID check.
  Host.Database().Exec("UPDATE sales_sales SET globalrecuid = '{LATER}' WHERE id = " + std::to_string(h->DBID()));
  const std::string made = loaded->GlobalRecordUID();
  EXPECT_TRUE(TryStringToGUID(made, parsed)) << made;
  Storage->Save(loaded.get(), false);
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", h->DBID(), "globalrecuid")), made);
}

TEST_F(StorageTest, DeletingAHeaderDeletesDepthFirstLastChildFirst) {
  auto h = NewDocument();
  // Gives A two children, so that the order among siblings shows on the second level as well.
  Position(Child(h->Positions(), 0), "A2", 2);
  Storage->Save(h.get(), false);
  auto loaded = Load(h->DBID());
  LogDeletions();
  std::vector<std::string> told;
  struct TListener {
    std::vector<std::string>* Told;
    void On(TCustomPersistentObject*, int32_t AChange, TCustomPersistentObject* AObject) {
      if (AChange == pocChildDeleted)
        Told->push_back(AObject->AsDBPersistentObject()->GetValueByName("descr")->AsString());
    }
  } listener{&told};
  // Each owner hears of its own deleted children.
  TTestPositions* positions = loaded->Positions();
  // Two listeners are needed: the positions object reports A and B, and A reports A1 and A2.
  positions->OnExecuteChange().Add(TExecuteChangeEvent::Of<&TListener::On>(&listener));
  Child(positions, 0)->OnExecuteChange().Add(TExecuteChangeEvent::Of<&TListener::On>(&listener));
  // The pointer is released because the deletion disposes of the objects; the smart pointer must
  // not free the header a second time.
  Storage->Delete(loaded.release(), true, false);
  // Children go before their parent and later siblings before earlier ones, so no row is left
  // pointing at a parent that is already gone.
  EXPECT_EQ(Deletions(), (std::vector<std::string>{"pos:B", "pos:A2", "pos:A1", "pos:A", "sales:H"}));
  EXPECT_EQ(told, (std::vector<std::string>{"B", "A2", "A1", "A"}));
  EXPECT_EQ(Host.CountRows("sales_pos"), 0);
  EXPECT_EQ(Host.CountRows("sales_sales"), 0);
}

TEST_F(StorageTest, AFailedDeleteChangesNeitherDatabaseNorTree) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  auto loaded = Load(h->DBID());
  // B and A1 are deleted before A is refused, so the test sees whether those two come back.
  Host.Database().Exec(
      "CREATE TEMP TRIGGER keep_a BEFORE DELETE ON sales_pos WHEN old.descr = 'A' BEGIN SELECT RAISE(ABORT, 'kept'); "
      "END");
  // Passed without release, because after a failed deletion the tree still belongs to the caller
  // and is used below.
  EXPECT_THROW(Storage->Delete(loaded.get(), true, false), EDatabaseError);
  EXPECT_EQ(Host.CountRows("sales_pos"), 3);
  EXPECT_EQ(Host.CountRows("sales_sales"), 1);
  EXPECT_EQ(loaded->Positions()->ChildCount(), 2);
  // The cached records have to return together with the rows, or the set and the database would
  // disagree.
  EXPECT_EQ(Storage->Internal("sales_positions")->GetRecordCount(), 3);
  Host.Database().Exec("DROP TRIGGER keep_a");
  TTestPosition* b = Child(loaded->Positions(), 1);
  Storage->Delete(b, true, false);
  // Deleting a single position also takes it out of its owner's list; A stays with its child A1,
  // which makes the two rows left.
  EXPECT_EQ(loaded->Positions()->ChildCount(), 1);
  EXPECT_EQ(Host.CountRows("sales_pos"), 2);
}

TEST_F(StorageTest, ADeletionListenerThatRaisesDoesNotStopTheDeletion) {
  auto h = NewDocument();
  Storage->Save(h.get(), false);
  auto loaded = Load(h->DBID());
  struct TRaiser {
    void On(TCustomPersistentObject*, int32_t AChange, TCustomPersistentObject*) {
      // Raises at each report of a deleted child, so the deletion meets the exception more than
      // once.
      if (AChange == pocChildDeleted) throw Exception("listener failed");
    }
  } raiser;
  loaded->Positions()->OnExecuteChange().Add(TExecuteChangeEvent::Of<&TRaiser::On>(&raiser));
  // The exception does reach the caller, but after the work is done: the checks below find both
  // tables empty. The header is released here too, since its objects are gone in spite of the
  // exception.
  EXPECT_THROW(Storage->Delete(loaded.release(), true, false), Exception);
  EXPECT_EQ(Host.CountRows("sales_pos"), 0);
  EXPECT_EQ(Host.CountRows("sales_sales"), 0);
}

}  // namespace
}  // namespace qx
