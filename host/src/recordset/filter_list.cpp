/*
 * Builds the ordered list of conditions and bracket markers that a query's condition is later
 * compiled from. Groups are not nested objects: an open marker, its conditions and a close marker
 * lie side by side in one flat list, so the order of calls gives the meaning. Only a sub-select
 * nests, as a further list owned by its item. Field names and bracket balance are not checked
 * while adding; the compiler does that.
 */
#include <string_view>

#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/text.h"

namespace qx {
TQXFilterItem::TQXFilterItem(std::string AFieldName, const Variant& AValue, TQXFilterType AFilterType,
                             TQXFilterLink ALink, int32_t ABracket)
    : FFieldName(std::move(AFieldName)), FValue(AValue), FFilterType(AFilterType), FLink(ALink), FBracket(ABracket) {}

TQXFilterItem::~TQXFilterItem() = default;

// Created on first use, so plain conditions carry no list. Even a mere look through Get_Filters
// creates an empty one.
TQXFilterList* TQXFilterItem::SubFilters() {
  if (!FSubFilters) FSubFilters = IntfPtr<TQXFilterList>(new TQXFilterList);
  return FSubFilters.get();
}

IDBSchemaFilters* TQXFilterItem::Get_Filters() { return SubFilters(); }

// The type is forced to fmIn because the compiler looks at the sub-select only in that case. The
// item's value then names the inner column.
void TQXFilterItem::SetSubSelect(const std::string& AInnerSchemaName) {
  FSubSelectSchema = AInnerSchemaName;
  if (FFilterType != fmIn) FFilterType = fmIn;
}

// Copies nested lists through Assign, which calls Copy again for each inner item. Members the
// constructor does not take must be carried over by hand here.
IntfPtr<TQXFilterItem> TQXFilterItem::Copy() const {
  IntfPtr<TQXFilterItem> c(new TQXFilterItem(FFieldName, FValue, FFilterType, FLink, FBracket));
  c->FFullSlowSearch = FFullSlowSearch;
  c->FSubSelectSchema = FSubSelectSchema;
  if (FSubFilters) c->SubFilters()->Assign(*FSubFilters);
  return c;
}

TQXFilterList::TQXFilterList() = default;
TQXFilterList::~TQXFilterList() = default;

// The vector holds pointers, so the returned item stays at its address when the list grows.
TQXFilterItem* TQXFilterList::Append(IntfPtr<TQXFilterItem> AItem) {
  FItems.push_back(std::move(AItem));
  return FItems.back().get();
}

TQXFilterItem* TQXFilterList::AddFilter(const std::string& AFieldName, const Variant& AValue) {
  return AddFilter(AFieldName, AValue, fmEQ);
}

TQXFilterItem* TQXFilterList::AddFilter(const std::string& AFieldName, const Variant& AValue,
                                        TQXFilterType AFilterType) {
  return Append(IntfPtr<TQXFilterItem>(new TQXFilterItem(AFieldName, AValue, AFilterType, flAnd)));
}

IntfPtr<IDBSchemaFilterItem> TQXFilterList::AddFilter(const std::string& AFieldName, const Variant& AValue,
                                                      TQXFilterType AFilterType, TQXFilterLink ALink) {
  return IntfPtr<IDBSchemaFilterItem>(
      Append(IntfPtr<TQXFilterItem>(new TQXFilterItem(AFieldName, AValue, AFilterType, ALink))));
}

IntfPtr<IDBSchemaFilterItem> TQXFilterList::AddFieldLikeFilter(const std::string& AFieldName, const std::string& AText,
                                                               TQXFilterLink ALink, bool AFullSlowSearch) {
  TQXFilterItem* item = Append(IntfPtr<TQXFilterItem>(new TQXFilterItem(AFieldName, Variant(AText), fmLike, ALink)));
  item->SetFullSlowSearch(AFullSlowSearch);
  return IntfPtr<IDBSchemaFilterItem>(item);
}

// For "descr, articlenumber" this appends four items: open, descr, OR articlenumber, close. ALink
// goes on the opening bracket, so it joins the whole group to what precedes it.
void TQXFilterList::AddMultiFieldLikeFilter(const std::string& AText, const std::string& AFieldNames,
                                            TQXFilterLink ALink, bool AFullSlowSearch) {
  const std::vector<std::string> names = SplitCommaList(AFieldNames);
  if (names.empty()) return;
  AddFilterGroup(fbOpen, ALink);
  bool first = true;
  for (const std::string& name : names) {
    AddFieldLikeFilter(name, AText, first ? flAnd : flOr, AFullSlowSearch);
    first = false;
  }
  AddFilterGroup(fbClose, flNone);
}

void TQXFilterList::AddFilterGroup(TQXFilterBracket ABracket, TQXFilterLink ALink) {
  Append(IntfPtr<TQXFilterItem>(new TQXFilterItem({}, Variant(), fmNone, ALink, ABracket)));
}

TQXFilterItem* TQXFilterList::GetItems(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("filter index " + std::to_string(AIndex) + " out of range (" + std::to_string(Count()) +
                     " filters)");
  return FItems[static_cast<size_t>(AIndex)].get();
}

IntfPtr<IDBSchemaFilterItem> TQXFilterList::Get_Item(int32_t AIndex) {
  return IntfPtr<IDBSchemaFilterItem>(GetItems(AIndex));
}

// Brackets are skipped because they have no field name. The first match wins, and sub-select lists
// are not searched.
TQXFilterItem* TQXFilterList::FindFilter(const std::string& AFieldName) const {
  for (const auto& item : FItems)
    if (item->Get_Bracket() == 0 && SameText(item->FieldName(), AFieldName)) return item.get();
  return nullptr;
}

void TQXFilterList::Delete(int32_t AIndex) {
  // Called only for its range check, which raises before erase could get an invalid position.
  GetItems(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

// The copies are built aside first, so an exception in Copy leaves the list as it was.
void TQXFilterList::Assign(const TQXFilterList& ASource) {
  if (&ASource == this) return;
  std::vector<IntfPtr<TQXFilterItem>> items;
  for (const auto& item : ASource.FItems) items.push_back(item->Copy());
  FItems = std::move(items);
}

}  // namespace qx
