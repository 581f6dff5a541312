/*
 * Builds the in-memory model of sales process functions from the database and runs those functions
 * on sales documents. LoadSalesProcessFunctions turns rows into items grouped by process and
 * announces them as workflow actions, template sources, delivery sources and bill report types.
 * RunSalesFunction takes one item and, by its kind, updates the document's dates, counter, stock
 * state and phase with scripts called around that, delivers a report or creates a bill. Items are
 * shared by raw pointer, so a reload requested during a run waits until the outermost
 * TSalesFunctionRun ends.
 */
#include <algorithm>
#include <string>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/main_interface.h"
#include "host/recordset.h"
#include "host/services/addresses.h"
#include "host/services/bill_client.h"
#include "host/services/crm.h"
#include "host/services/doc_admin.h"
#include "host/services/macros.h"
#include "host/services/sales_change_handler.h"
#include "host/services/server_commands.h"
#include "host/services/translations.h"
#include "host/services/workflow.h"
#include "host/zok_lang.h"
#include "model/sales_item.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "module/dm_zok_sales_main.h"
#include "services/create_bill_helper.h"

namespace qx {

namespace {

constexpr const char* kSalesTable = "sales_sales";

// ATemplate with each "%s" replaced by the next of AArguments.
std::string format_text(const std::string& ATemplate, std::initializer_list<std::string> AArguments) {
  // Other percent signs are copied as they are. A placeholder with no argument left vanishes, and
  // surplus arguments are ignored: "%s of %s" with {"7"} gives "7 of ".
  std::string out;
  auto argument = AArguments.begin();
  for (size_t i = 0; i < ATemplate.size(); ++i) {
    if (ATemplate[i] == '%' && i + 1 < ATemplate.size() && ATemplate[i + 1] == 's') {
      if (argument != AArguments.end()) out += *argument++;
      ++i;
    } else {
      out += ATemplate[i];
    }
  }
  return out;
}

// The largest "lastchangedtsp" of the records; MinDateTime without the column or records.
TDateTime change_stamp(TQXRecordSet& ARecordSet) {
  TDateTime stamp = MinDateTime;
  if (!ARecordSet.GetHasSchemaField("lastchangedtsp")) return stamp;
  for (int32_t i = 0; i < ARecordSet.GetRecordCount(); ++i) {
    const TDateTime value = ARecordSet.ValueByName(i, "lastchangedtsp").GetAsDateTime();
    if (value > stamp) stamp = value;
  }
  return stamp;
}

// When a phase moves, by mode: the rule of TSalesPhaseUpdateMode.
bool phase_moves(TSalesPhaseUpdateMode AMode, int32_t ACurrent, int32_t ATarget) {
  // The numbers are sort orders, not phase IDs. From 20 to 30, sumOnlyUp, sumSameOrUp,
  // sumNotSameLevel and sumAllways move; from 20 to 20 only sumSameOrUp, sumSameOrDown and
  // sumAllways do.
  switch (AMode) {
    case sumOnlyUp: return ACurrent < ATarget;
    case sumOnlyDown: return ACurrent > ATarget;
    case sumSameOrUp: return ACurrent <= ATarget;
    case sumSameOrDown: return ACurrent >= ATarget;
    case sumNotSameLevel: return ACurrent != ATarget;
    case sumAllways: return true;
  }
  // Modes are cast unchecked from database numbers, so a value outside the enum can get here; it
  // leaves the phase as it is.
  return false;
}

// A date field is written when it holds no date or the function overrides dates.
bool date_field_open(TSalesItem* ASalesItem, const std::string& AField, bool AOverride) {
  const TDateTime current = VarToDateTimeDef(ASalesItem->GetValueByName(AField)->AsVariant(), MinDateTime);
  return !IsDateSet(current) || AOverride;
}

// An unset date is stored as null, not as a minimum date, so date_field_open finds the field open
// the next time.
void write_date(TSalesItem* ASalesItem, const std::string& AField, TDateTime AValue) {
  if (IsDateSet(AValue))
    ASalesItem->GetValueByName(AField)->SetAsDateTime(AValue);
  else
    ASalesItem->GetValueByName(AField)->SetAsVariant(Variant::Null());
}

// The document as the record its scripts and handlers see.
IQXTreeDataRecord* record_of(TSalesItem* ASalesItem) { return static_cast<IQXTreeDataRecord*>(ASalesItem); }

// The call-back client of a sales document's delivery: which document and function it reports on.
class TCRMSalesItemAddressDeliveryCallBackClient : public TCRMAddressDeliveryCallBackClient {
 public:
  // Neither pointer is owned. DeliverSalesFunctionReport sets both, and its call-backs read them
  // after casting the sender back to this class.
  TSalesItem* SalesItem = nullptr;
  TSalesFunctionItem* SalesFunctionItem = nullptr;
};

}  // namespace

// Brings the record set up to date, then rebuilds the whole model only if the largest change stamp
// differs from that of the last build. AForceReload takes precedence over ACheckForRefresh; with
// neither, the rows are read only if the record set is not open yet. Each normal way out commits
// the unit.
void TdmZOKSalesMain::LoadSalesProcessFunctions(bool AForceReload, bool ACheckForRefresh) {
  // Reads only; held for the database's lock (a run on another thread ends first).
  THostTransaction unit;
  // A running function may hold an item out of FSalesProcessReportList, which the rebuild below
  // clears. The request is therefore only noted, and the destructor of the outermost
  // TSalesFunctionRun carries it out.
  if (FSalesFunctionRunDepth > 0) {
    FSalesFunctionsReloadPending = true;
    unit.Commit();
    return;
  }
  if (AForceReload)
    qxrsSalesProcessFunctions->CheckForRefresh(TZOKDBRefreshCheckModes{rcmForceReload}, true);
  else if (ACheckForRefresh)
    qxrsSalesProcessFunctions->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  if (!qxrsSalesProcessFunctions->GetActive()) qxrsSalesProcessFunctions->Open();

  const TDateTime stamp = change_stamp(*qxrsSalesProcessFunctions);
  // With an unchanged stamp the existing items stay in place, and so do the pointers that actions,
  // sources and report types hold to them.
  if (stamp == FSalesProcessFunctionsLastChangeDate) {
    unit.Commit();
    return;
  }
  // Taken before the stamp is overwritten at the end; it decides below whether the new plugins are
  // registered with the host at once.
  const bool loaded_before = IsDateSet(FSalesProcessFunctionsLastChangeDate);

  // The actions hold item pointers in DataObject, so they are cleared before the list that the
  // items belong to.
  CRMPlugin->ClearDeliverySources();
  QXWorkFlowActionClient->ClearActions();
  FSalesProcessReportList->Clear();
  // Counts rebuilds only: a call that is put off or finds the same stamp leaves it unchanged.
  ++FSalesProcessFunctionsGeneration;

  TQXRecordSet& rs = *qxrsSalesProcessFunctions;
  for (int32_t i = 0; i < rs.GetRecordCount(); ++i) {
    const int64_t process_id = rs.ValueByName(i, "salesopyprocessid").GetRealValue();
    TSalesProcessFunction* entry = FSalesProcessReportList->BySalesProcessID(process_id);
    const std::string field_category = GetFieldCategoryBySalesProcessID(process_id);
    if (!entry) {
      // Rows of one process share an entry, created at the first of them. A process without a
      // field category gets no entry, so its rows are skipped and yield neither item nor action.
      if (field_category.empty()) continue;
      entry = FSalesProcessReportList->Add(process_id);
      // The category identifies both the report plugin and the bill client. Delivery sources name
      // their reporting plugin by the same text, so the two have to stay equal.
      entry->ReportPlugin()->SetIdentifierText(field_category);
      entry->ReportPlugin()->SetCaption(std::to_string(process_id));
      entry->BillClient()->SetIdentifierText(field_category);
      entry->BillClient()->SetCaption(std::to_string(process_id));
    }

    TSalesFunctionItem* item = entry->Functions().Add();
    item->DBID = rs.GetDBIDByRecNo(i);
    item->SetProcessesFunction(
        static_cast<TSalesProcessesFunction>(rs.ValueByName(i, "processfunction").GetRealValue()));
    item->Caption = rs.ValueByName(i, "descr").GetAsString();
    item->SalesProcessFunctionID = item->DBID;
    item->SalesProcessPhaseID = rs.ValueByName(i, "salesopyphaseid").GetRealValue();
    item->SalesPhaseUpdateMode =
        static_cast<TSalesPhaseUpdateMode>(rs.ValueByName(i, "salesphaseupdatemode").GetRealValue());
    item->ExecuteDateFieldName = rs.ValueByName(i, "field_executeddate").GetAsString();
    item->ValidToFieldName = rs.ValueByName(i, "field_validtofield").GetAsString();
    item->ValidToDateModifier = static_cast<TDateModifier>(rs.ValueByName(i, "field_validtomodifier").GetRealValue());
    // Kept with its fraction here; ProcessSalesFunction cuts it to whole days.
    item->ValidToDayOffset = rs.ValueByName(i, "validtodaysoffset").GetAsFloat();
    // This identifier ties the item to its action, template source, report type and delivery
    // source. DeliverSalesFunctionReport also uses it to look up the preset of an address.
    item->Identifier = rs.ValueByName(i, "globalrecuid").GetAsString();
    item->OverrideDateFields = rs.ValueByName(i, "overridedatefields").GetAsBoolean();
    item->DeliveryAddressFieldName = rs.ValueByName(i, "field_deliveryaddress").GetAsString();
    item->CorrespondenceAddressField = rs.ValueByName(i, "field_correspaddress").GetAsString();
    item->GlobalImageIndex = static_cast<int32_t>(rs.ValueByName(i, "globalimageindex").GetRealValue());
    item->StockStateUpdateMode =
        static_cast<TStockStateUpdateMode>(rs.ValueByName(i, "stockstateupdatemodeid").GetRealValue());
    item->MenuViewLevel =
        static_cast<TSalesProcessesFunctionMenuViewLevel>(rs.ValueByName(i, "menuviewlevel").GetRealValue());
    item->UseSalesNumberAsBillNumber = rs.ValueByName(i, "usesalesnoasbillno").GetAsBoolean();
    item->SystemScriptMethodName = rs.ValueByName(i, "systemscriptmethodname").GetAsString();
    item->SystemScriptTypeName = rs.ValueByName(i, "systemscripttypename").GetAsString();
    item->DeliveryTitle = rs.ValueByName(i, "deliverytitle").GetAsString();
    item->BillPayedSalesProcessPhaseID = rs.ValueByName(i, "billpayedsalesopyphaseid").GetRealValue();
    item->BillPayedSalesPhaseUpdateMode =
        static_cast<TSalesPhaseUpdateMode>(rs.ValueByName(i, "billpayedsalesphaseupdatemode").GetRealValue());
    item->ReloadFromDB = rs.ValueByName(i, "reloadfromdb").GetAsBoolean();
    item->CustomerAccountAddressField = rs.ValueByName(i, "field_custaccaddress").GetAsString();
    item->VersionCounterField = rs.ValueByName(i, "field_versioncounter").GetAsString();
    item->ReportLanguageID = static_cast<int32_t>(rs.ValueByName(i, "reportlanguageid").GetRealValue());

    TQXWorkFlowAction action;
    action.Caption = item->Caption;
    action.Identifier = item->Identifier;
    action.Options = 3;
    action.SetupCaption = siLang->GetText("IDS_IDSWFASC");
    action.DataObject = item;
    action.CategoryCaption = format_text(siLang->GetText("IDS_WFFCAT"), {std::to_string(process_id)});
    action.ImageIndex = item->GlobalImageIndex;
    action.ResultStates = {{"GO", siLang->GetText("IDS_WFASGO")}, {"FAILED", siLang->GetText("IDS_WFASFAILED")}};
    QXWorkFlowActionClient->AddAction(action);

    // Whatever its kind, the item is a workflow action by now; reports and bills need more.
    // spfReportCRMDelivery gets a template source just as spfReport does, plus a delivery source
    // that refers to that template by the same identifier.
    switch (item->ProcessesFunction) {
      case spfReport:
      case spfReportCRMDelivery: {
        TTemplateSource source;
        source.Caption = item->Caption;
        source.Number = 8000;
        source.Identifier = item->Identifier;
        source.Identifier2 = item->Identifier;
        source.DataObject = item;
        const int index = entry->ReportPlugin()->AddTemplateSource(source);
        item->TemplateSource = &entry->ReportPlugin()->TemplateSources()[static_cast<size_t>(index)];
        if (item->ProcessesFunction == spfReportCRMDelivery) {
          TCRMDeliverySource delivery;
          delivery.Caption = std::to_string(process_id) + " - " + item->Caption;
          delivery.Identifier = item->Identifier;
          delivery.TemplateIdentifier = item->Identifier;
          delivery.ReportingPluginIdentifier = field_category;
          delivery.TableName = kSalesTable;
          delivery.Options = 1;
          delivery.BoolOptions[3] = true;
          CRMPlugin->AddDeliverySource(delivery);
        }
        break;
      }
      case spfBill: {
        TReportType type;
        type.Caption = item->Caption;
        type.Number = 8001;
        type.Identifier = item->Identifier;
        type.DataObject = item;
        type.TableName = kSalesTable;
        // Each entry has the form identifier=caption. PluginBillClientGlobalGetPaymentTermFactor
        // compares against these same two identifiers, so a change here has to be made there too.
        type.PaymentTermFactors = {"{18934984-2CE3-453A-9C54-7D6B0ECF99F7}=" + siLang->GetText("IDS_PFPERSALES"),
                                   "{36C458B3-6853-4BA8-B351-DC5C61462B1F}=" + siLang->GetText("IDS_PFPERDETCOUNT")};
        const int index = entry->BillClient()->AddReportType(type);
        item->ReportType = &entry->BillClient()->ReportTypes()[static_cast<size_t>(index)];
        break;
      }
      default: break;
    }
  }
  // Template sources and report types live in vectors that grew while they were added: the items
  // take their addresses again now that the lists are complete.
  for (int32_t p = 0; p < FSalesProcessReportList->Count(); ++p) {
    TSalesProcessFunction* entry = FSalesProcessReportList->GetItem(p);
    for (int32_t f = 0; f < entry->Functions().Count(); ++f) {
      TSalesFunctionItem* item = entry->Functions().GetItem(f);
      // Template sources are looked up again by identifier, report types by the item pointer they
      // carry in DataObject.
      if (item->TemplateSource) item->TemplateSource = entry->ReportPlugin()->FindTemplateSource(item->Identifier);
      if (item->ReportType)
        for (const TReportType& type : entry->BillClient()->ReportTypes())
          if (type.DataObject == item) item->ReportType = &type;
    }
    // The bill events of the process's bills.
    TPluginBillClient* bill_client = entry->BillClient();
    // The handlers are assigned before ListenToBillEvents, so they are in place when the first
    // event arrives. They capture this module by pointer, which therefore has to live as long as
    // they can be called.
    bill_client->OnBillDeleted = [this](int64_t ABillID, const std::string& AIdent) {
      PluginBillClientDeleted(ABillID, AIdent);
    };
    bill_client->OnBillPayed = [this](int64_t ABillID, TDateTime APayedDate, const std::string& AIdent) {
      PluginBillClientBillPayed(ABillID, APayedDate, AIdent);
    };
    bill_client->OnReportCustomFilter = [this](int64_t ABillID, IReportItemQueryItem* AReportQuery,
                                               IReportEngineData* AReportEngineData) {
      PluginBillClientReportCustomFilter(ABillID, AReportQuery, AReportEngineData);
    };
    bill_client->ListenToBillEvents();
    entry->ReportPlugin()->OnCustomFilter = [this](TReportingPlugin* Sender, int32_t ANumber,
                                                   IReportItemQueryItem* AReportQuery,
                                                   IReportEngineData* AReportEngineData) {
      ReportingPluginSalesCustomFilter(Sender, ANumber, AReportQuery, AReportEngineData);
    };
    // Until start-up is done, a load with no earlier change stamp registers nothing here. A
    // rebuild, or a load after start-up, registers the plugins at once, and the delivery sources
    // follow after the loop.
    if (FAfterStartUpDone || loaded_before) {
      entry->ReportPlugin()->RegisterWithHost();
      entry->BillClient()->RegisterWithHost();
    }
  }
  if (FAfterStartUpDone || loaded_before) CRMPlugin->RegisterWithHost();
  // Set only once the model is complete: if an exception leaves the method earlier, the old stamp
  // stays and the next load builds again.
  FSalesProcessFunctionsLastChangeDate = stamp;
  unit.Commit();
}

// Runs can nest. The depth counts them, and the one whose destructor brings it back to 0 carries
// out a pending reload.
TdmZOKSalesMain::TSalesFunctionRun::TSalesFunctionRun(TdmZOKSalesMain& AModule) : FModule(AModule) {
  ++FModule.FSalesFunctionRunDepth;
}

// Marked noexcept(false) because the commit at the end may throw, and that error has to reach the
// caller instead of ending the program.
TdmZOKSalesMain::TSalesFunctionRun::~TSalesFunctionRun() noexcept(false) {
  // The depth is lowered first; otherwise LoadSalesProcessFunctions would still see a run and put
  // the reload off again. The flag is cleared before the attempt and set again if it fails, so the
  // end of the next outermost run tries once more. A failed reload does not fail the run.
  if (--FModule.FSalesFunctionRunDepth == 0 && FModule.FSalesFunctionsReloadPending) {
    FModule.FSalesFunctionsReloadPending = false;
    try {
      FModule.LoadSalesProcessFunctions(true, true);
    } catch (...) {
      // The next load catches up.
      FModule.FSalesFunctionsReloadPending = true;
    }
  }
  // A run left by a failure keeps none of its writes; otherwise they go into the caller's unit, or
  // are stored here when there is none, where a failing commit is the run's error.
  if (std::uncaught_exceptions() > FExceptions) {
    // This branch runs while another exception unwinds the stack. A second one leaving the
    // destructor would terminate the program, so a rollback error is swallowed and the first error
    // goes on to the caller.
    try {
      FUnit.Rollback();
    } catch (...) {
    }
    return;
  }
  FUnit.Commit();
}

// Refreshes this process first, then sends the server a command. The command goes out whether or
// not the check found a change, but only over an active connection and not from application kind
// 3.
void TdmZOKSalesMain::InvalidateSalesProcessFunctions() {
  LoadSalesProcessFunctions(false, true);
  IMainInterface* main = GetMainInterface();
  if (!main) return;
  IntfPtr<IQXServerConnection> connection = main->Get_Connection();
  if (connection && connection->Get_Active() && main->Get_ApplicationKind() != 3) {
    QXMUSServerSendCommand->SetCommandData(0);
    QXMUSServerSendCommand->Send();
  }
}

void TdmZOKSalesMain::FillSystemScriptValueListData() {
  std::vector<std::string> names;
  if (IMainInterface* main = GetMainInterface()) {
    const std::string name_space = main->Get_TableScriptNamespace(kSalesTable);
    // Only methods taking a record and an integer are offered. These are the arguments
    // RunSalesScriptMethod passes when it gets no function item, which is how ProcessSalesFunction
    // calls the method chosen here.
    if (main->Get_SystemScriptExists(name_space) && main->Get_SystemScriptCompiled(name_space))
      names = main->Get_SystemScriptMethodNames(name_space, {"DIQXDataRecordEx", "Integer"});
  }
  // The empty first entry stands for no method, a name RunSalesScriptMethod ignores. Methods A and
  // B give "\nA\nB"; if the script is missing or not compiled, the text is empty.
  names.insert(names.begin(), std::string());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? "\n" : "") + names[i];
  GetDBFieldSchema()->SetFieldListData("sales_salesprocessfunctions", "systemscriptmethodname", text, true);
}

