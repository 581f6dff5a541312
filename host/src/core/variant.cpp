/*
 * Stores a value of one of several kinds in a small tagged union and converts between the kinds.
 * Texts live in shared, reference-counted blocks, so copying a variant never copies characters.
 * The try_ functions hold the conversion rules and answer false on failure; the As methods turn
 * that into an exception and the Def functions into the caller's default. Comparison comes in two
 * forms, one strict about the kind and one that looks through it.
 */
#include "host/variant.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <new>

#include "host/exceptions.h"
#include "host/text.h"

namespace qx {

static_assert(sizeof(Variant) == 16, "a Variant must stay sixteen bytes");

// The shared text of string variants, allocated in one block with its characters right behind it.
// An empty string has no block (null pointer).
struct Variant::StringRep {
  // Counts the variants that point to this block; whoever takes it from 1 to 0 frees it.
  std::atomic<int32_t> refs;
  size_t length;

  char* chars() { return reinterpret_cast<char*>(this + 1); }

  static StringRep* Create(std::string_view text) {
    if (text.empty()) return nullptr;
    // One byte more than the text, for the terminating zero that is not part of length.
    void* mem = ::operator new(sizeof(StringRep) + text.size() + 1);
    auto* rep = new (mem) StringRep{{1}, text.size()};
    std::memcpy(rep->chars(), text.data(), text.size());
    rep->chars()[text.size()] = '\0';
    return rep;
  }
};

Variant::Variant(std::string_view v) : type_(varString) { u_.s = StringRep::Create(v); }

Variant::Variant(const Variant& o) noexcept : type_(o.type_), u_(o.u_) {
  // Relaxed order is enough: o already holds a reference, so the block cannot vanish during the
  // increment.
  if (type_ == varString && u_.s) u_.s->refs.fetch_add(1, std::memory_order_relaxed);
}

Variant& Variant::operator=(const Variant& o) noexcept {
  if (this != &o) {
    // The copy takes its reference before the old text is released, so the block survives even if
    // both variants share it.
    Variant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    // Must come before u_ is overwritten, or the pointer to the old block would be lost.
    if (type_ == varString) ReleaseString();
    type_ = o.type_;
    u_ = o.u_;
    // The reference now belongs to this variant; marked empty, o will not release it a second
    // time.
    o.type_ = varEmpty;
  }
  return *this;
}

void Variant::ReleaseString() noexcept {
  StringRep* rep = u_.s;
  // fetch_sub answers the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes other threads' earlier use of the block visible before it is
  // freed.
  if (rep && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep->~StringRep();
    ::operator delete(rep);
  }
  u_.s = nullptr;
}

// The view points into the shared block, so it is valid only while some variant still holds that
// text.
std::string_view Variant::AsStringRaw() const {
  if (!u_.s) return {};
  return {u_.s->chars(), u_.s->length};
}

namespace {

// Numbers in texts may stand between blanks (not tabs).
std::string_view trim(std::string_view s) { return Trim(s, " "); }

// Skips a leading '+' (which from_chars does not take) and refuses texts that are not plain
// decimal numbers ("inf", "nan").
bool number_body(std::string_view& s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  return !digits.empty() && ((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.');
}

bool parse_int(std::string_view s, int64_t& out) {
  if (!number_body(s)) return false;
  int64_t v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12.5" stops at the point and is refused here, leaving it to
  // parse_double.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

bool parse_double(std::string_view s, double& out) {
  if (!number_body(s)) return false;
  double v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // An overflowing text such as "1e999" is reported through ec and refused.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_bool(std::string_view s, bool& out) {
  s = trim(s);
  if (SameText(s, "true") || s == "1") {
    out = true;
    return true;
  }
  if (SameText(s, "false") || s == "0") {
    out = false;
    return true;
  }
  return false;
}

// Nearest integer, halves to even; false outside the Int64 range.
bool round_to_int(double d, int64_t& out) {
  if (!std::isfinite(d)) return false;
  double r = std::round(d);
  // std::round takes halves away from zero, so exact halves are redone by way of d / 2: 2.5 gives
  // 2 * round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
  if (std::fabs(d - std::trunc(d)) == 0.5) r = 2.0 * std::round(d / 2.0);
  // The upper bound is exclusive because 2^63 is a valid double but one more than the largest
  // Int64; casting it would be undefined.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// The non-raising conversions below answer false for clear values; the raising ones handle those
// first.
bool try_int(const Variant& v, int64_t& out) {
  switch (v.Type()) {
    case varBoolean: out = v.AsBooleanRaw() ? 1 : 0; return true;
    case varInt64: out = v.AsInt64Raw(); return true;
    case varDouble:
    case varDate: return round_to_int(v.AsDoubleRaw(), out);
    case varString: {
      // Tried as an integer first, because a double holds only 53 bits: "9007199254740993" would
      // come out as 9007199254740992. Texts such as "1e3" or "2.5" take the second way and are
      // rounded.
      if (parse_int(v.AsStringRaw(), out)) return true;
      double d;
      return parse_double(v.AsStringRaw(), d) && round_to_int(d, out);
    }
    default: return false;
  }
}

bool try_double(const Variant& v, double& out) {
  switch (v.Type()) {
    case varBoolean: out = v.AsBooleanRaw() ? 1.0 : 0.0; return true;
    case varInt64: out = static_cast<double>(v.AsInt64Raw()); return true;
    case varDouble:
    case varDate: out = v.AsDoubleRaw(); return true;
    case varString: return parse_double(v.AsStringRaw(), out);
    default: return false;
  }
}

bool try_bool(const Variant& v, bool& out) {
  switch (v.Type()) {
    case varBoolean: out = v.AsBooleanRaw(); return true;
    case varInt64: out = v.AsInt64Raw() != 0; return true;
    case varDouble:
    case varDate: out = v.AsDoubleRaw() != 0.0; return true;
    case varString: return parse_bool(v.AsStringRaw(), out);
    default: return false;
  }
}

// Booleans fall to the default and have no date. Numbers are taken as the date's own numeric
// value.
bool try_date(const Variant& v, TDateTime& out) {
  switch (v.Type()) {
    case varInt64: out = TDateTime(static_cast<double>(v.AsInt64Raw())); return true;
    case varDouble:
    case varDate:
      if (!std::isfinite(v.AsDoubleRaw())) return false;
      out = TDateTime(v.AsDoubleRaw());
      return true;
    case varString: {
      std::string text(trim(v.AsStringRaw()));
      // The ISO form goes first; what it refuses may still be a plain number.
      if (TryISOToDateTime(text, out)) return true;
      double d;
      if (!parse_double(text, d)) return false;
      out = TDateTime(d);
      return true;
    }
    default: return false;
  }
}

[[noreturn]] void raise_convert(const Variant& v, const char* type_name) {
  if (v.IsNull()) throw EConvertError(std::string("Null cannot be converted to ") + type_name);
  if (v.Type() == varString) {
    // The first letter of the type name picks the wording, so a new caller's name must not start
    // with B or T by chance.
    const char* what = type_name[0] == 'B' ? "Boolean" : type_name[0] == 'T' ? "date" : "number";
    throw EConvertError("'" + std::string(v.AsStringRaw()) + "' is not a valid " + what);
  }
  throw EConvertError(v.AsString() + " cannot be converted to " + type_name);
}

}  // namespace

int64_t Variant::AsInt64() const {
  // An empty variant reads as 0, but Null goes on to try_int, fails there and raises. The other As
  // conversions to numbers, Booleans and dates keep the same distinction.
  if (IsEmpty()) return 0;
  int64_t r;
  if (!try_int(*this, r)) raise_convert(*this, "Int64");
  return r;
}

double Variant::AsDouble() const {
  if (IsEmpty()) return 0.0;
  double r;
  if (!try_double(*this, r)) raise_convert(*this, "Double");
  return r;
}

bool Variant::AsBoolean() const {
  if (IsEmpty()) return false;
  bool r;
  if (!try_bool(*this, r)) raise_convert(*this, "Boolean");
  return r;
}

TDateTime Variant::AsDateTime() const {
  if (IsEmpty()) return TDateTime(0.0);
  TDateTime r;
  if (!try_date(*this, r)) raise_convert(*this, "TDateTime");
  return r;
}

std::string Variant::AsString() const {
  switch (type_) {
    case varBoolean: return u_.b ? "True" : "False";
    case varInt64: return std::to_string(u_.i);
    case varDouble: {
      char buf[32];
      // Writes the shortest text that reads back as the same double. That takes at most 24
      // characters, so the buffer suffices and ec needs no check.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u_.d);
      return std::string(buf, end);
    }
    case varDate: return DateTimeToISO(TDateTime(u_.d));
    case varString: return std::string(AsStringRaw());
    // Empty and Null both become an empty text instead of raising.
    default: return {};
  }
}

// Strict about the kind: Int64 1 differs from Double 1.0, and empty differs from Null.
// VarSameTypeIndependedValue is the tolerant counterpart.
bool operator==(const Variant& a, const Variant& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case varEmpty:
    case varNull: return true;
    case varBoolean: return a.u_.b == b.u_.b;
    case varInt64: return a.u_.i == b.u_.i;
    case varDouble:
    case varDate: return a.u_.d == b.u_.d;
    case varString: return a.AsStringRaw() == b.AsStringRaw();
  }
  return false;
}

// Never raises: empty, Null, unreadable text and numbers outside the Int64 range all give
// ADefault.
int64_t VarToIntDef(const Variant& V, int64_t ADefault) {
  int64_t r;
  return try_int(V, r) ? r : ADefault;
}

double VarToFloatDef(const Variant& V, double ADefault) {
  double r;
  return try_double(V, r) ? r : ADefault;
}

TDateTime VarToDateTimeDef(const Variant& V, TDateTime ADefault) {
  TDateTime r;
  return try_date(V, r) ? r : ADefault;
}

bool VarToBoolDef(const Variant& V, bool ADefault) {
  bool r;
  return try_bool(V, r) ? r : ADefault;
}

std::string VarToStr(const Variant& V) { return V.AsString(); }

// AResult is written only on success, so the caller's earlier value survives a failure.
bool TryVarToInt(const Variant& V, int64_t& AResult) { return try_int(V, AResult); }

bool TryVarToFloat(const Variant& V, double& AResult) { return try_double(V, AResult); }

namespace {

// Integer-valued kinds compare as integers so that large Int64 values stay exact.
bool is_integral(const Variant& v) { return v.Type() == varInt64 || v.Type() == varBoolean; }

// Expects a number, Boolean or date; the callers deal with clear values and texts beforehand.
// Where long double is wider than double, large integers keep digits that a double would lose.
long double numeric_value(const Variant& v) {
  switch (v.Type()) {
    case varBoolean: return v.AsBooleanRaw() ? 1 : 0;
    case varInt64: return static_cast<long double>(v.AsInt64Raw());
    default: return v.AsDoubleRaw();
  }
}

// Reads the text as the kind of the other side, so "true" matches a Boolean but not the integer 1.
bool same_number(const Variant& number, std::string_view text) {
  switch (number.Type()) {
    case varBoolean: {
      bool b;
      return parse_bool(text, b) && b == number.AsBooleanRaw();
    }
    case varInt64: {
      int64_t i;
      // A text that is an integer is decided exactly here; only others, such as "1.0", are
      // compared as floating point.
      if (parse_int(text, i)) return i == number.AsInt64Raw();
      double d;
      return parse_double(text, d) && static_cast<long double>(d) == numeric_value(number);
    }
    case varDouble: {
      double d;
      return parse_double(text, d) && d == number.AsDoubleRaw();
    }
    case varDate: {
      TDateTime t;
      return try_date(Variant(text), t) && t.Value == number.AsDoubleRaw();
    }
    default: return false;
  }
}

}  // namespace

bool VarSameTypeIndependedValue(const Variant& A, const Variant& B) {
  // Settled first, so the code below sees real values only. Empty and Null count as equal here,
  // and neither equals 0 or an empty text.
  if (A.IsClear() || B.IsClear()) return A.IsClear() && B.IsClear();
  const bool a_text = A.Type() == varString, b_text = B.Type() == varString;
  if (a_text && b_text) return A.AsStringRaw() == B.AsStringRaw();
  if (a_text) return same_number(B, A.AsStringRaw());
  if (b_text) return same_number(A, B.AsStringRaw());
  if (is_integral(A) && is_integral(B)) {
    int64_t a = 0, b = 0;
    // Cannot fail for these two kinds. A Boolean becomes 1 or 0, so True equals the integer 1.
    try_int(A, a);
    try_int(B, b);
    return a == b;
  }
  return numeric_value(A) == numeric_value(B);
}

}  // namespace qx
