#pragma once

#include <cstddef>
#include <string>

#include "host/interface.h"
#include "host/variant.h"

namespace qx {

// The host's string object for crossing interfaces: immutable UTF-8 text, reference counted.
class IStringData : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{6F3D0C52-6C6B-4B2B-9B5E-1D0B7C4E2A10}");
  virtual const char* Get_Data() = 0;
  virtual size_t Get_Length() = 0;
};
using TStringData = IntfPtr<IStringData>;

// The host's variant object for crossing interfaces.
class IVariantData : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{1C7B2E44-2F0A-4F4D-8C1E-6A3B9D2F7E51}");
  virtual Variant Get_Value() = 0;
};
using TVariantData = IntfPtr<IVariantData>;

QXHOST_API TStringData StrToStringData(const std::string& S);
// The text of AData ("" for none). AFree is kept for callers that hand their reference over; the
// smart pointer releases it either way.
QXHOST_API std::string StringDataToStr(const TStringData& AData, bool AFree = true);
// 0 when equal, negative or positive like strcmp; a missing string equals "".
QXHOST_API int StringDataCompare(const TStringData& A, const TStringData& B);

QXHOST_API TVariantData VarToVariantData(const Variant& V);
// Empty when AData is missing.
QXHOST_API Variant VariantDataToVariant(const TVariantData& AData);
QXHOST_API int64_t VariantDataToIntDef(const TVariantData& AData, int64_t ADefault);

}  // namespace qx
