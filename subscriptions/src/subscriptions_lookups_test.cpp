// The lookup restrictions and the report filter of the subscriptions module, against the rows they
// let through: the data module is made in the test's process, the order module is the real library
// (its catalogue names the bill functions and the processes' bill clients).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dm_plugin_subscriptions_main.h"
#include "host/client_sql.h"
#include "host/field_schema.h"
#include "host/recordset.h"
#include "host/services/reporting.h"
#include "support/test_host.h"

namespace qx {
namespace {

// The field category of the subscription process 2 and the identifier of its bill function 3, and
// those of the order process 1 and its bill function 1 (the seed's "globalrecuid" values).
constexpr const char* kSubscriptionClient = "{39374907-9B42-47DF-B961-9C77185E7734}";
constexpr const char* kSubscriptionBill = "{8BBF421F-9F42-41B5-9CDA-12B7C27540C2}";
constexpr const char* kOrderClient = "{55B9DC8F-9C2A-4108-B037-B7CD8F771C9A}";
constexpr const char* kOrderBill = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";

// A report instance value that holds an integer list, as a CRM delivery passes its documents.
class TIDListValue : public TInterfacedObject<IVariantData, IIntegerListData> {
 public:
  explicit TIDListValue(std::vector<int64_t> AIDs) {
    for (int64_t id : AIDs) FList.Add(id);
  }
  Variant Get_Value() override { return Variant(FList.Text()); }
  int32_t Get_Count() override { return FList.Get_Count(); }
  int64_t Get_Item(int32_t AIndex) override { return FList.Get_Item(AIndex); }
  void Add(int64_t AValue) override { FList.Add(AValue); }
  int32_t IndexOf(int64_t AValue) override { return FList.IndexOf(AValue); }
  void Clear() override { FList.Clear(); }
  TStringData Get_Text() override { return FList.Get_Text(); }

 private:
  TSortedIntegerList FList;
};

// Report instance data whose value ASpecial answers AValue itself (the host's list would copy a
// plain variant out of it).
class TInstanceData : public TNamedVariantListData {
 public:
  TInstanceData() : TNamedVariantListData(new TNamedVariantList(), true) {}
  void AddObject(const std::string& AName, TVariantData AValue) {
    FSpecialIndex = List().Add(Variant::Null(), AName);
    FSpecial = std::move(AValue);
  }
  TVariantData Get_Value(int32_t AIndex) override {
    return AIndex == FSpecialIndex ? FSpecial : TNamedVariantListData::Get_Value(AIndex);
  }

 private:
  int32_t FSpecialIndex = -1;
  TVariantData FSpecial;
};

class SubscriptionLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host = std::make_unique<test::TTestHost>(
        test::TTestHostOptions{.Modules = test::TTestModules::Libraries, .Libraries = {"libOrderServerModule.so"}});
    Module = std::make_unique<TdmPluginSubscriptionsMain>(nullptr);
    TPluginHostServices services;
    services.GlobalSettings = Host->DataModule().GetGlobalSettings();
    services.MainInterface = Host->DataModule().GetMainInterface();
    services.DBFieldSchema = Host->DataModule().GetDBFieldSchema();
    Module->SetHostServices(services);
  }
  void TearDown() override {
    Module.reset();
    Host.reset();
  }

  // The ids of ATable's rows that the lookup restriction AItem lets through for the subscription
  // type ABaseType being edited.
  std::string Lookup(int32_t AItem, const char* ATable, int64_t ABaseType) {
    TQXRecordSet types(nullptr);
    types.SetSchemaName("subscriptions_subscriptiontypes");
    types.Open();
    IntfPtr<IQXRecordSet> base = types.GetRecordSetInterface();
    TQXRecordSet choices(nullptr);
    choices.SetSchemaName(ATable);
    choices.SetOrderBy("id");
    choices.SetOnCustomFilter([&](TQXCustomRecordSet* Sender) {
      bool result = true;
      Module->QXLookupDataHandlerClientSetLookupFilters(AItem, base.get(), types.GetRecNoByDBID(ABaseType),
                                                        Sender->GetActiveSchema(), result);
      EXPECT_TRUE(result);
    });
    choices.Open();
    return Ids(choices);
  }

