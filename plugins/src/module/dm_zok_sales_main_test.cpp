/*
 * Runs the order data module in a plug-in host over a test database and checks its storages,
 * shared record sets, settings, migrations and registration. Each test gets a fresh host context;
 * StartModule then loads the plug-in, runs its start and returns the data module, and StopModule
 * shuts it down again. Tests that look into storage handling install a factory for TTestStorage
 * before the first storage is asked for. Rows that the start itself has to see are inserted before
 * StartModule. Registration is process-wide and shared by the suite, so a test that undoes it must
 * make it again.
 */
#include "module/dm_zok_sales_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/rest_detail.h"
#include "host/script_registry.h"
#include "host/services/crm.h"
#include "host/services/look_and_feel.h"
#include "host/services/server_commands.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "module/order_module_registration.h"
#include "plugin/plugin_host.h"
#include "settings/global_settings.h"
#include "support/test_host.h"

namespace qx {
namespace {

// A sales storage that only keeps what the data module gives it.
class TTestStorage : public TSalesModuleStorage {
 public:
  // The storage takes the thread that constructs it as its owner, so OwnerThreadID shows which
  // thread ran the factory. The counter belongs to the fixture and is held by reference, so the
  // fixture must outlive the storage.
  TTestStorage(std::atomic<int>& ABeforeUnInitCalls, bool AFailOnRegister)
      : FOwner(std::this_thread::get_id()), FBeforeUnInitCalls(ABeforeUnInitCalls), FFailOnRegister(AFailOnRegister) {}

  std::thread::id OwnerThreadID() const override { return FOwner; }
  void RegisterExternalStore(const std::string& AStorageName, TQXCustomRecordSet* ARecordSet) override {
    // Throws before either list is touched, so a refused store leaves no trace and FStoreNames and
    // FStores keep matching index by index.
    if (FFailOnRegister) throw Exception("test: cannot register " + AStorageName);
    FStoreNames.push_back(AStorageName);
    FStores.push_back(ARecordSet);
  }
  std::vector<TQXCustomRecordSet*> ExternalStores() const override { return FStores; }
  // Reads each store as it lets go of it, as a storage that unregisters its stores does.
  void ClearExternalStores() override {
    // Asking for the schema name dereferences the record set, so a store must still be alive when
    // its storage lets go of it. Freeing a clone first would make this a read of freed memory.
    for (TQXCustomRecordSet* store : FStores) ForgottenStores.push_back(store->SchemaName());
    FStores.clear();
    FStoreNames.clear();
  }
  void BeforeUnInit() override { ++FBeforeUnInitCalls; }

  const std::vector<std::string>& StoreNames() const { return FStoreNames; }
  // Outlives the clearing on purpose: it is how a test sees which stores were dropped after
  // ExternalStores is already empty.
  std::vector<std::string> ForgottenStores;

 private:
  std::thread::id FOwner;
  std::atomic<int>& FBeforeUnInitCalls;
  bool FFailOnRegister;
  std::vector<std::string> FStoreNames;
  std::vector<TQXCustomRecordSet*> FStores;
};

// Owns the host context, the plug-in host and the module of one test. The module depends on the
// context, so it is stopped first and the context goes last.
class OrderModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registering twice throws, and the registration outlives a single fixture, hence the check
    // first.
    if (!OrderModuleRegistered()) RegisterOrderModule();
  }

  void SetUp() override {
    // The CRM data is reached through static calls, not through the test's host, so it is reset
    // here rather than relying on a new host to clear it.
    TCRMPlugin::ResetCRM();
    TestHost = std::make_unique<test::TTestHost>(test::TTestHostOptions{.StandIns = false});
    Context = &TestHost->Context();
  }

  void TearDown() override {
    // The module shuts down while the context still exists. Context only points into TestHost, so
    // it is cleared before TestHost is destroyed.
    StopModule();
    Context = nullptr;
    TestHost.reset();
  }

