#pragma once

#include <cstdint>
#include <vector>

#include "components/custom_persistent_object.h"

namespace qx {

struct TPendingChangeListItem {
  int32_t Change;
  TCustomPersistentObject* PersistentObject;  // not owned; null once forgotten or replayed
};

// The changes queued while an object is updating. Every list alive on a thread is registered with
// that thread, so that an object destroyed while changes naming it are queued (or being replayed)
// can be struck out of them instead of being handed to listeners after it is gone.
class TPendingChangeList {
 public:
  TPendingChangeList() {
    FNext = Head();
    if (FNext) FNext->FPrev = this;
    Head() = this;
  }
  ~TPendingChangeList() {
    for (auto& item : FItems)
      if (item.PersistentObject) --item.PersistentObject->FPendingRefs;
    if (FPrev)
      FPrev->FNext = FNext;
    else
      Head() = FNext;
    if (FNext) FNext->FPrev = FPrev;
  }
  TPendingChangeList(const TPendingChangeList&) = delete;
  TPendingChangeList& operator=(const TPendingChangeList&) = delete;

  // A change that only says an object changed, queued again right after the same one, is kept
  // once: replayed twice it would tell the same twice. An object held in an open bracket while
  // many of its values change (a document built under calculation locks) queues one such change
  // per value otherwise.
  void Add(int32_t AChange, TCustomPersistentObject* AObject) {
    if (AObject && (AChange == pocChanged || AChange == pocSubChanged) && !FItems.empty() &&
        FItems.back().Change == AChange && FItems.back().PersistentObject == AObject)
      return;
    FItems.push_back({AChange, AObject});
    if (AObject) ++AObject->FPendingRefs;
  }
  std::vector<TPendingChangeListItem>& Items() { return FItems; }

  // Strikes AObject out of every list of this thread.
  static void Forget(TCustomPersistentObject* AObject) {
    for (TPendingChangeList* list = Head(); list && AObject->FPendingRefs > 0; list = list->FNext)
      for (auto& item : list->FItems)
        if (item.PersistentObject == AObject) {
          item.PersistentObject = nullptr;
          --AObject->FPendingRefs;
        }
  }

 private:
  static TPendingChangeList*& Head() {
    thread_local __attribute__((tls_model("initial-exec"))) TPendingChangeList* head = nullptr;
    return head;
  }

  std::vector<TPendingChangeListItem> FItems;
  TPendingChangeList* FPrev = nullptr;
  TPendingChangeList* FNext = nullptr;
};

}  // namespace qx
