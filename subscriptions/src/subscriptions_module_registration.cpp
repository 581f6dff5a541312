/*
 * Keeps the one plug-in class list of the subscriptions module. Registering creates and fills it,
 * unregistering drops it, and creating a plug-in reads from it. Whether the list exists is the
 * registered state itself, so registration must come before a plug-in can be created.
 */
#include "subscriptions_module_registration.h"

#include <algorithm>
#include <memory>

#include "dm_plugin_subscriptions_main.h"
#include "host/exceptions.h"

namespace qx {

namespace {

constexpr const char* kDataModuleClass = "TdmPluginSubscriptionsMain";

// Built on first call, so it does not depend on the initialization order of other files' statics;
// it starts null.
std::unique_ptr<TClassList>& plugin_classes() {
  static std::unique_ptr<TClassList> classes;
  return classes;
}

}  // namespace

void RegisterSubscriptionsModule() {
  if (plugin_classes()) throw Exception("The subscriptions module is registered already");
  plugin_classes() = std::make_unique<TClassList>();
  TClientPluginBase::RegisterPluginDataModule<TdmPluginSubscriptionsMain>(kDataModuleClass, *plugin_classes());
}

void UnregisterSubscriptionsModule() {
  if (!plugin_classes()) return;
  std::erase_if(*plugin_classes(), [](const TPluginDataModuleClass& c) { return c.ClassName == kDataModuleClass; });
  plugin_classes().reset();
}

bool SubscriptionsModuleRegistered() { return plugin_classes() != nullptr; }

IInterface* CreateSubscriptionsModulePlugin(void* AInstance) noexcept {
  if (!plugin_classes()) {
    SetInitProcError("the subscriptions module is not registered");
    return nullptr;
  }
  return ClientPluginInitProc(kSubscriptionsModuleGUID, AInstance, *plugin_classes(), true);
}

}  // namespace qx
