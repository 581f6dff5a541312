#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/interface.h"
#include "host/recordset.h"
#include "host/sales_item.h"
#include "host/save_stage.h"
#include "host/services/data_record_store.h"
#include "services/create_bill_helper.h"
#include "services/sales_position_data_source.h"
#include "services/scoped_sales_storage.h"

namespace qx {

class TdmZOKSalesMain;
class TSalesItem;
class TCustomDBPersistentObject;
class TRecordFieldValue;

// A sales instance: one sales document at a time for scripts, workflow actions, the multi-edit and
// other plug-ins, loaded, made new or made from a template, worked on through its interfaces, saved
// and deleted. It keeps the document's header row in a private record set of "sales_sales", which
// its private sales storage uses as the store of headers, and publishes the value changes of the
// document's positions through a data record store on "sales_positions". A query for
// IQXTreeDataRecord answers the active document's record (and fails while none is active).
//
// Belongs to the thread that uses it; the storage is made and freed under the data module's
// component lock. Lives as long as interface references to it exist; the document it holds is
// released with it, not saved. A released document that a script still holds lives on in memory
// only, cut off from the instance's storage.
class TSalesItemInstance : public TInterfacedObject<IZOKSalesItem, ISalesPositionDataSource> {
 public:
  explicit TSalesItemInstance(TdmZOKSalesMain& AModule);
  ~TSalesItemInstance() override;

  // The active document; null when none.
  TSalesItem* ActiveSalesItem() const { return FActiveSalesItem; }
  TSalesQXDBPersistentStorage* PersistentStorage() const { return FPersistentStorage->get(); }
  TQXRecordSet* SalesRS() const { return FSalesRS.get(); }
  TQXSchemaDataRecordStore* RecordStore() const { return FRecordStore.get(); }

  // Loads the document with that DBID, its positions and bills; false (and nothing active) when
  // there is none.
  bool Load(int64_t ASalesDBID);
  // Saves the active document (header through the private record set, positions and bills through
  // the storage) as one unit; false without one. A failed save leaves the document as it was.
  bool Save();
  // Deletes the active document with everything below it in one unit, then gives back the sales
  // number it drew in this instance; nothing without one.
  void Delete();
  // Stores a new header row of the process (saletype -2, its initial phase, the default currency,
  // the default base-VAT visibility), makes it active and answers its DBID. The default VAT rate,
  // ASalesType and a drawn sales number are set in memory only.
  int64_t CreateNew(int64_t ASalesProcessDBID, TSalesType ASalesType);
  // Stores a new order made from the template and makes it active; answers its DBID (0 or less
  // when nothing was made: then nothing is active).
  int64_t CreateByTemplate(int64_t ASalesTemplateDBID);
  // False: the server shows no form.
  bool ShowForm() { return false; }

  // IInterface: IQXTreeDataRecord is the active document's (E_NOINTERFACE while none is active).
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  // IZOKSalesItem
  bool Do_Load(int64_t ASalesDBID) override { return Load(ASalesDBID); }
  bool Do_Save() override { return Save(); }
  int64_t Do_CreateNew(int64_t ASalesProcessDBID, TSalesType ASalesType = stOrder) override {
    return CreateNew(ASalesProcessDBID, ASalesType);
  }
  int64_t Do_CreateByTemplate(int64_t ASalesTemplateDBID) override { return CreateByTemplate(ASalesTemplateDBID); }
  void Do_Delete() override { Delete(); }
  bool Do_ShowForm() override { return ShowForm(); }
  bool Get_IsLoaded() override { return FActiveSalesItem != nullptr; }
  IntfPtr<IQXTreeDataRecord> Get_OrderHeader() override;
  IntfPtr<IOrderPart> Get_OrderPositions() override;
  // ARootArticle must be a position of a sales document (EConvertError otherwise).
  IntfPtr<IOrderPart> Add_FavouriteArticle(int64_t AFavouritDBID, IOrderPart* ARootArticle = nullptr) override;
  bool Do_EditPositionByDialog(IOrderPart* APosition) override { return false; }
  bool Get_ShowVirtual() override { return FShowVirtual; }
  void Set_ShowVirtual(bool AValue) override { FShowVirtual = AValue; }
  // Makes and saves a bill of the active document through the data module's CreateNewBill (a
  // helper of its own); a failure stores nothing and reads the document again. "No sales item
  // loaded!" without an active document.
  bool Do_CreateNewBill(const TStringData& AFunctionItemIdent, bool AShowForm = false) override;
  // The instance's bill helper, bound to the active document (made on first use).
  IntfPtr<ISalesBillHelper> Get_BillHelper() override;
  TCreateBillHelper& BillHelper();
  // Runs the function AFunctionIdent of the active document's process on it (RunSalesFunction of
  // the data module; a bill function through the instance's bill helper, delivering the bill only
  // with a preset) with ADate as the process date (now when ADate is no date), as one unit: an
  // error other than a refused delivery (EQXUserMessageException) stores nothing and reloads the
  // document. Raises "No sales item loaded!", "SalesProcessID <id> not found!" or
  // "SalesProcessFunction with ident <ident> not found!" and then changes nothing.
  void Do_ProcessSalesFunction(const TStringData& AFunctionIdent, TDateTime ADate, bool ASave,
                               bool AExecuteDelivery = true, const TStringData& ADeliveryPresetIdent = {}) override;

 private:
  // Releases the active document (without saving), closes the record set and lets the storage
  // reread its record sets on next use.
  void ResetInstance();
  void SetActiveSalesItem(TSalesItem* AValue);
  // Loads the record set's active record as the active document.
  void LoadActiveRecord();

  // The storage's sales-field-changed event: a change of the active header is mirrored into the
  // header row of FSalesRS, then passed on to the data module's DoSalesItemFieldChanged.
  void DoSalesFieldChanged(void* Sender, TSalesItem* ASalesItem, const std::string& AFieldName, TSaveStage ASaveStage);
  // Hears every value change of the active document; a change of a position is published through
  // the record store with that position as the current record.
  void DoSalesValueChanged(TCustomDBPersistentObject* Sender, TCustomDBPersistentObject* AObject,
                           TRecordFieldValue* ARecordFieldValue);

  TdmZOKSalesMain& FModule;
  std::unique_ptr<TQXRecordSet> FSalesRS;
  std::unique_ptr<TScopedSalesStorage> FPersistentStorage;
  TSalesItem* FActiveSalesItem = nullptr;
  bool FShowVirtual = false;
  int32_t FKeepRecordSetObjectSyncedLookCount = 0;
  std::unique_ptr<TQXSchemaDataRecordStore> FRecordStore;
  TCustomDBPersistentObject* FCurrentSalesPos = nullptr;
  IntfPtr<TCreateBillHelper> FBillHelper;
};

}  // namespace qx
