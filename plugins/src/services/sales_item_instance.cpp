#include "services/sales_item_instance.h"

#include <vector>

#include "components/custom_db_persistent_object.h"
#include "components/custom_persistent_object.h"
#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/scope_guard.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/transaction.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "module/dm_zok_sales_main.h"
#include "processes/sales_process_functions.h"
#include "services/create_bill_helper.h"

namespace qx {

namespace {

constexpr const char* kHeaderSchema = "sales_sales";
constexpr const char* kPositionSchema = "sales_positions";
// What a new header row carries in "saletype" until the document is first saved.
constexpr int64_t kNewSaleType = -2;

// Cuts a released document's tree off the instance's storage: a script may hold it past the
// instance, whose storage and record sets go with it. The document lives on in memory only.
void detach_from_storage(TCustomPersistentObject* ARoot) {
  std::vector<TCustomPersistentObject*> open{ARoot};
  while (!open.empty()) {
    TCustomPersistentObject* object = open.back();
    open.pop_back();
    object->SetStorage(nullptr);
    for (TCustomPersistentObject* child : object->Childs().Raw()) open.push_back(child);
  }
}

}  // namespace

TSalesItemInstance::TSalesItemInstance(TdmZOKSalesMain& AModule) : FModule(AModule) {
  FRecordStore = std::make_unique<TQXSchemaDataRecordStore>(nullptr, &FModule, false);
  FRecordStore->SetSchemaName(kPositionSchema);
  FRecordStore->SetOnGetValue([this](TQXSchemaDataRecordStore* Sender, int32_t AFieldIndex) {
    const std::string name = Sender->GetFieldName(AFieldIndex);
    if (!FCurrentSalesPos || name.empty()) return Variant::Null();
    return FCurrentSalesPos->GetValueByName(name)->AsVariant();
  });
  FRecordStore->SetOnSetValue([this](TQXSchemaDataRecordStore* Sender, int32_t AFieldIndex, const Variant& AValue) {
    const std::string name = Sender->GetFieldName(AFieldIndex);
    if (FCurrentSalesPos && !name.empty()) FCurrentSalesPos->GetValueByName(name)->SetAsVariant(AValue);
  });
  FRecordStore->SetOnGetDataRecord([this](TQXSchemaDataRecordStore*) -> IntfPtr<IQXTreeDataRecord> {
    if (!FCurrentSalesPos) return nullptr;
    return Supports<IQXTreeDataRecord>(static_cast<IPersistentObject*>(FCurrentSalesPos));
  });

  FSalesRS = std::make_unique<TQXRecordSet>(nullptr, &FModule);
  FSalesRS->SetSchemaName(kHeaderSchema);
  FSalesRS->SetLoadAfterShow(false);

  FPersistentStorage = std::make_unique<TScopedSalesStorage>(
      FModule, TSalesFieldChangedEvent::Of<&TSalesItemInstance::DoSalesFieldChanged>(this));
  (*FPersistentStorage)->RegisterExternalStore(FSalesRS->SchemaName(), FSalesRS.get());
}

TSalesItemInstance::~TSalesItemInstance() {
  try {
    if (FActiveSalesItem) SetActiveSalesItem(nullptr);
  } catch (...) {
    // The document is released in any case; its listeners' errors have nowhere to go.
  }
  if (FBillHelper) {
    // A script may hold the helper longer; it keeps no document and no bill of this instance.
    FBillHelper->DestroyActiveBill();
    FBillHelper->SetSalesItem(nullptr);
    FBillHelper->SetOnSaveFailed(nullptr);
    FBillHelper.reset();
  }
  FPersistentStorage.reset();
  FSalesRS.reset();
  FRecordStore.reset();
}

// The answer for IQXTreeDataRecord depends on the moment of the call: after another Load the same
// query leads to another document.
HRESULT TSalesItemInstance::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IQXTreeDataRecord::IID) {
    *AObj = nullptr;
    if (!FActiveSalesItem) return E_NOINTERFACE;
    return static_cast<IPersistentObject*>(FActiveSalesItem)->QueryInterface(AIID, AObj);
  }
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

// First step of every way to get a document, and the last one of Delete. A caller that fails after
// it is left without an active document, not with the previous one.
void TSalesItemInstance::ResetInstance() {
  if (FActiveSalesItem) SetActiveSalesItem(nullptr);
  FSalesRS->Close();
  (*FPersistentStorage)->RefreshInternalStorages();
}

