// A persistent object's list of children: its order, its edits, and the structure generation
// that tells caches of a tree's shape when to rebuild.

#include <algorithm>
#include <string>

#include "components/custom_persistent_object.h"
#include "host/exceptions.h"

namespace qx {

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
    // Erased above when this is the owner's list: leaving the owner needs no second search of it.
    if (item->FOwner && &item->FOwner->FChilds == this)
      item->DetachDropped();
    else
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

}  // namespace qx