  // Loads the module into a host of its own over the test database and runs its life cycle.
  TdmZOKSalesMain& StartModule(std::initializer_list<const char*> AParameters = {}) {
    // Lets a test start the module twice over the same database. References and pointers obtained
    // from the earlier module are dead from here on.
    StopModule();
    // The parameters live in the context, which survives a restart, so a SYNCDB from an earlier
    // start would otherwise carry over. They have to be in place before Host->Start, during which
    // the migrations run.
    Context->MainInterface().StartParameters().Clear();
    for (const char* p : AParameters) Context->MainInterface().StartParameters().Add(std::string_view(p));
    Host = std::make_unique<TPluginHost>();
    Host->SetServices(Context->Plugins().Services());
    Plugin = Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateOrderModulePlugin(nullptr)));
    EXPECT_TRUE(Host->RegisterPlugin(Plugin, "orders"));
    Host->Start();
    return Module();
  }

  void StopModule() {
    // Shutdown comes first, while the plug-in is still referenced; then the fixture's reference
    // goes, then the host. A second call finds both pointers null and does nothing, so TearDown
    // may follow a test that stopped the module itself.
    if (Host) Host->Shutdown();
    Plugin = nullptr;
    Host.reset();
  }

  // The cast is unchecked: it relies on data module 0 of the registered plug-in being a
  // TdmZOKSalesMain. Valid only between StartModule and StopModule.
  TdmZOKSalesMain& Module() { return *static_cast<TdmZOKSalesMain*>(Plugin->Get_DataModule(0)); }
  TPluginModuleState State() { return Host->Modules().at(0).State; }

  TSalesStorageFactory TestStorages(bool AFailOnRegister = false) {
    return [this, AFailOnRegister](TdmZOKSalesMain&) -> std::unique_ptr<TSalesModuleStorage> {
      // Counted when the factory is called, so a storage that later refuses its store is counted
      // too.
      ++StoragesMade;
      return std::make_unique<TTestStorage>(BeforeUnInitCalls, AFailOnRegister);
    };
  }

  int64_t QueryInt(const std::string& ASQL) { return TestHost->QueryInt(ASQL, -999); }
  std::string QueryText(const std::string& ASQL) { return TestHost->QueryText(ASQL); }
  int64_t Insert(const char* ATable, std::initializer_list<std::pair<const char*, Variant>> AFields) {
    return TestHost->Insert(ATable, AFields);
  }
  // Returns -1 for a flag that was never written, which the migration tests tell apart from 1, a
  // migration that is done.
  int64_t Flag(const char* AKey) { return Context->Settings().ReadInt64("ORDER", AKey, -1); }

  std::unique_ptr<test::TTestHost> TestHost;
  THostContext* Context = nullptr;
  std::unique_ptr<TPluginHost> Host;
  IntfPtr<IClientPlugin> Plugin;
  // Atomic because the factory also runs on worker threads, possibly at the same time.
  std::atomic<int> StoragesMade{0};
  // Declared after Host and so destroyed before it. The storages hold a reference to this counter,
  // which is one more reason why TearDown must stop the module instead of leaving that to the
  // member destructors.
  std::atomic<int> BeforeUnInitCalls{0};
};

TEST_F(OrderModuleTest, TemplateStoragesAreOnePerThread) {
  TdmZOKSalesMain& dm = StartModule();
  // Set before the first storage is made; the static casts to TTestStorage further down depend on
  // it.
  dm.SetSalesStorageFactory(TestStorages());

  TSalesModuleStorage* own = dm.PersistentStorageTemplates();
  EXPECT_EQ(dm.PersistentStorageTemplates(), own);

  // Holds both workers until each is running, so that their first requests overlap and the
  // creation of storages is exercised concurrently.
  std::latch start(2);
  TSalesModuleStorage* first[2] = {};
  TSalesModuleStorage* again[2] = {};
  std::thread::id ids[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = std::this_thread::get_id();
      start.arrive_and_wait();
      first[i] = dm.PersistentStorageTemplates();
      again[i] = dm.PersistentStorageTemplates();
    });
  }
  // Both threads have ended here, yet their storages are examined below: a storage belongs to the
  // data module and does not go away with its thread.
  for (auto& t : threads) t.join();

  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[0], own);
  EXPECT_NE(first[1], own);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(again[i], first[i]);
    EXPECT_EQ(first[i]->OwnerThreadID(), ids[i]);
    auto& storage = static_cast<TTestStorage&>(*first[i]);
    // Must stop the test on failure, since at(0) on an empty list would throw.
    ASSERT_EQ(storage.ExternalStores().size(), 1u);
    EXPECT_EQ(storage.StoreNames().at(0), "sales_sales");
    // A private clone, never the data module's shared record set.
    EXPECT_NE(storage.ExternalStores().at(0), dm.qxrsSalesTemplates);
  }
  // One storage for the main thread and one for each of the two workers; the repeated requests
  // added none.
  EXPECT_EQ(dm.PersistentStorageTemplatesList().Count(), 3);
  EXPECT_EQ(StoragesMade.load(), 3);
}

