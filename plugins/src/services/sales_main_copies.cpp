#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "components/custom_persistent_object.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/recordset.h"
#include "host/scope_guard.h"
#include "host/services/article_source.h"
#include "host/services/currencies.h"
#include "host/services/translations.h"
#include "host/transaction.h"
#include "model/custom_sales_item.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "module/dm_zok_sales_main.h"
#include "services/sales_position_data_source.h"
#include "services/scoped_sales_storage.h"

namespace qx {

namespace {

// The header dates a copy starts without.
const char* const kCopyClearedDates[] = {"billdate",         "billpayeddate",      "validdate",   "offerprintdate",
                                         "offerconfirmdate", "offerdisaffirmdate", "deliverydate"};

// The header's stock bracket while it is being filled. The model's header offers it with its stock
// processing; until then there is no stock processing to hold off.
template <class TItem>
class TStockUpdateLock {
 public:
  explicit TStockUpdateLock(TItem* AItem) : FItem(AItem) {
    // The call is compiled only if TItem has the method. Lock and unlock are tested separately, so
    // a type has to offer both or neither to keep the bracket balanced.
    if constexpr (requires { AItem->LockStockUpdate(); }) FItem->LockStockUpdate();
  }
  // Also runs when filling the header throws. The item has to outlive the lock, so the callers
  // declare it outside the locked block.
  ~TStockUpdateLock() {
    if constexpr (requires { FItem->UnLockStockUpdate(); }) FItem->UnLockStockUpdate();
  }
  // A copy would unlock the same item a second time.
  TStockUpdateLock(const TStockUpdateLock&) = delete;
  TStockUpdateLock& operator=(const TStockUpdateLock&) = delete;

