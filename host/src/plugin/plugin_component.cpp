#include "host/plugin_component.h"

#include "host/recordset.h"

namespace qx {

TPluginBaseComponent::TPluginBaseComponent(TComponent* AOwner, TPluginBaseDataModule* AModule, bool AAutoRegister)
    : TComponent(AOwner), FPluginModule(AModule) {}

TPluginBaseComponent::~TPluginBaseComponent() = default;

// A threaded clone has no owner; its destructor releases what it holds.
void TPluginBaseComponent::DestroyThreadedClone(TQXCustomRecordSet* AClone) { delete AClone; }

}  // namespace qx
