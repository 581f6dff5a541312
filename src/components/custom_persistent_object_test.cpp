/*
 * Checks object trees from the outside: small trees of named nodes are built, edited and
 * destroyed, and the tests compare child order, reported changes and the number of freed nodes.
 * The fixture owns a root node and the recorders, whose handlers are bound to the events of chosen
 * objects and store what they hear in order. Expected sequences therefore pin down both the
 * routing of codes up the tree and the queue and replay of an update. Later tests cover reference
 * counting, copying, the resource interfaces and the typed lookup of storages.
 */
#include "components/custom_persistent_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "host/exceptions.h"

namespace qx {
namespace {

// A plain tree node; counts its destructions so tests can see when it is freed.
class TNode : public TCustomPersistentObject {
  QX_PERSISTENT_CLASS(TNode, TCustomPersistentObjectClass)

 public:
  using TCustomPersistentObject::TCustomPersistentObject;
  // One counter serves TNode and the classes derived from it, across tests, which is why SetUp
  // sets it back to zero.
  static inline int Destroyed = 0;
  std::string Name;
  std::vector<int32_t> ChildChanges;  // codes DoChildsChanged heard

  // Records the code before the base class runs, because the OnChildsChanged event passes on the
  // object but not the code. MovedCount depends on this list to tell moves from additions and
  // removals.
  void DoChildsChanged(TCustomPersistentObject* AObject, int32_t AChange) override {
    ChildChanges.push_back(AChange);
    TCustomPersistentObject::DoChildsChanged(AObject, AChange);
  }
  int MovedCount() const {
    return static_cast<int>(std::count(ChildChanges.begin(), ChildChanges.end(), pocChildMoved));
  }

 protected:
  // Being protected, the destructor keeps tests from deleting a node directly or placing one on
  // the stack. Nodes go through DestroyByInterface, their owner or a TPersistentObjectPtr.
  ~TNode() override { ++Destroyed; }
};
constinit const TCustomPersistentObjectClass TNode::ClassInfo =
    TCustomPersistentObjectClass::Of<TNode>("TNode", &TCustomPersistentObject::ClassInfo);

// A fixed sub-object of its owner.
class TStaticNode : public TNode {
  QX_PERSISTENT_CLASS(TStaticNode, TCustomPersistentObjectClass)

 public:
  using TNode::TNode;
  // Marks the node as a fixed part of its owner: Clear empties such a child but leaves it in
  // place, and Assign copies into the one already there.
  bool IsStaticChild() override { return true; }
};
constinit const TCustomPersistentObjectClass TStaticNode::ClassInfo =
    TCustomPersistentObjectClass::Of<TStaticNode>("TStaticNode", &TNode::ClassInfo);

// With an owner the new node belongs to the tree and the returned pointer is just for access; with
// nullptr the caller must put it in a TPersistentObjectPtr or give it an owner. Name is set after
// Create, so a handler that runs during the insertion sees it empty.
TNode* node(TCustomPersistentObject* AOwner, const std::string& AName, int32_t AIndex = -1) {
  TNode* n = TNode::Create(AOwner, nullptr, AIndex);
  n->Name = AName;
  return n;
}

// Joins the child names in list order, as in "a,b,c", and gives an empty string for no children.
// The cast is unchecked, so the children must be TNode or derived from it.
std::string names(TCustomPersistentObject* AParent) {
  std::string s;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
    if (!s.empty()) s += ",";
    s += static_cast<TNode*>(AParent->GetChild(i))->Name;
  }
  return s;
}

// Records what the events of one object hear.
struct TRecorder {
  // Sender is the object whose event fired and Object the one the change is about. They differ
  // when a change has climbed: a leaf's change heard at the root has the root as Sender and the
  // leaf as Object.
  struct TEntry {
    TCustomPersistentObject* Sender;
    int32_t Change;
    TCustomPersistentObject* Object;
    friend bool operator==(const TEntry&, const TEntry&) = default;
  };
  std::vector<TEntry> Changes;
  // These events carry a single object, the one the change is about, and not the object listened
  // to. A child added to mid puts mid into SubChildsChanged of a recorder on the root.
  std::vector<TCustomPersistentObject*> ChildsChanged, SubChildsChanged, BeforeDestruction;

