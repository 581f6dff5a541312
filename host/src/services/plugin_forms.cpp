/*
 * Collects a plug-in's client forms in the order they are added; AddClientForm answers the
 * zero-based position of the new entry.
 */
#include "host/services/plugin_forms.h"

namespace qx {

TQXPluginFormManager::TQXPluginFormManager(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXPluginFormManager::~TQXPluginFormManager() = default;

int TQXPluginFormManager::AddClientForm(const TQXPluginClientForm& AValue) {
  FForms.push_back(AValue);
  return static_cast<int>(FForms.size()) - 1;
}

}  // namespace qx
