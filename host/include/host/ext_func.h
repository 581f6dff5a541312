#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/string_data.h"

namespace qx {

// Declared with the sales instance, catalogue, record-set and action contracts; only referenced here.
class IZOKSalesItem;
class ISalesProcessFunctions;
class IQXRecordSet;
class IExecuteActionSender;

// The kind of a sales document, stored in "saletype".
enum TSalesType : int32_t { stOrder, stBill, stTemplate };

// The ancestor of every module's ext-function interface: what other plug-ins and scripts obtain
// from the host for a module (TPluginHost / IPluginLoader) and then query for the module's own
// interface. It has no operations of its own.
class IExtFuncPlugin : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{7E9FBF14-049A-4EBB-9A79-09E8BC49A0F0}");

 protected:
  ~IExtFuncPlugin() = default;
};

// The order module's ext-function interface, implemented by its data module (which answers
// IExtFuncPlugin with the same object). Called by other plug-ins (the subscriptions module),
// scripts ("SalesModule") and the host's client side, possibly on worker threads. Operations in
// method-table order; the script heads of the order module bind to them by position.
class IExtFuncPluginSales : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{0734FD28-63E1-4EAC-9FAE-4502498E10AB}");

  // The id of the first sales process whose "descr" equals ACaption exactly (UTF-8, null
  // terminated); what the record set answers for no record when there is none.
  virtual int64_t Get_SalesProcessIDByCaption(const char* ACaption) = 0;
  // The id of the sales template with that caption.
  virtual int64_t Get_SalesTemplateIDByCaption(const char* ACaption) = 0;
  // The id of the favourite position with that caption.
  virtual int64_t Get_FavouriteArticleIDByCaption(const char* ACaption) = 0;
  // A new sales instance; the caller holds the only reference.
  virtual IntfPtr<IZOKSalesItem> Do_CreateSalesItem() = 0;
  // Dialog operations without server-side behaviour: -1 / -1 / false.
  virtual int64_t Do_AddSalesByDialog(const TStringData& ASalesProcessName, TSalesType ASalesType = stOrder,
                                      bool AModal = false) = 0;
  virtual int64_t Do_AddSalesByDialogEx1(int64_t ASalesProcessDBID, TSalesType ASalesType = stOrder,
                                         bool AModal = false) = 0;
  virtual bool Do_EditSalesByDialog(int64_t ASalesDBID, bool AModal = false) = 0;
  // The process's "initialsalesopyphaseid".
  virtual int64_t Get_InitialSalesPhaseIDBySalesProcessID(int64_t AProcessID) = 0;
  // "phaseorder" of the first phase minus that of the second.
  virtual int32_t Do_CompareSalesPhases(int64_t SalesPhaseID1, int64_t SalesPhaseID2) = 0;
  // The phase's "phaseorder".
  virtual int32_t Get_SalesPhaseOrderNumber(int64_t ASalesPhaseID) = 0;
  virtual void Do_ReCalculateAllSalesOfferSuccessStates() = 0;
  // The module's sales-function catalogue; not reference counted, valid until the next reload.
  virtual ISalesProcessFunctions* Get_SalesProcessFunctions() = 0;
  // The process's field category (its "globalrecuid"), empty when it has none.
  virtual TStringData Get_FieldCategoryBySalesProcessID(int64_t AProcessID) = 0;
  // The sales templates (of AProcessID, or all for -1) captioned by ACaptionField (title when empty);
  // a new list owned by the returned view.
  virtual IntfPtr<INamedVariantListData> Get_SalesTemplateList(int64_t AProcessID = -1,
                                                               const TStringData& ACaptionField = {}) = 0;
  // Changes the listed records of ARecordSet at once; true when confirmed and stored.
  virtual bool Do_ExecuteMultiEdit(IQXRecordSet* ARecordSet, int32_t AEditRecNo, IIntegerListData* ARecordList,
                                   IExecuteActionSender* ASender = nullptr) = 0;

 protected:
  ~IExtFuncPluginSales() = default;
};

// The subscriptions module's ext-function interface, implemented by its data module. No operations
// of its own.
class IExtFuncPluginSubscriptions : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{BDBBFD5B-8FD4-45F1-9EB3-49C06EB0AF73}");

 protected:
  ~IExtFuncPluginSubscriptions() = default;
};

}  // namespace qx
