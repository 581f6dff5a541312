/*
 * Only hands its owner and module on to the plugin client base.
 */
#include "host/services/addresses.h"

namespace qx {

TAddressesProPlugin::TAddressesProPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TAddressesProPlugin::~TAddressesProPlugin() = default;

}  // namespace qx
