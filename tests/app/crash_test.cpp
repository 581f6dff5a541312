// Writers killed with SIGKILL at random moments leave no torn or abandoned document and lose no
// number: after every kill the file passes SQLite's integrity check and qxhost check, and every
// number the order circle handed out is carried by exactly one stored header.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/qxhost_process.h"

namespace {

using qx::test::ReadFile;
using qx::test::SpawnQxhost;

namespace fs = std::filesystem;

// Kills per run, and the window after a writer's start in which its kill lands. The writer needs
// up to about 200 ms to start in the sanitizer build; most kills land in the middle of its writes.
constexpr int kKills = 40;
// Kill moments, counted from the end of the writer's first round (start-up time varies with the machine's load
// and the build).
constexpr int kEarliestKillMs = 0;
constexpr int kLatestKillMs = 600;
constexpr auto kStartUpLimit = std::chrono::seconds(60);
constexpr uint32_t kSeed = 20240512;

// Waits until the writer APid says its first round is written; false when it ended or took longer than ALimit.
bool wait_until_writing(pid_t APid, const fs::path& AOutput, std::chrono::seconds ALimit) {
  const auto until = std::chrono::steady_clock::now() + ALimit;
  while (std::chrono::steady_clock::now() < until) {
    if (ReadFile(AOutput).find("writing\n") != std::string::npos) return true;
    int status = 0;
    if (waitpid(APid, &status, WNOHANG) == APid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Starts a test writer with AArgs, waits for its first round, lets it write ADelayMs more and kills
// it. Answers what went wrong, empty when it was killed among its writes.
std::string kill_among_writes(const std::vector<std::string>& AArgs, const fs::path& AOutput, int ADelayMs) {
  pid_t writer = 0;
  SpawnQxhost(AArgs, AOutput, &writer);
  const bool writing = wait_until_writing(writer, AOutput, kStartUpLimit);
  if (writing) std::this_thread::sleep_for(std::chrono::milliseconds(ADelayMs));
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  if (!writing) return "the writer did not begin its writes: " + ReadFile(AOutput);
  // The writer loops until it is killed: ending on its own is a failed write.
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return "the writer ended on its own: " + ReadFile(AOutput);
  return "";
}

// The database read straight through SQLite.
class TFile {
 public:
  explicit TFile(const fs::path& APath, bool AWrite = false) {
    sqlite3_open_v2(APath.c_str(), &FDB, AWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(FDB, 10000);
  }
  ~TFile() { sqlite3_close(FDB); }
  std::vector<std::vector<std::string>> Rows(const std::string& ASQL) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(FDB, ASQL.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << ASQL << ": " << sqlite3_errmsg(FDB);
      return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* text = sqlite3_column_text(st, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }
  // Runs statements that answer nothing, several at once.
  void Exec(const std::string& ASQL) {
    char* error = nullptr;
    if (sqlite3_exec(FDB, ASQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << ASQL << ": " << error;
    sqlite3_free(error);
  }
  std::string Value(const std::string& ASQL) {
    auto rows = Rows(ASQL);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }

 private:
  sqlite3* FDB = nullptr;
};

// The numbers the order circle handed out and has not taken back, against the numbers the stored
// order headers (placeholders included) carry.
struct TNumbers {
  std::multiset<int64_t> Drawn;
  std::multiset<int64_t> Carried;
  int64_t Placeholders = 0;
};

TNumbers numbers(const fs::path& ADatabase, int64_t AFirst) {
  TFile file(ADatabase);
  TNumbers result;
  const auto circle =
      file.Rows("SELECT nextvalue, COALESCE(returned, '') FROM number_circles WHERE name = 'Auftragsnummer'");
  if (circle.empty()) {
    ADD_FAILURE() << "no order number circle";
    return result;
  }
  std::set<int64_t> returned;
  std::istringstream lines(circle[0][1]);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) returned.insert(std::stoll(line));
  for (int64_t n = AFirst; n < std::stoll(circle[0][0]); ++n)
    if (!returned.count(n)) result.Drawn.insert(n);
  for (const auto& row : file.Rows("SELECT salesnumber FROM sales_sales WHERE COALESCE(saletype, 0) IN (0, -2) "
                                   "AND COALESCE(salesnumber, '') <> ''"))
    result.Carried.insert(std::stoll(row[0]));
  result.Placeholders = std::stoll(file.Value("SELECT COUNT(*) FROM sales_sales WHERE saletype = -2"));
  return result;
}

std::string describe(const std::multiset<int64_t>& ANumbers) {
  std::string text;
  for (int64_t n : ANumbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

// A writer test's scratch folder below the temporary folder, emptied first, with its database file
// and the file that takes qxhost's output.
class CrashTest : public ::testing::Test {
 protected:
  // Sets the folder AName (with the process id) up; fails when QX_MODULES_DIR is not set.
  void Prepare(const std::string& AName) {
    Dir = fs::temp_directory_path() / (AName + "_" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    DB = Dir / "crash.sqlite";
    Output = Dir / "output.txt";
    const char* modules = std::getenv("QX_MODULES_DIR");
    ASSERT_TRUE(modules && *modules) << "QX_MODULES_DIR names the folder of the order module";
    Modules = modules;
  }
  // The command line that runs qxhost with AArgs on the database.
  std::vector<std::string> With(const std::vector<std::string>& AArgs) const {
    std::vector<std::string> args = {"--db", DB.string(), "--modules", Modules, "--quiet"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return args;
  }

  fs::path Dir;
  fs::path DB;
  fs::path Output;
  std::string Modules;
};

TEST_F(CrashTest, KilledWritersLeaveNoTornDocumentAndLoseNoNumber) {
  ASSERT_NO_FATAL_FAILURE(Prepare("qx_crash_test"));
  ASSERT_EQ(SpawnQxhost(With({"init"}), Output), 0) << ReadFile(Output);
  const int64_t first =
      std::stoll(TFile(DB).Value("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"));

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> delay(kEarliestKillMs, kLatestKillMs);
  int landed = 0;
  std::string written_before;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    SCOPED_TRACE("kill " + std::to_string(kill_no));
    const std::string killed =
        kill_among_writes(With({"test-writer", std::to_string(kSeed + kill_no)}), Dir / "writer.txt", delay(random));
    ASSERT_EQ(killed, "");

    EXPECT_EQ(TFile(DB).Value("PRAGMA integrity_check"), "ok");
    const int check = SpawnQxhost(With({"check"}), Output);
    EXPECT_TRUE(WIFEXITED(check) && WEXITSTATUS(check) == 0) << ReadFile(Output);
    const TNumbers state = numbers(DB, first);
    EXPECT_EQ(describe(state.Drawn), describe(state.Carried)) << "numbers drawn (left) against numbers stored";
    // The writer stored something since the last kill (a number drawn, an order stored, edited or
    // deleted): the kill landed among its writes, not before them.
    const std::string written = std::to_string(state.Drawn.size() + state.Carried.size()) + "/" +
                                TFile(DB).Value("SELECT COUNT(*) || '/' || TOTAL(lastchangedtsp) FROM sales_sales");
    if (written != written_before) ++landed;
    written_before = written;
  }
  // Every kill comes after a first round; at least some must also find a later write committed, or
  // the kills all hit the same early moment.
  EXPECT_GE(landed, kKills / 4) << "the kills landed before the writers wrote anything";

  // A day later the placeholders of the killed writers are abandoned: check reports them, and
  // its repair removes them and gives their numbers back.
  const int64_t placeholders = numbers(DB, first).Placeholders;
  {
    TFile file(DB, true);
    file.Exec(
        "UPDATE sales_sales SET lastchangedtsp = lastchangedtsp - 2, creadate = creadate - 2 WHERE saletype = -2");
  }
  if (placeholders > 0) {
    const int before = SpawnQxhost(With({"check"}), Output);
    EXPECT_TRUE(WIFEXITED(before) && WEXITSTATUS(before) == 1) << ReadFile(Output);
    EXPECT_NE(ReadFile(Output).find("was never saved"), std::string::npos) << ReadFile(Output);
  }
  const int repair = SpawnQxhost(With({"check", "--repair"}), Output);
  EXPECT_TRUE(WIFEXITED(repair) && WEXITSTATUS(repair) == 0) << ReadFile(Output);
  const int after = SpawnQxhost(With({"check"}), Output);
  EXPECT_TRUE(WIFEXITED(after) && WEXITSTATUS(after) == 0) << ReadFile(Output);
  const TNumbers repaired = numbers(DB, first);
  EXPECT_EQ(repaired.Placeholders, 0);
  EXPECT_EQ(describe(repaired.Drawn), describe(repaired.Carried));
  std::cout << kKills << " writers killed, " << landed << " of them among their writes, " << placeholders
            << " placeholders left and repaired, " << repaired.Carried.size() << " orders stored\n";
  fs::remove_all(Dir);
}

}  // namespace

namespace {

// Kills of the bill writer per run.
constexpr int kBillKills = 25;

// A set of numbers as text, in order.
std::string listed(const std::vector<std::vector<std::string>>& ARows) {
  std::multiset<int64_t> numbers;
  for (const auto& row : ARows) numbers.insert(std::stoll(row[0]));
  return describe(numbers);
}

// Bill writers (bills made of stored orders, paid and deleted) killed at random moments leave
// every bill whole: no bill_list row without its bill below the order, no bill without its row,
// no bookings without a bill, no share of a position billed that no bill charges, and every
// number the bill circle handed out is carried by a bill or was taken by a deletion.
TEST_F(CrashTest, KilledBillWritersLeaveNoHalfBillAndLoseNoNumber) {
  ASSERT_NO_FATAL_FAILURE(Prepare("qx_bill_crash_test"));
  ASSERT_EQ(SpawnQxhost(With({"init"}), Output), 0) << ReadFile(Output);
  ASSERT_EQ(SpawnQxhost(With({"test-writer", std::to_string(kSeed), "40"}), Output), 0) << ReadFile(Output);
  const int64_t first =
      std::stoll(TFile(DB).Value("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'"));

  std::mt19937 random(kSeed + 1);
  std::uniform_int_distribution<int> delay(kEarliestKillMs, kLatestKillMs);
  int landed = 0;
  std::string state_before;
  for (int kill_no = 0; kill_no < kBillKills; ++kill_no) {
    SCOPED_TRACE("kill " + std::to_string(kill_no));
    const std::string killed = kill_among_writes(
        With({"test-writer", std::to_string(kSeed + 100 + kill_no), "--bills"}), Dir / "writer.txt", delay(random));
    ASSERT_EQ(killed, "");

    TFile file(DB);
    EXPECT_EQ(file.Value("PRAGMA integrity_check"), "ok");
    const int check = SpawnQxhost(With({"check"}), Output);
    EXPECT_TRUE(WIFEXITED(check) && WEXITSTATUS(check) == 0) << ReadFile(Output);
    EXPECT_EQ(file.Value("SELECT GROUP_CONCAT(id) FROM bill_list b WHERE NOT EXISTS (SELECT 1 FROM sales_sales s "
                         "WHERE s.saletype = 1 AND s.billid = b.id AND s.parentsalesid = b.salesid)"),
              "")
        << "bill_list rows without their bill";
    EXPECT_EQ(file.Value("SELECT GROUP_CONCAT(id) FROM sales_sales s WHERE s.saletype = 1 AND NOT EXISTS (SELECT 1 "
                         "FROM bill_list b WHERE b.id = s.billid)"),
              "")
        << "bills without their bill_list row";
    EXPECT_EQ(file.Value("SELECT GROUP_CONCAT(id) FROM fibu_bookings f WHERE NOT EXISTS (SELECT 1 FROM bill_list b "
                         "WHERE b.id = f.billid)"),
              "")
        << "bookings without their bill";
    // What an order and each of its articles show billed is what its bills charge.
    EXPECT_EQ(file.Value("SELECT GROUP_CONCAT(o.id) FROM sales_sales o WHERE o.saletype = 0 AND "
                         "ROUND(COALESCE(o.pricetotbilledincl, 0) * 100) <> ROUND((SELECT TOTAL(b.pricetotbilledincl) "
                         "FROM sales_sales b WHERE b.saletype = 1 AND b.parentsalesid = o.id) * 100)"),
              "")
        << "orders showing a billed amount their bills do not charge";
    EXPECT_EQ(file.Value("SELECT GROUP_CONCAT(p.id) FROM sales_pos p JOIN sales_sales o ON o.id = p.salesid AND "
                         "o.saletype = 0 WHERE p.articletype = 1 AND ROUND(COALESCE(p.pricetotbilledincl, 0) * 100) <> "
                         "ROUND((SELECT TOTAL(bp.pricetotbilledincl) FROM sales_pos bp JOIN sales_sales b ON b.id = "
                         "bp.salesid AND b.saletype = 1 AND b.parentsalesid = o.id WHERE bp.sourceglobalrecuid = "
                         "p.globalrecuid) * 100)"),
              "")
        << "positions showing a billed share no bill charges";
    // An order whose articles and discounts are billed in full is billed in full: its bills add
    // up to its total.
    EXPECT_EQ(file.Value("SELECT GROUP_CONCAT(o.id) FROM sales_sales o WHERE o.saletype = 0 AND NOT EXISTS (SELECT 1 "
                         "FROM sales_pos p WHERE p.salesid = o.id AND p.articletype IN (1, 4) AND "
                         "ROUND(COALESCE(p.pricetotbilledincl, 0) * 100) <> ROUND(COALESCE(p.pricetotsaleincl, 0) * "
                         "100)) AND ROUND(COALESCE(o.pricetotbilledincl, 0) * 100) <> "
                         "ROUND(COALESCE(o.saletotalinincl, 0) * 100)"),
              "")
        << "orders billed in full by their positions whose bills do not add up to their total";
    // Every number drawn is carried by a bill or was taken by a deletion, once.
    const int64_t next = std::stoll(file.Value("SELECT nextvalue FROM number_circles WHERE name = 'Rechnungsnummer'"));
    std::multiset<int64_t> drawn;
    for (int64_t n = first; n < next; ++n) drawn.insert(n);
    auto rows = file.Rows("SELECT billnumber FROM bill_list");
    const auto deleted = file.Rows(
        "SELECT value FROM settings WHERE section = 'qxhost test-writer' AND \"key\" = 'deleted bill number'");
    rows.insert(rows.end(), deleted.begin(), deleted.end());
    EXPECT_EQ(describe(drawn), listed(rows)) << "numbers drawn (left) against numbers carried or deleted";
    const std::string state = file.Value(
        "SELECT (SELECT COUNT(*) FROM bill_list) || '/' || (SELECT TOTAL(payed) FROM bill_list) || '/' || "
        "(SELECT COUNT(*) FROM settings WHERE section = 'qxhost test-writer')");
    if (state != state_before) ++landed;
    state_before = state;
  }
  EXPECT_GE(landed, kBillKills / 4) << "the kills landed before the bill writers wrote anything";
  std::cout << kBillKills << " bill writers killed, " << landed << " of them among their writes, "
            << TFile(DB).Value("SELECT COUNT(*) FROM bill_list") << " bills stored\n";
  fs::remove_all(Dir);
}

// One kind of damage done to the demo's order (id 2) straight in the file, and what check and
// show say about it. Id 99 is free: the demo stores documents up to id 13.
struct TDamage {
  const char* Name;
  const char* SQL;
  int CheckRC;
  const char* CheckSays;
  int64_t Shown;  // the document show is asked for
  int ShowRC;
  const char* ShowSays;  // on standard error; empty: nothing
};

// TDateTime of now: days since 1899-12-30.
#define QX_NOW "(julianday('now') - 2415018.5)"

const TDamage kDamages[] = {
    {"parent removed", "DELETE FROM sales_pos WHERE id = 1", 1,
     "position 2 \"Schreibtisch\" of document 2 is cut off from it: its parent position 1 does not exist", 2, 1,
     "document 2 is damaged: position 2 \"Schreibtisch\" is not shown: its parent position 1 does not exist"},
    {"parents in a loop",
     "UPDATE sales_pos SET parentposid = 3 WHERE id = 2; UPDATE sales_pos SET parentposid = 2 WHERE id = 3", 1,
     "its parent positions run in a loop (and 1 position below it)", 2, 1, "its parent positions run in a loop"},
    {"parent in another document",
     "INSERT INTO sales_sales (id, saletype, salesnumber) VALUES (99, 0, '');"
     "INSERT INTO sales_pos (id, salesid, parentposid, articletype) VALUES (990, 99, 0, 5);"
     "UPDATE sales_pos SET parentposid = 990 WHERE id = 7",
     1, "its parent position 990 belongs to document 99", 2, 1, "its parent position 990 belongs to document 99"},
    {"position without document", "UPDATE sales_pos SET salesid = 77 WHERE id = 7", 1,
     "1 position of document 77, which does not exist (position 7)", 2, 0, ""},
    {"header total changed", "UPDATE sales_sales SET saletotalin = 999 WHERE id = 2", 1,
     "document 2: the ordered total \"saletotalin\" is 999.00, its positions' per-rate totals give 709.37", 2, 0, ""},
    {"VAT changed", "UPDATE sales_sales SET totalsalevatamount = 1 WHERE id = 2", 1,
     "the ordered total \"totalsalevatamount\" is 1.00, its positions' per-rate VAT amounts give 121.13", 2, 0, ""},
    {"number twice", "INSERT INTO sales_sales (id, saletype, salesnumber) VALUES (99, 0, '1000')", 1,
     "number 1000 is carried by the orders 2, 99", 2, 0, ""},
    {"number given back while carried", "UPDATE number_circles SET returned = '1000'", 1,
     "number 1000 of document 2 is given back to the circle", 2, 0, ""},
    {"abandoned placeholder",
     "UPDATE number_circles SET nextvalue = 1005; "
     "INSERT INTO sales_sales (id, saletype, salesnumber, creadate, lastchangedtsp) VALUES (99, -2, '1004', 1, 1)",
     1, "document 99 was never saved: a header without positions, untouched for a day, holding number 1004", 99, 1,
     "id 99 is a document still being created"},
    {"placeholder being created",
     "UPDATE number_circles SET nextvalue = 1005; "
     "INSERT INTO sales_sales (id, saletype, salesnumber, creadate, lastchangedtsp) VALUES (99, -2, '1004', " QX_NOW
     ", " QX_NOW ")",
     0, "being created (less than a day old, left alone): 99", 99, 1, "id 99 is a document still being created"},
};

TEST(Check, FindsEveryKindOfDamageAndShowNamesIt) {
  const fs::path dir = fs::temp_directory_path() / ("qx_check_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path demo = dir / "demo.sqlite";
  const fs::path output = dir / "output.txt";
  const char* modules = std::getenv("QX_MODULES_DIR");
  ASSERT_TRUE(modules && *modules);
  ASSERT_EQ(SpawnQxhost({"--db", demo.string(), "--modules", modules, "--quiet", "demo"}, output), 0)
      << ReadFile(output);
  for (const TDamage& damage : kDamages) {
    SCOPED_TRACE(damage.Name);
    const fs::path db = dir / "damaged.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    {
      // A copy through SQLite, so that what the demo left in its log comes along.
      TFile source(demo);
      source.Exec("VACUUM INTO '" + db.string() + "'");
    }
    {
      TFile file(db, true);
      file.Exec(damage.SQL);
    }
    const std::vector<std::string> global = {"--db", db.string(), "--modules", modules, "--quiet"};
    auto with = [&](std::vector<std::string> AArgs) {
      std::vector<std::string> args = global;
      args.insert(args.end(), AArgs.begin(), AArgs.end());
      return args;
    };
    const int check = SpawnQxhost(with({"check"}), output);
    EXPECT_TRUE(WIFEXITED(check) && WEXITSTATUS(check) == damage.CheckRC) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find(damage.CheckSays), std::string::npos) << ReadFile(output);
    const int show = SpawnQxhost(with({"show", std::to_string(damage.Shown)}), output);
    EXPECT_TRUE(WIFEXITED(show) && WEXITSTATUS(show) == damage.ShowRC) << ReadFile(output);
    if (*damage.ShowSays) {
      EXPECT_NE(ReadFile(output).find(damage.ShowSays), std::string::npos) << ReadFile(output);
    }
  }
  // The repair takes the abandoned placeholder away and its number back; other damage stays.
  const fs::path db = dir / "damaged.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  {
    TFile source(demo);
    source.Exec("VACUUM INTO '" + db.string() + "'");
  }
  {
    TFile file(db, true);
    file.Exec(kDamages[8].SQL);
    file.Exec(kDamages[4].SQL);
  }
  const std::vector<std::string> repair = {"--db", db.string(), "--quiet", "check", "--repair"};
  const int repaired = SpawnQxhost(repair, output);
  EXPECT_TRUE(WIFEXITED(repaired) && WEXITSTATUS(repaired) == 1) << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("repaired: removed document 99, never saved and untouched for a day, its number "
                                  "1004 given back to the circle"),
            std::string::npos)
      << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("problem: document 2: the ordered total"), std::string::npos) << ReadFile(output);
  TFile file(db);
  EXPECT_EQ(file.Value("SELECT COUNT(*) FROM sales_sales WHERE id = 99"), "0");
  // The demo's order and its subscription orders carry 1000 to 1003.
  EXPECT_EQ(file.Value("SELECT nextvalue FROM number_circles"), "1004");
  fs::remove_all(dir);
}

}  // namespace
