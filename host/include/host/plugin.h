#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/component.h"
#include "host/export.h"
#include "host/ext_func.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/main_interface.h"
#include "host/string_data.h"
#include "host/variant.h"

// Gives a module's entry default visibility in a library built with hidden visibility:
// `QX_MODULE_EXPORT qx::IInterface* InitProc() { ... }`.
#define QX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace qx {

class TPluginBaseDataModule;
class TClientPluginBase;
class TPluginHost;
class IClientPlugin;

// The host services a data module hands out. Borrowed pointers; they live as long as the host.
struct TPluginHostServices {
  IGlobalSettings* GlobalSettings = nullptr;
  IMainInterface* MainInterface = nullptr;
  IDBFieldSchema* DBFieldSchema = nullptr;
};

// What a module-bound object (a storage, a bill helper) asks its owner component for to reach the
// host: the data module answers it, and other owners hand out their own owner's answer. Not
// reference counted: the answering data module lives until its module is unloaded.
class IPluginComponentOwner : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{E36481CB-EBEC-4867-B834-77388DED2DA1}");
  virtual TPluginBaseDataModule* Get_PluginModule() = 0;
  virtual IGlobalSettings* Get_GlobalSettings() = 0;
  virtual IMainInterface* Get_MainInterface() = 0;
  virtual IDBFieldSchema* Get_DBFieldSchema() = 0;
  // The module's component lock (recursive); every enter is paired with a leave.
  virtual void Do_EnterCompSync() = 0;
  virtual void Do_LeaveCompSync() = 0;
};

// A module's translation component (or anything else that follows the module's language)
// registers itself with its data module to be told of language switches and asked for texts.
class IModuleLanguageListener {
 public:
  virtual ~IModuleLanguageListener() = default;
  virtual void LanguageChanged(const std::string& ALanguage) = 0;
  // The text of AIdent in the current language; false when this listener does not know AIdent.
  virtual bool TranslateText(const std::string& AIdent, std::string& AText) = 0;
};

// The base of every module's data module. The host creates one instance of each registered class
// (owned by the plug-in object, freed with it, never by reference count) and calls the life-cycle
// operations on its main thread. The base answers IPluginComponentOwner; a derived class that
// implements further interfaces (its ext-function interface) lists them in DoQueryInterface and
// forwards its IInterface operations here with QX_DATAMODULE_IINTERFACE.
class QXHOST_API TPluginBaseDataModule : public TComponent, public IPluginComponentOwner {
 public:
  // Inside a plug-in object AOwner is the object's data-module owner, through which the data module
  // learns its plug-in object (ClientPlugin) already during construction.
  explicit TPluginBaseDataModule(TComponent* AOwner);
  ~TPluginBaseDataModule() override;

  // Life-cycle and host operations, in slot order. The bases do what is said at each.
  // "German" until SetLanguage.
  virtual std::string Get_Language();
  // Asked by the host for the module's ext-function interface. AExtFunc holds the data module itself
  // when SetSelfIsExtFunc(true) was called, else empty; the base then fires OnGetExtFunc.
  virtual void DoOnGetExtFunc(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc);
  // Keeps ALanguage and tells every registered language listener.
  virtual void SetLanguage(const std::string& ALanguage);
  virtual void Init();
  virtual void UnInit();
  virtual void Run();
  virtual void UnRun();
  virtual void AfterStartup();
  virtual void AfterStartupEx();
  virtual void AfterPluginsLoaded();
  virtual void BeforeUnInit();
  // True: the module does not hold the shutdown up.
  virtual bool CanShutDown();
  virtual void ShutDownAborted();
  // The first translation a language listener gives; AIdent itself when none knows it.
  virtual std::string GetTranslatedText(const std::string& AIdent);
  // Answers a host query by identifier; Null in the base.
  virtual Variant QueryData(const std::string& AIdent, const Variant& AParam);
  // Another module was loaded (ALoaded) or is about to go.
  virtual void PluginChanged(const TGUID& AModuleGUID, bool ALoaded);
  virtual void BeforePluginClose();
  // True: the module offers its services.
  virtual bool GetAvailability();

  // Makes the data module the module's ext-function object (it must answer IExtFuncPlugin).
  void SetSelfIsExtFunc(bool AValue) { FSelfIsExtFunc = AValue; }
  bool SelfIsExtFunc() const { return FSelfIsExtFunc; }
  // The host's hook fired by the base DoOnGetExtFunc; it may replace the reference.
  using TGetExtFuncEvent = std::function<void(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc)>;
  void SetOnGetExtFunc(TGetExtFuncEvent AEvent) { FOnGetExtFunc = std::move(AEvent); }

  // The plug-in object that created the data module; null for a data module made on its own.
  TClientPluginBase* ClientPlugin() const { return FClientPlugin; }

