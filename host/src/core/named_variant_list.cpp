/*
 * Keeps an ordered list of named variants, an interface wrapper that exposes such a list as plain
 * data records, and a sorted list of distinct integers. The wrapper converts names and values on
 * the way in and out and leaves storage to the list it points to, which it deletes only when told
 * that it owns it. The list raises on a bad index, while the wrapper's indexed getters and setters
 * check first and answer a neutral value or do nothing.
 */
#include "host/named_variant_list.h"

#include <algorithm>

#include "host/exceptions.h"
#include "host/text.h"

namespace qx {

namespace {

[[noreturn]] void raise_index(int AIndex, int ACount) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + "), the list has " + std::to_string(ACount) +
                   " entries");
}

}  // namespace

// Appends without looking for the name, so duplicates are possible; lookups by name then find the
// first one.
int TNamedVariantList::Add(const Variant& AValue, const std::string& AName) {
  FItems.emplace_back(AName, AValue);
  return Count() - 1;
}

int TNamedVariantList::IndexOf(const std::string& AName) const {
  // Unnamed entries can be reached by index only. SetValueByName with an empty name therefore
  // appends a new entry at every call.
  if (AName.empty()) return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i].first, AName)) return static_cast<int>(i);
  return -1;
}

// The reference points into FItems, so adding or deleting entries may invalidate it.
const std::string& TNamedVariantList::Name(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) raise_index(AIndex, Count());
  return FItems[AIndex].first;
}

const Variant& TNamedVariantList::Value(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) raise_index(AIndex, Count());
  return FItems[AIndex].second;
}

void TNamedVariantList::SetValue(int AIndex, const Variant& AValue) {
  if (AIndex < 0 || AIndex >= Count()) raise_index(AIndex, Count());
  FItems[AIndex].second = AValue;
}

// A missing name gives an empty variant, the same answer as an entry that holds one; IndexOf tells
// them apart.
Variant TNamedVariantList::ValueByName(const std::string& AName) const {
  int i = IndexOf(AName);
  return i < 0 ? Variant() : FItems[i].second;
}

void TNamedVariantList::SetValueByName(const std::string& AName, const Variant& AValue) {
  int i = IndexOf(AName);
  if (i < 0)
    Add(AValue, AName);
  else
    FItems[i].second = AValue;
}

// The new name is not compared with the others, so a rename can hide a later entry of the same
// name from lookups.
void TNamedVariantList::SetName(int AIndex, const std::string& AName) {
  if (AIndex < 0 || AIndex >= Count()) raise_index(AIndex, Count());
  FItems[AIndex].first = AName;
}

// Later entries move down by one, so indexes taken before the call no longer fit them.
void TNamedVariantList::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) raise_index(AIndex, Count());
  FItems.erase(FItems.begin() + AIndex);
}

TNamedVariantListData::TNamedVariantListData(TNamedVariantList* AList, bool AOwnsList)
    : FList(AList), FOwnsList(AOwnsList) {
  // Throws out of the constructor, so the methods below can use FList without a null check.
  QXAssert(AList != nullptr, "TNamedVariantListData needs a list", "named_variant_list");
}

TNamedVariantListData::~TNamedVariantListData() {
  if (FOwnsList) delete FList;
}

int32_t TNamedVariantListData::Get_IndexOfName(const std::string& AName) { return FList->IndexOf(AName); }

// Compares across types, so the text "5" finds an entry holding the integer 5; the first match
// wins.
int32_t TNamedVariantListData::Get_IndexOfValue(const TVariantData& AValue) {
  Variant value = VariantDataToVariant(AValue);
  for (int i = 0; i < FList->Count(); ++i)
    if (VarSameTypeIndependedValue(FList->Value(i), value)) return i;
  return -1;
}

void TNamedVariantListData::Set_ValueByNameStr(const std::string& AName, const TVariantData& AValue) {
  FList->SetValueByName(AName, VariantDataToVariant(AValue));
}

void TNamedVariantListData::Set_ValueByNameData(const TStringData& AName, const TVariantData& AValue) {
  FList->SetValueByName(StringDataToStr(AName), VariantDataToVariant(AValue));
}

