// TSalesStringList: a list of text lines with a change hook.

#include "host/exceptions.h"
#include "model/custom_sales_item.h"

namespace qx {

int32_t TSalesStringList::IndexOf(std::string_view AValue) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == AValue) return static_cast<int32_t>(i);
  return -1;
}

int32_t TSalesStringList::Add(std::string AValue) {
  FItems.push_back(std::move(AValue));
  Changed();
  return Count() - 1;
}

void TSalesStringList::Delete(int32_t AIndex) {
  // Checked before the erase, since an iterator outside the vector is undefined behaviour; a bad
  // index throws with the list unchanged and the hook not called.
  if (AIndex < 0 || AIndex >= Count()) throw EListError("list index out of bounds (" + std::to_string(AIndex) + ")");
  FItems.erase(FItems.begin() + AIndex);
  Changed();
}

void TSalesStringList::Clear() {
  // Clearing an empty list does not call the hook, whereas SetText calls it even when the lines
  // stay the same.
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

std::string TSalesStringList::Text() const {
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += '\n';
    text += FItems[i];
  }
  return text;
}

void TSalesStringList::SetText(std::string_view AText) {
  FItems = SplitLines(AText);
  Changed();
}

// Ends a line at CR, LF or CRLF and keeps empty lines, but a final break adds none: a CRLF b LF
// gives a and b. A list {a, empty} therefore comes back from Text and SetText as {a}.
std::vector<std::string> TSalesStringList::SplitLines(std::string_view AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AText.size();
    lines.emplace_back(AText.substr(start, end - start));
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

void TSalesStringList::Changed() {
  if (FOnChange) FOnChange();
}

}  // namespace qx
