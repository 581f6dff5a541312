/*
 * Connects sales with the workflow plug-in in both directions. To start a workflow, a method
 * builds an environment that carries the id of a sale or position and passes it on with the
 * workflow's identifier. In the other direction, the execute handler turns a workflow action back
 * into a sales function and runs it. The environment holds either a fixed value for the focused
 * sale or one described by the environment classes of the client.
 */
#include <memory>
#include <string>

#include "host/services/workflow.h"
#include "module/dm_zok_sales_main.h"
#include "processes/sales_process_functions.h"
#include "services/sales_function_workflow_action.h"

namespace qx {

namespace {

constexpr const char* kFocusedSalesName = "SALESID_FOCUSED";
constexpr const char* kFocusedSalesCaption = "Ausgewählter Auftrag";
constexpr const char* kFocusedSalesClass = "INT@SALES_SALES.ID";

// A new environment of AModule's workflow plug-in with the first value of the environment class
// ACaption (as the client holds it now) set to AID.
IntfPtr<IQXWorkFlowTaskEnvironment> environment_of_class(TdmZOKSalesMain& AModule, const char* ACaption, int64_t AID) {
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = AModule.WorkFlowPlugin->CreateTaskEnvironment();
  for (const TQXWorkFlowEnvironmentClass& c : AModule.QXWorkFlowEnvironmentClassClient->EnvironmentClasses()) {
    // The caption has to match exactly, and a class without values is passed over. If no class
    // fits, the environment is returned without the id and the callers still start the workflow
    // with it.
    if (c.Caption != ACaption || c.Values.empty()) continue;
    const TQXWorkFlowEnvironmentClassValue& value = c.Values.front();
    // The cast gives Variant a long long even on platforms where int64_t is a long.
    environment->Do_AddValue(value.Name, Variant(static_cast<long long>(AID)), value.Caption, value.ValueClass, true);
    break;
  }
  return environment;
}

}  // namespace

IntfPtr<IQXWorkFlowTaskEnvironment> TdmZOKSalesMain::CreateWorkFlowEnvironmentForFocusedSalesID(int64_t ASalesDBID) {
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = WorkFlowPlugin->CreateTaskEnvironment();
  environment->Do_AddValue(kFocusedSalesName, Variant(static_cast<long long>(ASalesDBID)), kFocusedSalesCaption,
                           kFocusedSalesClass, true);
  return environment;
}

// Returns false, before an environment is made, if the plug-in is inactive or no workflow is
// named. The result tells only whether the run succeeded; RunWorkFlowForSalesID gives the run's
// id.
bool TdmZOKSalesMain::ExecuteWorkFlowForSales(int64_t ASalesDBID, const std::string& AWorkFlowIdent) {
  if (!WorkFlowPlugin->IsActive() || AWorkFlowIdent.empty()) return false;
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = CreateWorkFlowEnvironmentForFocusedSalesID(ASalesDBID);
  return WorkFlowPlugin->RunWorkFlow(AWorkFlowIdent, environment.get());
}

int64_t TdmZOKSalesMain::RunWorkFlowForSalesID(const std::string& AWorkFlowIdent, int64_t ASalesDBID) {
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = environment_of_class(*this, "Auftrag", ASalesDBID);
  int64_t run = -1;
  // A failed call gives -1, whatever it may have left in run.
  return WorkFlowPlugin->RunWorkFlow(AWorkFlowIdent, environment.get(), run) ? run : -1;
}

// Takes the id of the position, not of its sale; otherwise it works like RunWorkFlowForSalesID.
int64_t TdmZOKSalesMain::RunWorkFlowForSalesPositionID(const std::string& AWorkFlowIdent, int64_t ADBID) {
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = environment_of_class(*this, "Auftragsposition", ADBID);
  int64_t run = -1;
  return WorkFlowPlugin->RunWorkFlow(AWorkFlowIdent, environment.get(), run) ? run : -1;
}

void TdmZOKSalesMain::QXWorkFlowActionClientExecute(const TQXWorkFlowAction& AItem, IQXWorkFlowTask* ATask,
                                                    const TNamedVariantList& AActionConfigData,
                                                    const TQXWorkFlowNode& AWorkFlowNode,
                                                    std::string& AWorkFlowActionState) {
  // Cleared first so that no earlier state remains if the action raises or sets none.
  AWorkFlowActionState.clear();
  // The action's class follows its function's kind: a bill function publishes its new bill.
  const auto* function = static_cast<const TSalesFunctionItem*>(AItem.DataObject);
  // The action receives only a plain pointer. This reference is declared before the action and so
  // outlives it; without a task the pointer is null.
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = ATask ? ATask->Get_Environment() : nullptr;
  std::unique_ptr<TSalesFunctionWorkFlowActionRTTIObject> action;
  // DataObject is cast without a check, so an action that arrives here must carry a
  // TSalesFunctionItem or null. Null takes the general class.
  if (function && function->ProcessesFunction == spfBill)
    action = std::make_unique<TSalesBillFunctionWorkFlowActionRTTIObject>(*this, AActionConfigData, environment.get());
  else
    action = std::make_unique<TSalesFunctionWorkFlowActionRTTIObject>(*this, AActionConfigData, environment.get());
  action->ExecuteAction(AWorkFlowNode, ATask, AItem.Identifier, AWorkFlowActionState);
}

}  // namespace qx
