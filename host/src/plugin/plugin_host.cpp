#include "plugin/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>

#include "host/exceptions.h"
#include "host/string_data.h"

namespace qx {

namespace {

// The host that clients without a data module use. It is atomic because lookups may come from any
// thread.
std::atomic<TPluginHost*> current_host{nullptr};

// The plug-in object of a stand-in service: no data modules, a fixed ext-function interface.
class TStandInPlugin : public TInterfacedObject<IClientPlugin> {
 public:
  TStandInPlugin(const TGUID& AModuleGUID, std::string ATitle, IntfPtr<IExtFuncPlugin> AExtFunc)
      : FModuleGUID(AModuleGUID), FTitle(std::move(ATitle)), FExtFunc(std::move(AExtFunc)) {}
  TGUID Get_ModuleGUID() override { return FModuleGUID; }
  TStringData Get_ModuleTitle() override { return StrToStringData(FTitle); }
  TGUID Get_ClientIdentifier() override { return FModuleGUID; }
  void* Get_Instance() override { return nullptr; }
  void Do_AttachHost(TPluginHost*) override {}
  void Do_CreateDataModules() override {}
  int32_t Get_DataModuleCount() override { return 0; }
  TPluginBaseDataModule* Get_DataModule(int32_t AIndex) override {
    throw EListError("data module index out of range: " + std::to_string(AIndex));
  }
  void Do_DestroyDataModules() override { FExtFunc = nullptr; }
  IntfPtr<IExtFuncPlugin> Get_ExtFunc() override { return FExtFunc; }

