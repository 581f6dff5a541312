#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/export.h"
#include "host/services/workflow.h"

namespace qx {

class THostContext;

// The values of a task environment, in the order added.
class QXHOST_API TWorkFlowTaskEnvironment : public TInterfacedObject<IQXWorkFlowTaskEnvironment> {
 public:
  void Do_AddValue(const std::string& AName, const Variant& AValue, const std::string& ACaption,
                   const std::string& AValueClass, bool AFlag) override;
  bool Get_HasValue(const std::string& AName) override { return IndexOf(AName) >= 0; }
  Variant Get_Value(const std::string& AName) override;
  int32_t Get_Count() override;
  std::string Get_Name(int32_t AIndex) override;
  Variant Get_ValueAt(int32_t AIndex) override;
  std::string Get_Caption(int32_t AIndex) override;
  std::string Get_ValueClass(int32_t AIndex) override;

  // One "NAME=VALUE" line per value.
  std::string AsText();

 private:
  struct TValue {
    std::string Name;
    Variant Value;
    std::string Caption;
    std::string ValueClass;
    bool Flag = false;
  };
  int IndexOf(const std::string& AName);
  std::mutex FLock;
  std::vector<TValue> FValues;
};

// The parameters of an action as stored in "workflow_actions"."params": NAME=VALUE entries separated
// by line breaks or ";", "true"/"false" (any case) as Booleans, everything else as text; an entry
// without a name before "=" is refused (Exception naming the entry).
QXHOST_API TNamedVariantList ParseWorkFlowActionParams(const std::string& AText);

// The host's workflow engine over the tables "workflow_workflows" and "workflow_actions" (the
// definitions), "workflow_tasks" and "workflow_tasklog" (what ran) of a host context's database.
// A run is queued and carried out on the engine's one worker thread, task after task in the order
// queued. A task is one unit of work on the database: it waits for every other unit to end, and
// each action runs in a unit of its own inside it. The actions run in their order; an action that
// ends in a state other than "GO", raises or is offered by no module stops the task ("failed",
// with the message), and what that action changed is rolled back; what earlier actions did stays.
// The task and each action are logged whatever the outcome. A run started inside an open unit of
// work (a save, or an action of a task) waits for the outermost unit to commit and is dropped when
// it is rolled back: a workflow never runs for changes that were not kept.
class QXHOST_API TWorkFlowEngineService : public TInterfacedObject<IExtFuncPluginWorkFlow> {
 public:
  explicit TWorkFlowEngineService(THostContext& AContext);
  // Stops the worker after the queued tasks.
  ~TWorkFlowEngineService() override;

  IntfPtr<IQXWorkFlowTaskEnvironment> Do_CreateTaskEnvironment() override;
  bool Do_RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment,
                      int64_t& ARunNumber) override;
  int64_t Do_RunAction(const std::string& AActionIdent, const TNamedVariantList& AConfig,
                       IQXWorkFlowTaskEnvironment* AEnvironment) override;
  void Do_WaitIdle() override;

  // Runs the queued tasks (and those they start), then ends the worker; runs started by other
  // threads from then on are refused (Exception). Idempotent.
  void Stop();

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  struct TStep {
    std::string ActionIdent;
    TNamedVariantList Config;
  };
  struct TQueuedTask {
    int64_t RunNumber = 0;
    int64_t WorkFlowID = 0;
    std::string WorkFlowIdent;
    // Set for a single-action run; a workflow's steps are read when the task starts.
    std::vector<TStep> Steps;
    bool StepsGiven = false;
    IntfPtr<IQXWorkFlowTaskEnvironment> Environment;
  };
  class TPendingRun;
  // Shared with the runs that wait for their unit of work, which may outlive the engine.
  struct TEngineLink {
    std::mutex Lock;
    TWorkFlowEngineService* Engine;
  };
  int64_t Queue(TQueuedTask ATask);
  // Hands ATask to the worker.
  void Enqueue(TQueuedTask ATask);
  void WorkerLoop();
  void RunTask(TQueuedTask& ATask);

  THostContext& FContext;
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::deque<TQueuedTask> FQueue;
  bool FBusy = false;
  bool FStopping = false;
  int64_t FLastRunNumber = 0;
  std::thread FWorker;
  std::thread::id FWorkerID;
  std::shared_ptr<TEngineLink> FLink;
};

// Offers a TWorkFlowEngineService over AContext's database to the modules of AContext's host,
// stopped before the host shuts its modules down, and answers it.
QXHOST_API IntfPtr<TWorkFlowEngineService> RegisterWorkFlowEngineService(THostContext& AContext);

}  // namespace qx
