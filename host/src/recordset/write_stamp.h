#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "host/datetime.h"

namespace qx::recordset {

// Now(), for the stamps of record writes. The local calendar costs more than a small insert, so
// it is asked once per second of the calling thread; within that second only the milliseconds
// move. Gives what Now() gives.
inline TDateTime WriteStamp() {
  using namespace std::chrono;
  constexpr double kMSecsPerDay = 86400000.0;
  thread_local std::time_t cached_second = -1;
  thread_local double cached_days = 0;
  thread_local int64_t cached_day_ms = 0;  // milliseconds of the day at the start of that second
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  if (secs != cached_second) {
    std::tm local{};
    localtime_r(&secs, &local);
    cached_days = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).Value;
    // A leap second (tm_sec 60) reads as the second before it.
    cached_day_ms = ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000;
    cached_second = secs;
  }
  return TDateTime(cached_days + static_cast<double>(cached_day_ms + ms) / kMSecsPerDay);
}

}  // namespace qx::recordset
