/*
 * Checks the date-time functions against fixed tables, round trips and the system clock. Many
 * cases travel as ISO text, parsed with TryISOToDateTime and printed through iso, so a fault in
 * that pair can show up in tests of other functions as well. The tables lean on the places where
 * the arithmetic changes course: dates before 1899-12-30, leap years, month ends and times that
 * round up to midnight. Refusal tests preset the result to a marker value to see that a failed
 * call leaves it alone.
 */
#include "host/datetime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "host/exceptions.h"

namespace qx {
namespace {

std::string iso(TDateTime t) { return DateTimeToISO(t); }

TEST(DateTime, KnownDays) {
  struct Case {
    int y, m, d;
    double value;
    int weekday;
  } cases[] = {
      {1899, 12, 30, 0, 6},    {1899, 12, 29, -1, 5},  {1900, 1, 1, 2, 1},         {1, 1, 1, -693593, 1},
      {2000, 2, 29, 36585, 2}, {2024, 1, 1, 45292, 1}, {9999, 12, 31, 2958465, 5},
  };
  // The weekday is taken from the expected number rather than from the encoded date, so an error
  // in EncodeDate does not hide or cause one in DayOfTheWeek. The values -1 and -693593 exercise
  // its negative remainder.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d).Value, c.value) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DayOfTheWeek(TDateTime(c.value)), c.weekday) << c.value;
  }
  EXPECT_EQ(EncodeDate(1, 1, 1), MinDateTime);
}

TEST(DateTime, InvalidDatesAreRefused) {
  // 2100 is divisible by 100 but not by 400, so it has no February 29; year 0 and day 0 lie just
  // below the lower limits.
  struct Case {
    int y, m, d;
  } cases[] = {{2023, 2, 29}, {2100, 2, 29}, {2024, 13, 1}, {2024, 4, 31}, {0, 1, 1}, {2024, 1, 0}};
  for (const auto& c : cases) {
    TDateTime t(123.0);
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, t)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(t.Value, 123.0);
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
  }
  EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24, 0, 0, 0), EConvertError);
}

TEST(DateTime, EncodeDecodeRoundTripOverManyDays) {
  // A step of 97 days samples about 37,650 dates from year 1 to the end of 9999 without visiting
  // each day, and drifts through months and weekdays.
  for (int64_t day = static_cast<int64_t>(MinDateTime.Value); day <= 2958465; day += 97) {
    int y, m, d;
    DecodeDate(TDateTime(static_cast<double>(day)), y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d).Value, static_cast<double>(day)) << y << "-" << m << "-" << d;
  }
  // The times are the two ends of the day, their neighbours at the millisecond and second limits,
  // and noon. In years 1 and 1899, December 29 has a negative day number, so the subtracting
  // branch of combine is covered too.
  for (int ms : {0, 1, 999, 43200000, 86399999}) {
    for (int y : {1, 1899, 1900, 2024}) {
      TDateTime t = EncodeDateTime(y, 12, 29, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
      int yy, mm, dd, h, mi, s, mss;
      DecodeDate(t, yy, mm, dd);
      DecodeTime(t, h, mi, s, mss);
      EXPECT_EQ((std::tuple{yy, mm, dd}), (std::tuple{y, 12, 29})) << ms;
      EXPECT_EQ(((h * 60 + mi) * 60 + s) * 1000 + mss, ms) << y << " " << ms;
    }
  }
}

TEST(DateTime, NegativeValuesCountTheTimeForward) {
  EXPECT_EQ(iso(TDateTime(-1.25)), "1899-12-29T06:00:00");
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0).Value, -1.25);
  EXPECT_EQ(DateOf(TDateTime(-1.25)).Value, -1.0);
  // Adding 2 straight to -1.25 would give 0.75, which is 18:00 on December 30; going through day
  // and millisecond gives 1.25 and keeps 06:00.
  EXPECT_EQ(iso(IncDay(TDateTime(-1.25), 2)), "1899-12-31T06:00:00");
}

TEST(DateTime, EndOfPeriods) {
  struct Case {
    const char* date;
    const char* week;
    const char* month;
    const char* year;
  } cases[] = {
      {"2024-01-01", "2024-01-07T23:59:59.999", "2024-01-31T23:59:59.999", "2024-12-31T23:59:59.999"},
      {"2024-02-11T10:30:00", "2024-02-11T23:59:59.999", "2024-02-29T23:59:59.999", "2024-12-31T23:59:59.999"},
      {"2023-02-15", "2023-02-19T23:59:59.999", "2023-02-28T23:59:59.999", "2023-12-31T23:59:59.999"},
      {"2025-12-29", "2026-01-04T23:59:59.999", "2025-12-31T23:59:59.999", "2025-12-31T23:59:59.999"},
      {"1899-12-29", "1899-12-31T23:59:59.999", "1899-12-31T23:59:59.999", "1899-12-31T23:59:59.999"},
  };
  // The rows include a Sunday, which is already the end of its week, a week that runs into the
  // next year, and a negative day whose periods end on the positive day 1.
  for (const auto& c : cases) {
    TDateTime t;
    ASSERT_TRUE(TryISOToDateTime(c.date, t)) << c.date;
    EXPECT_EQ(iso(EndOfTheWeek(t)), c.week) << c.date;
    EXPECT_EQ(iso(EndOfTheMonth(t)), c.month) << c.date;
    EXPECT_EQ(iso(EndOfTheYear(t)), c.year) << c.date;
    EXPECT_EQ(DayOfTheWeek(EndOfTheWeek(t)), 7) << c.date;
  }
}