TVariantData TNamedVariantListData::Get_Value(int32_t AIndex) {
  // A bad index reads as Null here, whereas an unknown name in Get_ValueByName reads as an empty
  // variant.
  if (AIndex < 0 || AIndex >= FList->Count()) return VarToVariantData(Variant::Null());
  return VarToVariantData(FList->Value(AIndex));
}

void TNamedVariantListData::Set_Value(int32_t AIndex, const TVariantData& AValue) {
  if (AIndex >= 0 && AIndex < FList->Count()) FList->SetValue(AIndex, VariantDataToVariant(AValue));
}

TStringData TNamedVariantListData::Get_Name(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= FList->Count()) return StrToStringData({});
  return StrToStringData(FList->Name(AIndex));
}

void TNamedVariantListData::Set_Name(int32_t AIndex, const TStringData& AName) {
  if (AIndex >= 0 && AIndex < FList->Count()) FList->SetName(AIndex, StringDataToStr(AName));
}

TVariantData TNamedVariantListData::Get_ValueByName(const TStringData& AName) {
  return VarToVariantData(FList->ValueByName(StringDataToStr(AName)));
}

void TNamedVariantListData::Set_ValueByName(const TStringData& AName, const TVariantData& AValue) {
  FList->SetValueByName(StringDataToStr(AName), VariantDataToVariant(AValue));
}

int32_t TNamedVariantListData::Get_Count() { return FList->Count(); }

void TNamedVariantListData::Do_Clear() { FList->Clear(); }

// Replaces the whole content; a null source empties the list.
void TNamedVariantListData::Do_Assign(INamedVariantListData* ASource) {
  if (ASource == static_cast<INamedVariantListData*>(this)) return;
  // Collected aside first, so an error while reading the source leaves the current entries as they
  // were. It also keeps the reading apart from the writing when the source wraps the same list.
  TNamedVariantList copy;
  if (ASource)
    for (int32_t i = 0; i < ASource->Get_Count(); ++i)
      copy.Add(VariantDataToVariant(ASource->Get_Value(i)), StringDataToStr(ASource->Get_Name(i)));
  FList->Assign(copy);
}

// Merges instead of replacing: known names get the source's value, new ones are appended, and the
// other entries stay. A null source changes nothing.
void TNamedVariantListData::Do_AssignFrom(INamedVariantListData* ASource) {
  if (!ASource || ASource == static_cast<INamedVariantListData*>(this)) return;
  for (int32_t i = 0; i < ASource->Get_Count(); ++i)
    FList->SetValueByName(StringDataToStr(ASource->Get_Name(i)), VariantDataToVariant(ASource->Get_Value(i)));
}

std::string TNamedVariantListData::Get_AsByteArray() { throw Exception("not implemented yet!"); }

void TNamedVariantListData::Set_AsByteArray(const std::string& AData) { throw Exception("not implemented yet!"); }

// Not checked here, so a bad index raises EListError, unlike in the indexed getters and setters.
void TNamedVariantListData::Do_Delete(int32_t AIndex) { FList->Delete(AIndex); }

int64_t TSortedIntegerList::Get_Item(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Get_Count()) raise_index(AIndex, Get_Count());
  return FItems[AIndex];
}

// lower_bound finds the first item not less than AValue. Inserting there keeps the order that the
// binary searches need, and an equal item found there means nothing is added: 5 into 3, 7 gives 3,
// 5, 7, and a second 5 is dropped.
void TSortedIntegerList::Add(int64_t AValue) {
  auto it = std::lower_bound(FItems.begin(), FItems.end(), AValue);
  if (it == FItems.end() || *it != AValue) FItems.insert(it, AValue);
}

int32_t TSortedIntegerList::IndexOf(int64_t AValue) {
  auto it = std::lower_bound(FItems.begin(), FItems.end(), AValue);
  return it != FItems.end() && *it == AValue ? static_cast<int32_t>(it - FItems.begin()) : -1;
}

TStringData TSortedIntegerList::Get_Text() { return StrToStringData(Text()); }

// Joins the items in ascending order with commas and no blanks, such as "3,5,7"; an empty list
// gives an empty text.
std::string TSortedIntegerList::Text() const {
  std::string text;
  for (int64_t v : FItems) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

}  // namespace qx
