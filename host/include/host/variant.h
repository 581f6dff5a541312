#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/datetime.h"
#include "host/export.h"

namespace qx {

enum TVarType : uint8_t { varEmpty, varNull, varBoolean, varInt64, varDouble, varString, varDate };

// A value of a field or a parameter: empty, Null, Boolean, Int64, Double, String (UTF-8) or
// date-time. Sixteen bytes; strings are shared, immutable and reference counted, so copying a
// Variant never copies text.
class QXHOST_API Variant {
 public:
  Variant() noexcept : type_(varEmpty) { u_.i = 0; }
  Variant(bool v) noexcept : type_(varBoolean) {
    u_.i = 0;
    u_.b = v;
  }
  Variant(int v) noexcept : type_(varInt64) { u_.i = v; }
  Variant(long v) noexcept : type_(varInt64) { u_.i = v; }
  Variant(long long v) noexcept : type_(varInt64) { u_.i = v; }
  Variant(unsigned v) noexcept : type_(varInt64) { u_.i = v; }
  Variant(unsigned long v) noexcept : type_(varInt64) { u_.i = static_cast<int64_t>(v); }
  Variant(unsigned long long v) noexcept : type_(varInt64) { u_.i = static_cast<int64_t>(v); }
  Variant(double v) noexcept : type_(varDouble) { u_.d = v; }
  Variant(TDateTime v) noexcept : type_(varDate) { u_.d = v.Value; }
  Variant(std::string_view v);
  Variant(const std::string& v) : Variant(std::string_view(v)) {}
  Variant(const char* v) : Variant(std::string_view(v ? v : "")) {}
  Variant(const Variant& o) noexcept;
  Variant(Variant&& o) noexcept : type_(o.type_), u_(o.u_) { o.type_ = varEmpty; }
  Variant& operator=(const Variant& o) noexcept;
  Variant& operator=(Variant&& o) noexcept;
  ~Variant() {
    if (type_ == varString) ReleaseString();
  }

  static Variant Null() {
    Variant v;
    v.type_ = varNull;
    return v;
  }

  TVarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  // Empty or Null: carries no value.
  bool IsClear() const { return type_ <= varNull; }
  bool IsNumeric() const { return type_ == varInt64 || type_ == varDouble || type_ == varBoolean; }

  // Direct access; only valid for the matching type.
  bool AsBooleanRaw() const { return u_.b; }
  int64_t AsInt64Raw() const { return u_.i; }
  double AsDoubleRaw() const { return u_.d; }
  std::string_view AsStringRaw() const;

  // Raising conversions: EConvertError when the value cannot be converted ("abc" to a number,
  // Null to anything but a string, which reads as "").
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // Text form: Null/empty -> "", Boolean -> "True"/"False", numbers in shortest round-trip form,
  // dates in ISO form.
  std::string AsString() const;

  // Strict equality: same type and same value (see VarSameTypeIndependedValue for the loose one).
  friend QXHOST_API bool operator==(const Variant& a, const Variant& b);

 private:
  struct StringRep;
  void ReleaseString() noexcept;
  TVarType type_;
  union {
    bool b;
    int64_t i;
    double d;
    StringRep* s;
  } u_;
};

// Conversions with a default for empty, Null or unconvertible values.
QXHOST_API int64_t VarToIntDef(const Variant& V, int64_t ADefault);
QXHOST_API double VarToFloatDef(const Variant& V, double ADefault);
QXHOST_API TDateTime VarToDateTimeDef(const Variant& V, TDateTime ADefault);
QXHOST_API bool VarToBoolDef(const Variant& V, bool ADefault);
// Text form of V; "" for empty and Null.
QXHOST_API std::string VarToStr(const Variant& V);
// Tries to convert; false (and AResult untouched) when V is empty, Null or not convertible.
QXHOST_API bool TryVarToInt(const Variant& V, int64_t& AResult);
QXHOST_API bool TryVarToFloat(const Variant& V, double& AResult);

// Type-independent equality: empty equals Null; two numbers (Boolean, Int64, Double, date) are
// equal when their numeric values are; a number and a string are equal when the string reads as
// that number; two strings compare exactly; a clear value equals nothing else.
QXHOST_API bool VarSameTypeIndependedValue(const Variant& A, const Variant& B);

}  // namespace qx
