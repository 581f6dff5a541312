/*
 * Converts between calendar dates, ISO text and TDateTime, a double whose whole part counts days
 * from 1899-12-30 and whose fraction is the time of day. Calendar work first runs a value through
 * split, which yields an integer day and millisecond, and ends in combine, which builds the double
 * again, so rounding and the sign rule for early dates stay in one place. Between the two,
 * days_from_civil and civil_from_days translate day numbers, shifted by kEpochOffset. The Try
 * functions report bad input as false, while the Encode functions raise EConvertError. Now keeps a
 * small cache per thread and so needs no lock.
 */
#include "host/datetime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "host/exceptions.h"

namespace qx {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Keeps day counts of absurd values (far beyond year 9999) inside the range the arithmetic takes.
constexpr double kMaxDays = 1e9;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the very end and lets one linear
  // formula give the month starts. 2024-02-29 becomes year 2023 with doy 365, the last day of that
  // shifted year.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered by 399 first to round down; yoe
  // then stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. The day is placed in its 400-year era of 146097 days, and mp counts
// months from March, so mp 10 and 11 are January and February and belong to the next calendar
// year.
constexpr void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; otherwise days late in the era would spill
  // into the following year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kEpochOffset = days_from_civil(1899, 12, 30);
static_assert(days_from_civil(1, 1, 1) - kEpochOffset == -693593);

int64_t day_number(int64_t y, int m, int d) { return days_from_civil(y, m, d) - kEpochOffset; }

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1..12, because it indexes the table.
int days_in_month(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A date-time split into its calendar day and the millisecond of that day (rounded to the nearest).
struct Split {
  int64_t days;
  int64_t ms;
};

Split split(TDateTime t) {
  double v = t.Value;
  // NaN and the infinities read as day 0, since converting them to an integer would be undefined.
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, -kMaxDays, kMaxDays);
  // Truncation, not floor: -1.25 must give day -1 and 21600000 ms (06:00), where floor would land
  // on day -2.
  double whole = std::trunc(v);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(v - whole) * kMSecsPerDay);
  // A fraction less than half a millisecond short of midnight rounds to 86400000, which is 0 ms of
  // the following day. Adding one is right for negative days too, as the time runs forward there
  // as well.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++days;
  }
  return {days, ms};
}

// Before 1899-12-30 the fraction counts forward from midnight in absolute value.
TDateTime combine(int64_t days, int64_t ms) {
  double time = static_cast<double>(ms) / kMSecsPerDay;
  // Day 1 with 21600000 ms gives 1.25, but day -1 gives -1.25; split relies on this when it reads
  // the value back.
  return TDateTime(days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time);
}

constexpr int64_t kLastMilliSecond = kMSecsPerDay - 1;

}  // namespace

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult) {
  // The month is tested before days_in_month is called, which would otherwise read outside its
  // table. AResult is left untouched on failure.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > days_in_month(AYear, AMonth))
    return false;
  AResult = TDateTime(static_cast<double>(day_number(AYear, AMonth, ADay)));
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime result;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d is not a valid date", AYear, AMonth, ADay);
    throw EConvertError(buf);
  }
  return result;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMilliSecond) {
  TDateTime date = EncodeDate(AYear, AMonth, ADay);
  // Hour 24 and second 60 are refused; midnight at the end of a day must be given as 00:00 of the
  // next.
  if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMilliSecond < 0 ||
      AMilliSecond > 999) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d is not a valid time", AHour, AMinute, ASecond, AMilliSecond);
    throw EConvertError(buf);
  }
  int64_t ms = ((int64_t{AHour} * 60 + AMinute) * 60 + ASecond) * 1000 + AMilliSecond;
  return combine(static_cast<int64_t>(date.Value), ms);
}

void DecodeDate(TDateTime ADate, int& AYear, int& AMonth, int& ADay) {
  int64_t y;
  civil_from_days(split(ADate).days + kEpochOffset, y, AMonth, ADay);
  AYear = static_cast<int>(y);
}

void DecodeTime(TDateTime ADate, int& AHour, int& AMinute, int& ASecond, int& AMilliSecond) {
  int64_t ms = split(ADate).ms;
  AMilliSecond = static_cast<int>(ms % 1000);
  ASecond = static_cast<int>(ms / 1000 % 60);
  AMinute = static_cast<int>(ms / 60000 % 60);
  AHour = static_cast<int>(ms / 3600000);
}

int DaysInMonth(int AYear, int AMonth) {
  if (AMonth < 1 || AMonth > 12) throw EConvertError("month " + std::to_string(AMonth) + " is not valid");
  return days_in_month(AYear, AMonth);
}

