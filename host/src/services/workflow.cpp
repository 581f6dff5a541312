#include "host/services/workflow.h"

namespace qx {

TWorkFlowPlugin::TWorkFlowPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TWorkFlowPlugin::~TWorkFlowPlugin() = default;

TQXWorkFlowActionClient::TQXWorkFlowActionClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXWorkFlowActionClient::~TQXWorkFlowActionClient() = default;

int TQXWorkFlowActionClient::AddAction(const TQXWorkFlowAction& AAction) {
  FActions.push_back(AAction);
  return static_cast<int>(FActions.size()) - 1;
}

TQXWorkFlowEnvironmentClassClient::TQXWorkFlowEnvironmentClassClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXWorkFlowEnvironmentClassClient::~TQXWorkFlowEnvironmentClassClient() = default;

int TQXWorkFlowEnvironmentClassClient::AddEnvironmentClass(const TQXWorkFlowEnvironmentClass& AValue) {
  FClasses.push_back(AValue);
  return static_cast<int>(FClasses.size()) - 1;
}

}  // namespace qx