// The main thread and a worker making their storages while another thread adds components to the
// data module, as a sales instance does under the component lock: no insertion is lost.
TEST_F(OrderModuleTest, StoragesJoinTheDataModuleUnderTheComponentLock) {
  TdmZOKSalesMain& dm = StartModule();
  const int before = dm.ComponentCount();
  constexpr int kComponents = 50;
  // Three parties arrive: the two threads and the main thread.
  std::latch start(3);
  std::thread storages([&] {
    start.arrive_and_wait();
    dm.PersistentStorageTemplates();
  });
  std::thread components([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kComponents; ++i) {
      // Taken anew for each component, not around the loop, so the storages made by the other
      // threads can slip in between insertions.
      TCompSyncLock lock(dm);
      // Owned by the data module through the constructor argument, so the pointer need not be
      // kept.
      new TComponent(&dm);
    }
  });
  start.arrive_and_wait();
  dm.PersistentStorage();
  dm.PersistentStoragePosFavourits();
  storages.join();
  components.join();
  // Fifty components plus one storage from each of the three requests make before + 53. An
  // insertion lost to a race would leave the count lower.
  EXPECT_EQ(dm.ComponentCount(), before + kComponents + 3);
}

TEST_F(OrderModuleTest, BeforeUnInitGivesBackTheClonesOfWorkerThreadsOnly) {
  TdmZOKSalesMain& dm = StartModule();
  dm.SetSalesStorageFactory(TestStorages());
  TSalesModuleStorage* own = dm.PersistentStorageTemplates();
  TSalesModuleStorage* worker = nullptr;
  // The worker is finished before BeforeUnInit runs, so the main thread has to clean up on its
  // behalf.
  std::thread([&] { worker = dm.PersistentStorageTemplates(); }).join();

  dm.BeforeUnInit();
  // Both storages are told, although only the worker's loses its clone.
  EXPECT_EQ(BeforeUnInitCalls.load(), 2);
  EXPECT_EQ(own->ExternalStores().size(), 1u);
  EXPECT_TRUE(worker->ExternalStores().empty());
  // The name could only be recorded while the clone was alive, so this also checks that the
  // storage is cleared before the clone is freed.
  EXPECT_EQ(static_cast<TTestStorage*>(worker)->ForgottenStores, std::vector<std::string>{"sales_sales"});

  // The host's own BeforeUnInit and the destruction after it free each clone once.
  StopModule();
  // Two calls came from the direct BeforeUnInit above and two more from the host's shutdown, which
  // shows that the storages stayed listed after the first round.
  EXPECT_EQ(BeforeUnInitCalls.load(), 4);
}

TEST_F(OrderModuleTest, BeforeUnInitBeforeAnyStorageWasUsedMakesNone) {
  TdmZOKSalesMain& dm = StartModule();
  dm.SetSalesStorageFactory(TestStorages());
  dm.BeforeUnInit();
  // Nothing is made merely to be cleaned up: the walk goes over the existing storages and does not
  // ask for the current thread's one.
  EXPECT_EQ(dm.PersistentStorageTemplatesList().Count(), 0);
  EXPECT_EQ(StoragesMade.load(), 0);
  EXPECT_EQ(BeforeUnInitCalls.load(), 0);
  StopModule();
  EXPECT_EQ(StoragesMade.load(), 0);
}