void TdmZOKSalesMain::RunSalesScriptMethod(const std::string& AMethodName, TSalesItem* ASalesItem,
                                           TSalesFunctionItem* AFuncItem) {
  IMainInterface* main = GetMainInterface();
  // Scripts are optional: an empty name, or a method the script does not have, ends the call
  // without an error.
  if (!main || AMethodName.empty()) return;
  const std::string name_space = main->Get_TableScriptNamespace(kSalesTable);
  if (!main->Do_FindSystemScriptMethod(name_space, AMethodName)) return;
  // The function item and the record go as interfaces at their positions; the values there are
  // placeholders.
  TNamedVariantList params;
  TScriptInterfaceArgs interfaces;
  // With a function item the arguments are item, record, 0; without one they are record, 0.
  // params.Count() is read before the matching Add, so each interface gets the index of its own
  // placeholder. Swapping the two calls would shift it by one.
  if (AFuncItem) {
    interfaces.emplace_back(params.Count(), IntfPtr<IInterface>(static_cast<ISalesFunctionItem*>(AFuncItem)));
    params.Add(Variant(0));
  }
  interfaces.emplace_back(params.Count(), IntfPtr<IInterface>(static_cast<IQXDataRecordEx*>(record_of(ASalesItem))));
  params.Add(Variant(0));
  params.Add(Variant(0));
  main->Do_RunSystemScriptMethod(name_space, AMethodName, params, interfaces);
}

