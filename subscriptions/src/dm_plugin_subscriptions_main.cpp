/*
 * Wires the subscriptions module into the host and answers which sales documents belong to it. The
 * constructor creates the components, then registers sales callbacks that forward to member
 * functions; the destructor withdraws them. Later life-cycle calls fill the period pick list,
 * announce the process type and, depending on start parameters, trigger a recalculation. The
 * record set of subscription processes, filtered once in CreateFormComponents, is the shared basis
 * for the process list, the query filter and the document test, which read it through clones
 * opened per call.
 */
#include "dm_plugin_subscriptions_main.h"

#include <vector>

#include "host/data_record.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/services/bill_client.h"
#include "host/services/crm.h"
#include "host/services/field_categories.h"
#include "host/services/lookup_handler.h"
#include "host/services/plugin_forms.h"
#include "host/services/plugin_rights.h"
#include "host/services/reporting.h"
#include "host/services/sales_change_handler.h"
#include "host/zok_lang.h"

// The module's message catalogue, compiled in from messages.tsv.
const std::vector<std::pair<const char*, const char*>>& qx_subscriptions_module_messages();

namespace qx {

TdmPluginSubscriptionsMain* dmPluginSubscriptionsMain = nullptr;

namespace {

constexpr const char* kTypesSchema = "subscriptions_subscriptiontypes";
// Used both to filter the process record set and to announce the type to the CRM, so the two stay
// in step.
constexpr int32_t kSubscriptionProcessType = 3;
// Raising this number makes the next SYNCDB start recalculate once more wherever a lower one is
// stored.
constexpr int64_t kMigrationVersion = 4;

// A malformed literal throws while the module is being constructed, instead of registering a
// component under a wrong identifier.
TGUID guid(const char* AText) {
  TGUID g;
  if (!TryStringToGUID(AText, g)) throw Exception(std::string("Invalid identifier in the module definition: ") + AText);
  return g;
}

template <class T>
T* place(TdmPluginSubscriptionsMain* AModule, const char* AName) {
  T* component = new T(AModule, AModule);
  component->SetName(AName);
  return component;
}

// The lookup restrictions, by index (see QXLookupDataHandlerClientSetLookupFilters).
const char* const kLookupHandlers[] = {
    "{5939F663-7D75-405D-9C5E-1B644CBB5AF5}",
    "{48A87FAD-209A-4BE4-917A-C77582EAAF16}",
    "{EB84D1A5-79D2-4482-8DF5-F602E4D43351}",
    "{2B2D8466-8A91-4D2C-A89A-E16C827EC948}",
};

// The catalogue names of the period types, by ordinal.
const char* const kPeriodTypeNames[] = {"spDay", "spWeek", "spMonth", "spQuarter", "spYear"};

}  // namespace

// The constructing thread is remembered as the main thread that OnMainThread() compares against,
// so construction has to happen there.
TdmPluginSubscriptionsMain::TdmPluginSubscriptionsMain(TComponent* AOwner)
    : TPluginBaseDataModule(AOwner), FMainThreadID(std::this_thread::get_id()) {
  CreateFormComponents();
  dmPluginSubscriptionsMain = this;
  SetSelfIsExtFunc(true);
  if (ClientPlugin()) ClientPlugin()->SetModuleTitle("Abos");

  // The callbacks capture a bare this, so the registration must not outlive the module;
  // FChangeHandlerHandle is kept to end it.
  TQXSalesChangeHandlerItem handler;
  handler.Caption = "Abos";
  handler.OnSalesItemFieldChanged = [this](IQXTreeDataRecord* ASalesItem, const std::string& AFieldName,
                                           TSaveStage ASaveStage) {
    QXSalesChangeHandlerClientSalesItemFieldChanged(ASalesItem, AFieldName, ASaveStage);
  };
  handler.OnProcessSalesFunction = [this](IQXTreeDataRecord* ASalesItem, ISalesFunctionItem* AFunctionItem,
                                          TDateTime AProcessDate) {
    QXSalesChangeHandlerClientProcessSalesFunction(ASalesItem, AFunctionItem, AProcessDate);
  };
  handler.OnSalesBillDeleted = [this](IQXTreeDataRecord* ASalesItem, int64_t ABillID) {
    QXSalesChangeHandlerClientSalesBillDeleted(ASalesItem, ABillID);
  };
  handler.OnSalesBillClosed = [this](IQXTreeDataRecord* ASalesItem, int64_t ABillID, TDateTime APayedDate) {
    QXSalesChangeHandlerClientSalesBillClosed(ASalesItem, ABillID, APayedDate);
  };
  FChangeHandlerHandle = TQXSalesChangeHandlerClient::RegisterHandler(std::move(handler));
}

TdmPluginSubscriptionsMain::~TdmPluginSubscriptionsMain() {
  TQXSalesChangeHandlerClient::UnregisterHandler(FChangeHandlerHandle);
  // Another instance may have put itself here since; its pointer is then left alone.
  if (dmPluginSubscriptionsMain == this) dmPluginSubscriptionsMain = nullptr;
}

// Runs first in the constructor. SetLanguage, AfterPluginsLoaded and the process queries use the
// members set here without a null check.
void TdmPluginSubscriptionsMain::CreateFormComponents() {
  siLang = new TZOKLang(this);
  siLang->SetName("siLang");
  for (const auto& [name, text] : qx_subscriptions_module_messages()) siLang->LoadCatalogue(text, name);

  QXPluginFormManager = place<TQXPluginFormManager>(this, "QXPluginFormManager");
  QXPluginFormManager->SetModuleTitle("Abos");
  QXPluginFormManager->AddClientForm(
      {"TfrmPluginSubscriptionsMain", "", "Auftragsabwicklung", "Abos", "pmtWorkMenu", "", 272});
  QXPluginFormManager->AddClientForm(
      {"TfrmPluginSubscriptionsConfig", "pfldTemporary", "Konfiguration", "Abos", "", "", 272});

  QXSalesChangeHandlerClient = place<TQXSalesChangeHandlerClient>(this, "QXSalesChangeHandlerClient");

  qxrsSubcriptionTypes = place<TQXRecordSet>(this, "qxrsSubcriptionTypes");
  qxrsSubcriptionTypes->SetLoadAfterShow(false);
  qxrsSubcriptionTypes->SetSchemaName(kTypesSchema);

  qxrsSubcriptionSalesProcess = place<TQXRecordSet>(this, "qxrsSubcriptionSalesProcess");
  qxrsSubcriptionSalesProcess->SetLoadAfterShow(false);
  qxrsSubcriptionSalesProcess->SetSchemaName("crm_salesopyprocesses");
  // IsSubscriptionDocument takes an id that is absent from this set as a plain no, so this filter
  // decides which documents count as subscriptions.
  qxrsSubcriptionSalesProcess->GetFilters()->AddFilter("salesprocesstype", Variant(kSubscriptionProcessType));
  qxrsSubcriptionSalesProcess->SetOrderBy("descr");
  qxrsSubcriptionSalesProcess->SetOptions({rsoLoadAll, rsoDisableSelectRecordAfterOpen});

  QXFieldCategories = place<TQXFieldCategories>(this, "QXFieldCategories");
  QXFieldCategories->SetIdentifier(guid("{1979151E-9098-44F2-852B-F87BDE3D950B}"));
  QXFieldCategories->SetCaption("Abos");
  QXFieldCategories->SetSchemaName("subscriptions_sales");

  CRMPlugin = place<TCRMPlugin>(this, "CRMPlugin");
  TCRMDeliverySource source;
  source.Caption = "Aboliste";
  source.Identifier = "{B6686C9D-3FD3-437E-9814-53BF027ADBAD}";
  // Has to match the identifier given to ReportingPlugin below, as TemplateIdentifier has to match
  // that of list_source; change them together.
  source.ReportingPluginIdentifier = "{7B0298A1-5579-4584-B230-70CC65A462C2}";
  source.TemplateIdentifier = "0";
  source.TableName = "subscriptions_sales";
  CRMPlugin->AddDeliverySource(source);

  SalesPlugin = place<TSalesPlugin>(this, "SalesPlugin");

  ReportingPlugin = place<TReportingPlugin>(this, "ReportingPlugin");
  ReportingPlugin->SetIdentifier(guid("{7B0298A1-5579-4584-B230-70CC65A462C2}"));
  ReportingPlugin->SetEngineMissingMessage("Requested reporting engine '%s' not found!");
  TTemplateSource list_source;
  list_source.Number = 8500;
  list_source.Caption = "Aboliste";
  list_source.Identifier = "0";
  ReportingPlugin->AddTemplateSource(list_source);
  // The reporting plug-in asks the module to restrict each query of its reports before it runs.
  ReportingPlugin->OnCustomFilter = [this](TReportingPlugin*, int32_t ANumber, IReportItemQueryItem* AReportQuery,
                                           IReportEngineData* AReportEngineData) {
    if (!AReportQuery) return;
    ReportingPluginCustomFilter(ANumber, AReportQuery->Get_Name(), AReportQuery->Get_DataName(),
                                AReportQuery->Get_SchemaName(),
                                AReportEngineData ? AReportEngineData->Get_InstanceData() : nullptr);
  };

  QXLookupDataHandlerClient = place<TQXLookupDataHandlerClient>(this, "QXLookupDataHandlerClient");
  // Items are added in array order, which gives each its AItemIndex; an entry inserted in the
  // middle would shift the later ones.
  for (const char* identifier : kLookupHandlers) QXLookupDataHandlerClient->AddItem({guid(identifier), "", ""});

  PluginRights = place<TPluginRights>(this, "PluginRights");
  PluginRights->AddRight({100, "Abo-Prozesse auch in Auftragsverwaltung anzeigen"});
}

// Each answer is cast to its interface before it is stored, because with several base classes the
// interface pointers can differ from this and from one another. Identifiers not handled here go to
// the base class.
bool TdmPluginSubscriptionsMain::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPluginSubscriptions::IID || AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPluginSubscriptions*>(this);
    return true;
  }
  if (AIID == ISubscriptionsModule::IID) {
    *AObj = static_cast<ISubscriptionsModule*>(this);
    return true;
  }
  return TPluginBaseDataModule::DoQueryInterface(AIID, AObj);
}