TEST_F(OrderModuleTest, AFailedTemplateStorageLeavesNoneBehindAndTheLockFree) {
  TdmZOKSalesMain& dm = StartModule();
  dm.SetSalesStorageFactory(
      [](TdmZOKSalesMain&) -> std::unique_ptr<TSalesModuleStorage> { throw Exception("test: no storage"); });
  // First failure: the factory throws, so there is no storage at all. The second one below comes
  // later, when the storage exists but refuses its store and has to be discarded.
  EXPECT_THROW(dm.PersistentStorageTemplates(), Exception);
  dm.SetSalesStorageFactory(TestStorages(/*AFailOnRegister=*/true));
  EXPECT_THROW(dm.PersistentStorageTemplates(), Exception);
  EXPECT_EQ(dm.PersistentStorageTemplatesList().Count(), 0);

  dm.SetSalesStorageFactory(TestStorages());
  TSalesModuleStorage* worker = nullptr;
  // Asked from another thread on purpose. A lock left held by the main thread might let that same
  // thread in again, but would block the worker and keep join from returning.
  std::thread([&] { worker = dm.PersistentStorageTemplates(); }).join();
  EXPECT_NE(worker, nullptr);
  EXPECT_EQ(dm.PersistentStorageTemplatesList().Count(), 1);
}

TEST_F(OrderModuleTest, StoragesAreSalesStoragesOfTheThreadThatAskedByDefault) {
  TdmZOKSalesMain& dm = StartModule();
  // No factory is set in this test, so the cast checks the type the module makes by itself.
  auto* main = dynamic_cast<TSalesQXDBPersistentStorage*>(dm.PersistentStorage());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Owner(), &dm);
  EXPECT_EQ(main->OwnerThreadID(), std::this_thread::get_id());
  TSalesModuleStorage* worker = nullptr;
  std::thread::id worker_id;
  std::thread([&] {
    worker = dm.PersistentStorageTemplates();
    worker_id = std::this_thread::get_id();
  }).join();
  ASSERT_NE(dynamic_cast<TSalesQXDBPersistentStorage*>(worker), nullptr);
  // The worker's id was copied while it ran, so it can be compared after the thread has ended.
  EXPECT_EQ(worker->OwnerThreadID(), worker_id);
  EXPECT_EQ(worker->ExternalStores().size(), 1u);
}

TEST_F(OrderModuleTest, FavouritesStorageHasTheOpenedFavouritesRecordSetAsItsStore) {
  TdmZOKSalesMain& dm = StartModule();
  // A position with salesid 0 is a favourite; the one with salesid 1 belongs to a document and
  // must be filtered out. Both are inserted before the storage is first requested, which is what
  // opens the record set.
  Insert("sales_positions", {{"salesid", 0}, {"descr", "favourite"}});
  Insert("sales_positions", {{"salesid", 1}, {"descr", "of a document"}});
  dm.SetSalesStorageFactory(TestStorages());
  auto& storage = static_cast<TTestStorage&>(*dm.PersistentStoragePosFavourits());
  EXPECT_EQ(dm.PersistentStoragePosFavourits(), &storage);
  EXPECT_EQ(storage.StoreNames(), std::vector<std::string>{"sales_positions"});
  // Unlike the templates, the favourites are registered with the module's own record set and not
  // with a clone.
  EXPECT_EQ(storage.ExternalStores(), std::vector<TQXCustomRecordSet*>{dm.qxrsPositionFavourites});
  ASSERT_TRUE(dm.qxrsPositionFavourites->GetActive());
  ASSERT_EQ(dm.qxrsPositionFavourites->GetRecordCount(), 1);
  EXPECT_EQ(dm.qxrsPositionFavourites->ValueByName(0, "descr").GetAsString(), "favourite");
}