  void OnExecute(TCustomPersistentObject* Sender, int32_t AChange, TCustomPersistentObject* AObject) {
    Changes.push_back({Sender, AChange, AObject});
  }
  void OnChilds(TCustomPersistentObject* Sender) { ChildsChanged.push_back(Sender); }
  void OnSubChilds(TCustomPersistentObject* Sender) { SubChildsChanged.push_back(Sender); }
  void OnDestruction(TCustomPersistentObject* Sender) { BeforeDestruction.push_back(Sender); }

  // Binds handlers to this recorder's address, so the recorder must neither move nor die while the
  // object can still fire events.
  void Listen(TCustomPersistentObject* AObject) {
    AObject->OnExecuteChange().Add(TExecuteChangeEvent::Of<&TRecorder::OnExecute>(this));
    AObject->OnChildsChanged().Add(TNotifyEvent::Of<&TRecorder::OnChilds>(this));
    AObject->OnSubChildsChanged().Add(TNotifyEvent::Of<&TRecorder::OnSubChilds>(this));
    AObject->OnBeforeDestruction().Add(TNotifyEvent::Of<&TRecorder::OnDestruction>(this));
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (auto& e : Changes) codes.push_back(e.Change);
    return codes;
  }
};

class PersistentTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root.reset(node(nullptr, "root"));
    // Reset after the root is made, so each test starts from zero whatever the trees of earlier
    // tests added.
    TNode::Destroyed = 0;
  }
  // A recorder listening to AObject; recorders outlive every object of the test.
  TRecorder& Listen(TCustomPersistentObject* AObject) {
    Recorders.emplace_back();
    Recorders.back().Listen(AObject);
    return Recorders.back();
  }
  // A deque keeps references to its elements valid when more are appended at the end, which both
  // the bound handlers and the references returned by Listen need. It is declared before Root
  // because members are destroyed in reverse order: the tree goes first and can still report to
  // living recorders.
  std::deque<TRecorder> Recorders;
  TPersistentObjectPtr<TNode> Root;
};

TEST_F(PersistentTreeTest, InsertToPlacesAfterTheGivenIndex) {
  struct TCase {
    int32_t Index;
    const char* Expected;
  };
  // The index names the child to follow, so 0 gives "A,new,B" and 1 lands behind B. A negative
  // index appends, and one past the end, such as 7 with two children, does the same.
  const TCase cases[] = {{-1, "A,B,new"}, {-5, "A,B,new"}, {0, "A,new,B"}, {1, "A,B,new"}, {7, "A,B,new"}};
  for (const TCase& c : cases) {
    TPersistentObjectPtr<TNode> parent(node(nullptr, "p"));
    node(parent.get(), "A");
    node(parent.get(), "B");
    TNode* added = node(nullptr, "new");
    added->InsertTo(parent.get(), c.Index);
    EXPECT_EQ(names(parent.get()), c.Expected) << "index " << c.Index;
    EXPECT_EQ(added->Owner(), parent.get());
    // The constructor places the same way.
    TPersistentObjectPtr<TNode> other(node(nullptr, "p"));
    node(other.get(), "A");
    node(other.get(), "B");
    node(other.get(), "new", c.Index);
    EXPECT_EQ(names(other.get()), c.Expected) << "constructed at " << c.Index;
  }
}

