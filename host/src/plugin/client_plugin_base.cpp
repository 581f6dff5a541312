/*
 * Implements the plugin object that creates, lists and destroys a client plugin's data modules,
 * and the entry procedure that builds it. ClientPluginInitProc turns a failure into a null result
 * plus a message held per thread, which TakeInitProcError hands over. Modules come from the class
 * factories in FClasses and are deleted in reverse order of creation.
 */
#include <dlfcn.h>

#include <exception>

#include "host/exceptions.h"
#include "host/plugin.h"
#include "plugin/data_module_owner.h"

namespace qx {

namespace {

// Being thread_local, the message must be taken on the thread where the failure happened.
thread_local std::string init_proc_error;

}  // namespace

TClientPluginBase::TClientPluginBase(const TGUID& AModuleGUID, void* AInstance, const TClassList& AClasses, bool AFlag)
    : FModuleGUID(AModuleGUID),
      FInstance(AInstance),
      FClasses(AClasses),
      FFlag(AFlag),
      FClientIdentifier(AModuleGUID),
      FDataModuleOwner(std::make_unique<TDataModuleOwner>(this)) {}

// The body runs before the members are destroyed, so the modules go while FDataModuleOwner, the
// owner they were created with, still exists.
TClientPluginBase::~TClientPluginBase() { Do_DestroyDataModules(); }

void TClientPluginBase::RegisterPluginDataModule(const TPluginDataModuleClass& AClass, TClassList& AClasses) {
  // Do_CreateDataModules calls Create without checking it, so a class lacking a factory is
  // reported here.
  if (!AClass.Create)
    QXAssertFailed("data-module class " + AClass.ClassName + " without factory", "host/src/plugin/client_plugin_base");
  AClasses.push_back(AClass);
}

TStringData TClientPluginBase::Get_ModuleTitle() { return StrToStringData(FModuleTitle); }

void TClientPluginBase::Do_CreateDataModules() {
  for (const TPluginDataModuleClass& c : FClasses) FDataModules.push_back(c.Create(FDataModuleOwner.get()));
}

int32_t TClientPluginBase::Get_DataModuleCount() { return static_cast<int32_t>(FDataModules.size()); }

TPluginBaseDataModule* TClientPluginBase::Get_DataModule(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Get_DataModuleCount())
    throw EListError("data module index out of range: " + std::to_string(AIndex));
  return FDataModules[static_cast<size_t>(AIndex)];
}

void TClientPluginBase::Do_DestroyDataModules() {
  while (!FDataModules.empty()) {
    TPluginBaseDataModule* last = FDataModules.back();
    // The entry leaves the list before the delete, so code running in the module's destructor
    // cannot reach it through Get_DataModule.
    FDataModules.pop_back();
    delete last;
  }
}

// Asks the modules in creation order and stops at the first that leaves ext set. DoOnGetExtFunc is
// called even when the module is no IExtFuncPlugin itself.
IntfPtr<IExtFuncPlugin> TClientPluginBase::Get_ExtFunc() {
  for (TPluginBaseDataModule* dm : FDataModules) {
    IntfPtr<IExtFuncPlugin> ext;
    if (dm->SelfIsExtFunc()) ext = Supports<IExtFuncPlugin>(dm->AsInterface());
    dm->DoOnGetExtFunc(static_cast<IClientPlugin*>(this), ext);
    if (ext) return ext;
  }
  return {};
}

IInterface* ClientPluginInitProc(const TGUID& AModuleGUID, void* AInstance, const TClassList& AClasses,
                                 bool AFlag) noexcept {
  try {
    auto* plugin = new TClientPluginBase(AModuleGUID, AInstance, AClasses, AFlag);
    // The returned raw pointer carries this reference, which the receiver has to release.
    plugin->_AddRef();
    return static_cast<IClientPlugin*>(plugin);
  } catch (const std::exception& e) {
    SetInitProcError(e.what());
  } catch (...) {
    SetInitProcError("unknown error");
  }
  return nullptr;
}

void SetInitProcError(const std::string& AMessage) noexcept {
  try {
    init_proc_error = AMessage;
  } catch (...) {
  }
}

// Reading also empties the message, so a later call does not report the same failure again.
std::string TakeInitProcError() { return std::exchange(init_proc_error, std::string()); }

void* ModuleInstanceOf(const void* AAddress) {
  Dl_info info{};
  // dladdr answers 0 when the address lies in no loaded module; otherwise dli_fbase is that
  // module's load address.
  if (!AAddress || dladdr(AAddress, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace qx
