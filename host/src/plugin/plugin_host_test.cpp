/*
 * Tests the plug-in host with real fixture libraries and with data modules built in-process. The
 * fixture libraries report their events to a recorder that the host offers as a service, so order
 * can be checked across library borders. In-process modules write to global variables instead, and
 * fail_in picks the phase in which one of them throws. Both kinds are compared with what the host
 * records in its registry and journal.
 */
#include "plugin/plugin_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fixture_contract.h"
#include "host/exceptions.h"
#include "host/plugin.h"

namespace qx {
namespace {

using fixture::IFixtureExtFunc;
using fixture::IFixtureRecorder;

const std::string kModulesDir = QX_TEST_MODULES_DIR;

class TRecorder : public TInterfacedObject<IFixtureRecorder> {
 public:
  // Copies both texts at once, so the events stay readable after the module that passed them has
  // been unloaded.
  void Record(const char* AModule, const char* AEvent) override {
    std::lock_guard lock(FLock);
    FEvents.push_back(std::string(AModule) + ": " + AEvent);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(FLock);
    // Empties the list as it returns it, so each check sees only the events since the one before.
    return std::exchange(FEvents, {});
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FEvents;
};

// Picks the journal lines of one step and cuts the step off: "close libqx_fixture_beta.so" gives
// "libqx_fixture_beta.so" for "close". The added space keeps out steps whose names merely begin
// with AStep.
std::vector<std::string> journal_of(const TPluginHost& AHost, const std::string& AStep) {
  std::vector<std::string> result;
  for (const std::string& s : AHost.Journal())
    if (s.starts_with(AStep + " ")) result.push_back(s.substr(AStep.size() + 1));
  return result;
}

// The fixture libraries loaded into a host, with the test's recorder offered as a service.
class PluginHostFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the libraries load, because their first events come while their data
    // modules are being created.
    Host.RegisterService("recorder", Recorder);
    Loaded = Host.LoadModules(kModulesDir);
  }
  // Members are destroyed in reverse order, so Host shuts its modules down while the recorder they
  // report to still exists.
  IntfPtr<TRecorder> Recorder{new TRecorder};  // outlives the host
  TPluginHost Host;
  int Loaded = 0;
};

TEST_F(PluginHostFixtureTest, RunsTheWholeLifeCycleInOrderAndUnloadsInReverse) {
  // Only alpha and beta count. The library whose InitProc throws and the file that is no library
  // are recorded as failed.
  ASSERT_EQ(Loaded, 2);
  // Each data module has the host's language before its life cycle begins.
  EXPECT_EQ(Recorder->Take(), (std::vector<std::string>{"alpha: create", "alpha: SetLanguage German", "beta: create",
                                                        "beta: SetLanguage German"}));

  Host.Start();
  // The phases interleave: both modules finish Init before either sees AfterPluginsLoaded.
  EXPECT_EQ(Recorder->Take(),
            (std::vector<std::string>{"alpha: Init", "beta: Init", "alpha: AfterPluginsLoaded",
                                      "beta: AfterPluginsLoaded", "alpha: AfterStartup", "beta: AfterStartup"}));
  EXPECT_EQ(Host.TryFindModule(fixture::kAlphaModuleGUID)->State, pmsRunning);
  EXPECT_EQ(Host.TryFindModule(fixture::kBetaModuleGUID)->Title, "Fixture beta");

  Host.SetLanguage("English");
  EXPECT_EQ(Recorder->Take(), (std::vector<std::string>{"alpha: SetLanguage English", "beta: SetLanguage English"}));

  Host.Shutdown();
  // Three separate passes show here, each with beta before alpha. Finalization comes last because
  // it belongs to closing the library, after both data modules are destroyed.
  EXPECT_EQ(Recorder->Take(),
            (std::vector<std::string>{"beta: BeforeUnInit", "alpha: BeforeUnInit", "beta: destroy", "alpha: destroy",
                                      "beta: finalization", "alpha: finalization"}));
  // The library whose InitProc threw had been opened, so it is closed too, and first, as its name
  // sorts after alpha and beta. The file that is no library never got a handle and is absent.
  EXPECT_EQ(journal_of(Host, "close"), (std::vector<std::string>{"libqx_fixture_initproc_throws.so",
                                                                 "libqx_fixture_beta.so", "libqx_fixture_alpha.so"}));
  EXPECT_TRUE(Host.Modules().empty());
  // The registry is empty by now, so the second call has no module left to notify.
  Host.Shutdown();
  EXPECT_TRUE(Recorder->Take().empty());
}

TEST_F(PluginHostFixtureTest, FailedLibrariesAreReportedWithFileNameAndReason) {
  Host.Start();
  // Looked up by file name, because a library that fails in InitProc never gets as far as giving a
  // module identifier.
  const auto throws = Host.TryFindModuleByFileName("libqx_fixture_initproc_throws.so");
  ASSERT_TRUE(throws);
  EXPECT_EQ(throws->State, pmsFailed);
  EXPECT_EQ(throws->Message, "InitProc raised: the entry is broken");

  const auto garbage = Host.TryFindModuleByFileName("libqx_fixture_not_a_library.so");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->State, pmsFailed);
  // The rest of the text comes from the dynamic loader and varies between systems, so only the
  // file name is checked.
  EXPECT_NE(garbage->Message.find("libqx_fixture_not_a_library.so"), std::string::npos) << garbage->Message;