void TdmPluginSubscriptionsMain::DoOnGetExtFunc(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc) {
  AExtFunc = nullptr;
  TPluginBaseDataModule::DoOnGetExtFunc(Sender, AExtFunc);
  // Replaces whatever the base call put there: the module itself is the answer.
  AExtFunc = IntfPtr<IExtFuncPlugin>(static_cast<IExtFuncPluginSubscriptions*>(this));
}

void TdmPluginSubscriptionsMain::SetLanguage(const std::string& ALanguage) {
  TPluginBaseDataModule::SetLanguage(ALanguage);
  std::string list;
  // Builds lines of the form ordinal=text, from 0 for spDay to 4 for spYear. The ordinal is the
  // array index, so reordering kPeriodTypeNames would attach the texts to other stored values.
  for (int ordinal = 0; ordinal < static_cast<int>(std::size(kPeriodTypeNames)); ++ordinal) {
    if (!list.empty()) list += '\n';
    list += std::to_string(ordinal) + "=" + siLang->GetText(kPeriodTypeNames[ordinal]);
  }
  GetDBFieldSchema()->SetFieldListData(kTypesSchema, "periodtype", list, true);
}

void TdmPluginSubscriptionsMain::AfterPluginsLoaded() {
  TPluginBaseDataModule::AfterPluginsLoaded();
  CRMPlugin->AnnounceSalesProcessType(kSubscriptionProcessType, 0, siLang->GetText("IDS_SalesPTC"));
}

