#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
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
    double x = AValue;
    size_t kept = 0;
    for (size_t i = 0; i < FPartials.size(); ++i) {
      double y = FPartials[i];
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double high = x + y;
      const double low = y - (high - x);
      if (low != 0.0) FPartials[kept++] = low;
      x = high;
    }
    FPartials.resize(kept);
    if (!std::isfinite(x)) {
      FSpecial += x;
      FExact = false;
      return;
    }
    FPartials.push_back(x);
  }

  // The exact sum rounded to the nearest double (half to even); +0 for an empty or cancelled sum.
  double Value() const {
    double high = 0.0;
    size_t n = FPartials.size();
    if (n > 0) {
      high = FPartials[--n];
      double low = 0.0;
      while (n > 0) {
        const double x = high;
        const double y = FPartials[--n];
        high = x + y;
        low = y - (high - x);
        if (low != 0.0) break;
      }
      // The rest below low may move a tie of high + low to the other side.
      if (n > 0 && ((low < 0 && FPartials[n - 1] < 0) || (low > 0 && FPartials[n - 1] > 0))) {
        const double y = low * 2;
        const double x = high + y;
        if (y == x - high) high = x;
      }
    }
    return FExact ? high + 0.0 : high + FSpecial;
  }

  bool Exact() const { return FExact; }

 private:
  // In increasing magnitude, non-overlapping; their exact sum is the sum.
  std::vector<double> FPartials;
  double FSpecial = 0.0;
  bool FExact = true;
};

}  // namespace qx