  for (const TGUID& g : {fixture::kAlphaModuleGUID, fixture::kBetaModuleGUID})
    EXPECT_EQ(Host.TryFindModule(g)->State, pmsRunning) << GUIDToString(g);
}

TEST_F(PluginHostFixtureTest, FindsTheExtFunctionByModuleAndByInterface) {
  Host.Start();
  auto beta = Supports<IFixtureExtFunc>(Host.Get_ExtFuncByModuleGUID(fixture::kBetaModuleGUID));
  ASSERT_TRUE(beta);
  EXPECT_EQ(StringDataToStr(beta->Get_Name()), "beta");

  auto first = FindExtFunc<IFixtureExtFunc>(&Host);
  ASSERT_TRUE(first);
  // Both fixtures support the interface. Alpha wins because its file name sorts first, which makes
  // it the first one loaded.
  EXPECT_EQ(StringDataToStr(first->Get_Name()), "alpha");
  auto plugin = Host.Get_PluginByExtFuncIID(IFixtureExtFunc::IID);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->Get_ModuleGUID(), fixture::kAlphaModuleGUID);
  EXPECT_NE(plugin->Get_Instance(), nullptr);

  EXPECT_FALSE(Host.Get_ExtFuncByModuleGUID(TGUID::FromString("{00000000-0000-0000-0000-0000000000AB}")));
  EXPECT_FALSE(Host.Get_ExtFuncByIID(IExtFuncPluginSales::IID));
}

TEST_F(PluginHostFixtureTest, UserMessageThrownInAModuleIsCaughtAsTheHostType) {
  Host.Start();
  auto alpha = FindExtFunc<IFixtureExtFunc>(&Host);
  ASSERT_TRUE(alpha);
  try {
    alpha->Do_RaiseUserMessage("Kein Kunde für die Rechnung");
    FAIL() << "no exception";
  } catch (const EQXUserMessageException& e) {
    // Reaching this handler requires host and library to share one type identity for the exception
    // class. The message, identifier and arguments must arrive intact as well.
    EXPECT_EQ(e.Message(), "Kein Kunde für die Rechnung");
    EXPECT_EQ(e.MessageID(), "IDS_FIXTURE");
    EXPECT_EQ(e.Arguments(), std::vector<std::string>{"alpha"});
  }
}

