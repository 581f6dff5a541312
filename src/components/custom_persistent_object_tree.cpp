// A persistent object's place in its tree: joining and leaving an owner, moving among siblings
// and to other owners, clearing, copying and sorting children.

#include <algorithm>

#include "components/custom_persistent_object.h"
#include "host/exceptions.h"

namespace qx {

void TCustomPersistentObject::Detach() {
  TCustomPersistentObject* old = FOwner;
  if (!old) return;
  old->FChilds.Extract(this);
  DetachDropped();
}

void TCustomPersistentObject::DetachDropped() {
  TCustomPersistentObject* old = FOwner;
  if (!old) return;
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

}  // namespace qx