 private:
  TGUID FModuleGUID;
  std::string FTitle;
  IntfPtr<IExtFuncPlugin> FExtFunc;
};

// Tells whether AObj supports AIID. The reference QueryInterface adds is released at once, so the
// caller's own reference must keep the object alive.
bool answers(IInterface* AObj, const TGUID& AIID) {
  if (!AObj) return false;
  void* p = nullptr;
  if (AObj->QueryInterface(AIID, &p) != S_OK || !p) return false;
  // Every interface starts with the root interface's three operations.
  static_cast<IInterface*>(p)->_Release();
  return true;
}

// The message of a caught error, "unknown error" for anything thrown that is not an exception.
std::string error_text(std::exception_ptr AError) { return ExceptionMessage(AError, "unknown error"); }

}  // namespace

// Entries are held by pointer, so a TEntry& stays valid while FEntries grows, until Shutdown
// clears the list. Plugin must be released before Handle is closed, since the object's code lives
// in that library.
struct TPluginHost::TEntry {
  TPluginModuleInfo Info;
  void* Handle = nullptr;
  IntfPtr<IClientPlugin> Plugin;
};

const char* PluginModuleStateName(TPluginModuleState AState) {
  switch (AState) {
    case pmsLoaded: return "loaded";
    case pmsInitialised: return "initialised";
    case pmsRunning: return "running";
    case pmsFailed: return "failed";
  }
  return "unknown";
}

TPluginHost::TPluginHost() {
  TPluginHost* none = nullptr;
  // Succeeds only while no host is current, so a second host leaves the first in place.
  current_host.compare_exchange_strong(none, this);
}

TPluginHost::~TPluginHost() {
  // Runs while this host may still be the current one, so modules that are shutting down can still
  // find it.
  Shutdown();
  TPluginHost* self = this;
  // Clears the pointer only if it names this host. Another host that is still alive does not move
  // up into its place.
  current_host.compare_exchange_strong(self, nullptr);
}

TPluginHost* TPluginHost::Current() { return current_host.load(); }

IPluginLoader* CurrentPluginLoader() { return TPluginHost::Current(); }

TPluginHost::TEntry& TPluginHost::AddEntry(TPluginModuleInfo AInfo) {
  std::lock_guard lock(FLock);
  auto entry = std::make_unique<TEntry>();
  entry->Info = std::move(AInfo);
  FEntries.push_back(std::move(entry));
  return *FEntries.back();
}

// Takes FLock, so it must not be called with the lock held. The plug-in object stays in the entry,
// and Shutdown still frees it.
void TPluginHost::Fail(TEntry& AEntry, const std::string& AMessage) {
  std::lock_guard lock(FLock);
  AEntry.Info.State = pmsFailed;
  AEntry.Info.Message = AMessage;
  FJournal.push_back("failed " + AEntry.Info.FileName + ": " + AMessage);
}

void TPluginHost::Note(const std::string& AStep) {
  std::lock_guard lock(FLock);
  FJournal.push_back(AStep);
}

int TPluginHost::LoadModules(const std::string& ADirectory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code form answers false for a missing folder instead of throwing a filesystem_error,
  // so callers get the host's own Exception type.
  if (!fs::is_directory(ADirectory, ec)) throw Exception("modules folder not found: " + ADirectory);
  std::vector<fs::path> libraries;
  for (const fs::directory_entry& e : fs::directory_iterator(ADirectory, ec)) {
    const std::string name = e.path().filename().string();
    // "lib" and ".so" make six characters, so "lib.so" is skipped and "liba.so" is taken.
    if (name.size() > 6 && name.starts_with("lib") && name.ends_with(".so") && !e.is_directory(ec))
      libraries.push_back(e.path());
  }
  // Directory iteration has no fixed order. Sorting makes the load order repeatable, and with it
  // the order of phases, lookups and unloading.
  std::sort(libraries.begin(), libraries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  int loaded = 0;
  for (const fs::path& p : libraries)
    if (LoadModule(p.string())) ++loaded;
  return loaded;
}

bool TPluginHost::LoadModule(const std::string& APath) {
  TPluginModuleInfo info;
  info.FileName = std::filesystem::path(APath).filename().string();
  info.Path = APath;
  TEntry& entry = AddEntry(std::move(info));
  Note("load " + entry.Info.FileName);

  // Clears any older error, so that the text read after a failure belongs to this call.
  dlerror();
  // RTLD_NOW makes an unresolved function fail here with a message, not later in the middle of a
  // call. RTLD_LOCAL keeps one module's symbols from satisfying another's.
  void* handle = dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    Fail(entry, reason ? reason : "the library cannot be opened");
    return false;
  }
  // Stored before the entry point is looked up, so a library that fails further down is still
  // closed by Shutdown.
  entry.Handle = handle;
  dlerror();
  auto proc = reinterpret_cast<TInitProc>(dlsym(handle, kInitProcName));
  if (!proc) {
    const char* reason = dlerror();
    Fail(entry, std::string("no entry \"") + kInitProcName + "\"" + (reason ? std::string(": ") + reason : ""));
    return false;
  }

  // The result is dropped here and asked for again after a null answer, so the reported reason
  // comes from this call of proc.
  TakeInitProcError();
  IInterface* raw = nullptr;
  try {
    raw = proc();
  } catch (...) {
    Fail(entry, std::string(kInitProcName) + " raised: " + error_text(std::current_exception()));
    return false;
  }
  if (!raw) {
    const std::string reason = TakeInitProcError();
    Fail(entry, std::string(kInitProcName) + " returned no plug-in object" + (reason.empty() ? "" : ": " + reason));
    return false;
  }
  return AdoptPlugin(entry, raw);
}

bool TPluginHost::RegisterPlugin(const IntfPtr<IClientPlugin>& APlugin, const std::string& AName) {
  TPluginModuleInfo info;
  info.FileName = AName;
  info.InProcess = true;
  TEntry& entry = AddEntry(std::move(info));
  Note("register " + AName);
  if (!APlugin) {
    Fail(entry, "no plug-in object");
    return false;
  }
  // AdoptPlugin takes over one reference. This adds one for it, and the caller's pointer keeps its
  // own.
  APlugin->_AddRef();
  return AdoptPlugin(entry, APlugin.get());
}

// Wraps the service in a plug-in object without data modules and registers it like any other. With
// the default null identifier the duplicate check is skipped, so several services can stand side
// by side.
void TPluginHost::RegisterService(const std::string& AName, const IntfPtr<IExtFuncPlugin>& AExtFunc,
                                  const TGUID& AModuleGUID) {
  IntfPtr<IClientPlugin> plugin(new TStandInPlugin(AModuleGUID, AName, AExtFunc));
  RegisterPlugin(plugin, AName);
}

// Takes over the fresh reference AObject.
bool TPluginHost::AdoptPlugin(TEntry& AEntry, IInterface* AObject) {
  // Owns the reference from here on, so each early return releases it.
  auto object = IntfPtr<IInterface>::Take(AObject);
  IntfPtr<IClientPlugin> plugin = Supports<IClientPlugin>(object);
  if (!plugin) {
    Fail(AEntry, "the plug-in object does not answer IClientPlugin");
    return false;
  }
  const TGUID guid = plugin->Get_ModuleGUID();
  if (!guid.IsNull()) {
    std::lock_guard lock(FLock);
    // Failed entries don't count as duplicates, so a module can be taken in after an earlier one
    // with the same identifier has failed.
    for (const auto& e : FEntries)
      if (e.get() != &AEntry && e->Plugin && e->Info.State != pmsFailed && e->Info.ModuleGUID == guid) {
        // Written out because Fail would lock FLock again, and std::mutex is not recursive.
        AEntry.Info.State = pmsFailed;
        AEntry.Info.Message = "module " + GUIDToString(guid) + " is already loaded from " + e->Info.FileName;
        FJournal.push_back("failed " + AEntry.Info.FileName + ": " + AEntry.Info.Message);
        return false;
      }
  }
  {
    std::lock_guard lock(FLock);
    // Stored before the data modules exist, so Shutdown also frees a plug-in whose creation of
    // them fails.
    AEntry.Plugin = plugin;
    AEntry.Info.ModuleGUID = guid;
  }
  // Comes before the data modules are created, so the plug-in object has its host while their
  // constructors run.
  plugin->Do_AttachHost(this);
  try {
    plugin->Do_CreateDataModules();
  } catch (...) {
    Fail(AEntry, "creating the data modules: " + error_text(std::current_exception()));
    return false;
  }
  {
    std::lock_guard lock(FLock);
    AEntry.Info.Title = StringDataToStr(plugin->Get_ModuleTitle());
    AEntry.Info.State = pmsLoaded;
  }
  // Before any life-cycle call, so that what a module announces while it starts is already in the
  // host's language.
  const std::string language = FLanguage;
  return RunStep(AEntry, "SetLanguage", pmsLoaded, [&](TPluginBaseDataModule& dm) { dm.SetLanguage(language); });
}

// Calls one module's data modules in index order without holding FLock. The first exception fails
// the module and skips its remaining data modules. An entry that had already failed is passed over
// without a journal line.
template <class F>
bool TPluginHost::RunStep(TEntry& AEntry, const char* APhase, TPluginModuleState AReached, F&& ACall) {
  if (AEntry.Info.State == pmsFailed || !AEntry.Plugin) return false;
  Note(std::string(APhase) + " " + AEntry.Info.FileName);
  try {
    const int32_t count = AEntry.Plugin->Get_DataModuleCount();
    for (int32_t i = 0; i < count; ++i) ACall(*AEntry.Plugin->Get_DataModule(i));
  } catch (...) {
    Fail(AEntry, std::string(APhase) + ": " + error_text(std::current_exception()));
    return false;
  }
  std::lock_guard lock(FLock);
  // The state only rises: SetLanguage passes pmsLoaded, and a running module stays pmsRunning.
  // This relies on the order of the enumerators.
  AEntry.Info.State = std::max(AEntry.Info.State, AReached);
  // Read again after each step, so a title changed by the phase reaches the registry. The call
  // runs under FLock, so Get_ModuleTitle must not call back into a host method that locks.
  AEntry.Info.Title = StringDataToStr(AEntry.Plugin->Get_ModuleTitle());
  return true;
}

// Works on a copy of the entry pointers, so a phase may register further modules. Those are not
// visited in the phase under way, only in later ones.
template <class F>
void TPluginHost::RunPhase(const char* APhase, TPluginModuleState AReached, F&& ACall) {
  std::vector<TEntry*> entries;
  {
    std::lock_guard lock(FLock);
    for (const auto& e : FEntries) entries.push_back(e.get());
  }
  for (TEntry* e : entries) RunStep(*e, APhase, AReached, ACall);
}

void TPluginHost::Start() {
  RunPhase("Init", pmsInitialised, [](TPluginBaseDataModule& dm) { dm.Init(); });
  RunPhase("AfterPluginsLoaded", pmsInitialised, [](TPluginBaseDataModule& dm) { dm.AfterPluginsLoaded(); });
  RunPhase("AfterStartup", pmsRunning, [](TPluginBaseDataModule& dm) { dm.AfterStartup(); });
}

void TPluginHost::SetLanguage(const std::string& ALanguage) {
  FLanguage = ALanguage;
  RunPhase("SetLanguage", pmsLoaded, [&](TPluginBaseDataModule& dm) { dm.SetLanguage(ALanguage); });
}

void TPluginHost::AddShutdownStep(std::function<void()> AStep) {
  std::lock_guard lock(FLock);
  FShutdownSteps.push_back(std::move(AStep));
}

void TPluginHost::Shutdown() {
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(FLock);
    // Swapping empties the list, so each step runs once, and the steps run without the lock and
    // may call the host.
    steps.swap(FShutdownSteps);
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      Note("shutdown step: " + error_text(std::current_exception()));
    }
  }
  std::vector<TEntry*> entries;
  {
    std::lock_guard lock(FLock);
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) entries.push_back(it->get());
  }
  if (entries.empty()) return;
  for (TEntry* e : entries) {
    if (!e->Plugin || e->Plugin->Get_DataModuleCount() == 0) continue;
    Note("BeforeUnInit " + e->Info.FileName);
    try {
      for (int32_t i = e->Plugin->Get_DataModuleCount() - 1; i >= 0; --i) e->Plugin->Get_DataModule(i)->BeforeUnInit();
    } catch (...) {
      Fail(*e, "BeforeUnInit: " + error_text(std::current_exception()));
    }
  }
  // A separate pass, so no plug-in object is freed before every module has been through
  // BeforeUnInit and could still reach the others.
  for (TEntry* e : entries) {
    if (!e->Plugin) continue;
    Note("free " + e->Info.FileName);
    IntfPtr<IClientPlugin> plugin;
    {
      std::lock_guard lock(FLock);
      // Taken out under the lock, so lookups stop finding it. The destruction below runs module
      // code and therefore happens without the lock.
      plugin = std::move(e->Plugin);
      e->Plugin = nullptr;
    }
    plugin->Do_DestroyDataModules();
    plugin->Do_AttachHost(nullptr);
    // Releases the host's reference while the library is still open, as the object's destructor
    // may lie in it.
    plugin = nullptr;
  }
  // Libraries close only after all plug-in objects are gone, since one module's objects may hold
  // interfaces whose code is in another.
  for (TEntry* e : entries) {
    if (!e->Handle) continue;
    Note("close " + e->Info.FileName);
    dlclose(e->Handle);
    e->Handle = nullptr;
  }
  std::lock_guard lock(FLock);
  // Ends the life of every TEntry. The journal is kept and can be read after shutdown.
  FEntries.clear();
}

