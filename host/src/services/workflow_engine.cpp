/*
 * Runs workflows for the modules on one worker thread and logs them in the database. A start
 * request gets its run number at once; the run enters the queue straight away or, when a unit of
 * work is open, joins that unit and enters the queue at the outermost commit. The worker takes one
 * task at a time, runs each step's action in a nested unit and writes the log row after that unit
 * has ended. The queue, the flags and the run counter share FLock, which is not held while a task
 * runs or the database is queried.
 */
#include <exception>
#include <memory>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/text.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "recordset/unit_of_work.h"
#include "services/scoped_statement.h"
#include "services/workflow_engine_stand_in.h"

namespace qx {
namespace {

// Compared exactly, so an action that answers "go" has failed.
constexpr const char* kGo = "GO";

// The message of a caught error, "an unknown error" for anything thrown that is not an exception.
std::string error_text(std::exception_ptr AError) { return ExceptionMessage(AError, "an unknown error"); }

// The task as its actions see it: the environment and the log lines of the action that runs.
class TWorkFlowTask : public TInterfacedObject<IQXWorkFlowTask> {
 public:
  TWorkFlowTask(int64_t ATaskID, IntfPtr<IQXWorkFlowTaskEnvironment> AEnvironment)
      : FTaskID(ATaskID), FEnvironment(std::move(AEnvironment)) {}
  int64_t Get_TaskID() override { return FTaskID; }
  IntfPtr<IQXWorkFlowTaskEnvironment> Get_Environment() override { return FEnvironment; }
  void Do_Log(const std::string& AText) override { FLines.push_back(AText); }
  // The lines logged since the last call.
  std::vector<std::string> TakeLines() { return std::exchange(FLines, {}); }

 private:
  int64_t FTaskID;
  IntfPtr<IQXWorkFlowTaskEnvironment> FEnvironment;
  std::vector<std::string> FLines;
};

std::string join_lines(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

void TWorkFlowTaskEnvironment::Do_AddValue(const std::string& AName, const Variant& AValue, const std::string& ACaption,
                                           const std::string& AValueClass, bool AFlag) {
  std::lock_guard lock(FLock);
  // A name already present, in any letter case, is overwritten where it stands, so an index held
  // by a caller keeps pointing at the same name.
  for (TValue& value : FValues)
    if (SameText(value.Name, AName)) {
      value = {AName, AValue, ACaption, AValueClass, AFlag};
      return;
    }
  FValues.push_back({AName, AValue, ACaption, AValueClass, AFlag});
}

// Takes FLock itself, so it must not be called with the lock held.
int TWorkFlowTaskEnvironment::IndexOf(const std::string& AName) {
  std::lock_guard lock(FLock);
  for (size_t i = 0; i < FValues.size(); ++i)
    if (SameText(FValues[i].Name, AName)) return static_cast<int>(i);
  return -1;
}

Variant TWorkFlowTaskEnvironment::Get_Value(const std::string& AName) {
  const int index = IndexOf(AName);
  // The lock is free between the two calls, but the index stays valid because values are replaced
  // or appended and not removed.
  return index < 0 ? Variant::Null() : Get_ValueAt(index);
}

int32_t TWorkFlowTaskEnvironment::Get_Count() {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FValues.size());
}

std::string TWorkFlowTaskEnvironment::Get_Name(int32_t AIndex) {
  std::lock_guard lock(FLock);
  return AIndex >= 0 && AIndex < static_cast<int32_t>(FValues.size()) ? FValues[AIndex].Name : std::string();
}

Variant TWorkFlowTaskEnvironment::Get_ValueAt(int32_t AIndex) {
  std::lock_guard lock(FLock);
  return AIndex >= 0 && AIndex < static_cast<int32_t>(FValues.size()) ? FValues[AIndex].Value : Variant::Null();
}

std::string TWorkFlowTaskEnvironment::Get_Caption(int32_t AIndex) {
  std::lock_guard lock(FLock);
  return AIndex >= 0 && AIndex < static_cast<int32_t>(FValues.size()) ? FValues[AIndex].Caption : std::string();
}

std::string TWorkFlowTaskEnvironment::Get_ValueClass(int32_t AIndex) {
  std::lock_guard lock(FLock);
  return AIndex >= 0 && AIndex < static_cast<int32_t>(FValues.size()) ? FValues[AIndex].ValueClass : std::string();
}

std::string TWorkFlowTaskEnvironment::AsText() {
  std::lock_guard lock(FLock);
  std::string text;
  for (const TValue& value : FValues) text += value.Name + "=" + VarToStr(value.Value) + "\n";
  return text;
}

TNamedVariantList ParseWorkFlowActionParams(const std::string& AText) {
  TNamedVariantList params;
  size_t start = 0;
  int line_number = 0;
  // The bound is inclusive: a start equal to the size yields one last empty entry, which is
  // skipped, and then start passes the size and the loop ends. An empty text takes this path and
  // gives no parameters.
  while (start <= AText.size()) {
    size_t end = AText.find_first_of("\n;", start);
    if (end == std::string::npos) end = AText.size();
    // Blank entries count too, and so do those split by ";": in "x=1;novalue" the bad entry is
    // number 2.
    ++line_number;
    const std::string_view line = Trim(std::string_view(AText).substr(start, end - start), " \t\r");
    start = end + 1;
    if (line.empty()) continue;
    // Only the first "=" splits, so "Text=a=b" gives Text the value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
      throw Exception("workflow_actions.params, entry " + std::to_string(line_number) + ": '" + std::string(line) +
                      "' is not NAME=VALUE");
    const std::string name(Trim(line.substr(0, equals)));
    const std::string value(Trim(line.substr(equals + 1)));
    if (SameText(value, "true") || SameText(value, "false"))
      params.Add(Variant(SameText(value, "true")), name);
    else
      params.Add(Variant(value), name);
  }
  return params;
}

// A run started inside a unit of work: it moves to the enclosing unit when its own commits, is
// queued when the outermost one commits and dropped when any of them is rolled back.
class TWorkFlowEngineService::TPendingRun final : public recordset::TUnitOfWorkParticipant {
 public:
  TPendingRun(std::shared_ptr<TEngineLink> ALink, TQueuedTask ATask)
      : FLink(std::move(ALink)), FTask(std::move(ATask)) {}
  void UnitCommitted(recordset::TUnitOfWork&, recordset::TUnitOfWork* AParent) override {
    if (AParent) {
      AParent->Join(this);
      return;
    }
    // Declared before the lock, so the lock is released first and only then is this object
    // deleted, which may drop the last reference to the link that holds the mutex.
    std::unique_ptr<TPendingRun> self(this);
    std::lock_guard lock(FLink->Lock);
    // Null once the engine is gone; the run is then dropped.
    if (FLink->Engine) FLink->Engine->Enqueue(std::move(FTask));
  }
  void UnitRolledBack(recordset::TUnitOfWork&) override { delete this; }

