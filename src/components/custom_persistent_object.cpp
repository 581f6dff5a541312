#include "components/custom_persistent_object.h"

#include <algorithm>

#include "host/exceptions.h"
#include "host/string_data.h"

namespace qx {

namespace {
constexpr const char* kUnit = "src/components/_CustomPersistentObject";
}  // namespace

// ---------------------------------------------------------------------------------------------
// Class values

bool TCustomPersistentObjectClass::InheritsFrom(const TCustomPersistentObjectClass& AClass) const {
  for (const TCustomPersistentObjectClass* c = this; c; c = c->FClassParent)
    if (c == &AClass) return true;
  return false;
}

TCustomPersistentObject* TCustomPersistentObjectClass::Create(TCustomPersistentObject* AOwner,
                                                              TCustomPersistentStorage* AStorage,
                                                              int32_t AInsertPositionIndex) const {
  QXAssert(FFactory != nullptr, std::string("class ") + FClassName + " cannot be instantiated", kUnit);
  return FFactory(AOwner, AStorage, AInsertPositionIndex);
}

constinit const TCustomPersistentObjectClass TCustomPersistentObject::ClassInfo =
    TCustomPersistentObjectClass::Of<TCustomPersistentObject>("TCustomPersistentObject", nullptr);

// ---------------------------------------------------------------------------------------------
// Pending changes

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

