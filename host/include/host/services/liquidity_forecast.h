#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/data_record.h"
#include "host/export.h"
#include "host/named_variant_list.h"
#include "host/plugin_client.h"

namespace qx {

// One publication run of the liquidity-forecast plug-in: the sources of one document, between its
// begin and its end. Made by the plug-in for the caller, who holds the only reference.
class ILiquidityForecastPublishBatch : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{E2A9067C-4B1D-48F3-9C5E-73D0B8A41F2E}");
  // The key values the batch was made for (a copy).
  virtual IntfPtr<INamedVariantListData> Get_KeyValues() = 0;
  virtual void Do_BeginPublish() = 0;
  // Ends the run; called also when publishing failed.
  virtual void Do_EndPublish() = 0;

 protected:
  ~ILiquidityForecastPublishBatch() = default;
};

// The liquidity-forecast plug-in's ext-function interface: expected payments of saved documents.
// Items are read during the call and not kept.
class IExtFuncPluginLiquidityForecast : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5A7C1E93-D842-4B6F-A13D-9E0F27C6B584}");
  virtual void Do_PublishSourceItem(ILiquidityForecastSourceItem* AItem, ILiquidityForecastPublishBatch* ABatch) = 0;
  // Forgets what was published for the key values.
  virtual void Do_RemoveSources(INamedVariantListData* AKeyValues) = 0;
  // A new publication run for the document named by the key values (field name = DBID).
  virtual IntfPtr<ILiquidityForecastPublishBatch> Do_CreatePublishBatch(INamedVariantListData* AKeyValues) = 0;

 protected:
  ~IExtFuncPluginLiquidityForecast() = default;
};

// The liquidity-forecast plug-in client on a data module.
class QXHOST_API TLiquidityForecastPlugin : public TPluginClientBase {
 public:
  TLiquidityForecastPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TLiquidityForecastPlugin() override;

  // The plug-in's interface; empty when it is not available.
  IntfPtr<IExtFuncPluginLiquidityForecast> GetLiquidityForecast();
};

}  // namespace qx
