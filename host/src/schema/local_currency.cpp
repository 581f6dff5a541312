/*
 * Maps a currency field's name to that of its local-currency twin and back, by adding or cutting a
 * fixed suffix; no schema is consulted.
 */
#include <string>

#include "host/field_schema.h"

namespace qx {

namespace {
constexpr size_t kSuffixLength = std::char_traits<char>::length(kLocalCurrencySuffix);
}  // namespace

std::string GetLocalCurrencyFieldName(const std::string& AFieldName) {
  if (AFieldName.empty()) return {};
  return AFieldName + kLocalCurrencySuffix;
}

bool IsLocalCurrencyFieldName(const std::string& AFieldName) {
  // Strictly longer: a name that is only the suffix has no base name and does not count.
  return AFieldName.size() > kSuffixLength &&
         AFieldName.compare(AFieldName.size() - kSuffixLength, kSuffixLength, kLocalCurrencySuffix) == 0;
}

std::string GetCurrencyFieldNameByLocalFileName(const std::string& AFieldName) {
  if (!IsLocalCurrencyFieldName(AFieldName)) return {};
  return AFieldName.substr(0, AFieldName.size() - kSuffixLength);
}

std::string GetLocalCurrencyTwinFieldName(const std::string& AFieldName) {
  if (IsLocalCurrencyFieldName(AFieldName)) return AFieldName.substr(0, AFieldName.size() - kSuffixLength);
  // An empty name falls through to here and stays empty.
  return GetLocalCurrencyFieldName(AFieldName);
}

}  // namespace qx
