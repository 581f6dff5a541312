/*
 * Checks how a plug-in client finds its target and how it records calls. The target is either a
 * data module loaded into a TPluginHost, answering 42, or a plain object registered as a service,
 * answering another number, so the answer tells which one was found. Clients built without a data
 * module ask the first live host, so a test creates its host before it looks anything up. The
 * global target_fails decides whether the data module's Init throws.
 */
#include "host/plugin_client.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/exceptions.h"
#include "plugin/plugin_host.h"

namespace qx {
namespace {

constexpr TGUID kTargetGUID = TGUID::FromString("{2D7F4C11-58B0-4E6A-8C3D-9A1E6B7C0001}");

// The ext-function interface of a target plug-in in these tests.
class ITargetExtFunc : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{2D7F4C11-58B0-4E6A-8C3D-9A1E6B7C0002}");
  virtual int32_t Get_Answer() = 0;
};

class TTarget : public TInterfacedObject<ITargetExtFunc> {
 public:
  explicit TTarget(int32_t AAnswer) : FAnswer(AAnswer) {}
  int32_t Get_Answer() override { return FAnswer; }
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override {
    // The base interface is answered here as well, since the host hands out and stores
    // ext-function objects as IExtFuncPlugin.
    if (AIID == IExtFuncPlugin::IID) {
      *AObj = static_cast<IExtFuncPlugin*>(this);
      return true;
    }
    return TInterfacedObject<ITargetExtFunc>::DoQueryInterface(AIID, AObj);
  }

