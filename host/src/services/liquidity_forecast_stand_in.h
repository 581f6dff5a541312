#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/services/liquidity_forecast.h"

namespace qx {

class THostContext;
template <class TPublication>
class TPublicationLog;

// What the liquidity-forecast stand-in read from one published item.
struct TLiquidityForecastPublishedItem {
  std::string KeyFieldName;
  int64_t DBID = 0;
  std::string CalcTypeUID;
  std::string StorageName;
};

// One publication run as the liquidity-forecast stand-in recorded it.
struct TLiquidityForecastPublication {
  TNamedVariantList KeyValues;
  bool Begun = false;
  bool Ended = false;
  std::vector<TLiquidityForecastPublishedItem> Items;
};

// The host's liquidity-forecast plug-in: records every publication run and removal; forecasts
// nothing.
class QXHOST_API TLiquidityForecastService : public TInterfacedObject<IExtFuncPluginLiquidityForecast> {
 public:
  TLiquidityForecastService();
  ~TLiquidityForecastService() override;

  void Do_PublishSourceItem(ILiquidityForecastSourceItem* AItem, ILiquidityForecastPublishBatch* ABatch) override;
  void Do_RemoveSources(INamedVariantListData* AKeyValues) override;
  IntfPtr<ILiquidityForecastPublishBatch> Do_CreatePublishBatch(INamedVariantListData* AKeyValues) override;

  // The runs made so far, oldest first.
  std::vector<TLiquidityForecastPublication> Publications() const;
  int RemovalCount() const;
  void ClearPublications();

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  // Shared with the batches handed out.
  std::shared_ptr<TPublicationLog<TLiquidityForecastPublication>> FLog;
};

// Offers a new TLiquidityForecastService to the modules of AContext's host and answers it.
QXHOST_API IntfPtr<TLiquidityForecastService> RegisterLiquidityForecastService(THostContext& AContext);

}  // namespace qx
