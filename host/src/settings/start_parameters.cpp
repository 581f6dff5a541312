/*
 * Keeps start parameters as name and value pairs in the order they were first given. The
 * one-argument Add splits its text and passes it to the two-argument Add, which checks the name;
 * lookups go through the linear search in IndexOf.
 */
#include "settings/start_parameters.h"

#include "host/exceptions.h"

namespace qx {

void TStartParameters::Add(std::string_view AParameter) {
  // Only the first "=" separates, so "FORMULA=a=b" gives the value "a=b".
  size_t eq = AParameter.find('=');
  if (eq == std::string_view::npos)
    Add(std::string(AParameter), std::string());
  else
    Add(std::string(AParameter.substr(0, eq)), std::string(AParameter.substr(eq + 1)));
}

void TStartParameters::Add(const std::string& AName, const std::string& AValue) {
  // Blanks alone do not make a name, but blanks around a real name are kept and count in
  // comparisons.
  if (AName.empty() || AName.find_first_not_of(" \t") == std::string::npos)
    throw Exception("start parameter without a name: \"" + AName + "=" + AValue + "\"");
  int index = IndexOf(AName);
  // Replacing in place keeps the indexes of the other parameters.
  if (index >= 0)
    FItems[static_cast<size_t>(index)].second = AValue;
  else
    FItems.emplace_back(AName, AValue);
}

int TStartParameters::IndexOf(std::string_view AName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].first == AName) return static_cast<int>(i);
  return -1;
}

const std::string& TStartParameters::Name(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("start parameter index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)].first;
}

const std::string& TStartParameters::Value(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("start parameter index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)].second;
}

std::string TStartParameters::ValueOf(std::string_view AName) const {
  int index = IndexOf(AName);
  return index < 0 ? std::string() : FItems[static_cast<size_t>(index)].second;
}

}  // namespace qx
