// How a persistent object reports change: the update and loading brackets with the changes they
// queue, the routing of change codes up the tree, and the resource listeners it tells.

#include <exception>
#include <memory>
#include <utility>

#include "components/custom_persistent_object.h"
#include "components/pending_change_list.h"
#include "host/exceptions.h"
#include "host/scope_guard.h"

namespace qx {

namespace {
constexpr const char* kUnit = "src/components/_CustomPersistentObject";
}  // namespace

void TCustomPersistentObject::BeginUpdate() {
  // The report goes out before the count rises, so a handler that throws leaves no update open.
  // Nested calls find the count above zero and stay silent.
  if (FUpdateCount == 0) ExecuteChange(pocBeginUpdate, this);
  ++FUpdateCount;
}

void TCustomPersistentObject::EndUpdate() {
  QXAssert(FUpdateCount > 0, "EndUpdate without BeginUpdate", kUnit);
  if (--FUpdateCount > 0) return;
  // The count is already zero here, so the queued changes run outside the bracket and pocEndUpdate
  // comes last. An inner EndUpdate, say from 2 to 1, has returned above and left the queue alone.
  ReplayPendingChanges();
  ExecuteChange(pocEndUpdate, this);
}

void TCustomPersistentObject::BeginLoading() {
  ++FLoadingCount;
  BeginUpdate();
}

void TCustomPersistentObject::EndLoading() {
  QXAssert(FLoadingCount > 0, "EndLoading without BeginLoading", kUnit);
  --FLoadingCount;
  EndUpdate();
}

void TCustomPersistentObject::ReplayPendingChanges() {
  // The list leaves the member before the walk, so a change queued by a handler meanwhile starts a
  // new list instead of growing this one.
  std::unique_ptr<TPendingChangeList> pending = std::move(FPendingChanges);
  if (!pending) return;
  auto& items = pending->Items();
  for (size_t i = 0; i < items.size(); ++i) {
    TCustomPersistentObject* object = std::exchange(items[i].PersistentObject, nullptr);
    if (!object) continue;  // destroyed after it was queued
    --object->FPendingRefs;
    ExecuteChange(items[i].Change, object);
  }
}

void TCustomPersistentObject::NotifyChange(int32_t AChange, TCustomPersistentObject* AObject, bool ARequiredOnLoading) {
  if (IsLoading() && !ARequiredOnLoading) return;
  // Loading opens an update as well, so a change that is required on loading passes the check
  // above but still waits in the queue.
  if (IsUpdating()) {
    if (!FPendingChanges) FPendingChanges = std::make_unique<TPendingChangeList>();
    FPendingChanges->Add(AChange, AObject);
    return;
  }
  ExecuteChange(AChange, AObject);
}

void TCustomPersistentObject::ExecuteChange(int32_t AChange, TCustomPersistentObject* AObject) {
  if (AChange == pocChildAdded || AChange == pocChildRemoved || AChange == pocChildMoved) {
    DoChildsChanged(AObject, AChange);
  } else if ((AChange == pocSubChanged || AChange == pocChanged) && FOwner) {
    // pocChanged turns into pocSubChanged one level up, while AObject stays the object that
    // changed. ARequiredOnLoading is not handed on, so an owner that is loading drops the change.
    FOwner->NotifyChange(pocSubChanged, AObject);
  } else if (AChange == pocDestroying) {
    FOnBeforeDestruction.Invoke(AObject);
    if (FOwner) FOwner->NotifyChange(pocDestroying, AObject);
  } else {
    FOnExecuteChange.Invoke(this, AChange, AObject);
    if (FOwner) {
      // The bracket codes bypass NotifyChange, so an owner that is itself updating or loading
      // hears them at once instead of queuing or dropping them.
      if (AChange == pocBeginUpdate || AChange == pocEndUpdate)
        FOwner->ExecuteChange(AChange, AObject);
      else
        FOwner->NotifyChange(AChange, AObject);
    }
  }
  // Runs after the owner was told, so when no bracket holds the change back, listeners nearer the
  // root hear it first.
  if (AChange == pocSubChanged || AChange == pocChanged) NotifyRessourceChanged(this, AObject);
}

void TCustomPersistentObject::DoChildsChanged(TCustomPersistentObject* AObject, int32_t AChange) {
  FOnChildsChanged.Invoke(AObject);
  if (FOwner) FOwner->DoSubChildsChanged(AObject, AChange);
  if (AChange == pocChildRemoved && AObject != this)
    NotifyRessourceChildRemoved(AObject);
  else
    NotifyRessourceChanged(this, nullptr);
}

void TCustomPersistentObject::DoSubChildsChanged(TCustomPersistentObject* AObject, int32_t AChange) {
  // Climbs the owners directly and not through NotifyChange, so a bracket open on an ancestor does
  // not delay or drop this report.
  for (TCustomPersistentObject* level = this; level; level = level->FOwner) {
    level->FOnSubChildsChanged.Invoke(AObject);
    if (AChange == pocChildRemoved)
      level->NotifyRessourceChildRemoved(AObject);
    else
      level->NotifyRessourceChanged(level, nullptr);
  }
}

void TCustomPersistentObject::DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection) {
  NotifyChange(pocChildMoved, this);
}

