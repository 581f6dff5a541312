#pragma once

#include "host/export.h"

namespace qx {

// AValue rounded to ADecimals decimal places (0 to 15), an exact half going to the even digit.
// Whether a value is an exact half is decided on its shortest decimal form, the text that reads
// back as the same double ("2.125" is a half, so is "2.135"), so a binary approximation just below
// or above the half does not tip the result. The answer is the double nearest to the rounded
// decimal. Infinite and NaN values come back unchanged.
QXHOST_API double RoundHalfToEven(double AValue, int ADecimals);

// The same, rounding every dropped remainder away from zero (2.121 -> 2.13 at two places).
QXHOST_API double RoundAwayFromZero(double AValue, int ADecimals);

}  // namespace qx