// Both documents are checked before the script is looked up, so a null one raises an error even
// where no script exists. The script receives the sales document at position 0 and the bill at
// position 1.
void TdmZOKSalesMain::AfterSalesBillCreatedFunction(TSalesItem* ASalesItem, TSalesItem* ABillItem) {
  if (!ASalesItem) throw Exception("AfterSalesBillCreatedFunction: ASalesItem not assigned");
  if (!ABillItem) throw Exception("AfterSalesBillCreatedFunction: ABillItem not assigned");
  IMainInterface* main = GetMainInterface();
  if (!main) return;
  const std::string name_space = main->Get_TableScriptNamespace(kSalesTable);
  if (!main->Do_FindSystemScriptMethod(name_space, "DoSalesAfterBillCreated")) return;
  TNamedVariantList params;
  TScriptInterfaceArgs interfaces;
  for (TSalesItem* item : {ASalesItem, ABillItem}) {
    interfaces.emplace_back(params.Count(), IntfPtr<IInterface>(static_cast<IQXDataRecordEx*>(record_of(item))));
    params.Add(Variant(0));
  }
  main->Do_RunSystemScriptMethod(name_space, "DoSalesAfterBillCreated", params, interfaces);
}

// Finds the function by the document's process and the identifier, then hands over to the overload
// that takes the item. A null document, a process without an entry and an unknown identifier all
// end in the same IDS_NOFOS exception.
bool TdmZOKSalesMain::CreateNewBill(TSalesItem* ASalesItem, const std::string& AFunctionItemIdent, bool AShowForm,
                                    ISalesPositionDataSource* ASenderView, IInterface* ACRMDeliverBillCallBack) {
  TSalesProcessFunction* entry = ASalesItem ? FSalesProcessReportList->BySalesProcessID(VarToIntDef(
                                                  ASalesItem->GetValueByName("salesopyprocessid")->AsVariant(), 0))
                                            : nullptr;
  TSalesFunctionItem* item = entry ? entry->Functions().GetFunctionByIdent(AFunctionItemIdent) : nullptr;
  if (!item) throw Exception(siLang->GetText("IDS_NOFOS"));
  return CreateNewBill(ASalesItem, item, ASenderView, ACRMDeliverBillCallBack, AShowForm);
}

