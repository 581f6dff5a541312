// The order module's frame, end to end: the host loads libOrderServerModule.so, runs its life cycle,
// switches languages, synchronises the database and unloads it again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/field_schema.h"
#include "host/script_registry.h"
#include "host/services/article_source.h"
#include "host/services/crm.h"
#include "host/services/server_commands.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "plugin/plugin_host.h"
#include "settings/global_settings.h"
#include "support/test_host.h"

namespace qx {
namespace {

// Runs the order module as a loaded shared library and checks what it leaves in the host: its
// interface, script variable, announced process types, article sources, pick lists and database
// changes. The fixture keeps the database path apart from the host, so a test can stop one host
// and start another on the same file. Start replaces the running host, Stop ends it, and the small
// helpers read through the current Context. They therefore need a Start before them, and what they
// return is read again after a restart.
constexpr TGUID kOrderModule = TGUID::FromString("{C4BE0188-FE3A-47E7-B34D-63569B3CBC95}");

// A host over a database file that outlives single runs of the host.
class OrderModuleFrame : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs and neighbouring tests on different files.
  // The file is removed here as well as in TearDown, because an aborted run with the same name
  // would otherwise pass on its rows and migration flags.
  void SetUp() override {
    // The announced process types are read through static calls on TCRMPlugin, not through a host,
    // so the reset has to come before a test starts its first one.
    TCRMPlugin::ResetCRM();
    Path = (std::filesystem::temp_directory_path() /
            ("order_module_frame_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite"))
               .string();
    std::filesystem::remove(Path);
  }
  void TearDown() override {
    // The host has the database open, so it goes first and the file after it.
    Stop();
    std::filesystem::remove(Path);
  }

  // One run of the host without stand-ins: open the database, load the module, run its life cycle.
  TPluginHost& Start(std::vector<std::string> AParameters = {}, const std::string& ALanguage = "German") {
    // make_unique builds the new host before the assignment would destroy the old one. Without
    // this call two hosts would briefly share the database file and the loaded library.
    Stop();
    Host = std::make_unique<test::TTestHost>(test::TTestHostOptions{.DatabasePath = Path,
                                                                    .StandIns = false,
                                                                    .StartParameters = std::move(AParameters),
                                                                    .Language = ALanguage,
                                                                    .Modules = test::TTestModules::Libraries,
                                                                    .Libraries = {"libOrderServerModule.so"}});
    Context = &Host->Context();
    return Context->Plugins();
  }
  void Stop() {
    // Context points into Host and owns nothing, so it is cleared before the object behind it goes
    // away.
    Context = nullptr;
    Host.reset();
  }

  // Looks the module up by its GUID on each call, so the result belongs to the host that is
  // running now. The expected count of one is what makes index 0 the right data module.
  TPluginBaseDataModule& DataModule() {
    auto plugin = Context->Plugins().Get_PluginByModuleGUID(kOrderModule);
    EXPECT_TRUE(plugin);
    EXPECT_EQ(plugin->Get_DataModuleCount(), 1);
    return *plugin->Get_DataModule(0);
  }
  template <class T>
  T& Component(const char* AName) {
    // FindComponent goes by name alone; the cast checks that the component found under it also has
    // the expected type.
    T* component = dynamic_cast<T*>(DataModule().FindComponent(AName));
    EXPECT_NE(component, nullptr) << AName;
    return *component;
  }
  // Asks the host again on each call, so a State read after a language switch or a request is the
  // current one.
  TPluginModuleInfo Info() { return Context->Plugins().TryFindModule(kOrderModule).value(); }
  // The default of -1 tells a flag that was never written from one stored as 0 or 1.
  int64_t Flag(const char* AKey) { return Context->Settings().ReadInt64("ORDER", AKey, -1); }
  int64_t AmountFactor(int64_t APositionID) {
    return Host->QueryInt("SELECT amountfactor FROM sales_pos WHERE id = " + std::to_string(APositionID));
  }