TEST_F(PersistentTreeTest, InsertToMovesBetweenOwnersAndRefusesCycles) {
  TNode* a = node(Root.get(), "a");
  TNode* b = node(Root.get(), "b");
  TNode* a1 = node(a, "a1");
  TRecorder& ra = Listen(a);
  TRecorder& rb = Listen(b);
  a1->InsertTo(b, -1);
  EXPECT_EQ(names(a), "");
  EXPECT_EQ(names(b), "a1");
  // One move gives one report on each side: the old owner a reports its loss and the new owner b
  // its gain, each naming itself.
  EXPECT_EQ(ra.ChildsChanged, std::vector<TCustomPersistentObject*>{a});
  EXPECT_EQ(rb.ChildsChanged, std::vector<TCustomPersistentObject*>{b});

  // a1 now sits below b, so putting b under a1 would close a loop, as would making b its own
  // owner. Both calls must throw before anything changes, which the owner checks below confirm.
  EXPECT_THROW(b->InsertTo(a1, -1), EListError);
  EXPECT_THROW(b->SetOwner(b), EListError);
  EXPECT_EQ(b->Owner(), Root.get());
  EXPECT_EQ(a1->Owner(), b);
}

TEST_F(PersistentTreeTest, QueuedChangesReplayInOrderThenOneEndUpdate) {
  TNode* child = node(Root.get(), "c");
  TNode* other = node(Root.get(), "o");
  TRecorder& r = Listen(Root.get());
  {
    UpdateBracket update(Root.get());
    Root->NotifyChange(pocChanged, other);
    // The child has no bracket of its own, so it passes its change up at once. It enters the
    // root's queue as pocSubChanged, between the two changes of other, and so keeps them from
    // being adjacent.
    child->NotifyChange(pocChanged, child);
    Root->NotifyChange(pocChanged, other);
    { UpdateBracket inner(Root.get()); }
    // The inner bracket takes the count from 2 back to 1, so nothing has been replayed and no
    // second pocBeginUpdate was sent.
    EXPECT_EQ(r.Codes(), std::vector<int32_t>{pocBeginUpdate});
  }
  using E = TRecorder::TEntry;
  std::vector<E> expected{{Root.get(), pocBeginUpdate, Root.get()},
                          {Root.get(), pocChanged, other},
                          {Root.get(), pocSubChanged, child},
                          {Root.get(), pocChanged, other},
                          {Root.get(), pocEndUpdate, Root.get()}};
  EXPECT_EQ(r.Changes, expected);
}

// The same change of one object queued several times in a row replays once; a change in between
// keeps both sides.
TEST_F(PersistentTreeTest, RepeatedQueuedChangeOfOneObjectReplaysOnce) {
  TNode* child = node(Root.get(), "c");
  TNode* other = node(Root.get(), "o");
  TRecorder& r = Listen(Root.get());
  {
    UpdateBracket update(Root.get());
    // Eight notifications are sent from here to the end of the bracket and five are replayed:
    // three of other become one, two of the child become one, the later change of other stays
    // because the child's lies between, and both reports of code 42 stay. The two bracket codes
    // make seven entries.
    for (int i = 0; i < 3; ++i) Root->NotifyChange(pocChanged, other);
    child->NotifyChange(pocChanged, child);
    child->NotifyChange(pocChanged, child);
    Root->NotifyChange(pocChanged, other);
    Root->NotifyChange(42, other);
    Root->NotifyChange(42, other);
  }
  using E = TRecorder::TEntry;
  std::vector<E> expected{
      {Root.get(), pocBeginUpdate, Root.get()}, {Root.get(), pocChanged, other}, {Root.get(), pocSubChanged, child},
      {Root.get(), pocChanged, other},          {Root.get(), 42, other},         {Root.get(), 42, other},
      {Root.get(), pocEndUpdate, Root.get()}};
  EXPECT_EQ(r.Changes, expected);
}

TEST_F(PersistentTreeTest, NotificationsWhileLoadingAreLost) {
  TRecorder& r = Listen(Root.get());
  {
    LoadingBracket loading(Root.get());
    Root->NotifyChange(pocChanged, Root.get());
    // The third argument marks the change as required on loading, so it is queued where the line
    // before it is dropped. It replays between the two bracket codes, which are reported without
    // passing the loading check.
    Root->NotifyChange(12, Root.get(), true);
    node(Root.get(), "loaded");
  }
  EXPECT_EQ(r.Codes(), (std::vector<int32_t>{pocBeginUpdate, 12, pocEndUpdate}));
  // The child added inside the bracket is in the tree, but its pocChildAdded was dropped and not
  // postponed, so no event follows after loading.
  EXPECT_TRUE(r.ChildsChanged.empty());
  EXPECT_FALSE(Root->IsLoading());
  EXPECT_FALSE(Root->IsUpdating());
}

