/*
 * Answers questions about VAT rates from the table fibu_vatrates, and gives modules the client
 * through which they reach that service. RegisterFibuService puts the service into the host's
 * plug-in list, where the client's GetFibu can then find it. Each query reads the table afresh
 * under the database's lock, so a changed rate shows at the next call.
 */
#include <cmath>

#include "db/database.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/fibu_stand_in.h"
#include "services/scoped_statement.h"

namespace qx {

TFibuPlugin::TFibuPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginFibu::IID) {}
TFibuPlugin::~TFibuPlugin() = default;

IntfPtr<IExtFuncPluginFibu> TFibuPlugin::GetFibu() { return GetPluginAs<IExtFuncPluginFibu>(); }

TFibuService::TFibuService(THostContext& AContext) : FContext(AContext) {}
TFibuService::~TFibuService() = default;

bool TFibuService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginFibu>::DoQueryInterface(AIID, AObj);
}

double TFibuService::Get_VATRate(int64_t AVATRateID) {
  db::Database& database = FContext.Database();
  // Taken before the statement is made, so the statement is destroyed first and its whole life
  // lies under the lock. The other queries keep the same order.
  std::lock_guard db_lock(database.Mutex());
  TScopedStatement query(database, "SELECT rate FROM fibu_vatrates WHERE id = ?", {IntValue(AVATRateID)});
  // An unknown ID gives 0, just like a real rate of 0 percent; a caller that must tell them apart
  // cannot do so by this answer.
  return query.Step() ? VarToFloatDef(query.Column(0), 0.0) : 0.0;
}

// Rows are visited by ascending ID, so the lowest ID wins when several share a rate. No match
// gives -1.
int64_t TFibuService::Get_VATRateIDByRate(double AVATRate, bool AExactMatch, bool AIncludeInactive) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TScopedStatement query(database, "SELECT id, rate FROM fibu_vatrates ORDER BY id");
  int64_t id = -1;
  while (query.Step()) {
    double rate = 0.0;
    if (!TryVarToFloat(query.Column(1), rate)) continue;
    // The small tolerance absorbs floating-point noise; rates that really differ, such as 7 and
    // 7.5, stay apart.
    if (std::fabs(rate - AVATRate) < 1e-9) {
      id = query.ColumnInt64(0);
      break;
    }
  }
  return id;
}

TStringData TFibuService::Get_VATRateCaption(int64_t AVATRateID, bool AWithRate, bool AShort) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TScopedStatement query(database, "SELECT caption, rate FROM fibu_vatrates WHERE id = ?", {IntValue(AVATRateID)});
  std::string caption;
  if (query.Step()) {
    caption = VarToStr(query.Column(0));
    const std::string rate = VarToStr(query.Column(1));
    // The rate is added only if the caption does not contain it yet. With the rate text "19",
    // "Standard" becomes "Standard (19 %)", "19 %" stays as it is, and an empty caption becomes
    // "19 %".
    if (AWithRate && !rate.empty() && caption.find(rate) == std::string::npos)
      caption = caption.empty() ? rate + " %" : caption + " (" + rate + " %)";
  }
  return StrToStringData(caption);
}

int64_t TFibuService::Get_DefaultVATRateID() {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TScopedStatement query(database, "SELECT id FROM fibu_vatrates ORDER BY id LIMIT 1");
  return query.Step() ? query.ColumnInt64(0) : -1;
}

// The service keeps a reference to AContext, so the context must outlive every use of the returned
// pointer.
IntfPtr<TFibuService> RegisterFibuService(THostContext& AContext) {
  IntfPtr<TFibuService> service(new TFibuService(AContext));
  AContext.Plugins().RegisterService("accounting", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