void TdmPluginSubscriptionsMain::AfterStartup() {
  TPluginBaseDataModule::AfterStartup();
  IMainInterface* main = GetMainInterface();
  // SYNCDB takes precedence: with both parameters given, RECALC_SUBSCRIPTIONS is ignored even if
  // the migration is already done.
  if (main->Get_StartParamIndex("SYNCDB") >= 0) {
    IGlobalSettings* settings = GetGlobalSettings();
    // With 3 stored, 3 < 4 runs the recalculation and then stores 4, so the next start skips it.
    // The write comes last so that a failed run is tried again on the next SYNCDB start.
    if (settings->ReadInt64("SUBSCRIPTIONS", "UPDATEMIG", 0) < kMigrationVersion) {
      RecalcAll(true);
      settings->WriteInt64("SUBSCRIPTIONS", "UPDATEMIG", kMigrationVersion);
    }
  } else if (main->Get_StartParamIndex("RECALC_SUBSCRIPTIONS") >= 0) {
    RecalcAll(main->Get_StartParamValue("RECALC_SUBSCRIPTIONS") == "CHILDBILLS");
  }
}

IntfPtr<IExtFuncPluginBillAdmin> TdmPluginSubscriptionsMain::BillPlugin() {
  IPluginLoader* loader = GetPluginLoader();
  // Two ways are tried: first the plug-in found for the interface, asked through its own ext
  // function, then the loader's direct look-up. Callers need no null check, as failure of both
  // throws.
  IntfPtr<IClientPlugin> plugin = loader->Get_PluginByExtFuncIID(IExtFuncPluginBillAdmin::IID);
  IntfPtr<IExtFuncPluginBillAdmin> admin =
      plugin ? Supports<IExtFuncPluginBillAdmin>(plugin->Get_ExtFunc()) : IntfPtr<IExtFuncPluginBillAdmin>();
  if (!admin) admin = Supports<IExtFuncPluginBillAdmin>(loader->Get_ExtFuncByIID(IExtFuncPluginBillAdmin::IID));
  if (!admin) throw Exception("BillAdmin Plugin not found!");
  return admin;
}

