/*
 * Checks the workflow engine over a test host and its database: workflows are defined as rows, run
 * through the engine and judged by the task, log and response type rows they leave. The fixture's
 * actions leave traces in two places, rows that a rollback removes and an in-memory list that it
 * does not, so a test can tell an action that never ran from one that was undone. Actions run on
 * the engine's worker thread, so tests wait for idle or stop the engine before they read results.
 * The parameter parser is tested without a host.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/services/workflow.h"
#include "host/transaction.h"
#include "host_context.h"
#include "services/scoped_statement.h"
#include "services/workflow_engine_stand_in.h"
#include "support/test_host.h"

namespace qx {
namespace {

// Actions of a test: each writes a response type row named after it (so that a rollback shows),
// then does what its name says.
class WorkFlowEngineTest : public ::testing::Test {
 protected:
  WorkFlowEngineTest() {
    Client = std::make_unique<TQXWorkFlowActionClient>(nullptr, &Host.DataModule());
    // There is no action "unknown" here, which the failure test relies on.
    for (const char* ident : {"write", "raise", "stuck", "publish", "chain"}) Client->AddAction({ident, ident});
    Client->OnExecute = [this](TQXWorkFlowActionClient&, const TQXWorkFlowAction& AItem, IQXWorkFlowTask* ATask,
                               const TNamedVariantList& AConfig, const TQXWorkFlowNode& ANode, std::string& AState) {
      Ran.push_back(AItem.Identifier + "@" + std::to_string(ANode.Index));
      Write(AItem.Identifier + ":" + VarToStr(AConfig.ValueByName("what")));
      ATask->Do_Log("ran " + AItem.Identifier);
      if (AItem.Identifier == "raise") throw Exception("the action refused");
      if (AItem.Identifier == "publish") {
        IntfPtr<IQXWorkFlowTaskEnvironment> environment = ATask->Get_Environment();
        // The name is made unique, the caption is not: a second publish adds NEWBILLID1 with the
        // same caption.
        environment->Do_AddValue(MakeUniqueNameVarName(*environment, "NEWBILLID"), Variant(7), "Neue Rechnung DBID",
                                 "INT@BILL_LIST.ID", true);
      }
      if (AItem.Identifier == "chain") {
        int64_t run = 0;
        // The call returns before the next workflow runs, as this action's unit is still open. An
        // unknown workflow ends this action in a state other than GO, so it shows as a failure.
        if (!Engine().Do_RunWorkFlow(VarToStr(AConfig.ValueByName("next")), nullptr, run)) AState = "no next";
        // Without a state parameter this stays empty and becomes GO below.
        if (AState.empty()) AState = VarToStr(AConfig.ValueByName("state"));
      }
      if (AState.empty()) AState = AItem.Identifier == "stuck" ? "FAILED" : "GO";
    };
  }
  void Write(const std::string& AText) {
    db::Database& database = Host.Database();
    std::lock_guard lock(database.Mutex());
    TScopedStatement insert(database, "INSERT INTO crm_responsetypes (descr) VALUES (?)", {Variant(AText)});
    insert.Run();
  }
  std::vector<std::string> Written() {
    std::vector<std::string> rows;
    db::Database& database = Host.Database();
    std::lock_guard lock(database.Mutex());
    TScopedStatement query(database, "SELECT descr FROM crm_responsetypes WHERE id > 3 ORDER BY id");
    while (query.Step()) rows.push_back(VarToStr(query.Column(0)));
    return rows;
  }
  // A stored workflow AIdent of the actions (identifier, params) in order.
  void Define(const std::string& AIdent, const std::vector<std::pair<std::string, std::string>>& AActions) {
    const int64_t id = Host.Insert("workflow_workflows", {{"identifier", Variant(AIdent)}, {"descr", Variant(AIdent)}});
    int order = 0;
    for (const auto& [action, params] : AActions)
      Host.Insert("workflow_actions", {{"workflowid", Variant(static_cast<long long>(id))},
                                       {"actionorder", Variant(++order)},
                                       {"actionident", Variant(action)},
                                       {"params", Variant(params)}});
  }
  // Runs AIdent and answers the task's state and message.
  std::pair<std::string, std::string> Run(const std::string& AIdent) {
    int64_t run = 0;
    EXPECT_TRUE(Engine().Do_RunWorkFlow(AIdent, nullptr, run)) << AIdent;
    // The run is only queued at this point; without the wait the queries could read a task that
    // has not ended.
    Engine().Do_WaitIdle();
    return {Host.QueryText("SELECT state FROM workflow_tasks WHERE runnumber = " + std::to_string(run)),
            Host.QueryText("SELECT message FROM workflow_tasks WHERE runnumber = " + std::to_string(run))};
  }
  std::vector<std::string> Log() {
    std::vector<std::string> rows;
    db::Database& database = Host.Database();
    std::lock_guard lock(database.Mutex());
    TScopedStatement query(database,
                           "SELECT actionorder, actionident, state, message FROM workflow_tasklog ORDER BY id");
    while (query.Step())
      rows.push_back(std::to_string(query.ColumnInt64(0)) + " " + VarToStr(query.Column(1)) + " " +
                     VarToStr(query.Column(2)) + " " + VarToStr(query.Column(3)));
    return rows;
  }
  TWorkFlowEngineService& Engine() { return *Host.StandIns.WorkFlow; }

  // Declared before Client, so the client is destroyed while the host it was built on still
  // exists.
  test::TTestHost Host;
  std::unique_ptr<TQXWorkFlowActionClient> Client;
  std::vector<std::string> Ran;
};

TEST_F(WorkFlowEngineTest, ActionsRunInTheirOrderWithTheirParametersAndEachIsLogged) {
  Define("ZWEI", {{"write", "what=first"}, {"publish", "what=second;flag=true"}});
  EXPECT_EQ(Run("ZWEI"), (std::pair<std::string, std::string>{"done", ""}));
  EXPECT_EQ(Ran, (std::vector<std::string>{"write@1", "publish@2"}));
  EXPECT_EQ(Written(), (std::vector<std::string>{"write:first", "publish:second"}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 write GO ran write", "2 publish GO ran publish"}));
  EXPECT_EQ(Host.QueryText("SELECT workflowident FROM workflow_tasks"), "ZWEI");
}

TEST_F(WorkFlowEngineTest, AnActionThatFailsStopsItsTaskAndOnlyItsOwnChangesAreTakenBack) {
  struct TRow {
    const char* Failing;
    const char* Message;
    const char* LoggedState;
  };
  // Three ways to fail: raising, ending in another state and not being offered by a client. Only
  // the second leaves a state in the log, as the engine clears it after a raise.
  const TRow rows[] = {
      {"raise", "the action refused", ""},
      {"stuck", "action 'stuck' ended in state FAILED", "FAILED"},
      {"unknown", "unknown action 'unknown'", ""},
  };
  int n = 0;
  for (const TRow& r : rows) {
    const std::string ident = "W" + std::to_string(++n);
    // The same action stands before and after the failing one, so the checks can see what was kept
    // and what was never started.
    Define(ident, {{"write", "what=" + ident}, {r.Failing, "what=" + ident}, {"write", "what=never"}});
    Ran.clear();
    EXPECT_EQ(Run(ident), (std::pair<std::string, std::string>{"failed", r.Message})) << r.Failing;
    // An unknown action reaches no handler, so just the first write is in the list.
    EXPECT_EQ(Ran.size(), std::string(r.Failing) == "unknown" ? 1u : 2u) << r.Failing;
    EXPECT_EQ(Written().back(), "write:" + ident) << "the failing action's row is rolled back";
    const std::vector<std::string> log = Log();
    EXPECT_EQ(log.back().substr(0, 2), "2 ") << "nothing after the failing action ran";
    EXPECT_NE(log.back().find(r.Message), std::string::npos) << log.back();
    // An empty logged state is matched by two spaces in a row.
    EXPECT_NE(log.back().find(std::string(" ") + r.LoggedState + " "), std::string::npos) << log.back();
  }
  for (const std::string& row : Written()) EXPECT_EQ(row.find("never"), std::string::npos) << row;
}

TEST_F(WorkFlowEngineTest, AnUnknownWorkflowStartsNothingAndRunsAreNumberedOnAcrossEngines) {
  // Starts at 5 so that the -1 below must come from the engine.
  int64_t run = 5;
  EXPECT_FALSE(Engine().Do_RunWorkFlow("NIEMAND", nullptr, run));
  EXPECT_EQ(run, -1);
  Define("EINS", {{"write", "what=x"}});
  const int64_t first = Engine().Do_RunAction("write", {}, nullptr);
  Engine().Do_WaitIdle();
  ASSERT_TRUE(Engine().Do_RunWorkFlow("EINS", nullptr, run));
  EXPECT_EQ(run, first + 1);
  // The second engine counts on from the highest logged number, first + 1, so that task's row must
  // be there before it is asked.
  Engine().Do_WaitIdle();
  // Another engine on the same database goes on from the runs logged.
  IntfPtr<TWorkFlowEngineService> other(new TWorkFlowEngineService(Host.Context()));
  EXPECT_EQ(other->Do_RunAction("write", {}, nullptr), first + 2);
  other->Stop();
  EXPECT_THROW(other->Do_RunAction("write", {}, nullptr), Exception);
}

TEST_F(WorkFlowEngineTest, AStoppingEngineRunsWhatIsQueuedAndWhatItsTasksStart) {
  Define("ERST", {{"chain", "next=DANN"}});
  Define("DANN", {{"write", "what=dann"}});
  int64_t run = 0;
  ASSERT_TRUE(Engine().Do_RunWorkFlow("ERST", nullptr, run));
  // ERST may still be queued or running here. The run of DANN is started on the worker thread,
  // which a stopping engine still accepts, and is queued by ERST's commit before the worker looks
  // at the queue again.
  Engine().Stop();
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE state = 'done'"), 2);
  EXPECT_EQ(Written().back(), "write:dann");
  // DANN exists, so the refusal comes from the stopped engine and not from the lookup.
  EXPECT_THROW(Engine().Do_RunWorkFlow("DANN", nullptr, run), Exception);
}

TEST_F(WorkFlowEngineTest, ARunStartedInsideAUnitOfWorkWaitsForItsCommitAndGoesWithItsRollback) {
  Define("DANN", {{"write", "what=dann"}});
  // An action whose unit is rolled back takes the run it started with it; one that is kept starts it
  // once its task has ended.
  Define("ZURUECK", {{"chain", "next=DANN;state=FAILED"}});
  Define("WEITER", {{"chain", "next=DANN"}});
  // The chain action does start DANN, then ends in FAILED, and its rollback drops the waiting run
  // before it gets a task row.
  EXPECT_EQ(Run("ZURUECK").first, "failed");
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE workflowident = 'DANN'"), 0);
  // One wait covers both tasks: DANN enters the queue while WEITER still counts as busy.
  EXPECT_EQ(Run("WEITER").first, "done");
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE workflowident = 'DANN'"), 1);

  // Outside the engine: nested units hand the run on; only the outermost commit queues it.
  int64_t run = 0;
  {
    THostTransaction outer;
    {
      THostTransaction inner;
      ASSERT_TRUE(Engine().Do_RunWorkFlow("DANN", nullptr, run));
      inner.Commit();
    }
    // Nothing is queued yet, so this returns at once and the count of 0 is no matter of timing.
    Engine().Do_WaitIdle();
    EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE runnumber = " + std::to_string(run)), 0);
    outer.Commit();
  }
  Engine().Do_WaitIdle();
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE runnumber = " + std::to_string(run)), 1);
  {
    THostTransaction outer;
    {
      THostTransaction inner;
      ASSERT_TRUE(Engine().Do_RunWorkFlow("DANN", nullptr, run));
      inner.Commit();
    }
    // The inner commit has already passed the run to the outer unit, so it goes with the outer
    // rollback although its number was given.
    outer.Rollback();
  }
  Engine().Do_WaitIdle();
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM workflow_tasks WHERE runnumber = " + std::to_string(run)), 0);
}

TEST_F(WorkFlowEngineTest, TheEnvironmentTravelsWithTheTaskAndNamesStayUnique) {
  Define("DOPPELT", {{"publish", ""}, {"publish", ""}});
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = Engine().Do_CreateTaskEnvironment();
  environment->Do_AddValue("SALESID_FOCUSED", Variant(42), "Ausgewählter Auftrag", "INT@SALES_SALES.ID", true);
  int64_t run = 0;
  ASSERT_TRUE(Engine().Do_RunWorkFlow("DOPPELT", environment.get(), run));
  Engine().Do_WaitIdle();
  // One value from the test and one from each publish; the task worked on this same object.
  ASSERT_EQ(environment->Get_Count(), 3);
  EXPECT_EQ(environment->Get_Name(1), "NEWBILLID");
  EXPECT_EQ(environment->Get_Name(2), "NEWBILLID1");
  // Both published values carry the plain caption, so the first numbered one is free.
  EXPECT_EQ(MakeUniqueCaption(*environment, "Neue Rechnung DBID"), "Neue Rechnung DBID (1)");
  EXPECT_EQ(VarToIntDef(environment->Get_Value("salesid_focused"), 0), 42) << "names compare without case";
  // Written before the first action ran, hence without the published names.
  EXPECT_EQ(Host.QueryText("SELECT environment FROM workflow_tasks"), "SALESID_FOCUSED=42\n");
}

TEST(WorkFlowActionParamsTest, EntriesAreNamedValuesWithBooleansAndAMalformedOneIsNamed) {
  // Five entries, one of them blank: the third is trimmed of spaces and the carriage return, the
  // fourth is skipped, and the last keeps everything after its first "=".
  const TNamedVariantList params =
      ParseWorkFlowActionParams("SourceDBIDVar=SALESID_FOCUSED;ExecuteDeliveryVar=false\n Flag = TRUE \r\n\nText=a=b");
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(VarToStr(params.ValueByName("SourceDBIDVar")), "SALESID_FOCUSED");
  EXPECT_EQ(params.ValueByName("ExecuteDeliveryVar").Type(), varBoolean);
  // The default is the opposite of the expected value here and in the next check, so a value not
  // read as a Boolean would show.
  EXPECT_FALSE(VarToBoolDef(params.ValueByName("ExecuteDeliveryVar"), true));
  EXPECT_TRUE(VarToBoolDef(params.ValueByName("Flag"), false));
  EXPECT_EQ(VarToStr(params.ValueByName("Text")), "a=b");
  EXPECT_EQ(ParseWorkFlowActionParams("").Count(), 0);
  for (const char* bad : {"x=1;novalue", "=1"}) {
    try {
      ParseWorkFlowActionParams(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("is not NAME=VALUE"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qx
