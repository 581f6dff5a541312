// The entry of libOrderServerModule.so: the registrations made while the library is loaded, and
// InitProc, its only export.

#include <string>

#include "host/exceptions.h"
#include "host/plugin.h"
#include "module/order_module_registration.h"

namespace {

// Registers the module when the library is loaded and unregisters it when it is unloaded. A
// failed registration is kept and reported by InitProc.
struct TOrderModuleLoad {
  TOrderModuleLoad() {
    try {
      qx::RegisterOrderModule();
    } catch (const std::exception& e) {
      Error = e.what();
    } catch (...) {
      Error = "unknown error";
    }
  }
  ~TOrderModuleLoad() {
    try {
      qx::UnregisterOrderModule();
    } catch (...) {
    }
  }
  std::string Error;
};

TOrderModuleLoad gOrderModuleLoad;

}  // namespace

QX_MODULE_EXPORT qx::IInterface* InitProc() {
  if (!gOrderModuleLoad.Error.empty()) {
    qx::SetInitProcError("the order module could not register itself: " + gOrderModuleLoad.Error);
    return nullptr;
  }
  return qx::CreateOrderModulePlugin(qx::ModuleInstanceOf(reinterpret_cast<const void*>(&InitProc)));
}
