/*
 * Answers questions about VAT rates from the table fibu_vatrates. The client class fetches the
 * registered service, whose lookups each run a query under the database's lock and keep nothing
 * between calls. Statements are reset after reading, once the results are in local variables.
 */
#include "host/services/fibu.h"

#include <cmath>

#include "db/database.h"
#include "host_context.h"
#include "plugin/plugin_host.h"

namespace qx {

TFibuPlugin::TFibuPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginFibu::IID) {}
TFibuPlugin::~TFibuPlugin() = default;

IntfPtr<IExtFuncPluginFibu> TFibuPlugin::GetFibu() { return GetPluginAs<IExtFuncPluginFibu>(); }

TFibuService::TFibuService(THostContext& AContext) : FContext(AContext) {}
TFibuService::~TFibuService() = default;

// Adds the general plugin interface to those the base class answers.
bool TFibuService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginFibu>::DoQueryInterface(AIID, AObj);
}

// An unknown id gives 0.0, the same as a stored rate of zero.
double TFibuService::Get_VATRate(int64_t AVATRateID) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT rate FROM fibu_vatrates WHERE id = ?");
  query.Reset();
  query.Bind(1, Variant(static_cast<long long>(AVATRateID)));
  const double rate = query.Step() ? VarToFloatDef(query.Column(0), 0.0) : 0.0;
  query.Reset();
  return rate;
}

int64_t TFibuService::Get_VATRateIDByRate(double AVATRate, bool AExactMatch, bool AIncludeInactive) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT id, rate FROM fibu_vatrates ORDER BY id");
  query.Reset();
  // Stays -1 when no rate matches.
  int64_t id = -1;
  while (query.Step()) {
    double rate = 0.0;
    // Rows whose rate cannot be read as a number are passed over, so they do not match a search
    // for 0.
    if (!TryVarToFloat(query.Column(1), rate)) continue;
    // The tolerance absorbs floating-point noise. The rows come in id order, so the lowest id wins
    // when several share a rate.
    if (std::fabs(rate - AVATRate) < 1e-9) {
      id = query.ColumnInt64(0);
      break;
    }
  }
  query.Reset();
  return id;
}

// An unknown id gives an empty text.
TStringData TFibuService::Get_VATRateCaption(int64_t AVATRateID, bool AWithRate, bool AShort) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT caption, rate FROM fibu_vatrates WHERE id = ?");
  query.Reset();
  query.Bind(1, Variant(static_cast<long long>(AVATRateID)));
  std::string caption;
  if (query.Step()) {
    caption = VarToStr(query.Column(0));
    const std::string rate = VarToStr(query.Column(1));
    // The rate is added only if its text is not already in the caption. With the rate text "19",
    // "Standard" becomes "Standard (19 %)", "VAT 19" stays as it is, and an empty caption becomes
    // "19 %".
    if (AWithRate && !rate.empty() && caption.find(rate) == std::string::npos)
      caption = caption.empty() ? rate + " %" : caption + " (" + rate + " %)";
  }
  query.Reset();
  return StrToStringData(caption);
}

// The default is simply the rate with the lowest id, or -1 when the table is empty.
int64_t TFibuService::Get_DefaultVATRateID() {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT id FROM fibu_vatrates ORDER BY id LIMIT 1");
  query.Reset();
  const int64_t id = query.Step() ? query.ColumnInt64(0) : -1;
  query.Reset();
  return id;
}

// The service is registered under the name "accounting", and the caller gets the same object by
// its concrete class.
IntfPtr<TFibuService> RegisterFibuService(THostContext& AContext) {
  IntfPtr<TFibuService> service(new TFibuService(AContext));
  AContext.Plugins().RegisterService("accounting", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
