#include "model/exact_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qx {
namespace {

double SumOf(const std::vector<double>& AValues) {
  TExactSum sum;
  for (double value : AValues) sum.Add(value);
  return sum.Value();
}

// The value is the exact sum rounded once, whatever the order and size of the terms.
TEST(ExactSum, RoundsTheExactSumOnce) {
  const double inf = std::numeric_limits<double>::infinity();
  struct TRow {
    const char* Name;
    std::vector<double> Values;
    double Expected;
  };
  const TRow rows[] = {
      {"empty", {}, 0.0},
      {"cents a plain sum gets wrong", {0.1, 0.2, 0.3}, 0.6},
      {"a small term between large ones", {1e16, 1.0, -1e16}, 1.0},
      {"zeros change nothing", {0.0, 2.5, -0.0, 0.0}, 2.5},
      // 1 + 2^-53 is a tie, which the rest below it moves up.
      {"a tie decided by the rest", {1.0, std::ldexp(1.0, -53), std::ldexp(1.0, -105)}, 1.0 + std::ldexp(1.0, -52)},
      {"a tie left alone rounds to even", {1.0, std::ldexp(1.0, -53)}, 1.0},
      {"overflow", {1e308, 1e308, -1.0}, inf},
      // Unordered, the error of this pair overflows although their sum does not.
      {"the largest finite term",
       {-std::numeric_limits<double>::max(), 0x1.8bebdddc11d66p+1021},
       -0x1.9d050888fb8a6p+1023},
      {"an infinite term", {1.0, -inf, 3.0}, -inf},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(SumOf(row.Values), row.Expected);
  }
}

// Money-like terms in any order, and taken out again one by one, give the same bits as summing
// what is left afresh: what the kept sums of groups rely on.
TEST(ExactSum, OrderAndTakingOutDoNotChangeTheBits) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> cents(-99999, 99999);
  std::vector<double> values;
  for (int i = 0; i < 500; ++i) values.push_back(cents(random) / 100.0 * (i % 7 == 0 ? 1.19 : 1.0));
  const double forwards = SumOf(values);
  std::vector<double> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  EXPECT_EQ(std::bit_cast<uint64_t>(SumOf(shuffled)), std::bit_cast<uint64_t>(forwards));

  TExactSum running;
  for (double value : values) running.Add(value);
  for (size_t i = 0; i < 100; ++i) {
    running.Add(-values[i]);
    const std::vector<double> rest(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end());
    ASSERT_EQ(std::bit_cast<uint64_t>(running.Value()), std::bit_cast<uint64_t>(SumOf(rest))) << "after " << i;
  }
  EXPECT_TRUE(running.Exact());
  for (size_t i = 100; i < values.size(); ++i) running.Add(-values[i]);
  EXPECT_EQ(std::bit_cast<uint64_t>(running.Value()), std::bit_cast<uint64_t>(0.0)) << "cancelled reads +0";
}

}  // namespace
}  // namespace qx
