/*
 * Drives the number circles service against SQLite databases, first over one connection in memory,
 * then over a file that several threads or processes share. The single-connection tests check the
 * service's answers together with the stored row, while the shared ones collect every number drawn
 * and compare the whole set. Each test starts from a freshly created database, so the seed's
 * circle begins at 1000 again and each expected number builds on the steps before it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "services/number_circles_stand_in.h"
#include "settings/global_settings.h"

namespace qx {
namespace {

constexpr const char* kCircle = "Auftragsnummer";  // the seed's circle, next value 1000

// Answers the counter value, or -1 when the service refuses. With no record passed there is no row
// to write the number into, so only the circle changes. The check is an EXPECT because ASSERT
// needs a void function.
int32_t draw(TNumberCirclesService& AService, const std::string& ACircle = kCircle) {
  TStringData number;
  int32_t counter = -1;
  if (!AService.Do_GetNextNumber(StrToStringData(ACircle), StrToStringData("sales_sales"),
                                 StrToStringData("salesnumber"), nullptr, 0, number, counter))
    return -1;
  EXPECT_EQ(StringDataToStr(number), std::to_string(counter));
  return counter;
}

bool give_back(TNumberCirclesService& AService, int32_t AValue, const std::string& ACircle = kCircle) {
  return AService.Do_ResetNumber(StrToStringData(ACircle), AValue);
}

class NumberCirclesTest : public ::testing::Test {
 protected:
  NumberCirclesTest() : Context(":memory:") {
    Context.CreateOrUpgradeDatabase(true);
    Service = RegisterNumberCirclesService(Context);
  }
  // AField becomes part of the SQL text because a column name cannot be bound, so pass literals
  // only. Answers Null when the circle has no row; the value is taken before the last Reset ends
  // the row.
  Variant Stored(const std::string& AField, const std::string& ACircle = kCircle) {
    db::Statement& q = Context.Database().Prepare("SELECT " + AField + " FROM number_circles WHERE name = ?");
    q.Reset();
    q.Bind(1, Variant(ACircle));
    Variant v = q.Step() ? q.Column(0) : Variant::Null();
    q.Reset();
    return v;
  }
  // Must stay declared above Service: members are destroyed in reverse order, and the service
  // keeps a reference to this context.
  THostContext Context;
  IntfPtr<TNumberCirclesService> Service;
};

// The two circles count independently: after 1 and 2 from the new one, the seed's goes on with
// 1002. An empty caption is refused, which draw shows as -1.
TEST_F(NumberCirclesTest, DrawsIncreasingNumbersAndStartsAnUnknownCircleAtOne) {
  EXPECT_EQ(draw(*Service), 1000);
  EXPECT_EQ(draw(*Service), 1001);
  EXPECT_EQ(VarToIntDef(Stored("nextvalue"), 0), 1002);
  EXPECT_EQ(draw(*Service, "Angebotsnummer"), 1);
  EXPECT_EQ(draw(*Service, "Angebotsnummer"), 2);
  EXPECT_EQ(VarToIntDef(Stored("nextvalue", "Angebotsnummer"), 0), 3);
  EXPECT_EQ(draw(*Service), 1002);
  EXPECT_EQ(draw(*Service, ""), -1);
}

// Each row is one step on the seed's circle: a draw (Give 0) answering Expected, or a give-back
// of Give answering Expected (1 taken, 0 refused); then the stored counter and returned list.
TEST_F(NumberCirclesTest, GivenBackNumbersAreDrawnAgainLowestFirst) {
  struct TStep {
    int32_t Give;
    int32_t Expected;
    int64_t NextValue;
    const char* Returned;
  };
  // clang-format off
  const TStep steps[] = {
      {0, 1000, 1001, ""}, {0, 1001, 1002, ""}, {0, 1002, 1003, ""}, {0, 1003, 1004, ""},
      {1001, 1, 1004, "1001"},  // a number from the middle waits in the returned list
      {1001, 0, 1004, "1001"},  // given back twice: refused
      {1000, 1, 1004, "1000\n1001"},
      {1004, 0, 1004, "1000\n1001"},  // never drawn
      {0, 0, 1004, "1000\n1001"},     // no counter value
      {-5, 0, 1004, "1000\n1001"},
      {0, 1000, 1004, "1001"},  // draws reuse the lowest given-back number
      {1003, 1, 1003, "1001"},  // the last number drawn: the counter steps back
      {1002, 1, 1001, ""},      // ... over the given-back number right below it too
      {0, 1001, 1002, ""}, {0, 1002, 1003, ""},
  };
  // clang-format on
  int row = 0;
  // The steps depend on each other, so their order matters. Near the end the counter is 1003 with
  // 1001 waiting: giving back 1002 moves it to 1002, then past the waiting number to 1001, which
  // empties the list.
  for (const TStep& s : steps) {
    SCOPED_TRACE("step " + std::to_string(row++));
    // Give 0 with Expected 0 is a give-back of the value 0, which must be refused; only a nonzero
    // Expected makes it a draw.
    if (s.Give == 0 && s.Expected != 0)
      EXPECT_EQ(draw(*Service), s.Expected);
    else
      EXPECT_EQ(give_back(*Service, s.Give), s.Expected == 1);
    EXPECT_EQ(VarToIntDef(Stored("nextvalue"), 0), s.NextValue);
    EXPECT_EQ(VarToStr(Stored("returned")), s.Returned);
  }
  EXPECT_FALSE(give_back(*Service, 1, "Angebotsnummer"));  // a circle that never drew
}

TEST_F(NumberCirclesTest, ClientDrawsThroughThePluginAndDrawsNothingWithoutIt) {
  TPluginBaseDataModule module(nullptr);
  module.SetHostServices({&Context.Settings(), &Context.MainInterface(), &Context.Schema()});
  TNumberCirclesPlugin client(&module, &module);
  const TQXNumberCircle circle{kCircle, "sales_sales", "salesnumber"};
  std::string number = "unchanged";
  int32_t counter = -1;
  ASSERT_TRUE(client.GetNextNumber(circle, nullptr, 0, number, counter));
  EXPECT_EQ(number, "1000");
  EXPECT_EQ(counter, 1000);
  EXPECT_TRUE(client.ResetNumber(circle, 1000));
  EXPECT_EQ(client.CallsOf("GetNextNumber").size(), 1u);
  EXPECT_EQ(client.CallsOf("ResetNumber").size(), 1u);

  // This host never registers the service, so its client gets no numbers although the database is
  // set up the same way.
  THostContext bare(":memory:");
  bare.CreateOrUpgradeDatabase(true);
  TPluginBaseDataModule other(nullptr);
  other.SetHostServices({&bare.Settings(), &bare.MainInterface(), &bare.Schema()});
  TNumberCirclesPlugin absent(&other, &other);
  number = "unchanged";
  EXPECT_FALSE(absent.GetNextNumber(circle, nullptr, 0, number, counter));
  EXPECT_EQ(number, "unchanged");
  EXPECT_FALSE(absent.ResetNumber(circle, 1000));
}

// A database file that several connections (threads or processes) share.
class SharedNumberCircleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = (std::filesystem::temp_directory_path() /
            ("number_circles_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite"))
               .string();
    std::filesystem::remove(Path);
    // This connection closes when SetUp returns, so it is not open when the tests start threads or
    // fork; a SQLite connection must not be carried into a child process.
    THostContext setup(Path);
    setup.CreateOrUpgradeDatabase(true);
  }
  void TearDown() override {
    // SQLite may leave its journal, write-ahead log and shared-memory files beside the database;
    // removing one that does not exist is no error.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(Path + suffix);
  }
  // Draws ACount numbers on a connection of its own.
  std::vector<int32_t> DrawOnOwnConnection(int ACount) {
    THostContext context(Path);
    IntfPtr<TNumberCirclesService> service(new TNumberCirclesService(context));
    std::vector<int32_t> numbers;
    for (int i = 0; i < ACount; ++i) numbers.push_back(draw(*service));
    return numbers;
  }
  // Comparing the sorted numbers with 1000, 1001 and so on finds duplicates and gaps alike: 1000,
  // 1000, 1001 fails at the second element.
  static void ExpectOneEachFrom1000(std::vector<int32_t> ANumbers, size_t ACount) {
    ASSERT_EQ(ANumbers.size(), ACount);
    std::sort(ANumbers.begin(), ANumbers.end());
    for (size_t i = 0; i < ANumbers.size(); ++i) ASSERT_EQ(ANumbers[i], 1000 + static_cast<int32_t>(i));
  }
  std::string Path;
};

TEST_F(SharedNumberCircleFile, ThreadsOnTheirOwnConnectionsNeverDrawTheSameNumber) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 40;
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { drawn[t] = DrawOnOwnConnection(kDraws); });
  for (auto& t : threads) t.join();
  std::vector<int32_t> all;
  for (const auto& d : drawn) {
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
    all.insert(all.end(), d.begin(), d.end());
  }
  ExpectOneEachFrom1000(all, kThreads * kDraws);
}

TEST_F(SharedNumberCircleFile, ProcessesSharingTheDatabaseNeverDrawTheSameNumber) {
  constexpr int kProcesses = 3;
  constexpr int kDraws = 30;
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // Exit status 0 means the numbers were written in full, 1 an exception, 2 a short write. The
      // child leaves through _exit so that it never runs the fixture's TearDown, which would
      // delete the shared file.
      int status = 0;
      try {
        std::vector<int32_t> numbers = DrawOnOwnConnection(kDraws);
        const auto bytes = static_cast<ssize_t>(numbers.size() * sizeof(int32_t));
        if (::write(fds[1], numbers.data(), static_cast<size_t>(bytes)) != bytes) status = 2;
      } catch (...) {
        status = 1;
      }
      ::close(fds[1]);
      ::_exit(status);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now; otherwise the read loop below would never reach end
    // of file, and later children would inherit it.
    children.emplace_back(pid, fds[0]);
  }
  std::vector<int32_t> all;
  for (auto [pid, fd] : children) {
    int32_t value = 0;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) all.push_back(value);
    ::close(fd);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }
  ExpectOneEachFrom1000(all, kProcesses * kDraws);
}

}  // namespace
}  // namespace qx