// In-process modules whose data module fails in a chosen life-cycle phase.
std::string fail_in;
// The phases TdmFailing received, in order. It is global because the host creates the data module
// and the test has no pointer to it.
std::vector<std::string> in_process_log;

class TdmFailing : public TPluginBaseDataModule {
 public:
  explicit TdmFailing(TComponent* AOwner) : TPluginBaseDataModule(AOwner) { Step("create"); }
  void SetLanguage(const std::string& ALanguage) override {
    TPluginBaseDataModule::SetLanguage(ALanguage);
    Step("SetLanguage " + ALanguage);
  }
  void Init() override { Step("Init"); }
  void AfterPluginsLoaded() override { Step("AfterPluginsLoaded"); }
  void AfterStartup() override { Step("AfterStartup"); }
  void BeforeUnInit() override { Step("BeforeUnInit"); }

 private:
  void Step(const std::string& APhase) {
    // Logged before the throw, so the phase that fails is part of the expected calls.
    in_process_log.push_back(APhase);
    if (APhase == fail_in) throw EQXUserMessageException("kaputt in " + APhase);
  }
};

// Overrides nothing and never throws on purpose, so it shows whether the host carries on after its
// neighbour fails.
class TdmQuiet : public TPluginBaseDataModule {
 public:
  using TPluginBaseDataModule::TPluginBaseDataModule;
};

IntfPtr<IClientPlugin> make_plugin(const char* AGUID, TClassList AClasses) {
  return IntfPtr<IClientPlugin>(new TClientPluginBase(TGUID::FromString(AGUID), nullptr, AClasses, true));
}