TEST_F(PersistentTreeTest, ChangeCodesTravelUpAsRouted) {
  TNode* mid = node(Root.get(), "mid");
  TNode* leaf = node(mid, "leaf");
  TRecorder& root_rec = Listen(Root.get());
  TRecorder& mid_rec = Listen(mid);

  // Each of the three codes starts at the leaf, two levels below the root. The first turns into
  // pocSubChanged and passes mid without firing its event, so mid records four entries and the
  // root five. Object stays the leaf throughout.
  leaf->NotifyChange(pocChanged, leaf);
  leaf->NotifyChange(pocChildDeleted, leaf);
  leaf->NotifyChange(42, leaf);
  leaf->BeginUpdate();
  leaf->EndUpdate();
  using E = TRecorder::TEntry;
  // Codes 3 and 4 reach only the root's OnExecuteChange; 6, 7, 9 and codes above 9 every ancestor.
  EXPECT_EQ(
      mid_rec.Changes,
      (std::vector<E>{
          {mid, pocChildDeleted, leaf}, {mid, 42, leaf}, {mid, pocBeginUpdate, leaf}, {mid, pocEndUpdate, leaf}}));
  EXPECT_EQ(root_rec.Changes, (std::vector<E>{{Root.get(), pocSubChanged, leaf},
                                              {Root.get(), pocChildDeleted, leaf},
                                              {Root.get(), 42, leaf},
                                              {Root.get(), pocBeginUpdate, leaf},
                                              {Root.get(), pocEndUpdate, leaf}}));
}

TEST_F(PersistentTreeTest, BeginAndEndUpdateReachAnUpdatingOwnerAtOnce) {
  TNode* child = node(Root.get(), "c");
  TRecorder& r = Listen(Root.get());
  UpdateBracket update(Root.get());
  child->BeginUpdate();
  child->EndUpdate();
  // The root's own bracket is still open here, so the single pocEndUpdate is the child's. Had the
  // child's codes been queued, just the first pocBeginUpdate would be recorded.
  EXPECT_EQ(r.Codes(), (std::vector<int32_t>{pocBeginUpdate, pocBeginUpdate, pocEndUpdate}));
}

TEST_F(PersistentTreeTest, ChildChangesFireChildAndSubChildEvents) {
  TNode* mid = node(Root.get(), "mid");
  TRecorder& root_rec = Listen(Root.get());
  TRecorder& mid_rec = Listen(mid);
  TNode* leaf = node(mid, "leaf");
  EXPECT_EQ(mid_rec.ChildsChanged, std::vector<TCustomPersistentObject*>{mid});
  // The root hears of mid, whose list changed, and not of the new leaf. Its own list is untouched,
  // so ChildsChanged stays empty.
  EXPECT_EQ(root_rec.SubChildsChanged, std::vector<TCustomPersistentObject*>{mid});
  EXPECT_TRUE(root_rec.ChildsChanged.empty());
  leaf->DestroyByInterface();
  // The first report came from adding the leaf and the second from its removal, so destroying a
  // child also takes it out of its owner's list.
  EXPECT_EQ(mid_rec.ChildsChanged.size(), 2u);
  // The destroyed descendant's destruction reaches every ancestor.
  EXPECT_EQ(mid_rec.BeforeDestruction, std::vector<TCustomPersistentObject*>{leaf});
  EXPECT_EQ(root_rec.BeforeDestruction, std::vector<TCustomPersistentObject*>{leaf});
  EXPECT_EQ(names(mid), "");
}

