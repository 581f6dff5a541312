/*
 * Collects the rights a plug-in declares, in order; AddRight answers the new entry's position,
 * starting at 0.
 */
#include "host/services/plugin_rights.h"

namespace qx {

TPluginRights::TPluginRights(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TPluginRights::~TPluginRights() = default;

int TPluginRights::AddRight(const TPluginRight& AValue) {
  FRights.push_back(AValue);
  return static_cast<int>(FRights.size()) - 1;
}

}  // namespace qx
