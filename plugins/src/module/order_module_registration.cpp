/*
 * Keeps the order module's registrations as a table of register and undo pairs, walked forwards to
 * register and backwards to undo. The class list and the registered flag are state shared by the
 * steps and the public functions. The list has to come first, because the data module step adds
 * its class to it and the plug-in object is later created from it.
 */
#include "module/order_module_registration.h"

#include <algorithm>
#include <memory>

#include "host/exceptions.h"
#include "host/rest_detail.h"
#include "module/dm_zok_sales_main.h"
#include "services/zok_rest_api_database_sales_table_detail_handler.h"

namespace qx {

namespace {

// The holder is a local static, so it exists even when a global object's constructor registers the
// module during library load, and it outlives that object's destructor.
std::unique_ptr<TClassList>& plugin_classes_holder() {
  static std::unique_ptr<TClassList> classes;
  return classes;
}

TClassList& plugin_classes() {
  auto& holder = plugin_classes_holder();
  if (!holder) throw Exception("The order module's plug-in class list does not exist (the module is not registered)");
  return *holder;
}

void create_class_list() { plugin_classes_holder() = std::make_unique<TClassList>(); }
void free_class_list() { plugin_classes_holder().reset(); }

bool& registered() {
  static bool value = false;
  return value;
}

void register_data_module() {
  TClientPluginBase::RegisterPluginDataModule<TdmZOKSalesMain>("TdmZOKSalesMain", plugin_classes());
}

// Needs the class list still in place: plugin_classes() raises once the list is freed.
void unregister_data_module() {
  TClassList& classes = plugin_classes();
  classes.erase(std::remove_if(classes.begin(), classes.end(),
                               [](const TPluginDataModuleClass& c) { return c.ClassName == "TdmZOKSalesMain"; }),
                classes.end());
}

constexpr const char* kRestDetailTable = "sales_sales";

void register_rest_detail_handler() {
  RegisterDetailHandler(kRestDetailTable, [](const std::string& ATableName) {
    return std::make_unique<TZOKRestAPIDatabaseSalesTableDetailHandler>(ATableName);
  });
}
void unregister_rest_detail_handler() { UnregisterDetailHandler(kRestDetailTable); }

}  // namespace

const std::vector<TModuleRegistrationStep>& OrderModuleRegistrationSteps() {
  static const std::vector<TModuleRegistrationStep> steps = {
      {"plug-in class list", &create_class_list, &free_class_list},
      {"REST detail handler of sales_sales", &register_rest_detail_handler, &unregister_rest_detail_handler},
      {"data module class TdmZOKSalesMain", &register_data_module, &unregister_data_module},
  };
  return steps;
}

void RegisterOrderModule() {
  if (registered()) throw Exception("The order module is registered already");
  const auto& steps = OrderModuleRegistrationSteps();
  // Counts finished steps, so a step that raises is not undone itself. If the third raises, done
  // is 2 and the handler goes first, then the class list.
  size_t done = 0;
  try {
    for (; done < steps.size(); ++done) steps[done].Register();
  } catch (...) {
    while (done > 0) steps[--done].Unregister();
    throw;
  }
  registered() = true;
}

void UnregisterOrderModule() {
  if (!registered()) return;
  const auto& steps = OrderModuleRegistrationSteps();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) it->Unregister();
  registered() = false;
}

bool OrderModuleRegistered() { return registered(); }

// A reference to the real list is valid only until the module is unregistered; the empty static
// list stands in otherwise.
const TClassList& OrderModulePluginClasses() {
  static const TClassList kNone;
  return plugin_classes_holder() ? *plugin_classes_holder() : kNone;
}

IInterface* CreateOrderModulePlugin(void* AInstance) noexcept {
  // Tested here because plugin_classes() would raise, and an exception leaving a noexcept function
  // ends the program.
  if (!plugin_classes_holder()) {
    SetInitProcError("the order module is not registered");
    return nullptr;
  }
  return ClientPluginInitProc(kOrderModuleGUID, AInstance, *plugin_classes_holder(), true);
}

}  // namespace qx
