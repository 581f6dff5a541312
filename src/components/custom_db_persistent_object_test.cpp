/*
 * Checks the change events, flags, searches, copying and host interface views of
 * TCustomDBPersistentObject on small trees built in memory with a null storage. TItem supplies a
 * class with key, link and sort fields, and TFixedPart inherits all of that as a static child. The
 * fixture gives each test a fresh Root, and Record attaches listeners that append labelled lines
 * to one shared Log, so the order of entries shows the order of events. Listeners are attached
 * after the setup whose events a test wants to ignore.
 */
#include "components/custom_db_persistent_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/string_data.h"

namespace qx {
namespace {

// A record with a key, a UID and a parent link, like a document position.
class TItem : public TCustomDBPersistentObject {
  QX_PERSISTENT_CLASS(TItem, TCustomDBPersistentObjectClass)

 public:
  using TCustomDBPersistentObject::TCustomDBPersistentObject;
  // Answers whatever the test put in SortField; it starts empty, the same answer the base class
  // gives.
  std::string GetChildSortFieldName() override { return SortField; }
  std::string SortField;
};
// StorageUIDField and StorageParentTreeField are left null, so those two lookups go on to the base
// class.
constinit const TCustomDBPersistentObjectClass TItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TItem>("TItem", &TCustomDBPersistentObject::ClassInfo,
                                              {.StorageName = "items",
                                               .StorageDBIDField = "id",
                                               .StorageParentField = "parentid",
                                               .GlobalRecordUIDField = "globalrecuid",
                                               .SourceGlobalRecordUIDField = "sourceglobalrecuid",
                                               .GlobalACLGroupNumberField = "globalaclgrp"});

// A fixed part of its owner that stores nothing of its own.
class TFixedPart : public TItem {
  QX_PERSISTENT_CLASS(TFixedPart, TCustomDBPersistentObjectClass)