bool TdmZOKSalesMain::CreateNewBill(TSalesItem* ASalesItem, TSalesFunctionItem* AFunctionItem,
                                    ISalesPositionDataSource* ASenderView, IInterface* ACRMDeliverBillCallBack,
                                    bool AShowForm) {
  if (AShowForm) return false;
  // The helper needs both the function item and the document before CreateBill. No bill date is
  // passed here, unlike in RunSalesFunction.
  IntfPtr<TCreateBillHelper> helper(new TCreateBillHelper(*this));
  helper->SetFunctionItem(AFunctionItem);
  helper->SetSalesItem(ASalesItem);
  helper->CreateBill();
  return helper->SaveBill(false, "", false);
}

void TdmZOKSalesMain::BeforeProcessSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem) {
  RunSalesScriptMethod("DoBeforeSalesProcessFunction", ASalesItem, AFuncItem);
}

// Reached directly from RunSalesFunction or, when a report is delivered, through the delivery's
// OnDeliveryDone call-back.
void TdmZOKSalesMain::AfterProcessSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem) {
  RunSalesScriptMethod("DoAfterSalesProcessFunction", ASalesItem, AFuncItem);
}

// Field updates come first, so scripts and change handlers see the new dates, counter, stock state
// and phase. Saving comes last, so that what they write into the record is stored too.
void TdmZOKSalesMain::ProcessSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem,
                                           TDateTime AProcessDate, bool ASave) {
  if (!AFuncItem->ExecuteDateFieldName.empty() &&
      date_field_open(ASalesItem, AFuncItem->ExecuteDateFieldName, AFuncItem->OverrideDateFields))
    write_date(ASalesItem, AFuncItem->ExecuteDateFieldName, AProcessDate);

  if (!AFuncItem->ValidToFieldName.empty() &&
      date_field_open(ASalesItem, AFuncItem->ValidToFieldName, AFuncItem->OverrideDateFields)) {
    // An offset of 14.9 adds 14 days, and -1.5 takes off 1. The modifier then works on the shifted
    // date, not on AProcessDate itself.
    const int64_t days = static_cast<int64_t>(AFuncItem->ValidToDayOffset);  // truncated toward zero
    const TDateTime valid_to = ApplyDateModifier(AFuncItem->ValidToDateModifier, IncDay(AProcessDate, days));
    write_date(ASalesItem, AFuncItem->ValidToFieldName, valid_to);
  }

  // Goes up by one with each run of the function; OverrideDateFields has no say here.
  if (!AFuncItem->VersionCounterField.empty()) {
    TRecordFieldValue* counter = ASalesItem->GetValueByName(AFuncItem->VersionCounterField);
    counter->SetAsInteger(counter->AsInteger() + 1);
  }

  // Only the two IfNotBooked modes look at the current state: they leave 3 alone and turn anything
  // else into 2 or 0. The Allways modes overwrite 3 as well.
  TRecordFieldValue* stock = ASalesItem->GetValueByName("stockstateid");
  const int32_t stock_state = stock->AsInteger();
  switch (AFuncItem->StockStateUpdateMode) {
    case ssumNoChange: break;
    case ssumAllwaysBookBackStock: stock->SetAsInteger(0); break;
    case ssumAllwaysReserveStock: stock->SetAsInteger(2); break;
    case ssumAllwaysBookStock: stock->SetAsInteger(3); break;
    case ssumReserveIfNotBooked:
      if (stock_state != 3) stock->SetAsInteger(2);
      break;
    case ssumBookBackIfNotBooked:
      if (stock_state != 3) stock->SetAsInteger(0);
      break;
  }

  ApplySalesPhaseUpdate(ASalesItem, AFuncItem->SalesPhaseUpdateMode, AFuncItem->SalesProcessPhaseID);

  // The function's own script method gets no function item, which matches the signature offered by
  // FillSystemScriptValueListData. The general DoSalesProcessFunction method runs after it and
  // does get the item.
  RunSalesScriptMethod(AFuncItem->SystemScriptMethodName, ASalesItem, nullptr);
  RunSalesScriptMethod("DoSalesProcessFunction", ASalesItem, AFuncItem);

  QXSalesChangeHandlerClient->ProcessSalesFunction(record_of(ASalesItem), AFuncItem, AProcessDate);

  // A document without a storage keeps its changes in memory only, even when ASave is true.
  if (ASave && ASalesItem->Storage()) ASalesItem->Storage()->Save(ASalesItem, true);
}

