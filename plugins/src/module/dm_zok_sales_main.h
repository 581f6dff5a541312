#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/datetime.h"
#include "host/ext_func.h"
#include "host/plugin.h"
#include "host/save_stage.h"
#include "host/transaction.h"
#include "host/services/article_source.h"
#include "host/services/look_and_feel.h"
#include "model/sales_events.h"
#include "model/sales_module_storage.h"
#include "module/notify_string_list.h"
#include "module/template_storage_list.h"
#include "processes/sales_process_functions.h"

namespace qx {

class TZOKLang;
class TQXRecordSet;
class TQXPluginFormManager;
class TQXFilterHandlerClient;
class TAddressesProPlugin;
class TQXNumberCircleClient;
class TQXFieldCategories;
class TQXArticleSourceClient;
class TCurrenciesPlugin;
class TQXFormDesignerClient;
class TQXGlobalFunctionClient;
class TReportingPlugin;
class IReportItemQueryItem;
class IReportEngineData;
class TWorkFlowPlugin;
class TQXWorkFlowEnvironmentClassClient;
class TFibuPlugin;
class TDocAdminPlugin;
class TPluginBillClient;
class TWorkLoadPlugin;
class TQXSQLDeleteNotifyListener;
class IQXSQLDeleteNotify;
class TQXXMLImportContainer;
class TZOKArticleStockNotifyClient;
class TQXLookupDataHandlerClient;
class TPluginRights;
class TNumberCirclesPlugin;
class TQXMacros;
class TTranslationsPlugin;
class TQXUserFieldTypeClassClient;
class TQXACLDataTableController;
class TCRMPlugin;
class TQXSalesChangeHandlerClient;
class TQXWorkFlowActionClient;
class TExtFuncBaseServerPublisher;
class TQXMUSServerSendCommand;
class TZOKTableActionHandlerClient;
class TSalesItem;
class TSalesPositionItem;
class ISalesPositionDataSource;
class TdmZOKSalesMain;
class IQXWorkFlowTaskEnvironment;
class IQXWorkFlowTask;
struct TQXWorkFlowAction;
struct TQXWorkFlowNode;
struct TZOKArticleStockNotifyItem;

// Makes a sales storage owned by AOwner whose field changes go to AOwner's reaction, on the calling
// thread. Raises when no storage can be made.
using TSalesStorageFactory = std::function<std::unique_ptr<TSalesModuleStorage>(TdmZOKSalesMain& AOwner)>;

// The order module's data module: the single instance the host creates from the module's plug-in
// class list. It carries the module's host components (with their settings), its storages, its
// translation component and its settings, and it is the module's ext-function object
// (IExtFuncPluginSales, which also answers IExtFuncPlugin). Life-cycle calls come on the host's
// main thread, which creates it; the ext-function operations and PersistentStorageTemplates may be
// called from any thread.
class TdmZOKSalesMain : public TPluginBaseDataModule,
                        public IExtFuncPluginSales,
                        public IcxLookAndFeelNotificationListener {
 public:
  explicit TdmZOKSalesMain(TComponent* AOwner);
  ~TdmZOKSalesMain() override;

  QX_DATAMODULE_IINTERFACE

  // Life cycle.
  void DoOnGetExtFunc(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc) override;
  // Switches the catalogue and rebuilds the article sources and the field pick lists in the new
  // language.
  void SetLanguage(const std::string& ALanguage) override;
  // With the start parameter "SYNCDB": the one-time migrations whose flag in "ORDER" is 0, in
  // order, each flagged 1 when it succeeded, then a commit of the settings. A failed migration
  // raises and keeps its flag 0; the ones before it keep theirs.
  void AfterStartup() override;
  // Announces the sales process type 2 to the CRM and loads the sales processes, phases and
  // functions.
  void AfterPluginsLoaded() override;
  // Lets the storages free their host clients; the template storages of worker threads give back
  // their threaded clones.
  void BeforeUnInit() override;

  // Storages. Made on first use through the storage factory; owned by the data module.
  // The main sales storage; main thread only.
  TSalesModuleStorage* PersistentStorage();
  // The calling thread's templates storage, with a threaded clone of qxrsSalesTemplates as its
  // store of "sales_sales". Any thread; each thread gets its own, the same one on every call. It is
  // made under the component lock, then the list's lock (in that order). A failure while it is
  // made leaves no storage behind and raises.
  TSalesModuleStorage* PersistentStorageTemplates();
  // The storage of the favourite positions, with qxrsPositionFavourites (opened) as its store;
  // main thread only.
  TSalesModuleStorage* PersistentStoragePosFavourits();
  // Replaces the factory the storages are made with (the default raises: no sales storage class
  // is part of this build).
  void SetSalesStorageFactory(TSalesStorageFactory AFactory);
  // The template storages made so far, by thread.
  const TTemplateStorageList& PersistentStorageTemplatesList() const { return *FPersistentStorageTemplatesList; }

  // Settings, read from and written to the global settings at every access.
  // "ZOKSales"/"DefStkUnitID"; 0 when never written.
  int64_t DefaultStkUnitID();
  void SetDefaultStkUnitID(int64_t AValue);
  // "ZOKSales"/"DefHideBaseVAT"; False when never written.
  bool DefaultHideBaseVAT();
  void SetDefaultHideBaseVAT(bool AValue);
  // The field names the quick text search looks in. Filled on first use from
  // "ZOKSales"/"QFNAMEFLDS" ("title" when that names none) without writing it back; every later
  // change is written there as comma text.
  TNotifyStringList& QuickFilterNameFields();
  // The resource kind of sales documents in the document administration.
  std::string SalesRessourceIdent() const { return "ORDER"; }
  // When the sales-function catalogue was loaded last; MinDateTime while it never was.
  TDateTime SalesProcessFunctionsLastChangeDate() const { return FSalesProcessFunctionsLastChangeDate; }
  bool AfterStartUpDone() const { return FAfterStartUpDone; }
  // The host's main thread (the one that created the data module).
  std::thread::id MainThreadID() const { return FMainThreadID; }

  // The receiving end of the cross-server catalogue refresh: command data 0 reads the sales
  // functions again, any other value raises Exception "TdmCommunicationMain: unknown InCommandData
  // in client request!" and reloads nothing. The out values are left untouched.
  void ExtFuncBaseServerPublisherClientRequest(TExtFuncBaseServerPublisher* Sender, const std::string& AInData,
                                               int32_t AInCommandData, std::string& AOutCommandText,
                                               int32_t& AOutCommandData, std::string& OutDataFile, bool& AResult);

  // The host's delete notifications: a sales document takes its positions, detail records, child
  // documents and bookings with it; a position its sub-positions and work-load entries, and it is
  // withdrawn from stock; a sales process its configured functions. Notifications of other tables
  // are ignored; errors of the host calls pass on.
  void QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener* Sender, IQXSQLDeleteNotify* AEvent);

