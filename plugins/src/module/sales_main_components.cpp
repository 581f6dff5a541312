/*
 * Builds the components of the sales data module in code, sets their properties and ties their
 * events to the module's methods. Constant tables supply the repeated rows for searches, lookups
 * and rights, and small helpers create and name each component or turn identifier text into a
 * TGUID. The resulting pointers are kept in module fields that the rest of the module works
 * through: caption lookups and phase defaults clone the record sets made here, and field changes
 * go out through the CRM and change handler components. CreateFormComponents therefore has to run
 * before any of those methods.
 */
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/services/acl.h"
#include "host/services/addresses.h"
#include "host/services/article_source.h"
#include "host/services/article_stock_notify.h"
#include "host/services/bill_client.h"
#include "host/services/crm.h"
#include "host/services/currencies.h"
#include "host/services/doc_admin.h"
#include "host/services/fibu.h"
#include "host/services/field_categories.h"
#include "host/services/filter_handler.h"
#include "host/services/form_designer.h"
#include "host/services/global_functions.h"
#include "host/services/lookup_handler.h"
#include "host/services/macros.h"
#include "host/services/number_circles.h"
#include "host/services/plugin_forms.h"
#include "host/services/plugin_rights.h"
#include "host/services/reporting.h"
#include "host/services/sales_change_handler.h"
#include "host/services/server_commands.h"
#include "host/services/sql_delete_notify.h"
#include "host/services/table_actions.h"
#include "host/services/translations.h"
#include "host/services/user_field_types.h"
#include "host/services/workflow.h"
#include "host/services/workload.h"
#include "host/services/xml_import.h"
#include "host/zok_lang.h"
#include "module/dm_zok_sales_main.h"

// The module's message catalogue, compiled in from messages.tsv.
const std::vector<std::pair<const char*, const char*>>& qx_order_module_messages();

