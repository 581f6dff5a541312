#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

// ASCII case folding: table, field, parameter and component names are ASCII, and comparing them
// must not depend on the process locale.
constexpr char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b are equal ignoring ASCII case.
constexpr bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

inline std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerChar(c);
  return r;
}

// s without the leading and trailing characters that are in AChars (by default blanks and tabs).
constexpr std::string_view Trim(std::string_view s, std::string_view AChars = " \t") {
  while (!s.empty() && AChars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && AChars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The items of a comma-separated list ("a, b,,c"), each trimmed of blanks and tabs, in order;
// empty items are left out.
inline std::vector<std::string> SplitCommaList(std::string_view s) {
  std::vector<std::string> items;
  while (true) {
    const size_t comma = s.find(',');
    const std::string_view item = Trim(s.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace qx
