/*
 * Checks how TComponent handles ownership: who frees what, in which order, and what owner and
 * owned see meanwhile. TLoggedComponent writes its destruction and its notifications to a log
 * shared by a test's components, and comparing that log gives the order. The log is declared
 * before the components because their destructors still write to it.
 */
#include "host/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

// A component that tells a shared log when it goes, and its owner's notifications.
class TLoggedComponent : public TComponent {
 public:
  TLoggedComponent(TComponent* AOwner, std::string AName, std::vector<std::string>& ALog)
      : TComponent(AOwner), FLog(ALog) {
    // The name is set after the base constructor has run, so an insert notification sent from
    // there finds it still empty. The tests therefore count or clear the insert entries and do not
    // compare their text.
    SetName(AName);
  }
  ~TLoggedComponent() override { FLog.push_back("free " + Name()); }

 protected:
  void Notification(TComponent* AComponent, bool AInserted) override {
    FLog.push_back(Name() + (AInserted ? " +" : " -") + AComponent->Name());
  }

 private:
  std::vector<std::string>& FLog;
};

TEST(TComponentTest, OwnerFreesOwnedComponentsLastCreatedFirst) {
  std::vector<std::string> log;
  auto* owner = new TLoggedComponent(nullptr, "owner", log);
  auto* a = new TLoggedComponent(owner, "a", log);
  new TLoggedComponent(owner, "b", log);
  new TLoggedComponent(a, "a1", log);
  // a1 belongs to a, so the owner counts just a and b.
  EXPECT_EQ(owner->ComponentCount(), 2);
  log.clear();

  // No " -" entries are expected: once the derived destructor has finished, a virtual Notification
  // call on the owner no longer reaches the override that logs.
  delete owner;

  // Each component's own destructor body runs before it frees what it owns.
  EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free b", "free a", "free a1"}));
}

TEST(TComponentTest, ComponentFreedFirstLeavesItsOwnersList) {
  std::vector<std::string> log;
  TLoggedComponent owner(nullptr, "owner", log);
  auto* a = new TLoggedComponent(&owner, "a", log);
  auto* b = new TLoggedComponent(&owner, "b", log);
  auto* c = new TLoggedComponent(&owner, "c", log);
  EXPECT_EQ(log.size(), 3u) << "one insert notification each";
  log.clear();

  delete b;

  ASSERT_EQ(owner.ComponentCount(), 2);
  EXPECT_EQ(owner.Component(0), a);
  // Removing b from the middle closes the gap, so c moves from index 2 to 1.
  EXPECT_EQ(owner.Component(1), c);
  EXPECT_EQ(owner.FindComponent("b"), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"free b", "owner -b"}));
  // owner frees a and c exactly once when it goes (the sanitizer build catches a double free).
}

TEST(TComponentTest, FindComponentByNameIgnoresCase) {
  std::vector<std::string> log;
  TLoggedComponent owner(nullptr, "owner", log);
  auto* rs = new TLoggedComponent(&owner, "qxrsSalesProcess", log);
  new TLoggedComponent(&owner, "", log);

  struct Case {
    const char* name;
    TComponent* expected;
  };
  const Case cases[] = {
      {"qxrsSalesProcess", rs}, {"QXRSSALESPROCESS", rs}, {"qxrsSalesPhases", nullptr}, {"", nullptr}};
  for (const Case& c : cases) EXPECT_EQ(owner.FindComponent(c.name), c.expected) << c.name;
}

TEST(TComponentTest, OwnedComponentSeesNoOwnerWhileItIsFreed) {
  struct TProbe : TComponent {
    using TComponent::TComponent;
    // The result goes through a pointer because the probe no longer exists when the test looks at
    // it. OwnerAtFree must be set before the probe is freed, as it is dereferenced unchecked.
    ~TProbe() override { *OwnerAtFree = Owner(); }
    TComponent** OwnerAtFree = nullptr;
  };
  // A non-null start value, never dereferenced, makes the final nullptr prove that the destructor
  // ran and saw no owner.
  TComponent* owner_at_free = reinterpret_cast<TComponent*>(1);
  auto* owner = new TComponent(nullptr);
  auto* probe = new TProbe(owner);
  probe->OwnerAtFree = &owner_at_free;
  EXPECT_EQ(probe->Owner(), owner);
  delete owner;
  EXPECT_EQ(owner_at_free, nullptr);
}

}  // namespace
}  // namespace qx
