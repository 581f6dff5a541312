/*
 * Answers the modules' questions to the host, mostly by passing them on: start parameters, script
 * calls and progress steps go to member objects, and a table's script namespace comes from the
 * schema the host context sets. FLock guards the progress display, the connection, the recorded
 * copy requests and the category sets; single values are atomics and need no lock. Objects leave
 * as counted pointers or copies, so callers can go on using them after the lock is released.
 */
#include "main/main_interface.h"

#include <algorithm>
#include <cctype>

#include "host/exceptions.h"
#include "host/text.h"

namespace qx {

// Its state is fixed at construction: SetServerConnection replaces the object, so a caller holding
// an earlier one keeps seeing the old state.
class TMainInterface::TServerConnection : public TInterfacedObject<IQXServerConnection> {
 public:
  explicit TServerConnection(bool AActive) : FActive(AActive) {}
  bool Get_Active() override { return FActive; }

 private:
  bool FActive;
};

TMainInterface::TMainInterface() : FProgress(std::make_unique<TProgressDisplay>(false)) {}

TMainInterface::~TMainInterface() = default;

HRESULT TMainInterface::QueryInterface(const TGUID& AIID, void** AObj) {
  // No reference is added, because _AddRef and _Release do not count here and the host context
  // decides the lifetime.
  if (AIID == IInterface::IID || AIID == IMainInterface::IID) {
    *AObj = static_cast<IMainInterface*>(this);
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TMainInterface::Get_StartParamIndex(const std::string& AName) { return FStartParameters.IndexOf(AName); }

std::string TMainInterface::Get_StartParamValue(const std::string& AName) { return FStartParameters.ValueOf(AName); }

std::string TMainInterface::Get_TableScriptNamespace(const std::string& ATableName) {
  // Loaded once into a local, so the pointer tested is the one used even if another thread sets it
  // in between. Without a schema, or for a table it does not know, the namespace is empty.
  IDBFieldSchema* schema = FDBFieldSchema.load();
  if (!schema) return {};
  auto item = schema->GetSchemaByName(ATableName, false);
  return item ? item->Get_ScriptNamespace() : std::string();
}

bool TMainInterface::Get_SystemScriptExists(const std::string& ANamespace) {
  return FSystemScripts.HasScript(ANamespace);
}

bool TMainInterface::Get_SystemScriptCompiled(const std::string& ANamespace) {
  return FSystemScripts.IsCompiled(ANamespace);
}

bool TMainInterface::Do_FindSystemScriptMethod(const std::string& ANamespace, const std::string& AMethodName) {
  return FSystemScripts.HasMethod(ANamespace, AMethodName);
}

Variant TMainInterface::Do_RunSystemScriptMethod(const std::string& ANamespace, const std::string& AMethodName,
                                                 const TNamedVariantList& AParams,
                                                 const TScriptInterfaceArgs& AInterfaceParams) {
  // The registry hands the list to the method for writing, while AParams is const; values the
  // method sets in the copy do not come back to the caller.
  TNamedVariantList params;
  params.Assign(AParams);
  return FSystemScripts.Call(ANamespace, AMethodName, params, AInterfaceParams);
}

std::vector<std::string> TMainInterface::Get_SystemScriptMethodNames(const std::string& ANamespace,
                                                                     const std::vector<std::string>& AParamTypes) {
  return FSystemScripts.MethodNamesWithParamTypes(ANamespace, AParamTypes);
}

bool TMainInterface::Get_ProgressAvailable() { return FProgressAvailable.load(); }

// Just the title reaches the display; the range and ACanAbort have no effect, and Do_StepProgress
// brings its own index and count.
int32_t TMainInterface::Do_OpenProgress(const std::string& ATitle, int32_t AMin, int32_t AMax, bool ACanAbort) {
  std::lock_guard lock(FLock);
  return FProgress->Open(ATitle);
}

void TMainInterface::Do_StepProgress(int32_t AHandle, int32_t AIndex, int32_t ACount, const std::string& AText,
                                     bool* AAbort) {
  // Set before the step is recorded, so the caller's flag holds a defined value in any case; null
  // means the caller does not ask.
  if (AAbort) *AAbort = false;
  std::lock_guard lock(FLock);
  FProgress->Step(AHandle, AIndex, ACount, AText);
}

void TMainInterface::Do_CloseProgress(int32_t AHandle) {
  std::lock_guard lock(FLock);
  FProgress->Close(AHandle);
}

// The old display is destroyed here, so a reference taken from Progress() earlier must not be used
// afterwards.
void TMainInterface::SetProgressDisplay(std::unique_ptr<TProgressDisplay> ADisplay) {
  if (!ADisplay) throw Exception("a progress display is required");
  std::lock_guard lock(FLock);
  FProgress = std::move(ADisplay);
}

IntfPtr<IQXServerConnection> TMainInterface::Get_Connection() {
  std::lock_guard lock(FLock);
  return FConnection;
}

void TMainInterface::SetServerConnection(bool AConnected, bool AActive) {
  std::lock_guard lock(FLock);
  // Three states result: no connection (null, with AActive ignored), connected but inactive, and
  // connected and active.
  FConnection = AConnected ? IntfPtr<IQXServerConnection>(new TServerConnection(AActive)) : nullptr;
}

void TMainInterface::Do_CopySourceDependentData(const std::string& AStorageName, int64_t ASourceDBID, int64_t ANewDBID,
                                                int32_t AOptions) {
  std::lock_guard lock(FLock);
  FSourceDataCopies.push_back({AStorageName, ASourceDBID, ANewDBID, AOptions});
}

std::vector<TMainInterface::TSourceDataCopy> TMainInterface::SourceDataCopies() const {
  std::lock_guard lock(FLock);
  return FSourceDataCopies;
}

IntfPtr<IQXFieldCategorySet> TMainInterface::Get_FieldCategorySet(const std::string& AIdentifier) {
  std::lock_guard lock(FLock);
  // Register, find and unregister put the identifier through LowerCase alike; a key built
  // differently would never be found.
  auto it = FFieldCategorySets.find(LowerCase(AIdentifier));
  return it == FFieldCategorySets.end() ? nullptr : it->second;
}

void TMainInterface::RegisterFieldCategorySet(const IntfPtr<IQXFieldCategorySet>& ASet) {
  if (!ASet) throw Exception("no field-category set given");
  // Asked before the lock is taken: the set is foreign code, and if it called back into a method
  // using FLock, the non-recursive mutex would block its own thread.
  std::string key = LowerCase(ASet->Get_Identifier());
  std::lock_guard lock(FLock);
  FFieldCategorySets[key] = ASet;
}

bool TMainInterface::UnregisterFieldCategorySet(const std::string& AIdentifier) {
  std::lock_guard lock(FLock);
  // False when no set had that identifier, so removing twice does no harm.
  return FFieldCategorySets.erase(LowerCase(AIdentifier)) > 0;
}

}  // namespace qx