  // The sales-function catalogue (see sales_process_functions.h). Main thread.
  TSalesProcessFunctionList& SalesProcessFunctionList() { return *FSalesProcessReportList; }
  // Counts the loads that replaced the catalogue: a holder of an item taken under another count
  // holds a freed one.
  uint64_t SalesProcessFunctionsGeneration() const { return FSalesProcessFunctionsGeneration; }
  // Reloads the catalogue from qxrsSalesProcessFunctions (AForceReload: read from the database first;
  // else ACheckForRefresh: read again when the table changed) when the largest "lastchangedtsp" of
  // its records differs from the stamp of the loaded one; then publishes every function anew
  // (workflow actions, template sources, bill report types, CRM delivery sources). Functions of a
  // process without a field category are left out. Every item of the old catalogue is freed.
  // The load holds a unit of work, and with it the host database's lock, from start to end: a
  // function that runs on another thread (a workflow task, an ext-function caller) holds that lock
  // too, so the load waits for it instead of freeing its item under it.
  void LoadSalesProcessFunctions(bool AForceReload, bool ACheckForRefresh);
  // Lives while a function of the catalogue runs (its common steps, hooks, bill or delivery): a
  // reload asked for meanwhile, by a script, a handler or another server, would free the running
  // item, so it waits and follows when the outermost run ends. A failing deferred reload is left to
  // the next load; the run's own outcome is what its caller hears of. The run is a unit of work
  // that keeps what the run wrote (its caller's unit decides): holding the database's lock, it
  // makes a reload from another thread wait, and the run counters are only touched under it.
  class TSalesFunctionRun {
   public:
    explicit TSalesFunctionRun(TdmZOKSalesMain& AModule);
    // Commits the run's unit, a failing commit being the run's error; a run left by an exception
    // rolls its unit back instead.
    ~TSalesFunctionRun() noexcept(false);
    TSalesFunctionRun(const TSalesFunctionRun&) = delete;
    TSalesFunctionRun& operator=(const TSalesFunctionRun&) = delete;