TEST_F(OrderModuleTest, TheSharedRecordSetsHoldTheirTablesInTheirOrder) {
  // Rows that sort first in each set.
  const int64_t process = Insert("crm_salesopyprocesses", {{"descr", "Aaa"}});
  // A phase order of 0 puts this row first, as "Aaa" does for the two sets sorted by description.
  const int64_t phase = Insert("sales_crm_salesopyprocessesphases", {{"salesopyprocessid", 1}, {"phaseorder", 0}});
  const int64_t function = Insert("sales_salesprocessfunctions", {{"salesopyprocessid", 1}, {"descr", "Aaa"}});
  const int64_t order = Insert("sales_sales", {{"saletype", 0}, {"title", "an order"}});
  const int64_t another_template = Insert("sales_sales", {{"saletype", 2}, {"title", "a template"}});
  TdmZOKSalesMain& dm = StartModule();

  struct Row {
    TQXRecordSet* RecordSet;
    const char* SchemaName;
    int64_t FirstDBID;
  };
  const Row rows[] = {
      {dm.qxrsSalesProcess, "crm_salesopyprocesses", process},
      {dm.qxrsSalesPhases, "sales_crm_salesopyprocessesphases", phase},
      {dm.qxrsSalesProcessFunctions, "sales_salesprocessfunctions", function},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.RecordSet->SchemaName(), row.SchemaName);
    // The inserted rows are newer than the seed's, so finding them at record 0 shows the sort
    // order and not the order of insertion.
    EXPECT_EQ(row.RecordSet->GetDBIDByRecNo(0), row.FirstDBID) << row.SchemaName;
  }

  // The templates set holds the templates only.
  dm.qxrsSalesTemplates->Open();
  // An id that is not in the set gives -1. The order has saletype 0 and is left out; the template
  // has saletype 2 and is found.
  EXPECT_EQ(dm.qxrsSalesTemplates->GetRecNoByDBID(order), -1);
  EXPECT_GE(dm.qxrsSalesTemplates->GetRecNoByDBID(another_template), 0);
  for (int32_t i = 0; i < dm.qxrsSalesTemplates->GetRecordCount(); ++i)
    EXPECT_EQ(dm.qxrsSalesTemplates->ValueByName(i, "saletype").GetAsInteger(), 2);
}

TEST_F(OrderModuleTest, SettingsAreReadAndWrittenAtEveryAccess) {
  TdmZOKSalesMain& dm = StartModule();
  EXPECT_EQ(dm.DefaultStkUnitID(), 0);
  // Reading a missing setting yields the default without storing it.
  EXPECT_FALSE(Context->Settings().ValueExists("ZOKSales", "DefStkUnitID"));
  EXPECT_FALSE(dm.DefaultHideBaseVAT());

  dm.SetDefaultStkUnitID(7);
  dm.SetDefaultHideBaseVAT(true);
  EXPECT_EQ(Context->Settings().ReadInt64("ZOKSales", "DefStkUnitID"), 7);
  EXPECT_TRUE(Context->Settings().ReadBoolean("ZOKSales", "DefHideBaseVAT"));

  // Written past the data module: a value cached from the setter would still be 7.
  Context->Settings().WriteInt64("ZOKSales", "DefStkUnitID", 9);
  EXPECT_EQ(dm.DefaultStkUnitID(), 9);
  EXPECT_EQ(dm.SalesRessourceIdent(), "ORDER");
}

TEST_F(OrderModuleTest, QuickFilterNameFieldsComeFromTheSettingsAndGoBackOnEveryChange) {
  TdmZOKSalesMain& dm = StartModule();
  // With nothing stored the list starts as "title", and filling in that default must not count as
  // a change that is written back.
  EXPECT_EQ(dm.QuickFilterNameFields().Items(), std::vector<std::string>{"title"});
  EXPECT_FALSE(Context->Settings().ValueExists("ZOKSales", "QFNAMEFLDS"));

  dm.QuickFilterNameFields().Add("salesnumber");
  // The list's change handler writes the whole list as comma text: "title" plus "salesnumber"
  // gives "title,salesnumber", and deleting index 0 then leaves "salesnumber".
  EXPECT_EQ(Context->Settings().ReadString("ZOKSales", "QFNAMEFLDS"), "title,salesnumber");
  dm.QuickFilterNameFields().Delete(0);
  EXPECT_EQ(Context->Settings().ReadString("ZOKSales", "QFNAMEFLDS"), "salesnumber");

  // A stored list is read as it is, without being written back.
  Context->Settings().WriteString("ZOKSales", "QFNAMEFLDS", "extref, title");
  TdmZOKSalesMain& again = StartModule();
  EXPECT_EQ(again.QuickFilterNameFields().Items(), (std::vector<std::string>{"extref", "title"}));
  // The blank after the comma is the evidence: writing the parsed list back would have produced
  // "extref,title".
  EXPECT_EQ(Context->Settings().ReadString("ZOKSales", "QFNAMEFLDS"), "extref, title");
}

