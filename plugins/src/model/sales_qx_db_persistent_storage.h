#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/custom_qx_db_persistent_storage.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/save_stage.h"
#include "host/services/currencies.h"
#include "model/sales_events.h"
#include "model/sales_module_storage.h"

namespace qx {

class TPluginBaseDataModule;
class TQXArticleSourceClient;
class TFibuPlugin;
class TCurrenciesPlugin;
class TWorkLoadPlugin;
class TLiquidityForecastPlugin;

// The storage sales documents are made with.
using TSalesStorageBase = TCustomQXDBPersistentStorage;

// Loads, saves and deletes whole sales trees ("sales_sales" with "sales_positions") and is the
// context every sales object reaches through its Storage: the host plug-in clients the model needs
// (made on first use, owned), the cached field schemas of both tables, one listener for each of
// the model's events, and the delete bracket that groups nested deletions of positions into one
// multi-action of the position record set. Belongs to the thread that created it
// (OwnerThreadID); the documents it loads belong to that thread too. Nothing in it is locked.
//
// Saving happens in its bases: TCustomDBPersistentStorage::Save (components/
// custom_db_persistent_storage_saving.cpp) runs the outermost save as one transaction with its
// journal and walks the tree; TCustomQXDBPersistentStorage::SaveObject
// (custom_qx_db_persistent_storage_saving.cpp) writes each object's record. A sales document adds
// its steps through the object's save hooks: TSalesItem::BeginSave, DoBeforeSave and EndSave
// (stock bookings, numbers, reported fields).
class TSalesQXDBPersistentStorage : public TSalesStorageBase, public TSalesModuleStorage {
 public:
  TSalesQXDBPersistentStorage(TComponent* AOwner, const TSalesFieldChangedEvent& ASalesFieldChanged = {});
  ~TSalesQXDBPersistentStorage() override;

  // Host plug-in clients, made on first read with the storage as owner; callers check their
  // availability before using them.
  TQXArticleSourceClient* ArticleSourceClient();
  TFibuPlugin* FibuPlugin();
  TCurrenciesPlugin* CurrenciesPlugin();
  TWorkLoadPlugin* WorkLoadPlugin();
  TLiquidityForecastPlugin* LiquidityForecastPlugin();
  // The currencies plug-in's interface; empty when it is not available. Inside a
  // TCurrenciesHold of this storage it is looked up once for the hold's length: one reaction to
  // a change rounds and converts many values one after the other.
  IntfPtr<IExtFuncPluginCurrencies> Currencies();
  class TCurrenciesHold {
   public:
    explicit TCurrenciesHold(TSalesQXDBPersistentStorage* AStorage) : FStorage(AStorage) {
      if (FStorage) ++FStorage->FCurrenciesHolds;
    }
    ~TCurrenciesHold() {
      if (FStorage && --FStorage->FCurrenciesHolds == 0) {
        FStorage->FHeldCurrencies = {};
        FStorage->FCurrenciesHeld = false;
      }
    }
    TCurrenciesHold(const TCurrenciesHold&) = delete;
    TCurrenciesHold& operator=(const TCurrenciesHold&) = delete;

   private:
    TSalesQXDBPersistentStorage* FStorage;
  };

  // The field schemas of "sales_sales" and "sales_positions", asked from the host on first read
  // (through the owner) and kept; empty when the owner reaches no host.
  IntfPtr<IDBFieldSchemaItem> SalesSchema();
  IntfPtr<IDBFieldSchemaItem> SalesPositionSchema();
  // Whether the schema of "sales_positions" (respectively "sales_sales") declares the field as a
  // currency field (host field type 13); false without a schema. Answers are kept until
  // BeforeUnInit.
  bool IsPositionCurrencyField(TFieldNameID AField);
  bool IsSalesCurrencyField(TFieldNameID AField);
  // The document-currency fields (not the local-currency twins) that the position schema declares
  // as currency, in schema order.
  const std::vector<TFieldNameID>& PositionCurrencyFields();
  // Likewise for the schema of "sales_sales".
  const std::vector<TFieldNameID>& SalesCurrencyFields();

  const TSalesFieldChangedEvent& OnSalesFieldChanged() const { return FOnSalesFieldChanged; }
  void SetOnSalesFieldChanged(const TSalesFieldChangedEvent& AEvent) { FOnSalesFieldChanged = AEvent; }
  const TPositionMovedEvent& OnPositionMoved() const { return FOnPositionMoved; }
  void SetOnPositionMoved(const TPositionMovedEvent& AEvent) { FOnPositionMoved = AEvent; }
  const TSalesPositionEvent& OnSalesPositionAdded() const { return FOnSalesPositionAdded; }
  void SetOnSalesPositionAdded(const TSalesPositionEvent& AEvent) { FOnSalesPositionAdded = AEvent; }

