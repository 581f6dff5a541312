/*
 * Provides the base behaviour of a plug-in's data module: default life-cycle hooks, language
 * listeners and access to host services. The service getters try several sources in turn, among
 * them the module's own FServices and the host found through its plug-in object, and throw when
 * none has the service. Listeners are called on a copy of the list taken under FListenersLock,
 * with the lock already released.
 */
#include <algorithm>

#include "host/exceptions.h"
#include "host/plugin.h"
#include "plugin/data_module_owner.h"
#include "plugin/plugin_host.h"

namespace qx {

namespace {

// The host whose services a data module falls back to: its plug-in object's, else the current one.
TPluginHost* host_of(TClientPluginBase* APlugin) {
  // The plug-in object's own host goes first, so a module stays with the host that loaded it even
  // if another one is current.
  if (APlugin && APlugin->Host()) return APlugin->Host();
  return TPluginHost::Current();
}

}  // namespace

TPluginBaseDataModule::TPluginBaseDataModule(TComponent* AOwner) : TComponent(AOwner) {
  // Only a TDataModuleOwner knows the plug-in object. With another owner, or none, the cast gives
  // null and the module works without one.
  if (auto* owner = dynamic_cast<TClientPluginBase::TDataModuleOwner*>(AOwner)) FClientPlugin = owner->Plugin();
}

TPluginBaseDataModule::~TPluginBaseDataModule() {
  // The components placed on the data module go while its base is still whole.
  DestroyComponents();
}

std::string TPluginBaseDataModule::Get_Language() { return FLanguage; }

void TPluginBaseDataModule::DoOnGetExtFunc(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc) {
  // AExtFunc is passed by reference, so the handler can supply, replace or clear what the caller
  // found.
  if (FOnGetExtFunc) FOnGetExtFunc(Sender, AExtFunc);
}

void TPluginBaseDataModule::SetLanguage(const std::string& ALanguage) {
  // Stored before the listeners run, so one that calls Get_Language already gets the new value.
  FLanguage = ALanguage;
  std::vector<IModuleLanguageListener*> listeners;
  {
    std::lock_guard lock(FListenersLock);
    // Copied so that a listener may add or remove listeners while it is being called, without
    // locking FListenersLock twice or disturbing the loop.
    listeners = FLanguageListeners;
  }
  for (IModuleLanguageListener* l : listeners) l->LanguageChanged(ALanguage);
}

// These hooks do nothing here, so a data module overrides just the ones it needs.
void TPluginBaseDataModule::Init() {}
void TPluginBaseDataModule::UnInit() {}
void TPluginBaseDataModule::Run() {}
void TPluginBaseDataModule::UnRun() {}
void TPluginBaseDataModule::AfterStartup() {}
void TPluginBaseDataModule::AfterStartupEx() {}
void TPluginBaseDataModule::AfterPluginsLoaded() {}
void TPluginBaseDataModule::BeforeUnInit() {}
// Agrees to the shutdown unless a module overrides this.
bool TPluginBaseDataModule::CanShutDown() { return true; }
void TPluginBaseDataModule::ShutDownAborted() {}

// Asks the listeners in the order they were added and takes the first translation. If none has
// one, the identifier itself is the answer, so callers always have something to show.
std::string TPluginBaseDataModule::GetTranslatedText(const std::string& AIdent) {
  std::vector<IModuleLanguageListener*> listeners;
  {
    std::lock_guard lock(FListenersLock);
    listeners = FLanguageListeners;
  }
  std::string text;
  for (IModuleLanguageListener* l : listeners)
    if (l->TranslateText(AIdent, text)) return text;
  return AIdent;
}

// Answers Null for every identifier; a module that offers data overrides this.
Variant TPluginBaseDataModule::QueryData(const std::string& AIdent, const Variant& AParam) { return Variant::Null(); }
void TPluginBaseDataModule::PluginChanged(const TGUID& AModuleGUID, bool ALoaded) {}
void TPluginBaseDataModule::BeforePluginClose() {}
bool TPluginBaseDataModule::GetAvailability() { return true; }

IGlobalSettings* TPluginBaseDataModule::GetGlobalSettings() {
  // Services set on the module itself take precedence over those of the host.
  if (FServices.GlobalSettings) return FServices.GlobalSettings;
  if (TPluginHost* host = host_of(FClientPlugin); host && host->Services().GlobalSettings)
    return host->Services().GlobalSettings;
  throw Exception("TPluginBaseDataModule: no global settings (no host runs)");
}

IMainInterface* TPluginBaseDataModule::GetMainInterface() {
  if (FServices.MainInterface) return FServices.MainInterface;
  if (TPluginHost* host = host_of(FClientPlugin); host && host->Services().MainInterface)
    return host->Services().MainInterface;
  throw Exception("TPluginBaseDataModule: no main interface (no host runs)");
}

IDBFieldSchema* TPluginBaseDataModule::GetDBFieldSchema() {
  if (FServices.DBFieldSchema) return FServices.DBFieldSchema;
  TPluginHost* host = host_of(FClientPlugin);
  if (host && host->Services().DBFieldSchema) return host->Services().DBFieldSchema;
  // The last source is the main interface. GetMainInterface throws when there is none, so in that
  // case the error names the main interface and not the field schema.
  if (IDBFieldSchema* schema = GetMainInterface()->Get_DBFieldSchema()) return schema;
  throw Exception("TPluginBaseDataModule: no field schema (no host runs)");
}

IPluginLoader* TPluginBaseDataModule::GetPluginLoader() {
  // The order differs from the other getters: the host of the plug-in object comes before
  // FServices, and the current host is asked last.
  if (FClientPlugin && FClientPlugin->Host()) return FClientPlugin->Host();
  if (FServices.MainInterface)
    if (IPluginLoader* loader = FServices.MainInterface->GetPluginLoader()) return loader;
  if (TPluginHost* host = TPluginHost::Current()) return host;
  throw Exception("TPluginBaseDataModule: no plug-in loader (no host runs)");
}

// Each call needs a matching Do_LeaveCompSync on the same thread; TCompSyncLock pairs them even
// when an exception leaves the scope.
void TPluginBaseDataModule::Do_EnterCompSync() { FCompSync.lock(); }
void TPluginBaseDataModule::Do_LeaveCompSync() { FCompSync.unlock(); }

void TPluginBaseDataModule::AddLanguageListener(IModuleLanguageListener* AListener) {
  if (!AListener) return;
  std::lock_guard lock(FListenersLock);
  // A listener added twice is kept once, so it gets one call per language change and a single
  // removal is enough.
  if (std::find(FLanguageListeners.begin(), FLanguageListeners.end(), AListener) == FLanguageListeners.end())
    FLanguageListeners.push_back(AListener);
}

void TPluginBaseDataModule::RemoveLanguageListener(IModuleLanguageListener* AListener) {
  std::lock_guard lock(FListenersLock);
  std::erase(FLanguageListeners, AListener);
}

HRESULT TPluginBaseDataModule::QueryInterface(const TGUID& AIID, void** AObj) {
  *AObj = nullptr;
  return DoQueryInterface(AIID, AObj) ? S_OK : E_NOINTERFACE;
}

bool TPluginBaseDataModule::DoQueryInterface(const TGUID& AIID, void** AObj) {
  // Both identifiers get the same IPluginComponentOwner pointer, so asking for IInterface does not
  // lead to a different base.
  if (AIID == IInterface::IID || AIID == IPluginComponentOwner::IID) {
    *AObj = static_cast<IPluginComponentOwner*>(this);
    return true;
  }
  return false;
}

TCompSyncLock::TCompSyncLock(IPluginComponentOwner* AOwner) : FOwner(AOwner) {
  // Checked before the lock is entered, since both this constructor and the destructor use FOwner
  // without testing it.
  QXAssert(FOwner != nullptr, "component lock without owner", "host/src/plugin/plugin_base_data_module");
  FOwner->Do_EnterCompSync();
}

// The owner must outlive the lock object, which keeps only a plain pointer to it.
TCompSyncLock::~TCompSyncLock() { FOwner->Do_LeaveCompSync(); }

}  // namespace qx
