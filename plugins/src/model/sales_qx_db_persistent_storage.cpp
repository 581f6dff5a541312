#include "model/sales_qx_db_persistent_storage.h"

#include "host/plugin.h"
#include "host/services/article_source.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/workload.h"

namespace qx {

namespace {

template <class TClient>
TClient* lazy_client(TClient*& AField, TSalesQXDBPersistentStorage* AStorage) {
  if (!AField) AField = new TClient(AStorage, AStorage->PluginModule());
  return AField;
}

template <class TClient>
void free_client(TClient*& AField) {
  delete AField;
  AField = nullptr;
}

}  // namespace

TSalesQXDBPersistentStorage::TSalesQXDBPersistentStorage(TComponent* AOwner,
                                                         const TSalesFieldChangedEvent& ASalesFieldChanged)
    : TSalesStorageBase(AOwner), FOnSalesFieldChanged(ASalesFieldChanged), FOwnerThreadID(std::this_thread::get_id()) {}

TSalesQXDBPersistentStorage::~TSalesQXDBPersistentStorage() { BeforeUnInit(); }

TPluginBaseDataModule* TSalesQXDBPersistentStorage::PluginModule() const {
  for (TComponent* owner = Owner(); owner; owner = owner->Owner())
    if (auto* module = dynamic_cast<TPluginBaseDataModule*>(owner)) return module;
  return nullptr;
}

TQXArticleSourceClient* TSalesQXDBPersistentStorage::ArticleSourceClient() {
  return lazy_client(FArticleSourceClient, this);
}
TFibuPlugin* TSalesQXDBPersistentStorage::FibuPlugin() { return lazy_client(FFibuPlugin, this); }
TCurrenciesPlugin* TSalesQXDBPersistentStorage::CurrenciesPlugin() { return lazy_client(FCurrenciesPlugin, this); }
TWorkLoadPlugin* TSalesQXDBPersistentStorage::WorkLoadPlugin() { return lazy_client(FWorkLoadPlugin, this); }
TLiquidityForecastPlugin* TSalesQXDBPersistentStorage::LiquidityForecastPlugin() {
  return lazy_client(FLiquidityForecastPlugin, this);
}

IntfPtr<IDBFieldSchemaItem> TSalesQXDBPersistentStorage::SchemaByName(const char* AName) {
  for (TComponent* owner = Owner(); owner; owner = owner->Owner())
    if (auto* component_owner = dynamic_cast<IPluginComponentOwner*>(owner)) {
      IMainInterface* main = component_owner->Get_MainInterface();
      IDBFieldSchema* schema = main ? main->Get_DBFieldSchema() : nullptr;
      if (!schema) schema = component_owner->Get_DBFieldSchema();
      return schema ? schema->GetSchemaByName(AName, true) : IntfPtr<IDBFieldSchemaItem>();
    }
  return {};
}

IntfPtr<IDBFieldSchemaItem> TSalesQXDBPersistentStorage::SalesSchema() {
  if (!FSalesSchema) FSalesSchema = SchemaByName("sales_sales");
  return FSalesSchema;
}

IntfPtr<IDBFieldSchemaItem> TSalesQXDBPersistentStorage::SalesPositionSchema() {
  if (!FSalesPositionSchema) FSalesPositionSchema = SchemaByName("sales_positions");
  return FSalesPositionSchema;
}

void TSalesQXDBPersistentStorage::DoSalesFieldChanged(TSalesItem* ASalesItem, const std::string& AFieldName,
                                                      TSaveStage ASaveStage) {
  if (FOnSalesFieldChanged) FOnSalesFieldChanged(this, ASalesItem, AFieldName, ASaveStage);
}

void TSalesQXDBPersistentStorage::DoPositionMoved(TSalesItem* ASalesItem, TSalesPositionItem* AChild,
                                                  TMovingDirection ADirection) {
  if (FOnPositionMoved) FOnPositionMoved(this, ASalesItem, AChild, ADirection);
}

void TSalesQXDBPersistentStorage::DoSalesPositionAdded(TSalesItem* ASalesItem, TSalesPositionItem* APosition) {
  if (FOnSalesPositionAdded) FOnSalesPositionAdded(this, ASalesItem, APosition);
}

void TSalesQXDBPersistentStorage::BeforeUnInit() {
  free_client(FArticleSourceClient);
  free_client(FFibuPlugin);
  free_client(FCurrenciesPlugin);
  free_client(FWorkLoadPlugin);
  free_client(FLiquidityForecastPlugin);
  FSalesSchema = nullptr;
  FSalesPositionSchema = nullptr;
}

}  // namespace qx
