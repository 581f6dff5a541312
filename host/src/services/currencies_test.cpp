/*
 * Checks the currencies service through a real host context: conversions by way of the local
 * currency, the last error text, the client's rounding, and above all when remembered answers must
 * give way to changed tables. The fixture registers the service over an in-memory database. The
 * tests with two connections use a file in the temp directory instead, because a second connection
 * to ":memory:" would get a database of its own. A test writes rows with plain SQL, asks the
 * service again and compares the result with the seeded rate of 1.08.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "db/database.h"
#include "host_context.h"
#include "services/currencies_stand_in.h"

namespace qx {
namespace {

// A host over a fresh in-memory database with the seed: EUR (id 1, local), USD (id 2) with
// 1.08 USD per EUR from 2024-01-01 (rate row 1).
class CurrenciesTest : public ::testing::Test {
 protected:
  CurrenciesTest() : Context(":memory:") {
    Context.CreateOrUpgradeDatabase(true);
    Service = RegisterCurrenciesService(Context);
  }
  // ARate is the number of units of ACurrency per unit of the local currency, valid from ADate on.
  // The row goes straight into the table and the service is not told, so it has to notice the
  // change by itself.
  void AddRate(int64_t ACurrency, TDateTime ADate, double ARate) {
    db::Statement& insert =
        Context.Database().Prepare("INSERT INTO currency_rates (curid, ratedate, rate) VALUES (?, ?, ?)");
    // Prepare hands out a reference to a statement the database keeps, so it may have run before.
    // SQLite takes new bindings only on a statement that has been reset.
    insert.Reset();
    insert.Bind(1, Variant(static_cast<long long>(ACurrency))).Bind(2, Variant(ADate)).Bind(3, Variant(ARate));
    insert.Run();
  }
  THostContext Context;
  // Declared after Context so that the fixture's reference to the service is dropped first; the
  // service holds a plain reference to the context.
  IntfPtr<TCurrenciesService> Service;
};

TEST_F(CurrenciesTest, ConvertsThroughTheLocalCurrencyAtTheRateDate) {
  AddRate(2, EncodeDate(2024, 6, 1), 1.10);
  // A date resolves to the latest rate row that is not after it. June 15 finds the row of June 1,
  // March 1 still finds the January row, and the day before the first row gives 0.
  const int64_t june = Service->Get_ExchangeRateDateID(EncodeDate(2024, 6, 15));
  const int64_t january = Service->Get_ExchangeRateDateID(EncodeDate(2024, 3, 1));
  EXPECT_EQ(january, 1);
  EXPECT_NE(june, january);
  EXPECT_EQ(Service->Get_ExchangeRateDateID(EncodeDate(2023, 12, 31)), 0);
  struct TRow {
    int64_t From, To, DateID;
    double Value, Expected, Rate;
  };
  // Rate is the factor from source to target: 100 * 1.08 = 108 one way and 108 / 1.08 = 100 back.
  // The ID -1 means the local currency, so -1 to 2 in June gives 100 * 1.10 = 110. The last two
  // rows convert a currency into itself, which needs no rate and therefore succeeds with date ID
  // 0.
  const TRow rows[] = {
      {1, 2, january, 100, 108, 1.08},
      {2, 1, january, 108, 100, 1 / 1.08},
      {-1, 2, june, 100, 110, 1.10},
      {2, -1, june, 110, 100, 1 / 1.10},
      {2, 2, 0, 5, 5, 1},
      {-1, 1, 0, 7, 7, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.From << "->" << row.To << " at " << row.DateID);
    double value = row.Value, rate = 0;
    ASSERT_TRUE(Service->Do_ConvertCurrency(row.From, row.To, value, rate, row.DateID, true));
    EXPECT_NEAR(value, row.Expected, 1e-9);
    EXPECT_NEAR(rate, row.Rate, 1e-12);
    EXPECT_EQ(StringDataToStr(Service->Get_LastErrorText()), "");
  }
}

TEST_F(CurrenciesTest, FailureLeavesTheValueAndTellsWhy) {
  struct TRow {
    int64_t From, To, DateID;
    const char* Error;
  };
  // The last row uses 0, the answer of Get_ExchangeRateDateID for a day before all rates. Passed
  // on unchecked it fails here, because two different currencies need a real rate date.
  const TRow rows[] = {
      {1, 9, 1, "unknown currency 9"},
      {1, 2, 77, "unknown exchange-rate date 77"},
      {2, 1, 0, "unknown exchange-rate date 0"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Error);
    // Neither number could come out of a conversion of these rows, so the exact comparisons below
    // prove that a failed call writes to neither argument.
    double value = 12.5, rate = -3;
    EXPECT_FALSE(Service->Do_ConvertCurrency(row.From, row.To, value, rate, row.DateID, true));
    EXPECT_EQ(value, 12.5);
    EXPECT_EQ(rate, -3);
    EXPECT_EQ(StringDataToStr(Service->Get_LastErrorText()), row.Error);
  }
  // A currency without a rate on the date.
  Context.Database().Exec("INSERT INTO currencies (id, code, decimals, islocal) VALUES (3, 'CHF', 2, 0)");
  // Currency 3 is known but has no rate row. The message names its code and the day behind date ID
  // 1 rather than the two IDs.
  double value = 1, rate = 0;
  EXPECT_FALSE(Service->Do_ConvertCurrency(1, 3, value, rate, 1, true));
  EXPECT_EQ(StringDataToStr(Service->Get_LastErrorText()), "no exchange rate of CHF on 2024-01-01");
}

// Answers are remembered between conversions, but a row written afterwards (through the host or
// straight into the tables) is seen by the next one.
TEST_F(CurrenciesTest, ConversionsFollowChangedTables) {
  double value = 100, rate = 0;
  ASSERT_TRUE(Service->Do_ConvertCurrency(1, 2, value, rate, 1, true));
  EXPECT_NEAR(value, 108, 1e-9);
  // Changes the row the conversion above has just used, under the same ID. A stale answer would
  // give 108 again instead of 100 * 1.25 = 125.
  Context.Database().Exec("UPDATE currency_rates SET rate = 1.25 WHERE id = 1");
  value = 100;
  ASSERT_TRUE(Service->Do_ConvertCurrency(1, 2, value, rate, 1, true));
  EXPECT_NEAR(value, 125, 1e-9);
  int32_t decimals = -1;
  ASSERT_TRUE(Service->Get_CurrencyDecimals(2, decimals));
  EXPECT_EQ(decimals, 2);
  // This miss must not outlast the insert below, after which the same question succeeds.
  EXPECT_FALSE(Service->Get_CurrencyDecimals(5, decimals));
  Context.Database().Exec("UPDATE currencies SET decimals = 3 WHERE id = 2");
  Context.Database().Exec("INSERT INTO currencies (id, code, decimals, islocal) VALUES (5, 'GBP', 2, 0)");
  ASSERT_TRUE(Service->Get_CurrencyDecimals(2, decimals));
  EXPECT_EQ(decimals, 3);
  EXPECT_TRUE(Service->Get_CurrencyDecimals(5, decimals));
  EXPECT_EQ(Service->Get_LocalCurrencyID(), 1);
  // Between these two updates no currency is local, so the service is asked only after the second.
  Context.Database().Exec("UPDATE currencies SET islocal = 0 WHERE id = 1");
  Context.Database().Exec("UPDATE currencies SET islocal = 1 WHERE id = 2");
  EXPECT_EQ(Service->Get_LocalCurrencyID(), 2);
  // A failure is remembered with its reason, and a rate added later ends it.
  value = 1;
  // Currency 2 is local by now and currency 5 has no rate yet. The second, identical call shows
  // that a repeated failure still supplies its reason.
  EXPECT_FALSE(Service->Do_ConvertCurrency(2, 5, value, rate, 1, true));
  EXPECT_FALSE(Service->Do_ConvertCurrency(2, 5, value, rate, 1, true));
  EXPECT_EQ(StringDataToStr(Service->Get_LastErrorText()), "no exchange rate of GBP on 2024-01-01");
  // The new rate is dated a month before date ID 1 (2024-01-01), so it already applies on that
  // day. A later date would leave the conversion failing.
  AddRate(5, EncodeDate(2023, 12, 1), 0.5);
  EXPECT_TRUE(Service->Do_ConvertCurrency(2, 5, value, rate, 1, true));
  EXPECT_EQ(StringDataToStr(Service->Get_LastErrorText()), "");
}

// Another connection's commit reaches the answers once this connection has read the database
// again (any statement): the cache is keyed on the connection's view of the file.
TEST(CurrenciesAcrossConnections, AnotherConnectionsRateIsSeenAfterTheNextRead) {
  const std::string path = ::testing::TempDir() + "currencies_across_connections.sqlite";
  // A file left by an earlier run could still hold the rate 1.5 and spoil the first check.
  std::remove(path.c_str());
  THostContext context(path);
  context.CreateOrUpgradeDatabase(true);
  IntfPtr<TCurrenciesService> service = RegisterCurrenciesService(context);
  double value = 100, rate = 0;
  ASSERT_TRUE(service->Do_ConvertCurrency(1, 2, value, rate, 1, true));
  EXPECT_NEAR(value, 108, 1e-9);
  {
    // Outside a transaction SQLite commits the update at once, and the connection closes at the
    // end of the block.
    db::Database other(path);
    other.Exec("UPDATE currency_rates SET rate = 1.5 WHERE id = 1");
  }
  context.Database().TableExists("currencies");
  value = 100;
  ASSERT_TRUE(service->Do_ConvertCurrency(1, 2, value, rate, 1, true));
  EXPECT_NEAR(value, 150, 1e-9);
  std::remove(path.c_str());
}

// Inside a host transaction the answers are kept too: looking the same rate, decimals and local
// currency up again runs no statement, while a change the transaction makes itself, and the
// rollback of one, are seen by the next look-up.
TEST_F(CurrenciesTest, InsideATransactionAnswersAreKeptUntilTheTablesChange) {
  db::Database& database = Context.Database();
  db::Transaction transaction(database);
  // Asks for rate, decimals and local currency together, so that the statement count below covers
  // all three look-ups.
  auto convert = [&] {
    double value = 100, rate = 0;
    EXPECT_TRUE(Service->Do_ConvertCurrency(1, 2, value, rate, 1, true));
    int32_t decimals = -1;
    EXPECT_TRUE(Service->Get_CurrencyDecimals(2, decimals));
    EXPECT_EQ(Service->Get_LocalCurrencyID(), 1);
    return value;
  };
  EXPECT_NEAR(convert(), 108, 1e-9);
  // Read after the first round, which may run statements to fill the cache. The ten rounds that
  // follow must leave the counter unchanged.
  const uint64_t started = database.StatementsStarted();
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(convert(), 108, 1e-9);
  EXPECT_EQ(database.StatementsStarted(), started);
  database.Exec("UPDATE currency_rates SET rate = 1.25 WHERE id = 1");
  EXPECT_NEAR(convert(), 125, 1e-9);
  {
    // Nested in the open transaction, so its rollback takes back only the rate 2. The next answer
    // must be 125, from the outer transaction's own change, and not 200 or the seeded 108.
    db::Transaction savepoint(database);
    database.Exec("UPDATE currency_rates SET rate = 2 WHERE id = 1");
    EXPECT_NEAR(convert(), 200, 1e-9);
    savepoint.Rollback();
  }
  EXPECT_NEAR(convert(), 125, 1e-9);
  transaction.Commit();
}

// A rate another connection committed is seen by the next transaction of this one, although the
// answers were kept across transactions before.
TEST(CurrenciesAcrossConnections, AnotherConnectionsRateIsSeenInTheNextTransaction) {
  const std::string path = ::testing::TempDir() + "currencies_in_transactions.sqlite";
  std::remove(path.c_str());
  {
    // The inner block destroys the context, and with it the connection, before the file is
    // removed.
    THostContext context(path);
    context.CreateOrUpgradeDatabase(true);
    IntfPtr<TCurrenciesService> service = RegisterCurrenciesService(context);
    // Every call opens a transaction of its own. That is what lets the last call see the other
    // connection's rate without the extra read used in the earlier test.
    auto convert = [&] {
      db::Transaction transaction(context.Database());
      double value = 100, rate = 0;
      EXPECT_TRUE(service->Do_ConvertCurrency(1, 2, value, rate, 1, true));
      transaction.Commit();
      return value;
    };
    EXPECT_NEAR(convert(), 108, 1e-9);
    EXPECT_NEAR(convert(), 108, 1e-9);
    {
      db::Database other(path);
      other.Exec("UPDATE currency_rates SET rate = 1.5 WHERE id = 1");
    }
    EXPECT_NEAR(convert(), 150, 1e-9);
  }
  std::remove(path.c_str());
}

TEST_F(CurrenciesTest, ClientRoundsByTheCurrencysDecimals) {
  Context.Database().Exec("INSERT INTO currencies (id, code, decimals, islocal) VALUES (4, 'JPY', 0, 0)");
  TCurrenciesPlugin client(nullptr, nullptr);
  ASSERT_TRUE(client.IsAvailable());
  EXPECT_EQ(client.GetRealCurrencyDBID(-1), 1);
  EXPECT_EQ(client.GetRealCurrencyDBID(2), 2);
  // Halves go to the even neighbour: 2.125 becomes 2.12, 2.135 becomes 2.14, and 2.5 without
  // decimals becomes 2. With true as the third argument the value is rounded up, so 2.1 becomes 3.
  // The unknown currency 99 falls back to two decimals.
  EXPECT_DOUBLE_EQ(client.RoundCurrency(2.125, 1, false, true), 2.12);
  EXPECT_DOUBLE_EQ(client.RoundCurrency(2.135, -1, false, true), 2.14);
  EXPECT_DOUBLE_EQ(client.RoundCurrency(2.5, 4, false, true), 2.0);
  EXPECT_DOUBLE_EQ(client.RoundCurrency(2.1, 4, true, true), 3.0);
  EXPECT_DOUBLE_EQ(client.RoundCurrency(2.126, 99, false, true), 2.13);
}

TEST(CurrenciesClient, WithoutThePluginRoundsToTwoDecimalsAndResolvesNothing) {
  // No host context exists in this test, so nothing can offer the service; the ID -1 then comes
  // back as it was given.
  TCurrenciesPlugin client(nullptr, nullptr);
  EXPECT_FALSE(client.IsAvailable());
  EXPECT_EQ(client.GetRealCurrencyDBID(-1), -1);
  EXPECT_DOUBLE_EQ(client.RoundCurrency(2.126, 1, false, true), 2.13);
}

}  // namespace
}  // namespace qx