TEST(TPluginHostTest, AFailingPhaseFailsOnlyThatModule) {
  struct Case {
    std::string phase;
    std::vector<std::string> calls;  // what the failing module received, up to shutdown
    std::string message;
  };
  // A failure in create leaves no data module, so BeforeUnInit is missing there; in the other
  // cases it still arrives at shutdown. The language is German because that is the host's default.
  // The message starts with the host's step name, "SetLanguage", while the thrown text holds the
  // full phase, "SetLanguage German".
  const Case cases[] = {
      {"create", {"create"}, "creating the data modules: kaputt in create"},
      {"SetLanguage German",
       {"create", "SetLanguage German", "BeforeUnInit"},
       "SetLanguage: kaputt in SetLanguage German"},
      {"Init", {"create", "SetLanguage German", "Init", "BeforeUnInit"}, "Init: kaputt in Init"},
      {"AfterPluginsLoaded",
       {"create", "SetLanguage German", "Init", "AfterPluginsLoaded", "BeforeUnInit"},
       "AfterPluginsLoaded: kaputt in AfterPluginsLoaded"},
      {"AfterStartup",
       {"create", "SetLanguage German", "Init", "AfterPluginsLoaded", "AfterStartup", "BeforeUnInit"},
       "AfterStartup: kaputt in AfterStartup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    // Set before registration, since creation and the first SetLanguage already happen inside
    // RegisterPlugin.
    fail_in = c.phase;
    in_process_log.clear();
    TClassList failing, quiet;
    TClientPluginBase::RegisterPluginDataModule<TdmFailing>("TdmFailing", failing);
    TClientPluginBase::RegisterPluginDataModule<TdmQuiet>("TdmQuiet", quiet);
    TPluginHost host;
    host.RegisterPlugin(make_plugin("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000001}", failing), "failing");
    // Registered after the failing module, so it is reached only if the host goes on past the
    // failure in each phase.
    host.RegisterPlugin(make_plugin("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000002}", quiet), "quiet");
    host.Start();

    const auto failed = host.TryFindModuleByFileName("failing");
    EXPECT_EQ(failed->State, pmsFailed);
    EXPECT_EQ(failed->Message, c.message);
    EXPECT_EQ(host.TryFindModuleByFileName("quiet")->State, pmsRunning);
    // The entry still holds the plug-in object for shutdown, but lookups leave failed modules out.
    EXPECT_FALSE(host.Get_PluginByModuleGUID(TGUID::FromString("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000001}")));
    EXPECT_TRUE(host.Get_PluginByModuleGUID(TGUID::FromString("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000002}")));
    fail_in.clear();
    // Comes before the comparison, because the expected calls end with BeforeUnInit.
    host.Shutdown();
    EXPECT_EQ(in_process_log, c.calls);
  }
}

// Keeps the language its data module had when Init came.
std::string language_at_init;

class TdmLanguageAtInit : public TPluginBaseDataModule {
 public:
  using TPluginBaseDataModule::TPluginBaseDataModule;
  void Init() override { language_at_init = Get_Language(); }
};

TEST(TPluginHostTest, AModuleHasTheHostsLanguageFromItsFirstLifeCycleCall) {
  TClassList classes;
  TClientPluginBase::RegisterPluginDataModule<TdmLanguageAtInit>("TdmLanguageAtInit", classes);
  TPluginHost host;
  // No module is registered yet, so the host only keeps the language and passes it on when the
  // plug-in is adopted.
  host.SetLanguage("English");
  ASSERT_TRUE(host.RegisterPlugin(make_plugin("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000004}", classes), "english"));
  // Cleared so that the value checked below can only come from the Init that Start runs.
  language_at_init.clear();
  host.Start();
  EXPECT_EQ(language_at_init, "English");

  host.SetLanguage("French");
  auto plugin = host.Get_PluginByModuleGUID(TGUID::FromString("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000004}"));
  ASSERT_TRUE(plugin);
  // The module is already running, so this covers the other path, where the host tells loaded
  // modules of a change.
  EXPECT_EQ(plugin->Get_DataModule(0)->Get_Language(), "French");
}

TEST(TPluginHostTest, ASecondModuleWithTheSameIdentifierIsRejected) {
  TClassList quiet;
  TClientPluginBase::RegisterPluginDataModule<TdmQuiet>("TdmQuiet", quiet);
  TPluginHost host;
  EXPECT_TRUE(host.RegisterPlugin(make_plugin("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000003}", quiet), "first"));
  // Rejected before its data modules are created. The entry remains in the registry with the
  // reason, which names the module that holds the identifier.
  EXPECT_FALSE(host.RegisterPlugin(make_plugin("{5B0B7D1E-2F63-4C1A-9A55-0D7C1E000003}", quiet), "second"));
  EXPECT_EQ(host.TryFindModuleByFileName("second")->Message,
            "module {5B0B7D1E-2F63-4C1A-9A55-0D7C1E000003} is already loaded from first");
}

TEST(TPluginHostTest, LoadingReportsMissingFolderAndFile) {
  TPluginHost host;
  // A missing folder raises, while a missing file only answers false and leaves a failed entry
  // that can be looked up.
  EXPECT_THROW(host.LoadModules(kModulesDir + "/no-such-folder"), Exception);
  EXPECT_FALSE(host.LoadModule(kModulesDir + "/libmissing.so"));
  const auto missing = host.TryFindModuleByFileName("libmissing.so");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->State, pmsFailed);
  EXPECT_NE(missing->Message.find("libmissing.so"), std::string::npos) << missing->Message;
}

TEST(TPluginHostTest, FirstLiveHostIsCurrent) {
  // Holds only if no host from an earlier test is still alive in this process.
  EXPECT_EQ(TPluginHost::Current(), nullptr);
  {
    TPluginHost first;
    TPluginHost second;
    // The second host finds the place taken and leaves it alone. At the end of the scope it goes
    // first, without touching the pointer, and then the first host clears it.
    EXPECT_EQ(TPluginHost::Current(), &first);
    EXPECT_EQ(CurrentPluginLoader(), static_cast<IPluginLoader*>(&first));
  }
  EXPECT_EQ(TPluginHost::Current(), nullptr);
}

}  // namespace
}  // namespace qx
