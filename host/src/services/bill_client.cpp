/*
 * Builds the client component bound to the bill administration plugin through that interface's
 * IID.
 */
#include "host/services/bill_client.h"

namespace qx {

TPluginBillClient::TPluginBillClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginBillAdmin::IID) {}
TPluginBillClient::~TPluginBillClient() = default;

}  // namespace qx
