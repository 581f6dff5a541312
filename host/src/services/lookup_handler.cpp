/*
 * Keeps the lookup data handler items given to a component in order of addition; AddItem returns
 * the new item's zero-based index.
 */
#include "host/services/lookup_handler.h"

namespace qx {

TQXLookupDataHandlerClient::TQXLookupDataHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXLookupDataHandlerClient::~TQXLookupDataHandlerClient() = default;

int TQXLookupDataHandlerClient::AddItem(const TQXLookupDataHandlerItem& AValue) {
  FItems.push_back(AValue);
  return static_cast<int>(FItems.size()) - 1;
}

}  // namespace qx