  // The model's events, sent with the storage as sender when a listener is assigned.
  void DoSalesFieldChanged(TSalesItem* ASalesItem, const std::string& AFieldName, TSaveStage ASaveStage);
  void DoPositionMoved(TSalesItem* ASalesItem, TSalesPositionItem* AChild, TMovingDirection ADirection);
  void DoSalesPositionAdded(TSalesItem* ASalesItem, TSalesPositionItem* APosition);

  // The delete bracket (nesting depth in DeleteLockCount).
  void BeginDelete() { ++FDeleteLockCount; }
  void EndDelete() { --FDeleteLockCount; }
  int32_t DeleteLockCount() const { return FDeleteLockCount; }

  // The thread that created the storage.
  std::thread::id OwnerThreadID() const override { return FOwnerThreadID; }

  // Frees the plug-in clients made so far and releases the cached schemas (the module calls it
  // before it shuts down); later reads make them afresh.
  void BeforeUnInit() override;

  // Deletes AObject and everything below it (see the base); every deletion started while another
  // one runs shares the outer one's multi-action of the "sales_positions" record set. The bracket
  // is closed also when the deletion fails; the failure is passed on.
  void Delete(TCustomDBPersistentObject* AObject, bool ADestroy, bool ASearchInExternalStorage) override;

  // The data module's view of the storage: the record sets lent to it.
  void RegisterExternalStore(const std::string& AStorageName, TQXCustomRecordSet* ARecordSet) override {
    TSalesStorageBase::RegisterExternalStore(AStorageName, ARecordSet);
  }
  std::vector<TQXCustomRecordSet*> ExternalStores() const override;
  void ClearExternalStores() override;

  // The data module the storage belongs to (the first owner that is one); null when none.
  TPluginBaseDataModule* PluginModule() const;

 protected:
  // The base's record set with option ordinal 12; on "sales_positions" the lookup values of
  // "salesid", "parentposid" and "articleid" are not loaded.
  TQXRecordSet* CreateRecordSet(const std::string& AStorageName) override;
  void ExternalStoreRegistered(const std::string& AStorageName, TQXCustomRecordSet* AStore) override;
  void ExternalStoreUnregistered(const std::string& AStorageName, TQXCustomRecordSet* AStore) override;

 private:
  IntfPtr<IDBFieldSchemaItem> SchemaByName(const char* AName);
  // Fills an empty AList with the document-currency fields ASchema declares as currency, in schema
  // order (a filled list is kept).
  static void DocumentCurrencyFieldsOf(IntfPtr<IDBFieldSchemaItem> ASchema, std::vector<TFieldNameID>& AList);
  // The currency fields of a schema, by field ID (1 currency, 0 not), read once.
  const std::vector<uint8_t>& CurrencyFieldsOf(IntfPtr<IDBFieldSchemaItem> ASchema, std::vector<uint8_t>& ACache,
                                               bool& ARead);

  TQXArticleSourceClient* FArticleSourceClient = nullptr;
  TFibuPlugin* FFibuPlugin = nullptr;
  TCurrenciesPlugin* FCurrenciesPlugin = nullptr;
  int32_t FCurrenciesHolds = 0;
  bool FCurrenciesHeld = false;
  IntfPtr<IExtFuncPluginCurrencies> FHeldCurrencies;
  TWorkLoadPlugin* FWorkLoadPlugin = nullptr;
  TLiquidityForecastPlugin* FLiquidityForecastPlugin = nullptr;
  TSalesFieldChangedEvent FOnSalesFieldChanged;
  TPositionMovedEvent FOnPositionMoved;
  IntfPtr<IDBFieldSchemaItem> FSalesSchema;
  IntfPtr<IDBFieldSchemaItem> FSalesPositionSchema;
  TSalesPositionEvent FOnSalesPositionAdded;
  std::vector<uint8_t> FPositionCurrencyFields;
  std::vector<uint8_t> FSalesCurrencyFields;
  std::vector<TFieldNameID> FPositionCurrencyFieldList;
  std::vector<TFieldNameID> FSalesCurrencyFieldList;
  bool FPositionCurrencyFieldsRead = false;
  bool FSalesCurrencyFieldsRead = false;
  int32_t FDeleteLockCount = 0;
  std::thread::id FOwnerThreadID;
  // The position record set whose multi-action the outermost deletion opened.
  TQXCustomRecordSet* FDeleteMultiActionSet = nullptr;
  std::vector<std::pair<std::string, TQXCustomRecordSet*>> FExternalStores;
};

// BeginDelete ... EndDelete of a sales storage as a scope.
class TSalesDeleteBracket {
 public:
  explicit TSalesDeleteBracket(TSalesQXDBPersistentStorage& AStorage) : FStorage(AStorage) { FStorage.BeginDelete(); }
  ~TSalesDeleteBracket() { FStorage.EndDelete(); }
  TSalesDeleteBracket(const TSalesDeleteBracket&) = delete;
  TSalesDeleteBracket& operator=(const TSalesDeleteBracket&) = delete;

 private:
  TSalesQXDBPersistentStorage& FStorage;
};

}  // namespace qx
