#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "host/export.h"

namespace qx {

// A point in time as a day count since 1899-12-30, the time of day as the fraction.
// "No date" is MinDateTime in memory (and Null in a record); a date counts as set when it is
// later than MinDateTime.
struct TDateTime {
  double Value = 0.0;

  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double AValue) : Value(AValue) {}
  friend constexpr auto operator<=>(TDateTime, TDateTime) = default;
  friend constexpr bool operator==(TDateTime, TDateTime) = default;
};

// 0001-01-01 00:00, the smallest date the calendar helpers take.
inline constexpr TDateTime MinDateTime{-693593.0};

inline bool IsDateSet(TDateTime ADate) { return ADate > MinDateTime; }

QXHOST_API TDateTime EncodeDate(int AYear, int AMonth, int ADay);
// Raises EConvertError for a date that does not exist.
QXHOST_API TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                                    int AMilliSecond);
QXHOST_API bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult);
QXHOST_API void DecodeDate(TDateTime ADate, int& AYear, int& AMonth, int& ADay);
QXHOST_API void DecodeTime(TDateTime ADate, int& AHour, int& AMinute, int& ASecond, int& AMilliSecond);
QXHOST_API int DaysInMonth(int AYear, int AMonth);
// 1 = Monday .. 7 = Sunday.
QXHOST_API int DayOfTheWeek(TDateTime ADate);

QXHOST_API TDateTime Now();
QXHOST_API TDateTime Today();
// The date part (midnight of the same day).
QXHOST_API TDateTime DateOf(TDateTime ADate);

// The last moment (23:59:59.999) of the week (ending on Sunday), month or year of ADate.
QXHOST_API TDateTime EndOfTheWeek(TDateTime ADate);
QXHOST_API TDateTime EndOfTheMonth(TDateTime ADate);
QXHOST_API TDateTime EndOfTheYear(TDateTime ADate);

QXHOST_API TDateTime IncDay(TDateTime ADate, int64_t ANumberOfDays = 1);
QXHOST_API TDateTime IncWeek(TDateTime ADate, int64_t ANumberOfWeeks = 1);
// Adds months keeping the day, clamped to the last day of a shorter month (31 Jan + 1 = 28/29 Feb);
// the time of day is kept.
QXHOST_API TDateTime IncMonth(TDateTime ADate, int64_t ANumberOfMonths = 1);
QXHOST_API TDateTime IncYear(TDateTime ADate, int64_t ANumberOfYears = 1);

// ISO 8601 text: "YYYY-MM-DD" for a date without time, "YYYY-MM-DDTHH:MM:SS" otherwise
// (with ".mmm" when there are milliseconds).
QXHOST_API std::string DateTimeToISO(TDateTime ADate);
// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.mmm]]" or with 'T'; false for anything else.
QXHOST_API bool TryISOToDateTime(const std::string& AText, TDateTime& AResult);

}  // namespace qx