namespace qx {

namespace {

// Shared by both reporting plug-ins. The text carries one %s for the engine, which any rewording
// has to keep.
constexpr const char* kEngineMissingMessage = "Requested reporting engine '%s' not found!";

// Raises with the offending text when the identifier cannot be parsed, so a mistyped constant
// stops the setup at that component instead of passing on an unusable TGUID.
TGUID guid(const char* AText) {
  TGUID g;
  if (!TryStringToGUID(AText, g)) throw Exception(std::string("Invalid identifier in the module definition: ") + AText);
  return g;
}

// Creates a component with the module as both constructor arguments and names it. AName repeats
// the name of the module field that takes the pointer, so the two should be changed together.
template <class T>
T* place(TdmZOKSalesMain* AModule, const char* AName) {
  T* component = new T(AModule, AModule);
  component->SetName(AName);
  return component;
}

// Gives the record sets their common start: load-after-show is off and the schema name is set.
// Callers then add the options, sort order or filters that differ between them.
TQXRecordSet* place_record_set(TdmZOKSalesMain* AModule, const char* AName, const char* ASchemaName) {
  auto* record_set = place<TQXRecordSet>(AModule, AName);
  record_set->SetLoadAfterShow(false);
  record_set->SetSchemaName(ASchemaName);
  return record_set;
}

// One search as plain text; the identifier becomes a TGUID only when the row is added. Rows are
// added in array order, so a row put in the middle shifts the index of those behind it. With a new
// first row, "Suche nach Text" would move from 2 to 3.
struct TFilterHandlerRow {
  const char* Caption;
  const char* Identifier;
};

// The searches on sales documents, by index.
const TFilterHandlerRow kSalesFilterHandlers[] = {
    {"Suche nach Referenz", "{ECA5EC8B-27AF-4BC9-A4F2-AA66ECAA4842}"},
    {"Suche nach Auftragssnummer", "{39D76D2A-C822-4EB3-BBA0-E2A4FD421E63}"},
    {"Suche nach Text", "{14F19FCD-BE2A-43B4-B841-8C37558CAF96}"},
    {"Suche nach Rechnungsnummer", "{97810F4B-A494-4E98-935D-58F8C3623C88}"},
    {"Suche nach Rechnungsadresse", "{8473ECAF-0724-4859-B012-B3D2ECEADF9A}"},
    {"Suche nach Lieferadresse", "{B8D58840-F56B-4DFA-AD77-6C07A9F2AC50}"},
    {"Suche nach Kunde", "{14B303E8-1E38-48E5-B3FF-029FF46EB4F7}"},
    {"Suche nach Kundennnummer", "{DE6F6158-145C-4EE5-8A3D-80504A432E7D}"},
};

// The searches on bills, by index.
const TFilterHandlerRow kBillFilterHandlers[] = {
    {"Suche nach Auftragsnummer", "{00B77EE2-D331-4F02-A968-7FA409845E7A}"},
    {"Suche nach Text in Auftrag", "{F52721D7-860C-4768-AD23-7EAAD7475DAC}"},
};

// Kept as a table although it has one row, so it goes through the same filling helper as the other
// searches. It feeds a filter client of its own, so its index starts at 0 again.
const TFilterHandlerRow kSupplierOrderFilterHandlers[] = {
    {"Produktionsartikel nach Auftrag suchen", "{9ED7E541-FF37-4525-B9A8-6ECFEAD99B94}"},
};

// A lookup identifier with an optional table and field. Only the first row names a field,
// paymenttermid of sales_sales; the others leave both texts empty and are known by identifier
// alone. The identifier of the second row is repeated inside the user field type registered
// further down, so both places have to change together.
struct TLookupHandlerRow {
  const char* Identifier;
  const char* SchemaName;
  const char* FieldName;
};

// The lookup restrictions, by index.
const TLookupHandlerRow kLookupHandlers[] = {
    {"{EA12199D-EB40-4396-A22A-AE8B5D50151D}", "sales_sales", "paymenttermid"},
    {"{27A4934B-BE74-4958-8B7E-7BD7F7FC5F63}", "", ""},
    {"{38EC2B5D-2C92-4AC3-970A-D1C8A7D40904}", "", ""},
    {"{B6A36930-24FB-4F1A-A29E-CB037B89883B}", "", ""},
    {"{930C2536-1897-4BA6-A3B3-A1C3D2EEB2BD}", "", ""},
    {"{9E05BBC8-0FFD-47F4-8E26-BA7E5F0DABDE}", "", ""},
    {"{B84BEE82-2F21-489A-B8F2-110CED208846}", "", ""},
};

// The rights 100 to 106: access to the parts of the article editing window.
const char* const kRightSubjects[] = {
    "Auslastungsplanung",     "Optionen",
    "Automatische Anordnung", "Lieferantenbestellung/Produktion",
    "Sichtbarkeit",           "Auswahl der Eingabefelder",
    "Artikelauswahl",
};

// Takes the table by reference to an array, which lets the compiler deduce N. Rows can be added to
// a table without keeping a count anywhere, but a plain pointer to rows will not compile here.
template <size_t N>
void fill_filter_handlers(TQXFilterHandlerClient* AClient, const TFilterHandlerRow (&ARows)[N]) {
  for (const auto& row : ARows) AClient->AddItem({guid(row.Identifier), row.Caption, ""});
}

}  // namespace

// Meant to run once per module: a second call would create another set of components and overwrite
// the pointers to the first. If an identifier raises halfway, the fields after that point have not
// been assigned.
void TdmZOKSalesMain::CreateFormComponents() {
  // Created directly because its constructor is called with one argument, while place() passes
  // two.
  siLang = new TZOKLang(this);
  siLang->SetName("siLang");
  // The catalogue pairs hold the name first and the text second, but LoadCatalogue takes the text
  // first. Both are strings, so the compiler would not notice a swap.
  for (const auto& [name, text] : qx_order_module_messages()) siLang->LoadCatalogue(text, name);

  QXPluginFormManager = place<TQXPluginFormManager>(this, "QXPluginFormManager");
  QXPluginFormManager->SetModuleTitle("Auftrag");
  // The forms are given by class name as text, so renaming a form class needs the same change
  // here; the compiler does not check it. The overview goes into the work menu, while the settings
  // and template forms that follow share the "Konfiguration" caption.
  QXPluginFormManager->AddClientForm(
      {"TfrmZOKSalesOverview", "", "Auftragsabwicklung", "Aufträge", "pmtWorkMenu", "mvlLargeIconWithText", 130});
  QXPluginFormManager->AddClientForm(
      {"TfrmZOKSalesSettings", "pfldTemporary", "Konfiguration", "Auftrag", "", "", 130});
  QXPluginFormManager->AddClientForm(
      {"TfrmZOKSalesTemplateOverview", "pfldTemporary", "Konfiguration", "Auftragsvorlagen", "", "", 157});

  QXFilterHandlerClient = place<TQXFilterHandlerClient>(this, "QXFilterHandlerClient");
  // Adds the eight sales searches in table order, which fixes their indexes from 0 to 7.
  fill_filter_handlers(QXFilterHandlerClient, kSalesFilterHandlers);

  AddressesProPlugin = place<TAddressesProPlugin>(this, "AddressesProPlugin");

  QXNumberCircleClient = place<TQXNumberCircleClient>(this, "QXNumberCircleClient");
  // Ties the number circle to the salesnumber column of sales_sales, the column that the template
  // lookup by caption also searches when no title matches.
  QXNumberCircleClient->AddNumberCircle({"Auftragsnummer", "sales_sales", "salesnumber"});

  QXFieldCategories = place<TQXFieldCategories>(this, "QXFieldCategories");
  // The module has two field category components, this one for the order header and one for order
  // details. Each has its own identifier, which must not be copied from one to the other.
  QXFieldCategories->SetIdentifier(guid("{0710AC19-F11B-4B36-8758-4D6C22815CD7}"));
  QXFieldCategories->SetCaption("Auftragsfelder");
  QXFieldCategories->SetSchemaName("sales_sales");
  // The header's additional fields are in a table of their own, unlike those of the order details,
  // where both settings name the same table.
  QXFieldCategories->SetAdvFieldsSchemaName("sales_sales_advfields");
  QXFieldCategories->SetCategoryCaption("Verkaufsprozesse");

  qxrsSalesProcess = place_record_set(this, "qxrsSalesProcess", "crm_salesopyprocesses");
  // Loading all records suits Get_SalesProcessIDByCaption, which searches a clone of this set
  // locally by descr.
  qxrsSalesProcess->SetOptions({rsoLoadAll, rsoDisableSelectRecordAfterOpen});
  qxrsSalesProcess->SetOrderBy("descr");

  qxrsSalesPhases = place_record_set(this, "qxrsSalesPhases", "sales_crm_salesopyprocessesphases");
  qxrsSalesPhases->SetOptions({rsoLoadAll, rsoDisableSelectRecordAfterOpen});
  // Sorts by the phase's position, not its name. No filter on a process is set here, so phases of
  // different processes stand in one set and can be interleaved: the first phase of one process
  // may come next to the first of another.
  qxrsSalesPhases->SetOrderBy("phaseorder");

  QXArticleSourceClient = place<TQXArticleSourceClient>(this, "QXArticleSourceClient");
  CurrenciesPlugin = place<TCurrenciesPlugin>(this, "CurrenciesPlugin");
  QXFormDesignerClientSalesHeader = place<TQXFormDesignerClient>(this, "QXFormDesignerClientSalesHeader");

  QXGlobalFunctionClient = place<TQXGlobalFunctionClient>(this, "QXGlobalFunctionClient");
  // Functions and parameters are declared as text, which is what a caller by name has to match.
  // Both take the sales process id as their one parameter.
  QXGlobalFunctionClient->AddFunction({"GetSalesHeaderFormDesignerIdentByProcessID", {"ASalesProcessDBID"}});
  QXGlobalFunctionClient->AddFunction({"GetSalesFieldCategoryBySalesProcessID", {"ASalesProcessDBID"}});

  ReportingPluginStatistic = place<TReportingPlugin>(this, "ReportingPluginStatistic");
  ReportingPluginStatistic->SetCaption("Auftragsstatistik");
  ReportingPluginStatistic->SetIdentifier(guid("{BAC7ACCB-16A9-4D1B-8EC6-A7D6589076A8}"));
  ReportingPluginStatistic->SetEngineMissingMessage(kEngineMissingMessage);
  // The source numbers differ across the two reporting plug-ins: 8052 and 8051 here, 8050 for the
  // order list. A new source should take a number not used by either.
  ReportingPluginStatistic->AddTemplateSource({8052, "Aufträge", "10", true});
  ReportingPluginStatistic->AddTemplateSource({8051, "Auftragsartikel", "11", true});

  qxrsSalesProcessFunctions = place_record_set(this, "qxrsSalesProcessFunctions", "sales_salesprocessfunctions");
  // Loads everything like the process and phase sets, but leaves out
  // rsoDisableSelectRecordAfterOpen, so the selection after opening is not switched off for this
  // set.
  qxrsSalesProcessFunctions->SetOptions({rsoLoadAll});
  qxrsSalesProcessFunctions->SetOrderBy("descr");

  WorkFlowPlugin = place<TWorkFlowPlugin>(this, "WorkFlowPlugin");

  QXWorkFlowEnvironmentClassClient = place<TQXWorkFlowEnvironmentClassClient>(this, "QXWorkFlowEnvironmentClassClient");
  QXWorkFlowEnvironmentClassClient->AddEnvironmentClass(
      {"Auftrag",
       guid("{0C60401F-ADF0-4C34-A8D0-4BE769A729CF}"),
       "sales_sales",
       "sales_sales",
       {{"SALESID_FOCUSED", "INT@SALES_SALES.ID", "Ausgewählter Auftrag", ecvtFocusedID}}});
  // Here the two table texts differ, sales_positions and sales_pos, and the variable's type refers
  // to the second one, as SALES_POS.ID. For orders both texts are the same.
  QXWorkFlowEnvironmentClassClient->AddEnvironmentClass(
      {"Auftragsposition",
       guid("{B35FAB57-B435-4F84-8FA6-AD6DFE8691EB}"),
       "sales_positions",
       "sales_pos",
       {{"SALESPOSID_FOCUSED", "INT@SALES_POS.ID", "Ausgewählte Auftragsposition", ecvtFocusedID}}});

  FibuPlugin = place<TFibuPlugin>(this, "FibuPlugin");
  DocAdminPlugin = place<TDocAdminPlugin>(this, "DocAdminPlugin");

  PluginBillClientGlobal = place<TPluginBillClient>(this, "PluginBillClientGlobal");
  PluginBillClientGlobal->SetClientIdentifier(guid("{B44DFDD2-C092-492A-91E9-1749989444C7}"));
  // Bills are grouped by the salesid column, so the bills of one order belong together.
  PluginBillClientGlobal->SetBillGroupField("salesid");
  // Like the other event handlers below, this captures the bare module pointer. The component must
  // not fire the event once the module is destroyed.
  PluginBillClientGlobal->OnBillDeleted = [this](int64_t ABillID, const std::string& AIdent) {
    PluginBillClientDeleted(ABillID, AIdent);
  };

  WorkLoadPlugin = place<TWorkLoadPlugin>(this, "WorkLoadPlugin");
  QXSQLDeleteNotifyListener = place<TQXSQLDeleteNotifyListener>(this, "QXSQLDeleteNotifyListener");
  QXSQLDeleteNotifyListener->SetOnExecute([this](TQXSQLDeleteNotifyListener* Sender, IQXSQLDeleteNotify* AEvent) {
    QXSQLDeleteNotifyListenerExecute(Sender, AEvent);
  });

  QXXMLImportContainer = place<TQXXMLImportContainer>(this, "QXXMLImportContainer");
  // Maps names in the import data to tables. Only crm_order is added with true. Order details go
  // to sales_salesdetailrecords_qxxml, not to the sales_salesdetailrecords table that the field
  // categories use.
  QXXMLImportContainer->AddItem({"crm_order", "Aufträge", "sales_sales", true});
  QXXMLImportContainer->AddItem({"crm_orderposition", "Auftragsartikel", "sales_positions", false});
  QXXMLImportContainer->AddItem({"crm_orderdetail", "Auftragsdetail", "sales_salesdetailrecords_qxxml", false});

  ReportingPlugin = place<TReportingPlugin>(this, "ReportingPlugin");
  ReportingPlugin->SetIdentifier(guid("{3DCE0EA9-C722-46C8-B785-D094C29D041D}"));
  ReportingPlugin->SetEngineMissingMessage(kEngineMissingMessage);
  ReportingPlugin->AddTemplateSource({8050, "Auftragsliste", "0", false});

  qxrsSalesTemplates = place_record_set(this, "qxrsSalesTemplates", "sales_sales");
  // Templates are stored in sales_sales beside real orders and are told apart by saletype alone.
  // Get_SalesTemplateList and the template lookup by caption do not test the type themselves, so
  // they depend on this filter.
  qxrsSalesTemplates->GetFilters()->AddFilter("saletype", Variant(static_cast<int>(stTemplate)));

  ZOKArticleStockNotifyClient = place<TZOKArticleStockNotifyClient>(this, "ZOKArticleStockNotifyClient");
  ZOKArticleStockNotifyClient->AddNotifier({"Auftragsverwaltung", guid("{252C547C-7F70-40F0-BD76-AB9075D81B29}")});
  ZOKArticleStockNotifyClient->OnSupplierNotify = [this](TZOKArticleStockNotifyClient&,
                                                         const TZOKArticleStockNotifyItem& AItem,
                                                         const TZOKSupplierNotification& A) {
    // Spreads the notification over positional arguments. The three dates stand next to each
    // other, as do the two prices, so a changed order could still compile and mix up values. The
    // item is passed as a pointer to the caller's object.
    ZOKArticleStockNotifyClientSupplierNotify(&AItem, A.SourceIdent, A.ItemIdent, A.SupplierOrderDate,
                                              A.SupplierConfirmedShipDate, A.SupplierShipDate, A.BuyPriceExcl,
                                              A.BuyPriceIncl, A.TaxRateID, A.CurrencyID, A.HasValidBuyPrice);
  };

  QXFieldCategoriesOrderDetails = place<TQXFieldCategories>(this, "QXFieldCategoriesOrderDetails");
  QXFieldCategoriesOrderDetails->SetIdentifier(guid("{7EB6FCF6-2FC5-4C03-92FC-DE80CD833A37}"));
  QXFieldCategoriesOrderDetails->SetCaption("Felder Detaildatensätze Auftrag");
  QXFieldCategoriesOrderDetails->SetSchemaName("sales_salesdetailrecords");
  // The detail table is named for both the normal and the additional fields, so no second table is
  // involved, and categories are switched off on the next line.
  QXFieldCategoriesOrderDetails->SetAdvFieldsSchemaName("sales_salesdetailrecords");
  QXFieldCategoriesOrderDetails->SetCategoriesEnabled(false);

  QXLookupDataHandlerClient = place<TQXLookupDataHandlerClient>(this, "QXLookupDataHandlerClient");
  // Adds the lookups in table order, so the index of a restriction is its row in kLookupHandlers.
  for (const auto& row : kLookupHandlers)
    QXLookupDataHandlerClient->AddItem({guid(row.Identifier), row.SchemaName, row.FieldName});

  // The favourite positions are the rows of sales_positions that belong to no sales document.
  qxrsPositionFavourites = place_record_set(this, "qxrsPositionFavourites", "sales_positions");
  // The restriction matters to Get_FavouriteArticleIDByCaption, which searches a clone of this set
  // by descr and has no check of its own that a position is a favourite.
  qxrsPositionFavourites->GetFilters()->AddFilter("salesid", Variant(0), fmEQLT);

  QXFilterHandlerClientSupplierOrder = place<TQXFilterHandlerClient>(this, "QXFilterHandlerClientSupplierOrder");
  fill_filter_handlers(QXFilterHandlerClientSupplierOrder, kSupplierOrderFilterHandlers);

  PluginRights = place<TPluginRights>(this, "PluginRights");
  // A right's number is 100 plus its place in the table: "Auslastungsplanung" is 100, "Optionen"
  // 101 and "Artikelauswahl" 106. Reordering the table would change what an existing number
  // grants, so new subjects belong at the end.
  for (int i = 0; i < static_cast<int>(std::size(kRightSubjects)); ++i)
    PluginRights->AddRight(
        {100 + i, std::string("Zugriff auf \"") + kRightSubjects[i] + "\" im Artikeleditier-Fenster"});

  NumberCirclesPlugin = place<TNumberCirclesPlugin>(this, "NumberCirclesPlugin");

  // Orders and positions each get a macro component with its own table and identifier; the
  // settings are otherwise alike.
  QXMacrosSales = place<TQXMacros>(this, "QXMacrosSales");
  QXMacrosSales->SetCaption("Aufträge");
  QXMacrosSales->SetSchemaName("sales_sales");
  QXMacrosSales->SetRegisterMacros(true);
  QXMacrosSales->SetIdentifier(guid("{20D41AD6-8A00-4A91-8FDC-1ED9A021D0EB}"));

  QXMacrosSalesPositions = place<TQXMacros>(this, "QXMacrosSalesPositions");
  QXMacrosSalesPositions->SetCaption("Auftragspositionen");
  QXMacrosSalesPositions->SetSchemaName("sales_positions");
  QXMacrosSalesPositions->SetRegisterMacros(true);
  QXMacrosSalesPositions->SetIdentifier(guid("{8EF35E23-F56C-4F6B-8ABC-B35BCBB29AF6}"));

  TranslationsPlugin = place<TTranslationsPlugin>(this, "TranslationsPlugin");

  QXUserFieldTypeClassClient = place<TQXUserFieldTypeClassClient>(this, "QXUserFieldTypeClassClient");
  // The identifier at the end of the type text is the second row of kLookupHandlers, which links
  // the user field to that lookup. It is plain text here, so guid() does not check it.
  QXUserFieldTypeClassClient->AddFieldType(
      {"Verknüpfung auf Aufträge", "@L;sales_sales;2;{27A4934B-BE74-4958-8B7E-7BD7F7FC5F63}"});

  QXACLDataTableController = place<TQXACLDataTableController>(this, "QXACLDataTableController");
  // The four columns are given by name and have to match sales_sales. The function table after it
  // is added without columns.
  QXACLDataTableController->AddTable(
      {"sales_sales", "Aufträge", {"customerid", "sellerid", "salesopyprocessid", "salesopyphaseid"}});
  QXACLDataTableController->AddTable({"sales_salesprocessfunctions", "Auftragsfunktionen", {}});

  // Besides the delivery source, this component works out the offer success state when an order's
  // response type changes, so it must exist before orders are edited.
  CRMPlugin = place<TCRMPlugin>(this, "CRMPlugin");
  CRMPlugin->AddDeliverySource(TCRMDeliverySource{});

  // Field changes are passed to this component without a null check, so it too has to be in place
  // before the first change is reported.
  QXSalesChangeHandlerClient = place<TQXSalesChangeHandlerClient>(this, "QXSalesChangeHandlerClient");

  QXFilterHandlerClientBill = place<TQXFilterHandlerClient>(this, "QXFilterHandlerClientBill");
  fill_filter_handlers(QXFilterHandlerClientBill, kBillFilterHandlers);

  QXWorkFlowActionClient = place<TQXWorkFlowActionClient>(this, "QXWorkFlowActionClient");
  // AWorkFlowActionState is a reference handed straight through, so what the handler writes to it
  // reaches the workflow. The sending client is dropped because the handler does not take it.
  QXWorkFlowActionClient->OnExecute = [this](TQXWorkFlowActionClient&, const TQXWorkFlowAction& AItem,
                                             IQXWorkFlowTask* ATask, const TNamedVariantList& AActionConfigData,
                                             const TQXWorkFlowNode& AWorkFlowNode, std::string& AWorkFlowActionState) {
    QXWorkFlowActionClientExecute(AItem, ATask, AActionConfigData, AWorkFlowNode, AWorkFlowActionState);
  };

  ExtFuncBaseServerPublisher = place<TExtFuncBaseServerPublisher>(this, "ExtFuncBaseServerPublisher");
  // The last four parameters are references: the handler gives its answer by writing the command
  // text, command data, data file and result into the caller's variables.
  ExtFuncBaseServerPublisher->SetOnClientRequest(
      [this](TExtFuncBaseServerPublisher* Sender, const std::string& AInData, int32_t AInCommandData,
             std::string& AOutCommandText, int32_t& AOutCommandData, std::string& OutDataFile, bool& AResult) {
        ExtFuncBaseServerPublisherClientRequest(Sender, AInData, AInCommandData, AOutCommandText, AOutCommandData,
                                                OutDataFile, AResult);
      });

  QXMUSServerSendCommand = place<TQXMUSServerSendCommand>(this, "QXMUSServerSendCommand");

  ZOKTableActionHandlerClient = place<TZOKTableActionHandlerClient>(this, "ZOKTableActionHandlerClient");
  // Offers three actions on sales_sales under one identifier: quick adding of favourites, showing
  // a record and searching for one.
  ZOKTableActionHandlerClient->AddHandler({"Auftrag",
                                           guid("{CFC8CEE8-C4DC-4928-AEE4-4D4FA627DE42}"),
                                           "sales_sales",
                                           {tatQuickAddFavourites, tatShowRecord, tatSearchRecord}});
}

}  // namespace qx