TEST(DateTime, IncMonthClampsTheDayAndKeepsTheTime) {
  struct Case {
    const char* date;
    int64_t months;
    const char* expected;
  } cases[] = {
      {"2024-01-31", 1, "2024-02-29"},  {"2023-01-31", 1, "2023-02-28"},
      {"2024-03-31", -1, "2024-02-29"}, {"2024-01-31T08:15:00", 3, "2024-04-30T08:15:00"},
      {"2024-12-15", 1, "2025-01-15"},  {"2024-01-15", -13, "2022-12-15"},
      {"2024-02-29", 12, "2025-02-28"}, {"2024-02-29", 48, "2028-02-29"},
      {"2000-05-31", 0, "2000-05-31"},
  };
  // Rows cover clamping in both directions, carrying over a year end either way, and February 29
  // moved to a common year and to another leap year.
  for (const auto& c : cases) {
    TDateTime t;
    ASSERT_TRUE(TryISOToDateTime(c.date, t)) << c.date;
    EXPECT_EQ(iso(IncMonth(t, c.months)), c.expected) << c.date << " + " << c.months;
  }
  TDateTime leap;
  ASSERT_TRUE(TryISOToDateTime("2024-02-29", leap));
  EXPECT_EQ(iso(IncYear(leap, 1)), "2025-02-28");
  EXPECT_EQ(iso(IncWeek(leap, 1)), "2024-03-07");
}

TEST(DateTime, ISOTextRoundTrip) {
  const char* texts[] = {"0001-01-01",
                         "1899-12-30",
                         "1899-12-29T06:00:00",
                         "2024-06-01T12:00:00",
                         "2024-06-01T11:59:59.999",
                         "2024-06-01T00:00:00.001",
                         "9999-12-31T23:59:59.999"};
  for (const char* text : texts) {
    TDateTime t;
    ASSERT_TRUE(TryISOToDateTime(text, t)) << text;
    EXPECT_EQ(iso(t), text);
  }
  // Both values are a hair below a boundary. The first must round up to noon; the second,
  // 86399999.6 ms into 2024-01-01, must round to a full day and carry to the next date.
  EXPECT_EQ(iso(TDateTime(0.5 - 1e-12)), "1899-12-30T12:00:00");
  EXPECT_EQ(iso(TDateTime(45292.0 + 86399999.6 / 86400000)), "2024-01-02");
}

TEST(DateTime, ISOTextForms) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  } cases[] = {
      {"2024-06-01 08:30", "2024-06-01T08:30:00"},
      {"2024-06-01T08:30:05.5", "2024-06-01T08:30:05.500"},
      {"2024-06-01 08:30:05.123456", "2024-06-01T08:30:05.123"},
      {"2024-06-01 23:59:59.9999", "2024-06-02"},
      {"2024-06-01 00:00:00", "2024-06-01"},
      {"2024-6-1", nullptr},
      {"2024-06-31", nullptr},
      {"2024-06-01 24:00", nullptr},
      {"2024-06-01T08", nullptr},
      {"2024-06-01 08:30:", nullptr},
      {"2024-06-01x", nullptr},
      {"", nullptr},
  };
  // Accepted texts are compared in their printed form: a blank separator becomes T, .5 becomes
  // .500, further digits are rounded to milliseconds, and a midnight time disappears.
  for (const auto& c : cases) {
    TDateTime t(7.0);
    bool ok = TryISOToDateTime(c.text, t);
    EXPECT_EQ(ok, c.normalised != nullptr) << c.text;
    if (ok && c.normalised) {
      EXPECT_EQ(iso(t), c.normalised) << c.text;
    } else {
      EXPECT_EQ(t.Value, 7.0) << c.text;
    }
  }
}

TEST(DateTime, NowIsTodayAndSet) {
  TDateTime before = Today();
  TDateTime now = Now();
  TDateTime after = Today();
  EXPECT_TRUE(IsDateSet(now));
  EXPECT_FALSE(IsDateSet(MinDateTime));
  // Midnight may pass between the calls, so the day of now may match either the date read before
  // it or the one read after.
  EXPECT_TRUE(DateOf(now) == before || DateOf(now) == after);
  EXPECT_GE(now.Value, 45292.0);
}

// Now() keeps the calendar of the current second; across a change of second it must still give
// the local time the system clock tells, to the millisecond.
TEST(DateTime, NowFollowsTheClockAcrossSeconds) {
  // Asks the local calendar on each call, giving a reference without the per-second cache. It
  // treats a leap second as Now does, or the comparison would fail there.
  const auto clock_now = [] {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    if (ms < 0) ms += 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          std::min(local.tm_sec, 59), ms);
  };
  const auto second_of = [](TDateTime ADate) { return static_cast<int64_t>(ADate.Value * 86400.0); };
  const int64_t first_second = second_of(clock_now());
  for (int i = 0;; ++i) {
    const TDateTime before = clock_now();
    const TDateTime now = Now();
    const TDateTime after = clock_now();
    // Equality is allowed because the three readings often share a millisecond; both routes build
    // the double from the same integers, so equal times compare equal exactly.
    ASSERT_LE(before.Value, now.Value) << i;
    ASSERT_LE(now.Value, after.Value) << i;
    // Runs until the clock is two seconds past the start, so the cache is refreshed at a change of
    // second and also reused many times within one.
    if (second_of(before) > first_second + 1) break;
  }
}

}  // namespace
}  // namespace qx