IntfPtr<IIntegerListData> TdmPluginSubscriptionsMain::GetSubscriptionSalesProcesses() {
  // No filter is set here: the clone is relied on to carry the type filter and the "descr" order
  // from CreateFormComponents.
  TThreadedClonePtr clone = MakeThreadedClone(*qxrsSubcriptionSalesProcess);
  clone->Open();
  return clone->GetIDList(false, false, false);
}

void TdmPluginSubscriptionsMain::AddSubscriptionSalesProcessesFilter(IDBSchemaFilters* ADBSchemaFilters) {
  IntfPtr<IIntegerListData> list = GetSubscriptionSalesProcesses();
  // A null list is treated like an empty one. Either filter is added with flAnd, so it narrows the
  // caller's query.
  if (list && list->Get_Count() > 0)
    ADBSchemaFilters->AddFilter("salesopyprocessid", Variant(StringDataToStr(list->Get_Text(), false)), fmIn, flAnd);
  else
    ADBSchemaFilters->AddFilter("id", Variant(-1), fmEQ, flAnd);
}

bool TdmPluginSubscriptionsMain::IsSubscriptionDocument(IQXTreeDataRecord* ASalesItem) {
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(ASalesItem);
  // A record that offers no named values counts as no subscription document rather than as an
  // error.
  if (!values) return false;
  const int64_t process =
      VarToIntDef(VariantDataToVariant(values->Get_ValueByName(StrToStringData("salesopyprocessid"))), 0);
  TThreadedClonePtr clone = MakeThreadedClone(*qxrsSubcriptionSalesProcess);
  clone->Open();
  // A missing or non-numeric process id has become 0 and is ruled out before the look-up. Record
  // number 0 is a valid hit, hence >= 0.
  return process > 0 && clone->GetRecNoByDBID(process) >= 0;
}

}  // namespace qx
