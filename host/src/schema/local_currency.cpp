#include <cstring>

#include "host/field_schema.h"

namespace qx {

std::string GetLocalCurrencyFieldName(const std::string& AFieldName) {
  if (AFieldName.empty()) return {};
  return AFieldName + kLocalCurrencySuffix;
}

bool IsLocalCurrencyFieldName(const std::string& AFieldName) {
  const size_t n = std::strlen(kLocalCurrencySuffix);
  return AFieldName.size() > n && AFieldName.compare(AFieldName.size() - n, n, kLocalCurrencySuffix) == 0;
}

std::string GetCurrencyFieldNameByLocalFileName(const std::string& AFieldName) {
  if (!IsLocalCurrencyFieldName(AFieldName)) return {};
  return AFieldName.substr(0, AFieldName.size() - std::strlen(kLocalCurrencySuffix));
}

std::string GetLocalCurrencyTwinFieldName(const std::string& AFieldName) {
  return IsLocalCurrencyFieldName(AFieldName) ? GetCurrencyFieldNameByLocalFileName(AFieldName)
                                              : GetLocalCurrencyFieldName(AFieldName);
}

}  // namespace qx
