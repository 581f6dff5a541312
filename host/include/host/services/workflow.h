#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// How a workflow environment value is filled.
enum TQXWorkFlowEnvironmentClassValueType : int32_t { ecvtValue = 0, ecvtFocusedID = 1 };

// A value a workflow environment class offers ("SALESID_FOCUSED": the focused order).
struct TQXWorkFlowEnvironmentClassValue {
  std::string Name;
  std::string ValueClass;
  std::string Caption;
  TQXWorkFlowEnvironmentClassValueType ValueType = ecvtValue;
};

// A workflow environment class: the records of one table a workflow can run for.
struct TQXWorkFlowEnvironmentClass {
  std::string Caption;
  TGUID Identifier;
  std::string SchemaName;
  std::string TableName;
  std::vector<TQXWorkFlowEnvironmentClassValue> Values;
};

// The workflow plug-in client on a data module.
class QXHOST_API TWorkFlowPlugin : public TPluginClientBase {
 public:
  TWorkFlowPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TWorkFlowPlugin() override;
};

// A result state a workflow action can end in ("GO", "FAILED").
struct TQXWorkFlowActionResultState {
  std::string Identifier;
  std::string Caption;
};

// An action a module offers to workflows. DataObject is the module's own object behind the action
// (not owned; valid until the module clears its actions).
struct TQXWorkFlowAction {
  std::string Caption;
  std::string Identifier;
  uint32_t Options = 0;  // bit n = option n
  std::string SetupCaption;
  void* DataObject = nullptr;
  std::string CategoryCaption;
  int32_t ImageIndex = -1;
  std::vector<TQXWorkFlowActionResultState> ResultStates;
};

// The workflow action client on a data module: the actions a module offers to workflows.
class QXHOST_API TQXWorkFlowActionClient : public TPluginClientBase {
 public:
  TQXWorkFlowActionClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXWorkFlowActionClient() override;

  void ClearActions() { FActions.clear(); }
  int AddAction(const TQXWorkFlowAction& AAction);
  const std::vector<TQXWorkFlowAction>& Actions() const { return FActions; }

 private:
  std::vector<TQXWorkFlowAction> FActions;
};

// The workflow environment class client on a data module: the environment classes a module
// declares.
class QXHOST_API TQXWorkFlowEnvironmentClassClient : public TPluginClientBase {
 public:
  TQXWorkFlowEnvironmentClassClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXWorkFlowEnvironmentClassClient() override;

  int AddEnvironmentClass(const TQXWorkFlowEnvironmentClass& AClass);
  const std::vector<TQXWorkFlowEnvironmentClass>& EnvironmentClasses() const { return FClasses; }

 private:
  std::vector<TQXWorkFlowEnvironmentClass> FClasses;
};

}  // namespace qx
