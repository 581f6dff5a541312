#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qx {

// An ordered list of strings that reports every change to its OnChange handler (once per change,
// once at the end of an update bracket that changed something). Its comma text joins the strings
// with ',' and quotes those that hold a comma, a blank or a quote; reading a comma text splits at
// commas and blanks outside quotes.
class TNotifyStringList {
 public:
  using TChangeEvent = std::function<void(TNotifyStringList& Sender)>;

  void SetOnChange(TChangeEvent AEvent) { FOnChange = std::move(AEvent); }

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  // Raises EListError for an index out of range.
  const std::string& Strings(int AIndex) const;
  const std::vector<std::string>& Items() const { return FItems; }
  // -1 when absent (exact comparison).
  int IndexOf(const std::string& AValue) const;

  int Add(const std::string& AValue);
  // Raises EListError for an index out of range.
  void Delete(int AIndex);
  void Clear();
  void Assign(const std::vector<std::string>& AItems);

  std::string CommaText() const;
  void SetCommaText(const std::string& AText);

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

 private:
  void Changed();
  std::vector<std::string> FItems;
  TChangeEvent FOnChange;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

}  // namespace qx
