/*
 * Implements a string list that tells its handler about changes and converts to and from comma
 * text. Mutators edit FItems and then call Changed, which fires the handler at once or, inside an
 * update bracket, leaves a mark for the last EndUpdate.
 */
#include "module/notify_string_list.h"

#include <algorithm>

#include "host/exceptions.h"

namespace qx {

namespace {

bool needs_quotes(const std::string& s) {
  // Unquoted, an empty last item would be lost on reading.
  if (s.empty()) return true;
  // The cast keeps bytes above 127 from turning negative and passing for blanks.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return c == ',' || c == '"' || static_cast<unsigned char>(c) <= ' '; });
}

void check_index(int AIndex, int ACount) {
  if (AIndex < 0 || AIndex >= ACount) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

const std::string& TNotifyStringList::Strings(int AIndex) const {
  check_index(AIndex, Count());
  return FItems[static_cast<size_t>(AIndex)];
}

int TNotifyStringList::IndexOf(const std::string& AValue) const {
  auto it = std::find(FItems.begin(), FItems.end(), AValue);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

int TNotifyStringList::Add(const std::string& AValue) {
  FItems.push_back(AValue);
  Changed();
  return Count() - 1;
}

void TNotifyStringList::Delete(int AIndex) {
  check_index(AIndex, Count());
  FItems.erase(FItems.begin() + AIndex);
  Changed();
}

void TNotifyStringList::Clear() {
  // Clearing an empty list is no change and is not reported; Assign reports even equal content.
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TNotifyStringList::Assign(const std::vector<std::string>& AItems) {
  FItems = AItems;
  Changed();
}

std::string TNotifyStringList::CommaText() const {
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& s = FItems[i];
    if (!needs_quotes(s)) {
      text += s;
      continue;
    }
    text += '"';
    for (char c : s) {
      // Doubles an inner quote: a"b becomes "a""b".
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

void TNotifyStringList::SetCommaText(const std::string& AText) {
  std::vector<std::string> items;
  size_t i = 0;
  auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < AText.size()) {
    while (i < AText.size() && is_blank(AText[i])) ++i;
    if (i >= AText.size()) break;
    std::string item;
    if (AText[i] == '"') {
      ++i;
      // An unclosed quote takes the rest of the text.
      while (i < AText.size()) {
        if (AText[i] == '"') {
          if (i + 1 < AText.size() && AText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      while (i < AText.size() && AText[i] != ',' && !is_blank(AText[i])) item += AText[i++];
    }
    items.push_back(item);
    while (i < AText.size() && is_blank(AText[i])) ++i;
    // Takes one comma only, so a,,b has an empty middle item, while a trailing comma adds none.
    if (i < AText.size() && AText[i] == ',') ++i;
  }
  // Replaces everything in one step, so reading reports once.
  Assign(items);
}

void TNotifyStringList::EndUpdate() {
  // A surplus EndUpdate is ignored, keeping the count from going negative.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FChangedInUpdate) {
    // Reset before the handler runs, so changes the handler brackets itself are noted afresh.
    FChangedInUpdate = false;
    if (FOnChange) FOnChange(*this);
  }
}

void TNotifyStringList::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (FOnChange) FOnChange(*this);
}

}  // namespace qx
