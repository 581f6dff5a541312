/*
 * Answers the workload plug-in interface by recording instead of publishing. A batch comes from
 * the shared log, each source item is copied into that batch, and removals are counted;
 * Publications and RemovalCount read the same log back. TWorkLoadPlugin is the calling side and
 * asks its plug-in for the same interface by IID.
 */
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/publication_log.h"
#include "services/workload_stand_in.h"

namespace qx {

TWorkLoadPlugin::TWorkLoadPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginWorkLoad::IID) {}
TWorkLoadPlugin::~TWorkLoadPlugin() = default;

IntfPtr<IExtFuncPluginWorkLoad> TWorkLoadPlugin::GetWorkLoad() { return GetPluginAs<IExtFuncPluginWorkLoad>(); }

TWorkLoadService::TWorkLoadService() : FLog(std::make_shared<TPublicationLog<TWorkLoadPublication>>()) {}
TWorkLoadService::~TWorkLoadService() = default;

bool TWorkLoadService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  // The general plug-in interface is answered here because registration hands the service over as
  // IExtFuncPlugin; other IIDs go to the base class.
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginWorkLoad>::DoQueryInterface(AIID, AObj);
}

IntfPtr<IWorkLoadPublishBatch> TWorkLoadService::Do_CreatePublishBatch(INamedVariantListData* AKeyValues) {
  return FLog->CreateBatch<IWorkLoadPublishBatch>(AKeyValues);
}

void TWorkLoadService::Do_PublishSourceItem(IWorkLoadSourceItem* AItem, IWorkLoadPublishBatch* ABatch) {
  // A null item or batch records nothing and raises nothing.
  if (!AItem || !ABatch) return;
  TWorkLoadPublishedItem item;
  item.KeyFieldName = StringDataToStr(AItem->Get_WorkLoadKeyFieldName());
  item.DBID = AItem->Get_DBID();
  for (int32_t i = 0; i < AItem->Get_UIDCount(); ++i) item.UIDs.push_back(StringDataToStr(AItem->Get_UID(i)));
  FLog->AddItem(ABatch, std::move(item));
}

// The key values are ignored, so a removal is counted whatever it names.
void TWorkLoadService::Do_RemoveSources(INamedVariantListData*) { FLog->CountRemoval(); }

std::vector<TWorkLoadPublication> TWorkLoadService::Publications() const { return FLog->Publications(); }
int TWorkLoadService::RemovalCount() const { return FLog->RemovalCount(); }
void TWorkLoadService::ClearPublications() { FLog->Clear(); }

IntfPtr<TWorkLoadService> RegisterWorkLoadService(THostContext& AContext) {
  IntfPtr<TWorkLoadService> service(new TWorkLoadService);
  // The host and the caller get the same object, so the caller can read back what modules
  // published.
  AContext.Plugins().RegisterService("workload", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