  // Engine data that hands the instance data on as it is (an id list stays an id list).
  class TEngineData : public TInterfacedObject<IReportEngineData> {
   public:
    explicit TEngineData(INamedVariantListData* AInstanceData) : FInstanceData(AInstanceData) {}
    INamedVariantListData* Get_Variables() override { return nullptr; }
    INamedVariantListData* Get_InstanceData() override { return FInstanceData; }

   private:
    INamedVariantListData* FInstanceData;
  };

  // The ids of "sales_sales" rows of the report query AQuery (data name ADataName) of template
  // source ANumber: the filters the module's reporting plug-in collects on the query's schema
  // entry when it asks before the query runs, applied.
  std::string Report(int32_t ANumber, const std::string& AQuery, const std::string& ADataName,
                     INamedVariantListData* AInstanceData) {
    IntfPtr<IDBFieldSchemaItem> entry = Host->DataModule().GetDBFieldSchema()->GetSchemaByName("sales_sales", true);
    entry->Get_Filters()->Clear();
    IntfPtr<IReportItemQueryItem> query(new TReportItemQuery("sales_sales", AQuery, ADataName));
    IntfPtr<IReportEngineData> engine(new TEngineData(AInstanceData));
    Module->ReportingPlugin->DoCustomFilter(ANumber, query.get(), engine.get());
    IDBSchemaFilters* collected = entry->Get_Filters();
    TQXRecordSet rows(nullptr);
    rows.SetSchemaName("sales_sales");
    rows.SetOrderBy("id");
    rows.SetOnCustomFilter([&](TQXCustomRecordSet* Sender) {
      for (int32_t i = 0; i < collected->Get_Count(); ++i) {
        IntfPtr<IDBSchemaFilterItem> item = collected->Get_Item(i);
        if (item->Get_Bracket() != 0)
          Sender->GetActiveSchema()->AddFilterGroup(static_cast<TQXFilterBracket>(item->Get_Bracket()),
                                                    item->Get_Link());
        else
          Sender->GetActiveSchema()->AddFilter(item->Get_FieldName(), item->Get_Value(), item->Get_FilterType(),
                                               item->Get_Link());
      }
    });
    rows.Open();
    const std::string ids = Ids(rows);
    entry->Get_Filters()->Clear();
    return ids;
  }

  static std::string Ids(TQXCustomRecordSet& ARows) {
    std::string text;
    for (int32_t i = 0; i < ARows.GetRecordCount(); ++i)
      text += (text.empty() ? "" : ",") + std::to_string(ARows.GetDBIDByRecNo(i));
    return text;
  }

  int64_t AddDocument(int64_t AProcess) {
    return Host->Insert("sales_sales", {{"saletype", Variant(0)},
                                        {"salesopyprocessid", Variant(static_cast<long long>(AProcess))},
                                        {"title", Variant("Dokument")}});
  }

  std::unique_ptr<test::TTestHost> Host;
  std::unique_ptr<TdmPluginSubscriptionsMain> Module;
};

