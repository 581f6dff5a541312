#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/ext_func.h"
#include "host/interface.h"
#include "host/plugin.h"

namespace qx {

// Where a module stands. A failed module keeps its message and takes no further life-cycle calls;
// its interfaces are not handed out.
enum TPluginModuleState : int32_t { pmsLoaded, pmsInitialised, pmsRunning, pmsFailed };
// "loaded", "initialised", "running", "failed".
QXHOST_API const char* PluginModuleStateName(TPluginModuleState AState);

// What the host knows of one module (a library, an in-process plug-in or a stand-in service).
struct TPluginModuleInfo {
  std::string FileName;  // the library's file name; the given name for in-process plug-ins
  std::string Path;      // the library's path; empty in-process
  TGUID ModuleGUID;
  std::string Title;
  TPluginModuleState State = pmsLoaded;
  std::string Message;  // why it failed
  bool InProcess = false;
};

// The host's module registry and loader. Loads module libraries (dlopen, "InitProc"), creates their
// data modules, drives their life cycle on the calling thread (the host's main thread), hands out
// their ext-function interfaces by module or interface identifier, and unloads them in reverse load
// order. A module that fails is recorded with its file name and the reason, and the others go on.
// Lookups may come from any thread; loading, the life cycle and unloading belong to one thread.
class QXHOST_API TPluginHost : public IPluginLoader {
 public:
  TPluginHost();
  // Shuts down what is still loaded.
  ~TPluginHost();
  TPluginHost(const TPluginHost&) = delete;
  TPluginHost& operator=(const TPluginHost&) = delete;

  // The services data modules hand out (set by whoever builds the host).
  void SetServices(const TPluginHostServices& AServices) { FServices = AServices; }
  const TPluginHostServices& Services() const { return FServices; }

  // Loads every "lib*.so" of ADirectory in file-name order and answers how many loaded. A folder
  // that does not exist raises Exception naming it.
  int LoadModules(const std::string& ADirectory);
  // Loads one library: dlopen, "InitProc", the plug-in object, its data modules, which are told the
  // host's language (SetLanguage) before anything else. False when that failed; the failure is
  // recorded (file name and reason: the loader's text or the error's message).
  bool LoadModule(const std::string& APath);
  // Takes in a plug-in object made in-process (no library) under AName, creates its data modules and
  // tells them the host's language, as LoadModule does.
  bool RegisterPlugin(const IntfPtr<IClientPlugin>& APlugin, const std::string& AName);
  // Offers AExtFunc as the ext-function interface of a stand-in for a plug-in that is not loaded
  // (bill administration, CRM, ...). It takes part in lookups like a module.
  void RegisterService(const std::string& AName, const IntfPtr<IExtFuncPlugin>& AExtFunc,
                       const TGUID& AModuleGUID = {});

  // Init, then AfterPluginsLoaded, then AfterStartup on every data module of every module (each phase
  // over all modules in load order before the next). The data modules already have the host's
  // language from their creation. An error ends that module's life cycle: it becomes failed with the
  // message, the others go on.
  void Start();
  // The language of the modules loaded from now on; tells every module loaded so far that did not
  // fail. Failures are recorded as in Start.
  void SetLanguage(const std::string& ALanguage);
  const std::string& Language() const { return FLanguage; }
  // BeforeUnInit, then the data modules and plug-in objects are freed, then the libraries closed,
  // each module in reverse load order. Running it twice does nothing more.
  void Shutdown();
  // A step Shutdown runs before any module hears of it, for a stand-in whose own thread still runs
  // module code (the workflow engine's worker). Steps run once, the last added first.
  void AddShutdownStep(std::function<void()> AStep);

  // A copy of the registry in load order (failed loads included).
  std::vector<TPluginModuleInfo> Modules() const;
  std::optional<TPluginModuleInfo> TryFindModule(const TGUID& AModuleGUID) const;
  std::optional<TPluginModuleInfo> TryFindModuleByFileName(const std::string& AFileName) const;
  // The host's own steps ("load libX.so", "Init libX.so", "close libX.so", ...), oldest first.
  std::vector<std::string> Journal() const;

  // IPluginLoader
  IntfPtr<IClientPlugin> Get_PluginByModuleGUID(const TGUID& AModuleGUID) override;
  IntfPtr<IClientPlugin> Get_PluginByExtFuncIID(const TGUID& AExtFuncIID) override;
  IntfPtr<IExtFuncPlugin> Get_ExtFuncByModuleGUID(const TGUID& AModuleGUID) override;
  IntfPtr<IExtFuncPlugin> Get_ExtFuncByIID(const TGUID& AExtFuncIID) override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // The first live host of the process; null when none.
  static TPluginHost* Current();

 private:
  struct TEntry;
  TEntry& AddEntry(TPluginModuleInfo AInfo);
  bool AdoptPlugin(TEntry& AEntry, IInterface* APlugin);
  void Fail(TEntry& AEntry, const std::string& AMessage);
  void Note(const std::string& AStep);
  // The plug-ins that did not fail, in load order, for lookups outside the lock.
  std::vector<IntfPtr<IClientPlugin>> LivePlugins() const;
  // ACall on every data module of one module that did not fail; false when it failed now or before.
  template <class F>
  bool RunStep(TEntry& AEntry, const char* APhase, TPluginModuleState AReached, F&& ACall);
  template <class F>
  void RunPhase(const char* APhase, TPluginModuleState AReached, F&& ACall);

  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TEntry>> FEntries;
  std::vector<std::string> FJournal;
  std::vector<std::function<void()>> FShutdownSteps;
  TPluginHostServices FServices;
  std::string FLanguage = "German";
};

}  // namespace qx
