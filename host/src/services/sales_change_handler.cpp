/*
 * The constructor hands owner and module to TPluginClientBase and does no further work of its own.
 */
#include "host/services/sales_change_handler.h"

namespace qx {

TQXSalesChangeHandlerClient::TQXSalesChangeHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXSalesChangeHandlerClient::~TQXSalesChangeHandlerClient() = default;

}  // namespace qx