void TCustomPersistentObject::DoNotifyRessourceReleased() {
  if (FRessourceNotifyList->empty()) return;
  // The loop runs over a copy, so a listener may unregister while it is being told. One removed
  // during the round is still called in that round.
  auto listeners = *FRessourceNotifyList;
  for (auto& l : listeners) l->Do_ContainerReleased(static_cast<IRessourceContainer*>(this), true);
}

void TCustomPersistentObject::DoNotifyRessourceChildRemoved(TCustomPersistentObject* AObject) {
  if (FRessourceNotifyList->empty()) return;
  auto listeners = *FRessourceNotifyList;
  for (auto& l : listeners) l->Do_ChildRemoved(AObject ? static_cast<IRessource*>(AObject) : nullptr);
}

void TCustomPersistentObject::DoNotifyRessourceChanged(TCustomPersistentObject* AContainer,
                                                       TCustomPersistentObject* AObject) {
  if (FRessourceNotifyList->empty()) return;
  auto listeners = *FRessourceNotifyList;
  for (auto& l : listeners)
    l->Do_Changed(static_cast<IRessourceContainer*>(AContainer), AObject ? static_cast<IRessource*>(AObject) : nullptr);
}

void TCustomPersistentObject::Do_RegisterNotify(IRessourceNotify* ANotify) {
  if (!ANotify) return;
  if (!FRessourceNotifyList) FRessourceNotifyList = std::make_unique<std::vector<IntfPtr<IRessourceNotify>>>();
  // Duplicates are kept: a listener registered twice is told twice and needs two calls of
  // Do_UnregisterNotify, which erases one entry at a time.
  FRessourceNotifyList->push_back(IntfPtr<IRessourceNotify>(ANotify));
}

void TCustomPersistentObject::Do_UnregisterNotify(IRessourceNotify* ANotify) {
  if (!FRessourceNotifyList) return;
  auto& list = *FRessourceNotifyList;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == ANotify) {
      list.erase(it);
      return;
    }
}

// Closing an update runs handlers that may throw. Without noexcept(false) such an exception would
// end the program, since destructors are noexcept by default.
UpdateBracket::~UpdateBracket() noexcept(false) {
  RunClosingStep(FExceptions, [this] { FObject->EndUpdate(); });
}
LoadingBracket::~LoadingBracket() noexcept(false) {
  RunClosingStep(FExceptions, [this] { FObject->EndLoading(); });
}
SaveBracket::~SaveBracket() noexcept(false) {
  RunClosingStep(FExceptions, [this] { FObject->EndSave(); });
}

}  // namespace qx
