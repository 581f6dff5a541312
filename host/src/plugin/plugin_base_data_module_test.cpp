/*
 * Checks TPluginBaseDataModule: the services it hands out, its language listeners, the
 * ext-function object it gives its plug-in and the lock on it. Some tests use a data module
 * standing alone with a null owner; others register its class in a TClassList and let a
 * TClientPluginBase create it, either through Do_CreateDataModules or by registration with a
 * TPluginHost. Two helpers observe the results: a settings store whose pointer and contents can be
 * compared, and a listener that records the languages it is told.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/exceptions.h"
#include "host/plugin.h"
#include "plugin/plugin_host.h"

namespace qx {
namespace {

// A settings store in memory, enough to see which store a data module hands out.
class TMemorySettings : public TInterfacedObject<IGlobalSettings> {
 public:
  TStringData ReadStringData(const std::string& S, const std::string& K) override {
    return StrToStringData(FValues[S + "/" + K]);
  }
  void WriteStringData(const std::string& S, const std::string& K, const TStringData& V) override {
    FValues[S + "/" + K] = StringDataToStr(V);
  }
  int64_t ReadInt64(const std::string& S, const std::string& K, int64_t D) override {
    auto it = FValues.find(S + "/" + K);
    return it == FValues.end() ? D : std::stoll(it->second);
  }
  void WriteInt64(const std::string& S, const std::string& K, int64_t V) override {
    FValues[S + "/" + K] = std::to_string(V);
  }
  // Booleans share the integer storage: a default of true is passed on as 1, and a stored value
  // other than 0 reads as true.
  bool ReadBoolean(const std::string& S, const std::string& K, bool D) override { return ReadInt64(S, K, D) != 0; }
  void WriteBoolean(const std::string& S, const std::string& K, bool V) override { WriteInt64(S, K, V); }
  void Commit() override { ++Commits; }
  int Commits = 0;

 private:
  std::map<std::string, std::string> FValues;
};

class TLanguageProbe : public IModuleLanguageListener {
 public:
  explicit TLanguageProbe(std::map<std::string, std::string> ATexts) : FTexts(std::move(ATexts)) {}
  void LanguageChanged(const std::string& ALanguage) override { Seen.push_back(ALanguage); }
  // Leaves AText untouched and returns false for an unknown ident, so a miss can be told from an
  // empty text.
  bool TranslateText(const std::string& AIdent, std::string& AText) override {
    auto it = FTexts.find(AIdent);
    if (it == FTexts.end()) return false;
    AText = it->second;
    return true;
  }
  std::vector<std::string> Seen;

 private:
  std::map<std::string, std::string> FTexts;
};

TEST(TPluginBaseDataModuleTest, AnswersComponentOwnerWithItsServicesAndIsNotFreedByReferenceCount) {
  IntfPtr<TMemorySettings> settings(new TMemorySettings);
  TPluginBaseDataModule dm(nullptr);
  // Only the settings are supplied; the other two services stay null, which this test never asks
  // for.
  dm.SetHostServices({settings.get(), nullptr, nullptr});

  {
    IntfPtr<IPluginComponentOwner> owner = Supports<IPluginComponentOwner>(dm.AsInterface());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Get_PluginModule(), &dm);
    owner->Get_GlobalSettings()->WriteInt64("ORDER", "SSMIG", 1);
  }  // the last reference goes; the data module stays

  // The write went through the owner interface and the read goes through the data module, so 1
  // proves both reach the same store. A miss would give the default 0.
  EXPECT_EQ(dm.GetGlobalSettings()->ReadInt64("ORDER", "SSMIG", 0), 1);
  EXPECT_FALSE(Supports<IExtFuncPlugin>(dm.AsInterface()));
}

TEST(TPluginBaseDataModuleTest, ServicesComeFromTheHostOfItsPluginObject) {
  IntfPtr<TMemorySettings> settings(new TMemorySettings);
  TPluginHost host;
  host.SetServices({settings.get(), nullptr, nullptr});
  TClassList classes;
  TClientPluginBase::RegisterPluginDataModule<TPluginBaseDataModule>("TPluginBaseDataModule", classes);
  IntfPtr<IClientPlugin> plugin(
      new TClientPluginBase(TGUID::FromString("{0E4C86D2-7A11-4C43-9E0B-6E1B5AA0F001}"), nullptr, classes, true));
  // Registration attaches the host before it creates the data modules, so data module 0 exists
  // from here on without a call to Start.
  ASSERT_TRUE(host.RegisterPlugin(plugin, "in-process"));

  TPluginBaseDataModule* dm = plugin->Get_DataModule(0);
  EXPECT_EQ(dm->GetGlobalSettings(), settings.get());
  EXPECT_EQ(dm->GetPluginLoader(), static_cast<IPluginLoader*>(&host));
  // The host was given no main interface, and the data module raises for a null service instead of
  // returning it.
  EXPECT_THROW(dm->GetMainInterface(), Exception);
  host.Shutdown();
}

TEST(TPluginBaseDataModuleTest, WithoutHostTheServicesRaise) {
  // The test needs a process without a current host; one still alive from another test would stop
  // it here.
  ASSERT_EQ(TPluginHost::Current(), nullptr);
  TPluginBaseDataModule dm(nullptr);
  EXPECT_THROW(dm.GetGlobalSettings(), Exception);
  EXPECT_THROW(dm.GetMainInterface(), Exception);
  EXPECT_THROW(dm.GetDBFieldSchema(), Exception);
  EXPECT_THROW(dm.GetPluginLoader(), Exception);
}

TEST(TPluginBaseDataModuleTest, SetLanguageTellsRegisteredListenersAndTranslates) {
  TPluginBaseDataModule dm(nullptr);
  TLanguageProbe lang(std::map<std::string, std::string>{{"IDS_SalesPTC", "Auftrag"}});
  TLanguageProbe gone(std::map<std::string, std::string>{});
  dm.AddLanguageListener(&lang);
  // The second registration of the same listener must not count: the single "English" in Seen
  // below shows that it is told once.
  dm.AddLanguageListener(&lang);
  dm.AddLanguageListener(&gone);
  dm.RemoveLanguageListener(&gone);

  // German is the language before the first SetLanguage.
  EXPECT_EQ(dm.Get_Language(), "German");
  dm.SetLanguage("English");

  EXPECT_EQ(dm.Get_Language(), "English");
  EXPECT_EQ(lang.Seen, std::vector<std::string>{"English"});
  EXPECT_TRUE(gone.Seen.empty());
  EXPECT_EQ(dm.GetTranslatedText("IDS_SalesPTC"), "Auftrag");
  // An ident that no listener translates comes back as its own text.
  EXPECT_EQ(dm.GetTranslatedText("IDS_UNKNOWN"), "IDS_UNKNOWN");
}

TEST(TPluginBaseDataModuleTest, DoOnGetExtFuncFiresTheHostHook) {
  class TdmSelf : public TPluginBaseDataModule, public IExtFuncPluginSubscriptions {
   public:
    using TPluginBaseDataModule::TPluginBaseDataModule;
    QX_DATAMODULE_IINTERFACE
   protected:
    // Both ids get the same pointer, cast to the derived interface, which is valid for its base
    // IExtFuncPlugin too. Other ids go on to the base class, or the data module would lose its
    // usual interfaces.
    bool DoQueryInterface(const TGUID& AIID, void** AObj) override {
      if (AIID == IExtFuncPlugin::IID || AIID == IExtFuncPluginSubscriptions::IID) {
        *AObj = static_cast<IExtFuncPluginSubscriptions*>(this);
        return true;
      }
      return TPluginBaseDataModule::DoQueryInterface(AIID, AObj);
    }
  };
  TClassList classes;
  TClientPluginBase::RegisterPluginDataModule<TdmSelf>("TdmSelf", classes);
  IntfPtr<TClientPluginBase> plugin(new TClientPluginBase({}, nullptr, classes, true));
  // No host takes part here, so the test makes the call that registration would otherwise make.
  plugin->Do_CreateDataModules();
  TPluginBaseDataModule* dm = plugin->Get_DataModule(0);

  // Implementing the interface is not enough; the data module must also be switched on with
  // SetSelfIsExtFunc.
  EXPECT_FALSE(plugin->Get_ExtFunc()) << "not its own ext-function object yet";
  dm->SetSelfIsExtFunc(true);
  EXPECT_TRUE(Supports<IExtFuncPluginSubscriptions>(plugin->Get_ExtFunc()));

  IInterface* sender = nullptr;
  // The hook gets the ext-function pointer by reference and has the last word: setting it to null
  // wins over SetSelfIsExtFunc(true).
  dm->SetOnGetExtFunc([&](IInterface* ASender, IntfPtr<IExtFuncPlugin>& AExtFunc) {
    sender = ASender;
    AExtFunc = nullptr;
  });
  EXPECT_FALSE(plugin->Get_ExtFunc()) << "the hook cleared it";
  // The cast goes through IClientPlugin so that both sides name the same IInterface base before
  // the addresses are compared.
  EXPECT_EQ(sender, static_cast<IInterface*>(static_cast<IClientPlugin*>(plugin.get())));
}

TEST(TPluginBaseDataModuleTest, DataModuleKnowsItsPluginObjectDuringConstruction) {
  struct TdmTitled : TPluginBaseDataModule {
    explicit TdmTitled(TComponent* AOwner) : TPluginBaseDataModule(AOwner) {
      // Works only if the link to the plug-in object is in place before this constructor body
      // runs.
      ClientPlugin()->SetModuleTitle("Auftragsverwaltung");
    }
  };
  TClassList classes;
  TClientPluginBase::RegisterPluginDataModule<TdmTitled>("TdmTitled", classes);
  IntfPtr<TClientPluginBase> plugin(new TClientPluginBase({}, nullptr, classes, true));
  plugin->Do_CreateDataModules();
  EXPECT_EQ(StringDataToStr(plugin->Get_ModuleTitle()), "Auftragsverwaltung");
  EXPECT_EQ(plugin->Get_DataModule(0)->ClientPlugin(), plugin.get());
}

TEST(TPluginBaseDataModuleTest, ComponentLockIsRecursiveAndExcludesAnotherThread) {
  TPluginBaseDataModule dm(nullptr);
  std::mutex log_lock;
  std::vector<std::string> log;
  auto note = [&](const char* AText) {
    std::lock_guard l(log_lock);
    log.push_back(AText);
  };
  std::atomic<bool> other_waiting{false};
  std::thread other;
  {
    TCompSyncLock outer(dm);
    // With a lock that is not recursive the main thread would block itself here.
    TCompSyncLock inner(dm);  // the same thread enters again
    other = std::thread([&] {
      // Set before the lock is tried, so the main thread learns that this thread runs, not that it
      // is already blocked.
      other_waiting = true;
      TCompSyncLock lock(dm);
      note("other holds the lock");
    });
    while (!other_waiting) std::this_thread::yield();
    // Gives the other thread time to reach the lock. The expected order does not depend on it, but
    // a lock that fails to exclude is more likely to show.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    // Written while both locks are still held, so it must come before the other thread's entry.
    note("main leaves");
  }
  // After the join nobody else writes to the log, so it is read without log_lock.
  other.join();
  EXPECT_EQ(log, (std::vector<std::string>{"main leaves", "other holds the lock"}));
}

}  // namespace
}  // namespace qx
