#include "host/rounding.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

enum class TRoundMode { HalfToEven, AwayFromZero };

double RoundDecimal(double AValue, int ADecimals, TRoundMode AMode) {
  if (!std::isfinite(AValue) || AValue == 0.0) return AValue;
  if (ADecimals < 0) ADecimals = 0;
  if (ADecimals > 15) ADecimals = 15;

  // Most money values have no more places than asked for already. When AValue is the double
  // nearest to a decimal n / 10^ADecimals of at most 15 digits, that decimal is its shortest form
  // (such decimals map to distinct doubles), and nothing below the last place is dropped: the
  // answer is AValue, as the decimal text below would find, without writing it.
  static constexpr double kScale[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double scale = kScale[ADecimals];
  const double scaled = AValue * scale;
  const double places = std::nearbyint(scaled);
  if (std::fabs(places) < 1e15 && places / scale == AValue) return AValue;

  // Most of the rest are not near the point where the decimal form decides (a half for half to
  // even, a whole last place for away from zero). The decimal form times the scale and `scaled`
  // differ by under 1e-6 while |scaled| < 1e9, so a value more than 1e-5 away from that point
  // gives the same whole number of places either way; and n / scale, the correctly rounded
  // quotient of two exact numbers, is the double nearest to n * 10^-ADecimals, which the text
  // below reads back.
  constexpr double kMargin = 1e-5;
  const double magnitude = std::fabs(scaled);
  if (magnitude < 1e9) {
    const double fraction = magnitude - std::floor(magnitude);
    if (AMode == TRoundMode::HalfToEven) {
      if (std::fabs(fraction - 0.5) > kMargin) return places == 0.0 ? 0.0 : places / scale;
    } else if (fraction > kMargin && fraction < 1.0 - kMargin) {
      return std::copysign(std::ceil(magnitude), AValue) / scale;
    }
  }

  // Shortest round-trip form "-d.ddde+XX".
  char text[64];
  std::to_chars_result written = std::to_chars(text, text + sizeof text, AValue, std::chars_format::scientific);
  *written.ptr = '\0';
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[32];
  int count = 0;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  const int exponent = std::atoi(p + 1);

  // digits[0] stands for 10^exponent; keep the digits down to 10^-ADecimals.
  const int keep = exponent + 1 + ADecimals;
  if (keep >= count) return AValue;
  bool round_up = false;
  if (keep >= 0) {
    const char next = digits[keep];
    bool rest_nonzero = false;
    for (int i = keep + 1; i < count; ++i) rest_nonzero |= digits[i] != '0';
    if (AMode == TRoundMode::AwayFromZero) {
      round_up = next != '0' || rest_nonzero;
    } else {
      const bool last_odd = keep > 0 && ((digits[keep - 1] - '0') & 1);
      round_up = next > '5' || (next == '5' && (rest_nonzero || last_odd));
    }
  } else {
    // Everything is below the last kept place, and less than half of it.
    round_up = AMode == TRoundMode::AwayFromZero;
  }

  // The kept digits as an integer times 10^-ADecimals.
  char result[48];
  int length = 0;
  if (negative) result[length++] = '-';
  const int first = length;
  for (int i = 0; i < keep; ++i) result[length++] = digits[i];
  if (length == first) result[length++] = '0';
  if (round_up) {
    int i = length - 1;
    for (; i >= first && result[i] == '9'; --i) result[i] = '0';
    if (i >= first) {
      ++result[i];
    } else {
      std::memmove(result + first + 1, result + first, static_cast<size_t>(length - first));
      result[first] = '1';
      ++length;
    }
  }
  length += std::snprintf(result + length, sizeof result - static_cast<size_t>(length), "e-%d", ADecimals);
  double rounded = 0.0;
  std::from_chars(result, result + length, rounded);
  return rounded == 0.0 ? 0.0 : rounded;
}

}  // namespace

double RoundHalfToEven(double AValue, int ADecimals) { return RoundDecimal(AValue, ADecimals, TRoundMode::HalfToEven); }

double RoundAwayFromZero(double AValue, int ADecimals) {
  return RoundDecimal(AValue, ADecimals, TRoundMode::AwayFromZero);
}

}  // namespace qx
