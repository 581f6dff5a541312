/*
 * Drives one multicast event with listeners that append their names to a shared log, so the log
 * shows which handlers ran, how often and in which order. A plain name stands for Handle or
 * RemoveSelf, a name with an apostrophe for Other. Every test passes a null sender, which works
 * because no handler looks at it.
 */
#include "components/multi_cast_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

struct TListener {
  std::string Name;
  std::vector<std::string>* Log;
  TNotifyMultiCastEvent* Event = nullptr;
  void Handle(TCustomPersistentObject*) { Log->push_back(Name); }
  void Other(TCustomPersistentObject*) { Log->push_back(Name + "'"); }
  void RemoveSelf(TCustomPersistentObject*) {
    Log->push_back(Name);
    // Runs inside DoInvoke, so the entry is only blanked and the entries after it keep their
    // indexes; the list is compacted when the invocation ends.
    Event->Remove(this);
  }
};

class MultiCastEventTest : public ::testing::Test {
 protected:
  std::vector<std::string> Log;
  TListener A{"a", &Log}, B{"b", &Log};
  TNotifyMultiCastEvent Event;
};

TEST_F(MultiCastEventTest, CallsInListOrderAndTwiceWhenAddedTwice) {
  EXPECT_FALSE(Event.EventsAssigned());
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&A));
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&B));
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&A));
  EXPECT_TRUE(Event.EventsAssigned());
  Event.Invoke(nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(MultiCastEventTest, RemoveByHandlerTakesTheFirstMatchOnly) {
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&A));
  Event.Add(TNotifyEvent::Of<&TListener::Other>(&A));
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&A));
  // Taking the last match instead would leave Handle before Other and log "a", "a'".
  Event.Remove(TNotifyEvent::Of<&TListener::Handle>(&A));
  Event.Remove(TNotifyEvent::Of<&TListener::Handle>(&B));  // absent: nothing
  Event.Invoke(nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"a'", "a"}));
}

TEST_F(MultiCastEventTest, RemoveByInstanceTakesEveryEntryOfIt) {
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&A));
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&B));
  Event.Add(TNotifyEvent::Of<&TListener::Other>(&A));
  Event.Remove(&A);
  Event.Invoke(nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"b"}));
  EXPECT_EQ(Event.Count(), 1);
}

TEST_F(MultiCastEventTest, AHandlerRemovingItselfLetsTheOthersRunOnce) {
  TListener self{"self", &Log, &Event};
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&A));
  Event.Add(TNotifyEvent::Of<&TListener::RemoveSelf>(&self));
  Event.Add(TNotifyEvent::Of<&TListener::Handle>(&B));
  Event.Invoke(nullptr);
  // The second round shows the removal lasted: "a", "self", "b" come from the first, "a", "b" from
  // this one.
  Event.Invoke(nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"a", "self", "b", "a", "b"}));
}

}  // namespace
}  // namespace qx
