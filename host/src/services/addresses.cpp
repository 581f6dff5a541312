/*
 * Answers address questions of plug-in modules from the host context: a display name from the
 * database and the company's own address id from the settings, where 0 stands for no entry.
 */
#include "host/services/addresses.h"

#include <mutex>

#include "db/database.h"
#include "host_context.h"
#include "services/scoped_statement.h"
#include "settings/global_settings.h"

namespace qx {

TAddressesProPlugin::TAddressesProPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TAddressesProPlugin::~TAddressesProPlugin() = default;

std::string TAddressesProPlugin::GetAddressDisplayText(int64_t AAddressID) {
  db::Database& database = THostContext::Current().Database();
  std::lock_guard lock(database.Mutex());
  TScopedStatement query(database, "SELECT name FROM adresses WHERE id = ?", {IntValue(AAddressID)});
  // A missing row and a null name both fall through to the id in angle brackets, so address 42
  // shows as "<42>"; an empty, non-null name is returned as it is.
  if (query.Step() && !query.ColumnIsNull(0)) return VarToStr(query.Column(0));
  return "<" + std::to_string(AAddressID) + ">";
}

int64_t TAddressesProPlugin::GetCompanyAddressID() {
  return THostContext::Current().Settings().ReadInt64("Addresses", "CompanyAddressID", 0);
}

}  // namespace qx