  std::string Path;
  std::unique_ptr<test::TTestHost> Host;
  THostContext* Context = nullptr;
};

TEST_F(OrderModuleFrame, TheHostRunsTheWholeLifeCycleOfTheLibrary) {
  // This reference ends with the Stop further down, so nothing after that call uses it.
  TPluginHost& host = Start();
  TPluginModuleInfo info = Info();
  EXPECT_EQ(info.FileName, "libOrderServerModule.so");
  EXPECT_EQ(info.Title, "Auftragsverwaltung");
  EXPECT_EQ(info.State, pmsRunning) << info.Message;

  auto sales = FindExtFunc<IExtFuncPluginSales>(&host);
  ASSERT_TRUE(sales);
  // The search by interface and the search by module GUID must lead to the same object, not to two
  // instances of the service.
  EXPECT_EQ(Supports<IExtFuncPluginSales>(host.Get_ExtFuncByModuleGUID(kOrderModule)).get(), sales.get());
  // The dialog calls answer with their refusal values here: -1 for adding, false for editing.
  EXPECT_EQ(sales->Do_AddSalesByDialog(StrToStringData("Auftrag")), -1);
  EXPECT_EQ(sales->Do_AddSalesByDialogEx1(1), -1);
  EXPECT_FALSE(sales->Do_EditSalesByDialog(1));

  // Scripts reach the module through this global variable; it has to hold the very interface that
  // FindExtFunc returned.
  auto variable = TScriptRegistry::Global().TryFindGlobalVariable("SalesModule");
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->TypeName, "DIExtFuncPluginSales");
  EXPECT_EQ(Supports<IExtFuncPluginSales>(variable->Value).get(), sales.get());

  auto types = TCRMPlugin::AnnouncedSalesProcessTypes();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].ProcessType, 2);
  EXPECT_EQ(types[0].Caption, "Auftrag");

  // No storage was used: BeforeUnInit has nothing to free and the module unloads cleanly.
  sales = nullptr;
  Stop();
  // The registry is global and outlives the host, so an entry left behind would point into a
  // library that is gone.
  EXPECT_FALSE(TScriptRegistry::Global().TryFindGlobalVariable("SalesModule"));
}

TEST_F(OrderModuleFrame, LanguageSwitchesLeaveEightArticleSourcesAndPickListsInTheNewLanguage) {
  TPluginHost& host = Start();
  IDBFieldSchema* schema = Context->MainInterface().Get_DBFieldSchema();
  struct Row {
    const char* Language;
    const char* Schema;
    const char* Field;
    std::string Expected;
  };
  // Each list is one string with a "key=caption" pair per line. The keys stay the same across
  // languages while the captions change.
  const Row rows[] = {
      {"English", "sales_salesprocessfunctions", "processfunction",
       "0=Normal\n1=Report for delivery\n2=Invoice\n3=Script\n4=Report"},
      {"English", "sales_sales", "offersuccessstate", "0=Neutral\n1=Positive\n2=Negative"},
      {"English", "sales_positions", "stockstateid", "0=Not booked\n1=Stock irrelevant\n2=Reserved\n3=Booked up"},
      // No English text: the German one stands in.
      {"English", "sales_salesprocessfunctions", "field_validtomodifier",
       "0=<nicht verschieben>\n1=Auf Ende der Woche\n2=Auf Ende des Monats\n3=Auf Ende des Jahres"},
      {"German", "sales_salesprocessfunctions", "processfunction",
       "0=Normal\n1=Bericht für Versand\n2=Rechnung\n3=Skript\n4=Bericht"},
      {"German", "sales_sales", "offersuccessstate", "0=Neutral\n1=Positiv\n2=Negativ"},
  };
  // English comes twice on purpose: a switch that appended its sources instead of replacing them
  // would show 16 after the second round. German at the end proves the way back and sets the
  // language for the checks after the loop.
  for (const char* language : {"English", "English", "German"}) {
    host.SetLanguage(language);
    ASSERT_EQ(Info().State, pmsRunning) << Info().Message;
    auto sources = Component<TQXArticleSourceClient>("QXArticleSourceClient").Sources();
    ASSERT_EQ(sources.size(), 8u) << language;
    EXPECT_EQ(sources[0].Identifier, "ZOKSales.optArticel");
    EXPECT_EQ(sources[0].OrderPartType, 1);
    EXPECT_EQ(sources[0].GlobalImageIndex, 89);
    EXPECT_EQ(sources[7].Identifier, "ZOKSales.optArticleOption");
    EXPECT_EQ(sources[0].Caption, std::string(language) == "German" ? "Artikel" : "Article");
    for (const Row& row : rows) {
      if (std::string(row.Language) != language) continue;
      EXPECT_EQ(schema->GetFieldListData(row.Schema, row.Field), row.Expected) << language << " " << row.Field;
    }
  }

  // The field lists name the fields of the sales document after their first line.
  const std::string dates = schema->GetFieldListData("sales_salesprocessfunctions", "field_executeddate");
  // The first line has an empty key, which is the choice of no field; the text before the first
  // line break is compared whole.
  EXPECT_EQ(dates.substr(0, dates.find('\n')), "=<nicht setzen>");
  EXPECT_NE(dates.find("\nbilldate=Rechnungsdatum"), std::string::npos);
  EXPECT_EQ(dates.find("creadate"), std::string::npos);  // not visible
  const std::string addresses = schema->GetFieldListData("sales_salesprocessfunctions", "field_custaccaddress");
  EXPECT_EQ(addresses.substr(0, addresses.find('\n')), "=<Kunde verwenden>");
  EXPECT_NE(addresses.find("\ncustomerid=Kunde"), std::string::npos);
}

