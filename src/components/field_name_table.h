#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// The interned identity of a field name: equal for names that differ only in ASCII case. 0 is no
// name. Identities are process-wide and never reused.
using TFieldNameID = uint32_t;
inline constexpr TFieldNameID kNoFieldName = 0;

// The process-wide table of interned field names. Looking up a name that is already interned takes
// no lock and allocates nothing; interning a new one takes a lock once. Safe from any thread.
class TFieldNameTable {
 public:
  // The identity of AName, interning it on first use. The empty name is interned like any other.
  static TFieldNameID Intern(std::string_view AName);
  // The identity of AName, or kNoFieldName when it was never interned.
  static TFieldNameID Find(std::string_view AName);
  // The name as first interned. AID must come from Intern; the reference stays valid for the life
  // of the process.
  static const std::string& Name(TFieldNameID AID);
  // Number of names interned so far.
  static uint32_t Count();
};

// A field name interned once, for names the code uses again and again:
// `static const TFieldName kPrice("price");`.
class TFieldName {
 public:
  explicit TFieldName(std::string_view AName) : FID(TFieldNameTable::Intern(AName)) {}
  TFieldNameID ID() const { return FID; }
  const std::string& Name() const { return TFieldNameTable::Name(FID); }
  operator TFieldNameID() const { return FID; }

 private:
  TFieldNameID FID;
};

}  // namespace qx
