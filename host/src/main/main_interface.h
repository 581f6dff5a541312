#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/main_interface.h"
#include "main/progress_display.h"
#include "main/system_script_registry.h"
#include "settings/start_parameters.h"

namespace qx {

// The host's IMainInterface: the start parameters, the system scripts, the progress display and
// the host-wide values the modules ask for (server group, application kind, search and copy
// options, field-category sets, current user), plus the field schema and the plug-in loader, which
// it hands out from the host context. The values are set by the host at start (qxhost's command
// line) or by tests, and may be read from any thread. The host context owns the object; references
// handed out through IMainInterface do not count.
class QXHOST_API TMainInterface : public IMainInterface {
 public:
  TMainInterface();
  virtual ~TMainInterface();
  TMainInterface(const TMainInterface&) = delete;
  TMainInterface& operator=(const TMainInterface&) = delete;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  int32_t Get_StartParamIndex(const std::string& AName) override;
  std::string Get_StartParamValue(const std::string& AName) override;

  // The namespace comes from the table's schema.
  std::string Get_TableScriptNamespace(const std::string& ATableName) override;
  bool Get_SystemScriptExists(const std::string& ANamespace) override;
  bool Get_SystemScriptCompiled(const std::string& ANamespace) override;
  bool Do_FindSystemScriptMethod(const std::string& ANamespace, const std::string& AMethodName) override;
  // Runs the method on a copy of AParams.
  Variant Do_RunSystemScriptMethod(const std::string& ANamespace, const std::string& AMethodName,
                                   const TNamedVariantList& AParams,
                                   const TScriptInterfaceArgs& AInterfaceParams = {}) override;
  std::vector<std::string> Get_SystemScriptMethodNames(const std::string& ANamespace,
                                                       const std::vector<std::string>& AParamTypes) override;

  // True unless a test switched it off with SetProgressAvailable: a quiet run still records the
  // steps, it only draws nothing.
  bool Get_ProgressAvailable() override;
  int32_t Do_OpenProgress(const std::string& ATitle, int32_t AMin = 0, int32_t AMax = 0,
                          bool ACanAbort = true) override;
  // Nobody can ask to stop: *AAbort is set to false.
  void Do_StepProgress(int32_t AHandle, int32_t AIndex, int32_t ACount, const std::string& AText,
                       bool* AAbort = nullptr) override;
  void Do_CloseProgress(int32_t AHandle) override;

  IntfPtr<IQXServerConnection> Get_Connection() override;
  int32_t Get_ApplicationKind() override { return FApplicationKind.load(); }
  bool GetGlobalFullSlowSearch() override { return FGlobalFullSlowSearch.load(); }
  int32_t Get_SourceCopyCondition() override { return FSourceCopyCondition.load(); }
  // The host keeps no dependent data of its own yet: the request is recorded (see SourceDataCopies).
  void Do_CopySourceDependentData(const std::string& AStorageName, int64_t ASourceDBID, int64_t ANewDBID,
                                  int32_t AOptions) override;
  IntfPtr<IQXFieldCategorySet> Get_FieldCategorySet(const std::string& AIdentifier) override;
  int64_t Get_CurrentUserID() override { return FCurrentUserID.load(); }
  // Null until the host context sets it.
  IDBFieldSchema* Get_DBFieldSchema() override { return FDBFieldSchema.load(); }
  IPluginLoader* GetPluginLoader() override { return FPluginLoader.load(); }

  // Set up by the host.
  TStartParameters& StartParameters() { return FStartParameters; }
  TSystemScriptRegistry& SystemScripts() { return FSystemScripts; }
  TProgressDisplay& Progress() { return *FProgress; }
  // Replaces the progress display (tests draw into a file or nowhere).
  void SetProgressDisplay(std::unique_ptr<TProgressDisplay> ADisplay);
  void SetProgressAvailable(bool AValue) { FProgressAvailable = AValue; }
  // Without a connection (the default) the server runs alone.
  void SetServerConnection(bool AConnected, bool AActive);
  void SetApplicationKind(int32_t AValue) { FApplicationKind = AValue; }
  void SetGlobalFullSlowSearch(bool AValue) { FGlobalFullSlowSearch = AValue; }
  // 0 by default: a saved copy takes no dependent data along.
  void SetSourceCopyCondition(int32_t AValue) { FSourceCopyCondition = AValue; }
  void SetCurrentUserID(int64_t AValue) { FCurrentUserID = AValue; }
  void SetDBFieldSchema(IDBFieldSchema* ASchema) { FDBFieldSchema = ASchema; }
  void SetPluginLoader(IPluginLoader* ALoader) { FPluginLoader = ALoader; }
  // Field-category sets by identifier (case-insensitive); a set registered again replaces the
  // earlier one.
  void RegisterFieldCategorySet(const IntfPtr<IQXFieldCategorySet>& ASet);
  bool UnregisterFieldCategorySet(const std::string& AIdentifier);

  struct TSourceDataCopy {
    std::string StorageName;
    int64_t SourceDBID = 0;
    int64_t NewDBID = 0;
    int32_t Options = 0;
  };
  std::vector<TSourceDataCopy> SourceDataCopies() const;

 private:
  class TServerConnection;
  mutable std::mutex FLock;
  TStartParameters FStartParameters;
  TSystemScriptRegistry FSystemScripts;
  std::unique_ptr<TProgressDisplay> FProgress;
  std::atomic<bool> FProgressAvailable{true};
  IntfPtr<IQXServerConnection> FConnection;
  std::atomic<int32_t> FApplicationKind{0};
  std::atomic<bool> FGlobalFullSlowSearch{false};
  std::atomic<int32_t> FSourceCopyCondition{0};
  std::atomic<int64_t> FCurrentUserID{0};
  std::atomic<IDBFieldSchema*> FDBFieldSchema{nullptr};
  std::atomic<IPluginLoader*> FPluginLoader{nullptr};
  std::map<std::string, IntfPtr<IQXFieldCategorySet>> FFieldCategorySets;  // by lower-case identifier
  std::vector<TSourceDataCopy> FSourceDataCopies;
};

}  // namespace qx