TEST_F(SubscriptionLookupsTest, TheLookupsOfATypesFieldsOfferItsProcessesFunctionsAndProcessRows) {
  // Type 1 is billed by process 2; type 4 (added) names process 1 and its bill function 1.
  const int64_t order_type =
      Host->Insert("subscriptions_subscriptiontypes", {{"periodtype", Variant(spMonth)},
                                                       {"salesopyprocessid", Variant(1LL)},
                                                       {"salesprocessbillfunctionid", Variant(1LL)}});
  struct TRow {
    int32_t Item;
    const char* Table;
    int64_t BaseType;
    const char* Ids;
  } rows[] = {
      // Only the subscription processes, whatever the edited type names.
      {0, "crm_salesopyprocesses", 1, "2"},
      {0, "crm_salesopyprocesses", order_type, "2"},
      // The bill functions of the edited type's own process.
      {1, "sales_salesprocessfunctions", 1, "3"},
      {1, "sales_salesprocessfunctions", order_type, "1"},
      // Every row of the edited type's process.
      {3, "sales_salesprocessfunctions", 1, "3"},
      {3, "sales_salesprocessfunctions", order_type, "1,2,4,5,6"},
      // A place the client does not have restricts nothing.
      {4, "crm_salesopyprocesses", 1, "1,2"},
      {-1, "crm_salesopyprocesses", 1, "1,2"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Lookup(row.Item, row.Table, row.BaseType), row.Ids)
        << "lookup " << row.Item << " on " << row.Table << " for type " << row.BaseType;
}

TEST_F(SubscriptionLookupsTest, ThePaymentTermLookupOffersTheTermsOfTheTypesBillAndTheGeneralOnes) {
  // The seed's terms 1 to 4 are general ones; 5 is made for the subscription bill, 6 for another
  // bill of the same client, 7 for the order process's bill.
  for (const auto& [client, type] : {std::pair{kSubscriptionClient, kSubscriptionBill},
                                     std::pair{kSubscriptionClient, kOrderBill}, std::pair{kOrderClient, kOrderBill}})
    Host->Insert("bill_paymentterms", {{"billclientpluginguid", Variant(client)},
                                       {"billclienttypeident", Variant(type)},
                                       {"billpercent", Variant(100)}});
  const auto type = [&](int64_t AProcess, int64_t AFunction) {
    return Host->Insert("subscriptions_subscriptiontypes",
                        {{"periodtype", Variant(spMonth)},
                         {"salesopyprocessid", Variant(static_cast<long long>(AProcess))},
                         {"salesprocessbillfunctionid", Variant(static_cast<long long>(AFunction))}});
  };
  EXPECT_EQ(Lookup(2, "bill_paymentterms", 1), "1,2,3,4,5");
  EXPECT_EQ(Lookup(2, "bill_paymentterms", type(1, 1)), "1,2,3,4,7");
  // No bill function, one the process does not have, or a process without functions: every term.
  EXPECT_EQ(Lookup(2, "bill_paymentterms", type(2, 0)), "1,2,3,4,5,6,7");
  EXPECT_EQ(Lookup(2, "bill_paymentterms", type(2, 1)), "1,2,3,4,5,6,7");
  EXPECT_EQ(Lookup(2, "bill_paymentterms", type(99, 3)), "1,2,3,4,5,6,7");
}

TEST_F(SubscriptionLookupsTest, TheSubscriptionListShowsSubscriptionsAndADeliveryItsDocuments) {
  const int64_t order = AddDocument(1);
  const int64_t first = AddDocument(2);
  const int64_t second = AddDocument(2);
  const int64_t third = AddDocument(2);
  // The seed's template document 1 (of process 1) is there too.
  const std::string all = "1," + std::to_string(order) + "," + std::to_string(first) + "," + std::to_string(second) +
                          "," + std::to_string(third);
  const std::string subscriptions = std::to_string(first) + "," + std::to_string(second) + "," + std::to_string(third);
  IntfPtr<TInstanceData> delivery(new TInstanceData());
  delivery->List().Add(Variant(static_cast<long long>(first)), "DLV_CONTENT_ID");
  delivery->AddObject("DLV_CONTENT_IDLIST", TVariantData(new TIDListValue({order, first, third})));
  // The id list as plain text is no integer list.
  IntfPtr<TNamedVariantListData> text(new TNamedVariantListData(new TNamedVariantList(), true));
  text->List().Add(Variant(std::to_string(first)), "DLV_CONTENT_IDLIST");

  struct TRow {
    int32_t Number;
    const char* Query;
    const char* DataName;
    INamedVariantListData* Instance;
    std::string Ids;
  } rows[] = {
      {8500, "x", "Subscription", nullptr, subscriptions},
      // Another template source, or another data name, is not restricted to subscriptions.
      {8050, "x", "Subscription", nullptr, all},
      {8500, "x", "subscription", nullptr, all},
      // A delivery restricts the query named "a" to the delivered documents, under any source.
      {8050, "a", "Orders", delivery.get(),
       std::to_string(order) + "," + std::to_string(first) + "," + std::to_string(third)},
      {8500, "a", "Subscription", delivery.get(), std::to_string(first) + "," + std::to_string(third)},
      {8500, "b", "Orders", delivery.get(), all},
      {8500, "a", "Orders", text.get(), all},
      {8500, "a", "Orders", nullptr, all},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Report(row.Number, row.Query, row.DataName, row.Instance), row.Ids)
        << "source " << row.Number << " query " << row.Query << " data " << row.DataName;

  // Without a subscription process the list is empty rather than everything.
  {
    TClientSQL update(nullptr);
    update.SetSchemaName("crm_salesopyprocesses");
    update.SetCommandKind(csqlUpdate);
    update.GetFields()->AddField("salesprocesstype", Variant(2));
    update.ExecuteSQL();
  }
  EXPECT_EQ(Report(8500, "x", "Subscription", nullptr), "");
}

}  // namespace
}  // namespace qx