// Returns whether the phase was written, which the bill payment handler uses to decide on saving.
// A target ID of 0 or less changes nothing. If the current phase has sort order 10 and the target
// 30, sumOnlyUp writes the target and sumOnlyDown returns false.
bool TdmZOKSalesMain::ApplySalesPhaseUpdate(TSalesItem* ASalesItem, TSalesPhaseUpdateMode AMode,
                                            int64_t ATargetPhaseID) {
  if (ATargetPhaseID <= 0) return false;
  const int32_t target = GetSalesPhaseSortOrder(ATargetPhaseID);
  const int32_t current =
      GetSalesPhaseSortOrder(VarToIntDef(ASalesItem->GetValueByName("salesopyphaseid")->AsVariant(), 0));
  if (!phase_moves(AMode, current, target)) return false;
  ASalesItem->GetValueByName("salesopyphaseid")->SetAsInt64(ATargetPhaseID);
  return true;
}

// Falls back to the customer when the delivery field is empty and writes that address into the
// document. A correspondence address, if set, is returned instead. With delivery 0, customer 42
// and correspondence 77, the field becomes 42, the result is 77 and the flag is true; without the
// 77 the result is 42 and the flag false.
int64_t TdmZOKSalesMain::GetSalesItemDeliveryAddressID(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem,
                                                       bool& AHasSeparatedCorrepAdr) {
  TRecordFieldValue* delivery = ASalesItem->GetValueByName(AFuncItem->DeliveryAddressFieldName);
  int64_t address = VarToIntDef(delivery->AsVariant(), 0);
  if (address <= 0) {
    address = VarToIntDef(ASalesItem->GetValueByName("customerid")->AsVariant(), 0);
    delivery->SetAsInt64(address);
  }
  if (!AFuncItem->CorrespondenceAddressField.empty()) {
    const int64_t correspondence =
        VarToIntDef(ASalesItem->GetValueByName(AFuncItem->CorrespondenceAddressField)->AsVariant(), 0);
    if (correspondence > 0) {
      AHasSeparatedCorrepAdr = true;
      return correspondence;
    }
  }
  AHasSeparatedCorrepAdr = false;
  return address;
}