TEST_F(PersistentTreeTest, MoveToPlacesAndReportsMovesOnlyWhenItMoved) {
  struct TCase {
    const char* Label;
    TMoveToPosition Position;
    bool DestinationHasChildren;
    const char* Expected;
    int MovedAtOldOwner;
    int MovedAtNewOwner;
  };
  // A move is reported when x has to pass other children to reach its place. As last child, or as
  // first child of an empty destination, it is already where appending puts it. In the third case
  // it goes before d1 and d2, and the old and the new owner each hear one pocChildMoved.
  const TCase cases[] = {
      {"last", mtpLast, true, "d1,d2,x", 0, 0},
      {"first, empty destination", mtpFirst, false, "x", 0, 0},
      {"first", mtpFirst, true, "x,d1,d2", 1, 1},
  };
  for (const TCase& c : cases) {
    TPersistentObjectPtr<TNode> root(node(nullptr, "r"));
    TNode* source = node(root.get(), "s");
    TNode* dest = node(root.get(), "d");
    TNode* x = node(source, "x");
    if (c.DestinationHasChildren) {
      node(dest, "d1");
      node(dest, "d2");
    }
    x->MoveTo(dest, c.Position);
    EXPECT_EQ(names(dest), c.Expected) << c.Label;
    EXPECT_EQ(source->MovedCount(), c.MovedAtOldOwner) << c.Label;
    EXPECT_EQ(dest->MovedCount(), c.MovedAtNewOwner) << c.Label;
  }
}

TEST_F(PersistentTreeTest, MoveToSameLevelAfterDestination) {
  TNode* a = node(Root.get(), "a");
  node(Root.get(), "b");
  TNode* other = node(Root.get(), "o");
  TNode* x = node(other, "x");
  x->MoveTo(a, mtpSameLevelAfter);
  EXPECT_EQ(names(Root.get()), "a,x,b,o");
  // The root has no owner, so there is no level on which x could follow it. The call must throw
  // and leave x where it was.
  EXPECT_THROW(x->MoveTo(Root.get(), mtpSameLevelAfter), EListError);
  EXPECT_EQ(names(Root.get()), "a,x,b,o");
}

TEST_F(PersistentTreeTest, MoveUpAndDownStopAtTheEnds) {
  node(Root.get(), "a");
  TNode* b = node(Root.get(), "b");
  TNode* c = node(Root.get(), "c");
  EXPECT_FALSE(c->MoveDown());
  EXPECT_EQ(names(Root.get()), "a,b,c");
  EXPECT_TRUE(b->MoveUp());
  EXPECT_EQ(names(Root.get()), "b,a,c");
  EXPECT_FALSE(b->MoveUp());
  EXPECT_TRUE(b->MoveDown());
  EXPECT_EQ(names(Root.get()), "a,b,c");
  // An object without an owner has no siblings to pass, so both directions answer false instead of
  // throwing.
  EXPECT_FALSE(Root->MoveUp());
  EXPECT_FALSE(Root->MoveDown());
}

// The structure generation tells a walk whether any tree's shape may have changed; moves that
// end where they began inside a shape scope do not count, anything observed meanwhile does.
TEST_F(PersistentTreeTest, StructureGenerationCountsOnlyChangedShapes) {
  TNode* a = node(Root.get(), "a");
  TNode* b = node(Root.get(), "b");
  using TList = TCustomPersistentObjectList;
  uint64_t seen = TList::StructureGeneration();
  // Stores the generation it read, so each call answers for the time since the previous one.
  // Reading also settles an open shape scope, which is why most calls come after the scope has
  // closed.
  auto changed = [&] {
    const uint64_t now = TList::StructureGeneration();
    const bool result = now != seen;
    seen = now;
    return result;
  };
  {
    TList::TShapeScope scope(Root->Childs());
    a->MoveTo(Root.get(), mtpLast);  // b,a
    // The list equals the copy taken when the scope opened, so its destructor leaves the
    // generation alone although two moves were made.
    b->MoveTo(Root.get(), mtpLast);  // a,b: as before
  }
  EXPECT_FALSE(changed());
  {
    TList::TShapeScope scope(Root->Childs());
    a->MoveTo(Root.get(), mtpLast);
  }
  EXPECT_EQ(names(Root.get()), "b,a");
  EXPECT_TRUE(changed());
  {
    TList::TShapeScope scope(Root->Childs());
    a->MoveTo(Root.get(), mtpFirst);
    // The read closes the scope early and counts the move made so far. The move back is then
    // counted directly, so the check after the block is true as well, even though the order is
    // again "b,a".
    EXPECT_TRUE(changed());  // read in between: the shape then differed
    a->MoveTo(Root.get(), mtpLast);
  }
  EXPECT_TRUE(changed());
  {
    TList::TShapeScope scope(Root->Childs());
    // A change to the list of a is not the scope's to defer: it settles the scope and counts at
    // once. The generation has therefore moved even if the root's list ends as it began.
    node(a, "child");  // another list
    a->MoveTo(Root.get(), mtpLast);
  }
  EXPECT_TRUE(changed());
  b->MoveUp();
  EXPECT_FALSE(changed());  // already first: nothing moved
  a->MoveUp();
  EXPECT_TRUE(changed());
  a->DestroyByInterface();
  EXPECT_TRUE(changed());
}

