/*
 * Records what modules publish to the liquidity forecast in a log that the service shares with its
 * batches. A caller first creates a batch and then publishes items into it, each reduced to four
 * values copied out as plain data; removals are only counted. Publications, RemovalCount and
 * ClearPublications read and reset that log.
 */
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/liquidity_forecast_stand_in.h"
#include "services/publication_log.h"

namespace qx {

TLiquidityForecastPlugin::TLiquidityForecastPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginLiquidityForecast::IID) {}
TLiquidityForecastPlugin::~TLiquidityForecastPlugin() = default;

IntfPtr<IExtFuncPluginLiquidityForecast> TLiquidityForecastPlugin::GetLiquidityForecast() {
  return GetPluginAs<IExtFuncPluginLiquidityForecast>();
}

TLiquidityForecastService::TLiquidityForecastService()
    : FLog(std::make_shared<TPublicationLog<TLiquidityForecastPublication>>()) {}
TLiquidityForecastService::~TLiquidityForecastService() = default;

// The service is registered as IExtFuncPlugin, so it answers that id itself; the base class sees
// to the others.
bool TLiquidityForecastService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginLiquidityForecast>::DoQueryInterface(AIID, AObj);
}

IntfPtr<ILiquidityForecastPublishBatch> TLiquidityForecastService::Do_CreatePublishBatch(
    INamedVariantListData* AKeyValues) {
  return FLog->CreateBatch<ILiquidityForecastPublishBatch>(AKeyValues);
}

void TLiquidityForecastService::Do_PublishSourceItem(ILiquidityForecastSourceItem* AItem,
                                                     ILiquidityForecastPublishBatch* ABatch) {
  // Without an item or a batch there is nothing to record, and the call is ignored.
  if (!AItem || !ABatch) return;
  TLiquidityForecastPublishedItem item;
  item.KeyFieldName = StringDataToStr(AItem->Get_LiquidityKeyFieldName());
  item.DBID = AItem->Get_DBID();
  item.CalcTypeUID = StringDataToStr(AItem->Get_CalcTypeUID());
  item.StorageName = StringDataToStr(AItem->Get_StorageName());
  FLog->AddItem(ABatch, std::move(item));
}

// Which sources are meant is not kept: the key values are ignored and only the removal is counted.
void TLiquidityForecastService::Do_RemoveSources(INamedVariantListData*) { FLog->CountRemoval(); }

std::vector<TLiquidityForecastPublication> TLiquidityForecastService::Publications() const {
  return FLog->Publications();
}
int TLiquidityForecastService::RemovalCount() const { return FLog->RemovalCount(); }
void TLiquidityForecastService::ClearPublications() { FLog->Clear(); }

IntfPtr<TLiquidityForecastService> RegisterLiquidityForecastService(THostContext& AContext) {
  // The host and the caller share one object, so the caller can read what the modules published.
  IntfPtr<TLiquidityForecastService> service(new TLiquidityForecastService);
  AContext.Plugins().RegisterService("liquidity forecast", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
