#pragma once

#include <cstdint>

#include "host/data_record.h"
#include "host/datetime.h"
#include "host/ext_func.h"
#include "host/interface.h"
#include "host/order_exchange.h"
#include "host/string_data.h"

namespace qx {

// The bill helper of a sales instance: prepares a bill of the loaded order for one bill function,
// then stores it. Implemented by the order module; reached through IZOKSalesItem::Get_BillHelper.
// Operations in method-table order (the script heads of DISalesBillHelper bind to them by
// position).
class ISalesBillHelper : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{C72CE6EE-14B9-462B-9713-E1224EE07B63}");
  virtual TDateTime Get_BillDate() = 0;
  virtual int64_t Get_BankAccount() = 0;
  virtual int64_t Get_PaymentTermID() = 0;
  virtual TStringData Get_BillCaption() = 0;
  virtual double Get_PayDiscount() = 0;
  virtual TDateTime Get_PayDiscountPayToDate() = 0;
  virtual void Set_BillDate(TDateTime AValue) = 0;
  virtual void Set_BankAccount(int64_t AValue) = 0;
  virtual void Set_PaymentTermID(int64_t AValue) = 0;
  virtual void Set_BillCaption(const TStringData& AValue) = 0;
  virtual void Set_PayDiscount(double AValue) = 0;
  virtual void Set_PayDiscountPayToDate(TDateTime AValue) = 0;
  // AFunctionItemIdent: the bill function's identifier (UTF-8, null terminated).
  virtual bool Do_CreateBill(const char* AFunctionItemIdent) = 0;
  // ABillID receives the stored bill's id.
  virtual bool Do_SaveBill(int64_t& ABillID, bool ADeliverBill = false, const TStringData& ADeliveryPresetIdent = {},
                           bool AShowProgress = true) = 0;
  virtual int64_t Get_LastNewBillDBID() = 0;

 protected:
  ~ISalesBillHelper() = default;
};

// A sales instance: one sales document at a time (loaded by its DBID, made new for a sales process
// or from a template), worked on through its header record and its position tree, saved and
// deleted, without any user interface. Made by IExtFuncPluginSales::Do_CreateSalesItem; used by
// scripts, workflow actions, the multi-edit and other plug-ins (the subscriptions module, qxhost).
// An instance belongs to the thread that uses it and lives as long as references to it exist; the
// document it holds is released with it, not saved. Besides IZOKSalesItem it answers
// IQXTreeDataRecord with the loaded document's record (and nothing while none is loaded).
// Operations in method-table order (the script heads of DIZOKSalesItem bind to them by position).
class IZOKSalesItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{6A4F08A9-EABB-4860-9421-E36CF8BDB82A}");

  // Loads the document with that DBID, its positions and bills; false (and no document active)
  // when there is none. The document held before is released without being saved.
  virtual bool Do_Load(int64_t ASalesDBID) = 0;
  // Saves the active document with its positions and bills as one unit; false when none is active.
  virtual bool Do_Save() = 0;
  // Stores a new document row of the process (in its initial phase, the default currency and
  // base-VAT visibility) and makes it active; answers its DBID. Its VAT rate, sales type and sales
  // number are set in memory and reach the database with Do_Save.
  virtual int64_t Do_CreateNew(int64_t ASalesProcessDBID, TSalesType ASalesType = stOrder) = 0;
  // Stores a new order made from the template and makes it active; answers its DBID, 0 or less when
  // nothing was made (then no document is active).
  virtual int64_t Do_CreateByTemplate(int64_t ASalesTemplateDBID) = 0;
  // Deletes the active document with everything below it and gives back the sales number it drew
  // in this instance; nothing without an active document.
  virtual void Do_Delete() = 0;
  // False: the server shows no form.
  virtual bool Do_ShowForm() = 0;
  virtual bool Get_IsLoaded() = 0;
  // The active document's header record; empty while none is active.
  virtual IntfPtr<IQXTreeDataRecord> Get_OrderHeader() = 0;
  // The active document's position tree (its root); empty while none is active.
  virtual IntfPtr<IOrderPart> Get_OrderPositions() = 0;
  // Appends a copy of the favourite position AFavouritDBID below ARootArticle (a position of the
  // active document; empty: the root of its positions) and answers the new position; empty when no
  // document is active or nothing was added.
  virtual IntfPtr<IOrderPart> Add_FavouriteArticle(int64_t AFavouritDBID, IOrderPart* ARootArticle = nullptr) = 0;
  // False: the server shows no dialog.
  virtual bool Do_EditPositionByDialog(IOrderPart* APosition) = 0;
  // Whether virtual positions (VAT totals) count as visible for this instance; false at creation.
  virtual bool Get_ShowVirtual() = 0;
  virtual void Set_ShowVirtual(bool AValue) = 0;
  // Makes, saves and frees a bill of the active document for the bill function AFunctionItemIdent.
  virtual bool Do_CreateNewBill(const TStringData& AFunctionItemIdent, bool AShowForm = false) = 0;
  // The instance's bill helper, bound to the active document.
  virtual IntfPtr<ISalesBillHelper> Get_BillHelper() = 0;
  // Runs the sales-process function AFunctionIdent of the active document's process on it.
  virtual void Do_ProcessSalesFunction(const TStringData& AFunctionIdent, TDateTime ADate, bool ASave,
                                       bool AExecuteDelivery = true, const TStringData& ADeliveryPresetIdent = {}) = 0;

 protected:
  ~IZOKSalesItem() = default;
};

}  // namespace qx