std::vector<TPluginModuleInfo> TPluginHost::Modules() const {
  std::lock_guard lock(FLock);
  std::vector<TPluginModuleInfo> result;
  for (const auto& e : FEntries) result.push_back(e->Info);
  return result;
}

// Also finds a failed module, as long as its plug-in object was adopted. A library that failed
// before that has no identifier here and is found by file name only.
std::optional<TPluginModuleInfo> TPluginHost::TryFindModule(const TGUID& AModuleGUID) const {
  std::lock_guard lock(FLock);
  for (const auto& e : FEntries)
    if (e->Plugin && e->Info.ModuleGUID == AModuleGUID) return e->Info;
  return std::nullopt;
}

std::optional<TPluginModuleInfo> TPluginHost::TryFindModuleByFileName(const std::string& AFileName) const {
  std::lock_guard lock(FLock);
  for (const auto& e : FEntries)
    if (e->Info.FileName == AFileName) return e->Info;
  return std::nullopt;
}

std::vector<std::string> TPluginHost::Journal() const {
  std::lock_guard lock(FLock);
  return FJournal;
}

// The copied references keep the plug-in objects alive for the caller after the lock is released,
// even if Shutdown takes them out of the registry meanwhile.
std::vector<IntfPtr<IClientPlugin>> TPluginHost::LivePlugins() const {
  std::lock_guard lock(FLock);
  std::vector<IntfPtr<IClientPlugin>> result;
  for (const auto& e : FEntries)
    if (e->Plugin && e->Info.State != pmsFailed) result.push_back(e->Plugin);
  return result;
}

