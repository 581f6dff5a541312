/*
 * Brings existing sales data up to the current form, once per migration, when the program starts
 * with the SYNCDB parameter. AfterStartup walks a table that pairs a settings flag with a method,
 * skips the entries whose flag is set and runs the others one by one, each in its own transaction.
 * The two identifier migrations share a path: function_records joins the sales functions with
 * their processes, and update_rows rewrites the rows that still use the function's numeric id. The
 * other two work directly on the sales and position tables.
 */
#include <string>

#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/recordset.h"
#include "host/services/crm.h"
#include "host/transaction.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

constexpr const char* kMigrationSection = "ORDER";

// The one-time migrations of a synchronising start, in the order they run, each with its flag in
// "ORDER" (1 = done).
struct TMigration {
  const char* FlagKey;
  void (TdmZOKSalesMain::*Run)();
};
// The key is the memory of a migration. A new entry needs a key of its own, since one already in
// use would make it be skipped wherever that flag is set.
const TMigration kMigrations[] = {
    {"SSMIG", &TdmZOKSalesMain::ReCalculateAllSalesOfferSuccessStates},
    {"REPIDENTUID", &TdmZOKSalesMain::MigrateReportIdentifiers},
    {"REPIDENTUIDGS", &TdmZOKSalesMain::MigrateUserSettingSections},
    {"AMFMIG", &TdmZOKSalesMain::MigrateAmountFactors},
};

// A sales function of the catalogue table with the field category of its process ("" when the
// process has none or is not found).
struct TFunctionRecord {
  int64_t DBID;
  std::string Identifier;
  std::string FieldCategory;
};

std::vector<TFunctionRecord> function_records() {
  TQXRecordSet processes(nullptr);
  processes.SetSchemaName("crm_salesopyprocesses");
  processes.SetSelectFields("globalrecuid");
  processes.Open();
  TQXRecordSet functions(nullptr);
  functions.SetSchemaName("sales_salesprocessfunctions");
  functions.SetOptions({rsoLoadAll});
  functions.Open();

  std::vector<TFunctionRecord> records;
  for (int32_t i = 0; i < functions.GetRecordCount(); ++i) {
    const int64_t process_id = functions.ValueByName(i, "salesopyprocessid").GetRealValue();
    // A process id of 0 or less is not looked up and gives record number -1, for which the
    // category below is expected to read as empty. The identifier migrations skip such functions.
    const int32_t process_rec_no = process_id > 0 ? processes.GetRecNoByDBID(process_id) : -1;
    records.push_back({functions.GetDBIDByRecNo(i), functions.ValueByName(i, "globalrecuid").GetAsString(),
                       processes.ValueByName(process_rec_no, "globalrecuid").GetAsString()});
  }
  return records;
}

// Sets ATargetField := AValue in ATable's rows whose fields equal AFilters.
void update_rows(const char* ATable, const char* ATargetField, const std::string& AValue,
                 std::initializer_list<std::pair<const char*, std::string>> AFilters) {
  TClientSQL command(nullptr);
  command.SetSchemaName(ATable);
  command.SetCommandKind(csqlUpdate);
  command.GetFields()->AddField(ATargetField, AValue);
  for (const auto& [field, value] : AFilters) command.GetFilters()->AddFilter(field, Variant(value));
  command.ExecuteSQL();
}

}  // namespace

void TdmZOKSalesMain::AfterStartup() {
  TPluginBaseDataModule::AfterStartup();
  // Set before the migrations, so it is already true when one of them raises.
  FAfterStartUpDone = true;
  // The index of the parameter is compared with 0 because the first position counts as present
  // too.
  if (GetMainInterface()->Get_StartParamIndex("SYNCDB") >= 0) {
    IGlobalSettings* settings = GetGlobalSettings();
    for (const TMigration& migration : kMigrations) {
      // A missing flag reads as 0 and lets the migration run; a value other than 0 counts as done.
      if (settings->ReadInt64(kMigrationSection, migration.FlagKey, 0) != 0) continue;
      // The migration and its flag are one unit of work: a failure leaves both as they were.
      THostTransaction unit;
      (this->*migration.Run)();
      // Written only after Run has returned. An exception from Run ends the whole loop, so the
      // entries after it wait for a later start.
      settings->WriteInt64(kMigrationSection, migration.FlagKey, 1);
      unit.Commit();
    }
    settings->Commit();
  }
  // The query definitions of the statistic reports are not part of this build.
}

void TdmZOKSalesMain::ReCalculateAllSalesOfferSuccessStates() {
  TQXRecordSet sales(nullptr);
  sales.SetSchemaName("sales_sales");
  sales.SetSelectFields("offerresponsetypeid,offersuccessstate");
  sales.SetOptions({rsoLoadAll, rsoDisableSelectRecordAfterOpen});
  sales.Open();
  // The field positions are resolved once, so the loop over the sales needs no search by name for
  // each row.
  const int32_t response_type = sales.GetFieldIndex("offerresponsetypeid");
  const int32_t success_state = sales.GetFieldIndex("offersuccessstate");
  for (int32_t i = 0; i < sales.GetRecordCount(); ++i) {
    const int64_t response_type_id = sales.ValueByIndex(i, response_type).GetRealValue();
    // The state is derived from the response type alone and replaces whatever was stored.
    sales.ValueByIndex(i, success_state, true).SetAsInteger(CRMPlugin->GetOfferSuccessState(response_type_id));
    sales.SaveRecordNumber(i);
  }
}

void TdmZOKSalesMain::MigrateReportIdentifiers() {
  for (const TFunctionRecord& f : function_records()) {
    if (f.FieldCategory.empty()) continue;
    // For example, function 17 with identifier "F" and category "P" changes the rows with
    // reportident "17" and sourceident "P" to reportident "F". The category has to match as well,
    // because a bare number could belong to another source.
    update_rows("reporting_templates", "reportident", f.Identifier,
                {{"reportident", std::to_string(f.DBID)}, {"sourceident", f.FieldCategory}});
  }
}

void TdmZOKSalesMain::MigrateUserSettingSections() {
  for (const TFunctionRecord& f : function_records()) {
    if (f.FieldCategory.empty()) continue;
    // The old section name is the category with the id directly behind it: "P" and 17 give "P17",
    // which becomes the identifier alone. Without a category only "17" would be left to search
    // for, hence the check above.
    update_rows("usersettings", "section", f.Identifier, {{"section", f.FieldCategory + std::to_string(f.DBID)}});
  }
}

// No filter is set, so the update covers the whole table and overwrites factors other than 1. Its
// flag therefore matters: a second run would reset factors entered since the first.
void TdmZOKSalesMain::MigrateAmountFactors() {
  TClientSQL command(nullptr);
  command.SetSchemaName("sales_positions");
  command.SetCommandKind(csqlUpdate);
  command.GetFields()->AddField("amountfactor", 1.0);
  command.GetFields()->AddField("amountfactororder", 1.0);
  command.ExecuteSQL();
}

}  // namespace qx
