#include "host/services/workload.h"

#include "host_context.h"
#include "plugin/plugin_host.h"

namespace qx {

// A run of the workload stand-in: its record in the service.
class TWorkLoadPublishBatch : public TInterfacedObject<IWorkLoadPublishBatch> {
 public:
  TWorkLoadPublishBatch(TWorkLoadService* AService, std::shared_ptr<TWorkLoadPublication> APublication)
      : FService(AService), FPublication(std::move(APublication)) {}

  IntfPtr<INamedVariantListData> Get_KeyValues() override {
    auto* list = new TNamedVariantList;
    {
      std::lock_guard lock(FService->FLock);
      list->Assign(FPublication->KeyValues);
    }
    return IntfPtr<INamedVariantListData>(new TNamedVariantListData(list, true));
  }
  void Do_BeginPublish() override {
    std::lock_guard lock(FService->FLock);
    FPublication->Begun = true;
  }
  void Do_EndPublish() override {
    std::lock_guard lock(FService->FLock);
    FPublication->Ended = true;
  }

  TWorkLoadService* Service() const { return FService.get(); }
  TWorkLoadPublication& Publication() const { return *FPublication; }

 private:
  IntfPtr<TWorkLoadService> FService;
  std::shared_ptr<TWorkLoadPublication> FPublication;
};

TWorkLoadPlugin::TWorkLoadPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginWorkLoad::IID) {}
TWorkLoadPlugin::~TWorkLoadPlugin() = default;

IntfPtr<IExtFuncPluginWorkLoad> TWorkLoadPlugin::GetWorkLoad() { return GetPluginAs<IExtFuncPluginWorkLoad>(); }

TWorkLoadService::TWorkLoadService() = default;
TWorkLoadService::~TWorkLoadService() = default;

bool TWorkLoadService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginWorkLoad>::DoQueryInterface(AIID, AObj);
}

IntfPtr<IWorkLoadPublishBatch> TWorkLoadService::Do_CreatePublishBatch(INamedVariantListData* AKeyValues) {
  TWorkLoadPublication publication;
  if (AKeyValues)
    for (int32_t i = 0; i < AKeyValues->Get_Count(); ++i)
      publication.KeyValues.Add(VariantDataToVariant(AKeyValues->Get_Value(i)),
                                StringDataToStr(AKeyValues->Get_Name(i)));
  auto record = std::make_shared<TWorkLoadPublication>(std::move(publication));
  {
    std::lock_guard lock(FLock);
    FPublications.push_back(record);
  }
  return IntfPtr<IWorkLoadPublishBatch>(new TWorkLoadPublishBatch(this, std::move(record)));
}

void TWorkLoadService::Do_PublishSourceItem(IWorkLoadSourceItem* AItem, IWorkLoadPublishBatch* ABatch) {
  if (!AItem || !ABatch) return;
  TWorkLoadPublishedItem item;
  item.KeyFieldName = StringDataToStr(AItem->Get_WorkLoadKeyFieldName());
  item.DBID = AItem->Get_DBID();
  for (int32_t i = 0; i < AItem->Get_UIDCount(); ++i) item.UIDs.push_back(StringDataToStr(AItem->Get_UID(i)));
  // Only batches of this service are recorded.
  auto* batch = dynamic_cast<TWorkLoadPublishBatch*>(ABatch);
  if (!batch || batch->Service() != this) return;
  std::lock_guard lock(FLock);
  batch->Publication().Items.push_back(std::move(item));
}

void TWorkLoadService::Do_RemoveSources(INamedVariantListData* AKeyValues) {
  std::lock_guard lock(FLock);
  ++FRemovalCount;
}

std::vector<TWorkLoadPublication> TWorkLoadService::Publications() const {
  std::lock_guard lock(FLock);
  std::vector<TWorkLoadPublication> result;
  for (const auto& p : FPublications) result.push_back(*p);
  return result;
}

int TWorkLoadService::RemovalCount() const {
  std::lock_guard lock(FLock);
  return FRemovalCount;
}

void TWorkLoadService::ClearPublications() {
  std::lock_guard lock(FLock);
  FPublications.clear();
}

IntfPtr<TWorkLoadService> RegisterWorkLoadService(THostContext& AContext) {
  IntfPtr<TWorkLoadService> service(new TWorkLoadService);
  AContext.Plugins().RegisterService("workload", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