bool TdmZOKSalesMain::DeliverSalesFunctionReport(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem,
                                                 const std::string& ADeliveryPresetIdent, bool AUseAddressPreset) {
  // Has to come before the address lookup, which reads the field of this name without testing for
  // an empty one.
  if (AFuncItem->DeliveryAddressFieldName.empty())
    throw EQXUserMessageException(siLang->GetText("IDS_NOZOKADR"), "IDS_NOZOKADR");
  bool separated = false;
  const int64_t address = GetSalesItemDeliveryAddressID(ASalesItem, AFuncItem, separated);
  if (address <= 0) throw EQXUserMessageException(siLang->GetText("IDS_NOCUSTADRE"), "IDS_NOCUSTADRE");

  TSalesProcessFunction* entry = AFuncItem->Owner() ? AFuncItem->Owner()->Owner() : nullptr;
  TReportingPlugin* reporting = entry ? entry->ReportPlugin() : nullptr;
  // Lives on the stack and is handed over by address. It is declared before the delivery, so it is
  // destroyed after it and stays valid for the call-backs during Execute.
  TCRMSalesItemAddressDeliveryCallBackClient client;
  client.SalesItem = ASalesItem;
  client.SalesFunctionItem = AFuncItem;
  std::unique_ptr<TCRMDelivery> delivery = CRMPlugin->CreateDelivery(reporting, &client);

  IMainInterface* main = GetMainInterface();
  IntfPtr<IQXServerConnection> connection = main ? main->Get_Connection() : nullptr;
  // Needs an active connection and an application kind other than 3; without a main interface the
  // delivery is not interactive.
  delivery->Interactive = main && main->Get_ApplicationKind() != 3 && connection && connection->Get_Active();
  delivery->Option2 = true;
  delivery->ReportTemplateIdentifier = AFuncItem->TemplateSource ? AFuncItem->TemplateSource->Identifier : "";
  delivery->Caption = AFuncItem->Caption;

  client.OnAddFileFromReport = [reporting](TCRMAddressDeliveryCallBackClient& Sender, const std::string& AFileName) {
    Sender.AddFileFromReport(reporting, AFileName);
  };
  client.OnDocumentCreated = [this](TCRMAddressDeliveryCallBackClient& Sender, int64_t ADocumentID) {
    auto& own = static_cast<TCRMSalesItemAddressDeliveryCallBackClient&>(Sender);
    // The cast holds because the client handed to CreateDelivery is of this class. A document
    // without a positive ID has no record to link to, so it gets no link.
    if (own.SalesItem && own.SalesItem->DBID() > 0)
      DocAdminPlugin->AddRessourceLink(SalesRessourceIdent(), ADocumentID, own.SalesItem->DBID());
  };
  // This is the after-step of a delivered function; RunSalesFunction does not call it itself in
  // that case.
  client.OnDeliveryDone = [this](TCRMAddressDeliveryCallBackClient& Sender) {
    auto& own = static_cast<TCRMSalesItemAddressDeliveryCallBackClient&>(Sender);
    AfterProcessSalesFunction(own.SalesItem, own.SalesFunctionItem);
  };

  TCRMDeliveryPreset preset;
  // The preset comes either from the address together with the function, or by its identifier. An
  // ID of 0 or less means none was found, and the exception stops the method before anything is
  // delivered.
  if (AUseAddressPreset) {
    preset = CRMPlugin->GetAddressDeliveryPreset(address, AFuncItem->Identifier);
    if (preset.ID <= 0)
      throw EQXUserMessageException(
          format_text(siLang->GetText("IDS_NOZOKPRF"),
                      {AddressesProPlugin->GetAddressDisplayText(address), AFuncItem->Caption}),
          "IDS_NOZOKPRF");
  } else {
    preset = CRMPlugin->GetDeliveryPreset(ADeliveryPresetIdent);
    if (preset.ID <= 0)
      throw EQXUserMessageException(format_text(siLang->GetText("IDS_NOZOKPRFI"), {ADeliveryPresetIdent}),
                                    "IDS_NOZOKPRFI");
  }
  delivery->ApplyPreset(preset);

  TReportInstanceData data;
  const int64_t dbid = ASalesItem->DBID();
  data.Values.Add(Variant(static_cast<long long>(dbid)), "DLV_CONTENT_ID");
  data.IntegerLists.push_back({"DLV_CONTENT_IDLIST", {dbid}});
  data.DataSources.push_back({"Delivery_" + std::string(kSalesTable), nullptr, ASalesItem->Get_RecNo()});
  // The language goes in as text, "0" when the function names none, and is left out entirely while
  // translations are not available.
  if (TranslationsPlugin && TranslationsPlugin->IsAvailable())
    data.Values.Add(Variant(std::to_string(AFuncItem->ReportLanguageID > 0 ? AFuncItem->ReportLanguageID : 0)),
                    "DATALANGUAGE");
  data.Values.Add(Variant(static_cast<long long>(dbid)), "SALESID");
  // The last argument is true only when the delivery address itself is used, not a separate
  // correspondence address.
  delivery->AddRecipient(address, std::move(data), !separated);

  if (!AFuncItem->DeliveryTitle.empty()) {
    delivery->Subject = ReplaceRecordMacros(AFuncItem->DeliveryTitle, "Sales", record_of(ASalesItem));
  } else {
    // Without a title template, caption "Offer", number 1001 and title "Pump" give "Offer 1001
    // Pump".
    delivery->Subject = AFuncItem->Caption + " " + VarToStr(ASalesItem->GetValueByName("salesnumber")->AsVariant()) +
                        " " + VarToStr(ASalesItem->GetValueByName("title")->AsVariant());
  }
  return delivery->Execute();
}

