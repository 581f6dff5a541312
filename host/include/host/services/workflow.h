#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/ext_func.h"
#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/plugin_client.h"
#include "host/variant.h"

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

// The named values a workflow task carries (the focused order, a new bill's id, ...), in the order
// they were added. Names compare case-insensitively. Made by the workflow engine; used by the
// thread that runs the task, or by the one that fills it before the start.
class IQXWorkFlowTaskEnvironment : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5E0B7A61-2C4D-4E8F-9A13-7B6C0D2E4F58}");
  // Adds a value, or gives the value of that name the new value, caption and class.
  virtual void Do_AddValue(const std::string& AName, const Variant& AValue, const std::string& ACaption,
                           const std::string& AValueClass, bool AFlag) = 0;
  virtual bool Get_HasValue(const std::string& AName) = 0;
  // Null when there is no value of that name.
  virtual Variant Get_Value(const std::string& AName) = 0;
  virtual int32_t Get_Count() = 0;
  virtual std::string Get_Name(int32_t AIndex) = 0;
  virtual Variant Get_ValueAt(int32_t AIndex) = 0;
  virtual std::string Get_Caption(int32_t AIndex) = 0;
  virtual std::string Get_ValueClass(int32_t AIndex) = 0;

 protected:
  ~IQXWorkFlowTaskEnvironment() = default;
};

// A running workflow task as its actions see it. Implemented by the workflow engine.
class IQXWorkFlowTask : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{9C3F1D27-5B8A-4A60-8E42-1F7D3C6B2A95}");
  virtual int64_t Get_TaskID() = 0;
  virtual IntfPtr<IQXWorkFlowTaskEnvironment> Get_Environment() = 0;
  // Adds a line to the log of the action that runs.
  virtual void Do_Log(const std::string& AText) = 0;

 protected:
  ~IQXWorkFlowTask() = default;
};

// Where an action stands in its workflow: its place (from 1) and the workflow it belongs to.
struct TQXWorkFlowNode {
  int32_t Index = 0;
  std::string WorkFlowIdent;
  std::string ActionIdentifier;
};

// AName when AEnvironment has no value of that name, else AName followed by the first number from 1
// that makes it new ("NEWBILLID", "NEWBILLID1", ...).
QXHOST_API std::string MakeUniqueNameVarName(IQXWorkFlowTaskEnvironment& AEnvironment, const std::string& AName);
// The same for captions: ACaption, else ACaption followed by " (n)".
QXHOST_API std::string MakeUniqueCaption(IQXWorkFlowTaskEnvironment& AEnvironment, const std::string& ACaption);

// The workflow engine's ext-function interface. Workflows are stored definitions (an identifier, a
// caption and a sequence of actions with their parameters); each run is a task with an environment,
// run on the engine's worker thread, each task and action logged with its outcome.
class IExtFuncPluginWorkFlow : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{2B7E4C19-6D3A-4F85-B0C2-8A9E1F5D7C36}");
  // A new, empty environment for a task.
  virtual IntfPtr<IQXWorkFlowTaskEnvironment> Do_CreateTaskEnvironment() = 0;
  // Queues a task of the workflow AWorkFlowIdent in AEnvironment (taken over) for the worker and
  // answers true with the run's number in ARunNumber; false, queuing nothing, when no workflow has
  // that identifier. Started inside a unit of work on the database, the task is queued when the
  // outermost unit commits and dropped when it is rolled back.
  virtual bool Do_RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment,
                              int64_t& ARunNumber) = 0;
  // Queues a task of one action AActionIdent with the parameters AConfig, as a workflow holding
  // only that action would run it, under the same rule; answers the run's number.
  virtual int64_t Do_RunAction(const std::string& AActionIdent, const TNamedVariantList& AConfig,
                               IQXWorkFlowTaskEnvironment* AEnvironment) = 0;
  // Waits until every task queued so far has ended. Never call it inside a unit of work.
  virtual void Do_WaitIdle() = 0;

 protected:
  ~IExtFuncPluginWorkFlow() = default;
};

// The workflow plug-in client on a data module: the way to the workflow engine.
class QXHOST_API TWorkFlowPlugin : public TPluginClientBase {
 public:
  TWorkFlowPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TWorkFlowPlugin() override;

  // True when a workflow engine runs.
  bool IsActive() { return IsAvailable(); }
  // A new task environment; raises Exception when no engine runs.
  IntfPtr<IQXWorkFlowTaskEnvironment> CreateTaskEnvironment();
  // Starts the workflow AWorkFlowIdent in AEnvironment; false when no engine runs or it has no
  // such workflow. ARunNumber receives the run's number (-1 when none started).
  bool RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment);
  bool RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment, int64_t& ARunNumber);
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

class TQXWorkFlowActionClient;

// Runs the action AItem of ASender in the task ATask with its parameters AActionConfigData; sets
// AWorkFlowActionState to the result state reached ("GO" lets the workflow go on). An exception
// stops the task with its message.
using TQXWorkFlowActionExecuteEvent =
    std::function<void(TQXWorkFlowActionClient& ASender, const TQXWorkFlowAction& AItem, IQXWorkFlowTask* ATask,
                       const TNamedVariantList& AActionConfigData, const TQXWorkFlowNode& AWorkFlowNode,
                       std::string& AWorkFlowActionState)>;

// The workflow action client on a data module: the actions a module offers to workflows. Every
// live client is known host-wide, so the workflow engine finds an action by its identifier. The
// actions may be read from the engine's worker while the module replaces them.
class QXHOST_API TQXWorkFlowActionClient : public TPluginClientBase {
 public:
  TQXWorkFlowActionClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXWorkFlowActionClient() override;

  void ClearActions();
  int AddAction(const TQXWorkFlowAction& AAction);
  // A copy of the actions, in the order added.
  std::vector<TQXWorkFlowAction> Actions() const;

  TQXWorkFlowActionExecuteEvent OnExecute;

  // Runs the action of that identifier of the first live client offering it (through its
  // OnExecute); false, running nothing, when no client offers it.
  static bool ExecuteAction(const std::string& AActionIdent, IQXWorkFlowTask* ATask,
                            const TNamedVariantList& AActionConfigData, const TQXWorkFlowNode& AWorkFlowNode,
                            std::string& AWorkFlowActionState);
  // The actions of every live client, in the order the clients were made.
  static std::vector<TQXWorkFlowAction> AllActions();

 private:
  mutable std::mutex FActionsLock;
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