TEST_F(OrderModuleTest, AClientRequestReloadsTheSalesFunctionsOnlyForCommandDataZero) {
  TdmZOKSalesMain& dm = StartModule();
  const int32_t loaded = dm.qxrsSalesProcessFunctions->GetRecordCount();
  // Another server added a function.
  Insert("sales_salesprocessfunctions", {{"salesopyprocessid", 1}, {"descr", "from another server"}});

  // Arbitrary values for the arguments passed by reference; the checks at the end show that a
  // request leaves them as they were.
  std::string text = "out", file = "file";
  int32_t data = 5;
  try {
    dm.ExtFuncBaseServerPublisher->ReceiveClientRequest("", 1, text, data, file);
    FAIL() << "command data 1 is unknown";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TdmCommunicationMain: unknown InCommandData in client request!");
  }
  // The new row is already in the table, so an unchanged count shows that the rejected request did
  // not reload the record set.
  EXPECT_EQ(dm.qxrsSalesProcessFunctions->GetRecordCount(), loaded);

  EXPECT_TRUE(dm.ExtFuncBaseServerPublisher->ReceiveClientRequest("", 0, text, data, file));
  EXPECT_EQ(dm.qxrsSalesProcessFunctions->GetRecordCount(), loaded + 1);
  EXPECT_EQ(text, "out");
  EXPECT_EQ(data, 5);
  EXPECT_EQ(file, "file");
}

// Rows that each migration changes, in the seed's process 1 with function 1.
class OrderModuleMigrationTest : public OrderModuleTest {
 protected:
  // The base set-up comes first because the inserts need its host. The rows must be in place
  // before StartModule, as the migrations run during the start.
  void SetUp() override {
    OrderModuleTest::SetUp();
    Category = QueryText("SELECT globalrecuid FROM crm_salesopyprocesses WHERE id = 1");
    FunctionUID = QueryText("SELECT globalrecuid FROM sales_salesprocessfunctions WHERE id = 1");
    // The CRM is told states for two response types below: 7 gives 1 and 8 gives 2. Type 99 stays
    // unknown, so the third offer's stored 2 is expected to drop to 0.
    Offers[0] = Insert("sales_sales", {{"saletype", 0}, {"offerresponsetypeid", 7}, {"offersuccessstate", 0}});
    Offers[1] = Insert("sales_sales", {{"saletype", 0}, {"offerresponsetypeid", 8}, {"offersuccessstate", 0}});
    Offers[2] = Insert("sales_sales", {{"saletype", 0}, {"offerresponsetypeid", 99}, {"offersuccessstate", 2}});
    TCRMPlugin::SetOfferSuccessState(7, 1);
    TCRMPlugin::SetOfferSuccessState(8, 2);
    // Refers to function 1 by its number, within the category of process 1, and so should get the
    // function's UID. The next template has a foreign source and must keep "1".
    Template = Insert("reporting_templates", {{"reportident", "1"}, {"sourceident", Category}});
    OtherTemplate = Insert("reporting_templates", {{"reportident", "1"}, {"sourceident", "{other}"}});
    // Here the reference is the category followed directly by the function number, and the whole
    // section is replaced by the function's UID.
    UserSetting = Insert("usersettings", {{"section", Category + "1"}});
    Position = Insert("sales_positions", {{"salesid", 1}, {"amountfactor", 3.0}, {"amountfactororder", 4.0}});
  }

  std::string Category, FunctionUID;
  int64_t Offers[3] = {};
  int64_t Template = 0, OtherTemplate = 0, UserSetting = 0, Position = 0;
};

