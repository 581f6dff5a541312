/*
 * Implements the two interned-name containers: the fixed set finds a position through an array
 * indexed by name ID, the small list scans its IDs.
 */
#include "model/sales_field_names.h"

#include <algorithm>

namespace qx {

void TFieldNameSet::Add(std::string_view AName) {
  const TFieldNameID id = TFieldNameTable::Intern(AName);
  if (Contains(id)) return;
  // IDs skipped by the resize hold -1 and read as absent: ID 7 added first gives eight slots,
  // seven of them -1.
  if (id >= FIndexByID.size()) FIndexByID.resize(static_cast<size_t>(id) + 1, -1);
  FIndexByID[id] = Count();
  FIDs.push_back(id);
  FNames.emplace_back(AName);
}

void TFieldNameSet::Clear() {
  FIDs.clear();
  FNames.clear();
  FIndexByID.clear();
}

bool TFieldNameIDList::Contains(TFieldNameID AID) const {
  return AID != kNoFieldName && std::find(FIDs.begin(), FIDs.end(), AID) != FIDs.end();
}

bool TFieldNameIDList::Add(TFieldNameID AID) {
  if (Contains(AID)) return false;
  FIDs.push_back(AID);
  return true;
}

bool TFieldNameIDList::Remove(TFieldNameID AID) {
  auto it = std::find(FIDs.begin(), FIDs.end(), AID);
  if (it == FIDs.end()) return false;
  FIDs.erase(it);
  return true;
}

}  // namespace qx
