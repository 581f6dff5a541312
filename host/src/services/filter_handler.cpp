/*
 * Keeps the filter handler items given to a component in order of addition; AddItem returns the
 * new item's zero-based index.
 */
#include "host/services/filter_handler.h"

namespace qx {

TQXFilterHandlerClient::TQXFilterHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXFilterHandlerClient::~TQXFilterHandlerClient() = default;

int TQXFilterHandlerClient::AddItem(const TQXFilterHandlerItem& AValue) {
  FItems.push_back(AValue);
  return static_cast<int>(FItems.size()) - 1;
}

}  // namespace qx
