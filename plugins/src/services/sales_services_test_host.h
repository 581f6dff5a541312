#pragma once

// The host the tests of the module's process and document services run against: a fresh in-memory
// database with the schema and the seed, the stand-ins of the plug-ins the services call (number
// circles, currencies, accounting, translations, article sources, workload, liquidity forecast),
// and the order module made in-process and started in that host.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "db/database.h"
#include "host/client_sql.h"
#include "host/plugin.h"
#include "host/services/article_source.h"
#include "host/services/crm.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/number_circles.h"
#include "host/services/translations.h"
#include "host/services/workload.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "model/testing/insert_row.h"
#include "module/dm_zok_sales_main.h"
#include "module/order_module_registration.h"
#include "plugin/plugin_host.h"

namespace qx::test {

class TSalesServicesTestHost {
 public:
  // AWithNumberCircles false leaves the number circles plug-in out.
  explicit TSalesServicesTestHost(bool AWithNumberCircles = true) : Context(":memory:") {
    TCRMPlugin::ResetCRM();
    if (!OrderModuleRegistered()) RegisterOrderModule();
    THostContext::SetCurrent(&Context);
    Context.CreateOrUpgradeDatabase(true);
    if (AWithNumberCircles) NumberCircles = RegisterNumberCirclesService(Context);
    Currencies = RegisterCurrenciesService(Context);
    Fibu = RegisterFibuService(Context);
    Translations = RegisterTranslationsService(Context);
    Articles = RegisterArticleSourceService(Context);
    RegisterWorkLoadService(Context);
    RegisterLiquidityForecastService(Context);
    Plugin = Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateOrderModulePlugin(nullptr)));
    Context.Plugins().RegisterPlugin(Plugin, "orders");
    Context.Plugins().Start();
  }
  ~TSalesServicesTestHost() {
    Context.Plugins().Shutdown();
    Plugin = nullptr;
    THostContext::SetCurrent(nullptr);
  }
  TSalesServicesTestHost(const TSalesServicesTestHost&) = delete;
  TSalesServicesTestHost& operator=(const TSalesServicesTestHost&) = delete;

  TdmZOKSalesMain& Module() { return *static_cast<TdmZOKSalesMain*>(Plugin->Get_DataModule(0)); }
  IExtFuncPluginSales& Sales() { return Module(); }

  int64_t Insert(const char* ATable, std::initializer_list<std::pair<const char*, Variant>> AFields) {
    return test::InsertRow(ATable, AFields);
  }
  // A cell of a row (Null when there is no such row).
  Variant Cell(const std::string& ATable, int64_t AID, const std::string& AField) {
    db::Database& database = Context.Database();
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare("SELECT " + db::QuoteIdentifier(AField) + " FROM " +
                                         db::QuoteIdentifier(ATable) + " WHERE id = ?");
    st.Reset();
    st.Bind(1, Variant(static_cast<long long>(AID)));
    Variant v = st.Step() ? st.Column(0) : Variant::Null();
    st.Reset();
    return v;
  }
  int64_t Count(const std::string& ASQL) {
    db::Database& database = Context.Database();
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare(ASQL);
    st.Reset();
    const int64_t n = st.Step() ? st.ColumnInt64(0) : -1;
    st.Reset();
    return n;
  }
  // The next value of the seed's circle "Auftragsnummer".
  int64_t NextSalesNumber() { return Count("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"); }

  THostContext Context;
  IntfPtr<TNumberCirclesService> NumberCircles;
  IntfPtr<TCurrenciesService> Currencies;
  IntfPtr<TFibuService> Fibu;
  IntfPtr<TTranslationsService> Translations;
  IntfPtr<TQXArticleTableSource> Articles;
  IntfPtr<IClientPlugin> Plugin;
};

}  // namespace qx::test
