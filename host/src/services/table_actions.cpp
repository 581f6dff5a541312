/*
 * Collects the table action handlers a plug-in offers, in order; AddHandler answers the zero-based
 * position of the new entry.
 */
#include "host/services/table_actions.h"

namespace qx {

TZOKTableActionHandlerClient::TZOKTableActionHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TZOKTableActionHandlerClient::~TZOKTableActionHandlerClient() = default;

int TZOKTableActionHandlerClient::AddHandler(const TZOKTableActionHandler& AValue) {
  FHandlers.push_back(AValue);
  return static_cast<int>(FHandlers.size()) - 1;
}

}  // namespace qx
