// A test plug-in: one data module that reports its life cycle to the test's recorder and answers
// IFixtureExtFunc. Built once per name (QX_FIXTURE_NAME, QX_FIXTURE_GUID).
#include <string>

#include "fixture_contract.h"
#include "host/exceptions.h"
#include "host/plugin.h"

namespace {

using namespace qx;
using namespace qx::fixture;

constexpr TGUID kModuleGUID = TGUID::FromString(QX_FIXTURE_GUID);
const char* const kName = QX_FIXTURE_NAME;

// Kept from the data module's construction so that the library's finalisation can report too.
// Defined before the registration unit, so it outlives it.
IntfPtr<IFixtureRecorder> fixture_recorder;
IntfPtr<IFixtureRecorder>& recorder() { return fixture_recorder; }

void record(const std::string& AEvent) {
  if (recorder()) recorder()->Record(kName, AEvent.c_str());
}

class TdmFixture : public TPluginBaseDataModule, public IFixtureExtFunc {
 public:
  explicit TdmFixture(TComponent* AOwner) : TPluginBaseDataModule(AOwner) {
    SetSelfIsExtFunc(true);
    recorder() = FindExtFunc<IFixtureRecorder>(GetPluginLoader());
    if (ClientPlugin()) ClientPlugin()->SetModuleTitle(std::string("Fixture ") + kName);
    record("create");
  }
  ~TdmFixture() override { record("destroy"); }

  QX_DATAMODULE_IINTERFACE

  void SetLanguage(const std::string& ALanguage) override {
    TPluginBaseDataModule::SetLanguage(ALanguage);
    record("SetLanguage " + ALanguage);
  }
  void Init() override { record("Init"); }
  void AfterStartup() override { record("AfterStartup"); }
  void AfterPluginsLoaded() override { record("AfterPluginsLoaded"); }
  void BeforeUnInit() override { record("BeforeUnInit"); }

  TStringData Get_Name() override { return StrToStringData(kName); }
  void Do_RaiseUserMessage(const char* AText) override { throw EQXUserMessageException(AText, "IDS_FIXTURE", {kName}); }

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override {
    if (AIID == IFixtureExtFunc::IID || AIID == IExtFuncPlugin::IID) {
      *AObj = static_cast<IFixtureExtFunc*>(this);
      return true;
    }
    return TPluginBaseDataModule::DoQueryInterface(AIID, AObj);
  }
};

// The module's registration unit: its plug-in class list, filled at load and reported at unload.
struct TRegistration {
  TClassList Classes;
  TRegistration() { TClientPluginBase::RegisterPluginDataModule<TdmFixture>("TdmFixture", Classes); }
  ~TRegistration() {
    record("finalization");
    recorder() = nullptr;
  }
};
TRegistration registration;

}  // namespace

QX_MODULE_EXPORT qx::IInterface* InitProc() {
  return qx::ClientPluginInitProc(kModuleGUID, qx::ModuleInstanceOf(reinterpret_cast<const void*>(&InitProc)),
                                  registration.Classes, true);
}
