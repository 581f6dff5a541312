#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/datetime.h"
#include "host/services/reporting.h"
#include "host/services/sales_functions.h"

namespace qx {

class TComponent;
class TPluginBaseDataModule;
class TPluginBillClient;
struct TReportType;
class TFunctionCollection;
class TSalesProcessFunction;

// The date ADate moved by AModifier: unchanged for dmNone; else the end of its week (weeks end on
// Sunday), month or year, date part only. A value outside TDateModifier fails an assertion and
// changes nothing.
TDateTime ApplyDateModifier(TDateModifier AModifier, TDateTime ADate);

// The interfaces of the catalogue count no references: _AddRef and _Release answer -1, and the
// catalogue alone frees its objects.
template <class I>
class TNotRefCounted : public I {
 public:
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
};

// One configured sales function (a record of "sales_salesprocessfunctions"). Owned by its list;
// valid until the next reload of the catalogue.
class TSalesFunctionItem : public TNotRefCounted<ISalesFunctionItem> {
 public:
  explicit TSalesFunctionItem(TFunctionCollection* AOwner);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  TFunctionCollection* Owner() const { return FOwner; }
  // The owning process's id; -1 outside a process's list.
  int64_t SalesProcessID() const;
  // Sets the kind and the kind's default image (report for delivery 139, bill 136, report 65).
  void SetProcessesFunction(TSalesProcessesFunction AValue);

  int64_t SalesProcessFunctionID = 0;
  std::string Caption;
  double ValidToDayOffset = 0;
  int64_t SalesProcessPhaseID = 0;
  std::string ValidToFieldName;
  std::string ExecuteDateFieldName;
  std::string Identifier;
  TSalesProcessesFunction ProcessesFunction = spfNone;
  // The report template source published for a report function; null otherwise. Owned by the
  // process's reporting plug-in.
  const TTemplateSource* TemplateSource = nullptr;
  bool OverrideDateFields = false;
  std::string DeliveryAddressFieldName;
  TSalesPhaseUpdateMode SalesPhaseUpdateMode = sumOnlyUp;
  // The bill report type published for a bill function; null otherwise. Owned by the process's
  // bill client.
  const TReportType* ReportType = nullptr;
  int32_t GlobalImageIndex = 65;
  TStockStateUpdateMode StockStateUpdateMode = ssumNoChange;
  TSalesProcessesFunctionMenuViewLevel MenuViewLevel = spfmvlAuto;
  bool UseSalesNumberAsBillNumber = false;
  std::string SystemScriptMethodName;
  std::string SystemScriptTypeName;
  std::string CorrespondenceAddressField;
  std::string DeliveryTitle;
  int64_t BillPayedSalesProcessPhaseID = 0;
  TSalesPhaseUpdateMode BillPayedSalesPhaseUpdateMode = sumOnlyUp;
  bool ReloadFromDB = false;
  std::string CustomerAccountAddressField;
  std::string VersionCounterField;
  int32_t ReportLanguageID = 0;
  TDateModifier ValidToDateModifier = dmNone;
  int64_t DBID = -1;

  // ISalesFunctionItem
  int64_t Get_SalesProcessID() override { return SalesProcessID(); }
  TStringData Get_Caption() override { return StrToStringData(Caption); }
  TSalesProcessesFunction Get_ProcessesFunction() override { return ProcessesFunction; }
  int64_t Get_SalesProcessFunctionID() override { return SalesProcessFunctionID; }
  int64_t Get_SalesProcessPhaseID() override { return SalesProcessPhaseID; }
  TSalesPhaseUpdateMode Get_SalesPhaseUpdateMode() override { return SalesPhaseUpdateMode; }
  TStringData Get_ExecuteDateFieldName() override { return StrToStringData(ExecuteDateFieldName); }
  TStringData Get_ValidToFieldName() override { return StrToStringData(ValidToFieldName); }
  TDateModifier Get_ValidToDateModifier() override { return ValidToDateModifier; }
  double Get_ValidToDayOffset() override { return ValidToDayOffset; }
  TStringData Get_Identifier() override { return StrToStringData(Identifier); }
  bool Get_OverrideDateFields() override { return OverrideDateFields; }
  TStringData Get_DeliveryAddressFieldName() override { return StrToStringData(DeliveryAddressFieldName); }
  TStringData Get_CorrespondenceAddressField() override { return StrToStringData(CorrespondenceAddressField); }
  TStockStateUpdateMode Get_StockStateUpdateMode() override { return StockStateUpdateMode; }
  int32_t Get_GlobalImageIndex() override { return GlobalImageIndex; }
  TSalesProcessesFunctionMenuViewLevel Get_MenuViewLevel() override { return MenuViewLevel; }
  bool Get_UseSalesNumberAsBillNumber() override { return UseSalesNumberAsBillNumber; }
  TStringData Get_SystemScriptMethodName() override { return StrToStringData(SystemScriptMethodName); }
  TStringData Get_SystemScriptTypeName() override { return StrToStringData(SystemScriptTypeName); }
  TStringData Get_DeliveryTitle() override { return StrToStringData(DeliveryTitle); }
  int64_t Get_BillPayedSalesProcessPhaseID() override { return BillPayedSalesProcessPhaseID; }
  TSalesPhaseUpdateMode Get_BillPayedSalesPhaseUpdateMode() override { return BillPayedSalesPhaseUpdateMode; }
  bool Get_ReloadFromDB() override { return ReloadFromDB; }
  TStringData Get_CustomerAccountAddressField() override { return StrToStringData(CustomerAccountAddressField); }
  TStringData Get_VersionCounterField() override { return StrToStringData(VersionCounterField); }
  int32_t Get_ReportLanguageID() override { return ReportLanguageID; }

