#pragma once

#include <string>
#include <vector>

#include "host/variant.h"

namespace qx::recordset {

// Appends the parameter marker for AValue to ASQL and AValue to AParams. Every value is a parameter,
// the empty text too (the statement layer keeps it apart from Null).
inline void AppendValue(std::string& ASQL, std::vector<Variant>& AParams, const Variant& AValue) {
  ASQL += "?";
  AParams.push_back(AValue);
}

}  // namespace qx::recordset
