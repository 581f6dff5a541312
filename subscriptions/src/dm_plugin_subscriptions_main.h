#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "host/datetime.h"
#include "host/ext_func.h"
#include "host/plugin.h"
#include "host/save_stage.h"
#include "host/services/subscriptions.h"
#include "subscription_periods.h"

namespace qx {

class TZOKLang;
class TQXPluginFormManager;
class TQXSalesChangeHandlerClient;
class TQXRecordSet;
class TQXFieldCategories;
class TCRMPlugin;
class TReportingPlugin;
class TQXLookupDataHandlerClient;
class TPluginRights;
class IExtFuncPluginBillAdmin;
class IQXTreeDataRecord;
class IQXRecordSet;
class IDBFieldSchemaItem;
class ISalesFunctionItem;
class IZOKSalesItem;

// The subscriptions module's data module: the single instance the host creates from the module's
// plug-in class list. It carries the module's host components, keeps the subscription fields of
// sales documents of subscription processes current (its change handler) and creates their due
// bills, reaching those documents only through the order module's IExtFuncPluginSales, obtained at
// each use. It keeps no state between calls. Life-cycle calls come on the host's main thread; the
// bill run, the recalculations, the handlers and the filters may run on any thread (they read the
// shared record sets only through threaded clones).
class TdmPluginSubscriptionsMain : public TPluginBaseDataModule,
                                   public IExtFuncPluginSubscriptions,
                                   public ISubscriptionsModule {
 public:
  explicit TdmPluginSubscriptionsMain(TComponent* AOwner);
  ~TdmPluginSubscriptionsMain() override;

  QX_DATAMODULE_IINTERFACE

  // Life cycle.
  void DoOnGetExtFunc(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc) override;
  // Rebuilds the pick list of "periodtype" in the new language.
  void SetLanguage(const std::string& ALanguage) override;
  // With "SYNCDB": RecalcAll with child bills once ("SUBSCRIPTIONS"/"UPDATEMIG" below 4, then 4);
  // otherwise with "RECALC_SUBSCRIPTIONS": RecalcAll, with child bills when its value is
  // "CHILDBILLS". An error passes on and leaves the setting as it was.
  void AfterStartup() override;
  // Announces the sales process type 3 to the CRM.
  void AfterPluginsLoaded() override;

  // The bill administration's ext-function interface; raises Exception "BillAdmin Plugin not
  // found!" when no loaded plug-in offers it.
  IntfPtr<IExtFuncPluginBillAdmin> BillPlugin();
  // The record ids of the subscription sales processes ("salesprocesstype" 3), by "descr".
  IntfPtr<IIntegerListData> GetSubscriptionSalesProcesses();
  // Adds "salesopyprocessid" in the subscription processes to ADBSchemaFilters, or "id" = -1 when
  // there is none (so the query yields nothing rather than everything).
  void AddSubscriptionSalesProcessesFilter(IDBSchemaFilters* ADBSchemaFilters);
  // See ISubscriptionsModule::Do_CreatePedingBills. Each bill is claimed under the database's
  // write lock: the document's stored next bill date is read again there, and a document another
  // run billed meanwhile is loaded afresh before anything is billed, so no period is billed twice.
  void CreatePedingBills(TQXCustomRecordSet* ASubscriptionOrders, TDateTime ANextDate, TDateTime ABillDate,
                         bool AOnlySelected, ISubscriptionBillCreatorCallBack* ASubscriptionBillCreatorCallBack,
                         TSortedIntegerList* ANewBillIDList);

  // Recomputes the subscription fields of the document header AHeader in memory from its start,
  // quit date, type and subscription bills (it does not save). AChildBills also rewrites the billed
  // periods of its subscription bills, consecutively from the start in their child order. A
  // document without start or known type gets its derived dates emptied.
  void RecalcSubscription(IQXTreeDataRecord* AHeader, bool AChildBills);
  // Recalculates and saves every order of a subscription process, with a progress display on the
  // main thread. Errors of the order module pass on.
  void RecalcAll(bool AChildBills);
  // The latest value of AFieldName among the subscription bills of AHeader (only paid ones with
  // AOnlyPaid); MinDateTime when none carries one.
  static TDateTime LatestBillDate(IQXTreeDataRecord* AHeader, const std::string& AFieldName, bool AOnlyPaid);
  // Whether the document's "salesopyprocessid" is a subscription process.
  bool IsSubscriptionDocument(IQXTreeDataRecord* ASalesItem);

  // The change handler's events (registered with the host while the data module lives).
  void QXSalesChangeHandlerClientSalesItemFieldChanged(IQXTreeDataRecord* ASalesItem, const std::string& AFieldName,
                                                       TSaveStage ASaveStage);
  void QXSalesChangeHandlerClientProcessSalesFunction(IQXTreeDataRecord* ASalesItem, ISalesFunctionItem* AFunctionItem,
                                                      TDateTime AProcessDate);
  void QXSalesChangeHandlerClientSalesBillDeleted(IQXTreeDataRecord* ASalesItem, int64_t ABillID);
  void QXSalesChangeHandlerClientSalesBillClosed(IQXTreeDataRecord* ASalesItem, int64_t ABillID, TDateTime APayedDate);

  // The lookup restriction AItemIndex (the handler's place in QXLookupDataHandlerClient) for the
  // record BaseRecNo of ABaseRecordSet: its filters go to ASchema. AResult is left as given.
  void QXLookupDataHandlerClientSetLookupFilters(int32_t AItemIndex, IQXRecordSet* ABaseRecordSet, int32_t BaseRecNo,
                                                 IDBFieldSchemaItem* ASchema, bool& AResult);
  // The report filter of template source ANumber for the query AQueryName (data name ADataName,
  // schema ASchemaName); AInstanceData, when given, holds the report instance's named values.
  void ReportingPluginCustomFilter(int32_t ANumber, const std::string& AQueryName, const std::string& ADataName,
                                   const std::string& ASchemaName, INamedVariantListData* AInstanceData);

  // ISubscriptionsModule
  void Do_CreatePedingBills(TQXCustomRecordSet* ASubscriptionOrders, TDateTime ANextDate, TDateTime ABillDate,
                            bool AOnlySelected, ISubscriptionBillCreatorCallBack* ACallBack,
                            TSortedIntegerList* ANewBillIDList) override {
    CreatePedingBills(ASubscriptionOrders, ANextDate, ABillDate, AOnlySelected, ACallBack, ANewBillIDList);
  }
  IntfPtr<IIntegerListData> Get_SubscriptionSalesProcesses() override { return GetSubscriptionSalesProcesses(); }
  void Do_AddSubscriptionSalesProcessesFilter(IDBSchemaFilters* ADBSchemaFilters) override {
    AddSubscriptionSalesProcessesFilter(ADBSchemaFilters);
  }
  void Do_RecalcAll(bool AChildBills) override { RecalcAll(AChildBills); }

  // Components, in declaration order (see CreateFormComponents).
  TZOKLang* siLang = nullptr;
  TQXPluginFormManager* QXPluginFormManager = nullptr;
  TQXSalesChangeHandlerClient* QXSalesChangeHandlerClient = nullptr;
  TQXRecordSet* qxrsSubcriptionTypes = nullptr;
  TQXRecordSet* qxrsSubcriptionSalesProcess = nullptr;
  TQXFieldCategories* QXFieldCategories = nullptr;
  TCRMPlugin* CRMPlugin = nullptr;
  TSalesPlugin* SalesPlugin = nullptr;
  TReportingPlugin* ReportingPlugin = nullptr;
  TQXLookupDataHandlerClient* QXLookupDataHandlerClient = nullptr;
  TPluginRights* PluginRights = nullptr;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  void CreateFormComponents();
  // Makes the due bills of the document Sales holds; false (with AReason) when it stopped early
  // for a reason the caller reports.
  bool CreateSubscriptionBills(IZOKSalesItem& ASales, int64_t ASalesDBID, TQXCustomRecordSet& ATypes,
                               TDateTime ANextDate, TDateTime ABillDate, ISubscriptionBillCreatorCallBack* ACallBack,
                               TSortedIntegerList* ANewBillIDList, std::string& AReason);
  bool OnMainThread() const { return std::this_thread::get_id() == FMainThreadID; }

  std::thread::id FMainThreadID;
  int FChangeHandlerHandle = 0;
};

// The single data-module instance, set by its constructor (nothing inside the module reads it).
extern TdmPluginSubscriptionsMain* dmPluginSubscriptionsMain;

}  // namespace qx