 private:
  TFunctionCollection* FOwner;
};

// The functions of one process, in record order; owns them.
class TFunctionCollection {
 public:
  explicit TFunctionCollection(TSalesProcessFunction* AOwner) : FOwner(AOwner) {}

  TSalesProcessFunction* Owner() const { return FOwner; }
  TSalesFunctionItem* Add();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Null for an index out of range.
  TSalesFunctionItem* GetItem(int32_t AIndex) const;
  // The first item whose Identifier equals AIdent exactly (case counts); null when none.
  TSalesFunctionItem* GetFunctionByIdent(const std::string& AIdent) const;
  TSalesFunctionItem* GetFunctionByDBID(int64_t ADBID) const;

 private:
  TSalesProcessFunction* FOwner;
  std::vector<std::unique_ptr<TSalesFunctionItem>> FItems;
};

// The reporting plug-in of one sales process; a class of its own, adding nothing.
class TSalesProcessReportingPlugin : public TReportingPlugin {
 public:
  using TReportingPlugin::TReportingPlugin;
};

// The functions of one sales process with the reporting plug-in and bill client they are published
// on (both owned, made with the data module as their component owner).
class TSalesProcessFunction : public TNotRefCounted<ISalesFunctions> {
 public:
  TSalesProcessFunction(TComponent* AOwner, TPluginBaseDataModule* AModule, int64_t ASalesProcessID);
  ~TSalesProcessFunction();

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  int64_t SalesProcessID() const { return FSalesProcessID; }
  TSalesProcessReportingPlugin* ReportPlugin() const { return FReportPlugin.get(); }
  TPluginBillClient* BillClient() const { return FBillClient.get(); }
  TFunctionCollection& Functions() { return FFunctions; }
  const TFunctionCollection& Functions() const { return FFunctions; }

  // ISalesFunctions
  int32_t Get_Count() override { return FFunctions.Count(); }
  ISalesFunctionItem* Get_Item(int32_t Index) override { return FFunctions.GetItem(Index); }
  ISalesFunctionItem* Get_ItemByDBID(int64_t ADBID) override { return FFunctions.GetFunctionByDBID(ADBID); }

 private:
  int64_t FSalesProcessID;
  std::unique_ptr<TSalesProcessReportingPlugin> FReportPlugin;
  std::unique_ptr<TPluginBillClient> FBillClient;
  TFunctionCollection FFunctions;
};

// The catalogue: at most one entry per sales process, in the order the processes first occur in
// the function records.
class TSalesProcessFunctionList : public TNotRefCounted<ISalesProcessFunctions> {
 public:
  TSalesProcessFunctionList(TComponent* AOwner, TPluginBaseDataModule* AModule) : FOwner(AOwner), FModule(AModule) {}

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  TSalesProcessFunction* Add(int64_t ASalesProcessID);
  void Clear() { FItems.clear(); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TSalesProcessFunction* GetItem(int32_t AIndex) const;
  // Null when the process has no entry.
  TSalesProcessFunction* BySalesProcessID(int64_t ASalesProcessID) const;

  // ISalesProcessFunctions
  int32_t Get_Count() override { return Count(); }
  ISalesFunctions* Get_Item(int32_t Index) override { return GetItem(Index); }
  ISalesFunctions* Get_BySalesProcessID(int64_t ASalesProcessID) override { return BySalesProcessID(ASalesProcessID); }

 private:
  TComponent* FOwner;
  TPluginBaseDataModule* FModule;
  std::vector<std::unique_ptr<TSalesProcessFunction>> FItems;
};

}  // namespace qx
