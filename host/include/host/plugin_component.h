#pragma once

#include "host/component.h"
#include "host/export.h"

namespace qx {

class TPluginBaseDataModule;
class TQXCustomRecordSet;

// A host component bound to a module's data module: record sets, plug-in clients and the other
// components placed on a data module. AModule may be null (a component of the host itself).
class QXHOST_API TPluginBaseComponent : public TComponent {
 public:
  TPluginBaseComponent(TComponent* AOwner, TPluginBaseDataModule* AModule, bool AAutoRegister = false);
  ~TPluginBaseComponent() override;

  TPluginBaseDataModule* PluginModule() const { return FPluginModule; }
  // Frees a threaded clone made by ARecordSet's CreateThreadedClone (null is ignored).
  void DestroyThreadedClone(TQXCustomRecordSet* AClone);

 private:
  TPluginBaseDataModule* FPluginModule;
};

}  // namespace qx