TEST_F(PersistentTreeTest, DestroyByInterfaceWaitsForTheLastReference) {
  TNode* child = node(Root.get(), "c");
  IntfPtr<IRessource> first = Supports<IRessource>(static_cast<IPersistentObject*>(child));
  // Asked from the first interface, the second one shares the same count, so the object stands at
  // 2 and not at 1 for each interface.
  IntfPtr<IPersistentObject> second = Supports<IPersistentObject>(first);
  EXPECT_EQ(child->RefCount(), 2);
  child->SetOwner(nullptr);
  // With two references open this call merely marks the object for destruction. It stays usable
  // through second after first is released, and the last release frees it.
  child->DestroyByInterface();
  EXPECT_EQ(TNode::Destroyed, 0);
  EXPECT_TRUE(child->DestroyByInterfaceEnabled());
  first.reset();
  EXPECT_EQ(TNode::Destroyed, 0);
  EXPECT_EQ(second->GetPersistentObject(), child);
  second.reset();
  EXPECT_EQ(TNode::Destroyed, 1);
}

TEST_F(PersistentTreeTest, ReferencesDoNotFreeAnObjectOwnedByItsTree) {
  // The count goes up and back to zero here. Without a prior DestroyByInterface that frees
  // nothing, because the tree still owns the child.
  TNode* child = node(Root.get(), "c");
  { IntfPtr<IRessource> r = Supports<IRessource>(static_cast<IPersistentObject*>(child)); }
  EXPECT_EQ(TNode::Destroyed, 0);
  EXPECT_EQ(names(Root.get()), "c");
}

TEST_F(PersistentTreeTest, ObjectDestroyedWhileItsChangesAreQueuedIsNotReplayed) {
  TNode* child = node(Root.get(), "c");
  TNode* keep = node(Root.get(), "k");
  TRecorder& r = Listen(Root.get());
  size_t before_replay = 0;
  {
    UpdateBracket update(Root.get());
    child->NotifyChange(pocChanged, child);
    keep->NotifyChange(pocChanged, keep);
    child->DestroyByInterface();
    // Taken after the child is destroyed but before the bracket closes, so the loop below looks at
    // the replay alone. Entries from before may name the child.
    before_replay = r.Changes.size();
  }
  for (size_t i = before_replay; i < r.Changes.size(); ++i)
    EXPECT_NE(r.Changes[i].Object, child) << "code " << r.Changes[i].Change;
  // The child's change was queued first, yet the replay starts with keep: the emptied entry is
  // skipped without disturbing those behind it.
  EXPECT_EQ(r.Changes[before_replay].Object, keep);
  ASSERT_FALSE(r.Changes.empty());
  EXPECT_EQ(r.Changes.back().Change, pocEndUpdate);
  EXPECT_EQ(TNode::Destroyed, 1);
}