   private:
    TdmZOKSalesMain& FModule;
    THostTransaction FUnit;
    int FExceptions = std::uncaught_exceptions();
  };
  // After a change of the functions by this server: reloads when the table changed and, when this
  // server belongs to an active server group, tells the others to reload (command data 0).
  void InvalidateSalesProcessFunctions();
  // The pick list of "systemscriptmethodname": an empty line, then the methods of the system
  // script of "sales_sales" whose parameters are (DIQXDataRecordEx, Integer).
  void FillSystemScriptValueListData();

  // Running a sales function on a document. The common steps, in order: the execution date and the
  // validity date (only into fields without a date unless the function overrides them), the
  // version counter, the stock state, the phase, the function's script method and the hook
  // "DoSalesProcessFunction", the sales change handlers, and with ASave the save through the
  // document's storage. Errors of scripts, handlers or the storage pass on; later steps are not done.
  void ProcessSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem, TDateTime AProcessDate, bool ASave);
  // The hooks "DoBeforeSalesProcessFunction" / "DoAfterSalesProcessFunction" of the system script.
  void BeforeProcessSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem);
  void AfterProcessSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem);
  // Moves the document to ATargetPhaseID when AMode allows it, comparing the phases' order; true
  // when it moved. A target of 0 or less never moves.
  bool ApplySalesPhaseUpdate(TSalesItem* ASalesItem, TSalesPhaseUpdateMode AMode, int64_t ATargetPhaseID);
  // The address a delivery goes to: the correspondence address when the function names one that is
  // set (AHasSeparatedCorrepAdr true), else the delivery address, which takes the customer when it
  // holds none.
  int64_t GetSalesItemDeliveryAddressID(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem,
                                        bool& AHasSeparatedCorrepAdr);
  // Prints the function's report and delivers it through the CRM with the address's preset for the
  // function (AUseAddressPreset) or the preset ADeliveryPresetIdent; answers the CRM's result. The
  // after-hook runs when the CRM reports the delivery done. Raises EQXUserMessageException
  // IDS_NOZOKADR, IDS_NOCUSTADRE, IDS_NOZOKPRF or IDS_NOZOKPRFI; the document keeps what
  // ProcessSalesFunction did.
  bool DeliverSalesFunctionReport(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem,
                                  const std::string& ADeliveryPresetIdent, bool AUseAddressPreset);
  // Runs AFuncItem on ASalesItem by its kind: hook before, the common steps, then the delivery
  // (report for delivery, when AExecuteDelivery) or the hook after. A bill function makes and saves
  // a bill of the document through a bill helper of its own (which runs the common steps and the
  // hook after); a delivery of it is asked for only with a preset.
  void RunSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem, TDateTime AProcessDate, bool ASave,
                        bool AExecuteDelivery, const std::string& ADeliveryPresetIdent);

  // Billing. Makes and saves a bill of ASalesItem for its process's bill function
  // AFunctionItemIdent through a bill helper of its own (see TCreateBillHelper); raises Exception
  // IDS_NOFOS when the process has no such function. AShowForm true answers false and makes
  // nothing (the server shows no form). ASenderView and ACRMDeliverBillCallBack are not used.
  bool CreateNewBill(TSalesItem* ASalesItem, const std::string& AFunctionItemIdent, bool AShowForm,
                     ISalesPositionDataSource* ASenderView = nullptr, IInterface* ACRMDeliverBillCallBack = nullptr);
  bool CreateNewBill(TSalesItem* ASalesItem, TSalesFunctionItem* AFunctionItem, ISalesPositionDataSource* ASenderView,
                     IInterface* ACRMDeliverBillCallBack, bool AShowForm);
  // The bill administration's events. A bill whose order cannot be found, or an order without
  // that bill, is ignored. Deleted: the bill goes from the order and the database, the change
  // handlers hear of it, the order is saved. Paid (APayedDate a date) or payment cleared
  // (MinDateTime): the order moves by the bill function's paid rule to its paid phase, or back to
  // the bill function's own phase whatever its phase; the bill's "billpayeddate" follows; the
  // change handlers hear of it and the order is saved. Errors pass to the bill administration,
  // which then keeps its own change.
  void PluginBillClientDeleted(int64_t ABillID, const std::string& AIdentifier);
  void PluginBillClientBillPayed(int64_t ABillID, TDateTime APayedDate, const std::string& AIdent);
  // The payment-term factor AFactorIdent of the order ACallBackData offers: 1 per order, or the
  // number of its detail records; other identifiers or call-back data leave AFactor alone.
  void PluginBillClientGlobalGetPaymentTermFactor(const std::string& AFactorIdent, IInterface* ACallBackData,
                                                  double& AFactor);
  // The report filter of the process bill clients, for a query of a report of the bill ABillID:
  // the common report filters, then a query read as "ParentOrderBill" is restricted to the order
  // the bill belongs to ("id" in the "parentsalesid" of the bill documents of that bill id).
  void PluginBillClientReportCustomFilter(int64_t ABillID, IReportItemQueryItem* AReportQuery,
                                          IReportEngineData* AReportEngineData);
  // The DBID of the order holding the bill ABillID; 0 when there is none.
  int64_t FindParentSalesOfBill(int64_t ABillID);
  // The system-script hook "DoSalesAfterBillCreated" with the order's and the bill's records;
  // Exception for a missing order or bill.
  void AfterSalesBillCreatedFunction(TSalesItem* ASalesItem, TSalesItem* ABillItem);

  // Reporting filters, added to the query's schema entry in the field schema. The report filter
  // of the per-function reporting plug-ins: a report of template source 8000 narrows its "Order"
  // query to the engine variable "SALESID" ("id" = its value as an integer, 0 when it is not a
  // number; no restriction without the variable), then the common filters. Errors of the host
  // calls pass on to the report run.
  void ReportingPluginSalesCustomFilter(TReportingPlugin* Sender, int32_t ANumber, IReportItemQueryItem* AReportQuery,
                                        IReportEngineData* AReportEngineData);
  // The filters of every sales report, by the query's name: "Company" and "CompanyLogo" to the
  // company address the addresses plug-in names, "ActiveUser" to the current user; other queries
  // stay as they are.
  void ApplyCommonReportQueryFilters(IReportItemQueryItem* AReportQuery);

  // Recomputes "offersuccessstate" of every sales document from the CRM's success state of its
  // "offerresponsetypeid", saving each record at once.
  void ReCalculateAllSalesOfferSuccessStates();

  // Field-change reactions. The reaction every sales storage of the module is made with, and that
  // the sales instance passes its reports on to. ASaveStage 2 (editing): the "DoFieldValueChanged"
  // hook, the phase following the supplier state, the phase's response type and weighting, the
  // weighted amount and the offer success state. 1 (the save ended): after a phase change the
  // phase's workflow is started for the document, then the "DoSalesPostSave" hook. Every stage,
  // last: the sales change handlers in registration order. Errors of scripts, the workflow engine,
  // the CRM or a handler pass on into the write or save that reported the change.
  void DoSalesItemFieldChanged(void* Sender, TSalesItem* ASalesItem, const std::string& AFieldName,
                               TSaveStage ASaveStage);
  // DoSalesItemFieldChanged bound to this data module.
  TSalesFieldChangedEvent SalesItemFieldChangedReaction();
  // The phase's "responsetypeid", with its "salesopyweighting" in AWeighting (0 for a phase not in
  // the table).
  int64_t GetPhaseResponseDefaults(int64_t APhaseID, double& AWeighting);
  // The phase a change of the supplier state field AFieldName of ASalesItem asks for: the process's
  // shipped, confirmed, ordered or pending phase by the latest date set; -1 for another field.
  // AAllowBackwards is true while ACurrentPhaseID is not past the process's shipped phase.
  int64_t GetSupplierStatePhaseID(const std::string& AFieldName, TSalesItem* ASalesItem, int64_t AProcessID,
                                  int64_t ACurrentPhaseID, bool& AAllowBackwards);
  // True exactly for "supplierordered", "supplierconfirmedshipdate" and "suppliershipdate".
  static bool IsSupplierStateField(const std::string& AFieldName);
  // Starts the workflow named by the phase of ASalesItem ("sales_setworkflowident") for it; nothing
  // for a phase without one.
  void RunPhaseWorkFlow(TSalesItem* ASalesItem);

  // The stock notifier's supplier news for the position AItemIdent of the document ASourceIdent
  // (both "globalrecuid"): the supplier dates (null when not later than MinDateTime), with
  // AHasValidBuyPrice the buy prices (converted into the document's currency, or into the local
  // twins when given in the local currency) and the VAT rate; then the document is saved. An
  // unknown document or position is ignored and nothing is saved. AItem is not used.
  void ZOKArticleStockNotifyClientSupplierNotify(const TZOKArticleStockNotifyItem* AItem,
                                                 const std::string& ASourceIdent, const std::string& AItemIdent,
                                                 TDateTime ASupplierOrderDate, TDateTime ASupplierConfirmedShipDate,
                                                 TDateTime ASupplierShipDate, double ABuyPriceExcl,
                                                 double ABuyPriceIncl, int64_t ATaxRateID, int64_t ACurrencyID,
                                                 bool AHasValidBuyPrice);

  // Workflows. A new task environment holding the focused order ASalesDBID ("SALESID_FOCUSED").
  IntfPtr<IQXWorkFlowTaskEnvironment> CreateWorkFlowEnvironmentForFocusedSalesID(int64_t ASalesDBID);
  // Starts the workflow AWorkFlowIdent for the order; false when no workflow engine runs, the
  // identifier is empty or the engine has no such workflow.
  bool ExecuteWorkFlowForSales(int64_t ASalesDBID, const std::string& AWorkFlowIdent);
  // The same for an order or one position, the environment value taken from the environment-class
  // client's first value of "Auftrag" / "Auftragsposition"; answers the engine's run number, -1 when
  // nothing started.
  int64_t RunWorkFlowForSalesID(const std::string& AWorkFlowIdent, int64_t ASalesDBID);
  int64_t RunWorkFlowForSalesPositionID(const std::string& AWorkFlowIdent, int64_t ADBID);
  // The workflow action client's execution of a sales-function action: the function of AItem runs
  // on the document named by the action's configuration; AWorkFlowActionState becomes "GO", or
  // "FAILED" with the error in the task's log.
  void QXWorkFlowActionClientExecute(const TQXWorkFlowAction& AItem, IQXWorkFlowTask* ATask,
                                     const TNamedVariantList& AActionConfigData, const TQXWorkFlowNode& AWorkFlowNode,
                                     std::string& AWorkFlowActionState);
  // Report templates keyed by a function's record id and its process's field category get the
  // function's "globalrecuid" as "reportident".
  void MigrateReportIdentifiers();
  // User settings whose section is a process's field category followed by a function's record id
  // get the function's "globalrecuid" as section.
  void MigrateUserSettingSections();
  // Sets "amountfactor" and "amountfactororder" of every position to 1.
  void MigrateAmountFactors();

  // Sales processes and phases. The lookups by id work on a threaded clone of the process or phase
  // record set, brought up to date first, and may run on any thread; an id that is not in the table
  // reads as no record: order 0, phase 0, empty texts.
  // The phase's "phaseorder".
  int32_t GetSalesPhaseSortOrder(int64_t ASalePhaseID);
  // The order of the first phase minus that of the second: negative when the first comes earlier.
  int32_t CompareSalesPhases(int64_t SalesPhaseID1, int64_t SalesPhaseID2);
  // The process's "initialsalesopyphaseid".
  int64_t GetInitialSalesPhaseIDBySalesProcessID(int64_t AProcessID);
  // The field category of a process or a phase: its "globalrecuid".
  std::string GetFieldCategoryBySalesProcessID(int64_t AProcessID);
  std::string GetFieldCategoryBySalesPhaseID(int64_t ASalesPhaseID);
  // The host's field category of the phase's position fields (the fallback category of its
  // process's set when the phase has none there); empty when its process has no field category or
  // no set with categories is registered for it. Main thread.
  IntfPtr<IQXFieldCategory> GetFieldCategoryBySalesPhase(int64_t ASalesPhaseID);
  // FormDesignerIdentFromUID of the process's "globalrecuid", read from qxrsSalesProcess as it is.
  // Main thread.
  std::string GetFormDesignerIdentBySalesProcessID(int64_t ASalesProcessID);
  // "SH" followed by AUID without its first and last character ("SH" alone for an empty AUID).
  static std::string FormDesignerIdentFromUID(const std::string& AUID);
  // Rebuilds the categories of QXFieldCategories (one per process), the position field-category
  // sets (one per process, a category per phase) and the sales-header form-designer items from the
  // processes and phases as loaded (ACheckForRefresh: brought up to date first), then reloads every
  // set; an error while building propagates after the sets were reloaded. Main thread.
  void BuildSalesProcessFieldCategories(bool ACheckForRefresh);
  // The position field-category sets, one per process in process order.
  const std::vector<std::unique_ptr<TQXFieldCategories>>& SalesPostitionFieldSettings() const {
    return FSalesPostitionFieldSettings;
  }

  // Sales numbers. An order draws the next number of the circle "Auftragsnummer" into "salesnumber"
  // and its counter value into "@number_circle_counter_value" (nothing is written when the draw
  // fails); a bill or template gets an empty number and counter 0.
  void ApplyNextSalesNumberCircleValue(TSalesItem* SalesItem);
  // Gives the counter value in "@number_circle_counter_value" back to the circle; nothing for a
  // missing document or a counter that is undefined or 0.
  void TryResetLastSalesNumberCircleValue(TSalesItem* SalesItem);

  // Copies, templates and favourites. Each creation stores through a temporary sales storage of its
  // own (made and freed under the component lock) and may run on any thread.
  // Stores a copy of ASourceItem (fields, positions, bills; without source UIDs, header dates,
  // stock state and customer unless ADestSalesType is stOrder) as a new document of ADestSalesType
  // and answers its DBID. A sales number is drawn when the source is an order; its counter value
  // goes to ANumberCircleCounterValue (0 when none), and back to the circle when storing fails.
  // ASalesRecordSet is not used.
  int64_t AddSalesByCopy(TSalesItem* ASourceItem, TQXCustomRecordSet* ASalesRecordSet, TSalesType ADestSalesType,
                         int32_t& ANumberCircleCounterValue);
  // Stores a new order made from the template ATemplateID (read through the calling thread's
  // template storage) with its own sales number, the values of ADefaultValues applied by field name,
  // and answers its DBID (0 or less when there is no such template). ASalesRecordSet is not used.
  int64_t AddSalesByTemplate(int64_t ATemplateID, int32_t& ANumberCircleCounterValue,
                             TQXCustomRecordSet* ASalesRecordSet, INamedVariantListData* ADefaultValues);
  // Adds a copy of the favourite position AFavouritDBID (converted into ParentPos's currency) below
  // ParentPos, appended for a negative AInsertPositionIndex, else at that index, recalculates
  // ParentPos and answers the new position (owned by the tree); null when there is no such
  // favourite. The stored favourite is not changed.
  TSalesPositionItem* AddFavouritePosition(TSalesPositionItem* ParentPos, int64_t AFavouritDBID,
                                           int32_t AInsertPositionIndex);
  // The first article source of QXArticleSourceClient for that order part type.
  std::optional<TQXArticleSourceItem> GetArticleSourceItem(TOrderPartType AOrderPartType);
  // Lets the translations plug-in translate the stored record of APosition; false when the plug-in
  // is not available, the position was never stored or the plug-in does not handle it.
  // ASenderView is not used.
  bool DataTranslatePosition(TSalesPositionItem* APosition, ISalesPositionDataSource* ASenderView);

  // IExtFuncPluginSales. Operations whose behaviour is not part of this build raise Exception
  // "TdmZOKSalesMain.<operation>: not available in this build".
  int64_t Get_SalesProcessIDByCaption(const char* ACaption) override;
  int64_t Get_SalesTemplateIDByCaption(const char* ACaption) override;
  int64_t Get_FavouriteArticleIDByCaption(const char* ACaption) override;
  IntfPtr<IZOKSalesItem> Do_CreateSalesItem() override;
  // -1: no dialogs on the server.
  int64_t Do_AddSalesByDialog(const TStringData& ASalesProcessName, TSalesType ASalesType = stOrder,
                              bool AModal = false) override;
  // -1: no dialogs on the server.
  int64_t Do_AddSalesByDialogEx1(int64_t ASalesProcessDBID, TSalesType ASalesType = stOrder,
                                 bool AModal = false) override;
  // False: no dialogs on the server.
  bool Do_EditSalesByDialog(int64_t ASalesDBID, bool AModal = false) override;
  int64_t Get_InitialSalesPhaseIDBySalesProcessID(int64_t AProcessID) override;
  int32_t Do_CompareSalesPhases(int64_t SalesPhaseID1, int64_t SalesPhaseID2) override;
  int32_t Get_SalesPhaseOrderNumber(int64_t ASalesPhaseID) override;
  void Do_ReCalculateAllSalesOfferSuccessStates() override;
  ISalesProcessFunctions* Get_SalesProcessFunctions() override;
  TStringData Get_FieldCategoryBySalesProcessID(int64_t AProcessID) override;
  IntfPtr<INamedVariantListData> Get_SalesTemplateList(int64_t AProcessID = -1,
                                                       const TStringData& ACaptionField = {}) override;
  bool Do_ExecuteMultiEdit(IQXRecordSet* ARecordSet, int32_t AEditRecNo, IIntegerListData* ARecordList,
                           IExecuteActionSender* ASender = nullptr) override;

  // IcxLookAndFeelNotificationListener: the data module itself; the server keeps no styles, so a
  // change of the root look-and-feel recolours nothing; its going away needs nothing.
  void* GetObject() override { return this; }
  void RootLookAndFeelChanged() override;
  void RootLookAndFeelDestroying() override {}

  // The components placed on the data module, in declaration order; owned by it.
  TZOKLang* siLang = nullptr;
  TQXPluginFormManager* QXPluginFormManager = nullptr;
  TQXFilterHandlerClient* QXFilterHandlerClient = nullptr;
  TAddressesProPlugin* AddressesProPlugin = nullptr;
  TQXNumberCircleClient* QXNumberCircleClient = nullptr;
  TQXFieldCategories* QXFieldCategories = nullptr;
  TQXRecordSet* qxrsSalesProcess = nullptr;
  TQXRecordSet* qxrsSalesPhases = nullptr;
  TQXArticleSourceClient* QXArticleSourceClient = nullptr;
  TCurrenciesPlugin* CurrenciesPlugin = nullptr;
  TQXFormDesignerClient* QXFormDesignerClientSalesHeader = nullptr;
  TQXGlobalFunctionClient* QXGlobalFunctionClient = nullptr;
  TReportingPlugin* ReportingPluginStatistic = nullptr;
  TQXRecordSet* qxrsSalesProcessFunctions = nullptr;
  TWorkFlowPlugin* WorkFlowPlugin = nullptr;
  TQXWorkFlowEnvironmentClassClient* QXWorkFlowEnvironmentClassClient = nullptr;
  TFibuPlugin* FibuPlugin = nullptr;
  TDocAdminPlugin* DocAdminPlugin = nullptr;
  TPluginBillClient* PluginBillClientGlobal = nullptr;
  TWorkLoadPlugin* WorkLoadPlugin = nullptr;
  TQXSQLDeleteNotifyListener* QXSQLDeleteNotifyListener = nullptr;
  TQXXMLImportContainer* QXXMLImportContainer = nullptr;
  TReportingPlugin* ReportingPlugin = nullptr;
  TQXRecordSet* qxrsSalesTemplates = nullptr;
  TZOKArticleStockNotifyClient* ZOKArticleStockNotifyClient = nullptr;
  TQXFieldCategories* QXFieldCategoriesOrderDetails = nullptr;
  TQXLookupDataHandlerClient* QXLookupDataHandlerClient = nullptr;
  TQXRecordSet* qxrsPositionFavourites = nullptr;
  TQXFilterHandlerClient* QXFilterHandlerClientSupplierOrder = nullptr;
  TPluginRights* PluginRights = nullptr;
  TNumberCirclesPlugin* NumberCirclesPlugin = nullptr;
  TQXMacros* QXMacrosSales = nullptr;
  TQXMacros* QXMacrosSalesPositions = nullptr;
  TTranslationsPlugin* TranslationsPlugin = nullptr;
  TQXUserFieldTypeClassClient* QXUserFieldTypeClassClient = nullptr;
  TQXACLDataTableController* QXACLDataTableController = nullptr;
  TCRMPlugin* CRMPlugin = nullptr;
  TQXSalesChangeHandlerClient* QXSalesChangeHandlerClient = nullptr;
  TQXFilterHandlerClient* QXFilterHandlerClientBill = nullptr;
  TQXWorkFlowActionClient* QXWorkFlowActionClient = nullptr;
  TExtFuncBaseServerPublisher* ExtFuncBaseServerPublisher = nullptr;
  TQXMUSServerSendCommand* QXMUSServerSendCommand = nullptr;
  TZOKTableActionHandlerClient* ZOKTableActionHandlerClient = nullptr;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  // Places the components with their settings (what the data module's definition holds).
  void CreateFormComponents();
  // The article sources, one per order part type a person adds, captioned in the current language.
  void FillArticleSources();
  // The pick lists of the fields the sales functions and documents choose from, in the current
  // language.
  void FillFieldPickLists();
  // Loads processes, phases and functions through a background loader (job group bjgStartup), which
  // calls SalesRecordSetsLoaded once all three are current.
  void LoadStartupRecordSets();
  void SalesRecordSetsLoaded();
  void QuickFilterNameFieldsChanged(TNotifyStringList& Sender);
  // Runs a method of the system script of "sales_sales" when it has one; the interface arguments
  // are passed at their positions.
  void RunSalesScriptMethod(const std::string& AMethodName, TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem);
  std::unique_ptr<TSalesModuleStorage> CreateStorage();
  // Raises Exception "TdmZOKSalesMain.<AOperation>: not available in this build".
  [[noreturn]] static void NotAvailable(const char* AOperation);

  std::unique_ptr<TSalesModuleStorage> FPersistentStorage;
  std::unique_ptr<TTemplateStorageList> FPersistentStorageTemplatesList;
  std::vector<std::unique_ptr<TQXFieldCategories>> FSalesPostitionFieldSettings;
  std::unique_ptr<TQXRecordSet> FFormDesignerSalesHeaderRecordSet;
  std::unique_ptr<TQXRecordSet> FFormDesignerSalesRecordDetailRecord;
  TDateTime FSalesProcessFunctionsLastChangeDate = MinDateTime;
  std::unique_ptr<TSalesProcessFunctionList> FSalesProcessReportList;
  uint64_t FSalesProcessFunctionsGeneration = 0;
  // Runs of catalogue functions under way, and a reload they hold back; both only under the host
  // database's lock (see TSalesFunctionRun).
  int32_t FSalesFunctionRunDepth = 0;
  bool FSalesFunctionsReloadPending = false;
  std::unique_ptr<TSalesModuleStorage> FPersistentStoragePosFavourits;
  bool FAfterStartUpDone = false;
  bool FQuickFilterNameFieldsUpdate = false;
  std::unique_ptr<TNotifyStringList> FQuickFilterNameFields;

  std::thread::id FMainThreadID;
  TSalesStorageFactory FStorageFactory;
  bool FScriptVariableRegistered = false;
};

// The module's data module, set by its constructor and cleared by its destructor.
extern TdmZOKSalesMain* dmZOKSalesMain;

}  // namespace qx