  // Host services: those given with SetHostServices, else the services of the host the plug-in
  // object is registered with. Raise Exception when neither has them.
  IGlobalSettings* GetGlobalSettings();
  IMainInterface* GetMainInterface();
  // The main interface's field schema when no schema was given directly.
  IDBFieldSchema* GetDBFieldSchema();
  // The loader of the host the plug-in object is registered with, else the main interface's, else
  // the current host's; raises Exception when there is none.
  IPluginLoader* GetPluginLoader();
  // Services for a data module outside a host (tests); empty members fall back as above.
  void SetHostServices(const TPluginHostServices& AServices) { FServices = AServices; }

  // The module-wide component lock (recursive) for creating storages and host components off the
  // main thread; pair each enter with a leave (TCompSyncLock does).
  void Do_EnterCompSync() override;
  void Do_LeaveCompSync() override;

  void AddLanguageListener(IModuleLanguageListener* AListener);
  void RemoveLanguageListener(IModuleLanguageListener* AListener);

  // This data module as its root interface.
  IInterface* AsInterface() { return static_cast<IPluginComponentOwner*>(this); }

  // IInterface: answers what DoQueryInterface lists; the count is not used (always -1).
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  TPluginBaseDataModule* Get_PluginModule() override { return this; }
  IGlobalSettings* Get_GlobalSettings() override { return GetGlobalSettings(); }
  IMainInterface* Get_MainInterface() override { return GetMainInterface(); }
  IDBFieldSchema* Get_DBFieldSchema() override { return GetDBFieldSchema(); }

 protected:
  // Sets *AObj (without a reference) and answers true for an interface the data module answers.
  // The base answers IInterface and IPluginComponentOwner; overrides add theirs and call the base.
  virtual bool DoQueryInterface(const TGUID& AIID, void** AObj);

 private:
  TClientPluginBase* FClientPlugin = nullptr;
  bool FSelfIsExtFunc = false;
  std::string FLanguage = "German";
  TGetExtFuncEvent FOnGetExtFunc;
  TPluginHostServices FServices;
  std::recursive_mutex FCompSync;
  std::mutex FListenersLock;
  std::vector<IModuleLanguageListener*> FLanguageListeners;
};

// Forwards the IInterface operations of a data module that also derives from further interfaces
// (its ext-function interface) to TPluginBaseDataModule. Place it in the class's public section.
#define QX_DATAMODULE_IINTERFACE                                                \
  ::qx::HRESULT QueryInterface(const ::qx::TGUID& AIID, void** AObj) override { \
    return ::qx::TPluginBaseDataModule::QueryInterface(AIID, AObj);             \
  }                                                                             \
  int32_t _AddRef() override { return ::qx::TPluginBaseDataModule::_AddRef(); } \
  int32_t _Release() override { return ::qx::TPluginBaseDataModule::_Release(); }

// Holds a module's component lock for a scope.
class QXHOST_API TCompSyncLock {
 public:
  explicit TCompSyncLock(IPluginComponentOwner* AOwner);
  explicit TCompSyncLock(TPluginBaseDataModule& AModule)
      : TCompSyncLock(static_cast<IPluginComponentOwner*>(&AModule)) {}
  ~TCompSyncLock();
  TCompSyncLock(const TCompSyncLock&) = delete;
  TCompSyncLock& operator=(const TCompSyncLock&) = delete;

 private:
  IPluginComponentOwner* FOwner;
};

// A registered data-module class: its name and a factory that creates an instance with an owner.
struct TPluginDataModuleClass {
  std::string ClassName;
  TPluginBaseDataModule* (*Create)(TComponent* AOwner) = nullptr;
};
// A module's plug-in class list, filled at library load by RegisterPluginDataModule.
using TClassList = std::vector<TPluginDataModuleClass>;

template <class T>
TPluginBaseDataModule* CreatePluginDataModule(TComponent* AOwner) {
  return new T(AOwner);
}

// The plug-in object's interface, which InitProc returns and the host holds. Called by the host on
// its main thread, except Get_ExtFunc and the getters, which may come from any thread.
class IClientPlugin : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{97B20722-EEDE-4960-9902-C1101CABB238}");
  virtual TGUID Get_ModuleGUID() = 0;
  virtual TStringData Get_ModuleTitle() = 0;
  // The identifier the plug-in uses towards the other servers (the module GUID unless set).
  virtual TGUID Get_ClientIdentifier() = 0;
  // The library the plug-in object came from (see ModuleInstanceOf); null in-process.
  virtual void* Get_Instance() = 0;
  // Tells the plug-in object which host it is registered with (null when it leaves the host).
  virtual void Do_AttachHost(TPluginHost* AHost) = 0;
  // Creates one instance of each registered data-module class, in registration order. A data module
  // whose constructor raises leaves the ones made before it; the error reaches the caller.
  virtual void Do_CreateDataModules() = 0;
  virtual int32_t Get_DataModuleCount() = 0;
  virtual TPluginBaseDataModule* Get_DataModule(int32_t AIndex) = 0;
  // Frees the data modules, last created first.
  virtual void Do_DestroyDataModules() = 0;
  // The module's ext-function interface: the first data module's answer to DoOnGetExtFunc that is
  // not empty; empty when none answers.
  virtual IntfPtr<IExtFuncPlugin> Get_ExtFunc() = 0;
};

