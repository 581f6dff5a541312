#pragma once

#include <string>
#include <vector>

#include "host/variant.h"

namespace qx::recordset {

// The statement layer binds an empty text as Null, which would lose the difference between the
// two (filters compare with the empty text, which Null does not match). An empty text therefore
// reaches the query as the constant literal '' - never a caller's text - and every other value as
// a parameter.
inline bool IsEmptyText(const Variant& AValue) { return AValue.Type() == varString && AValue.AsStringRaw().empty(); }

// Appends the marker for AValue to ASQL and AValue to AParams when it is bound.
inline void AppendValue(std::string& ASQL, std::vector<Variant>& AParams, const Variant& AValue) {
  if (IsEmptyText(AValue)) {
    ASQL += "''";
  } else {
    ASQL += "?";
    AParams.push_back(AValue);
  }
}

}  // namespace qx::recordset