 public:
  using TItem::TItem;
  bool IsStaticChild() override { return true; }
};
// With no descriptor entries, every storage lookup falls through to TItem, so a fixed part also
// answers "items" as its table and "id" as its key.
constinit const TCustomDBPersistentObjectClass TFixedPart::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TFixedPart>("TFixedPart", &TItem::ClassInfo);

// A null owner makes a root, which the caller must hold in a TPersistentObjectPtr. With an owner
// the result joins that owner's children, and the tests keep only a plain pointer to it.
TItem* item(TCustomPersistentObject* AOwner) { return TItem::Create(AOwner, nullptr, -1); }

// Records value changes and change codes.
struct TValueRecorder {
  std::string Label;
  std::vector<std::string>* Log;
  void OnValue(TCustomDBPersistentObject*, TCustomDBPersistentObject*, TRecordFieldValue* AValue) {
    Log->push_back(Label + ":" + AValue->FieldName());
  }
  void OnChange(TCustomPersistentObject*, int32_t AChange, TCustomPersistentObject*) {
    Log->push_back(Label + ":code" + std::to_string(AChange));
  }
};

// Members are destroyed in reverse order, so Root goes first, while the recorders its events point
// to, and the Log they write to, still exist. Keep Root declared last.
class DBPersistentObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { Root.reset(item(nullptr)); }
  void Record(TCustomDBPersistentObject* AObject, const std::string& ALabel) {
    // The events keep the recorder's address. A deque leaves its elements in place on push_back,
    // whereas a vector could move them and leave earlier registrations dangling.
    Recorders.push_back({ALabel, &Log});
    AObject->OnValueChanged().Add(TValueChangedEvent::Of<&TValueRecorder::OnValue>(&Recorders.back()));
    AObject->OnExecuteChange().Add(TExecuteChangeEvent::Of<&TValueRecorder::OnChange>(&Recorders.back()));
  }
  std::vector<std::string> Log;
  std::deque<TValueRecorder> Recorders;
  TPersistentObjectPtr<TItem> Root;
};

// Equality is judged by value across types: integer 1 equals 1.0, "1" and true, and Null equals an
// empty Variant. Null against 0 and "a" against "A" do count as changes. An equal assignment must
// neither raise an event nor set the changed flag.
TEST_F(DBPersistentObjectTest, EqualValuesRaiseNothing) {
  struct TCase {
    Variant Initial, New;
    bool Changes;
  };
  const TCase cases[] = {
      {Variant(1), Variant(1.0), false},   {Variant("1"), Variant(1), false},     {Variant::Null(), Variant(), false},
      {Variant(true), Variant(1), false},  {Variant(1), Variant(2), true},        {Variant("a"), Variant("A"), true},
      {Variant::Null(), Variant(0), true}, {Variant(2.5), Variant("2.5"), false},
  };
  for (const TCase& c : cases) {
    TPersistentObjectPtr<TItem> object(item(nullptr));
    TRecordFieldValue* v = object->GetValueByName("f");
    // Sets the starting value before the recorder is attached; the cases without a change also
    // rely on this leaving the changed flag clear.
    v->ReplaceValue(c.Initial);
    Log.clear();
    Record(object.get(), "o");
    v->SetAsVariant(c.New);
    EXPECT_EQ(!Log.empty(), c.Changes) << VarToStr(c.Initial) << " -> " << VarToStr(c.New);
    EXPECT_EQ(v->IsChanged(), c.Changes) << VarToStr(c.Initial) << " -> " << VarToStr(c.New);
  }
}

TEST_F(DBPersistentObjectTest, TheRootHearsAChangeBeforeThePosition) {
  // Builds a grandchild of Root. The object between them has no recorder, yet the event must pass
  // through it to reach Root.
  TItem* position = item(item(Root.get()));
  Record(Root.get(), "root");
  Record(position, "pos");
  position->GetValueByName("price")->SetAsFloat(9.5);
  // Values first, root before position; then the position's change reaches the root as code 3.
  EXPECT_EQ(Log, (std::vector<std::string>{"root:price", "pos:price", "root:code3"}));
  EXPECT_TRUE(position->Modified());
  // Hearing a change is not being changed: the flag sits on the value, so only the object holding
  // it counts as modified.
  EXPECT_FALSE(Root->Modified());
}

// The loading bracket itself raises code 6 on entry and code 7 on exit. Between them the value
// event still runs, but code 3 is missing and the value stays unflagged.
TEST_F(DBPersistentObjectTest, ValuesSetWhileLoadingCarryNoFlagAndRaiseNoChange) {
  Record(Root.get(), "root");
  {
    // The inner scope ends the bracket before the checks; otherwise code 7 would not yet be in the
    // Log.
    LoadingBracket loading(Root.get());
    Root->GetValueByName("descr")->SetAsString("loaded");
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"root:code6", "root:descr", "root:code7"}));
  EXPECT_FALSE(Root->Modified());
}

// Differs from loading in two ways: the value keeps its changed flag, and the bracket adds no
// codes of its own to the Log.
TEST_F(DBPersistentObjectTest, ValuesSetWhileSavingCarryAFlagButRaiseNoChange) {
  Record(Root.get(), "root");
  {
    SaveBracket save(Root.get());
    Root->GetValueByName("descr")->SetAsString("saving");
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"root:descr"}));
  EXPECT_TRUE(Root->Modified());
}

TEST_F(DBPersistentObjectTest, ModifiedSkipsDiscardedValuesAndFalseClearsTheMarks) {
  Root->GetValueByName("a");
  Root->GetValueByName("b")->DiscardChangeOnModify();
  Root->SetModified(true);
  EXPECT_TRUE(Root->GetValueByName("a")->IsChanged());
  EXPECT_FALSE(Root->GetValueByName("b")->IsChanged());
  Root->SetModified(false);
  EXPECT_FALSE(Root->Modified());
  EXPECT_TRUE(Root->GetValueByName("b")->ValueFlags().Empty());
  // The previous SetModified(false) also removed the discard mark, so "b" is no longer skipped and
  // now gets flagged like any other value.
  Root->SetModified(true);
  EXPECT_TRUE(Root->GetValueByName("b")->IsChanged());
}

