#include "host/rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace qx {
namespace {

// The shortest text that reads back to the same double, so it shows no stray digits for a
// correctly rounded value.
std::string Shortest(double AValue) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, AValue);
  return std::string(text, r.ptr);
}

TEST(RoundHalfToEven, TwoDecimals) {
  struct TRow {
    double Value;
    const char* Expected;
  };
  const TRow rows[] = {
      {2.126, "2.13"},
      {2.124, "2.12"},
      {2.125, "2.12"},
      {2.135, "2.14"},
      {2.145, "2.14"},
      {2.155, "2.16"},
      {0.005, "0"},
      {0.015, "0.02"},
      {1.005, "1"},
      {1.015, "1.02"},
      {-2.125, "-2.12"},
      {-2.135, "-2.14"},
      {-0.004, "0"},
      {2.1250001, "2.13"},
      {99.995, "100"},
      {-99.995, "-100"},
      {12.5, "12.5"},
      {1e-20, "0"},
      {35.7, "35.7"},
      {1234567.8949, "1234567.89"},
      {0.285, "0.28"},
      {1.1 * 1.1, "1.21"},
      {5.7000000000000002, "5.7"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Shortest(row.Value));
    EXPECT_EQ(Shortest(RoundHalfToEven(row.Value, 2)), row.Expected);
  }
}

// A value that already has no more places than asked for comes back as it is (the shortcut for
// such values), and one just beside it is still rounded by its decimal form.
TEST(RoundHalfToEven, ValuesWithoutFurtherPlacesStayAndTheirNeighboursRound) {
  for (int decimals = 0; decimals <= 4; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    for (long long n : {1LL, 7LL, 125LL, 2599LL, 99999LL, 123456789LL, 99999999999999LL, 999999999999999LL}) {
      for (const long long sign : {1LL, -1LL}) {
        const double value = static_cast<double>(sign * n) / scale;
        SCOPED_TRACE(Shortest(value) + " at " + std::to_string(decimals));
        EXPECT_EQ(RoundHalfToEven(value, decimals), value);
        EXPECT_EQ(RoundAwayFromZero(value, decimals), value);
        // The next double up is a longer decimal; it rounds back to the value at these places.
        const double next = std::nextafter(value, sign * std::numeric_limits<double>::infinity());
        if (Shortest(next).size() > Shortest(value).size() + 3) {
          EXPECT_EQ(RoundHalfToEven(next, decimals), value);
        }
      }
    }
  }
  // Sixteen digits and more take the decimal text.
  EXPECT_EQ(Shortest(RoundHalfToEven(1234567890123456.7, 0)), "1234567890123457");
  EXPECT_EQ(Shortest(RoundHalfToEven(0.1 + 0.2, 1)), "0.3");
}

TEST(RoundHalfToEven, OtherPlacesAndSpecialValues) {
  EXPECT_EQ(RoundHalfToEven(2.5, 0), 2.0);
  EXPECT_EQ(RoundHalfToEven(3.5, 0), 4.0);
  EXPECT_EQ(RoundHalfToEven(0.5, 0), 0.0);
  EXPECT_EQ(Shortest(RoundHalfToEven(1.23456, 3)), "1.235");
  EXPECT_EQ(Shortest(RoundHalfToEven(1.2345, 3)), "1.234");
  // The digits of 1e300 end far above the second decimal, so the value comes back untouched.
  EXPECT_EQ(RoundHalfToEven(1e300, 2), 1e300);
  EXPECT_TRUE(std::isnan(RoundHalfToEven(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(RoundHalfToEven(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
  // Checked through the sign bit because -0.0 == 0.0 would pass an equality test.
  EXPECT_FALSE(std::signbit(RoundHalfToEven(-0.001, 2)));
}

TEST(RoundAwayFromZero, DropsNoRemainder) {
  EXPECT_EQ(Shortest(RoundAwayFromZero(2.121, 2)), "2.13");
  EXPECT_EQ(Shortest(RoundAwayFromZero(-2.121, 2)), "-2.13");
  EXPECT_EQ(Shortest(RoundAwayFromZero(2.12, 2)), "2.12");
  // Here the first digit lies beyond the place after the last kept one, yet any remainder still
  // counts as a full 0.01.
  EXPECT_EQ(Shortest(RoundAwayFromZero(0.0001, 2)), "0.01");
}

// The rounding worked out in integers from the shortest decimal form M * 10^E of AValue: the
// whole number of places it holds, rounded by the mode, read back as a decimal.
double RoundedByDecimalForm(double AValue, int ADecimals, bool AAwayFromZero) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, AValue, std::chars_format::scientific);
  const std::string form(text, written.ptr);
  const size_t e = form.find('e');
  std::string digits;
  for (char c : form.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  // form is d.ddd e X: M has digits.size() digits, the first standing for 10^X.
  const int exponent = std::stoi(form.substr(e + 1)) - static_cast<int>(digits.size()) + 1;
  __int128 mantissa = std::stoll(digits);
  int shift = exponent + ADecimals;  // places = M * 10^shift
  __int128 divisor = 1;
  for (; shift > 0; --shift) mantissa *= 10;
  for (; shift < 0; ++shift) divisor *= 10;
  __int128 whole = mantissa / divisor;
  const __int128 rest = mantissa % divisor;
  if (AAwayFromZero ? rest != 0 : (2 * rest > divisor || (2 * rest == divisor && (whole & 1)))) ++whole;
  const std::string decimal = std::string(AValue < 0 ? "-" : "") + std::to_string(static_cast<long long>(whole)) +
                              "e-" + std::to_string(ADecimals);
  double rounded = 0;
  std::from_chars(decimal.data(), decimal.data() + decimal.size(), rounded);
  return rounded == 0.0 ? 0.0 : rounded;
}

// Line totals, VAT amounts and quotients as documents make them, near halves and far from them,
// round to the same bits as the decimal form decides.
TEST(RoundHalfToEven, AgreesWithTheDecimalFormOverManyValues) {
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int64_t> cents(-99999999, 99999999);
  std::uniform_int_distribution<int> small(1, 999);
  const double rates[] = {0.19, 0.07, 0.16, 1.19, 1.07, 0.5, 1.0 / 3, 0.0125};
  for (int i = 0; i < 40000; ++i) {
    double value = static_cast<double>(cents(random)) / 100;
    switch (i % 4) {
      case 0: value *= rates[static_cast<size_t>(i / 4) % 8]; break;
      case 1: value *= small(random) / 8.0; break;  // halves and quarters of cents
      case 2: value /= small(random); break;
      default: value = value / 1000 + 0.005 * (i % 2 ? 1 : -1); break;  // a half of a cent, near
    }
    for (int decimals : {0, 2, 3, 4}) {
      SCOPED_TRACE(Shortest(value) + " at " + std::to_string(decimals));
      ASSERT_EQ(std::bit_cast<uint64_t>(RoundHalfToEven(value, decimals)),
                std::bit_cast<uint64_t>(RoundedByDecimalForm(value, decimals, false)));
      ASSERT_EQ(std::bit_cast<uint64_t>(RoundAwayFromZero(value, decimals)),
                std::bit_cast<uint64_t>(RoundedByDecimalForm(value, decimals, true)));
    }
  }
}

}  // namespace
}  // namespace qx
