#include "support/test_host.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "db/database.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/services/crm.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "plugin/plugin_host.h"
#include "settings/global_settings.h"

namespace qx::test {

namespace {

// Yields only placeholders, so the caller must bind the values itself, in the order of the pairs.
// Pairs for a and b give " WHERE a = ? AND b = ?" with the names quoted; an empty list gives empty
// text and so no restriction.
std::string where_clause(const std::vector<std::pair<std::string, Variant>>& AWhere) {
  std::string sql;
  for (const auto& [field, value] : AWhere)
    sql += (sql.empty() ? " WHERE " : " AND ") + db::QuoteIdentifier(field) + " = ?";
  return sql;
}

// A missing or unreadable directory counts as having none, because the error_code overloads don't
// throw. The length test demands at least one character between "lib" and ".so": "lib.so" has 6
// and is passed over, "liba.so" has 7 and counts.
bool has_module_libraries(const std::string& ADir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(ADir, ec)) return false;
  for (const auto& e : std::filesystem::directory_iterator(ADir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 6 && name.starts_with("lib") && name.ends_with(".so")) return true;
  }
  return false;
}

}  // namespace

TTestHost::TTestHost(TTestHostOptions AOptions)
    : FContext(std::make_unique<THostContext>(AOptions.DatabasePath)), FPrevious(THostContext::TryCurrent()) {
  // The CRM stand-in keeps what modules announce for the whole process; each host with the
  // stand-ins starts it afresh.
  if (AOptions.StandIns) TCRMPlugin::ResetCRM();
  THostContext::SetCurrent(FContext.get());
  FContext->CreateOrUpgradeDatabase(AOptions.Seed);
  for (const auto& p : AOptions.StartParameters) FContext->MainInterface().StartParameters().Add(p);
  TPluginHost& plugins = FContext->Plugins();
  if (!AOptions.Language.empty()) plugins.SetLanguage(AOptions.Language);
  if (AOptions.StandIns) StandIns = RegisterStandIns(*FContext, AOptions.LeaveOut);
  FDataModule = std::make_unique<TPluginBaseDataModule>(nullptr);
  TPluginHostServices services;
  // These pointers lead into FContext, so the data module must not outlive it.
  services.GlobalSettings = &FContext->Settings();
  services.MainInterface = &FContext->MainInterface();
  services.DBFieldSchema = FContext->MainInterface().Get_DBFieldSchema();
  FDataModule->SetHostServices(services);
  switch (AOptions.Modules) {
    // Leaves before FStarted is set, so the destructor skips Shutdown for plug-ins that were never
    // started.
    case TTestModules::None: return;
    case TTestModules::InProcess:
      FPlugin = AOptions.InProcessModule();
      if (!FPlugin || !plugins.RegisterPlugin(FPlugin, AOptions.InProcessName))
        throw Exception("test host: the in-process module " + AOptions.InProcessName + " did not register");
      break;
    case TTestModules::Libraries:
      // An empty list means the whole directory; otherwise just the named files load, in list
      // order, and the first failure throws.
      if (AOptions.Libraries.empty()) {
        if (!has_module_libraries(ModulesDir())) throw Exception("test host: no module libraries in " + ModulesDir());
        plugins.LoadModules(ModulesDir());
      }
      for (const auto& library : AOptions.Libraries)
        if (!plugins.LoadModule(ModulesDir() + "/" + library))
          throw Exception("test host: " + library + " did not load from " + ModulesDir());
      break;
  }
  FStarted = true;
  plugins.Start();
}

TTestHost::~TTestHost() {
  if (FStarted) FContext->Plugins().Shutdown();
  // The module reference and the data module go while the context still exists and is current.
  FPlugin = nullptr;
  FDataModule.reset();
  // If the remembered context is this host's own, restoring it would leave a dangling pointer once
  // FContext is reset, hence null.
  THostContext::SetCurrent(FPrevious == FContext.get() ? nullptr : FPrevious);
  FContext.reset();
}

std::string TTestHost::ModulesDir() {
  const char* dir = std::getenv("QX_MODULES_DIR");
  return dir && *dir ? dir : "modules";
}

db::Database& TTestHost::Database() { return FContext->Database(); }

TMainInterface& TTestHost::MainInterface() { return FContext->MainInterface(); }

int64_t TTestHost::CountRows(const std::string& ATable, const std::vector<std::pair<std::string, Variant>>& AWhere) {
  std::lock_guard lock(Database().Mutex());
  auto& st = Database().Prepare("SELECT COUNT(*) FROM " + db::QuoteIdentifier(ATable) + where_clause(AWhere));
  st.Reset();
  // SQL parameters count from 1, the vector from 0.
  for (size_t i = 0; i < AWhere.size(); ++i) st.Bind(static_cast<int>(i) + 1, AWhere[i].second);
  st.Step();
  const int64_t n = st.ColumnInt64(0);
  st.Reset();
  return n;
}

Variant TTestHost::Cell(const std::string& ATable, int64_t AID, const std::string& AField) {
  std::lock_guard lock(Database().Mutex());
  auto& st = Database().Prepare("SELECT " + db::QuoteIdentifier(AField) + " FROM " + db::QuoteIdentifier(ATable) +
                                " WHERE id = ?");
  st.Reset();
  st.Bind(1, Variant(static_cast<long long>(AID)));
  // The value is taken before Reset, which ends the current row. An unknown id gives Null.
  Variant v = st.Step() ? st.Column(0) : Variant::Null();
  st.Reset();
  return v;
}

std::vector<int64_t> TTestHost::IDs(const std::string& ATable,
                                    const std::vector<std::pair<std::string, Variant>>& AWhere) {
  std::lock_guard lock(Database().Mutex());
  auto& st =
      Database().Prepare("SELECT id FROM " + db::QuoteIdentifier(ATable) + where_clause(AWhere) + " ORDER BY id");
  st.Reset();
  for (size_t i = 0; i < AWhere.size(); ++i) st.Bind(static_cast<int>(i) + 1, AWhere[i].second);
  std::vector<int64_t> ids;
  while (st.Step()) ids.push_back(st.ColumnInt64(0));
  st.Reset();
  return ids;
}

// ANoRow is for a query without rows; a COUNT(*) that matches nothing still returns a row, and so
// gives 0.
int64_t TTestHost::QueryInt(const std::string& ASQL, int64_t ANoRow) {
  std::lock_guard lock(Database().Mutex());
  auto& st = Database().Prepare(ASQL);
  st.Reset();
  const int64_t n = st.Step() ? st.ColumnInt64(0) : ANoRow;
  st.Reset();
  return n;
}

std::string TTestHost::QueryText(const std::string& ASQL, const std::string& ANoRow) {
  std::lock_guard lock(Database().Mutex());
  auto& st = Database().Prepare(ASQL);
  st.Reset();
  std::string text = st.Step() ? VarToStr(st.Column(0)) : ANoRow;
  st.Reset();
  return text;
}

int64_t TTestHost::Insert(const char* ATable, std::initializer_list<std::pair<const char*, Variant>> AFields) {
  TClientSQL command(nullptr);
  command.SetSchemaName(ATable);
  command.SetCommandKind(csqlInsert);
  for (const auto& [name, value] : AFields) command.GetFields()->AddField(name, value);
  int64_t id = 0;
  command.ExecuteSQL(id);
  return id;
}

}  // namespace qx::test