void TSalesItemInstance::SetActiveSalesItem(TSalesItem* AValue) {
  if (FBillHelper) {
    FBillHelper->DestroyActiveBill();
    FBillHelper->SetSalesItem(nullptr);
  }
  if (TSalesItem* previous = FActiveSalesItem) {
    FActiveSalesItem = nullptr;
    previous->OnValueChanged().Remove(TValueChangedEvent::Of<&TSalesItemInstance::DoSalesValueChanged>(this));
    // Lives on while scripts hold interfaces on it, without the storage.
    detach_from_storage(previous);
    previous->DestroyByInterface();
  }
  FActiveSalesItem = AValue;
  if (FBillHelper) FBillHelper->SetSalesItem(AValue);
}

// Callers must have set the active record number of FSalesRS, since the document is built from
// that row.
void TSalesItemInstance::LoadActiveRecord() {
  auto* item = static_cast<TSalesItem*>(
      (*FPersistentStorage)->CreateAndLoadAt(TSalesItem::ClassInfo, FSalesRS->GetActiveRecNo(), {}));
  SetActiveSalesItem(item);
  // Added only after loading, so values set while the document is being read are not published.
  // SetActiveSalesItem takes the listener off again.
  item->OnValueChanged().Add(TValueChangedEvent::Of<&TSalesItemInstance::DoSalesValueChanged>(this));
}

bool TSalesItemInstance::Load(int64_t ASalesDBID) {
  ResetInstance();
  // Takes back the rsoOpenEmpty that an earlier CreateNew may have left, with which the record set
  // would open without the wanted row.
  FSalesRS->SetOptions({});
  FSalesRS->GetFilters()->Clear();
  FSalesRS->GetFilters()->AddFilter("id", Variant(static_cast<long long>(ASalesDBID)));
  FSalesRS->Open();
  if (FSalesRS->GetRecordCount() == 0) return false;
  FSalesRS->SetActiveRecNo(0);
  LoadActiveRecord();
  return true;
}

int64_t TSalesItemInstance::CreateNew(int64_t ASalesProcessDBID, TSalesType ASalesType) {
  ResetInstance();
  FSalesRS->SetOptions({rsoOption6, rsoOpenEmpty});
  FSalesRS->Open();
  int64_t dbid = 0;
  int32_t record = -1;
  {
    TCountGuard unsynced(FKeepRecordSetObjectSyncedLookCount);
    TManualStoreChange store(*FSalesRS);
    record = FSalesRS->AddRecord(false, true, true, true);
    FSalesRS->ValueByName(record, "saletype", true).SetRealValue(kNewSaleType);
    FSalesRS->ValueByName(record, "salesopyprocessid", true).SetRealValue(ASalesProcessDBID);
    FSalesRS->ValueByName(record, "salesopyphaseid", true)
        .SetRealValue(FModule.GetInitialSalesPhaseIDBySalesProcessID(ASalesProcessDBID));
    if (IntfPtr<IExtFuncPluginCurrencies> currencies = FModule.CurrenciesPlugin->GetCurrencies())
      FSalesRS->ValueByName(record, "curid", true).SetRealValue(currencies->Get_DefaultCurrencyID());
    FSalesRS->ValueByName(record, "hidebasevat", true).SetAsBoolean(FModule.DefaultHideBaseVAT());
    FSalesRS->PostEditRecord(record);
    dbid = FSalesRS->SaveRecordNumber(record, false, false);
    store.End();
  }
  FSalesRS->SetActiveRecNo(record);
  LoadActiveRecord();
  if (IntfPtr<IExtFuncPluginFibu> fibu = FModule.FibuPlugin->GetFibu())
    FActiveSalesItem->GetValueByName("taxrateid")->SetAsInt64(fibu->Get_DefaultVATRateID());
  FActiveSalesItem->SetSalesType(ASalesType);
  FModule.ApplyNextSalesNumberCircleValue(FActiveSalesItem);
  return dbid;
}

