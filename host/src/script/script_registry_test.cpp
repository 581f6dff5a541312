/*
 * Checks the registry's replacement, removal and ordering rules, each test on a registry of its
 * own so that nothing reaches the shared Global() instance. The tests run as sequences in which
 * each expectation depends on the registrations and removals before it.
 */
#include "host/script_registry.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx {
namespace {

// Supplies distinct object addresses, by which the test tells one registration from another.
class TValue : public TInterfacedObject<IInterface> {};

TEST(ScriptRegistry, GlobalVariablesByNameWithoutCase) {
  TScriptRegistry registry;
  TValue first, second;
  registry.RegisterGlobalVariable("SalesModule", "DIExtFuncPluginSales", &first);
  auto found = registry.TryFindGlobalVariable("SALESMODULE");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->TypeName, "DIExtFuncPluginSales");
  EXPECT_EQ(found->Value, &first);

  // Same name in other case: the count stays 1 and the value moves from first to second.
  registry.RegisterGlobalVariable("salesmodule", "DIExtFuncPluginSales", &second);
  EXPECT_EQ(registry.GlobalVariables().size(), 1u);
  // The first owner leaving does not take the newer registration with it.
  EXPECT_FALSE(registry.UnregisterGlobalVariable("SalesModule", &first));
  EXPECT_EQ(registry.TryFindGlobalVariable("SalesModule")->Value, &second);
  EXPECT_TRUE(registry.UnregisterGlobalVariable("SalesModule", &second));
  EXPECT_FALSE(registry.TryFindGlobalVariable("SalesModule"));
  EXPECT_FALSE(registry.UnregisterGlobalVariable("SalesModule"));
  EXPECT_THROW(registry.RegisterGlobalVariable("", "X", &first), Exception);
}

TEST(ScriptRegistry, BindingModulesKeepTheirOrderAndAreListedOnce) {
  TScriptRegistry registry;
  registry.AddRTTIModule({"TFirstRTTIFunctions", {}});
  registry.AddRTTIModule({"TSecondRTTIFunctions", {}});
  // The refused duplicate must leave the list unchanged, which the name check after it confirms.
  EXPECT_THROW(registry.AddRTTIModule({"TFirstRTTIFunctions", {}}), Exception);
  EXPECT_EQ(registry.RTTIModuleNames(), (std::vector<std::string>{"TFirstRTTIFunctions", "TSecondRTTIFunctions"}));
  EXPECT_TRUE(registry.RemoveRTTIModule("TFirstRTTIFunctions"));
  EXPECT_FALSE(registry.RemoveRTTIModule("TFirstRTTIFunctions"));
  EXPECT_EQ(registry.RTTIModuleNames(), std::vector<std::string>{"TSecondRTTIFunctions"});
}

}  // namespace
}  // namespace qx
