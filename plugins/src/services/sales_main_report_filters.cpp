// The restrictions the module adds to the queries of its reports when they run.

#include "host/field_schema.h"
#include "host/main_interface.h"
#include "host/services/addresses.h"
#include "host/services/reporting.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

// The template source of the per-function reporting plug-ins.
constexpr int32_t kSalesFunctionTemplateSource = 8000;

// The query's schema entry in the field schema, where its restrictions go; empty when the schema
// does not know the table.
IntfPtr<IDBFieldSchemaItem> schema_of(TdmZOKSalesMain& AModule, IReportItemQueryItem* AReportQuery) {
  IDBFieldSchema* schemas = AModule.GetDBFieldSchema();
  return schemas ? schemas->GetSchemaByName(AReportQuery->Get_SchemaName(), true) : IntfPtr<IDBFieldSchemaItem>();
}

}  // namespace

void TdmZOKSalesMain::ReportingPluginSalesCustomFilter(TReportingPlugin* Sender, int32_t ANumber,
                                                       IReportItemQueryItem* AReportQuery,
                                                       IReportEngineData* AReportEngineData) {
  (void)Sender;
  if (!AReportQuery) return;
  if (ANumber == kSalesFunctionTemplateSource && AReportQuery->Get_Name() == "Order") {
    INamedVariantListData* variables = AReportEngineData ? AReportEngineData->Get_Variables() : nullptr;
    const int32_t index = variables ? variables->Get_IndexOfName("SALESID") : -1;
    if (index >= 0)
      if (IntfPtr<IDBFieldSchemaItem> schema = schema_of(*this, AReportQuery))
        schema->AddFilter("id", Variant(static_cast<long long>(VariantDataToIntDef(variables->Get_Value(index), 0))),
                          fmEQ, flAnd);
  }
  ApplyCommonReportQueryFilters(AReportQuery);
}

void TdmZOKSalesMain::ApplyCommonReportQueryFilters(IReportItemQueryItem* AReportQuery) {
  if (!AReportQuery) return;
  const std::string name = AReportQuery->Get_Name();
  int64_t id = 0;
  if (name == "Company" || name == "CompanyLogo") {
    id = AddressesProPlugin->GetCompanyAddressID();
  } else if (name == "ActiveUser") {
    IMainInterface* main = GetMainInterface();
    id = main ? main->Get_CurrentUserID() : 0;
  } else {
    return;
  }
  if (IntfPtr<IDBFieldSchemaItem> schema = schema_of(*this, AReportQuery))
    schema->AddFilter("id", Variant(static_cast<long long>(id)), fmEQ, flAnd);
}

}  // namespace qx