TEST_F(DBPersistentObjectTest, SavePendingFollowsNewModifiedAndLoadedChildren) {
  // Makes an object look already stored: a nonzero key means it is not new. The marks are cleared
  // last so that setting the key does not itself count as a pending change.
  auto saved = [](TItem* AItem, int64_t ADBID) {
    AItem->SetDBID(ADBID);
    AItem->SetModified(false);
  };
  saved(Root.get(), 10);
  EXPECT_FALSE(Root->SavePending()) << "saved, unchanged, no children";
  TItem* child = item(Root.get());
  EXPECT_TRUE(Root->SavePending()) << "new child";
  saved(child, 11);
  EXPECT_FALSE(Root->SavePending());
  child->GetValueByName("x")->SetAsInteger(1);
  EXPECT_TRUE(Root->SavePending()) << "modified child";
  // Any assigned event, even one that does nothing, means the children are not loaded yet. The
  // modified child is still there but is left out of the answer until the event is emptied again.
  Root->SetOnRequestChildDataLoad(TRequestLoadChildsEvent(nullptr, [](void*, TCustomDBPersistentObject*) {}));
  EXPECT_FALSE(Root->ChildsLoaded());
  EXPECT_FALSE(Root->SavePending()) << "children still to be loaded";
  Root->SetOnRequestChildDataLoad({});

  TFixedPart* part = TFixedPart::Create(Root.get(), nullptr, -1);
  // The child still carries the change to "x" from above; without clearing it, Root would stay
  // pending and the last check would say nothing about the fixed part.
  saved(child, 11);
  EXPECT_FALSE(part->SavePending()) << "a static child is never new itself";
  EXPECT_FALSE(Root->SavePending());
}

// Names match without regard to case, and indexes follow definition order: "Descr" gets 0 and "id"
// gets 1. Removing "descr" moves "id" down to 0, so an index must not be kept across a removal.
TEST_F(DBPersistentObjectTest, ReadingDefinesFieldsButDBIDDoesNot) {
  EXPECT_EQ(Root->DBID(), 0);
  EXPECT_FALSE(Root->GetIsValueDefined("id"));
  EXPECT_EQ(Root->GetFieldIndex("unknown"), -1);
  // Called only for its side effect of defining the field.
  Root->GetValueByName("Descr");
  EXPECT_TRUE(Root->GetIsValueDefined("descr"));
  EXPECT_EQ(Root->GetFieldIndex("DESCR"), 0);
  Root->SetDBID(77);
  EXPECT_EQ(Root->DBID(), 77);
  EXPECT_EQ(Root->GetFieldIndex("id"), 1);
  Root->RemoveValueByName("descr");
  EXPECT_EQ(Root->GetFieldIndex("id"), 0);
  EXPECT_EQ(Root->RecordData().Count(), 1);
}

// Callers may hold a TRecordFieldValue pointer while fields are added, here 300 of them. "first"
// takes index 0, so "f150" is at 151; removing "f10" from index 11 moves "f11" there and "f150" to
// 150.
TEST_F(DBPersistentObjectTest, ValuesKeepTheirAddressWhileFieldsAreAdded) {
  TRecordFieldValue* first = Root->GetValueByName("first");
  first->SetAsInteger(5);
  for (int i = 0; i < 300; ++i) Root->GetValueByName("f" + std::to_string(i))->SetAsInteger(i);
  EXPECT_EQ(Root->GetValueByName("first"), first);
  EXPECT_EQ(first->AsInteger(), 5);
  EXPECT_EQ(first->Owner(), Root.get());
  EXPECT_EQ(Root->GetValueByName("f299")->AsInteger(), 299);
  EXPECT_EQ(Root->GetFieldIndex("f150"), 151);
  Root->RemoveValueByName("f10");
  EXPECT_EQ(Root->GetFieldIndex("f150"), 150);
  EXPECT_EQ(Root->RecordData().At(11)->FieldName(), "f11");
}

TEST_F(DBPersistentObjectTest, TypedAccessorsDefaultWhenNotConvertible) {
  TRecordFieldValue* v = Root->GetValueByName("v");
  EXPECT_EQ(v->AsString(), "");
  EXPECT_EQ(v->AsInteger(), 0);
  EXPECT_EQ(v->AsFloat(), 0.0);
  EXPECT_EQ(v->AsDateTime(), MinDateTime);
  v->SetAsString("abc");
  EXPECT_EQ(v->AsInt64(), 0);
  // MinDateTime stands for "no date": setting it stores Null, and reading Null as a date gives
  // MinDateTime back.
  v->SetAsDateTime(MinDateTime);
  EXPECT_TRUE(v->AsVariant().IsNull());
  v->SetAsDateTime(EncodeDate(2024, 2, 29));
  EXPECT_EQ(v->AsDateTime(), EncodeDate(2024, 2, 29));
}

