/*
 * Fetches the order module's IExtFuncPluginSales interface anew on each GetSales call and throws
 * when no plug-in offers it, so callers need no null check.
 */
#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/services/subscriptions.h"

namespace qx {

TSalesPlugin::TSalesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginSales::IID) {}
TSalesPlugin::~TSalesPlugin() = default;

IntfPtr<IExtFuncPluginSales> TSalesPlugin::GetSales() {
  IntfPtr<IExtFuncPluginSales> sales = GetPluginAs<IExtFuncPluginSales>();
  if (!sales) throw Exception("the order module is not loaded: no plug-in offers IExtFuncPluginSales");
  return sales;
}

}  // namespace qx
