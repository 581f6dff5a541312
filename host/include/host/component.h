#pragma once

#include <string>
#include <vector>

#include "host/export.h"

namespace qx {

// The ownership model of host components: a component's owner frees it. A component freed by
// someone else first leaves its owner's list.
class QXHOST_API TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Component(int AIndex) const { return FComponents.at(static_cast<size_t>(AIndex)); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& AName) const;
  // True while the destructor runs (owned components are being freed).
  bool Destroying() const { return FDestroying; }

  // Frees the owned components, last created first.
  void DestroyComponents();

 protected:
  // Called on the owner when a component is inserted into or removed from its list.
  virtual void Notification(TComponent* AComponent, bool AInserted) {}

 private:
  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
  bool FDestroying = false;
};

}  // namespace qx