  void Add(int32_t AChange, TCustomPersistentObject* AObject) {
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

// ---------------------------------------------------------------------------------------------
// Child list

int32_t TCustomPersistentObjectList::IndexOf(const TCustomPersistentObject* AItem) const {
  // From the end: an item is in a list once, and the items asked for most (the ones just added,
  // moved to the end or edited while being entered) stand near it.
  for (size_t i = FItems.size(); i-- > 0;)
    if (FItems[i] == AItem) return static_cast<int32_t>(i);
  return -1;
}

namespace {
// The scope whose list's changes are deferred on this thread (every tree is used by one thread at
// a time).
thread_local __attribute__((tls_model("initial-exec"))) TCustomPersistentObjectList::TShapeScope* open_shape_scope =
    nullptr;
}  // namespace

TCustomPersistentObjectList::TShapeScope::TShapeScope(const TCustomPersistentObjectList& AList)
    : FList(AList), FBefore(AList.FItems) {
  SettleShapeScope();
  open_shape_scope = this;
}

TCustomPersistentObjectList::TShapeScope::~TShapeScope() {
  if (open_shape_scope != this) return;
  open_shape_scope = nullptr;
  if (FChanged && FList.FItems != FBefore) FStructureGeneration.fetch_add(1, std::memory_order_relaxed);
}

void TCustomPersistentObjectList::SettleShapeScope() {
  TShapeScope* scope = open_shape_scope;
  if (!scope) return;
  open_shape_scope = nullptr;
  if (scope->FChanged) FStructureGeneration.fetch_add(1, std::memory_order_relaxed);
}

uint64_t TCustomPersistentObjectList::StructureGeneration() {
  SettleShapeScope();
  return FStructureGeneration.load(std::memory_order_relaxed);
}

void TCustomPersistentObjectList::NoteStructureChanged() {
  SettleShapeScope();
  FStructureGeneration.fetch_add(1, std::memory_order_relaxed);
}

void TCustomPersistentObjectList::Touched(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {
  ++FChangeCount;
  if (FOwnerObject) FOwnerObject->ChildsListChanged(AItem, AIndex, AAdded);
}

void TCustomPersistentObjectList::Changed(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {
  Touched(AItem, AIndex, AAdded);
  if (open_shape_scope && &open_shape_scope->FList == this)
    open_shape_scope->FChanged = true;
  else
    NoteStructureChanged();
}

void TCustomPersistentObjectList::Add(TCustomPersistentObject* AItem) {
  FItems.push_back(AItem);
  Changed(AItem, Count() - 1, true);
}

void TCustomPersistentObjectList::Insert(int32_t AIndex, TCustomPersistentObject* AItem) {
  AIndex = std::clamp(AIndex, 0, Count());
  FItems.insert(FItems.begin() + AIndex, AItem);
  Changed(AItem, AIndex, true);
}

bool TCustomPersistentObjectList::Extract(TCustomPersistentObject* AItem) {
  int32_t index = IndexOf(AItem);
  if (index < 0) return false;
  FItems.erase(FItems.begin() + index);
  Changed(AItem, index, false);
  return true;
}

void TCustomPersistentObjectList::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  TCustomPersistentObject* item = FItems[static_cast<size_t>(AIndex)];
  FItems.erase(FItems.begin() + AIndex);
  Changed(item, AIndex, false);
  try {
    item->Detach();
  } catch (...) {
    item->DestroyByInterface();
    throw;
  }
  item->DestroyByInterface();
}

void TCustomPersistentObjectList::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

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

TCustomPersistentObject::~TCustomPersistentObject() { FChilds.SetOwnerObject(nullptr); }

void TCustomPersistentObject::Free() {
  BeforeDestruction();
  if (FOwner) Detach();
  if (FPendingRefs > 0) TPendingChangeList::Forget(this);
  delete this;
}

void TCustomPersistentObject::DestroyByInterface() {
  if (FRefCount.load(std::memory_order_acquire) == 0) {
    Free();
    return;
  }
  FDestroyByInterfaceEnabled = true;
  NotifyRessourceReleased();
  FRessourceNotifyList.reset();
}

void TCustomPersistentObject::BeforeDestruction() {
  FIsDestroing = true;
  FDestroyByInterfaceEnabled = false;
  {
    UpdateBracket update(this);
    Clear();
    FChilds.Clear();
    NotifyChange(pocDestroying, this);
  }
  NotifyRessourceReleased();
}

void TCustomPersistentObject::CheckClassType() const {
  QXAssert(ClassType().Type() == typeid(*this),
           std::string(typeid(*this).name()) + " does not declare its own ClassInfo", kUnit);
}

// ---------------------------------------------------------------------------------------------
// Tree

void TCustomPersistentObject::Detach() {
  TCustomPersistentObject* old = FOwner;
  if (!old) return;
  old->FChilds.Extract(this);
  FOwner = nullptr;
  old->NotifyChange(pocChildRemoved, old);
}

void TCustomPersistentObject::SetOwner(TCustomPersistentObject* AOwner) { InsertTo(AOwner, -1); }

void TCustomPersistentObject::InsertTo(TCustomPersistentObject* AParentPos, int32_t AInsertPositionIndex) {
  for (TCustomPersistentObject* p = AParentPos; p; p = p->FOwner)
    if (p == this) throw EListError("an object cannot become a child of itself or of its own descendant");
  Detach();
  if (!AParentPos) return;
  FOwner = AParentPos;
  if (AInsertPositionIndex <= -1)
    AParentPos->FChilds.Add(this);
  else
    AParentPos->FChilds.Insert(AInsertPositionIndex + 1, this);
  AParentPos->NotifyChange(pocChildAdded, AParentPos);
}

TCustomPersistentObject* TCustomPersistentObject::NewChild() {
  TCustomPersistentObject* child = GetChildClass().Create(nullptr, nullptr, -1);
  try {
    child->SetOwner(this);
  } catch (...) {
    if (!child->FOwner) child->DestroyByInterface();
    throw;
  }
  return child;
}

int32_t TCustomPersistentObject::ChildCount() {
  InvalidateChilds();
  return FChilds.Count();
}

int32_t TCustomPersistentObject::GetChildIndex(const TCustomPersistentObject* AChild) {
  InvalidateChilds();
  return FChilds.IndexOf(AChild);
}

int32_t TCustomPersistentObject::PositionIndex() const { return FOwner ? FOwner->FChilds.IndexOf(this) : 0; }

TCustomPersistentStorage* TCustomPersistentObject::Storage() const {
  for (const TCustomPersistentObject* o = this; o; o = o->FOwner)
    if (o->FStorage) return o->FStorage;
  return nullptr;
}

void TCustomPersistentObject::MoveInOwnerList(int32_t AToIndex) {
  FOwner->FChilds.Extract(this);
  FOwner->FChilds.Insert(AToIndex, this);
}

bool TCustomPersistentObject::MoveUp() {
  if (!FOwner) return false;
  int32_t index = FOwner->FChilds.IndexOf(this);
  if (index <= 0) return false;
  MoveInOwnerList(index - 1);
  FOwner->DoChildMoved(this, mvdUp);
  return true;
}

bool TCustomPersistentObject::MoveDown() {
  if (!FOwner) return false;
  int32_t index = FOwner->FChilds.IndexOf(this);
  if (index < 0 || index >= FOwner->FChilds.Count() - 1) return false;
  MoveInOwnerList(index + 1);
  FOwner->DoChildMoved(this, mvdDown);
  return true;
}

void TCustomPersistentObject::MoveTo(TCustomPersistentObject* ADestination, TMoveToPosition APosition) {
  if (!ADestination) throw EListError("MoveTo needs a destination");
  TCustomPersistentObject* new_owner = APosition == mtpSameLevelAfter ? ADestination->FOwner : ADestination;
  if (!new_owner) throw EListError("MoveTo: the destination has no owner to place the object in");
  if (ADestination == this) throw EListError("MoveTo: an object cannot be placed relative to itself");
  TCustomPersistentObject* old_owner = FOwner;
  SetOwner(new_owner);
  switch (APosition) {
    case mtpFirst:
      if (new_owner->FChilds.IndexOf(this) == 0) return;
      MoveInOwnerList(0);
      break;
    case mtpLast: return;
    case mtpSameLevelAfter:
      new_owner->FChilds.Extract(this);
      new_owner->FChilds.Insert(new_owner->FChilds.IndexOf(ADestination) + 1, this);
      break;
  }
  if (old_owner) old_owner->DoChildMoved(this, mvdRemoved);
  new_owner->DoChildMoved(this, mvdAdded);
}

void TCustomPersistentObject::Clear() {
  for (int32_t i = FChilds.Count() - 1; i >= 0; --i) {
    if (i >= FChilds.Count()) continue;
    TCustomPersistentObject* child = FChilds.Items(i);
    if (child->IsStaticChild())
      child->Clear();
    else
      FChilds.Delete(i);
  }
  NotifyChange(pocChanged, this);
}

void TCustomPersistentObject::Assign(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  LoadingBracket loading(this);
  AssignFrom(ASource, AApplySourceGlobalRecUID);
}

void TCustomPersistentObject::AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  FStorage = ASource->Storage();
  int32_t count = ASource->ChildCount();
  for (int32_t i = 0; i < count && i < ASource->FChilds.Count(); ++i) {
    TCustomPersistentObject* source_child = ASource->FChilds.Items(i);
    if (source_child->IsStaticChild()) {
      for (TCustomPersistentObject* own : FChilds.Raw())
        if (own->IsStaticChild() && &own->ClassType() == &source_child->ClassType()) {
          own->Assign(source_child, AApplySourceGlobalRecUID);
          break;
        }
    } else {
      NewChild()->Assign(source_child, AApplySourceGlobalRecUID);
    }
  }
}

TCustomPersistentObject* TCustomPersistentObject::Clone() {
  CheckClassType();
  TCustomPersistentObject* clone = ClassType().Create(FOwner, Storage(), -1);
  clone->Assign(this, true);
  return clone;
}

void TCustomPersistentObject::SortChildsWith(const TPersistentObjectComparer& AComparer) {
  TCustomPersistentObjectList::NoteStructureChanged();
  std::stable_sort(FChilds.Raw().begin(), FChilds.Raw().end(),
                   [&](TCustomPersistentObject* a, TCustomPersistentObject* b) { return AComparer.Compare(a, b) < 0; });
}

// ---------------------------------------------------------------------------------------------
// Brackets and change routing

void TCustomPersistentObject::BeginUpdate() {
  if (FUpdateCount == 0) ExecuteChange(pocBeginUpdate, this);
  ++FUpdateCount;
}

void TCustomPersistentObject::EndUpdate() {
  QXAssert(FUpdateCount > 0, "EndUpdate without BeginUpdate", kUnit);
  if (--FUpdateCount > 0) return;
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
    FOwner->NotifyChange(pocSubChanged, AObject);
  } else if (AChange == pocDestroying) {
    FOnBeforeDestruction.Invoke(AObject);
    if (FOwner) FOwner->NotifyChange(pocDestroying, AObject);
  } else {
    FOnExecuteChange.Invoke(this, AChange, AObject);
    if (FOwner) {
      if (AChange == pocBeginUpdate || AChange == pocEndUpdate)
        FOwner->ExecuteChange(AChange, AObject);
      else
        FOwner->NotifyChange(AChange, AObject);
    }
  }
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

// ---------------------------------------------------------------------------------------------
// Resource listeners

void TCustomPersistentObject::DoNotifyRessourceReleased() {
  if (FRessourceNotifyList->empty()) return;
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

// ---------------------------------------------------------------------------------------------
// Interfaces

HRESULT TCustomPersistentObject::QueryInterface(const TGUID& AIID, void** AObj) {
  *AObj = nullptr;
  if (!DoQueryInterface(AIID, AObj)) return E_NOINTERFACE;
  _AddRef();
  return S_OK;
}

int32_t TCustomPersistentObject::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TCustomPersistentObject::_Release() {
  int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0 && FDestroyByInterfaceEnabled) Free();
  return count;
}

bool TCustomPersistentObject::DoQueryInterface(const TGUID& AIID, void** AObj) {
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

// ---------------------------------------------------------------------------------------------
// Bracket scopes

namespace {
template <class F>
void close_bracket(int AExceptionsAtOpen, F&& AClose) {
  if (std::uncaught_exceptions() > AExceptionsAtOpen) {
    try {
      AClose();
    } catch (...) {
    }
  } else {
    AClose();
  }
}
}  // namespace

UpdateBracket::~UpdateBracket() noexcept(false) {
  close_bracket(FExceptions, [this] { FObject->EndUpdate(); });
}
LoadingBracket::~LoadingBracket() noexcept(false) {
  close_bracket(FExceptions, [this] { FObject->EndLoading(); });
}
SaveBracket::~SaveBracket() noexcept(false) {
  close_bracket(FExceptions, [this] { FObject->EndSave(); });
}

}  // namespace qx