 private:
  std::shared_ptr<TEngineLink> FLink;
  TQueuedTask FTask;
};

TWorkFlowEngineService::TWorkFlowEngineService(THostContext& AContext)
    : FContext(AContext), FLink(std::make_shared<TEngineLink>()) {
  FLink->Engine = this;
  FWorker = std::thread([this] { WorkerLoop(); });
  FWorkerID = FWorker.get_id();
}

// Stop comes first: runs started by the last tasks still need the link to reach the queue.
// Clearing it under the link's lock waits for a commit that is just handing over a run.
TWorkFlowEngineService::~TWorkFlowEngineService() {
  Stop();
  std::lock_guard lock(FLink->Lock);
  FLink->Engine = nullptr;
}

bool TWorkFlowEngineService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginWorkFlow>::DoQueryInterface(AIID, AObj);
}

IntfPtr<IQXWorkFlowTaskEnvironment> TWorkFlowEngineService::Do_CreateTaskEnvironment() {
  return IntfPtr<IQXWorkFlowTaskEnvironment>(new TWorkFlowTaskEnvironment());
}

bool TWorkFlowEngineService::Do_RunWorkFlow(const std::string& AWorkFlowIdent, IQXWorkFlowTaskEnvironment* AEnvironment,
                                            int64_t& ARunNumber) {
  ARunNumber = -1;
  int64_t workflow_id = 0;
  {
    db::Database& database = FContext.Database();
    std::lock_guard lock(database.Mutex());
    TScopedStatement query(database, "SELECT id FROM workflow_workflows WHERE identifier = ? ORDER BY id LIMIT 1",
                           {Variant(AWorkFlowIdent)});
    if (!query.Step()) return false;
    workflow_id = query.ColumnInt64(0);
  }
  TQueuedTask task;
  task.WorkFlowID = workflow_id;
  task.WorkFlowIdent = AWorkFlowIdent;
  task.Environment = IntfPtr<IQXWorkFlowTaskEnvironment>(AEnvironment);
  ARunNumber = Queue(std::move(task));
  return true;
}

int64_t TWorkFlowEngineService::Do_RunAction(const std::string& AActionIdent, const TNamedVariantList& AConfig,
                                             IQXWorkFlowTaskEnvironment* AEnvironment) {
  TQueuedTask task;
  TStep step;
  step.ActionIdent = AActionIdent;
  step.Config.Assign(AConfig);
  task.Steps.push_back(std::move(step));
  // Keeps RunTask from looking up steps by WorkFlowID, which stays 0 here. Whether a module offers
  // the action shows only when the task runs.
  task.StepsGiven = true;
  task.Environment = IntfPtr<IQXWorkFlowTaskEnvironment>(AEnvironment);
  return Queue(std::move(task));
}

int64_t TWorkFlowEngineService::Queue(TQueuedTask ATask) {
  if (!ATask.Environment) ATask.Environment = Do_CreateTaskEnvironment();
  std::unique_lock lock(FLock);
  // While it stops, the engine still takes the runs its own tasks start, so that they end too.
  if (FStopping && std::this_thread::get_id() != FWorkerID) throw Exception("the workflow engine has stopped");
  // 0 means the table has not been read yet. The lock is given up for the query, so FLock is not
  // held while waiting for the database mutex.
  if (FLastRunNumber == 0) {
    // Run numbers go on from the tasks an earlier run of the host logged.
    lock.unlock();
    int64_t last = 0;
    {
      db::Database& database = FContext.Database();
      std::lock_guard db_lock(database.Mutex());
      TScopedStatement query(database, "SELECT COALESCE(MAX(runnumber), 0) FROM workflow_tasks");
      if (query.Step()) last = query.ColumnInt64(0);
    }
    lock.lock();
    // Another thread may have numbered runs meanwhile: if both read 10 and the other has handed
    // out 11, the counter stays at 11 and this run gets 12.
    if (FLastRunNumber < last) FLastRunNumber = last;
  }
  ATask.RunNumber = ++FLastRunNumber;
  const int64_t run = ATask.RunNumber;
  lock.unlock();
  if (recordset::TUnitOfWork* unit = recordset::CurrentUnitOfWork(FContext.Database())) {
    // The unique_ptr frees the run if Join throws; once joined, the run deletes itself when its
    // last unit ends, so ownership is let go.
    auto pending = std::make_unique<TPendingRun>(FLink, std::move(ATask));
    unit->Join(pending.get());
    pending.release();
    return run;
  }
  Enqueue(std::move(ATask));
  return run;
}

void TWorkFlowEngineService::Enqueue(TQueuedTask ATask) {
  std::lock_guard lock(FLock);
  FQueue.push_back(std::move(ATask));
  FWake.notify_one();
}

void TWorkFlowEngineService::Do_WaitIdle() {
  // An action that waited here would wait for its own task to end.
  if (std::this_thread::get_id() == FWorkerID) return;
  std::unique_lock lock(FLock);
  // A run still waiting for its unit to commit is neither in the queue nor with the worker, so it
  // is not waited for.
  FIdle.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

void TWorkFlowEngineService::Stop() {
  {
    std::lock_guard lock(FLock);
    if (FStopping) return;
    FStopping = true;
  }
  FWake.notify_one();
  if (FWorker.joinable()) FWorker.join();
}

void TWorkFlowEngineService::WorkerLoop() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
    // Reached with an empty queue only when stopping, so tasks still queued are run first.
    if (FQueue.empty()) break;
    TQueuedTask task = std::move(FQueue.front());
    FQueue.pop_front();
    // Set before the lock is released; otherwise Do_WaitIdle could see an empty queue and return
    // while the task runs.
    FBusy = true;
    lock.unlock();
    try {
      RunTask(task);
    } catch (...) {
      // Only the engine's own rows failed to be written; the next task is tried all the same.
    }
    // Let go before the engine reports idle, so a waiting caller does not find the task still
    // holding its environment.
    task.Environment = nullptr;
    lock.lock();
    FBusy = false;
    // Runs the task started were queued by its commit, so they are already in the queue here and
    // keep the waiters asleep.
    if (FQueue.empty()) FIdle.notify_all();
  }
  FIdle.notify_all();
}

