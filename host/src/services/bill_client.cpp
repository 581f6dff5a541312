#include "host/services/bill_client.h"

namespace qx {

TPluginBillClient::TPluginBillClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginBillAdmin::IID) {}
TPluginBillClient::~TPluginBillClient() = default;

int TPluginBillClient::AddReportType(const TReportType& AType) {
  FReportTypes.push_back(AType);
  return static_cast<int>(FReportTypes.size()) - 1;
}

}  // namespace qx
