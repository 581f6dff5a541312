/*
 * Builds a client component that hands its base class an empty interface id.
 */
#include "host/services/doc_admin.h"

namespace qx {

TDocAdminPlugin::TDocAdminPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TDocAdminPlugin::~TDocAdminPlugin() = default;

}  // namespace qx
