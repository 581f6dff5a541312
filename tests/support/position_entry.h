#pragma once

// Test-only: positions entered value by value, as a person would, and the VAT totals the
// summation keeps below them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/sales_position_item.h"

namespace qx::test {

// The children of a position that were entered (not the VAT totals kept below them).
inline std::vector<TSalesPositionItem*> Entered(TCustomPersistentObject* AParent) {
  std::vector<TSalesPositionItem*> list;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i)
    if (TSalesPositionItem* p = AsSalesPosition(AParent->GetChild(i)))
      if (p->PositionType() != optVirtualVATTotal) list.push_back(p);
  return list;
}

inline std::vector<TSalesPositionItem*> VATTotals(TCustomPersistentObject* AParent) {
  std::vector<TSalesPositionItem*> list;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i)
    if (TSalesPositionItem* p = AsSalesPosition(AParent->GetChild(i)))
      if (p->PositionType() == optVirtualVATTotal) list.push_back(p);
  return list;
}

inline TSalesPositionItem* VATTotal(TCustomPersistentObject* AParent, int64_t ARateID) {
  for (TSalesPositionItem* p : VATTotals(AParent))
    if (p->GetValueByName("taxrateid")->AsInt64() == ARateID) return p;
  return nullptr;
}

// Adds a position below AParent and enters its values one by one, as a person would.
inline TSalesPositionItem* Enter(TCustomPersistentObject* AParent, TOrderPartType AType,
                                 std::vector<std::pair<std::string, Variant>> AValues,
                                 TOrderPartSettings ASettings = {}) {
  TSalesPositionItem* p = TSalesPositionItem::Create(AParent, nullptr, -1);
  p->SetPositionType(AType);
  p->SetOrderPartSettings(ASettings);
  for (const auto& [name, value] : AValues) p->GetValueByName(name)->SetAsVariant(value);
  return p;
}

inline std::vector<std::pair<std::string, Variant>> ArticleValues(int64_t ARateID, double AAmount,
                                                                  const char* APriceField, double APrice,
                                                                  double AFactor = 1) {
  return {{"taxrateid", Variant(static_cast<long long>(ARateID))},
          {"amount", Variant(AAmount)},
          {"amountfactor", Variant(AFactor)},
          {"amountorder", Variant(AAmount)},
          {"amountfactororder", Variant(AFactor)},
          {APriceField, Variant(APrice)}};
}

}  // namespace qx::test
