/*
 * Links components into an ownership tree: construction adds a component to its owner's list, and
 * destruction deletes its own children first, then leaves that list, with the owner notified of
 * both.
 */
#include "host/component.h"

#include <algorithm>

#include "host/text.h"

namespace qx {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) {
    FOwner->FComponents.push_back(this);
    FOwner->Notification(this, true);
  }
}

TComponent::~TComponent() {
  FDestroying = true;
  DestroyComponents();
  if (FOwner) {
    TComponent* owner = FOwner;
    FOwner = nullptr;
    auto& list = owner->FComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    owner->Notification(this, false);
  }
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    // With the owner cleared, the child's destructor neither searches this list nor notifies a
    // second time.
    last->FOwner = nullptr;
    Notification(last, false);
    delete last;
  }
}

}  // namespace qx
