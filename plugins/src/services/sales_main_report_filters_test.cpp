/*
 * Runs the report query restrictions against an in-memory host and checks both the filters they
 * add and the rows that are left. The helpers build a query item and hand a module method to
 * Restrict, which calls it from the setup callback of RunReportQuery, notes the filters and then
 * collects the row ids. Sales enters through the reporting plug-in's filter and Common goes
 * straight to the common filters. The fixture, and with it the database, is new for each test, so
 * inserted rows and settings do not carry over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/field_schema.h"
#include "host/recordset.h"
#include "host/services/reporting.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "module/dm_zok_sales_main.h"
#include "services/html_report.h"
#include "settings/global_settings.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

class ReportFiltersTest : public ::testing::Test {
 protected:
  // What AFilter adds to the query's schema entry ("id = 42", and-joined), and the ids of the
  // rows the query then gives.
  struct TRestriction {
    std::string Conditions;
    std::string Ids;
  };
  TRestriction Restrict(IReportItemQueryItem* AQuery, const TReportQueryFilter& AFilter) {
    TRestriction result;
    // The callback below reads the filters from this entry, so it has to be the one the module
    // finds: both sides look it up by the query's schema name with the same second argument.
    IntfPtr<IDBFieldSchemaItem> entry =
        Host.DataModule().GetDBFieldSchema()->GetSchemaByName(AQuery->Get_SchemaName(), true);
    std::unique_ptr<TQXRecordSet> rows = RunReportQuery(Host.Context(), AQuery, [&](IReportItemQueryItem* AQ) {
      AFilter(AQ);
      // Read right after AFilter, while the query is being set up. The expected texts leave no
      // room for filters of an earlier run: the case "42" wants just "id = 42" although the case
      // before it filtered the same schema.
      IDBSchemaFilters* filters = entry->Get_Filters();
      for (int32_t i = 0; i < filters->Get_Count(); ++i) {
        IntfPtr<IDBSchemaFilterItem> item = filters->Get_Item(i);
        EXPECT_EQ(item->Get_FilterType(), fmEQ);
        EXPECT_EQ(item->Get_Link(), flAnd);
        result.Conditions += (i ? " and " : "") + item->Get_FieldName() + " = " + VarToStr(item->Get_Value());
      }
    });
    // The ids are joined in record order, as "1,2", so the comparisons depend on that order too;
    // no rows give an empty text.
    for (int32_t i = 0; i < rows->GetRecordCount(); ++i)
      result.Ids += (i ? "," : "") + std::to_string(rows->GetDBIDByRecNo(i));
    return result;
  }
  // AEngineData false passes no engine data, while true with null AVariables passes engine data
  // without a list. These are two separate null checks in the filter.
  TRestriction Sales(int32_t ANumber, const char* AName, const TNamedVariantList* AVariables, bool AEngineData = true,
                     const char* ASchema = "sales_sales") {
    IntfPtr<IReportItemQueryItem> query(new TReportItemQuery(ASchema, AName));
    IntfPtr<IReportEngineData> engine(AEngineData ? new TReportEngineData(AVariables, nullptr) : nullptr);
    return Restrict(query.get(), [&](IReportItemQueryItem* AQuery) {
      Host.Module().ReportingPluginSalesCustomFilter(nullptr, ANumber, AQuery, engine.get());
    });
  }
  // The query name picks the restriction and the schema picks the table, so "Order" on the address
  // table stays unrestricted here.
  TRestriction Common(const char* AName, const char* ASchema = "adresses") {
    IntfPtr<IReportItemQueryItem> query(new TReportItemQuery(ASchema, AName));
    return Restrict(query.get(),
                    [&](IReportItemQueryItem* AQuery) { Host.Module().ApplyCommonReportQueryFilters(AQuery); });
  }

  test::TSalesServicesTestHost Host;
};

TEST_F(ReportFiltersTest, ASalesFunctionReportsOrderQueryIsTheDocumentOfItsSALESIDVariable) {
  const int64_t order = Host.Insert("sales_sales", {{"saletype", Variant(0)}, {"salesnumber", Variant("A-7")}});
  // Without engine data there is no SALESID to find, so this run gives the unrestricted rows as a
  // baseline. The new document must be among them, or the cases expecting it to be left out would
  // prove nothing.
  const std::string all = Sales(8000, "Order", nullptr, false).Ids;
  ASSERT_NE(all.find(std::to_string(order)), std::string::npos);
  auto variables = [](const Variant& ASalesID, const char* AName = "SALESID") {
    TNamedVariantList list;
    // DATALANGUAGE takes index 0 so that SALESID stands at index 1; a filter that read the first
    // entry would yield "id = 1".
    list.Add(Variant(1), "DATALANGUAGE");
    list.Add(ASalesID, AName);
    return list;
  };
  const TNamedVariantList its = variables(Variant(static_cast<long long>(order)));
  const TNamedVariantList forty_two = variables(Variant(42));
  const TNamedVariantList as_text = variables(Variant("42"));
  // Text that is no number falls back to 0, and "id = 0" matches no row, so such a report comes
  // out empty instead of listing every document.
  const TNamedVariantList no_number = variables(Variant("zweiundvierzig"));
  const TNamedVariantList other = variables(Variant(42), "SALESPOSID");
  const TNamedVariantList none;
  struct TCase {
    const char* Name;
    int32_t Number;
    const char* Query;
    const TNamedVariantList* Variables;
    bool EngineData;
    std::string Conditions;
    std::string Ids;
  } cases[] = {
      {"its document", 8000, "Order", &its, true, "id = " + std::to_string(order), std::to_string(order)},
      {"42", 8000, "Order", &forty_two, true, "id = 42", ""},
      {"42 as text", 8000, "Order", &as_text, true, "id = 42", ""},
      {"not a number", 8000, "Order", &no_number, true, "id = 0", ""},
      {"no SALESID", 8000, "Order", &other, true, "", all},
      {"no variables at all", 8000, "Order", &none, true, "", all},
      {"variables absent", 8000, "Order", nullptr, true, "", all},
      {"no engine data", 8000, "Order", nullptr, false, "", all},
      {"another template", 8050, "Order", &forty_two, true, "", all},
      {"another query", 8000, "OrderArticle", &forty_two, true, "", all},
  };
  // The case name goes into the failure message, since the cases share these two checks.
  for (const TCase& c : cases) {
    const TRestriction r = Sales(c.Number, c.Query, c.Variables, c.EngineData);
    EXPECT_EQ(r.Conditions, c.Conditions) << c.Name;
    EXPECT_EQ(r.Ids, c.Ids) << c.Name;
  }
  // The common filters follow in every case.
  Host.Context().Settings().WriteInt64("Addresses", "CompanyAddressID", 2);
  // The template number and SALESID would fit, but the query is not "Order", so 42 is ignored and
  // the company address 2 is used.
  EXPECT_EQ(Sales(8000, "Company", &forty_two, true, "adresses").Conditions, "id = 2");
  EXPECT_EQ(Sales(8050, "Company", nullptr, false, "adresses").Ids, "2");
}

// The unrestricted cases below show that the address table holds the rows 1 and 2, so a result of
// one id proves that the filter took effect.
TEST_F(ReportFiltersTest, CompanyAndActiveUserQueriesAreTheCompanysAddressAndTheCurrentUser) {
  // No company address set up: the company queries give nothing rather than any address.
  EXPECT_EQ(Common("Company").Conditions, "id = 0");
  EXPECT_EQ(Common("Company").Ids, "");
  Host.Context().Settings().WriteInt64("Addresses", "CompanyAddressID", 2);
  Host.Context().MainInterface().SetCurrentUserID(1);
  struct TCase {
    const char* Query;
    const char* Conditions;
    const char* Ids;
  } cases[] = {
      {"Company", "id = 2", "2"},
      {"CompanyLogo", "id = 2", "2"},
      {"ActiveUser", "id = 1", "1"},
      // Names compare exactly; other queries stay as they are.
      {"company", "", "1,2"},
      {"Order", "", "1,2"},
  };
  for (const TCase& c : cases) {
    const TRestriction r = Common(c.Query);
    EXPECT_EQ(r.Conditions, c.Conditions) << c.Query;
    EXPECT_EQ(r.Ids, c.Ids) << c.Query;
  }
}

}  // namespace
}  // namespace qx
