#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/field_name_table.h"

namespace qx {

class TSalesPositionItem;

// A list of positions, owning them (freed with the list) or not, chosen at construction.
class TSalesPositionItemList {
 public:
  explicit TSalesPositionItemList(bool AOwnsObjects = false) : FOwnsObjects(AOwnsObjects) {}
  ~TSalesPositionItemList();
  TSalesPositionItemList(const TSalesPositionItemList&) = delete;
  TSalesPositionItemList& operator=(const TSalesPositionItemList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TSalesPositionItem* Items(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  void Add(TSalesPositionItem* AItem) { FItems.push_back(AItem); }
  // -1 when absent.
  int32_t IndexOf(const TSalesPositionItem* AItem) const;
  void Clear();
  bool OwnsObjects() const { return FOwnsObjects; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // Sorts by the positions' values of AFieldName compared as variants: less or incomparable values
  // first. Equal keys keep their order.
  void Sort(std::string_view AFieldName);
  // The field of the last Sort.
  const std::string& SortFieldName() const { return TFieldNameTable::Name(FSortField); }

 private:
  bool FOwnsObjects;
  std::vector<TSalesPositionItem*> FItems;
  TFieldNameID FSortField = kNoFieldName;
};

}  // namespace qx
