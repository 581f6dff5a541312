/*
 * Builds a private in-memory host for a test, makes it the current context and wires a data module
 * to its settings, main interface and field schema. The query helpers then read the tables
 * directly, past the storages under test. They share one pattern: lock the database, prepare,
 * bind, step, and reset before the lock is released. Destruction puts back the context that was
 * current before.
 */
#include "support/in_memory_host.h"

#include "db/database.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "settings/global_settings.h"

namespace qx {

namespace {
// Two pairs a and b give " WHERE a = ? AND b = ?" with quoted names; no pairs give an empty
// string. Callers must bind values in the same order. A Null value matches no row, since SQL
// equality with NULL is never true.
std::string where_clause(const std::vector<std::pair<std::string, Variant>>& AWhere) {
  std::string sql;
  for (const auto& [field, value] : AWhere)
    sql += (sql.empty() ? " WHERE " : " AND ") + db::QuoteIdentifier(field) + " = ?";
  return sql;
}
}  // namespace

TInMemoryHost::TInMemoryHost(bool ASeed)
    : FContext(std::make_unique<THostContext>(":memory:")), FPrevious(THostContext::TryCurrent()) {
  THostContext::SetCurrent(FContext.get());
  FContext->CreateOrUpgradeDatabase(ASeed);
  FDataModule = std::make_unique<TPluginBaseDataModule>(nullptr);
  TPluginHostServices services;
  services.GlobalSettings = &FContext->Settings();
  services.MainInterface = &FContext->MainInterface();
  services.DBFieldSchema = FContext->MainInterface().Get_DBFieldSchema();
  FDataModule->SetHostServices(services);
}

TInMemoryHost::~TInMemoryHost() {
  // The data module holds pointers into the context, so it goes first.
  FDataModule.reset();
  // FPrevious is read after the new context is built and may already be that context; restoring it
  // would then leave a dangling pointer.
  THostContext::SetCurrent(FPrevious == FContext.get() ? nullptr : FPrevious);
  FContext.reset();
}

db::Database& TInMemoryHost::Database() { return FContext->Database(); }

TMainInterface& TInMemoryHost::MainInterface() { return FContext->MainInterface(); }

int64_t TInMemoryHost::CountRows(const std::string& ATable,
                                 const std::vector<std::pair<std::string, Variant>>& AWhere) {
  std::lock_guard lock(Database().Mutex());
  auto& st = Database().Prepare("SELECT COUNT(*) FROM " + db::QuoteIdentifier(ATable) + where_clause(AWhere));
  // SQLite numbers placeholders from 1, hence the shift.
  for (size_t i = 0; i < AWhere.size(); ++i) st.Bind(static_cast<int>(i) + 1, AWhere[i].second);
  st.Step();
  int64_t n = st.ColumnInt64(0);
  st.Reset();
  return n;
}

Variant TInMemoryHost::Cell(const std::string& ATable, int64_t AID, const std::string& AField) {
  std::lock_guard lock(Database().Mutex());
  auto& st = Database().Prepare("SELECT " + db::QuoteIdentifier(AField) + " FROM " + db::QuoteIdentifier(ATable) +
                                " WHERE id = ?");
  st.Bind(1, Variant(static_cast<long long>(AID)));
  Variant v = st.Step() ? st.Column(0) : Variant();
  st.Reset();
  return v;
}

std::vector<int64_t> TInMemoryHost::IDs(const std::string& ATable,
                                        const std::vector<std::pair<std::string, Variant>>& AWhere) {
  std::lock_guard lock(Database().Mutex());
  auto& st =
      Database().Prepare("SELECT id FROM " + db::QuoteIdentifier(ATable) + where_clause(AWhere) + " ORDER BY id");
  for (size_t i = 0; i < AWhere.size(); ++i) st.Bind(static_cast<int>(i) + 1, AWhere[i].second);
  std::vector<int64_t> ids;
  while (st.Step()) ids.push_back(st.ColumnInt64(0));
  st.Reset();
  return ids;
}

}  // namespace qx