 private:
  TItem* FItem;
};

// Makes a copied header a new document: creation and change stamps now and by the current user,
// the customer and its addresses gone unless AKeepCustomer, no bills, nothing billed. The header's
// own ResetToNew does this where the model has it.
template <class TItem>
void reset_to_new(TItem* AItem, bool AKeepCustomer) {
  // Decided at compile time for each item type; the else branch is used for types without a
  // ResetToNew of their own.
  if constexpr (requires { AItem->ResetToNew(AKeepCustomer); }) {
    AItem->ResetToNew(AKeepCustomer);
  } else {
    UpdateBracket update(AItem);
    // Taken once, so that creation and change stamp are exactly equal.
    const Variant now(Now().Value);
    AItem->GetValueByName("creadate")->SetAsVariant(now);
    AItem->GetValueByName("lastchangedtsp")->SetAsVariant(now);
    // Without a storage, customer, addresses and user fields stay as copied; dates, bills and
    // billed percentage are reset in either case.
    if (TSalesQXDBPersistentStorage* storage = AItem->Storage()) {
      if (!AKeepCustomer)
        for (const char* field : {"customerid", "billaddressid", "deliveryaddressid"})
          AItem->GetValueByName(field)->SetAsInt64(-1);
      IMainInterface* main = storage->MainInterface();
      // User 0 is entered when the storage has no main interface.
      const int64_t user = main ? main->Get_CurrentUserID() : 0;
      AItem->GetValueByName("creaid")->SetAsInt64(user);
      AItem->GetValueByName("lastchangedid")->SetAsInt64(user);
      AItem->GetValueByName("sellerid")->SetAsInt64(user);
    }
    if (TCustomSalesItem* bills = AItem->Bills()) bills->Clear();
    // Locked and unlocked by hand, so the unlock appears on both paths; without the one in the
    // handler an exception would leave the item locked.
    AItem->LockChildAutoPos();
    try {
      for (int32_t i = 0; i < AItem->ChildCount(); ++i)
        if (TCustomDBPersistentObject* child = AItem->GetChild(i)->AsDBPersistentObject())
          child->SetOverallFieldValue("billedpercent", Variant(0.0), true);
    } catch (...) {
      AItem->UnLockChildAutoPos();
      throw;
    }
    AItem->UnLockChildAutoPos();
  }
}

// A copy starts without stock: every position's stock state and booked amount 0.
void clear_stock_state(TSalesItem* AItem) {
  // One call on the collection also reaches nested positions: two articles in a group with booked
  // amounts 1 and 4 both end at 0.
  if (TSalesPositionCollection* positions = AItem->Positions()) {
    positions->SetOverallFieldValue("stockstateid", Variant(0), false);
    positions->SetOverallFieldValue("stockamount", Variant(0.0), false);
  }
}

// Stores AItem, a new document whose number was drawn for it: a failed store gives the number
// back, so that it is not lost.
int64_t save_new_document(TdmZOKSalesMain& AModule, TSalesQXDBPersistentStorage& AStorage, TSalesItem* AItem,
                          int32_t& ANumberCircleCounterValue) {
  try {
    AStorage.Save(AItem, false);
  } catch (...) {
    AModule.TryResetLastSalesNumberCircleValue(AItem);
    throw;
  }
  ANumberCircleCounterValue = AItem->GetValueByName(sales_fields::kNumberCircleCounterValue)->AsInteger();
  return AItem->DBID();
}

// A null storage fails the cast just as one of another class does, so both end in the exception
// and callers can use the reference without a check.
TSalesQXDBPersistentStorage& as_sales_storage(TSalesModuleStorage* AStorage, const char* AWhat) {
  auto* storage = dynamic_cast<TSalesQXDBPersistentStorage*>(AStorage);
  if (!storage) throw Exception(std::string("TdmZOKSalesMain: the ") + AWhat + " storage is no sales storage");
  return *storage;
}

}  // namespace

int64_t TdmZOKSalesMain::AddSalesByCopy(TSalesItem* ASourceItem, TQXCustomRecordSet* ASalesRecordSet,
                                        TSalesType ADestSalesType, int32_t& ANumberCircleCounterValue) {
  ANumberCircleCounterValue = 0;
  TScopedSalesStorage storage(*this, SalesItemFieldChangedReaction());
  TPersistentObjectPtr<TSalesItem> item(TSalesItem::Create(nullptr, storage.get(), -1));
  // The number is drawn in the unit that stores the copy: a writer that dies in between loses none.
  std::optional<THostTransaction> unit;
  {
    TStockUpdateLock stock(item.get());
    item->Assign(ASourceItem, false);
    for (const char* field : kCopyClearedDates) item->GetValueByName(field)->SetAsVariant(Variant::Null());
    clear_stock_state(item.get());
    // Still of the source's type here: a number is drawn exactly when the source is an order.
    unit.emplace();
    ApplyNextSalesNumberCircleValue(item.get());
    item->SetSalesType(ADestSalesType);
    reset_to_new(item.get(), ADestSalesType == stOrder);
  }
  const int64_t dbid = save_new_document(*this, *storage, item.get(), ANumberCircleCounterValue);
  unit->Commit();
  return dbid;
}

int64_t TdmZOKSalesMain::AddSalesByTemplate(int64_t ATemplateID, int32_t& ANumberCircleCounterValue,
                                            TQXCustomRecordSet* ASalesRecordSet,
                                            INamedVariantListData* ADefaultValues) {
  ANumberCircleCounterValue = 0;
  TSalesQXDBPersistentStorage& templates = as_sales_storage(PersistentStorageTemplates(), "templates");
  if (TQXCustomRecordSet* store = templates.GetExternalStorage(qxrsSalesTemplates->SchemaName()))
    store->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  templates.RefreshInternalStorages();
  TPersistentObjectPtr<TCustomDBPersistentObject> source(
      templates.CreateAndLoad(TSalesTemplateItem::ClassInfo, ATemplateID, {}));
  // No such template: nothing is made (an order copied from an empty template would be stored).
  if (source->DBID() <= 0) return 0;

  TScopedSalesStorage storage(*this, SalesItemFieldChangedReaction());
  TPersistentObjectPtr<TSalesItem> item(TSalesItem::Create(nullptr, storage.get(), -1));
  // The number is drawn in the unit that stores the order: a writer that dies in between loses none.
  std::optional<THostTransaction> unit;
  {
    TStockUpdateLock stock(item.get());
    item->Assign(source.get(), false);
    clear_stock_state(item.get());
    item->SetSalesType(stOrder);
    unit.emplace();
    ApplyNextSalesNumberCircleValue(item.get());
    reset_to_new(item.get(), false);
    if (ADefaultValues) {
      for (int32_t i = 0; i < ADefaultValues->Get_Count(); ++i) {
        // Values equal independently of their types are left alone (no change mark, no reaction).
        item->GetValueByName(StringDataToStr(ADefaultValues->Get_Name(i)))
            ->SetAsVariant(VariantDataToVariant(ADefaultValues->Get_Value(i)));
      }
    }
  }
  const int64_t dbid = save_new_document(*this, *storage, item.get(), ANumberCircleCounterValue);
  unit->Commit();
  return dbid;
}

TSalesPositionItem* TdmZOKSalesMain::AddFavouritePosition(TSalesPositionItem* ParentPos, int64_t AFavouritDBID,
                                                          int32_t AInsertPositionIndex) {
  // The shared favourites storage serves the main thread; another thread reads the favourites
  // through a storage of its own over a private clone of them.
  std::unique_ptr<TScopedSalesStorage> own_storage;
  TThreadedClonePtr own_favourites;
  TSalesQXDBPersistentStorage* favourites = nullptr;
  if (std::this_thread::get_id() == MainThreadID()) {
    favourites = &as_sales_storage(PersistentStoragePosFavourits(), "favourites");
    // Favourites stored since the last use are found as well.
    qxrsPositionFavourites->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  } else {
    own_storage = std::make_unique<TScopedSalesStorage>(*this, SalesItemFieldChangedReaction());
    own_favourites = MakeThreadedClone(*qxrsPositionFavourites);
    own_favourites->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
    (*own_storage)->RegisterExternalStore(qxrsPositionFavourites->SchemaName(), own_favourites.get());
    favourites = own_storage->get();
  }
  TScopeExit forget([storage = own_storage.get(), store = own_favourites.get()] {
    if (storage) (*storage)->UnRegisterExternalStore(store->SchemaName(), store);
  });

  TPersistentObjectPtr<TCustomDBPersistentObject> favourite(
      favourites->CreateAndLoad(TSalesPositionFavouriteItem::ClassInfo, AFavouritDBID, {}));
  if (favourite->DBID() <= 0) return nullptr;
  auto* stored = static_cast<TSalesPositionFavouriteItem*>(favourite.get());

  TSalesPositionItem* position = nullptr;
  {
    TCalculationLock calculation(ParentPos, false, true, true);
    position = TSalesPositionItem::Create(nullptr, nullptr, -1);
    try {
      const int64_t favourite_currency = stored->GetValueByName("curid")->AsInt64();
      if (CurrenciesPlugin->IsAvailable() && CurrenciesPlugin->GetRealCurrencyDBID(ParentPos->CurrencyDBID()) !=
                                                 CurrenciesPlugin->GetRealCurrencyDBID(favourite_currency)) {
        TSalesItem* document = ParentPos->SalesItem();
        const int64_t exchange_date = document ? document->GetValueByName("currexdateid")->AsInt64() : 0;
        stored->ReCalcToNewCurrency(favourite_currency, ParentPos->CurrencyDBID(), exchange_date);
      }
      position->Assign(stored, false);
      if (AInsertPositionIndex < 0)
        position->InsertTo(ParentPos, -1);
      else if (AInsertPositionIndex == 0)
        position->MoveTo(ParentPos, mtpFirst);
      else
        position->InsertTo(ParentPos, AInsertPositionIndex - 1);
      TSalesPositionItem* root = position->RootPosition();
      root->FixupSourceAssignedReleatedUIDs(position);
      root->ClearSourceAssignedReleatedUIDs(position);
    } catch (...) {
      position->SetOwner(nullptr);
      position->DestroyByInterface();
      throw;
    }
  }
  position->InvokeAddedEvent();
  return position;
}

// Returns a copy of the first source with this position type, or nullopt if no source offers it.
std::optional<TQXArticleSourceItem> TdmZOKSalesMain::GetArticleSourceItem(TOrderPartType AOrderPartType) {
  for (const TQXArticleSourceItem& source : QXArticleSourceClient->Sources())
    if (source.OrderPartType == static_cast<int32_t>(AOrderPartType)) return source;
  return std::nullopt;
}

// Has the plug-in translate the stored row and not the object in memory. Returns false if there is
// no plug-in, if the position was never stored, or if the plug-in declines the record or reports
// failure.
bool TdmZOKSalesMain::DataTranslatePosition(TSalesPositionItem* APosition, ISalesPositionDataSource* ASenderView) {
  IntfPtr<IExtFuncPluginTranslations> translations = TranslationsPlugin->GetTranslations();
  if (!translations) return false;
  const int64_t dbid = APosition->DBID();
  if (dbid <= 0) return false;
  TQXRecordSet record(nullptr, this);
  record.SetLoadAfterShow(false);
  record.SetSchemaName(std::string(APosition->GetStorageName()));
  // Set before Open, so the record set holds just this position and row 0 below is the right one.
  record.GetFilters()->AddFilter("id", Variant(static_cast<long long>(dbid)));
  record.Open();
  IntfPtr<IQXRecordSet> view = record.GetRecordSetInterface();
  if (!translations->Do_CanTranslateRecord(view.get(), 0)) return false;
  return translations->Do_TranslateRecord(view.get(), 0);
}

}  // namespace qx
