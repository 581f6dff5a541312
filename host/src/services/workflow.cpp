/*
 * Connects modules with the workflow engine in both directions. Outgoing, a plug-in client fetches
 * the engine's interface to create environments and start runs. Incoming, action clients enter
 * themselves in one shared list for as long as they live, and an action is executed by searching
 * that list and calling the handler of the client that offers it. The list lock is taken before a
 * client's own action lock where both are needed, and neither is held while a handler runs.
 */
#include "host/services/workflow.h"

#include <algorithm>

#include "host/exceptions.h"

namespace qx {
namespace {

struct TActionClients {
  std::mutex Lock;
  std::vector<TQXWorkFlowActionClient*> Items;
};

TActionClients& action_clients() {
  // Built on first use, so a client constructed during static initialisation already finds it.
  static TActionClients clients;
  return clients;
}

}  // namespace

std::string MakeUniqueNameVarName(IQXWorkFlowTaskEnvironment& AEnvironment, const std::string& AName) {
  if (!AEnvironment.Get_HasValue(AName)) return AName;
  // A taken NEWBILLID becomes NEWBILLID1, then NEWBILLID2, until a name is free. What counts as
  // taken, letter case included, is up to the environment.
  for (int n = 1;; ++n)
    if (std::string name = AName + std::to_string(n); !AEnvironment.Get_HasValue(name)) return name;
}

std::string MakeUniqueCaption(IQXWorkFlowTaskEnvironment& AEnvironment, const std::string& ACaption) {
  // Captions are compared exactly, so ones that differ in case count as different.
  auto taken = [&](const std::string& ACandidate) {
    for (int32_t i = 0; i < AEnvironment.Get_Count(); ++i)
      if (AEnvironment.Get_Caption(i) == ACandidate) return true;
    return false;
  };
  if (!taken(ACaption)) return ACaption;
  for (int n = 1;; ++n)
    if (std::string caption = ACaption + " (" + std::to_string(n) + ")"; !taken(caption)) return caption;
}

TWorkFlowPlugin::TWorkFlowPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginWorkFlow::IID) {}
TWorkFlowPlugin::~TWorkFlowPlugin() = default;

IntfPtr<IQXWorkFlowTaskEnvironment> TWorkFlowPlugin::CreateTaskEnvironment() {
  IntfPtr<IExtFuncPluginWorkFlow> engine = GetPluginAs<IExtFuncPluginWorkFlow>();
  // A missing engine raises here, whereas RunWorkFlow answers false for it.
  if (!engine) throw Exception("the workflow engine is not available");
  return engine->Do_CreateTaskEnvironment();
}

bool TWorkFlowPlugin::RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment) {
  int64_t run = -1;
  return RunWorkFlow(AWorkFlowIdent, AEnvironment, run);
}

bool TWorkFlowPlugin::RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment,
                                  int64_t& ARunNumber) {
  TNamedVariantList args;
  args.Add(Variant(AWorkFlowIdent), "AWorkFlowIdent");
  LogCall("RunWorkFlow", args);
  // Reset first, so that a missing engine also leaves -1 and no earlier number.
  ARunNumber = -1;
  IntfPtr<IExtFuncPluginWorkFlow> engine = GetPluginAs<IExtFuncPluginWorkFlow>();
  return engine && engine->Do_RunWorkFlow(AWorkFlowIdent, AEnvironment, ARunNumber);
}

TQXWorkFlowActionClient::TQXWorkFlowActionClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {
  std::lock_guard lock(action_clients().Lock);
  action_clients().Items.push_back(this);
}

TQXWorkFlowActionClient::~TQXWorkFlowActionClient() {
  std::lock_guard lock(action_clients().Lock);
  // Leaves the list before the members are destroyed, so a search under the list lock does not
  // reach a client whose actions are gone.
  std::erase(action_clients().Items, this);
}

void TQXWorkFlowActionClient::ClearActions() {
  std::lock_guard lock(FActionsLock);
  FActions.clear();
}

int TQXWorkFlowActionClient::AddAction(const TQXWorkFlowAction& AAction) {
  std::lock_guard lock(FActionsLock);
  FActions.push_back(AAction);
  // The index stays right until ClearActions, as actions are only appended.
  return static_cast<int>(FActions.size()) - 1;
}

std::vector<TQXWorkFlowAction> TQXWorkFlowActionClient::Actions() const {
  std::lock_guard lock(FActionsLock);
  return FActions;
}

bool TQXWorkFlowActionClient::ExecuteAction(const std::string& AActionIdent, IQXWorkFlowTask* ATask,
                                            const TNamedVariantList& AActionConfigData,
                                            const TQXWorkFlowNode& AWorkFlowNode, std::string& AWorkFlowActionState) {
  TQXWorkFlowActionClient* owner = nullptr;
  TQXWorkFlowAction action;
  {
    std::lock_guard lock(action_clients().Lock);
    // The first client in order of construction that offers the identifier wins; a later one with
    // the same identifier is not reached.
    for (TQXWorkFlowActionClient* client : action_clients().Items) {
      std::lock_guard actions_lock(client->FActionsLock);
      auto it = std::find_if(client->FActions.begin(), client->FActions.end(),
                             [&](const TQXWorkFlowAction& A) { return A.Identifier == AActionIdent; });
      if (it == client->FActions.end()) continue;
      owner = client;
      // A copy, because the client's list may change once the locks are released.
      action = *it;
      break;
    }
  }
  // The client lives on while the engine runs its actions: the host drains the engine's worker
  // before any module is shut down.
  if (!owner) return false;
  TNamedVariantList args;
  args.Add(Variant(AActionIdent), "AActionIdent");
  owner->LogCall("Execute", args);
  // A client without a handler still counts as found: the answer is true and the state stays as
  // passed in, which the engine, starting from an empty state, logs as a failure.
  if (owner->OnExecute) owner->OnExecute(*owner, action, ATask, AActionConfigData, AWorkFlowNode, AWorkFlowActionState);
  return true;
}

std::vector<TQXWorkFlowAction> TQXWorkFlowActionClient::AllActions() {
  std::vector<TQXWorkFlowAction> all;
  std::lock_guard lock(action_clients().Lock);
  for (TQXWorkFlowActionClient* client : action_clients().Items) {
    std::lock_guard actions_lock(client->FActionsLock);
    all.insert(all.end(), client->FActions.begin(), client->FActions.end());
  }
  return all;
}

TQXWorkFlowEnvironmentClassClient::TQXWorkFlowEnvironmentClassClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXWorkFlowEnvironmentClassClient::~TQXWorkFlowEnvironmentClassClient() = default;

int TQXWorkFlowEnvironmentClassClient::AddEnvironmentClass(const TQXWorkFlowEnvironmentClass& AValue) {
  FClasses.push_back(AValue);
  return static_cast<int>(FClasses.size()) - 1;
}

}  // namespace qx
