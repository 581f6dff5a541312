#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/string_data.h"

namespace qx {

// What a sales function does besides stamping dates, counting the version, changing the stock
// state and moving the phase.
enum TSalesProcessesFunction : int32_t { spfNone, spfReportCRMDelivery, spfBill, spfScript, spfReport };

// When a document's phase moves to a function's target phase, comparing the phases' order.
enum TSalesPhaseUpdateMode : int32_t {
  sumOnlyUp,        // current < target
  sumOnlyDown,      // current > target
  sumSameOrUp,      // current <= target
  sumSameOrDown,    // current >= target
  sumNotSameLevel,  // current <> target
  sumAllways        // always
};

// How a function changes the document's "stockstateid" (0 booked back, 2 reserved, 3 booked out).
enum TStockStateUpdateMode : int32_t {
  ssumNoChange,
  ssumAllwaysBookBackStock,
  ssumAllwaysReserveStock,
  ssumAllwaysBookStock,
  ssumReserveIfNotBooked,
  ssumBookBackIfNotBooked
};

// Where a function's validity date is moved to.
enum TDateModifier : int32_t { dmNone, dmEndOfWeek, dmEndOfMonth, dmEndOfYear };

// How clients show a function's button; carried only.
enum TSalesProcessesFunctionMenuViewLevel : int32_t {
  spfmvlAuto,
  spfmvlForceSmallWithText,
  spfmvlForceBigWithText,
  spfmvlForceSmall
};

// One configured sales function, read only. Implemented by the order module's catalogue items;
// read by other plug-ins, scripts and the host. Not reference counted (_AddRef and _Release answer
// -1): valid only until the module reloads its catalogue.
class ISalesFunctionItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{02594ACF-F245-4EB8-B6B8-8BE5E5EAFDAC}");
  // -1 when the item belongs to no process.
  virtual int64_t Get_SalesProcessID() = 0;
  virtual TStringData Get_Caption() = 0;
  virtual TSalesProcessesFunction Get_ProcessesFunction() = 0;
  virtual int64_t Get_SalesProcessFunctionID() = 0;
  virtual int64_t Get_SalesProcessPhaseID() = 0;
  virtual TSalesPhaseUpdateMode Get_SalesPhaseUpdateMode() = 0;
  virtual TStringData Get_ExecuteDateFieldName() = 0;
  virtual TStringData Get_ValidToFieldName() = 0;
  virtual TDateModifier Get_ValidToDateModifier() = 0;
  virtual double Get_ValidToDayOffset() = 0;
  virtual TStringData Get_Identifier() = 0;
  virtual bool Get_OverrideDateFields() = 0;
  virtual TStringData Get_DeliveryAddressFieldName() = 0;
  virtual TStringData Get_CorrespondenceAddressField() = 0;
  virtual TStockStateUpdateMode Get_StockStateUpdateMode() = 0;
  virtual int32_t Get_GlobalImageIndex() = 0;
  virtual TSalesProcessesFunctionMenuViewLevel Get_MenuViewLevel() = 0;
  virtual bool Get_UseSalesNumberAsBillNumber() = 0;
  virtual TStringData Get_SystemScriptMethodName() = 0;
  virtual TStringData Get_SystemScriptTypeName() = 0;
  virtual TStringData Get_DeliveryTitle() = 0;
  virtual int64_t Get_BillPayedSalesProcessPhaseID() = 0;
  virtual TSalesPhaseUpdateMode Get_BillPayedSalesPhaseUpdateMode() = 0;
  virtual bool Get_ReloadFromDB() = 0;
  virtual TStringData Get_CustomerAccountAddressField() = 0;
  virtual TStringData Get_VersionCounterField() = 0;
  virtual int32_t Get_ReportLanguageID() = 0;

 protected:
  ~ISalesFunctionItem() = default;
};

// The functions of one sales process, read only; same lifetime rule as ISalesFunctionItem.
class ISalesFunctions : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{65AA0A75-97D6-4D98-917E-1DEDE3439A19}");
  virtual int32_t Get_Count() = 0;
  // Null for an index out of range.
  virtual ISalesFunctionItem* Get_Item(int32_t Index) = 0;
  // Null when no function has that record id.
  virtual ISalesFunctionItem* Get_ItemByDBID(int64_t ADBID) = 0;

 protected:
  ~ISalesFunctions() = default;
};

// The order module's catalogue of sales functions, one entry per sales process; handed out by
// IExtFuncPluginSales::Get_SalesProcessFunctions. Same lifetime rule as ISalesFunctionItem. The
// host declares it with the identifier of ISalesFunctions.
class ISalesProcessFunctions : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{65AA0A75-97D6-4D98-917E-1DEDE3439A19}");
  virtual int32_t Get_Count() = 0;
  // Null for an index out of range.
  virtual ISalesFunctions* Get_Item(int32_t Index) = 0;
  // Null when the process has no functions in the catalogue.
  virtual ISalesFunctions* Get_BySalesProcessID(int64_t ASalesProcessID) = 0;

 protected:
  ~ISalesProcessFunctions() = default;
};

}  // namespace qx
