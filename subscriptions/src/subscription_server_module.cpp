// The entry of libSubscriptionServerModule.so: the registration made while the library is loaded,
// and InitProc, its only export.

#include <string>

#include "host/plugin.h"
#include "subscriptions_module_registration.h"

namespace {

// Registers the module when the library is loaded and unregisters it when it is unloaded. A
// failed registration is kept and reported by InitProc.
struct TSubscriptionsModuleLoad {
  TSubscriptionsModuleLoad() {
    try {
      qx::RegisterSubscriptionsModule();
    } catch (const std::exception& e) {
      Error = e.what();
    } catch (...) {
      Error = "unknown error";
    }
  }
  ~TSubscriptionsModuleLoad() {
    try {
      qx::UnregisterSubscriptionsModule();
    } catch (...) {
    }
  }
  std::string Error;
};

TSubscriptionsModuleLoad gSubscriptionsModuleLoad;

}  // namespace

QX_MODULE_EXPORT qx::IInterface* InitProc() {
  if (!gSubscriptionsModuleLoad.Error.empty()) {
    qx::SetInitProcError("the subscriptions module could not register itself: " + gSubscriptionsModuleLoad.Error);
    return nullptr;
  }
  return qx::CreateSubscriptionsModulePlugin(qx::ModuleInstanceOf(reinterpret_cast<const void*>(&InitProc)));
}