IntfPtr<IClientPlugin> TPluginHost::Get_PluginByModuleGUID(const TGUID& AModuleGUID) {
  for (const auto& p : LivePlugins())
    if (p->Get_ModuleGUID() == AModuleGUID) return p;
  return {};
}

IntfPtr<IClientPlugin> TPluginHost::Get_PluginByExtFuncIID(const TGUID& AExtFuncIID) {
  for (const auto& p : LivePlugins())
    if (answers(p->Get_ExtFunc().get(), AExtFuncIID)) return p;
  return {};
}

IntfPtr<IExtFuncPlugin> TPluginHost::Get_ExtFuncByModuleGUID(const TGUID& AModuleGUID) {
  IntfPtr<IClientPlugin> plugin = Get_PluginByModuleGUID(AModuleGUID);
  return plugin ? plugin->Get_ExtFunc() : IntfPtr<IExtFuncPlugin>();
}

// When several plug-ins support the interface, the one loaded first wins.
IntfPtr<IExtFuncPlugin> TPluginHost::Get_ExtFuncByIID(const TGUID& AExtFuncIID) {
  for (const auto& p : LivePlugins()) {
    IntfPtr<IExtFuncPlugin> ext = p->Get_ExtFunc();
    if (answers(ext.get(), AExtFuncIID)) return ext;
  }
  return {};
}

// Hands out the pointer without counting: _AddRef and _Release do nothing, and whoever owns the
// host decides how long it lives.
HRESULT TPluginHost::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IInterface::IID || AIID == IPluginLoader::IID) {
    *AObj = static_cast<IPluginLoader*>(this);
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

}  // namespace qx