TEST_F(PersistentTreeTest, ClearKeepsStaticChildrenAndClearsThem) {
  TStaticNode* fixed = TStaticNode::Create(Root.get(), nullptr, -1);
  node(fixed, "inner");
  node(Root.get(), "loose");
  TRecorder& r = Listen(Root.get());
  Root->Clear();
  ASSERT_EQ(Root->ChildCount(), 1);
  EXPECT_EQ(Root->GetChild(0), fixed);
  EXPECT_EQ(fixed->ChildCount(), 0);
  // The two are "loose", removed from the root, and "inner", removed from the static child that
  // stays.
  EXPECT_EQ(TNode::Destroyed, 2);
  EXPECT_EQ(r.Codes().back(), pocChanged);
}

TEST_F(PersistentTreeTest, CloneIsALastSiblingWithTheSameStorageAndChildren) {
  TCustomPersistentStorage storage(nullptr);
  TNode* p = node(Root.get(), "p");
  p->SetStorage(&storage);
  TNode* a = node(p, "a");
  node(a, "a1");
  node(p, "b");
  TCustomPersistentObject* clone = a->Clone();
  EXPECT_EQ(clone->Owner(), p);
  EXPECT_EQ(p->ChildCount(), 3);
  // The siblings are a, b and the clone, so the copy goes to the end at index 2 and not next to
  // its original.
  EXPECT_EQ(p->GetChild(2), clone);
  EXPECT_EQ(clone->Storage(), &storage);
  EXPECT_EQ(&clone->ClassType(), &TNode::ClassInfo);
  EXPECT_EQ(clone->ChildCount(), 1);
}

TEST_F(PersistentTreeTest, AssignCopiesStaticChildrenIntoTheExistingOne) {
  TPersistentObjectPtr<TNode> source(node(nullptr, "s"));
  TStaticNode* source_fixed = TStaticNode::Create(source.get(), nullptr, -1);
  node(source_fixed, "x");
  node(source.get(), "loose");
  TPersistentObjectPtr<TNode> target(node(nullptr, "t"));
  TStaticNode* target_fixed = TStaticNode::Create(target.get(), nullptr, -1);
  target->Assign(source.get(), false);
  // The two are the existing static child and a copy of "loose". A static child copied like an
  // ordinary one would have made three.
  ASSERT_EQ(target->ChildCount(), 2);
  EXPECT_EQ(target->GetChild(0), target_fixed);
  EXPECT_EQ(target_fixed->ChildCount(), 1);
  EXPECT_FALSE(target->IsLoading());
}

TEST_F(PersistentTreeTest, NewChildIsOfTheChildClassAndAppended) {
  node(Root.get(), "a");
  TCustomPersistentObject* child = Root->NewChild();
  EXPECT_EQ(&child->ClassType(), &TNode::ClassInfo);
  EXPECT_EQ(Root->GetChildIndex(child), 1);
  EXPECT_EQ(child->PositionIndex(), 1);
  // An object without an owner answers 0, the same as a first child.
  EXPECT_EQ(Root->PositionIndex(), 0);
}

TEST_F(PersistentTreeTest, StorageResolvesThroughTheOwners) {
  TCustomPersistentStorage storage(nullptr);
  TNode* child = node(Root.get(), "c");
  TNode* leaf = node(child, "l");
  EXPECT_EQ(leaf->Storage(), nullptr);
  // Set after the leaf was created, so the leaf must find the storage by asking its owners at the
  // time of the call and not from a value kept at construction.
  Root->SetStorage(&storage);
  EXPECT_EQ(leaf->Storage(), &storage);
}

// A resource listener that records what it hears.
class TRecordingNotify : public TInterfacedObject<IRessourceNotify> {
 public:
  std::vector<std::string> Heard;
  void Do_ContainerReleased(IRessourceContainer*, bool AReleased) override {
    Heard.push_back(AReleased ? "released" : "released(false)");
  }
  void Do_ChildRemoved(IRessource*) override { Heard.push_back("removed"); }
  void Do_Changed(IRessourceContainer*, IRessource* ARessource) override {
    // A null resource means the container as a whole changed, for example by a new child;
    // otherwise the resource is the object that changed. The two texts let the test tell them
    // apart.
    Heard.push_back(ARessource ? "changed(child)" : "changed");
  }
};