int DayOfTheWeek(TDateTime ADate) {
  // 1899-12-30 was a Saturday (6).
  int64_t r = (split(ADate).days + 5) % 7;
  // The remainder keeps the sign of the dividend: day -6 gives -1, which becomes 6 and so returns
  // 7, Sunday. Monday is 1.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime Now() {
  using namespace std::chrono;
  // The local calendar costs more than writing a small record, and record writes stamp the time:
  // it is asked once per second of the calling thread; within that second only the milliseconds
  // move.
  thread_local std::time_t cached_second = -1;
  thread_local int64_t cached_days = 0;
  thread_local int64_t cached_day_ms = 0;  // milliseconds of the day at the start of that second
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  // Before 1970 the count since the epoch is negative, and so is its remainder.
  if (ms < 0) ms += 1000;
  // A daylight-saving shift starts on a new second, so it is picked up here and the cached values
  // cannot outlive it.
  if (secs != cached_second) {
    std::tm local{};
    localtime_r(&secs, &local);
    cached_days = day_number(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second (tm_sec 60) reads as the second before it.
    cached_day_ms = ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000;
    cached_second = secs;
  }
  return combine(cached_days, cached_day_ms + ms);
}

TDateTime Today() { return DateOf(Now()); }

TDateTime DateOf(TDateTime ADate) { return combine(split(ADate).days, 0); }

TDateTime EndOfTheWeek(TDateTime ADate) {
  int64_t days = split(ADate).days;
  // A Sunday adds 0 days and stays in its own week; a Monday adds 6.
  return combine(days + (7 - DayOfTheWeek(ADate)), kLastMilliSecond);
}

TDateTime EndOfTheMonth(TDateTime ADate) {
  int y, m, d;
  DecodeDate(ADate, y, m, d);
  return combine(day_number(y, m, days_in_month(y, m)), kLastMilliSecond);
}

TDateTime EndOfTheYear(TDateTime ADate) {
  int y, m, d;
  DecodeDate(ADate, y, m, d);
  return combine(day_number(y, 12, 31), kLastMilliSecond);
}

TDateTime IncDay(TDateTime ADate, int64_t ANumberOfDays) {
  Split s = split(ADate);
  return combine(s.days + ANumberOfDays, s.ms);
}

TDateTime IncWeek(TDateTime ADate, int64_t ANumberOfWeeks) { return IncDay(ADate, ANumberOfWeeks * 7); }

TDateTime IncMonth(TDateTime ADate, int64_t ANumberOfMonths) {
  Split s = split(ADate);
  int64_t y;
  int m, d;
  civil_from_days(s.days + kEpochOffset, y, m, d);
  // Months are numbered from zero across years, so carrying needs no loop: 2024-01 less 13 is
  // 24288 - 13 = 24275, that is year 2022 and remainder 11, December.
  int64_t months = y * 12 + (m - 1) + ANumberOfMonths;
  int64_t new_year = months >= 0 ? months / 12 : (months - 11) / 12;
  int new_month = static_cast<int>(months - new_year * 12) + 1;
  // The day is cut to the length of the target month and the original is not remembered: January
  // 31 plus one month twice ends on the 29th or 28th of March, plus two months at once on the
  // 31st.
  int new_day = std::min(d, days_in_month(new_year, new_month));
  return combine(day_number(new_year, new_month, new_day), s.ms);
}

TDateTime IncYear(TDateTime ADate, int64_t ANumberOfYears) { return IncMonth(ADate, ANumberOfYears * 12); }

std::string DateTimeToISO(TDateTime ADate) {
  Split s = split(ADate);
  int64_t y;
  int m, d;
  civil_from_days(s.days + kEpochOffset, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  // Midnight is written as a bare date and whole seconds without a fraction, so the text shows the
  // time only as finely as needed.
  if (s.ms != 0) {
    int64_t ms = s.ms;
    n += std::snprintf(buf + n, sizeof buf - n, "T%02d:%02d:%02d", static_cast<int>(ms / 3600000),
                       static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
    if (ms % 1000 != 0) std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms % 1000));
  }
  return buf;
}

bool TryISOToDateTime(const std::string& AText, TDateTime& AResult) {
  const std::string& s = AText;
  size_t pos = 0;
  // Reads exactly count digits and advances pos only on success; signs and blanks are refused,
  // which is why "2024-6-1" fails.
  auto digits = [&](size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
  };
  auto expect = [&](char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  };
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day)) return false;
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  int64_t ms = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != ' ') return false;
    ++pos;
    if (!digits(2, hour) || !expect(':') || !digits(2, minute)) return false;
    double fraction = 0;
    if (pos < s.size()) {
      if (!expect(':') || !digits(2, second)) return false;
      if (pos < s.size()) {
        if (!expect('.')) return false;
        size_t start = pos;
        double scale = 0.1;
        // At most nine fraction digits are read; a tenth one leaves pos short of the end and the
        // text is refused below.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) {
          fraction += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start || pos != s.size()) return false;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    ms = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + std::llround(fraction * 1000);
  }
  int64_t days = static_cast<int64_t>(date.Value);
  // Rounding the fraction can fill the day: 23:59:59.9999 gives 86399000 + 1000 ms, which moves to
  // 00:00 of the next date.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++days;
  }
  AResult = combine(days, ms);
  return true;
}

}  // namespace qx
