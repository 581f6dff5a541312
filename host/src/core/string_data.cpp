/*
 * Wraps text and Variant values in counted objects so that they can cross an interface as handles,
 * and unwraps them again. The wrapped content is const, so holders of one handle can share it
 * without seeing changes. A null handle is valid input: it reads as empty text or as an empty
 * Variant.
 */
#include "host/string_data.h"

#include <algorithm>
#include <cstring>

namespace qx {

namespace {

// Immutable text behind IStringData.
class StringData final : public TInterfacedObject<IStringData> {
 public:
  explicit StringData(std::string AText) : FText(std::move(AText)) {}
  const char* Get_Data() override { return FText.c_str(); }
  size_t Get_Length() override { return FText.size(); }

 private:
  const std::string FText;
};

// A value behind IVariantData; copying it out shares the text, it never copies it.
class VariantData final : public TInterfacedObject<IVariantData> {
 public:
  explicit VariantData(const Variant& AValue) : FValue(AValue) {}
  Variant Get_Value() override { return FValue; }

 private:
  const Variant FValue;
};

// Carries the length along, so zero bytes inside the text survive. The view points into the object
// and must not outlive the handle.
std::string_view view_of(const TStringData& AData) {
  if (!AData) return {};
  return {AData->Get_Data(), AData->Get_Length()};
}

}  // namespace

TStringData StrToStringData(const std::string& S) { return TStringData(new StringData(S)); }

std::string StringDataToStr(const TStringData& AData, bool AFree) { return std::string(view_of(AData)); }

// Plain character order, case-sensitive, with a prefix sorting first: "ab" against "abc" gives -1.
int StringDataCompare(const TStringData& A, const TStringData& B) {
  std::string_view a = view_of(A), b = view_of(B);
  int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

TVariantData VarToVariantData(const Variant& V) { return TVariantData(new VariantData(V)); }

Variant VariantDataToVariant(const TVariantData& AData) { return AData ? AData->Get_Value() : Variant(); }

int64_t VariantDataToIntDef(const TVariantData& AData, int64_t ADefault) {
  return VarToIntDef(VariantDataToVariant(AData), ADefault);
}

}  // namespace qx