TEST_F(PersistentTreeTest, ResourceListenersHearChangesAndTheRelease) {
  IntfPtr<TRecordingNotify> listener(new TRecordingNotify);
  TNode* mid = node(Root.get(), "mid");
  IntfPtr<IRessourceContainer> container = Supports<IRessourceContainer>(static_cast<IPersistentObject*>(Root.get()));
  container->Do_RegisterNotify(listener.get());
  // The registration outlasts this reference, since the listener is kept in the root's own list.
  container.reset();
  TNode* leaf = node(mid, "leaf");
  leaf->NotifyChange(pocChanged, leaf);
  leaf->SetOwner(nullptr);
  leaf->DestroyByInterface();
  // The leaf sits below mid, so the root's listener hears of it through the climb up the owners.
  // Destroying the leaf adds no entry, as it had already left the tree.
  EXPECT_EQ(listener->Heard, (std::vector<std::string>{"changed", "changed(child)", "removed"}));
  listener->Heard.clear();
  Root.reset();
  EXPECT_EQ(listener->Heard.back(), "released");
}

TEST_F(PersistentTreeTest, RessourceViewAnswersTheFixedResults) {
  node(Root.get(), "a");
  IntfPtr<IRessource> r = Supports<IRessource>(static_cast<IPersistentObject*>(Root.get()));
  // Starts at a value other than the expected one, so the check for 0 proves that the call writes
  // its argument.
  int32_t image_value = 7;
  EXPECT_EQ(r->Get_IconHandle(image_value), 0);
  EXPECT_EQ(image_value, 0);
  EXPECT_EQ(r->Get_ChildCount(), 1);
  EXPECT_TRUE(r->Get_ChildRessource(0));
  EXPECT_FALSE(r->Get_ChildRessource(1));
  EXPECT_EQ(r->Get_OverlayIndex(), -1);
  EXPECT_TRUE(r->Get_Enabled());
  EXPECT_FALSE(r->Get_ReadOnly());
  EXPECT_EQ(r->Get_CreationDate(), MinDateTime);
  EXPECT_EQ(r->Get_Container()->Get_ChildCount(), 1);
  EXPECT_TRUE(r->Get_Container()->Do_Invalidate());
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

class TPlainStorage : public TCustomPersistentStorage {
 public:
  using TCustomPersistentStorage::TCustomPersistentStorage;
};
class TTypedStorage : public TCustomPersistentStorage {
 public:
  using TCustomPersistentStorage::TCustomPersistentStorage;
};
// A second base before the storage, so that the storage part does not start the object.
class TSecondBase {
 public:
  virtual ~TSecondBase() = default;
  int64_t Filler = 0;
};
// The storage part lies behind TSecondBase, so a cast between the two has to shift the pointer. An
// As that kept a bare yes or no and reused the address would fail here.
class TMoreTypedStorage : public TSecondBase, public TTypedStorage {
 public:
  using TTypedStorage::TTypedStorage;
};

// The kept answers of As<T> are those of dynamic_cast whatever order the types are asked in.
TEST(PersistentStorage, AsAnswersAsDynamicCastForEveryTypeAskedInTurn) {
  TPlainStorage plain(nullptr);
  TTypedStorage typed(nullptr);
  TMoreTypedStorage more(nullptr);
  // The types recur in mixed order, so answers kept from one object are asked for again after
  // objects of other types. Plain storages give null for the typed classes, which checks kept
  // misses as well as hits.
  TCustomPersistentStorage* storages[] = {&plain, &typed, &more, &typed, &plain, &more, &more, &plain};
  for (TCustomPersistentStorage* storage : storages) {
    EXPECT_EQ(storage->As<TTypedStorage>(), dynamic_cast<TTypedStorage*>(storage));
    EXPECT_EQ(storage->As<TMoreTypedStorage>(), dynamic_cast<TMoreTypedStorage*>(storage));
    EXPECT_EQ(storage->As<TPlainStorage>(), dynamic_cast<TPlainStorage*>(storage));
  }
  EXPECT_EQ(static_cast<TCustomPersistentStorage*>(&more)->As<TMoreTypedStorage>(), &more);
}

}  // namespace
}  // namespace qx