 private:
  int32_t FAnswer;
};

// A data module that makes itself the target module's ext-function object, optionally failing Init.
bool target_fails = false;
class TdmTarget : public TPluginBaseDataModule, public ITargetExtFunc {
 public:
  explicit TdmTarget(TComponent* AOwner) : TPluginBaseDataModule(AOwner) { SetSelfIsExtFunc(true); }
  QX_DATAMODULE_IINTERFACE
  int32_t Get_Answer() override { return 42; }
  void Init() override {
    // The host catches this in Start, marks the module failed and from then on leaves it out of
    // lookups.
    if (target_fails) throw Exception("target broken");
  }

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override {
    // One pointer serves both identifiers: ITargetExtFunc derives from IExtFuncPlugin alone. The
    // cast picks that base out of the two this class has.
    if (AIID == ITargetExtFunc::IID || AIID == IExtFuncPlugin::IID) {
      *AObj = static_cast<ITargetExtFunc*>(this);
      return true;
    }
    return TPluginBaseDataModule::DoQueryInterface(AIID, AObj);
  }
};

// Builds a fresh plug-in object under kTargetGUID with TdmTarget as its one registered data module
// class. The data module itself is created only when a host adopts the object.
IntfPtr<IClientPlugin> target_plugin() {
  TClassList classes;
  TClientPluginBase::RegisterPluginDataModule<TdmTarget>("TdmTarget", classes);
  return IntfPtr<IClientPlugin>(new TClientPluginBase(kTargetGUID, nullptr, classes, true));
}

TEST(TPluginClientBaseTest, AvailabilityFollowsTheTargetModule) {
  struct Case {
    const char* name;
    bool load_target;
    bool target_fails;
    bool available;
  };
  // In the failed case the module is registered and adopted, yet it must look just like an absent
  // one to the client.
  const Case cases[] = {{"absent", false, false, false}, {"loaded", true, false, true}, {"failed", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before Start, because TdmTarget::Init reads it there.
    target_fails = c.target_fails;
    TPluginHost host;
    if (c.load_target) host.RegisterPlugin(target_plugin(), "target");
    host.Start();
    TPluginClientBase client(nullptr, nullptr, ITargetExtFunc::IID, kTargetGUID);
    EXPECT_EQ(client.IsAvailable(), c.available);
    {
      auto target = client.GetPluginAs<ITargetExtFunc>();
      EXPECT_EQ(static_cast<bool>(target), c.available);
      if (target) {
        EXPECT_EQ(target->Get_Answer(), 42);
      }
    }  // a data module's interfaces are given back before its module goes
    host.Shutdown();
  }
  // The flag is global, so it is reset for later tests that load the same data module.
  target_fails = false;
}

TEST(TPluginClientBaseTest, AStandInServiceMakesTheClientAvailable) {
  TPluginHost host;
  TPluginClientBase client(nullptr, nullptr, ITargetExtFunc::IID);
  EXPECT_FALSE(client.IsAvailable());
  // No Start is needed: a service is adopted at once in state pmsLoaded, and lookups skip failed
  // entries only.
  host.RegisterService("target stand-in", IntfPtr<IExtFuncPlugin>(new TTarget(7)));
  EXPECT_TRUE(client.IsAvailable());
  EXPECT_EQ(client.GetPluginAs<ITargetExtFunc>()->Get_Answer(), 7);
}

TEST(TPluginClientBaseTest, AClientOnADataModuleAsksItsModulesHost) {
  // Construction order matters, since only the first host becomes the current one.
  TPluginHost current;  // first live host: what clients without a module ask
  TPluginHost module_host;
  module_host.RegisterService("target stand-in", IntfPtr<IExtFuncPlugin>(new TTarget(9)));
  TClassList classes;
  TClientPluginBase::RegisterPluginDataModule<TPluginBaseDataModule>("TPluginBaseDataModule", classes);
  IntfPtr<IClientPlugin> plugin(new TClientPluginBase({}, nullptr, classes, true));
  module_host.RegisterPlugin(plugin, "client module");
  TPluginBaseDataModule* dm = plugin->Get_DataModule(0);

  auto* on_module = new TPluginClientBase(dm, dm, ITargetExtFunc::IID);
  TPluginClientBase loose(nullptr, nullptr, ITargetExtFunc::IID);
  EXPECT_TRUE(on_module->IsAvailable());
  // The loose client asks current, which has no modules or services, although module_host could
  // have answered.
  EXPECT_FALSE(loose.IsAvailable());
  EXPECT_EQ(dm->FindComponent(""), nullptr);
  EXPECT_EQ(dm->ComponentCount(), 1);  // the data module owns and frees the client
  module_host.Shutdown();
}

TEST(TPluginClientBaseTest, RecordsRegistrationsAndCalls) {
  TPluginClientBase client(nullptr, nullptr, ITargetExtFunc::IID);
  client.RegisterWithHost();
  client.RegisterWithHost();
  TNamedVariantList args;
  args.Add(Variant(int64_t{17}), "salesid");
  args.Add(Variant("Rechnung"), "title");
  client.LogCall("CreateBill", args);
  client.LogCall("DeleteBill");
  client.LogCall("CreateBill");

  EXPECT_EQ(client.RegisterCount(), 2);
  const auto calls = client.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Operation, "CreateBill");
  EXPECT_EQ(calls[0].Args.ValueByName("salesid").AsInt64(), 17);
  EXPECT_EQ(calls[0].Args.ValueByName("title").AsString(), "Rechnung");
  EXPECT_EQ(client.CallsOf("CreateBill").size(), 2u);
  client.ClearCalls();
  EXPECT_TRUE(client.Calls().empty());
  EXPECT_EQ(client.CallCount("CreateBill"), 0);

  // A long run keeps the most recent calls only, but counts every one.
  const int64_t total = TPluginClientBase::kCallLogLimit + 10;
  for (int64_t i = 0; i < total; ++i) {
    TNamedVariantList numbered;
    numbered.Add(Variant(i), "n");
    client.LogCall("Notify", numbered);
  }
  const auto kept = client.Calls();
  ASSERT_EQ(kept.size(), TPluginClientBase::kCallLogLimit);
  // The loop logs ten calls more than the limit, so numbers 0 to 9 have dropped out and the oldest
  // kept is 10.
  EXPECT_EQ(kept.front().Args.ValueByName("n").AsInt64(), 10);
  EXPECT_EQ(kept.back().Args.ValueByName("n").AsInt64(), total - 1);
  EXPECT_EQ(client.CallCount("Notify"), total);
}

TEST(TPluginClientBaseTest, LookupsAndCallLogsServeSeveralThreads) {
  TPluginHost host;
  host.RegisterPlugin(target_plugin(), "target");
  // Both the module and this service answer ITargetExtFunc. The client names the module's
  // identifier, which is tried first, so each thread must get 42 and not 7.
  host.RegisterService("target stand-in", IntfPtr<IExtFuncPlugin>(new TTarget(7)));
  host.Start();
  TPluginClientBase by_module(nullptr, nullptr, ITargetExtFunc::IID, kTargetGUID);
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  // Each thread writes its own element only, so the vector needs no lock; it is read after the
  // joins.
  std::vector<int> answers(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // The reference lives for this one statement, so none is left when Shutdown frees the data
        // module.
        if (auto target = by_module.GetPluginAs<ITargetExtFunc>()) answers[t] += target->Get_Answer() == 42;
        by_module.LogCall("Get_Answer");
      }
    });
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t], kCalls) << t;
  // All 4 * 200 = 800 calls must still be in the log, so this check relies on kCallLogLimit being
  // at least 800.
  EXPECT_EQ(by_module.CallsOf("Get_Answer").size(), size_t{kThreads * kCalls});
  host.Shutdown();
}

}  // namespace
}  // namespace qx
