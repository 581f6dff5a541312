// The subscription bill run (qxhost subscriptions bill) killed with SIGKILL at random moments, and
// two runs at once on one file: afterwards every due period is billed exactly once - none twice,
// none skipped - each bill registered once, and the file whole. The reference is the same
// database billed by one run that nobody disturbed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/qxhost_process.h"

namespace {

using qx::test::ReadFile;
using qx::test::SpawnQxhost;

namespace fs = std::filesystem;

// Kills per run; each lands at a random moment between a fifth and a half of the time one
// undisturbed run takes (start-up included), so most land among its bills in any build.
constexpr int kKills = 25;
constexpr uint32_t kSeed = 20240131;
// Due until the end of 2050: some 400 bills of the monthly and quarterly samples and the three years
// of the yearly one, so that the kills land in the middle of the run.
const std::vector<std::string> kRun = {"subscriptions", "bill", "--until", "2050-12-31", "--bill-date", "2050-12-31"};

bool exited_with(int AStatus, int ACode) { return WIFEXITED(AStatus) && WEXITSTATUS(AStatus) == ACode; }

// The answer of a query straight through SQLite, one line per row, cells separated by "|".
std::string query(const fs::path& ADatabase, const std::string& ASQL) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(ADatabase.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 10000);
  std::string text;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ASQL.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << ASQL << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* cell = sqlite3_column_text(st, i);
        text += (i ? "|" : "") + std::string(cell ? reinterpret_cast<const char*>(cell) : "");
      }
      text += "\n";
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return text;
}

// Every bill of a subscription order: order, period billed and amount, by order and period.
constexpr const char* kBilledPeriods =
    "SELECT parentsalesid, CAST(subscriptionbillperiodstart AS INTEGER), ROUND(pricetotbilledincl, 2) FROM "
    "sales_sales WHERE parentsalesid > 0 ORDER BY 1, 2";
// Periods billed twice, bills without a bill_list row or with more than one, and the other way round.
constexpr const char* kFaults =
    "SELECT 'twice', parentsalesid, subscriptionbillperiodstart FROM sales_sales WHERE parentsalesid > 0 GROUP BY 2, "
    "3 HAVING COUNT(*) > 1 UNION ALL SELECT 'unregistered', id, billid FROM sales_sales s WHERE parentsalesid > 0 AND "
    "(SELECT COUNT(*) FROM bill_list b WHERE b.id = s.billid) <> 1 UNION ALL SELECT 'no document', id, salesid FROM "
    "bill_list b WHERE (SELECT COUNT(*) FROM sales_sales s WHERE s.billid = b.id) <> 1";
// An order whose next period is not the one after its latest bill (a bill stored without its order's
// update, or the other way round).
constexpr const char* kStaleOrders =
    "SELECT id FROM sales_sales o WHERE o.subscriptiontypeid > 0 AND COALESCE(o.parentsalesid, 0) <= 0 AND "
    "o.subscriptionperiodstart IS NOT (SELECT MAX(subscriptionbillperiodstart) FROM sales_sales b WHERE "
    "b.parentsalesid = o.id)";

class SubscriptionBillRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("qx_subscription_run_" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const char* modules = std::getenv("QX_MODULES_DIR");
    ASSERT_TRUE(modules && *modules) << "QX_MODULES_DIR names the folder of the module libraries";
    Modules = modules;
    Reference = Database("reference");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(exited_with(SpawnQxhost(With(Reference, kRun), Dir / "reference.txt"), 0))
        << ReadFile(Dir / "reference.txt");
    RunMs = elapsed_ms(start);
    Expected = query(Reference, kBilledPeriods);
    ASSERT_GT(std::count(Expected.begin(), Expected.end(), '\n'), 300) << Expected;
    // A run with nothing left to bill: what a run spends before its first bill, at most (it grows
    // with the bills already made).
    const auto idle_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(exited_with(SpawnQxhost(With(Reference, kRun), Dir / "idle.txt"), 0)) << ReadFile(Dir / "idle.txt");
    IdleMs = std::min(elapsed_ms(idle_start), RunMs);
    ASSERT_EQ(query(Reference, kBilledPeriods), Expected) << "a second run billed again";
  }
  static int elapsed_ms(std::chrono::steady_clock::time_point AStart) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count());
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::vector<std::string> With(const fs::path& ADatabase, const std::vector<std::string>& AArgs) {
    std::vector<std::string> args = {"--db", ADatabase.string(), "--modules", Modules, "--quiet"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return args;
  }
  // A new database with the sample subscriptions.
  fs::path Database(const std::string& AName) {
    const fs::path db = Dir / (AName + ".sqlite");
    EXPECT_TRUE(exited_with(SpawnQxhost(With(db, {"init", "--subscription-orders"}), Dir / "init.txt"), 0))
        << ReadFile(Dir / "init.txt");
    return db;
  }
  void ExpectWhole(const fs::path& ADatabase) {
    EXPECT_EQ(query(ADatabase, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(query(ADatabase, kFaults), "");
    EXPECT_EQ(query(ADatabase, kStaleOrders), "");
  }

  fs::path Dir;
  std::string Modules;
  fs::path Reference;
  std::string Expected;
  int RunMs = 0;
  int IdleMs = 0;
};

TEST_F(SubscriptionBillRunTest, AKilledRunBillsEveryDuePeriodExactlyOnceWhenRunAgain) {
  const fs::path db = Database("killed");
  std::mt19937 random(kSeed);
  // Each kill lands after a run's start-up (twice the one measured, for a machine that slows down
  // meanwhile), with a share of the billing done: many kills land while bills are being made, and
  // no two of them bill nearly everything between them.
  const int billing = std::max(RunMs - IdleMs, 20);
  std::uniform_int_distribution<int> delay(2 * IdleMs + billing / 25, 2 * IdleMs + billing / 4);
  int landed = 0;
  std::string before = query(db, kBilledPeriods);
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    SCOPED_TRACE("kill " + std::to_string(kill_no));
    pid_t run = 0;
    SpawnQxhost(With(db, kRun), Dir / "run.txt", &run);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    kill(run, SIGKILL);
    int status = 0;
    waitpid(run, &status, 0);
    ExpectWhole(db);
    const std::string now = query(db, kBilledPeriods);
    // A run bills the orders in id order and each order's periods in their order, so what is billed
    // so far is a beginning of what one undisturbed run bills: no period twice, none skipped.
    EXPECT_EQ(Expected.compare(0, now.size(), now), 0) << now;
    if (now != before) ++landed;
    before = now;
    if (WIFEXITED(status)) break;  // the run ended before its kill: everything is billed
  }
  EXPECT_GE(landed, 3) << "the kills landed before the runs billed anything";
  ASSERT_TRUE(exited_with(SpawnQxhost(With(db, kRun), Dir / "run.txt"), 0)) << ReadFile(Dir / "run.txt");
  ExpectWhole(db);
  EXPECT_EQ(query(db, kBilledPeriods), Expected);
  EXPECT_EQ(query(db, "SELECT COUNT(*) FROM bill_list"), query(Reference, "SELECT COUNT(*) FROM bill_list"));
}

TEST_F(SubscriptionBillRunTest, TwoRunsAtOnceBillNoPeriodTwice) {
  const fs::path db = Database("concurrent");
  pid_t first = 0, second = 0;
  SpawnQxhost(With(db, kRun), Dir / "first.txt", &first);
  SpawnQxhost(With(db, kRun), Dir / "second.txt", &second);
  int first_status = 0, second_status = 0;
  waitpid(first, &first_status, 0);
  waitpid(second, &second_status, 0);
  // A run may give up waiting for the other's write lock (and says so); neither bills a period twice.
  EXPECT_TRUE(exited_with(first_status, 0) || exited_with(second_status, 0))
      << ReadFile(Dir / "first.txt") << ReadFile(Dir / "second.txt");
  ExpectWhole(db);
  EXPECT_EQ(Expected.compare(0, query(db, kBilledPeriods).size(), query(db, kBilledPeriods)), 0);
  ASSERT_TRUE(exited_with(SpawnQxhost(With(db, kRun), Dir / "run.txt"), 0)) << ReadFile(Dir / "run.txt");
  ExpectWhole(db);
  EXPECT_EQ(query(db, kBilledPeriods), Expected);
}

}  // namespace
