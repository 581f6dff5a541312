#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/export.h"

namespace qx {

// The start parameters of the server, given once at start ("--param SYNCDB",
// "--param RECALC_SUBSCRIPTIONS=CHILDBILLS"). Names and values compare exactly (case-sensitive);
// a name given again replaces the earlier value.
class QXHOST_API TStartParameters {
 public:
  // Adds "NAME" or "NAME=VALUE"; raises Exception for an empty name.
  void Add(std::string_view AParameter);
  void Add(const std::string& AName, const std::string& AValue);
  int Count() const { return static_cast<int>(FItems.size()); }
  // The index of the parameter, -1 when it was not given.
  int IndexOf(std::string_view AName) const;
  bool Has(std::string_view AName) const { return IndexOf(AName) >= 0; }
  // Raises EListError for an index out of range.
  const std::string& Name(int AIndex) const;
  const std::string& Value(int AIndex) const;
  // "" when the parameter is missing or has no value.
  std::string ValueOf(std::string_view AName) const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> FItems;
};

}  // namespace qx
