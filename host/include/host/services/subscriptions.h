#pragma once

#include <cstdint>

#include "host/datetime.h"
#include "host/export.h"
#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/plugin_client.h"
#include "host/string_data.h"

namespace qx {

class IZOKSalesItem;
class IExtFuncPluginSales;
class IDBSchemaFilters;
class TQXCustomRecordSet;

// The unit of one subscription period, stored in "periodtype" of a subscription type.
enum TSubscriptionPeriodType : int32_t { spDay, spWeek, spMonth, spQuarter, spYear };

// What the caller of a subscription bill run hears while it runs. Implemented by the run's caller
// (qxhost's bill run); called by the subscriptions module on the thread of the run.
class ISubscriptionBillCreatorCallBack : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5F2A7C1E-93B4-4D6A-8E0F-2B7D41C6A953}");
  // Document ARecordIndex of ARecordCount is looked at next.
  virtual void Do_Progress(int32_t ARecordIndex, int32_t ARecordCount) = 0;
  // A bill is about to be made for the document ASalesItem holds.
  virtual void Do_BeforeCreateBill(IZOKSalesItem* ASalesItem) = 0;
  // Document ASalesDBID was skipped or its bill loop ended early for AReason (UTF-8); the run goes
  // on with the next document. What that document billed before stays stored.
  virtual void Do_DocumentFailed(int64_t ASalesDBID, const TStringData& AReason) = 0;

 protected:
  ~ISubscriptionBillCreatorCallBack() = default;
};

// The public operations of the subscriptions module's data module for the host's client side,
// which holds the data module through this interface: the data module answers it beside its
// ext-function interface IExtFuncPluginSubscriptions. Callable from any thread.
class ISubscriptionsModule : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{A8E3D4B2-6C15-4F7E-9D20-C3B58E71F046}");
  // Creates every bill due up to ANextDate (today when 0) for the documents of ASubscriptionOrders
  // (a record set on "sales_sales" with at least "id" and "subscriptionnextbill"; only its selected
  // records with AOnlySelected), dated ABillDate (today when 0). ACallBack and ANewBillIDList (which
  // receives the new bills' ids) may be null. Each bill with the update of its document is one
  // unit of work; a document whose bill fails is reported through ACallBack and skipped.
  virtual void Do_CreatePedingBills(TQXCustomRecordSet* ASubscriptionOrders, TDateTime ANextDate, TDateTime ABillDate,
                                    bool AOnlySelected, ISubscriptionBillCreatorCallBack* ACallBack,
                                    TSortedIntegerList* ANewBillIDList) = 0;
  // The record ids of the subscription sales processes (type 3), by "descr"; a new list.
  virtual IntfPtr<IIntegerListData> Get_SubscriptionSalesProcesses() = 0;
  // Restricts a query to documents of subscription processes ("id" = -1 when there is none).
  virtual void Do_AddSubscriptionSalesProcessesFilter(IDBSchemaFilters* ADBSchemaFilters) = 0;
  // Recalculates and saves every subscription order (AChildBills: the billed periods of its bills
  // are rebuilt too).
  virtual void Do_RecalcAll(bool AChildBills) = 0;

 protected:
  ~ISubscriptionsModule() = default;
};

// The host component through which a module reaches the order module: GetPluginAs answers its
// IExtFuncPluginSales, empty while the order module is not loaded.
class QXHOST_API TSalesPlugin : public TPluginClientBase {
 public:
  TSalesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TSalesPlugin() override;
  // The order module's ext-function interface; raises Exception when it is not loaded.
  IntfPtr<IExtFuncPluginSales> GetSales();
};

}  // namespace qx
