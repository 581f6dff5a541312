/*
 * Checks the settings store through a host on an in-memory database, and through bare database
 * objects where the table must be missing or a second connection is needed. The fixture creates
 * the tables before each test, so tests share no rows. Several tests call through IGlobalSettings,
 * the view that modules get, and use TGlobalSettings itself for what only the class offers.
 */
#include "settings/global_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "db/database.h"
#include "host/exceptions.h"
#include "host_context.h"

namespace qx {
namespace {

class GlobalSettingsTest : public ::testing::Test {
 protected:
  // Without this step the table is missing and every read or write would raise EDatabaseError.
  void SetUp() override { FHost.CreateOrUpgradeDatabase(false); }
  TGlobalSettings& Settings() { return FHost.Settings(); }
  int64_t RowCount() {
    auto& st = FHost.Database().Prepare("SELECT COUNT(*) FROM \"settings\"");
    st.Step();
    int64_t n = st.ColumnInt64(0);
    st.Reset();
    return n;
  }
  THostContext FHost{":memory:"};
};

TEST_F(GlobalSettingsTest, MissingValuesReadZeroOrTheDefault) {
  IGlobalSettings& s = Settings();
  EXPECT_EQ(s.ReadInt64("ZOKSales", "DefStkUnitID"), 0);
  EXPECT_EQ(s.ReadInt64("SUBSCRIPTIONS", "UPDATEMIG", 4), 4);
  EXPECT_FALSE(s.ReadBoolean("ZOKSales", "DefHideBaseVAT"));
  EXPECT_TRUE(s.ReadBoolean("ZOKSales", "DefHideBaseVAT", true));
  EXPECT_EQ(StringDataToStr(s.ReadStringData("ZOKSales", "QFNAMEFLDS")), "");
  EXPECT_FALSE(Settings().ValueExists("ZOKSales", "QFNAMEFLDS"));
  // Reading with a default must not store that default.
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(GlobalSettingsTest, EachTypeRoundTrips) {
  IGlobalSettings& s = Settings();
  // The loops write five, three and four times, but to one key each, which is why three rows are
  // expected below. The smallest integer comes last and is read again after the write to the other
  // section.
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-17}, std::numeric_limits<int64_t>::max(),
                    std::numeric_limits<int64_t>::min()}) {
    s.WriteInt64("ORDER", "SSMIG", v);
    // The default 99 is none of the written values, so a read that fell back to it would show.
    EXPECT_EQ(s.ReadInt64("ORDER", "SSMIG", 99), v);
  }
  for (bool v : {true, false, true}) {
    s.WriteBoolean("ZOKSales", "DefHideBaseVAT", v);
    // The default is the opposite of the written value, so falling back to it fails the check.
    EXPECT_EQ(s.ReadBoolean("ZOKSales", "DefHideBaseVAT", !v), v);
  }
  // The empty text must come back as a stored value, and the quote and semicolons must stay data,
  // which holds because values are bound and not pasted into the SQL.
  for (const char* v : {"name,descr,salesno", "", "it's; DROP TABLE settings; --", "Größe\nzweite Zeile"}) {
    s.WriteStringData("ZOKSales", "QFNAMEFLDS", StrToStringData(v));
    EXPECT_EQ(StringDataToStr(s.ReadStringData("ZOKSales", "QFNAMEFLDS")), v);
  }
  // Rewriting keeps one row per key; keys of other sections are separate.
  EXPECT_EQ(RowCount(), 3);
  s.WriteInt64("SUBSCRIPTIONS", "SSMIG", 5);
  EXPECT_EQ(s.ReadInt64("ORDER", "SSMIG"), std::numeric_limits<int64_t>::min());
  // Keys differ by case, so "ssmig" is missing although "SSMIG" exists.
  EXPECT_EQ(s.ReadInt64("ORDER", "ssmig", -1), -1);
}

TEST_F(GlobalSettingsTest, TextThatIsNotTheAskedTypeReadsTheDefault) {
  Settings().WriteString("ORDER", "AMFMIG", "done");
  EXPECT_EQ(Settings().ReadInt64("ORDER", "AMFMIG", 7), 7);
  EXPECT_TRUE(Settings().ReadBoolean("ORDER", "AMFMIG", true));
  // The word "True" reads as true as well as the "1" that WriteBoolean stores; the default false
  // shows that the text decided.
  Settings().WriteString("ORDER", "AMFMIG", "True");
  EXPECT_TRUE(Settings().ReadBoolean("ORDER", "AMFMIG", false));
}

TEST_F(GlobalSettingsTest, CommitIsCounted) {
  EXPECT_EQ(Settings().CommitCount(), 0);
  // A write alone must not raise the count; only the two Commit calls do.
  Settings().WriteInt64("ORDER", "REPIDENTUID", 1);
  Settings().Commit();
  Settings().Commit();
  EXPECT_EQ(Settings().CommitCount(), 2);
}

TEST(GlobalSettings, WritesAreSeenAtOnceByAnotherConnection) {
  // The process id keeps test runs at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("qx_settings_" + std::to_string(::getpid()) + ".sqlite");
  std::filesystem::remove(path);
  {
    // The inner block closes both connections before the files are removed.
    THostContext host(path.string());
    host.CreateOrUpgradeDatabase(false);
    db::Database other_db(path.string());
    TGlobalSettings other(other_db);
    host.Settings().WriteInt64("SUBSCRIPTIONS", "UPDATEMIG", 4);  // no commit
    EXPECT_EQ(other.ReadInt64("SUBSCRIPTIONS", "UPDATEMIG"), 4);
    other.WriteBoolean("ZOKSales", "DefHideBaseVAT", true);
    EXPECT_TRUE(host.Settings().ReadBoolean("ZOKSales", "DefHideBaseVAT"));
  }
  // SQLite may keep "-wal" and "-shm" files beside the database; remove does not raise for a file
  // that is not there.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

TEST(GlobalSettings, WithoutTheTableEveryAccessFailsClearly) {
  db::Database database(":memory:");
  TGlobalSettings settings(database);
  try {
    settings.WriteInt64("ORDER", "SSMIG", 1);
    FAIL() << "write without table accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("qxhost init"), std::string::npos) << e.what();
  }
  EXPECT_THROW(settings.ReadInt64("ORDER", "SSMIG"), EDatabaseError);
  // The failed write and read must not have created the table on the way.
  EXPECT_FALSE(database.TableExists("settings"));
}

TEST(GlobalSettings, AnswersItsInterface) {
  db::Database database(":memory:");
  TGlobalSettings settings(database);
  // The object lives on the stack; releasing the interface pointer cannot delete it, since
  // _Release only answers -1.
  auto intf = Supports<IGlobalSettings>(static_cast<IInterface*>(&settings));
  EXPECT_EQ(intf.get(), static_cast<IGlobalSettings*>(&settings));
  EXPECT_FALSE(Supports<IMainInterface>(static_cast<IInterface*>(&settings)));
}

}  // namespace
}  // namespace qx
