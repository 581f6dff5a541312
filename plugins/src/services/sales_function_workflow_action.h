#pragma once

#include <string>
#include <vector>

#include "host/named_variant_list.h"
#include "host/services/workflow.h"
#include "host/variant.h"

namespace qx {

class TdmZOKSalesMain;
class TSalesItemInstance;
class TSalesFunctionItem;

// A value an action adds to its task's environment, announced so that later actions of the
// workflow can be configured with it.
struct TWorkFlowEnvironmentEnhancement {
  std::string Name;
  std::string ValueClass;
  std::string Caption;
};

// The configuration of a sales-function workflow action, read from the action's parameters (by
// property name; a parameter left out keeps the initial value), and its execution: the function
// runs on the sales document named in the task's environment.
class TSalesFunctionWorkFlowActionRTTIObject {
 public:
  TSalesFunctionWorkFlowActionRTTIObject(TdmZOKSalesMain& AModule, const TNamedVariantList& AActionConfigData,
                                         IQXWorkFlowTaskEnvironment* AEnvironment);
  virtual ~TSalesFunctionWorkFlowActionRTTIObject() = default;

  // The environment variable holding the document's DBID.
  std::string SourceDBIDVar;
  // A Boolean, or the name of an environment variable holding one: deliver the report or bill.
  Variant ExecuteDeliveryVar = Variant(true);
  // The environment variable holding the delivery preset's identifier.
  std::string DeliveryPresetIdentVar;
  // Carried in the configuration; not used by the server.
  Variant AutoDeliveryByDeliverySourceVar = Variant(true);

  // Runs AFunctionIdent through a sales instance on the document of SourceDBIDVar (-1 without
  // one) with the current date and time, saving, and AWorkFlowActionState "GO"; an exception
  // (std::exception) gives "FAILED" and its class name and message in the task's log instead.
  void ExecuteAction(const TQXWorkFlowNode& AWorkFlowNode, IQXWorkFlowTask* ATask, const std::string& AFunctionIdent,
                     std::string& AWorkFlowActionState);
  // The setup of the action: the server changes no configuration, so false.
  bool ExecuteActionSetup(TSalesFunctionItem* ASalesFunctionItem, const std::string& ASourceDBIDVarClasses) {
    return false;
  }
  // What the action adds to the environment of AEnvironment's task.
  std::vector<TWorkFlowEnvironmentEnhancement> GetEnvirommentEnhancements(IQXWorkFlowTaskEnvironment& AEnvironment);

 protected:
  virtual void Init() {}
  // After the function ran on the instance's document.
  virtual void AfterExecute(const TQXWorkFlowNode& AWorkFlowNode, IQXWorkFlowTask* ATask,
                            TSalesItemInstance& AInstance) {}
  virtual void ExpandEnvironmentEnhancement(std::vector<TWorkFlowEnvironmentEnhancement>& AList,
                                            IQXWorkFlowTaskEnvironment& AEnvironment) {}

  TdmZOKSalesMain& FModule;
  IntfPtr<IQXWorkFlowTaskEnvironment> FEnvironment;
};

// The configuration of a bill function's action: after the run it publishes the new bill's id
// under a name new in the environment ("NEWBILLID", "NEWBILLID1", ...).
class TSalesBillFunctionWorkFlowActionRTTIObject : public TSalesFunctionWorkFlowActionRTTIObject {
 public:
  using TSalesFunctionWorkFlowActionRTTIObject::TSalesFunctionWorkFlowActionRTTIObject;

 protected:
  void AfterExecute(const TQXWorkFlowNode& AWorkFlowNode, IQXWorkFlowTask* ATask,
                    TSalesItemInstance& AInstance) override;
  void ExpandEnvironmentEnhancement(std::vector<TWorkFlowEnvironmentEnhancement>& AList,
                                    IQXWorkFlowTaskEnvironment& AEnvironment) override;
};

}  // namespace qx
