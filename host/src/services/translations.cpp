/*
 * Lets modules ask for the translations plug-in through a client class and provides an in-memory
 * service that answers them. A caller sets which schemas count as translatable and which result is
 * given; an accepted translate request is noted before that result is returned, and the record
 * itself is only read. One mutex guards the settings and the notes, so they can be set and read
 * while modules call in.
 */
#include <algorithm>

#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/translations_stand_in.h"

namespace qx {

TTranslationsPlugin::TTranslationsPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginTranslations::IID) {}
TTranslationsPlugin::~TTranslationsPlugin() = default;

IntfPtr<IExtFuncPluginTranslations> TTranslationsPlugin::GetTranslations() {
  return GetPluginAs<IExtFuncPluginTranslations>();
}

TTranslationsService::TTranslationsService() = default;
TTranslationsService::~TTranslationsService() = default;

bool TTranslationsService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginTranslations>::DoQueryInterface(AIID, AObj);
}

void TTranslationsService::SetHandledSchemas(std::vector<std::string> ASchemaNames) {
  std::lock_guard lock(FLock);
  FHandledSchemas = std::move(ASchemaNames);
}

void TTranslationsService::SetTranslateResult(bool AResult) {
  std::lock_guard lock(FLock);
  FTranslateResult = AResult;
}

std::vector<TTranslationsService::TTranslation> TTranslationsService::Translations() const {
  std::lock_guard lock(FLock);
  // The copy is made under the lock, so the caller can walk it while further requests are noted.
  return FTranslations;
}

bool TTranslationsService::Do_CanTranslateRecord(IQXRecordSet* ARecordSet, int32_t ARecNo) {
  // Record numbers run from 0 to the count less one; with 3 records, 3 is refused. A null set is
  // refused before it is touched.
  if (!ARecordSet || ARecNo < 0 || ARecNo >= ARecordSet->Get_RecordCount()) return false;
  const std::string schema = StringDataToStr(ARecordSet->Get_SchemaName());
  std::lock_guard lock(FLock);
  return std::find(FHandledSchemas.begin(), FHandledSchemas.end(), schema) != FHandledSchemas.end();
}

bool TTranslationsService::Do_TranslateRecord(IQXRecordSet* ARecordSet, int32_t ARecNo) {
  // Runs before FLock is taken, since the check locks the same non-recursive mutex. A refused
  // record is not noted.
  if (!Do_CanTranslateRecord(ARecordSet, ARecNo)) return false;
  TTranslation t{StringDataToStr(ARecordSet->Get_SchemaName()), ARecordSet->Get_DBIDByRecNo(ARecNo)};
  std::lock_guard lock(FLock);
  FTranslations.push_back(std::move(t));
  return FTranslateResult;
}

IntfPtr<TTranslationsService> RegisterTranslationsService(THostContext& AContext) {
  IntfPtr<TTranslationsService> service(new TTranslationsService());
  AContext.Plugins().RegisterService("translations", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
