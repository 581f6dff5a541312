#include "host/services/liquidity_forecast.h"

#include "host_context.h"
#include "plugin/plugin_host.h"

namespace qx {

// A run of the liquidity-forecast stand-in: its record in the service.
class TLiquidityForecastPublishBatch : public TInterfacedObject<ILiquidityForecastPublishBatch> {
 public:
  TLiquidityForecastPublishBatch(TLiquidityForecastService* AService, std::shared_ptr<TLiquidityForecastPublication> APublication)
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

  TLiquidityForecastService* Service() const { return FService.get(); }
  TLiquidityForecastPublication& Publication() const { return *FPublication; }

 private:
  IntfPtr<TLiquidityForecastService> FService;
  std::shared_ptr<TLiquidityForecastPublication> FPublication;
};

TLiquidityForecastPlugin::TLiquidityForecastPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginLiquidityForecast::IID) {}
TLiquidityForecastPlugin::~TLiquidityForecastPlugin() = default;

IntfPtr<IExtFuncPluginLiquidityForecast> TLiquidityForecastPlugin::GetLiquidityForecast() { return GetPluginAs<IExtFuncPluginLiquidityForecast>(); }

TLiquidityForecastService::TLiquidityForecastService() = default;
TLiquidityForecastService::~TLiquidityForecastService() = default;

bool TLiquidityForecastService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginLiquidityForecast>::DoQueryInterface(AIID, AObj);
}

IntfPtr<ILiquidityForecastPublishBatch> TLiquidityForecastService::Do_CreatePublishBatch(INamedVariantListData* AKeyValues) {
  TLiquidityForecastPublication publication;
  if (AKeyValues)
    for (int32_t i = 0; i < AKeyValues->Get_Count(); ++i)
      publication.KeyValues.Add(VariantDataToVariant(AKeyValues->Get_Value(i)),
                                StringDataToStr(AKeyValues->Get_Name(i)));
  auto record = std::make_shared<TLiquidityForecastPublication>(std::move(publication));
  {
    std::lock_guard lock(FLock);
    FPublications.push_back(record);
  }
  return IntfPtr<ILiquidityForecastPublishBatch>(new TLiquidityForecastPublishBatch(this, std::move(record)));
}

void TLiquidityForecastService::Do_PublishSourceItem(ILiquidityForecastSourceItem* AItem, ILiquidityForecastPublishBatch* ABatch) {
  if (!AItem || !ABatch) return;
  TLiquidityForecastPublishedItem item;
  item.KeyFieldName = StringDataToStr(AItem->Get_LiquidityKeyFieldName());
  item.DBID = AItem->Get_DBID();
  item.CalcTypeUID = StringDataToStr(AItem->Get_CalcTypeUID());
  item.StorageName = StringDataToStr(AItem->Get_StorageName());
  // Only batches of this service are recorded.
  auto* batch = dynamic_cast<TLiquidityForecastPublishBatch*>(ABatch);
  if (!batch || batch->Service() != this) return;
  std::lock_guard lock(FLock);
  batch->Publication().Items.push_back(std::move(item));
}

void TLiquidityForecastService::Do_RemoveSources(INamedVariantListData* AKeyValues) {
  std::lock_guard lock(FLock);
  ++FRemovalCount;
}

std::vector<TLiquidityForecastPublication> TLiquidityForecastService::Publications() const {
  std::lock_guard lock(FLock);
  std::vector<TLiquidityForecastPublication> result;
  for (const auto& p : FPublications) result.push_back(*p);
  return result;
}

int TLiquidityForecastService::RemovalCount() const {
  std::lock_guard lock(FLock);
  return FRemovalCount;
}

void TLiquidityForecastService::ClearPublications() {
  std::lock_guard lock(FLock);
  FPublications.clear();
}

IntfPtr<TLiquidityForecastService> RegisterLiquidityForecastService(THostContext& AContext) {
  IntfPtr<TLiquidityForecastService> service(new TLiquidityForecastService);
  AContext.Plugins().RegisterService("liquidity forecast", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
