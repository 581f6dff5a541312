/*
 * Runs one sales function as a workflow step and turns its outcome into a state text and a log
 * entry. The constructor reads the names of environment variables from the configuration; their
 * values are looked up only at execution, when a temporary sales instance loads the document and
 * processes the function. The bill variant hooks in after the run to publish the new bill's id,
 * and announces that same variable beforehand for configuring later actions.
 */
#include "services/sales_function_workflow_action.h"

#include <exception>

#include "host/exceptions.h"
#include "host/string_data.h"
#include "module/dm_zok_sales_main.h"
#include "services/create_bill_helper.h"
#include "services/sales_item_instance.h"

namespace qx {

namespace {

// Shared by the announcement and the run, so that both describe the new variable with the same
// base name, caption and class.
constexpr const char* kNewBillVar = "NEWBILLID";
constexpr const char* kNewBillCaption = "Neue Rechnung DBID";
constexpr const char* kNewBillClass = "INT@BILL_LIST.ID";

// The name of an exception's class, as the task's log shows it.
std::string class_name(const std::exception& AError) {
  // The first match wins, and a class derived from a listed one is logged under the listed name.
  if (dynamic_cast<const EQXUserMessageException*>(&AError)) return "EQXUserMessageException";
  if (dynamic_cast<const EDatabaseError*>(&AError)) return "EDatabaseError";
  if (dynamic_cast<const EConvertError*>(&AError)) return "EConvertError";
  if (dynamic_cast<const EListError*>(&AError)) return "EListError";
  if (dynamic_cast<const EAssertionFailed*>(&AError)) return "EAssertionFailed";
  return "Exception";
}

// A Boolean as the action's configuration gives it: true/false, a number, or a text of either.
bool as_boolean(const Variant& AValue) {
  if (AValue.Type() == varString) {
    const std::string text = VarToStr(AValue);
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
  }
  // Other spellings and non-text values are left to the host's conversion; one that throws counts
  // as false.
  try {
    return VarToBoolDef(AValue, false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TSalesFunctionWorkFlowActionRTTIObject::TSalesFunctionWorkFlowActionRTTIObject(
    TdmZOKSalesMain& AModule, const TNamedVariantList& AActionConfigData, IQXWorkFlowTaskEnvironment* AEnvironment)
    : FModule(AModule), FEnvironment(AEnvironment) {
  if (int i = AActionConfigData.IndexOf("SourceDBIDVar"); i >= 0) SourceDBIDVar = VarToStr(AActionConfigData.Value(i));
  // Kept as a Variant, since its type decides in ExecuteAction whether it is a variable name or
  // the Boolean itself.
  if (int i = AActionConfigData.IndexOf("ExecuteDeliveryVar"); i >= 0) ExecuteDeliveryVar = AActionConfigData.Value(i);
  if (int i = AActionConfigData.IndexOf("DeliveryPresetIdentVar"); i >= 0)
    DeliveryPresetIdentVar = VarToStr(AActionConfigData.Value(i));
  if (int i = AActionConfigData.IndexOf("AutoDeliveryByDeliverySourceVar"); i >= 0)
    AutoDeliveryByDeliverySourceVar = AActionConfigData.Value(i);
}

void TSalesFunctionWorkFlowActionRTTIObject::ExecuteAction(const TQXWorkFlowNode& AWorkFlowNode, IQXWorkFlowTask* ATask,
                                                           const std::string& AFunctionIdent,
                                                           std::string& AWorkFlowActionState) {
  AWorkFlowActionState.clear();
  // Outside the try block: an exception from Init reaches the caller, with the state still empty.
  Init();
  try {
    IQXWorkFlowTaskEnvironment* environment = FEnvironment.get();
    IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(FModule));
    const int64_t dbid =
        SourceDBIDVar.empty() || !environment ? -1 : VarToIntDef(environment->Get_Value(SourceDBIDVar), -1);
    // The result needs no check: with no document loaded, Do_ProcessSalesFunction throws and the
    // action ends as "FAILED".
    instance->Load(dbid);
    // A text names the variable that holds the Boolean; anything else is the Boolean itself.
    const bool deliver = ExecuteDeliveryVar.Type() == varString
                             ? environment && as_boolean(environment->Get_Value(VarToStr(ExecuteDeliveryVar)))
                             : as_boolean(ExecuteDeliveryVar);
    // An empty preset matters for bill functions: with deliver true and preset "", the bill is
    // saved but not delivered.
    const std::string preset =
        DeliveryPresetIdentVar.empty() || !environment ? "" : VarToStr(environment->Get_Value(DeliveryPresetIdentVar));
    instance->Do_ProcessSalesFunction(StrToStringData(AFunctionIdent), Now(), true, deliver, StrToStringData(preset));
    // The function's own transaction is already committed here, so an exception from this hook
    // gives "FAILED" without undoing the function's work.
    AfterExecute(AWorkFlowNode, ATask, *instance);
    AWorkFlowActionState = "GO";
  } catch (const std::exception& e) {
    AWorkFlowActionState = "FAILED";
    if (ATask) ATask->Do_Log(class_name(e) + ": " + e.what());
  }
}

std::vector<TWorkFlowEnvironmentEnhancement> TSalesFunctionWorkFlowActionRTTIObject::GetEnvirommentEnhancements(
    IQXWorkFlowTaskEnvironment& AEnvironment) {
  std::vector<TWorkFlowEnvironmentEnhancement> list;
  try {
    // Entries added before an exception stay in the returned list.
    ExpandEnvironmentEnhancement(list, AEnvironment);
  } catch (const std::exception&) {
    // Shown by the host's exception display on a client; a server has nothing to show it on.
  }
  return list;
}

void TSalesBillFunctionWorkFlowActionRTTIObject::AfterExecute(const TQXWorkFlowNode& AWorkFlowNode,
                                                              IQXWorkFlowTask* ATask, TSalesItemInstance& AInstance) {
  TSalesFunctionWorkFlowActionRTTIObject::AfterExecute(AWorkFlowNode, ATask, AInstance);
  IQXWorkFlowTaskEnvironment* environment = FEnvironment.get();
  if (!environment) return;
  // The instance hands out the same helper that created the bill in Do_ProcessSalesFunction, so
  // the id must be read before the instance is released.
  const int64_t bill_id = AInstance.BillHelper().Get_LastNewBillDBID();
  environment->Do_AddValue(MakeUniqueNameVarName(*environment, kNewBillVar), Variant(static_cast<long long>(bill_id)),
                           MakeUniqueCaption(*environment, kNewBillCaption), kNewBillClass, true);
}

void TSalesBillFunctionWorkFlowActionRTTIObject::ExpandEnvironmentEnhancement(
    std::vector<TWorkFlowEnvironmentEnhancement>& AList, IQXWorkFlowTaskEnvironment& AEnvironment) {
  TSalesFunctionWorkFlowActionRTTIObject::ExpandEnvironmentEnhancement(AList, AEnvironment);
  // The name is made unique against the environment as it is now; it matches the one published
  // later only if the same names are taken then.
  AList.push_back({MakeUniqueNameVarName(AEnvironment, kNewBillVar), kNewBillClass,
                   MakeUniqueCaption(AEnvironment, kNewBillCaption)});
}

}  // namespace qx