// The host's plug-in loader: the modules and stand-in services it holds. Only modules that did not
// fail are found. Callable from any thread.
class IPluginLoader : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{CC615979-A2FB-4764-AA9F-2586521E4D13}");
  virtual IntfPtr<IClientPlugin> Get_PluginByModuleGUID(const TGUID& AModuleGUID) = 0;
  // The first plug-in whose ext-function interface answers AExtFuncIID.
  virtual IntfPtr<IClientPlugin> Get_PluginByExtFuncIID(const TGUID& AExtFuncIID) = 0;
  // The ext-function interface of that plug-in (the caller queries it for AExtFuncIID).
  virtual IntfPtr<IExtFuncPlugin> Get_ExtFuncByModuleGUID(const TGUID& AModuleGUID) = 0;
  virtual IntfPtr<IExtFuncPlugin> Get_ExtFuncByIID(const TGUID& AExtFuncIID) = 0;
};

// The ext-function interface T of the plug-in that offers it; empty when none does.
template <class T>
IntfPtr<T> FindExtFunc(IPluginLoader* ALoader) {
  if (!ALoader) return {};
  return Supports<T>(ALoader->Get_ExtFuncByIID(T::IID));
}

// The plug-in object a module's InitProc makes: module identifier, library, registered data-module
// classes. Owns its data modules.
class QXHOST_API TClientPluginBase : public TInterfacedObject<IClientPlugin> {
 public:
  // AFlag is kept as given (Get_Flag); the host creates the data modules in either case.
  TClientPluginBase(const TGUID& AModuleGUID, void* AInstance, const TClassList& AClasses, bool AFlag);
  ~TClientPluginBase() override;

  // Adds AClass to AClasses (a module's plug-in class list) at library load.
  static void RegisterPluginDataModule(const TPluginDataModuleClass& AClass, TClassList& AClasses);
  template <class T>
  static void RegisterPluginDataModule(const std::string& AClassName, TClassList& AClasses) {
    RegisterPluginDataModule(TPluginDataModuleClass{AClassName, &CreatePluginDataModule<T>}, AClasses);
  }

  const TGUID& ModuleGUID() const { return FModuleGUID; }
  // The owning plug-in object's module title (the data module sets it, for example "Auftragsverwaltung").
  const std::string& ModuleTitle() const { return FModuleTitle; }
  void SetModuleTitle(const std::string& ATitle) { FModuleTitle = ATitle; }
  const TGUID& ClientIdentifier() const { return FClientIdentifier; }
  void SetClientIdentifier(const TGUID& AIdent) { FClientIdentifier = AIdent; }
  const TClassList& Classes() const { return FClasses; }
  bool Get_Flag() const { return FFlag; }
  // The host the plug-in object is registered with; null before and after.
  TPluginHost* Host() const { return FHost; }

  TGUID Get_ModuleGUID() override { return FModuleGUID; }
  TStringData Get_ModuleTitle() override;
  TGUID Get_ClientIdentifier() override { return FClientIdentifier; }
  void* Get_Instance() override { return FInstance; }
  void Do_AttachHost(TPluginHost* AHost) override { FHost = AHost; }
  void Do_CreateDataModules() override;
  int32_t Get_DataModuleCount() override;
  TPluginBaseDataModule* Get_DataModule(int32_t AIndex) override;
  void Do_DestroyDataModules() override;
  IntfPtr<IExtFuncPlugin> Get_ExtFunc() override;

 private:
  friend class TPluginBaseDataModule;
  class TDataModuleOwner;
  TGUID FModuleGUID;
  void* FInstance;
  TClassList FClasses;
  bool FFlag;
  std::string FModuleTitle;
  TGUID FClientIdentifier;
  TPluginHost* FHost = nullptr;
  std::unique_ptr<TComponent> FDataModuleOwner;
  std::vector<TPluginBaseDataModule*> FDataModules;
};

// The signature of a module's entry "InitProc": a fresh reference to the plug-in object's interface
// (the host takes it over), or null after a failure (see SetInitProcError). Lets no exception out.
using TInitProc = IInterface* (*)();
inline constexpr const char* kInitProcName = "InitProc";

// The body of a module's InitProc: makes the TClientPluginBase and returns its interface with one
// reference; an error is caught, kept for the loader (SetInitProcError) and answered with null.
QXHOST_API IInterface* ClientPluginInitProc(const TGUID& AModuleGUID, void* AInstance, const TClassList& AClasses,
                                            bool AFlag) noexcept;
// Keeps the reason why this thread's InitProc failed, for the loader's report.
QXHOST_API void SetInitProcError(const std::string& AMessage) noexcept;
// The kept reason ("" when none) and clears it.
QXHOST_API std::string TakeInitProcError();
// The instance handle of the library that contains AAddress (its load address); null when unknown.
QXHOST_API void* ModuleInstanceOf(const void* AAddress);

// The loader of the current host (the first live TPluginHost); null when no host runs.
QXHOST_API IPluginLoader* CurrentPluginLoader();

}  // namespace qx
