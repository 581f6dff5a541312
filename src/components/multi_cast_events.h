#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/scope_guard.h"

namespace qx {

class TCustomPersistentObject;

// A method pointer: an instance and the code to call on it. Two methods are equal when they have
// the same instance and the same code. Make one with TMethod<...>::Of<&TClass::Handler>(instance);
// a free function taking the instance as first argument works too.
template <class... Args>
class TMethod {
 public:
  using TCode = void (*)(void* AInstance, Args... AArgs);

  constexpr TMethod() = default;
  constexpr TMethod(void* AInstance, TCode ACode) : FInstance(AInstance), FCode(ACode) {}

  template <auto AHandler, class TClass>
  static TMethod Of(TClass* AInstance) {
    return TMethod(const_cast<void*>(static_cast<const void*>(AInstance)), &Thunk<TClass, AHandler>);
  }

  void* Instance() const { return FInstance; }
  TCode Code() const { return FCode; }
  explicit operator bool() const { return FCode != nullptr; }
  void operator()(Args... AArgs) const { FCode(FInstance, AArgs...); }
  friend bool operator==(const TMethod&, const TMethod&) = default;

 private:
  template <class TClass, auto AHandler>
  static void Thunk(void* AInstance, Args... AArgs) {
    (static_cast<TClass*>(AInstance)->*AHandler)(AArgs...);
  }

  void* FInstance = nullptr;
  TCode FCode = nullptr;
};

// A list of method pointers called in list order. The list is made on the first Add, so an event
// nobody listens to costs one pointer. A handler removed while the event is being invoked is not
// called any more in that invocation; a handler added meanwhile is.
template <class TEvent>
class TCustomMultiCastEvent {
 public:
  TCustomMultiCastEvent() = default;
  TCustomMultiCastEvent(const TCustomMultiCastEvent&) = delete;
  TCustomMultiCastEvent& operator=(const TCustomMultiCastEvent&) = delete;

  // Appends; the same handler added twice is called twice.
  void Add(const TEvent& AEvent) {
    if (!FEventList) FEventList = std::make_unique<TList>();
    FEventList->items.push_back(AEvent);
    ++FEventList->live;
  }
  // Removes the first entry equal to AEvent (same code, same instance); nothing when absent.
  void Remove(const TEvent& AEvent) {
    if (!FEventList) return;
    auto& items = FEventList->items;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] && items[i] == AEvent) {
        Erase(i);
        return;
      }
  }
  // Removes every entry whose instance is AInstanceObject, from the last entry to the first.
  void Remove(const void* AInstanceObject) {
    if (!FEventList) return;
    auto& items = FEventList->items;
    for (size_t i = items.size(); i-- > 0;)
      if (items[i] && items[i].Instance() == AInstanceObject) Erase(i);
  }
  // True when at least one handler is registered.
  bool EventsAssigned() const { return FEventList && FEventList->live > 0; }
  int Count() const { return FEventList ? static_cast<int>(FEventList->live) : 0; }

 protected:
  template <class... Args>
  void DoInvoke(Args... AArgs) {
    if (!FEventList || FEventList->live == 0) return;
    TList& list = *FEventList;
    ++list.invoking;
    TScopeExit done([&list] {
      if (--list.invoking == 0 && list.holes) list.Compact();
    });
    for (size_t i = 0; i < list.items.size(); ++i) {
      TEvent e = list.items[i];
      if (e) e(AArgs...);
    }
  }

 private:
  struct TList {
    std::vector<TEvent> items;
    uint32_t live = 0;
    uint32_t invoking = 0;
    bool holes = false;
    void Compact() {
      std::erase_if(items, [](const TEvent& e) { return !e; });
      holes = false;
    }
  };

  void Erase(size_t AIndex) {
    TList& list = *FEventList;
    if (list.invoking > 0) {
      list.items[AIndex] = TEvent();
      list.holes = true;
    } else {
      list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(AIndex));
    }
    --list.live;
  }

  std::unique_ptr<TList> FEventList;
};

// Sender of a notification: the object whose children changed, or that is destroyed.
using TNotifyEvent = TMethod<TCustomPersistentObject* /*Sender*/>;
// Sender, AChange (a change code), AObject.
using TExecuteChangeEvent =
    TMethod<TCustomPersistentObject* /*Sender*/, int32_t /*AChange*/, TCustomPersistentObject* /*AObject*/>;

class TNotifyMultiCastEvent : public TCustomMultiCastEvent<TNotifyEvent> {
 public:
  void Invoke(TCustomPersistentObject* Sender) { DoInvoke(Sender); }
};

class TExecuteChangeMultiCastEvent : public TCustomMultiCastEvent<TExecuteChangeEvent> {
 public:
  void Invoke(TCustomPersistentObject* Sender, int32_t AChange, TCustomPersistentObject* AObject) {
    DoInvoke(Sender, AChange, AObject);
  }
};

}  // namespace qx
