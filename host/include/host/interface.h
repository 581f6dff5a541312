#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/export.h"

namespace qx {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

// 128-bit interface and module identifier, written from its text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  // Parses the braced text form; a malformed text fails to compile when used in a constant.
  static constexpr TGUID FromString(const char* s) {
    TGUID g;
    int pos = 0;
    auto hex = [&](int digits) -> uint64_t {
      uint64_t v = 0;
      for (int i = 0; i < digits; ++i) {
        char c = s[pos++];
        if (c == '-') c = s[pos++];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : throw "invalid GUID text";
        v = v * 16 + static_cast<uint64_t>(d);
      }
      return v;
    };
    if (s[pos] == '{') ++pos;
    g.D1 = static_cast<uint32_t>(hex(8));
    g.D2 = static_cast<uint16_t>(hex(4));
    g.D3 = static_cast<uint16_t>(hex(4));
    for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(hex(2));
    return g;
  }

  friend constexpr bool operator==(const TGUID&, const TGUID&) = default;
  friend constexpr auto operator<=>(const TGUID&, const TGUID&) = default;
  bool IsNull() const { return *this == TGUID{}; }
};

// Braced upper-case text form of a GUID.
QXHOST_API std::string GUIDToString(const TGUID& g);
// Parses the braced or bare text form; false when the text is not a GUID.
QXHOST_API bool TryStringToGUID(const std::string& text, TGUID& out);
// A new random GUID (version 4).
QXHOST_API TGUID CreateGUID();

// The root of every interface that crosses a library boundary: query by identifier, and a reference
// count. Implementations derive from TInterfacedObject (or answer the three operations themselves).
class IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{00000000-0000-0000-C000-000000000046}");
  // Sets *AObj to an added reference of the asked interface and answers S_OK, or nullptr and
  // E_NOINTERFACE.
  virtual HRESULT QueryInterface(const TGUID& AIID, void** AObj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  ~IInterface() = default;
};

// Smart pointer holding one reference of an interface. `IntfPtr<T> p(raw)` adds a reference;
// `IntfPtr<T>::Take(raw)` takes over a fresh one (the result of a factory that already counted it).
template <class T>
class IntfPtr {
 public:
  IntfPtr() = default;
  IntfPtr(std::nullptr_t) {}
  explicit IntfPtr(T* p) : p_(p) {
    if (p_) p_->_AddRef();
  }
  IntfPtr(const IntfPtr& o) : p_(o.p_) {
    if (p_) p_->_AddRef();
  }
  IntfPtr(IntfPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> IntfPtr(const IntfPtr<U>& o) : p_(o.get()) {
    if (p_) p_->_AddRef();
  }
  ~IntfPtr() { reset(); }
  IntfPtr& operator=(const IntfPtr& o) {
    IntfPtr(o).swap(*this);
    return *this;
  }
  IntfPtr& operator=(IntfPtr&& o) noexcept {
    IntfPtr(std::move(o)).swap(*this);
    return *this;
  }
  IntfPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  static IntfPtr Take(T* p) {
    IntfPtr r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->_Release();
  }
  void swap(IntfPtr& o) noexcept { std::swap(p_, o.p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const IntfPtr& a, const IntfPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const IntfPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

  // Out-parameter for QueryInterface-style calls: releases the current reference first.
  void** PutVoid() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

 private:
  T* p_ = nullptr;
};

// Asks AObj for interface T; empty when AObj is null or does not answer it.
template <class T, class S>
IntfPtr<T> Supports(S* AObj) {
  IntfPtr<T> r;
  if (AObj) AObj->QueryInterface(T::IID, r.PutVoid());
  return r;
}
template <class T, class S>
IntfPtr<T> Supports(const IntfPtr<S>& AObj) {
  return Supports<T>(AObj.get());
}

// The one implementation of reference counting. Lists the interfaces a class answers; an object is
// deleted when its count drops to 0. Subclasses that answer further interfaces override
// DoQueryInterface and call the inherited one for the rest.
template <class... Interfaces>
class TInterfacedObject : public Interfaces... {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;
  virtual ~TInterfacedObject() = default;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    *AObj = nullptr;
    if (!DoQueryInterface(AIID, AObj)) return E_NOINTERFACE;
    _AddRef();
    return S_OK;
  }
  int32_t _AddRef() override { return ++ref_count_; }
  int32_t _Release() override {
    int32_t r = --ref_count_;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return ref_count_; }

 protected:
  // Sets *AObj (without adding a reference) and answers true when the interface is answered.
  virtual bool DoQueryInterface(const TGUID& AIID, void** AObj) {
    if (AIID == IInterface::IID) {
      *AObj = static_cast<IInterface*>(static_cast<First*>(this));
      return true;
    }
    return (Match<Interfaces>(AIID, AObj) || ...);
  }

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  template <class I>
  bool Match(const TGUID& AIID, void** AObj) {
    if (AIID != I::IID) return false;
    *AObj = static_cast<I*>(this);
    return true;
  }
  std::atomic<int32_t> ref_count_{0};
};

}  // namespace qx