// A copy must not pass for its source's record. The key 42 and the UID are not taken over as the
// copy's own but land in "@source_storage_dbid" and "sourceglobalrecuid". Children are copied too,
// and the copy ends up unmodified.
TEST_F(DBPersistentObjectTest, AssignCopiesValuesExceptKeysAndRemembersTheSource) {
  Root->SetDBID(42);
  Root->GetValueByName("globalrecuid")->SetAsString("{UID-42}");
  Root->GetValueByName("descr")->SetAsString("original");
  TItem* child = item(Root.get());
  child->GetValueByName("descr")->SetAsString("child");
  TPersistentObjectPtr<TItem> copy(item(nullptr));
  copy->Assign(Root.get(), true);
  EXPECT_EQ(copy->DBID(), 0);
  // Asked with GetIsValueDefined because GetValueByName would define the field and spoil the
  // check.
  EXPECT_FALSE(copy->GetIsValueDefined("globalrecuid"));
  EXPECT_EQ(copy->GetValueByName("descr")->AsString(), "original");
  EXPECT_EQ(copy->GetValueByName("sourceglobalrecuid")->AsString(), "{UID-42}");
  EXPECT_EQ(copy->GetValueByName("@source_storage_dbid")->AsInt64(), 42);
  EXPECT_FALSE(copy->Modified());
  ASSERT_EQ(copy->ChildCount(), 1);
  EXPECT_EQ(static_cast<TItem*>(copy->GetChild(0))->GetValueByName("descr")->AsString(), "child");
}

TEST_F(DBPersistentObjectTest, SetOverallFieldValueReachesTheSubtree) {
  TItem* a = item(Root.get());
  TItem* a1 = item(a);
  a1->GetValueByName("state")->SetAsInteger(3);
  // SetModified works on one object's values only, so each level is cleared by itself.
  Root->SetModified(false);
  a->SetModified(false);
  a1->SetModified(false);
  Record(Root.get(), "root");
  Root->SetOverallFieldValue("state", Variant(3), false);
  for (TItem* o : {Root.get(), a, a1}) EXPECT_EQ(o->GetValueByName("state")->AsInteger(), 3);
  EXPECT_TRUE(a->GetValueByName("state")->IsChanged());
  EXPECT_FALSE(a1->GetValueByName("state")->IsChanged()) << "already equal";
  Log.clear();
  Root->SetOverallFieldValue("state", Variant(3), true);
  // All three values already equal 3, so each of Root, a and a1 raises one forced event, and each
  // of them passes through Root.
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "root:state"), 3) << "forced events at every level";
}

// Both a1 and b have key 2. The search visits a, then its child a1, then b, so a1 wins although b
// is a direct child.
TEST_F(DBPersistentObjectTest, ChildSearchesGoDepthFirst) {
  TItem* a = item(Root.get());
  TItem* a1 = item(a);
  TItem* b = item(Root.get());
  a->SetDBID(1);
  a1->SetDBID(2);
  b->SetDBID(2);
  EXPECT_EQ(Root->GetChildByDBID(2), a1);
  EXPECT_EQ(Root->GetChildByDBID(9), nullptr);
  b->GetValueByName("code")->SetAsString("7");
  // The text "7" matches the number 7. On the way, the search defines "code" as Null on a and a1.
  EXPECT_EQ(Root->GetChildByFieldName("code", Variant(7)), b);
}

TEST_F(DBPersistentObjectTest, SortChildsOrdersByTheSortField) {
  // The sort field is asked of the parent whose children are sorted, so it is set on Root and not
  // on the items.
  Root->SortField = "intposno";
  const Variant values[] = {Variant(3.0), Variant(1), Variant(2.5)};
  for (const Variant& v : values) item(Root.get())->GetValueByName("intposno")->SetAsVariant(v);
  Root->SortChilds();
  std::vector<double> order;
  for (int i = 0; i < Root->ChildCount(); ++i)
    order.push_back(static_cast<TItem*>(Root->GetChild(i))->GetValueByName("intposno")->AsFloat());
  EXPECT_EQ(order, (std::vector<double>{1, 2.5, 3}));
}

