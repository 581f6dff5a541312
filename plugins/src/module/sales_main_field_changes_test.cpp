/*
 * Tests how a sales document reacts to field writes and saves: change handlers and script hooks,
 * phase, weighting and success state, supplier news, and the workflows a phase starts. A shared
 * fixture owns the host with its database and workflow engine, saves sample orders and reads the
 * outcome from the open document or from the stored row. Workflows finish on their own time, so a
 * test saves or notifies, waits for the engine to go idle and then counts tasks. A second fixture,
 * built on the first, runs single sales-function actions and checks task state, log and
 * environment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/order_exchange.h"
#include "host/services/article_stock_notify.h"
#include "host/services/crm.h"
#include "host/services/sales_change_handler.h"
#include "host/services/workflow.h"
#include "host/transaction.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "services/sales_item_instance.h"
#include "services/workflow_engine_stand_in.h"
#include "settings/global_settings.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

// The seed's process 1: phases 1 "Angebot" (order 1, no answer, 25 %), 2 "Auftrag" (order 2,
// response type 1, 75 %), 3, 4 and 6 "Geliefert" (order 5, 100 %, workflow LIEFERUNG); the supplier
// moves an order to phase 2 when ordered or confirmed and to phase 6 when shipped. Response type 1
// means success state 1 (positive), 2 means 2 (negative).
constexpr int64_t kOfferPhase = 1, kOrderPhase = 2, kClosedPhase = 4, kShippedPhase = 6;
// The order management's notifier on the stock side.
const TGUID kNotifier = TGUID::FromString("{252C547C-7F70-40F0-BD76-AB9075D81B29}");

// A sales change handler registered for one test, recording what it hears.
class TRecordingHandler {
 public:
  // One call a handler received. Handler is the number given to the recorder, so reports of
  // several recorders can share one list and still show who heard what, and in which order.
  struct TReport {
    int Handler;
    std::string Field;
    TSaveStage Stage;
  };
  // Registers at once and stays registered until destruction. The list is held by reference and
  // must outlive the recorder, while the field name to refuse is copied into the callback. Two
  // recorders hear changes in the order of their construction.
  TRecordingHandler(std::vector<TReport>& AReports, int ANumber, const std::string& ARaiseOn = {}) {
    TQXSalesChangeHandlerItem item;
    item.Caption = "test " + std::to_string(ANumber);
    item.OnSalesItemFieldChanged = [&AReports, ANumber, ARaiseOn](IQXTreeDataRecord*, const std::string& AField,
                                                                  TSaveStage AStage) {
      AReports.push_back({ANumber, AField, AStage});
      // The report is stored before the throw, so a refusing handler still shows up in the list.
      // It refuses during editing alone; reports of the save stages pass even for the same field.
      if (AField == ARaiseOn && AStage == ssEditing) throw Exception("handler " + std::to_string(ANumber) + " refused");
    };
    FHandle = TQXSalesChangeHandlerClient::RegisterHandler(item);
  }
  // Unregistering here keeps a callback from outliving the list it writes to, also when a test
  // leaves its scope early through a failed ASSERT.
  ~TRecordingHandler() { TQXSalesChangeHandlerClient::UnregisterHandler(FHandle); }

 private:
  int FHandle;
};

// Common ground of the tests: a host with its own services, an order ready to change, and short
// ways to read and write fields. Value and Phase read the open document, whereas Host.Cell reads
// the stored row; after a notification or a workflow the tests look at the stored row.
class SalesFieldChangesTest : public ::testing::Test {
 protected:
  // The reports the delivery notes print go to a folder of the test's own.
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder, since
    // both would otherwise write to and delete the same one.
    Output = std::filesystem::temp_directory_path() / ("qx_field_changes_" + std::to_string(::getpid()));
    Host.Context().Settings().WriteStringData("Host", "OutputFolder", StrToStringData(Output.string()));
  }
  void TearDown() override {
    // With an error code remove_all reports trouble without throwing, so a folder that cannot be
    // removed does not turn a passed test into a failed one. A test that printed nothing has no
    // folder, which is no error either.
    std::error_code ec;
    std::filesystem::remove_all(Output, ec);
  }
  // A saved order of process 1 with one article of 2 x APrice; with APlanned the article takes part
  // in supplier planning, so its supplier dates become the document's.
  IntfPtr<TSalesItemInstance> NewOrder(bool APlanned = false, double APrice = 50) {
    // Goes through the same instance calls as an edited document: create, fill the header, add a
    // position, save. The save gives document and position their database ids, which the UID
    // helpers and the notifications depend on.
    IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(Host.Module()));
    instance->Do_CreateNew(1, stOrder);
    Doc(*instance)->GetValueByName("title")->SetAsString("Regal");
    Doc(*instance)->GetValueByName("customerid")->SetAsInt64(1);
    IntfPtr<IOrderPartList> positions = Supports<IOrderPartList>(instance->Get_OrderPositions());
    IntfPtr<INamedVariantListData> part = positions->Do_Add()->Get_Details();
    // Positions take their values as variant data under the field name, so this wraps the
    // conversion. The amount of 2 and the default price of 50 give the total of 100 that the
    // weighting test starts from.
    auto set = [&](const char* AField, const Variant& AValue) {
      part->Set_ValueByNameStr(AField, VarToVariantData(AValue));
    };
    set("articletype", Variant(1));
    set("partsettingsid", Variant(APlanned ? 4 : 0));
    set("descr", Variant(std::string("Brett")));
    set("taxrateid", Variant(1));
    set("amount", Variant(2.0));
    set("amountorder", Variant(2.0));
    set("price", Variant(APrice));
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns one. After a failed save the order is still handed out and the test goes on
    // with it.
    EXPECT_TRUE(instance->Do_Save());
    return instance;
  }
  static TSalesItem* Doc(TSalesItemInstance& AInstance) { return AInstance.ActiveSalesItem(); }
  static Variant Value(TSalesItemInstance& AInstance, const char* AField) {
    return Doc(AInstance)->GetValueByName(AField)->AsVariant();
  }
  // Writes through the field object, so the document's reactions and the registered handlers run
  // before this returns. An exception from a handler reaches the caller.
  static void Set(TSalesItemInstance& AInstance, const char* AField, const Variant& AValue) {
    Doc(AInstance)->GetValueByName(AField)->SetAsVariant(AValue);
  }
  // A phase that is null or not a number reads as 0, which matches none of the phase constants.
  int64_t Phase(TSalesItemInstance& AInstance) { return VarToIntDef(Value(AInstance, "salesopyphaseid"), 0); }
  // The stored position of the document (its first one), with a global UID for the notifier.
  std::string PositionUID(TSalesItemInstance& AInstance) {
    // Needs a saved document with at least one position: the first element is taken without asking
    // whether the list is empty.
    const int64_t id = Host.IDs("sales_pos", {{"salesid", Variant(static_cast<long long>(Doc(AInstance)->DBID()))}})[0];
    // Adding the id to 100000000000 fills the last group of the UID with twelve digits: id 7 gives
    // 100000000007. The same id gives the same UID, so calling this twice changes nothing.
    const std::string uid = "{0E1F2A3B-4C5D-4E6F-8A9B-" + std::to_string(100000000000 + id) + "}";
    Host.Database().Exec("UPDATE sales_pos SET globalrecuid = '" + uid + "' WHERE id = " + std::to_string(id));
    return uid;
  }
  // The document's global UID, given to it when it has none yet.
  std::string DocumentUID(TSalesItemInstance& AInstance) {
    // The UID is read from and written to the row directly, past the open document. An existing
    // one is kept, because other records may already refer to the document by it.
    const int64_t id = Doc(AInstance)->DBID();
    std::string uid = VarToStr(Host.Cell("sales_sales", id, "globalrecuid"));
    if (!uid.empty()) return uid;
    uid = "{5A6B7C8D-9E0F-4A1B-8C2D-" + std::to_string(100000000000 + id) + "}";
    Host.Database().Exec("UPDATE sales_sales SET globalrecuid = '" + uid + "' WHERE id = " + std::to_string(id));
    return uid;
  }
  // Building the news also writes both UIDs to the database, so the notifier can find document and
  // position by them. MinDateTime stands for a date that is not known. The price fields are left
  // for the test to fill in.
  TZOKSupplierNotification Notification(TSalesItemInstance& AInstance, TDateTime AOrdered, TDateTime AShipped) {
    TZOKSupplierNotification n;
    n.SourceIdent = DocumentUID(AInstance);
    n.ItemIdent = PositionUID(AInstance);
    n.SupplierOrderDate = AOrdered;
    n.SupplierShipDate = AShipped;
    return n;
  }
  TdmZOKSalesMain& Module() { return Host.Module(); }
  // Needed before a count of tasks, whichever way it should come out: without the wait a count of
  // 0 could just mean that the engine has not got to the task yet.
  void WaitForWorkflows() { Host.StandIns.WorkFlow->Do_WaitIdle(); }
  // Counts tasks in whatever state, finished and failed ones included, so a workflow started twice
  // shows as 2 even if one run broke off.
  int64_t Tasks(const std::string& AWorkFlow) {
    return Host.Count("SELECT COUNT(*) FROM workflow_tasks WHERE workflowident = '" + AWorkFlow + "'");
  }

  test::TSalesServicesTestHost Host;
  std::filesystem::path Output;
};

TEST_F(SalesFieldChangesTest, EveryStageReachesTheHandlersInRegistrationOrderAndOnlyEditingRunsTheFieldHook) {
  // The order is made before hooks and handlers are registered, so the changes of its creation do
  // not appear in the lists.
  IntfPtr<TSalesItemInstance> order = NewOrder();
  TSystemScriptRegistry& scripts = Host.Context().MainInterface().SystemScripts();
  std::vector<std::string> hooks;
  // Both hooks record into one list, which shows their order relative to each other. They capture
  // it by reference and are therefore unregistered before the test ends.
  scripts.RegisterMethod("Sales", "DoFieldValueChanged", {"DIQXDataRecordEx", "Integer", "Integer", "Boolean"},
                         [&](TNamedVariantList& AParams, const TScriptInterfaceArgs& AInterfaces) {
                           EXPECT_EQ(AInterfaces.size(), 1u);
                           // Index 2 counts over the declared parameters with the record as number
                           // 0, which makes it the second Integer: the index of the changed field.
                           // In the hook below the same index is the String, the field's name.
                           hooks.push_back("changed " + VarToStr(AParams.Value(2)));
                           return Variant();
                         });
  scripts.RegisterMethod("Sales", "DoSalesPostSave", {"DIQXDataRecordEx", "Integer", "String"},
                         [&](TNamedVariantList& AParams, const TScriptInterfaceArgs&) {
                           hooks.push_back("saved " + VarToStr(AParams.Value(2)));
                           return Variant();
                         });
  std::vector<TRecordingHandler::TReport> reports;
  {
    // The inner scope ends the registrations before the reports are examined. Registration follows
    // declaration, so the first recorder must come before the second for the expected order to
    // hold.
    TRecordingHandler first(reports, 1), second(reports, 2);
    // Taken before the write to have something to compare with: a title must leave phase and
    // weighted amount as they were.
    const Variant weighted = Value(*order, "salesopyweightedamount");
    Set(*order, "title", Variant(std::string("Regal, lang")));
    // A field the reactions do not follow changes nothing else.
    EXPECT_EQ(Phase(*order), kOfferPhase);
    EXPECT_EQ(Value(*order, "salesopyweightedamount"), weighted);
    ASSERT_TRUE(order->Do_Save());
  }
  scripts.UnregisterMethod("Sales", "DoFieldValueChanged");
  scripts.UnregisterMethod("Sales", "DoSalesPostSave");

  std::vector<std::string> heard;
  // A save may report further fields, so the list is narrowed to the title and written as
  // handler:stage.
  for (const auto& r : reports)
    if (r.Field == "title") heard.push_back(std::to_string(r.Handler) + ":" + std::to_string(r.Stage));
  // Stage 2 is the write during editing, 0 and 1 come from the save. Both handlers hear one stage
  // before either hears the next: 1:2, 2:2, then 1:0, 2:0, then 1:1, 2:1.
  EXPECT_EQ(heard, (std::vector<std::string>{"1:2", "2:2", "1:0", "2:0", "1:1", "2:1"}));
  const int32_t title_index = Doc(*order)->GetFieldIndex("title");
  // Two entries against six handler reports: the field hook runs for the write and not again for
  // the save stages, and the save hook runs once for the changed field.
  EXPECT_EQ(hooks, (std::vector<std::string>{"changed " + std::to_string(title_index), "saved title"}));
}

TEST_F(SalesFieldChangesTest, AHandlerThatRaisesFailsTheWriteAndTheHandlersAfterItHearNothing) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  std::vector<TRecordingHandler::TReport> reports;
  // The refusing handler is registered first on purpose. In the other order the second would have
  // recorded the change before the exception arose.
  TRecordingHandler first(reports, 1, "title"), second(reports, 2);
  EXPECT_THROW(Set(*order, "title", Variant(std::string("nie"))), Exception);
  // The single report is the one stored just before the throw. The ASSERT guards the access to the
  // first element below.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Handler, 1);
}

TEST_F(SalesFieldChangesTest, APhaseBringsItsAnswerAndWeightingAndItsWorkflowStartsOnceAfterTheSave) {
  IntfPtr<TSalesItemInstance> order = NewOrder(false, 50);
  // The percentages below are easy to follow with a total of 100: phase 2 weighs 75 % and gives
  // 75, phase 6 weighs 100 % and gives 100.
  ASSERT_DOUBLE_EQ(VarToFloatDef(Value(*order, "saletotalin"), 0), 100.0);

  // A single write to the phase has to bring response type, weighting, weighted amount and success
  // state with it; none of them is set here by hand.
  Set(*order, "salesopyphaseid", Variant(static_cast<long long>(kOrderPhase)));
  EXPECT_EQ(VarToIntDef(Value(*order, "offerresponsetypeid"), -1), 1);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Value(*order, "salesopyweighting"), -1), 75.0);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Value(*order, "salesopyweightedamount"), -1), 75.0);
  EXPECT_EQ(VarToIntDef(Value(*order, "offersuccessstate"), -1), 1);

  Set(*order, "salesopyphaseid", Variant(static_cast<long long>(kShippedPhase)));
  EXPECT_DOUBLE_EQ(VarToFloatDef(Value(*order, "salesopyweightedamount"), -1), 100.0);
  // Waiting before the save makes the 0 below mean that nothing was started, not that something is
  // still under way.
  WaitForWorkflows();
  EXPECT_EQ(Tasks("LIEFERUNG"), 0) << "no workflow before the save";
  ASSERT_TRUE(order->Do_Save());
  WaitForWorkflows();
  EXPECT_EQ(Tasks("LIEFERUNG"), 1);
  // There is just one task at this point, so the query needs no condition. The state shows that
  // the workflow ran to its end and was not merely queued.
  EXPECT_EQ(Host.QueryText("SELECT state FROM workflow_tasks"), "done");
  // The workflow sent the delivery note: the document's delivery date is stamped.
  EXPECT_FALSE(Host.Cell("sales_sales", Doc(*order)->DBID(), "deliverydate").IsNull());
  // The environment is stored as name=value lines. The workflow finds its document through this
  // one variable, so its name and the id have to match exactly.
  EXPECT_EQ(Host.QueryText("SELECT environment FROM workflow_tasks"),
            "SALESID_FOCUSED=" + std::to_string(Doc(*order)->DBID()) + "\n");

  // A save without a phase change starts nothing.
  order->Do_Load(Doc(*order)->DBID());
  // The document was loaded again first, since the workflow has meanwhile stamped the stored row.
  // It still is in phase 6, and that alone must not start the workflow a second time.
  Set(*order, "title", Variant(std::string("Regal, geliefert")));
  ASSERT_TRUE(order->Do_Save());
  WaitForWorkflows();
  EXPECT_EQ(Tasks("LIEFERUNG"), 1);
}

TEST_F(SalesFieldChangesTest, APhaseChangeWhoseSaveIsTakenBackStartsNoWorkflow) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  const int64_t id = Doc(*order)->DBID();
  // Saved inside a unit of work that is then rolled back.
  {
    // The save succeeds inside the unit, and the rollback then takes it back. A workflow started
    // at the save instead of after the final commit would leave a task behind.
    THostTransaction unit;
    Set(*order, "salesopyphaseid", Variant(static_cast<long long>(kShippedPhase)));
    ASSERT_TRUE(order->Do_Save());
    unit.Rollback();
  }
  // A handler that refuses the saved phase fails the save itself.
  order->Do_Load(id);
  {
    TQXSalesChangeHandlerItem item;
    item.Caption = "refuses the saved phase";
    // Refuses after the record was written, not while editing, so the write of the phase below
    // passes and the save is what throws. The stored phase must then be the old one again.
    item.OnSalesItemFieldChanged = [](IQXTreeDataRecord*, const std::string& AField, TSaveStage AStage) {
      if (AField == "salesopyphaseid" && AStage == ssAfterSave) throw Exception("not this phase");
    };
    const int handle = TQXSalesChangeHandlerClient::RegisterHandler(item);
    Set(*order, "salesopyphaseid", Variant(static_cast<long long>(kShippedPhase)));
    EXPECT_THROW(order->Do_Save(), Exception);
    // Must come before the last save of this test, which writes the same phase and would be
    // refused as well.
    TQXSalesChangeHandlerClient::UnregisterHandler(handle);
  }
  // One wait covers both attempts, the rolled back one and the refused one; the checks below hold
  // for the two together.
  WaitForWorkflows();
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), kOfferPhase);
  EXPECT_EQ(Tasks("LIEFERUNG"), 0);
  EXPECT_TRUE(Host.Cell("sales_sales", id, "deliverydate").IsNull());

  // Saved for good, it starts the workflow once.
  order->Do_Load(id);
  Set(*order, "salesopyphaseid", Variant(static_cast<long long>(kShippedPhase)));
  ASSERT_TRUE(order->Do_Save());
  WaitForWorkflows();
  EXPECT_EQ(Tasks("LIEFERUNG"), 1);
}

TEST_F(SalesFieldChangesTest, TheWeightedAmountWeighsWhatWasOrderedOnceTheOfferIsAnswered) {
  // Gives response type 7 the success state 2. Type 3 gets no entry here, and its row expects 0.
  TCRMPlugin::SetOfferSuccessState(7, 2);
  // One row is a set of inputs with the amount they must give. Offered and Ordered differ so that
  // the result tells which of them was weighed: 30 % of 1000 is 300, 30 % of 500 is 150.
  struct TRow {
    int64_t ResponseType;
    double Weighting, Offered, Ordered;
    double Weighted;
    int32_t SuccessState;  // for an answer given
  };
  const TRow rows[] = {
      {0, 30, 1000, 500, 300, 0},  // no answer yet: what was offered
      {3, 30, 1000, 500, 150, 0},  // answered: what was ordered
      {7, 30, 1000, 500, 150, 2},  // the CRM's success state of the answer
      {0, 50, 0.25, 0, 0.12, 0},   // 0.125 rounds half to even
      {0, 50, 0.35, 0, 0.18, 0},   // 0.175 rounds half to even
  };
  for (const TRow& r : rows) {
    // A new unsaved document for each row keeps the answer and the weighting of the row before out
    // of the calculation.
    IntfPtr<TSalesItemInstance> order(new TSalesItemInstance(Module()));
    order->Do_CreateNew(1, stOrder);
    Set(*order, "saletotaloffer", Variant(r.Offered));
    Set(*order, "saletotalin", Variant(r.Ordered));
    // The weighting is written last, once both totals and the answer are in place, and the amount
    // is read after that. The success state already follows from this write.
    Set(*order, "offerresponsetypeid", Variant(static_cast<long long>(r.ResponseType)));
    Set(*order, "salesopyweighting", Variant(r.Weighting));
    EXPECT_DOUBLE_EQ(VarToFloatDef(Value(*order, "salesopyweightedamount"), -1), r.Weighted) << r.Offered;
    // The success state follows an answer given.
    if (r.ResponseType > 0) {
      EXPECT_EQ(VarToIntDef(Value(*order, "offersuccessstate"), -1), r.SuccessState) << r.ResponseType;
    }
  }
}

TEST_F(SalesFieldChangesTest, TheSupplierRulePicksThePhaseOfTheFurthestDateSet) {
  IntfPtr<TSalesItemInstance> order(new TSalesItemInstance(Module()));
  order->Do_CreateNew(1, stOrder);
  // A phase past the shipped one.
  const int64_t archived = Host.Insert("sales_crm_salesopyprocessesphases",
                                       {{"salesopyprocessid", 1}, {"phaseorder", 6}, {"descr", Variant("Archiv")}});
  struct TRow {
    // Field is the one said to have changed, and the three flags say which dates are set. Expected
    // is a phase id, 0 when the dates point to no configured phase, or -1 when the field is no
    // supplier date and the rule does not apply.
    const char* Field;
    bool Ordered, Confirmed, Shipped;
    int64_t Current;
    int64_t Expected;
    bool AllowBackwards;
  };
  // clang-format off
  const TRow rows[] = {
      {"suppliershipdate",          true,  true,  true,  kOfferPhase,   kShippedPhase, true},
      {"supplierordered",           true,  false, false, kOfferPhase,   kOrderPhase,   true},
      {"supplierconfirmedshipdate", false, true,  false, kOfferPhase,   kOrderPhase,   true},
      {"suppliershipdate",          false, false, false, kOfferPhase,   0,             true},  // pending: none configured
      {"supplierordered",           true,  false, false, kShippedPhase, kOrderPhase,   true},  // at the shipped phase
      {"supplierordered",           true,  false, false, archived,      kOrderPhase,   false}, // past it
      {"title",                     true,  true,  true,  kOfferPhase,   -1,            false},
      {"SupplierOrdered",           true,  false, false, kOfferPhase,   -1,            false}, // names are exact
  };
  // clang-format on
  for (const TRow& r : rows) {
    TSalesItem* doc = Doc(*order);
    // The dates are written under the phase that keeps them from moving it: the rule is asked alone.
    const TDateTime day = EncodeDate(2024, 6, 1);
    // The rows share one document, so all three dates are written each time, empty ones as null.
    // Otherwise a ship date from the first row would decide the later ones.
    for (auto [field, set] :
         {std::pair{"supplierordered", r.Ordered}, std::pair{"supplierconfirmedshipdate", r.Confirmed},
          std::pair{"suppliershipdate", r.Shipped}})
      doc->GetValueByName(field)->SetAsVariant(set ? Variant(day) : Variant::Null());
    // Starts as the opposite of what is expected, so a call that leaves the flag untouched fails
    // the check below.
    bool allow_backwards = !r.AllowBackwards;
    // The current phase is handed in from the row and not taken from the document. That lets one
    // document stand for an offer, a shipped order and an archived one.
    EXPECT_EQ(Module().GetSupplierStatePhaseID(r.Field, doc, 1, r.Current, allow_backwards), r.Expected) << r.Field;
    EXPECT_EQ(allow_backwards, r.AllowBackwards) << r.Field << " from phase " << r.Current;
  }
}

TEST_F(SalesFieldChangesTest, ASupplierDateMovesThePhaseButNeverBackFromPastTheShippedPhase) {
  IntfPtr<TSalesItemInstance> order(new TSalesItemInstance(Module()));
  order->Do_CreateNew(1, stOrder);
  const int64_t archived = Host.Insert("sales_crm_salesopyprocessesphases",
                                       {{"salesopyprocessid", 1}, {"phaseorder", 6}, {"descr", Variant("Archiv")}});
  const TDateTime day = EncodeDate(2024, 6, 1);
  // From here on the document's own reaction to a write is tested, not the rule alone: the phase
  // must have moved by the time the write returns.
  Set(*order, "supplierordered", Variant(day));
  EXPECT_EQ(Phase(*order), kOrderPhase);
  Set(*order, "suppliershipdate", Variant(day));
  EXPECT_EQ(Phase(*order), kShippedPhase);
  // Not past the shipped phase: the ship date taken back moves it back.
  Set(*order, "suppliershipdate", Variant::Null());
  EXPECT_EQ(Phase(*order), kOrderPhase);
  // Sets the phase by hand while the order date is still there. The confirmed date written next
  // makes the dates decide again, and they point to phase 2.
  Set(*order, "salesopyphaseid", Variant(static_cast<long long>(kClosedPhase)));
  Set(*order, "supplierconfirmedshipdate", Variant(day));
  EXPECT_EQ(Phase(*order), kOrderPhase) << "phase 4 is not past the shipped phase";
  Set(*order, "salesopyphaseid", Variant(static_cast<long long>(archived)));
  // The order date is still set and would point to phase 2, so the change back is held off by the
  // archived phase and not by a lack of dates.
  Set(*order, "supplierconfirmedshipdate", Variant::Null());
  EXPECT_EQ(Phase(*order), archived);
}

TEST_F(SalesFieldChangesTest, ASupplierNotificationMovesTheOrderAndItsWorkflowRunsASalesFunction) {
  IntfPtr<TSalesItemInstance> order = NewOrder(true);
  const int64_t id = Doc(*order)->DBID();
  // Takes a planned article, because only then do the position's dates become the document's and
  // can move its phase. The first news carries an order date and no ship date.
  TZOKSupplierNotification news = Notification(*order, EncodeDate(2024, 6, 1), MinDateTime);
  // The price counts only together with this flag. Net 12 and gross 14.28 differ by 19 %, so the
  // checks for 12 also show that the net price is stored.
  news.HasValidBuyPrice = true;
  news.BuyPriceExcl = 12;
  news.BuyPriceIncl = 14.28;
  news.TaxRateID = 1;
  news.CurrencyID = 1;
  ASSERT_EQ(TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, news), 1);
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), kOrderPhase);
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "offerresponsetypeid"), 0), 1);
  // The position is looked up by the UID of the news, the same key the notifier has to match it
  // by.
  const int64_t position = Host.IDs("sales_pos", {{"globalrecuid", Variant(news.ItemIdent)}})[0];
  EXPECT_DOUBLE_EQ(VarToFloatDef(Host.Cell("sales_pos", position, "pricebuy_lc"), 0), 12.0);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Host.Cell("sales_pos", position, "pricebuy"), 0), 12.0);
  EXPECT_FALSE(Host.Cell("sales_pos", position, "supplierordered").IsNull());
  // Phase 2 has changed and been saved, yet it must not start the workflow that belongs to phase
  // 6.
  WaitForWorkflows();
  EXPECT_EQ(Tasks("LIEFERUNG"), 0);

  // The order date stays in the news, so ordered and shipped are both known and the further one
  // must win: phase 6 instead of 2.
  news.SupplierShipDate = EncodeDate(2024, 6, 10);
  news.HasValidBuyPrice = false;
  ASSERT_EQ(TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, news), 1);
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), kShippedPhase);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Host.Cell("sales_pos", position, "pricebuy"), 0), 12.0) << "no price: kept";
  WaitForWorkflows();
  ASSERT_EQ(Tasks("LIEFERUNG"), 1);
  EXPECT_EQ(Host.QueryText("SELECT state FROM workflow_tasklog"), "GO");
  EXPECT_FALSE(Host.Cell("sales_sales", id, "deliverydate").IsNull());
  // Stock state 3 means booked out of stock. It shows that the workflow carried out the delivery
  // note and did not just stamp a date.
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "stockstateid"), -1), 3) << "the delivery note books stock";

  // All dates unknown: the position's supplier dates are cleared.
  news.SupplierOrderDate = MinDateTime;
  news.SupplierShipDate = MinDateTime;
  TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, news);
  EXPECT_TRUE(Host.Cell("sales_pos", position, "supplierordered").IsNull());
  EXPECT_TRUE(Host.Cell("sales_pos", position, "suppliershipdate").IsNull());
}

TEST_F(SalesFieldChangesTest, NewsOfAnUnplannedPositionLeaveThePhaseAndOfAnUnknownOneChangeNothing) {
  IntfPtr<TSalesItemInstance> order = NewOrder(false);
  const int64_t id = Doc(*order)->DBID();
  // Both dates are known, which would mean phase 6 for a planned article. Here the position takes
  // the dates and the document stays in phase 1.
  TZOKSupplierNotification news = Notification(*order, EncodeDate(2024, 6, 1), EncodeDate(2024, 6, 2));
  TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, news);
  const int64_t position = Host.IDs("sales_pos", {{"globalrecuid", Variant(news.ItemIdent)}})[0];
  EXPECT_FALSE(Host.Cell("sales_pos", position, "suppliershipdate").IsNull());
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), kOfferPhase);

  // The time stamp of the last change is kept to prove that the document was not even saved again,
  // which the unchanged phase alone would not show.
  const std::string stamp = VarToStr(Host.Cell("sales_sales", id, "lastchangedtsp"));
  // Each pair breaks one identifier and leaves the other valid, so a match on document or position
  // alone is caught.
  for (auto [source, item] : {std::pair{news.SourceIdent, std::string("{no such position}")},
                              std::pair{std::string("{no such document}"), news.ItemIdent}}) {
    TZOKSupplierNotification unknown = news;
    unknown.SourceIdent = source;
    unknown.ItemIdent = item;
    // An unknown ship date clears the stored one when the news reaches the position, so a wrong
    // match would show as a null below.
    unknown.SupplierShipDate = MinDateTime;
    TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, unknown);
    EXPECT_FALSE(Host.Cell("sales_pos", position, "suppliershipdate").IsNull()) << item;
    EXPECT_EQ(VarToStr(Host.Cell("sales_sales", id, "lastchangedtsp")), stamp) << item;
  }
}

TEST_F(SalesFieldChangesTest, NewsWithoutAPositionIdentifierChangeNoPositionWithoutOne) {
  IntfPtr<TSalesItemInstance> order = NewOrder(true);
  const int64_t id = Doc(*order)->DBID();
  // The id comes straight from the table. The PositionUID helper would give the position a UID,
  // and the test needs one that has none.
  const int64_t position = Host.IDs("sales_pos", {{"salesid", Variant(static_cast<long long>(id))}})[0];
  TZOKSupplierNotification news;
  news.SourceIdent = DocumentUID(*order);
  news.SupplierShipDate = EncodeDate(2024, 6, 2);
  news.HasValidBuyPrice = true;
  // The value 99 is used nowhere else in the order, so finding it in the position can only come
  // from this news.
  news.BuyPriceExcl = 99;
  news.CurrencyID = 1;
  // For a planned article a wrong match would show three ways: in the ship date, in the buy price
  // and in the phase. The loop checks them all for both identifiers.
  for (const char* ident : {"", " "}) {
    news.ItemIdent = ident;
    TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, news);
    EXPECT_TRUE(Host.Cell("sales_pos", position, "suppliershipdate").IsNull()) << "'" << ident << "'";
    EXPECT_NE(VarToFloatDef(Host.Cell("sales_pos", position, "pricebuy"), 0), 99.0) << "'" << ident << "'";
    EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, "salesopyphaseid"), 0), kOfferPhase) << "'" << ident << "'";
  }
}

TEST_F(SalesFieldChangesTest, ABuyPriceInTheLocalCurrencyGoesToTheTwinsOfAForeignCurrencyDocument) {
  // A third currency: 1 EUR = 0.96 CHF.
  const int64_t franc = Host.Insert("currencies", {{"code", Variant("CHF")}, {"caption", Variant("Franken")},
                                                   {"decimals", 2}, {"islocal", 0}});
  Host.Insert("currency_rates", {{"curid", Variant(static_cast<long long>(franc))},
                                 {"ratedate", Variant(EncodeDate(2024, 1, 1))},
                                 {"rate", 0.96}});
  IntfPtr<TSalesItemInstance> order = NewOrder(false);
  Set(*order, "curid", Variant(2));  // US-Dollar: 1 EUR = 1.08 USD
  ASSERT_TRUE(order->Do_Save());
  // Without dates the news is about the price alone. The UIDs are written after the save with the
  // new currency, directly into the rows.
  TZOKSupplierNotification news = Notification(*order, MinDateTime, MinDateTime);
  news.HasValidBuyPrice = true;
  news.TaxRateID = 1;
  // PriceBuy is the amount in the document's currency, PriceBuyLocal the one in EUR. Row 1: 10 EUR
  // x 1.08 = 10.80 USD. Row 2: 21.60 USD / 1.08 = 20 EUR. Row 3: 9.60 CHF / 0.96 = 10 EUR, and
  // that x 1.08 = 10.80 USD.
  struct TRow {
    int64_t Currency;
    double Excl;
    double PriceBuy, PriceBuyLocal;
  };
  const TRow rows[] = {
      {1, 10, 10.8, 10},    // in the local currency: the twin takes it as it is
      {2, 21.6, 21.6, 20},  // in the document's currency: as it is
      {franc, 9.6, 10.8, 10},  // in a third currency: converted into the document's
  };
  for (const TRow& r : rows) {
    news.CurrencyID = r.Currency;
    news.BuyPriceExcl = r.Excl;
    news.BuyPriceIncl = r.Excl * 1.19;
    // The rows hit the same position one after the other, each overwriting the price of the one
    // before.
    TZOKArticleStockNotifyClient::NotifySupplier(kNotifier, news);
    const int64_t position = Host.IDs("sales_pos", {{"globalrecuid", Variant(news.ItemIdent)}})[0];
    // Conversion through two rates leaves small differences, so half a cent is allowed here
    // instead of an exact match.
    EXPECT_NEAR(VarToFloatDef(Host.Cell("sales_pos", position, "pricebuy"), 0), r.PriceBuy, 0.005) << r.Currency;
    EXPECT_NEAR(VarToFloatDef(Host.Cell("sales_pos", position, "pricebuy_lc"), 0), r.PriceBuyLocal, 0.005)
        << r.Currency;
  }
}

TEST_F(SalesFieldChangesTest, WorkflowsStartOnlyWithAnEngineAndAnIdentifierItKnows) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  const int64_t id = Doc(*order)->DBID();
  // Drops the calls recorded while the order was made, so that the empty list below speaks for
  // this one call.
  Module().WorkFlowPlugin->ClearCalls();
  EXPECT_FALSE(Module().ExecuteWorkFlowForSales(id, ""));
  EXPECT_TRUE(Module().WorkFlowPlugin->CallsOf("RunWorkFlow").empty()) << "an empty identifier asks no engine";
  EXPECT_FALSE(Module().ExecuteWorkFlowForSales(id, "UNBEKANNT"));
  // The unknown identifier gives false from one method and -1 from the other, while a started
  // workflow gives a run number above 0.
  EXPECT_EQ(Module().RunWorkFlowForSalesID("UNBEKANNT", id), -1);
  const int64_t run = Module().RunWorkFlowForSalesID("LIEFERUNG", id);
  EXPECT_GT(run, 0);
  WaitForWorkflows();
  // Read without a condition, which works because the refused starts above left no task behind.
  EXPECT_EQ(Host.QueryInt("SELECT runnumber FROM workflow_tasks"), run);
  EXPECT_EQ(Host.QueryText("SELECT environment FROM workflow_tasks"), "SALESID_FOCUSED=" + std::to_string(id) + "\n");
  // For a position the value is the environment class "Auftragsposition"'s.
  const int64_t position_run = Module().RunWorkFlowForSalesPositionID("LIEFERUNG", 77);
  // Run numbers go up by one per start, and the refused starts in between would have been noticed
  // as a gap.
  EXPECT_EQ(position_run, run + 1);
  WaitForWorkflows();
  EXPECT_EQ(Host.QueryText("SELECT environment FROM workflow_tasks WHERE runnumber = " + std::to_string(position_run)),
            "SALESPOSID_FOCUSED=77\n");
}

// What a sales-function action does with its configuration, run by the engine as one task.
class SalesFunctionActionTest : public SalesFieldChangesTest {
 protected:
  // Runs the action AFunction with AConfig on the document in an environment holding it as
  // SALESID_FOCUSED and AValues; answers the task's state.
  std::string Run(const char* AFunction, std::initializer_list<std::pair<const char*, Variant>> AConfig,
                  std::initializer_list<std::pair<const char*, Variant>> AValues, int64_t ADocument) {
    // The document id goes in first, so it has index 0 in the environment and the values of the
    // test follow from index 1. The configuration holds names of these variables or plain values.
    IntfPtr<IQXWorkFlowTaskEnvironment> environment = Host.StandIns.WorkFlow->Do_CreateTaskEnvironment();
    environment->Do_AddValue("SALESID_FOCUSED", Variant(static_cast<long long>(ADocument)), "", "", true);
    for (const auto& [name, value] : AValues) environment->Do_AddValue(name, value, name, "", true);
    TNamedVariantList config;
    for (const auto& [name, value] : AConfig) config.Add(value, name);
    // Kept beyond the run, because an action can add values to the environment that a test wants
    // to read afterwards.
    LastEnvironment = environment;
    Host.StandIns.WorkFlow->Do_RunAction(AFunction, config, environment.get());
    WaitForWorkflows();
    // The highest id is the task just run, also when a test calls this several times against the
    // same database.
    return Host.QueryText("SELECT state FROM workflow_tasks ORDER BY id DESC LIMIT 1");
  }
  std::string LastLog() { return Host.QueryText("SELECT message FROM workflow_tasklog ORDER BY id DESC LIMIT 1"); }
  IntfPtr<IQXWorkFlowTaskEnvironment> LastEnvironment;
};

constexpr const char* kDeliveryNote = "{6B0E2C1A-3F4D-4E8B-9A57-2D1C0B9E8F71}";
constexpr const char* kBill = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";

TEST_F(SalesFunctionActionTest, DeliveryFollowsTheVariableItNamesOrTheBooleanItHolds) {
  // A string in ExecuteDelivery names a variable, a boolean is the answer itself. So false wins
  // over a flag of true and gives 0 deliveries, true wins over false and gives 1, and a variable
  // holding no boolean counts as no.
  struct TRow {
    Variant ExecuteDelivery;
    Variant Flag;
    int64_t Deliveries;
  };
  const TRow rows[] = {
      {Variant(std::string("DELIVER")), Variant(true), 1},
      {Variant(std::string("DELIVER")), Variant(std::string("vielleicht")), 0},
      {Variant(false), Variant(true), 0},
      {Variant(true), Variant(false), 1},
  };
  for (const TRow& r : rows) {
    IntfPtr<TSalesItemInstance> order = NewOrder();
    // Deliveries of earlier rows stay in the table, so the difference is compared and not the
    // total. The action ends as done whether or not it delivers.
    const int64_t before = Host.Count("SELECT COUNT(*) FROM crm_deliveries");
    EXPECT_EQ(Run(kDeliveryNote,
                  {{"SourceDBIDVar", Variant(std::string("SALESID_FOCUSED"))},
                   {"ExecuteDeliveryVar", r.ExecuteDelivery},
                   {"DeliveryPresetIdentVar", Variant(std::string("PRESET"))}},
                  {{"DELIVER", r.Flag}, {"PRESET", Variant(std::string("EMAIL"))}}, Doc(*order)->DBID()),
              "done")
        << LastLog();
    EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM crm_deliveries") - before, r.Deliveries)
        << VarToStr(r.ExecuteDelivery) << " " << VarToStr(r.Flag);
  }
}

TEST_F(SalesFunctionActionTest, AFunctionThatFailsEndsTheActionFailedWithTheErrorInTheLog) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  // No variable names the document.
  EXPECT_EQ(Run(kDeliveryNote, {}, {}, Doc(*order)->DBID()), "failed");
  // The environment does hold SALESID_FOCUSED, but the empty configuration does not name it. The
  // action must fail then and not pick the variable by itself.
  EXPECT_EQ(Host.QueryText("SELECT state FROM workflow_tasklog ORDER BY id DESC LIMIT 1"), "FAILED");
  EXPECT_NE(LastLog().find("Exception: No sales item loaded!"), std::string::npos) << LastLog();
}

TEST_F(SalesFunctionActionTest, ABillActionPublishesItsBillUnderANameNewInTheEnvironment) {
  IntfPtr<TSalesItemInstance> order = NewOrder();
  // NEWBILLID is already in the environment with -1, which forces the clash: the bill has to
  // appear as NEWBILLID1.
  const int64_t id = Doc(*order)->DBID();
  ASSERT_EQ(
      Run(kBill, {{"SourceDBIDVar", Variant(std::string("SALESID_FOCUSED"))}, {"ExecuteDeliveryVar", Variant(false)}},
          {{"NEWBILLID", Variant(-1)}}, id),
      "done")
      << LastLog();
  const int64_t bill = Host.QueryInt("SELECT MAX(id) FROM bill_list WHERE salesid = " + std::to_string(id));
  EXPECT_GT(bill, 0);
  EXPECT_EQ(VarToIntDef(LastEnvironment->Get_Value("NEWBILLID1"), 0), bill);
  // Index 0 is SALESID_FOCUSED and 1 is NEWBILLID, so the added value has index 2. Its class marks
  // it as the id of a bill.
  EXPECT_EQ(LastEnvironment->Get_ValueClass(2), "INT@BILL_LIST.ID");
}

}  // namespace
}  // namespace qx
