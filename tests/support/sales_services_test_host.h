#pragma once

// The test host the module's process and document services run against: seeded, with the
// stand-ins, and the order module made in-process and started in it.

#include <cstdint>

#include "module/dm_zok_sales_main.h"
#include "module/order_module_registration.h"
#include "support/test_host.h"

namespace qx::test {

// The order module's plug-in object, made in this process (its classes registered on first use).
inline IntfPtr<IClientPlugin> InProcessOrderModule() {
  if (!OrderModuleRegistered()) RegisterOrderModule();
  return Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateOrderModulePlugin(nullptr)));
}

class TSalesServicesTestHost : public TTestHost {
 public:
  // AWithNumberCircles false leaves the number circles plug-in out.
  explicit TSalesServicesTestHost(bool AWithNumberCircles = true)
      : TTestHost(
            {.LeaveOut = AWithNumberCircles ? std::vector<std::string>{} : std::vector<std::string>{"number circles"},
             .Modules = TTestModules::InProcess,
             .InProcessModule = InProcessOrderModule}) {}

  TdmZOKSalesMain& Module() { return *static_cast<TdmZOKSalesMain*>(InProcessPlugin()->Get_DataModule(0)); }
  IExtFuncPluginSales& Sales() { return Module(); }

  // The first column of the first row of ASQL as an integer (-1 when there is no row).
  int64_t Count(const std::string& ASQL) { return QueryInt(ASQL); }
  // The next value of the seed's circle "Auftragsnummer".
  int64_t NextSalesNumber() { return Count("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"); }
};

}  // namespace qx::test