TEST_F(OrderModuleMigrationTest, SyncDBRunsEachMigrationOnceAndCommits) {
  const int64_t commits = Context->Settings().CommitCount();
  StartModule({"SYNCDB"});
  EXPECT_EQ(State(), pmsRunning);
  for (const char* key : {"SSMIG", "REPIDENTUID", "REPIDENTUIDGS", "AMFMIG"}) EXPECT_EQ(Flag(key), 1) << key;
  // One commit covers all four flags; a commit per migration would raise the count by four.
  EXPECT_EQ(Context->Settings().CommitCount(), commits + 1);

  const std::string id = std::to_string(Offers[0]);
  EXPECT_EQ(QueryInt("SELECT offersuccessstate FROM sales_sales WHERE id = " + std::to_string(Offers[0])), 1);
  EXPECT_EQ(QueryInt("SELECT offersuccessstate FROM sales_sales WHERE id = " + std::to_string(Offers[1])), 2);
  EXPECT_EQ(QueryInt("SELECT offersuccessstate FROM sales_sales WHERE id = " + std::to_string(Offers[2])), 0);
  EXPECT_EQ(QueryText("SELECT reportident FROM reporting_templates WHERE id = " + std::to_string(Template)),
            FunctionUID);
  EXPECT_EQ(QueryText("SELECT reportident FROM reporting_templates WHERE id = " + std::to_string(OtherTemplate)), "1");
  EXPECT_EQ(QueryText("SELECT \"section\" FROM usersettings WHERE id = " + std::to_string(UserSetting)), FunctionUID);
  // Packs both factors into one number: 3 and 4 would give 34 before the migration, and 11 means
  // that both have become 1.
  EXPECT_EQ(
      QueryInt("SELECT amountfactor * 10 + amountfactororder FROM sales_pos WHERE id = " + std::to_string(Position)),
      11);

  // A second synchronising start finds the flags set and changes nothing.
  Context->Database().Exec("UPDATE sales_pos SET amountfactor = 3");
  Context->Database().Exec("UPDATE sales_sales SET offersuccessstate = 0");
  StartModule({"SYNCDB"});
  EXPECT_EQ(QueryInt("SELECT amountfactor FROM sales_pos WHERE id = " + std::to_string(Position)), 3);
  EXPECT_EQ(QueryInt("SELECT offersuccessstate FROM sales_sales WHERE id = " + std::to_string(Offers[0])), 0);
}

TEST_F(OrderModuleMigrationTest, WithoutSyncDBNoMigrationRuns) {
  StartModule();
  EXPECT_EQ(State(), pmsRunning);
  // The flags stay absent, so a later start with SYNCDB still has all four migrations to do.
  for (const char* key : {"SSMIG", "REPIDENTUID", "REPIDENTUIDGS", "AMFMIG"}) EXPECT_EQ(Flag(key), -1) << key;
  EXPECT_EQ(QueryInt("SELECT amountfactor FROM sales_pos WHERE id = " + std::to_string(Position)), 3);
  EXPECT_EQ(QueryText("SELECT reportident FROM reporting_templates WHERE id = " + std::to_string(Template)), "1");
}

TEST_F(OrderModuleMigrationTest, AFailedMigrationKeepsItsFlagAndRunsAgainAtTheNextSyncDB) {
  // Takes away the table that the third migration needs. The two before it complete and keep their
  // flags, the third fails, and the fourth is not reached, so the amount factor is still 3.
  Context->Database().Exec("ALTER TABLE usersettings RENAME TO usersettings_away");
  StartModule({"SYNCDB"});
  EXPECT_EQ(State(), pmsFailed);
  EXPECT_EQ(Flag("SSMIG"), 1);
  EXPECT_EQ(Flag("REPIDENTUID"), 1);
  EXPECT_EQ(Flag("REPIDENTUIDGS"), -1);
  EXPECT_EQ(Flag("AMFMIG"), -1);
  EXPECT_EQ(QueryInt("SELECT amountfactor FROM sales_pos WHERE id = " + std::to_string(Position)), 3);

  Context->Database().Exec("ALTER TABLE usersettings_away RENAME TO usersettings");
  // The restart picks up at the failed migration; the user setting and the last flag show that the
  // remaining two were completed.
  StartModule({"SYNCDB"});
  EXPECT_EQ(State(), pmsRunning);
  EXPECT_EQ(Flag("REPIDENTUIDGS"), 1);
  EXPECT_EQ(Flag("AMFMIG"), 1);
  EXPECT_EQ(QueryText("SELECT \"section\" FROM usersettings WHERE id = " + std::to_string(UserSetting)), FunctionUID);
}

