/*
 * Gives sales objects their shared services and brackets their deletion. Plug-in clients, schemas
 * and the lists of currency fields are made on first use and kept in members until BeforeUnInit
 * drops them together, after which the next read starts afresh. Deletions count their depth: the
 * outermost one opens a multi-action on the position record set, nested ones run inside it, and it
 * is ended when the depth is back at 0. Record sets lent from outside are kept in a list of their
 * own, in order of registration.
 */
#include "model/sales_qx_db_persistent_storage.h"

#include "host/plugin.h"
#include "host/recordset.h"
#include "host/services/article_source.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/workload.h"

namespace qx {

namespace {

// The client is created with the storage as its owner and with the module found at that moment,
// which is not looked up again while the client lives.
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

// The clients go here, while the storage and its bases are still whole. In a destructor the call
// runs this class's BeforeUnInit, even for a derived object.
TSalesQXDBPersistentStorage::~TSalesQXDBPersistentStorage() { BeforeUnInit(); }

TPluginBaseDataModule* TSalesQXDBPersistentStorage::PluginModule() const {
  if (IPluginComponentOwner* owner = PluginComponentOwner()) return owner->Get_PluginModule();
  return nullptr;
}

TQXArticleSourceClient* TSalesQXDBPersistentStorage::ArticleSourceClient() {
  return lazy_client(FArticleSourceClient, this);
}
TFibuPlugin* TSalesQXDBPersistentStorage::FibuPlugin() { return lazy_client(FFibuPlugin, this); }
TCurrenciesPlugin* TSalesQXDBPersistentStorage::CurrenciesPlugin() { return lazy_client(FCurrenciesPlugin, this); }
IntfPtr<IExtFuncPluginCurrencies> TSalesQXDBPersistentStorage::Currencies() {
  if (FCurrenciesHolds == 0) return CurrenciesPlugin()->GetCurrencies();
  // A flag of its own tells whether the answer was fetched, so an empty interface is also kept and
  // not asked for again until the last hold ends.
  if (!FCurrenciesHeld) {
    FHeldCurrencies = CurrenciesPlugin()->GetCurrencies();
    FCurrenciesHeld = true;
  }
  return FHeldCurrencies;
}
TWorkLoadPlugin* TSalesQXDBPersistentStorage::WorkLoadPlugin() { return lazy_client(FWorkLoadPlugin, this); }
TLiquidityForecastPlugin* TSalesQXDBPersistentStorage::LiquidityForecastPlugin() {
  return lazy_client(FLiquidityForecastPlugin, this);
}

IntfPtr<IDBFieldSchemaItem> TSalesQXDBPersistentStorage::SchemaByName(const char* AName) {
  IMainInterface* main = MainInterface();
  IDBFieldSchema* schema = main ? main->Get_DBFieldSchema() : nullptr;
  return schema ? schema->GetSchemaByName(AName, true) : IntfPtr<IDBFieldSchemaItem>();
}

IntfPtr<IDBFieldSchemaItem> TSalesQXDBPersistentStorage::SalesSchema() {
  // An empty result is not remembered as an answer: as long as no schema is found, each read asks
  // again.
  if (!FSalesSchema) FSalesSchema = SchemaByName("sales_sales");
  return FSalesSchema;
}

IntfPtr<IDBFieldSchemaItem> TSalesQXDBPersistentStorage::SalesPositionSchema() {
  if (!FSalesPositionSchema) FSalesPositionSchema = SchemaByName("sales_positions");
  return FSalesPositionSchema;
}

const std::vector<uint8_t>& TSalesQXDBPersistentStorage::CurrencyFieldsOf(IntfPtr<IDBFieldSchemaItem> ASchema,
                                                                          std::vector<uint8_t>& ACache, bool& ARead) {
  if (ARead) return ACache;
  ACache.clear();
  // Without a schema the cache stays empty but still counts as read, so the answer is no for every
  // field until BeforeUnInit.
  if (ASchema) {
    const int32_t count = ASchema->Get_FieldCount();
    for (int32_t i = 0; i < count; ++i) {
      IntfPtr<IDBFieldSchemaField> field = ASchema->Get_Field(i);
      if (!field || field->Get_FieldType() != ftCurrency) continue;
      const TFieldNameID id = TFieldNameTable::Intern(field->Get_FieldName());
      // The field ID is the index, so the vector grows to the highest ID seen: with 4 entries and
      // ID 9 it gets 10, and the gaps hold 0.
      if (id >= ACache.size()) ACache.resize(id + 1, 0);
      ACache[id] = 1;
    }
  }
  ARead = true;
  return ACache;
}

bool TSalesQXDBPersistentStorage::IsPositionCurrencyField(TFieldNameID AField) {
  const std::vector<uint8_t>& fields =
      CurrencyFieldsOf(SalesPositionSchema(), FPositionCurrencyFields, FPositionCurrencyFieldsRead);
  return AField < fields.size() && fields[AField] != 0;
}

bool TSalesQXDBPersistentStorage::IsSalesCurrencyField(TFieldNameID AField) {
  const std::vector<uint8_t>& fields = CurrencyFieldsOf(SalesSchema(), FSalesCurrencyFields, FSalesCurrencyFieldsRead);
  return AField < fields.size() && fields[AField] != 0;
}

void TSalesQXDBPersistentStorage::DocumentCurrencyFieldsOf(IntfPtr<IDBFieldSchemaItem> ASchema,
                                                           std::vector<TFieldNameID>& AList) {
  // There is no read flag here: a list that is still empty is built again on each call, which
  // costs a pass over the schema when it has no matching field.
  if (!AList.empty() || !ASchema) return;
  const int32_t count = ASchema->Get_FieldCount();
  for (int32_t i = 0; i < count; ++i) {
    IntfPtr<IDBFieldSchemaField> field = ASchema->Get_Field(i);
    if (!field || field->Get_FieldType() != ftCurrency) continue;
    const std::string name = field->Get_FieldName();
    if (IsLocalCurrencyFieldName(name)) continue;
    AList.push_back(TFieldNameTable::Intern(name));
  }
}

const std::vector<TFieldNameID>& TSalesQXDBPersistentStorage::PositionCurrencyFields() {
  DocumentCurrencyFieldsOf(SalesPositionSchema(), FPositionCurrencyFieldList);
  return FPositionCurrencyFieldList;
}

const std::vector<TFieldNameID>& TSalesQXDBPersistentStorage::SalesCurrencyFields() {
  DocumentCurrencyFieldsOf(SalesSchema(), FSalesCurrencyFieldList);
  return FSalesCurrencyFieldList;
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
  FPositionCurrencyFields.clear();
  FSalesCurrencyFields.clear();
  FPositionCurrencyFieldList.clear();
  FSalesCurrencyFieldList.clear();
  // The read flags must fall together with the vectors; a flag left set over a cleared vector
  // would make every field count as no currency field.
  FPositionCurrencyFieldsRead = false;
  FSalesCurrencyFieldsRead = false;
}

TQXRecordSet* TSalesQXDBPersistentStorage::CreateRecordSet(const std::string& AStorageName) {
  TQXRecordSet* set = TSalesStorageBase::CreateRecordSet(AStorageName);
  try {
    set->SetOptions(set->GetOptions() + TQXRecordSetOptions{rsoOption12});
    if (AStorageName == "sales_positions")
      if (IntfPtr<IDBFieldSchemaItem> schema = set->GetSchema())
        for (const char* name : {"salesid", "parentposid", "articleid"})
          if (IntfPtr<IDBFieldSchemaField> field = schema->Get_FieldByName(name))
            field->Set_DisableLookupValueLoading(true);
  } catch (...) {
    // The set is not yet handed to the caller, so it is freed here when setting an option or
    // reading the schema fails.
    delete set;
    throw;
  }
  return set;
}

void TSalesQXDBPersistentStorage::Delete(TCustomDBPersistentObject* AObject, bool ADestroy,
                                         bool ASearchInExternalStorage) {
  BeginDelete();
  // Runs on both ways out. The member is emptied before EndMultiAction, so code that runs from
  // there does not find a set that is already being closed.
  auto end_delete = [this] {
    EndDelete();
    if (FDeleteLockCount == 0 && FDeleteMultiActionSet) {
      TQXCustomRecordSet* set = std::exchange(FDeleteMultiActionSet, nullptr);
      set->EndMultiAction(true);
    }
  };
  try {
    // Depth 1 means no other deletion is running. A deletion started from a listener sees 2, opens
    // nothing and leaves the outer multi-action open when it returns to 1.
    if (FDeleteLockCount == 1) {
      bool external = false;
      if (TQXCustomRecordSet* positions = FindStorage("sales_positions", external, ASearchInExternalStorage)) {
        positions->BeginMultiAction(4, true);
        // Noted only after BeginMultiAction has returned; if that throws, end_delete lowers the
        // depth and ends no multi-action.
        FDeleteMultiActionSet = positions;
      }
    }
    TSalesStorageBase::Delete(AObject, ADestroy, ASearchInExternalStorage);
  } catch (...) {
    end_delete();
    throw;
  }
  end_delete();
}

void TSalesQXDBPersistentStorage::ExternalStoreRegistered(const std::string& AStorageName, TQXCustomRecordSet* AStore) {
  FExternalStores.emplace_back(AStorageName, AStore);
  TSalesStorageBase::ExternalStoreRegistered(AStorageName, AStore);
}

void TSalesQXDBPersistentStorage::ExternalStoreUnregistered(const std::string& AStorageName,
                                                            TQXCustomRecordSet* AStore) {
  for (auto it = FExternalStores.begin(); it != FExternalStores.end(); ++it)
    if (it->first == AStorageName && it->second == AStore) {
      FExternalStores.erase(it);
      break;
    }
  TSalesStorageBase::ExternalStoreUnregistered(AStorageName, AStore);
}

// An entry counts only while the base still returns this very set for its name; one that another
// set has replaced is left out.
std::vector<TQXCustomRecordSet*> TSalesQXDBPersistentStorage::ExternalStores() const {
  std::vector<TQXCustomRecordSet*> stores;
  for (const auto& entry : FExternalStores)
    if (GetExternalStorage(entry.first) == entry.second) stores.push_back(entry.second);
  return stores;
}

void TSalesQXDBPersistentStorage::ClearExternalStores() {
  // A copy is walked because ExternalStoreUnregistered erases from FExternalStores. Going
  // backwards undoes the registrations, the latest first.
  const auto stores = FExternalStores;
  for (auto it = stores.rbegin(); it != stores.rend(); ++it) UnRegisterExternalStore(it->first, it->second);
}

}  // namespace qx
