#include "module/zok_multi_record_set_background_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "support/test_host.h"

namespace qx {
namespace {

class BackgroundLoaderTest : public ::testing::Test {
 protected:
  // A record set of ASchema in job group bjgUser whose own after-refreshed event counts into
  // ACalls; opened (and so current) when AOpen.
  std::unique_ptr<TQXRecordSet> Set(const std::string& ASchema, bool AOpen, int& ACalls) {
    auto rs = std::make_unique<TQXRecordSet>(nullptr);
    rs->SetSchemaName(ASchema);
    if (AOpen) rs->Open();
    rs->SetBackgroundJobGroup(bjgUser);
    rs->SetOnAfterRefreshed([&ACalls](TQXCustomRecordSet*) { ++ACalls; });
    return rs;
  }

  // A loader that counts its completions and checks, when it completes, that every record set
  // already carries its own job group again.
  IntfPtr<TZOKMultiRecordSetBackgroundLoader> Loader(const std::vector<TQXRecordSet*>& ASets) {
    auto* loader = new TZOKMultiRecordSetBackgroundLoader(
        [this, ASets](TZOKMultiRecordSetBackgroundLoader*) {
          ++Completions;
          for (TQXRecordSet* rs : ASets) {
            EXPECT_TRUE(rs->GetActive()) << rs->SchemaName();
            EXPECT_EQ(rs->BackgroundJobGroup(), bjgUser) << rs->SchemaName();
          }
        },
        TZOKDBRefreshCheckModes{}, bjgStartup);
    for (TQXRecordSet* rs : ASets) loader->AddRecordSet(rs);
    return IntfPtr<TZOKMultiRecordSetBackgroundLoader>(loader);
  }

  // The seeded tables of processes, phases and functions are what the loader reads.
  test::TTestHost Host{test::TTestHostOptions{.StandIns = false}};
  int Completions = 0;
};

TEST_F(BackgroundLoaderTest, RecordSetsThatAreCurrentCompleteInsideTheCallAndKeepTheirEvents) {
  int calls[3] = {0, 0, 0};
  auto processes = Set("crm_salesopyprocesses", true, calls[0]);
  auto phases = Set("sales_crm_salesopyprocessesphases", true, calls[1]);
  auto functions = Set("sales_salesprocessfunctions", true, calls[2]);
  {
    auto loader = Loader({processes.get(), phases.get(), functions.get()});
    loader->LoadRecordSets();
    EXPECT_EQ(Completions, 1);
  }  // the caller's reference goes; the run's went with the completion
  for (int c : calls) EXPECT_EQ(c, 0) << "an earlier event was called";
  // Each set carries its own event again: a refresh now reaches it.
  for (TQXRecordSet* rs : {processes.get(), phases.get(), functions.get()}) {
    EXPECT_EQ(rs->BackgroundJobGroup(), bjgUser);
    rs->Refresh();
  }
  for (int c : calls) EXPECT_EQ(c, 1);
  EXPECT_EQ(Completions, 1);
}

TEST_F(BackgroundLoaderTest, ARecordSetThatRefreshesCountsWhenItsRefreshEndsAndGetsItsEventOnce) {
  int current_calls = 0, refreshed_calls = 0;
  auto current = Set("crm_salesopyprocesses", true, current_calls);
  auto closed = Set("sales_crm_salesopyprocessesphases", false, refreshed_calls);
  int group_during_refresh = -1;
  // The refresh runs in the loader's job group.
  closed->SetOnCustomFilter([&](TQXCustomRecordSet* Sender) { group_during_refresh = Sender->BackgroundJobGroup(); });
  auto loader = Loader({current.get(), closed.get()});
  loader->LoadRecordSets();
  EXPECT_EQ(group_during_refresh, bjgStartup);
  EXPECT_EQ(Completions, 1);
  EXPECT_EQ(refreshed_calls, 1) << "the refreshed set's own event is called once, by the loader";
  EXPECT_EQ(current_calls, 0);
  EXPECT_GT(closed->GetRecordCount(), 0);
}

TEST_F(BackgroundLoaderTest, ALoaderWithoutRecordSetsDoesNothing) {
  auto loader = Loader({});
  loader->LoadRecordSets();
  EXPECT_EQ(Completions, 0);
  EXPECT_EQ(loader->RefCount(), 1);
}

TEST_F(BackgroundLoaderTest, AnErrorWhilePreparingPassesOnAndReleasesTheRunsReference) {
  int calls = 0, bad_calls = 0;
  auto good = Set("crm_salesopyprocesses", false, calls);
  auto bad = std::make_unique<TQXRecordSet>(nullptr);
  bad->SetSchemaName("no_such_table");
  bad->SetOnAfterRefreshed([&](TQXCustomRecordSet*) { ++bad_calls; });
  auto loader = Loader({good.get(), bad.get()});
  EXPECT_THROW(loader->LoadRecordSets(), Exception);
  EXPECT_EQ(Completions, 0);
  EXPECT_EQ(loader->RefCount(), 1) << "only the caller's reference is left";
  // The set prepared before the error refreshed and was counted, and has its own event back.
  EXPECT_EQ(loader->LoadedRecordSetCount(), 1);
  EXPECT_EQ(good->BackgroundJobGroup(), bjgUser);
}

}  // namespace
}  // namespace qx