TEST_F(OrderModuleTest, AfterPluginsLoadedAnnouncesTheSalesProcessTypeAndLoadsTheRecordSets) {
  TdmZOKSalesMain& dm = StartModule();
  auto types = TCRMPlugin::AnnouncedSalesProcessTypes();
  // Exactly one entry: the start announces its type once.
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].ProcessType, 2);
  EXPECT_EQ(types[0].Value, 0);
  EXPECT_EQ(types[0].Caption, "Auftrag");
  // Nothing in the test opens these three sets, so their being active and filled is the work of
  // the start.
  for (TQXRecordSet* rs : {dm.qxrsSalesProcess, dm.qxrsSalesPhases, dm.qxrsSalesProcessFunctions}) {
    EXPECT_TRUE(rs->GetActive()) << rs->Name();
    EXPECT_GT(rs->GetRecordCount(), 0) << rs->Name();
    EXPECT_EQ(rs->BackgroundJobGroup(), bjgNone) << rs->Name();
  }
  EXPECT_TRUE(dm.AfterStartUpDone());
}

TEST_F(OrderModuleTest, TheDataModuleIsTheExtFunctionObjectAndTheScriptVariable) {
  TdmZOKSalesMain& dm = StartModule();
  auto sales = Supports<IExtFuncPluginSales>(Host->Get_ExtFuncByModuleGUID(kOrderModuleGUID));
  ASSERT_TRUE(sales);
  // Interfaces are separate base parts of the data module, so the object is cast to the interface
  // before the addresses are compared.
  EXPECT_EQ(sales.get(), static_cast<IExtFuncPluginSales*>(&dm));
  EXPECT_EQ(Supports<IExtFuncPlugin>(sales).get(), static_cast<IExtFuncPlugin*>(sales.get()));
  EXPECT_EQ(Plugin->Get_ModuleGUID(), kOrderModuleGUID);
  EXPECT_EQ(StringDataToStr(Plugin->Get_ModuleTitle()), "Auftragsverwaltung");

  auto variable = TScriptRegistry::Global().TryFindGlobalVariable("SalesModule");
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->TypeName, "DIExtFuncPluginSales");
  EXPECT_EQ(Supports<IExtFuncPluginSales>(variable->Value).get(), sales.get());

  auto listener = Supports<IcxLookAndFeelNotificationListener>(sales);
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->GetObject(), &dm);
  EXPECT_TRUE(TRootLookAndFeel::IsChangeListener(listener.get()));
  // Has no check of its own; the call only has to get through the registered listener without
  // failing.
  TRootLookAndFeel::NotifyChanged();

  // Kept as a bare address to look up in the listener list after the module is gone; it must not
  // be dereferenced then.
  IcxLookAndFeelNotificationListener* raw = listener.get();
  // These references are dropped before StopModule, so that they do not hold on to the data module
  // while it shuts down.
  listener = nullptr;
  sales = nullptr;
  StopModule();
  EXPECT_FALSE(TScriptRegistry::Global().TryFindGlobalVariable("SalesModule"));
  EXPECT_FALSE(TRootLookAndFeel::IsChangeListener(raw));
}

TEST_F(OrderModuleTest, RegistrationIsUndoneInReverseAndCanBeMadeAgain) {
  const auto& steps = OrderModuleRegistrationSteps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_STREQ(steps[0].Name, "plug-in class list");
  EXPECT_NE(CreateDetailHandler("sales_sales"), nullptr);
  ASSERT_EQ(OrderModulePluginClasses().size(), 1u);
  EXPECT_EQ(OrderModulePluginClasses()[0].ClassName, "TdmZOKSalesMain");
  // A repeated registration is refused, not silently doubled.
  EXPECT_THROW(RegisterOrderModule(), Exception);

  UnregisterOrderModule();
  EXPECT_FALSE(OrderModuleRegistered());
  EXPECT_TRUE(OrderModulePluginClasses().empty());
  EXPECT_EQ(CreateDetailHandler("sales_sales"), nullptr);
  // Without a registration the entry point returns null instead of throwing, and leaves the reason
  // to be fetched with TakeInitProcError.
  EXPECT_EQ(CreateOrderModulePlugin(nullptr), nullptr);
  EXPECT_NE(TakeInitProcError().find("not registered"), std::string::npos);

  // Also restores the state that other tests in the suite count on, since SetUpTestSuite does not
  // run again between them.
  RegisterOrderModule();
  EXPECT_EQ(OrderModulePluginClasses().size(), 1u);
  EXPECT_NE(CreateDetailHandler("sales_sales"), nullptr);
}

}  // namespace
}  // namespace qx
