// The lookup restrictions of subscription types and the filter of the subscription list report.

#include "dm_plugin_subscriptions_main.h"
#include "host/field_schema.h"
#include "host/recordset.h"
#include "host/services/sales_functions.h"

namespace qx {

namespace {

// Compared with the ANumber of a report query; under another number, such as 8050, the list is not
// narrowed to subscriptions.
constexpr int32_t kSubscriptionListTemplate = 8500;

}  // namespace

// AItemIndex picks the lookup to restrict, and the filters are added to ASchema from the values of
// the subscription type being edited. AResult is left as the caller set it.
void TdmPluginSubscriptionsMain::QXLookupDataHandlerClientSetLookupFilters(int32_t AItemIndex,
                                                                           IQXRecordSet* ABaseRecordSet,
                                                                           int32_t BaseRecNo,
                                                                           IDBFieldSchemaItem* ASchema, bool& AResult) {
  // Gives 0 without a base record set or when the field holds no integer. Cases 1 and 3 then
  // filter on process 0 instead of dropping the restriction.
  auto base_value = [&](const char* AField) {
    return ABaseRecordSet
               ? VarToIntDef(VariantDataToVariant(ABaseRecordSet->Get_ValueByName(BaseRecNo, StrToStringData(AField))),
                             0)
               : 0;
  };
  const int64_t process = base_value("salesopyprocessid");
  switch (AItemIndex) {
    // 3 is the sales process type this module announces; the process named by the edited type
    // plays no part here.
    case 0: ASchema->AddFilter("salesprocesstype", Variant(3), fmEQ, flAnd); break;
    case 1:
      ASchema->AddFilter("salesopyprocessid", Variant(static_cast<long long>(process)), fmEQ, flAnd);
      ASchema->AddFilter("processfunction", Variant(static_cast<int>(spfBill)), fmEQ, flAnd);
      break;
    case 2: {
      IntfPtr<IExtFuncPluginSales> sales = SalesPlugin->GetSales();
      ISalesProcessFunctions* catalogue = sales->Get_SalesProcessFunctions();
      ISalesFunctions* functions = catalogue ? catalogue->Get_BySalesProcessID(process) : nullptr;
      // Leaving before a filter is added means every payment term is offered. That happens when
      // the process has no functions or the type's bill function is not one of them, as with
      // process 2 and function 1.
      if (!functions) break;
      ISalesFunctionItem* function = functions->Get_ItemByDBID(base_value("salesprocessbillfunctionid"));
      if (!function) break;
      // Builds ((client = X and bill = Y) or no client named). The outer bracket keeps the "or"
      // from loosening filters already on the schema. A term for the same client but another bill
      // drops out, while the general terms stay.
      ASchema->AddFilterGroup(fbOpen, flAnd);
      ASchema->AddFilterGroup(fbOpen, flAnd);
      ASchema->AddFilter("billclientpluginguid",
                         Variant(StringDataToStr(sales->Get_FieldCategoryBySalesProcessID(process), false)), fmEQ,
                         flAnd);
      ASchema->AddFilter("billclienttypeident", Variant(StringDataToStr(function->Get_Identifier(), false)), fmEQ,
                         flAnd);
      ASchema->AddFilterGroup(fbClose, flAnd);
      ASchema->AddFilter("billclientpluginguid", Variant(std::string()), fmEQ, flOr);
      ASchema->AddFilterGroup(fbClose, flAnd);
      break;
    }
    // Without the function filter of case 1, this offers all functions of the process: for process
    // 1 the test expects 1,2,4,5,6 here, but only 1 there.
    case 3: ASchema->AddFilter("salesopyprocessid", Variant(static_cast<long long>(process)), fmEQ, flAnd); break;
    default: break;
  }
}

// The two restrictions are independent and narrow each other when both apply: a delivery of one
// order and two subscriptions, run as the subscription list, shows just the two subscriptions.
void TdmPluginSubscriptionsMain::ReportingPluginCustomFilter(int32_t ANumber, const std::string& AQueryName,
                                                             const std::string& ADataName,
                                                             const std::string& ASchemaName,
                                                             INamedVariantListData* AInstanceData) {
  IDBFieldSchema* schemas = GetDBFieldSchema();
  if (AInstanceData && AQueryName == "a") {
    IntfPtr<IIntegerListData> ids;
    const int32_t index = AInstanceData->Get_IndexOfName("DLV_CONTENT_IDLIST");
    // The value object itself answers the integer list when it holds one.
    if (index >= 0) ids = Supports<IIntegerListData>(AInstanceData->Get_Value(index));
    // An id list passed as plain text does not answer IIntegerListData, so ids stays empty and the
    // query is not restricted.
    if (ids)
      if (IntfPtr<IDBFieldSchemaItem> schema = schemas->GetSchemaByName(ASchemaName, true))
        schema->AddFilter("id", Variant(StringDataToStr(ids->Get_Text(), false)), fmIn, flAnd);
  }
  // The data name is compared exactly, so "subscription" in lower case leaves the query
  // unrestricted. When no subscription process exists, the test expects an empty list, not every
  // document.
  if (ANumber == kSubscriptionListTemplate && ADataName == "Subscription")
    if (IntfPtr<IDBFieldSchemaItem> schema = schemas->GetSchemaByName(ASchemaName, true))
      AddSubscriptionSalesProcessesFilter(schema->Get_Filters());
}

}  // namespace qx