TEST_F(OrderModuleFrame, AHostStartedInEnglishHasTheModuleInEnglishFromItsFirstLifeCycleCall) {
  // The language goes in as a start option and SetLanguage is not called, so English texts can
  // only come from the start itself.
  Start({}, "English");
  ASSERT_EQ(Info().State, pmsRunning) << Info().Message;
  // Announced in AfterPluginsLoaded: the language was there before the life cycle began.
  auto types = TCRMPlugin::AnnouncedSalesProcessTypes();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].Caption, "Order");
  auto sources = Component<TQXArticleSourceClient>("QXArticleSourceClient").Sources();
  ASSERT_EQ(sources.size(), 8u);
  EXPECT_EQ(sources[0].Caption, "Article");
  IDBFieldSchema* schema = Context->MainInterface().Get_DBFieldSchema();
  EXPECT_EQ(schema->GetFieldListData("sales_sales", "offersuccessstate"), "0=Neutral\n1=Positive\n2=Negative");
}

TEST_F(OrderModuleFrame, AClientRequestWithUnknownCommandDataRaisesTheModulesText) {
  Start();
  auto& publisher = Component<TExtFuncBaseServerPublisher>("ExtFuncBaseServerPublisher");
  std::string text, file;
  int32_t data = 0;
  try {
    publisher.ReceiveClientRequest("", 1, text, data, file);
    // Reached only if the request was accepted. An exception of another type is not caught below
    // and fails the test through the framework.
    FAIL() << "command data 1 is unknown";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TdmCommunicationMain: unknown InCommandData in client request!");
  }
  // A refused request must not cost the module its running state.
  EXPECT_EQ(Info().State, pmsRunning);
}

TEST_F(OrderModuleFrame, MigrationsRunOnceAndOnlyWhenStartedWithSyncDB) {
  Start();
  // The row is written before any run with SYNCDB, so the later migration finds existing data to
  // change.
  TClientSQL insert(nullptr);
  insert.SetSchemaName("sales_positions");
  insert.GetFields()->AddField("salesid", 1);
  insert.GetFields()->AddField("amountfactor", 3.0);
  int64_t position = 0;
  insert.ExecuteSQL(position);
  Stop();

  Start();
  // A plain start leaves no flag and no changed row: the factor is still the 3 that was inserted.
  EXPECT_EQ(Flag("AMFMIG"), -1);
  EXPECT_EQ(AmountFactor(position), 3);

  Start({"SYNCDB"});
  EXPECT_EQ(Info().State, pmsRunning) << Info().Message;
  // With SYNCDB the four flags are set to 1, and the migration takes the factor of the existing
  // row from 3 to 1.
  for (const char* key : {"SSMIG", "REPIDENTUID", "REPIDENTUIDGS", "AMFMIG"}) EXPECT_EQ(Flag(key), 1) << key;
  EXPECT_EQ(AmountFactor(position), 1);

  // Puts the 3 back by hand while the flags stay at 1. If the next SYNCDB start ran the migration
  // again, the factor would be 1; it stays 3, so the stored flag holds it back.
  Context->Database().Exec("UPDATE sales_pos SET amountfactor = 3");
  Start({"SYNCDB"});
  EXPECT_EQ(Info().State, pmsRunning) << Info().Message;
  EXPECT_EQ(AmountFactor(position), 3);
}

}  // namespace
}  // namespace qx
