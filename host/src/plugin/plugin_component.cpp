/*
 * Hands the owner to TComponent, keeps the data module pointer and passes threaded record set
 * clones on to be destroyed.
 */
#include "host/plugin_component.h"

#include "host/recordset.h"

namespace qx {

TPluginBaseComponent::TPluginBaseComponent(TComponent* AOwner, TPluginBaseDataModule* AModule, bool AAutoRegister)
    : TComponent(AOwner), FPluginModule(AModule) {}

TPluginBaseComponent::~TPluginBaseComponent() = default;

void TPluginBaseComponent::DestroyThreadedClone(TQXCustomRecordSet* AClone) { DestroyThreadedCloneRecordSet(AClone); }

}  // namespace qx
