// The data module's frame: what it answers the host, the period-type pick list in every language,
// the announcement of its sales process type, and the bill administration it looks for.

#include "dm_plugin_subscriptions_main.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/services/bill_client.h"
#include "host/services/crm.h"
#include "support/test_host.h"

namespace qx {
namespace {

// Hands the module the services of the test host's own data module, so both work on one field
// schema. Each test declares the host before the module, so the module is destroyed first, while
// the host still exists.
std::unique_ptr<TdmPluginSubscriptionsMain> make_module(test::TTestHost& AHost) {
  auto module = std::make_unique<TdmPluginSubscriptionsMain>(nullptr);
  TPluginHostServices services;
  services.GlobalSettings = AHost.DataModule().GetGlobalSettings();
  services.MainInterface = AHost.DataModule().GetMainInterface();
  services.DBFieldSchema = AHost.DataModule().GetDBFieldSchema();
  module->SetHostServices(services);
  return module;
}

TEST(SubscriptionsDataModule, ThePeriodTypePickListFollowsTheLanguage) {
  test::TTestHost host;
  auto module = make_module(host);
  struct TRow {
    const char* Language;
    const char* List;
  } rows[] = {
      {"English", "0=Daily\n1=Weekly\n2=Monthly\n3=Quarterly\n4=Yearly"},
      {"German", "0=Täglich\n1=Wöchentlich\n2=Monatlich\n3=Quartalsweise\n4=Jährlich"},
      // French has no texts of its own: the German ones stand in.
      {"French", "0=Täglich\n1=Wöchentlich\n2=Monatlich\n3=Quartalsweise\n4=Jährlich"},
  };
  for (const TRow& row : rows) {
    module->SetLanguage(row.Language);
    // The list is read back from the host's field schema, not from the module, so a row passes
    // only if the schema handed over in make_module holds the texts expected for that language.
    EXPECT_EQ(host.DataModule().GetDBFieldSchema()->GetFieldListData("subscriptions_subscriptiontypes", "periodtype"),
              row.List)
        << row.Language;
  }
}

TEST(SubscriptionsDataModule, AnnouncesItsProcessTypeAndAnswersItsExtFunctions) {
  test::TTestHost host;
  auto module = make_module(host);
  // The language is set before the announcement because the caption checked below is the English
  // one.
  module->SetLanguage("English");
  module->AfterPluginsLoaded();
  bool announced = false;
  // A list without type 3 would run through this loop with no check made; the flag turns that into
  // a failure.
  for (const TCRMSalesProcessType& type : TCRMPlugin::AnnouncedSalesProcessTypes())
    if (type.ProcessType == 3) {
      announced = true;
      EXPECT_EQ(type.Value, 0);
      EXPECT_EQ(type.Caption, "Subscription");
    }
  EXPECT_TRUE(announced);

  // The object passed in implements nothing beyond IExtFuncPlugin, so the two Supports checks hold
  // only if DoOnGetExtFunc changes what ext holds.
  IntfPtr<IExtFuncPlugin> ext(new TInterfacedObject<IExtFuncPlugin>());
  module->DoOnGetExtFunc(nullptr, ext);
  ASSERT_TRUE(ext);
  EXPECT_TRUE(Supports<IExtFuncPluginSubscriptions>(ext));
  EXPECT_TRUE(Supports<ISubscriptionsModule>(ext));
}

TEST(SubscriptionsDataModule, TheBillAdministrationIsFoundOrNamedMissing) {
  {
    // The inner scope ends this host before the one without a bill administration is built.
    test::TTestHost host;
    auto module = make_module(host);
    EXPECT_TRUE(module->BillPlugin());
  }
  test::TTestHost host(test::TTestHostOptions{.LeaveOut = {"bill administration"}});
  auto module = make_module(host);
  try {
    module->BillPlugin();
    // Reached only when BillPlugin returns instead of throwing.
    ADD_FAILURE() << "a bill administration was found where none is";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "BillAdmin Plugin not found!");
  }
}

}  // namespace
}  // namespace qx