int64_t TSalesItemInstance::CreateByTemplate(int64_t ASalesTemplateDBID) {
  ResetInstance();
  int32_t counter = 0;
  const int64_t dbid = FModule.AddSalesByTemplate(ASalesTemplateDBID, counter, FSalesRS.get(), nullptr);
  if (dbid <= 0) return dbid;
  // Only the new document: neither the filter of an earlier Load nor the empty opening of an
  // earlier CreateNew may hide it.
  FSalesRS->SetOptions({});
  FSalesRS->GetFilters()->Clear();
  FSalesRS->GetFilters()->AddFilter("id", Variant(static_cast<long long>(dbid)));
  FSalesRS->Open();
  if (FSalesRS->GetRecordCount() == 0) return dbid;
  FSalesRS->SetActiveRecNo(0);
  LoadActiveRecord();
  // So that Delete can give the number back.
  FActiveSalesItem->GetValueByName(sales_fields::kNumberCircleCounterValue)->SetAsInteger(counter);
  return dbid;
}

bool TSalesItemInstance::Save() {
  if (!FActiveSalesItem) return false;
  (*FPersistentStorage)->Save(FActiveSalesItem, true);
  return true;
}

void TSalesItemInstance::Delete() {
  if (!FActiveSalesItem) return;
  // The header row goes with its positions and bills, and the number is given back, in one unit:
  // a writer that dies in between neither loses the number nor leaves it handed out twice.
  THostTransaction unit;
  (*FPersistentStorage)->Delete(FActiveSalesItem, false, true);
  FModule.TryResetLastSalesNumberCircleValue(FActiveSalesItem);
  unit.Commit();
  ResetInstance();
}

IntfPtr<IQXTreeDataRecord> TSalesItemInstance::Get_OrderHeader() {
  if (!FActiveSalesItem) return nullptr;
  return Supports<IQXTreeDataRecord>(static_cast<IPersistentObject*>(FActiveSalesItem));
}

IntfPtr<IOrderPart> TSalesItemInstance::Get_OrderPositions() {
  TSalesPositionCollection* positions = FActiveSalesItem ? FActiveSalesItem->Positions() : nullptr;
  return positions ? IntfPtr<IOrderPart>(positions->AsOrderPart()) : nullptr;
}

IntfPtr<IOrderPart> TSalesItemInstance::Add_FavouriteArticle(int64_t AFavouritDBID, IOrderPart* ARootArticle) {
  if (!FActiveSalesItem) return nullptr;
  // Without a root article the new position goes directly under the document's position
  // collection.
  TSalesPositionItem* parent = FActiveSalesItem->Positions();
  if (IntfPtr<IPersistentObject> object = Supports<IPersistentObject>(ARootArticle)) {
    parent = dynamic_cast<TSalesPositionItem*>(object->GetPersistentObject());
    if (!parent) throw EConvertError("Invalid class typecast");
  }
  if (!parent) return nullptr;
  TSalesPositionItem* added = FModule.AddFavouritePosition(parent, AFavouritDBID, -1);
  return added ? IntfPtr<IOrderPart>(added->AsOrderPart()) : nullptr;
}

bool TSalesItemInstance::Do_CreateNewBill(const TStringData& AFunctionItemIdent, bool AShowForm) {
  if (!FActiveSalesItem) throw Exception("No sales item loaded!");
  const int64_t dbid = FActiveSalesItem->DBID();
  try {
    return FModule.CreateNewBill(FActiveSalesItem, StringDataToStr(AFunctionItemIdent, false), AShowForm);
  } catch (...) {
    // Nothing of the bill was stored: the document is read again as stored.
    if (dbid > 0) Load(dbid);
    throw;
  }
}

TCreateBillHelper& TSalesItemInstance::BillHelper() {
  if (!FBillHelper) {
    TCompSyncLock components(FModule);
    FBillHelper = IntfPtr<TCreateBillHelper>(new TCreateBillHelper(FModule));
    FBillHelper->SetSalesItem(FActiveSalesItem);
    // A bill that failed leaves the document as stored, as Do_ProcessSalesFunction does.
    FBillHelper->SetOnSaveFailed([this] {
      if (FActiveSalesItem && FActiveSalesItem->DBID() > 0) Load(FActiveSalesItem->DBID());
    });
  }
  return *FBillHelper;
}

IntfPtr<ISalesBillHelper> TSalesItemInstance::Get_BillHelper() {
  return IntfPtr<ISalesBillHelper>(static_cast<ISalesBillHelper*>(&BillHelper()));
}