void TdmZOKSalesMain::RunSalesFunction(TSalesItem* ASalesItem, TSalesFunctionItem* AFuncItem, TDateTime AProcessDate,
                                       bool ASave, bool AExecuteDelivery, const std::string& ADeliveryPresetIdent) {
  // Held for the whole function: it keeps the function list from being rebuilt meanwhile, and its
  // destructor stores the writes or, after an exception, rolls them back.
  TSalesFunctionRun run(*this);
  switch (AFuncItem->ProcessesFunction) {
    case spfReportCRMDelivery:
      BeforeProcessSalesFunction(ASalesItem, AFuncItem);
      ProcessSalesFunction(ASalesItem, AFuncItem, AProcessDate, ASave);
      // With a delivery the after-step is left to OnDeliveryDone; calling it here too would run
      // the script twice. An empty preset identifier selects the preset of the address.
      if (AExecuteDelivery)
        DeliverSalesFunctionReport(ASalesItem, AFuncItem, ADeliveryPresetIdent, ADeliveryPresetIdent.empty());
      else
        AfterProcessSalesFunction(ASalesItem, AFuncItem);
      break;
    case spfBill: {
      IntfPtr<TCreateBillHelper> helper(new TCreateBillHelper(*this));
      helper->SetSalesItem(ASalesItem);
      helper->SetFunctionItem(AFuncItem);
      // The time of day is cut off, and without a process date the bill gets today's date.
      helper->SetBillDate(IsDateSet(AProcessDate) ? DateOf(AProcessDate) : DateOf(Now()));
      helper->CreateBill();
      // A bill is delivered only with a named preset; the fallback to the address's preset exists
      // for reports alone.
      helper->SaveBill(AExecuteDelivery && !ADeliveryPresetIdent.empty(), ADeliveryPresetIdent, false);
      break;
    }
    default:
      BeforeProcessSalesFunction(ASalesItem, AFuncItem);
      ProcessSalesFunction(ASalesItem, AFuncItem, AProcessDate, ASave);
      AfterProcessSalesFunction(ASalesItem, AFuncItem);
      break;
  }
}

}  // namespace qx
