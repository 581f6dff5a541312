#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qx {

// A sum of doubles kept without rounding error: the exact sum is held as a few non-overlapping
// partial sums (each addition exact by two-sum), and Value rounds it once to the nearest double.
// So the value does not depend on the order of the additions, and adding a value's negation takes
// it out again exactly: a sum renewed by "minus the old, plus the new" of one contribution equals,
// to the bit, the sum of all contributions made afresh. A value that is not finite (or a partial
// sum that overflows) leaves the exact domain: the sum then only accumulates as plain doubles do,
// and Exact says so.
class TExactSum {
 public:
  void Add(double AValue) {
    if (!std::isfinite(AValue)) {
      FSpecial += AValue;
      FExact = false;
      return;
    }
    // Zero changes no sum (a cancelled or empty sum reads +0 either way); money sums meet it often.
    if (AValue == 0.0) return;
    double* partials = Partials();
    double x = AValue;
    int32_t kept = 0;
    for (int32_t i = 0; i < FCount; ++i) {
      // Two-sum without ordering the operands: the same rounded sum and the same exact error as
      // ordering them by magnitude first, without a branch the data decides; only next to the
      // largest finite values may it overflow in between, and there the ordered form is taken.
      const double y = partials[i];
      const double high = x + y;
      const double y_part = high - x;
      double low = (x - (high - y_part)) + (y - y_part);
      if (!std::isfinite(low)) [[unlikely]]
        low = std::fabs(x) < std::fabs(y) ? x - (high - y) : y - (high - x);
      partials[kept] = low;
      kept += low != 0.0 ? 1 : 0;
      x = high;
    }
    if (!std::isfinite(x)) {
      // Overflowed: the partials left are lost below it, as in a plain sum.
      FCount = 0;
      FSpecial += x;
      FExact = false;
      return;
    }
    FCount = kept;
    Push(x);
  }

  // The partial sums: non-overlapping, in increasing magnitude, their exact sum is the sum (while
  // Exact); adding them to another sum adds this one exactly.
  int32_t PartialCount() const { return FCount; }
  const double* PartialData() const { return Partials(); }

  // The exact sum rounded to the nearest double (half to even); +0 for an empty or cancelled sum.
  double Value() const {
    const double* partials = Partials();
    double high = 0.0;
    int32_t n = FCount;
    if (n > 0) {
      high = partials[--n];
      double low = 0.0;
      while (n > 0) {
        const double x = high;
        const double y = partials[--n];
        high = x + y;
        low = y - (high - x);
        if (low != 0.0) break;
      }
      // The rest below low may move a tie of high + low to the other side.
      if (n > 0 && ((low < 0 && partials[n - 1] < 0) || (low > 0 && partials[n - 1] > 0))) {
        const double y = low * 2;
        const double x = high + y;
        if (y == x - high) high = x;
      }
    }
    return FExact ? high + 0.0 : high + FSpecial;
  }

  bool Exact() const { return FExact; }

 private:
  // Sums of money need one or two partials; a few more are kept in place, beyond that on the heap.
  static constexpr int32_t kInline = 4;
  double* Partials() { return FMore.empty() ? FInline : FMore.data(); }
  const double* Partials() const { return FMore.empty() ? FInline : FMore.data(); }
  void Push(double AValue) {
    if (FMore.empty() && FCount < kInline) {
      FInline[FCount++] = AValue;
      return;
    }
    if (FMore.empty()) FMore.assign(FInline, FInline + FCount);
    FMore.resize(static_cast<size_t>(FCount));
    FMore.push_back(AValue);
    ++FCount;
  }

  // In increasing magnitude, non-overlapping; their exact sum is the sum.
  double FInline[kInline];
  int32_t FCount = 0;
  std::vector<double> FMore;
  double FSpecial = 0.0;
  bool FExact = true;
};

}  // namespace qx