void TSalesItemInstance::Do_ProcessSalesFunction(const TStringData& AFunctionIdent, TDateTime ADate, bool ASave,
                                                 bool AExecuteDelivery, const TStringData& ADeliveryPresetIdent) {
  if (!FActiveSalesItem) throw Exception("No sales item loaded!");
  // The run is one unit: a script, handler or save that fails leaves nothing of it stored, and the
  // document is read again as stored. A refused delivery keeps what ran before it, as the user was
  // told. The unit holds the database's lock from the lookup on, so that a reload of the catalogue
  // on another thread cannot free the item found here.
  THostTransaction unit;
  const int64_t process_id = VarToIntDef(FActiveSalesItem->GetValueByName("salesopyprocessid")->AsVariant(), 0);
  TSalesProcessFunction* entry = FModule.SalesProcessFunctionList().BySalesProcessID(process_id);
  if (!entry) throw Exception("SalesProcessID " + std::to_string(process_id) + " not found!");
  const std::string ident = StringDataToStr(AFunctionIdent, false);
  TSalesFunctionItem* item = entry->Functions().GetFunctionByIdent(ident);
  if (!item) throw Exception("SalesProcessFunction with ident " + ident + " not found!");

  // A given date is the process date (a caller that names one means it); without one, now.
  const TDateTime process_date = IsDateSet(ADate) ? ADate : Now();
  const int64_t dbid = FActiveSalesItem->DBID();
  try {
    if (item->ProcessesFunction == spfBill) {
      // The instance's own helper, so that the caller reads the new bill's id from it afterwards.
      TCreateBillHelper& helper = BillHelper();
      helper.SetFunctionItem(item);
      helper.CreateBill();
      const std::string preset = StringDataToStr(ADeliveryPresetIdent, false);
      helper.SaveBill(AExecuteDelivery && !preset.empty(), preset, false);
    } else {
      FModule.RunSalesFunction(FActiveSalesItem, item, process_date, ASave, AExecuteDelivery,
                               StringDataToStr(ADeliveryPresetIdent, false));
    }
    // A commit that fails stored nothing either: the document is read again as stored.
    unit.Commit();
  } catch (const EQXUserMessageException&) {
    unit.Commit();
    throw;
  } catch (...) {
    unit.Rollback();
    if (dbid > 0) Load(dbid);
    throw;
  }
}

void TSalesItemInstance::DoSalesFieldChanged(void* Sender, TSalesItem* ASalesItem, const std::string& AFieldName,
                                             TSaveStage ASaveStage) {
  if (!ASalesItem || ASalesItem != FActiveSalesItem) return;
  if (FKeepRecordSetObjectSyncedLookCount == 0 && FSalesRS->GetRecordCount() > 0) {
    const int32_t index = FSalesRS->GetFieldIndex(AFieldName);
    if (index >= 0 && FSalesRS->GetHasSchemaField(AFieldName)) {
      IntfPtr<IDBFieldSchemaField> field = FSalesRS->GetSchemaField(index);
      if (field && field->Get_FieldType() != ftAutoInc) {
        const Variant value = ASalesItem->GetValueByName(AFieldName)->AsVariant();
        TFieldDataAccess cell = FSalesRS->ValueByIndex(0, index, true);
        if (field->Get_IsReferenceField())
          cell.SetRealValue(VarToIntDef(value, 0));
        else
          cell.SetAsVariant(value);
      }
    }
  }
  FModule.DoSalesItemFieldChanged(Sender, ASalesItem, AFieldName, ASaveStage);
}

void TSalesItemInstance::DoSalesValueChanged(TCustomDBPersistentObject* Sender, TCustomDBPersistentObject* AObject,
                                             TRecordFieldValue* ARecordFieldValue) {
  if (FKeepRecordSetObjectSyncedLookCount > 0 || FCurrentSalesPos || AObject == FActiveSalesItem) return;
  TScopeExit publication([this] { FCurrentSalesPos = nullptr; });
  FCurrentSalesPos = AObject;
  FRecordStore->DoNotifyFieldsChanged(0, FRecordStore->GetFieldIndex(ARecordFieldValue->FieldName()));
}

}  // namespace qx