void TWorkFlowEngineService::RunTask(TQueuedTask& ATask) {
  db::Database& database = FContext.Database();
  // The whole task is one unit: it starts when no other thread's unit is open, and no other
  // thread writes while it runs.
  recordset::TUnitOfWork task_unit(database);
  // Read now rather than at the start request, so changes made to the definition in between take
  // effect.
  if (!ATask.StepsGiven) {
    std::lock_guard lock(database.Mutex());
    TScopedStatement query(
        database, "SELECT actionident, params FROM workflow_actions WHERE workflowid = ? ORDER BY actionorder, id",
        {IntValue(ATask.WorkFlowID)});
    while (query.Step()) {
      TStep step;
      step.ActionIdent = VarToStr(query.Column(0));
      // A step whose parameters do not read keeps the text to fail with when its turn comes.
      try {
        step.Config = ParseWorkFlowActionParams(VarToStr(query.Column(1)));
      } catch (const Exception& e) {
        step.Config.Add(Variant(std::string(e.what())), "@error");
      }
      ATask.Steps.push_back(std::move(step));
    }
  }
  // An environment of another class is logged as empty text. The text is taken before the first
  // action, so values the actions add are missing from it.
  auto* environment = dynamic_cast<TWorkFlowTaskEnvironment*>(ATask.Environment.get());
  const Variant now(Now());
  int64_t task_id = 0;
  {
    std::lock_guard lock(database.Mutex());
    TScopedStatement insert(
        database,
        "INSERT INTO workflow_tasks (globalrecuid, creadate, lastchangedtsp, runnumber, workflowid, "
        "workflowident, environment, state, message, startdate) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "'running', '', ?)",
        {Variant(GUIDToString(CreateGUID())), now, now, IntValue(ATask.RunNumber), IntValue(ATask.WorkFlowID),
         Variant(ATask.WorkFlowIdent), Variant(environment ? environment->AsText() : std::string()), now});
    insert.Run();
    // Read under the same lock as the insert, before another row can change it.
    task_id = database.LastInsertRowID();
    database.NoteTableChanged("workflow_tasks");
  }
  IntfPtr<TWorkFlowTask> task(new TWorkFlowTask(task_id, ATask.Environment));

  std::string task_state = "done";
  std::string task_message;
  for (size_t i = 0; i < ATask.Steps.size(); ++i) {
    const TStep& step = ATask.Steps[i];
    // The position counts from 1 in run order, whatever actionorder holds: stored orders 10 and 20
    // give 1 and 2, in the log as well.
    const TQXWorkFlowNode node{static_cast<int32_t>(i + 1), ATask.WorkFlowIdent, step.ActionIdent};
    // Fresh for each step, so a GO from the step before cannot carry over.
    std::string state;
    std::string failure;
    {
      recordset::TUnitOfWork action_unit(database);
      try {
        if (const int error = step.Config.IndexOf("@error"); error >= 0)
          failure = VarToStr(step.Config.Value(error));
        else if (!TQXWorkFlowActionClient::ExecuteAction(step.ActionIdent, task.get(), step.Config, node, state))
          failure = "unknown action '" + step.ActionIdent + "'";
        else if (state != kGo)
          failure = "action '" + step.ActionIdent + "' ended in state " + (state.empty() ? "(none)" : state);
      } catch (...) {
        failure = error_text(std::current_exception());
        // A state set before the raise is not logged as the outcome.
        state.clear();
      }
      // Commit hands the runs the action started on to the task's unit; Rollback drops them
      // together with the action's changes.
      if (failure.empty())
        action_unit.Commit();
      else
        action_unit.Rollback();
    }
    // The action's unit is closed by now, so the lines and the log row outlast its rollback.
    std::vector<std::string> lines = task->TakeLines();
    if (!failure.empty()) lines.push_back(failure);
    {
      std::lock_guard lock(database.Mutex());
      const Variant stamp(Now());
      TScopedStatement insert(
          database,
          "INSERT INTO workflow_tasklog (globalrecuid, creadate, lastchangedtsp, taskid, actionorder, "
          "actionident, state, message) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {Variant(GUIDToString(CreateGUID())), stamp, stamp, IntValue(task_id), IntValue(node.Index),
           Variant(step.ActionIdent), Variant(state), Variant(join_lines(lines))});
      insert.Run();
      database.NoteTableChanged("workflow_tasklog");
    }
    if (!failure.empty()) {
      task_state = "failed";
      task_message = failure;
      break;
    }
  }
  {
    std::lock_guard lock(database.Mutex());
    const Variant stamp(Now());
    TScopedStatement update(
        database, "UPDATE workflow_tasks SET state = ?, message = ?, enddate = ?, lastchangedtsp = ? WHERE id = ?",
        {Variant(task_state), Variant(task_message), stamp, stamp, IntValue(task_id)});
    update.Run();
    database.NoteTableChanged("workflow_tasks");
  }
  // A failed task commits too, which keeps its log, the changes of the earlier steps and the runs
  // they started.
  task_unit.Commit();
}

IntfPtr<TWorkFlowEngineService> RegisterWorkFlowEngineService(THostContext& AContext) {
  IntfPtr<TWorkFlowEngineService> service(new TWorkFlowEngineService(AContext));
  AContext.Plugins().RegisterService("workflow", IntfPtr<IExtFuncPlugin>(service));
  // A task still queued runs module code: it must end before any module hears of the shutdown.
  TWorkFlowEngineService* engine = service.get();
  // The step holds a plain pointer, so the engine must still be alive when the host runs its
  // shutdown steps. The Stop in the destructor then returns at once.
  AContext.Plugins().AddShutdownStep([engine] { engine->Stop(); });
  return service;
}

}  // namespace qx
