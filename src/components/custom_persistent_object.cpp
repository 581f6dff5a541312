/*
 * Carries a tree node through its life: made by its class's factory, joined to its owner once
 * fully constructed, and freed at once or when the last interface reference goes. Both ways of
 * release end in Free, which empties the node while it is still whole, detaches it and then
 * deletes it. The reference count and the flag set by DestroyByInterface decide together when that
 * happens. The remaining methods answer the host's interface queries and resource calls, mostly
 * with neutral defaults.
 */
#include "components/custom_persistent_object.h"

#include <string>
#include <utility>

#include "components/pending_change_list.h"
#include "host/exceptions.h"
#include "host/string_data.h"

namespace qx {

namespace {
constexpr const char* kUnit = "src/components/_CustomPersistentObject";
}  // namespace

bool TCustomPersistentObjectClass::InheritsFrom(const TCustomPersistentObjectClass& AClass) const {
  // The walk starts at this class itself and compares addresses, so it relies on each class having
  // a single ClassInfo.
  for (const TCustomPersistentObjectClass* c = this; c; c = c->FClassParent)
    if (c == &AClass) return true;
  return false;
}

TCustomPersistentObject* TCustomPersistentObjectClass::Create(TCustomPersistentObject* AOwner,
                                                              TCustomPersistentStorage* AStorage,
                                                              int32_t AInsertPositionIndex) const {
  if (!FFactory) QXAssertFailed(std::string("class ") + FClassName + " cannot be instantiated", kUnit);
  return FFactory(AOwner, AStorage, AInsertPositionIndex);
}

constinit const TCustomPersistentObjectClass TCustomPersistentObject::ClassInfo =
    TCustomPersistentObjectClass::Of<TCustomPersistentObject>("TCustomPersistentObject", nullptr);

TCustomPersistentObject::TCustomPersistentObject(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                                 int32_t AInsertPositionIndex)
    : FStorage(AStorage), FCreateOwner(AOwner), FCreateInsertPositionIndex(AInsertPositionIndex) {
  FChilds.SetOwnerObject(this);
}

void TCustomPersistentObject::AfterConstruction() {
  TCustomPersistentObject* owner = std::exchange(FCreateOwner, nullptr);
  if (!owner) return;
  try {
    if (FCreateInsertPositionIndex <= -1)
      SetOwner(owner);
    else
      InsertTo(owner, FCreateInsertPositionIndex);
  } catch (...) {
    // A listener of the new owner raised: the object joined the tree, which now frees it.
    if (!FOwner) Free();
    throw;
  }
}

// The child list clears itself in its own destructor; unhooked first, it cannot report changes to
// an object that is already half destroyed.
TCustomPersistentObject::~TCustomPersistentObject() { FChilds.SetOwnerObject(nullptr); }

void TCustomPersistentObject::Free() {
  BeforeDestruction();
  if (FOwner) Detach();
  // Queued changes may still name this object, so they must drop it before the memory goes.
  if (FPendingRefs > 0) TPendingChangeList::Forget(this);
  delete this;
}

void TCustomPersistentObject::DestroyByInterface() {
  if (FRefCount.load(std::memory_order_acquire) == 0) {
    Free();
    return;
  }
  // From here on the _Release that brings the count to 0 frees the object. Listeners are told now
  // and their list is dropped, so BeforeDestruction does not tell them a second time.
  FDestroyByInterfaceEnabled = true;
  NotifyRessourceReleased();
  FRessourceNotifyList.reset();
}

void TCustomPersistentObject::BeforeDestruction() {
  FIsDestroing = true;
  // Listeners may take and drop references during the teardown; with the flag off, a count
  // returning to 0 does not enter Free again.
  FDestroyByInterfaceEnabled = false;
  {
    UpdateBracket update(this);
    Clear();
    // Clear only empties static children, so this removes them as well.
    FChilds.Clear();
    NotifyChange(pocDestroying, this);
  }
  NotifyRessourceReleased();
}

void TCustomPersistentObject::CheckClassType() const {
  if (ClassType().Type() != typeid(*this))
    QXAssertFailed(std::string(typeid(*this).name()) + " does not declare its own ClassInfo", kUnit);
}

HRESULT TCustomPersistentObject::QueryInterface(const TGUID& AIID, void** AObj) {
  *AObj = nullptr;
  if (!DoQueryInterface(AIID, AObj)) return E_NOINTERFACE;
  _AddRef();
  return S_OK;
}

int32_t TCustomPersistentObject::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TCustomPersistentObject::_Release() {
  // fetch_sub answers the old count, so 1 becomes 0 here. The result is kept in a local because
  // Free deletes this object.
  int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0 && FDestroyByInterfaceEnabled) Free();
  return count;
}

bool TCustomPersistentObject::DoQueryInterface(const TGUID& AIID, void** AObj) {
  // Several bases are interfaces, so IInterface is answered through one fixed base: callers
  // comparing these pointers then see the same object.
  if (AIID == IInterface::IID || AIID == IPersistentObject::IID)
    *AObj = static_cast<IPersistentObject*>(this);
  else if (AIID == IRessource::IID)
    *AObj = static_cast<IRessource*>(this);
  else if (AIID == IRessourceContainer::IID)
    *AObj = static_cast<IRessourceContainer*>(this);
  else
    return false;
  return true;
}

TStringData TCustomPersistentObject::Get_Caption() { return StrToStringData(GetCaption()); }

int64_t TCustomPersistentObject::Get_IconHandle(int32_t& AImageListValue) {
  // The host offers no global image list yet: no icon for any index.
  AImageListValue = 0;
  return 0;
}

IntfPtr<IRessource> TCustomPersistentObject::Get_ChildRessource(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= ChildCount()) return nullptr;
  return IntfPtr<IRessource>(static_cast<IRessource*>(FChilds.Items(AIndex)));
}

TStringData TCustomPersistentObject::Get_Hint() { return StrToStringData({}); }

IntfPtr<IRessourceContainer> TCustomPersistentObject::Get_Container() {
  return IntfPtr<IRessourceContainer>(static_cast<IRessourceContainer*>(this));
}

TStringData TCustomPersistentObject::Get_ContainerCaption() { return StrToStringData({}); }

bool TCustomPersistentObject::Do_Invalidate() {
  InvalidateChilds();
  return true;
}

}  // namespace qx
