#pragma once

// The host the sales model's tests run against: a fresh in-memory database with the schema and
// the seed, the stand-ins of the plug-ins the model calls, a data module and a sales storage on it.

#include <memory>
#include <string>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/plugin.h"
#include "host/services/article_source.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/workload.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "settings/global_settings.h"

namespace qx::test {

class TModelTestHost {
 public:
  TModelTestHost() : Context(":memory:") {
    Context.CreateOrUpgradeDatabase(true);
    Currencies = RegisterCurrenciesService(Context);
    Fibu = RegisterFibuService(Context);
    WorkLoad = RegisterWorkLoadService(Context);
    Liquidity = RegisterLiquidityForecastService(Context);
    Articles = RegisterArticleSourceService(Context);
    Module = std::make_unique<TPluginBaseDataModule>(nullptr);
    Module->SetHostServices({&Context.Settings(), &Context.MainInterface(), &Context.Schema()});
    Storage = new TSalesQXDBPersistentStorage(Module.get());
  }
  ~TModelTestHost() { Module.reset(); }

  // A new order header on the storage, with its position collection.
  TPersistentObjectPtr<TSalesItem> NewOrder() {
    return TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, Storage, -1));
  }

  THostContext Context;
  IntfPtr<TCurrenciesService> Currencies;
  IntfPtr<TFibuService> Fibu;
  IntfPtr<TWorkLoadService> WorkLoad;
  IntfPtr<TLiquidityForecastService> Liquidity;
  IntfPtr<TQXArticleTableSource> Articles;
  std::unique_ptr<TPluginBaseDataModule> Module;
  TSalesQXDBPersistentStorage* Storage = nullptr;  // owned by Module
};

// Adds a position of a type (with a title and settings) below AParent, set while loading so that
// no reaction runs.
inline TSalesPositionItem* AddTestPosition(TCustomPersistentObject* AParent, TOrderPartType AType,
                                           const std::string& ADescr = {}, TOrderPartSettings ASettings = {},
                                           int32_t AInsertPositionIndex = -1) {
  TSalesPositionItem* position = TSalesPositionItem::Create(AParent, nullptr, AInsertPositionIndex);
  LoadingBracket loading(position);
  position->SetPositionType(AType);
  position->GetValueByName("descr")->SetAsString(ADescr);
  position->SetOrderPartSettings(ASettings);
  return position;
}

}  // namespace qx::test
