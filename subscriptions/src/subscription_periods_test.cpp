/*
 * Checks the period arithmetic on tables of fixed dates, without a test host. Results are turned
 * into ISO text, with "none" for an unset date, so that a row can state a missing end like any
 * other result. The tables cover the chaining of period starts and the end reached by counting
 * occurrences; single checks cover calls without a type and the comparison of calendar days.
 */
#include "subscription_periods.h"

#include <gtest/gtest.h>

#include <string>

namespace qx {
namespace {

std::string day(TDateTime ADate) { return IsDateSet(ADate) ? DateTimeToISO(DateOf(ADate)) : "none"; }

TDateTime date(int AYear, int AMonth, int ADay) { return EncodeDate(AYear, AMonth, ADay); }

TEST(SubscriptionPeriods, PeriodsChainFromTheStartAndKeepTheDaysShortMonthsTook) {
  // Intervals 0 and -3 count as 1, and period type 7, which is no known type, counts in days:
  // interval 3 leads from 1 January to 4 January.
  struct TRow {
    int32_t PeriodType;
    int32_t Interval;
    TDateTime Start;
    const char* Starts;  // the first three period starts and the first period's last day
  } rows[] = {
      {spMonth, 1, date(2023, 1, 31), "2023-01-31 2023-02-28 2023-03-28 last 2023-02-27"},
      {spMonth, 1, date(2024, 1, 31), "2024-01-31 2024-02-29 2024-03-29 last 2024-02-28"},
      {spYear, 1, date(2024, 2, 29), "2024-02-29 2025-02-28 2026-02-28 last 2025-02-27"},
      {spQuarter, 1, date(2024, 11, 30), "2024-11-30 2025-02-28 2025-05-28 last 2025-02-27"},
      {spWeek, 2, date(2024, 1, 1), "2024-01-01 2024-01-15 2024-01-29 last 2024-01-14"},
      {spDay, 0, date(2024, 12, 31), "2024-12-31 2025-01-01 2025-01-02 last 2024-12-31"},
      {spMonth, -3, date(2024, 1, 15), "2024-01-15 2024-02-15 2024-03-15 last 2024-02-14"},
      {spMonth, 2, date(2024, 1, 15), "2024-01-15 2024-03-15 2024-05-15 last 2024-03-14"},
      {7, 3, date(2024, 1, 1), "2024-01-01 2024-01-04 2024-01-07 last 2024-01-03"},
  };
  for (const TRow& row : rows) {
    TDateTime second = AddPeriods(row.PeriodType, row.Interval, row.Start);
    // The third start is taken from the second, not from the first with a doubled interval: 31
    // January 2023 gives 28 February and then 28 March, where two months in one step would give 31
    // March.
    TDateTime third = AddPeriods(row.PeriodType, row.Interval, second);
    EXPECT_EQ(day(row.Start) + " " + day(second) + " " + day(third) + " last " +
                  day(PeriodEnd(row.PeriodType, row.Interval, row.Start)),
              row.Starts)
        << "period type " << row.PeriodType << " interval " << row.Interval;
  }
}

TEST(SubscriptionPeriods, TheEndCountsTheLargerOfTheMinimumAndTheMaximum) {
  // With minimum 24 and maximum 12, 23 monthly steps from 2024-01-15 reach 2025-12-15, whose
  // period ends on 2026-01-14. A maximum of 0 or less gives no end, whatever the minimum. For
  // years, count 7975 starts its last period on 9998-01-15; one more would end in the year 10000.
  struct TRow {
    int32_t PeriodType;
    int32_t Min, Max;
    const char* End;
  } rows[] = {
      {spMonth, 0, 12, "2025-01-14"},
      {spMonth, 24, 12, "2026-01-14"},
      {spMonth, 12, 0, "none"},
      {spMonth, 0, 1, "2024-02-14"},
      {spMonth, 3, -1, "none"},
      {spWeek, 0, 3, "2024-02-04"},
      // The last periods the calendar holds, and a maximum that ends past it (no end).
      {spYear, 0, 7975, "9999-01-14"},
      {spYear, 0, 7976, "none"},
      {spDay, 0, 2913160, "9999-12-31"},
      {spDay, 0, 2913161, "none"},
      {spMonth, 0, 5000000, "none"},
      {spDay, 0, 2000000000, "none"},
      {spYear, 2000000000, 1, "none"},
  };
  for (const TRow& row : rows) {
    // A fresh type for each row keeps Interval at its default of 1.
    TSubscriptionType type;
    type.PeriodType = row.PeriodType;
    type.MinOccurrences = row.Min;
    type.MaxOccurrences = row.Max;
    EXPECT_EQ(day(SubscriptionEndByOccurrences(&type, date(2024, 1, 15))), row.End)
        << "period type " << row.PeriodType << " min " << row.Min << " max " << row.Max;
  }
  EXPECT_EQ(day(SubscriptionEndByOccurrences(nullptr, date(2024, 1, 15))), "none");
  EXPECT_EQ(day(AddPeriods(nullptr, date(2024, 1, 15))), "none");
}

TEST(SubscriptionPeriods, SameDayIgnoresTheTimeOfDay) {
  // Adding 0.75 to the date value moves it to 18:00 of the same day.
  EXPECT_TRUE(SameDay(date(2024, 3, 1), TDateTime(date(2024, 3, 1).Value + 0.75)));
  EXPECT_FALSE(SameDay(date(2024, 3, 1), date(2024, 3, 2)));
  EXPECT_TRUE(SameDay(MinDateTime, MinDateTime));
  EXPECT_FALSE(SameDay(MinDateTime, date(2024, 3, 1)));
}

}  // namespace
}  // namespace qx