// A result of -1 does not prove "less": Null against 1 gives -1 in both directions, and so does
// "x" against 1. "10" against 9 gives 1 because the text is compared as a number; as text it would
// come before "9".
TEST(FieldValueOrder, ComparesNumbersTextsAndNulls) {
  struct TCase {
    Variant Left, Right;
    int Expected;
  };
  const TCase cases[] = {
      {Variant(1), Variant(1.0), 0},     {Variant(2), Variant(1), 1},     {Variant(1), Variant(2.5), -1},
      {Variant("b"), Variant("a"), 1},   {Variant("a"), Variant("a"), 0}, {Variant::Null(), Variant(1), -1},
      {Variant(1), Variant::Null(), -1}, {Variant::Null(), Variant(), 0}, {Variant("x"), Variant(1), -1},
      {Variant("10"), Variant(9), 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CompareFieldValues(c.Left, c.Right), c.Expected) << VarToStr(c.Left) << " vs " << VarToStr(c.Right);
}

TEST_F(DBPersistentObjectTest, ReparentingMarksTheParentLinkChanged) {
  TItem* a = item(Root.get());
  TItem* b = item(Root.get());
  TItem* x = item(a);
  x->SetModified(false);
  x->MoveTo(b, mtpFirst);
  EXPECT_FALSE(x->GetValueByName("parentid")->IsChanged()) << "alone in b: no move reported";
  // Gives a another child, so that moving x back to first place passes a sibling and is reported,
  // which marks the parent link.
  item(a);
  x->MoveTo(a, mtpFirst);
  EXPECT_TRUE(x->GetValueByName("parentid")->IsChanged());
}

TEST_F(DBPersistentObjectTest, UnsupportedListOperationsFailWithTheirMessages) {
  IntfPtr<INamedVariantListData> list = Supports<INamedVariantListData>(static_cast<IPersistentObject*>(Root.get()));
  ASSERT_TRUE(list);
  Root->GetValueByName("a")->SetAsInteger(1);
  struct TCase {
    const char* Message;
    std::function<void()> Call;
  };
  const TCase cases[] = {
      {"INamedVariantListData(TCustomDBPersistentObject).Set_Name not supported!",
       [&] { list->Set_Name(0, StrToStringData("b")); }},
      {"INamedVariantListData(TCustomDBPersistentObject).Do_Clear not supported!", [&] { list->Do_Clear(); }},
      {"INamedVariantListData(TCustomDBPersistentObject).Do_Delete not supported!", [&] { list->Do_Delete(0); }},
      {"not implemented yet!", [&] { list->Get_AsByteArray(); }},
      {"not implemented yet!", [&] { list->Set_AsByteArray("x"); }},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      // Reached only if the call returned normally. It records a failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << c.Message << " did not fail";
    } catch (const EAssertionFailed& e) {
      // Looks for the text inside the message, so anything the exception adds around it does not
      // matter.
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
  }
  // The refused calls must leave the list as it was, with "a" still present under its name.
  EXPECT_EQ(list->Get_Count(), 1);
  EXPECT_EQ(StringDataToStr(list->Get_Name(0)), "a");
}

TEST_F(DBPersistentObjectTest, NamedListViewReadsAndWritesFields) {
  IntfPtr<INamedVariantListData> list = Supports<INamedVariantListData>(static_cast<IPersistentObject*>(Root.get()));
  list->Set_ValueByNameStr("a", VarToVariantData(Variant(5)));
  EXPECT_EQ(list->Get_IndexOfName("A"), 0);
  EXPECT_EQ(list->Get_IndexOfValue(VarToVariantData(Variant("5"))), 0);
  // Index 3 is past the single field: reading gives Null, the name is empty, and writing is
  // ignored without adding a field.
  EXPECT_TRUE(VariantDataToVariant(list->Get_Value(3)).IsNull());
  EXPECT_EQ(StringDataToStr(list->Get_Name(3)), "");
  list->Set_Value(3, VarToVariantData(Variant(1)));
  EXPECT_EQ(list->Get_Count(), 1);
  EXPECT_TRUE(VariantDataToVariant(list->Get_ValueByName(StrToStringData("new"))).IsNull());
  EXPECT_EQ(list->Get_Count(), 2) << "reading by name defines the field";

  TNamedVariantList other;
  other.Add(Variant("x"), "b");
  other.Add(Variant(7), "a");
  IntfPtr<TNamedVariantListData> other_view(new TNamedVariantListData(&other, false));
  // Assigning goes by name, not position: "a" is second in the source yet overwrites the existing
  // field, and "b" is added.
  list->Do_Assign(other_view.get());
  EXPECT_EQ(Root->GetValueByName("a")->AsInteger(), 7);
  EXPECT_EQ(Root->GetValueByName("b")->AsString(), "x");
}

TEST_F(DBPersistentObjectTest, TreeRecordViewWalksTheTree) {
  TItem* child = item(Root.get());
  child->GetValueByName("amount")->SetAsFloat(2.5);
  IntfPtr<IQXTreeDataRecord> root = Supports<IQXTreeDataRecord>(static_cast<IPersistentObject*>(Root.get()));
  IntfPtr<IQXDataRecord> plain = Supports<IQXDataRecord>(root);
  IntfPtr<IQXDataRecordEx> ex = Supports<IQXDataRecordEx>(root);
  // The three record interfaces share one pointer, so a host holding any of them can compare
  // addresses to tell whether it has the same record.
  EXPECT_EQ(static_cast<void*>(plain.get()), static_cast<void*>(root.get())) << "one method table";
  EXPECT_EQ(static_cast<void*>(ex.get()), static_cast<void*>(root.get()));
  EXPECT_EQ(StringDataToStr(root->Get_SchemaName()), "items");
  EXPECT_FALSE(root->Get_ParentRecord());
  ASSERT_EQ(root->Get_ChildCount(), 1);
  IntfPtr<IQXTreeDataRecord> c = root->Get_ChildRecord(0);
  EXPECT_EQ(c->Get_ParentRecord().get(), root.get());
  EXPECT_EQ(c->Get_RootRecord().get(), root.get());
  int32_t index = c->Get_FieldIndex(StrToStringData("amount"));
  EXPECT_TRUE(c->Get_ValueChanged(index));
  c->Set_Value(index, VarToVariantData(Variant("12abc")), true);
  // Text that only starts with digits is not converted in part: "12abc" reads as 0, not 12.
  EXPECT_EQ(child->GetValueByName("amount")->AsInt64(), 0);
  c->Set_Value(index, VarToVariantData(Variant(3.75)), false);
  EXPECT_EQ(child->GetValueByName("amount")->AsFloat(), 3.75);
  EXPECT_EQ(c->Get_RecordSetRecNo(), -1);
  // An index past the last child gives an empty pointer instead of failing.
  EXPECT_FALSE(root->Get_ChildRecord(5));
}

// The notification must come after construction has finished. During a base class constructor
// virtual calls do not reach TItem, so the listener could not see "items" as the storage name.
TEST_F(DBPersistentObjectTest, AListenerOfANewChildSeesItFullyBuilt) {
  struct TProbe {
    std::string Seen;
    void OnChilds(TCustomPersistentObject* Sender) {
      for (int i = 0; i < Sender->ChildCount(); ++i)
        if (TCustomDBPersistentObject* db = Sender->GetChild(i)->AsDBPersistentObject())
          Seen = std::string(db->GetStorageName()) + ":" + std::to_string(db->RecordData().Count());
    }
  } probe;
  Root->OnChildsChanged().Add(TNotifyEvent::Of<&TProbe::OnChilds>(&probe));
  item(Root.get());
  EXPECT_EQ(probe.Seen, "items:0");
  // The probe is local while Root lives on until the fixture is destroyed, so the handler must be
  // removed before the probe goes out of scope.
  Root->OnChildsChanged().Remove(&probe);
}

}  // namespace
}  // namespace qx
