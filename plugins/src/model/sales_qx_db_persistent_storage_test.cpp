/*
 * Tests the sales storage against a test host with a database: the clients and schemas made on
 * first use, the events, saving and loading a tree, and the grouping of deletions. SaveSampleOrder
 * writes the order that the tree tests load back, so they check what came through the tables and
 * not objects still in memory. TDeleteProbe listens while a document is deleted, since the
 * multi-action is open only for that time. Some tests make a storage with no owner, where no host
 * is reached.
 */
#include "model/sales_qx_db_persistent_storage.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "support/model_test_host.h"

namespace qx {
namespace {

using test::TModelTestHost;

// ComponentCount follows the owned clients, so it shows both that nothing is made before the first
// read and that BeforeUnInit frees all five.
TEST(SalesQXDBPersistentStorage, PluginClientsAreMadeOnceUntilBeforeUnInit) {
  TModelTestHost host;
  TSalesQXDBPersistentStorage& storage = *host.Storage;
  EXPECT_EQ(storage.ComponentCount(), 0);
  TCurrenciesPlugin* currencies = storage.CurrenciesPlugin();
  EXPECT_EQ(storage.CurrenciesPlugin(), currencies);
  EXPECT_EQ(currencies->Owner(), &storage);
  EXPECT_TRUE(currencies->IsAvailable());
  storage.FibuPlugin();
  storage.ArticleSourceClient();
  storage.WorkLoadPlugin();
  storage.LiquidityForecastPlugin();
  EXPECT_EQ(storage.ComponentCount(), 5);
  IntfPtr<IDBFieldSchemaItem> sales = storage.SalesSchema();
  ASSERT_TRUE(sales);
  EXPECT_EQ(sales->Get_SchemaName(), "sales_sales");
  EXPECT_EQ(storage.SalesSchema(), sales);
  ASSERT_TRUE(storage.SalesPositionSchema());
  EXPECT_EQ(storage.SalesPositionSchema()->Get_SchemaName(), "sales_positions");
  storage.BeforeUnInit();
  EXPECT_EQ(storage.ComponentCount(), 0);
  // One read after BeforeUnInit makes one client again, not all five.
  storage.CurrenciesPlugin();
  EXPECT_EQ(storage.ComponentCount(), 1);
  EXPECT_TRUE(storage.SalesSchema());
}

TEST(SalesQXDBPersistentStorage, RemembersTheThreadThatMadeIt) {
  TModelTestHost host;
  EXPECT_EQ(host.Storage->OwnerThreadID(), std::this_thread::get_id());
  std::thread::id other;
  // The inner storage is made and read on the second thread; join ends that thread before the ID
  // is compared.
  std::thread([&] {
    TSalesQXDBPersistentStorage storage(nullptr);
    other = storage.OwnerThreadID();
  }).join();
  EXPECT_NE(other, std::this_thread::get_id());
}

TEST(SalesQXDBPersistentStorage, EventsGoToTheirListenerWhenOneIsAssigned) {
  std::vector<std::string> heard;
  struct TListener {
    std::vector<std::string>* Heard;
    void Changed(void* Sender, TSalesItem* ASalesItem, const std::string& AFieldName, TSaveStage ASaveStage) {
      Heard->push_back(AFieldName + ":" + std::to_string(ASaveStage));
    }
  } listener{&heard};
  TSalesQXDBPersistentStorage storage(nullptr, TSalesFieldChangedEvent::Of<&TListener::Changed>(&listener));
  storage.DoSalesFieldChanged(nullptr, "curid", ssEditing);
  // These two events have no listener here and must pass without a call.
  storage.DoPositionMoved(nullptr, nullptr, mvdUp);
  storage.DoSalesPositionAdded(nullptr, nullptr);
  storage.SetOnSalesFieldChanged({});
  storage.DoSalesFieldChanged(nullptr, "title", ssAfterSave);
  // The entry is the field name and the number of the stage, ssEditing being 2; title is missing
  // because the listener was taken off before it.
  EXPECT_EQ(heard, (std::vector<std::string>{"curid:2"}));
  // Without a host the schemas are empty.
  EXPECT_FALSE(storage.SalesSchema());
}

TEST(SalesQXDBPersistentStorage, DeleteBracketNests) {
  TSalesQXDBPersistentStorage storage(nullptr);
  {
    TSalesDeleteBracket outer(storage);
    {
      TSalesDeleteBracket inner(storage);
      EXPECT_EQ(storage.DeleteLockCount(), 2);
    }
    EXPECT_EQ(storage.DeleteLockCount(), 1);
  }
  EXPECT_EQ(storage.DeleteLockCount(), 0);
}

// An order with a group of two articles and a text block, saved.
int64_t SaveSampleOrder(TModelTestHost& AHost, int APositionCount = 0) {
  auto order = AHost.NewOrder();
  order->GetValueByName("title")->SetAsString("Büro");
  TSalesPositionItem* group = test::AddTestPosition(order->Positions(), optOrganisationalGroup, "Möbel");
  test::AddTestPosition(group, optArticel, "Tisch");
  test::AddTestPosition(group, optArticel, "Stuhl");
  test::AddTestPosition(order->Positions(), optTextBlock, "Hinweis");
  // The extra articles go to the top level beside the group and the text block: 20 of them give 22
  // top-level positions and 24 in all.
  for (int i = 0; i < APositionCount; ++i)
    test::AddTestPosition(order->Positions(), optArticel, "p" + std::to_string(i));
  order->PositionsReCalculated();
  AHost.Storage->Save(order.get(), false);
  return order->DBID();
}

TEST(SalesQXDBPersistentStorage, SavedTreeLoadsBackInOrder) {
  TModelTestHost host;
  const int64_t id = SaveSampleOrder(host);
  ASSERT_GT(id, 0);
  TPersistentObjectPtr<TSalesItem> loaded(
      static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, id, {})));
  ASSERT_EQ(loaded->DBID(), id);
  EXPECT_EQ(loaded->GetCaption(), "Büro");
  TSalesPositionCollection* root = loaded->Positions();
  ASSERT_EQ(root->ChildCount(), 2);
  TSalesPositionItem* group = AsSalesPosition(root->GetChild(0));
  EXPECT_EQ(group->GetValueByName("descr")->AsString(), "Möbel");
  ASSERT_EQ(group->ChildCount(), 2);
  EXPECT_EQ(AsSalesPosition(group->GetChild(1))->GetValueByName("descr")->AsString(), "Stuhl");
  // The number is not the place among the siblings: Stuhl is the second child of its group and has
  // 3.
  EXPECT_EQ(AsSalesPosition(group->GetChild(1))->PosNo(), "3");
  EXPECT_EQ(AsSalesPosition(group->GetChild(1))->GetValueByName("parentposid")->AsInt64(), group->DBID());
  EXPECT_EQ(group->GetValueByName("salesid")->AsInt64(), id);
  EXPECT_FALSE(loaded->Modified());
}

// A new position starts with its amount factors at 1; a loaded one takes what its row holds, an
// empty factor and a 0 included, and its stored totals are not recalculated on the way.
TEST(SalesQXDBPersistentStorage, LoadedPositionsKeepTheirStoredAmountFactors) {
  TModelTestHost host;
  const int64_t id = SaveSampleOrder(host);
  // The rows are changed by SQL behind the model. A total of 7 comes from no price in the sample
  // order, so reading it back shows that loading did not recalculate.
  host.Context().Database().Exec(
      "UPDATE sales_pos SET amountfactor = NULL, amountfactororder = 0, pricetot = 7 WHERE descr = 'Tisch'");
  host.Context().Database().Exec("UPDATE sales_pos SET amountfactor = 2.5 WHERE descr = 'Stuhl'");
  TPersistentObjectPtr<TSalesItem> loaded(
      static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, id, {})));
  TSalesPositionItem* group = AsSalesPosition(loaded->Positions()->GetChild(0));
  TSalesPositionItem* table = AsSalesPosition(group->GetChild(0));
  TSalesPositionItem* chair = AsSalesPosition(group->GetChild(1));
  EXPECT_TRUE(table->GetValueByName("amountfactor")->AsVariant().IsNull());
  EXPECT_EQ(table->GetValueByName("amountfactororder")->AsFloat(), 0.0);
  EXPECT_EQ(table->GetValueByName("pricetot")->AsFloat(), 7.0);
  EXPECT_EQ(chair->GetValueByName("amountfactor")->AsFloat(), 2.5);
  // This factor was not part of the update, so it is still the 1 saved with the new position.
  EXPECT_EQ(chair->GetValueByName("amountfactororder")->AsFloat(), 1.0);
  EXPECT_FALSE(loaded->Modified());
}

TEST(SalesQXDBPersistentStorage, PositionRecordSetsCarryTheSalesOptions) {
  TModelTestHost host;
  TPersistentObjectPtr<TCustomDBPersistentObject> loaded(
      host.Storage->CreateAndLoad(TSalesItem::ClassInfo, SaveSampleOrder(host), {}));
  bool external = false;
  TQXCustomRecordSet* positions = host.Storage->FindStorage("sales_positions", external, true);
  ASSERT_NE(positions, nullptr);
  EXPECT_TRUE(positions->GetOptions().Contains(rsoOption12));
  EXPECT_TRUE(positions->GetOptions().Contains(rsoLoadAll));
  // parentposid stands for the three fields that CreateRecordSet handles alike.
  EXPECT_TRUE(positions->GetSchema()->Get_FieldByName("parentposid")->Get_DisableLookupValueLoading());
}

// Records the multi-action level of the position record set at every deletion the collection hears
// of; the first one also deletes a position of another document.
struct TDeleteProbe {
  TSalesQXDBPersistentStorage* Storage;
  TSalesPositionItem* Other = nullptr;
  std::vector<int32_t> Levels;
  std::vector<int32_t> Kinds;
  void Changed(TCustomPersistentObject* Sender, int32_t AChange, TCustomPersistentObject* AObject) {
    if (AChange != pocChildDeleted) return;
    bool external = false;
    Levels.push_back(Storage->FindStorage("sales_positions", external, true)->MultiActionLevel());
    Kinds.push_back(Storage->FindStorage("sales_positions", external, true)->MultiActionKind());
    // The member is cleared before the nested deletion, so a further report finds null and starts
    // no second one.
    if (TSalesPositionItem* other = std::exchange(Other, nullptr)) {
      Storage->Delete(other, true, false);
      // Read again after the nested deletion has returned: a level of 0 here would mean that it
      // had closed the outer multi-action.
      Levels.push_back(Storage->FindStorage("sales_positions", external, true)->MultiActionLevel());
    }
  }
};

TEST(SalesQXDBPersistentStorage, DeletingADocumentGroupsItsPositionsIntoOneMultiAction) {
  TModelTestHost host;
  const int64_t first = SaveSampleOrder(host, 20);
  const int64_t second = SaveSampleOrder(host);
  TPersistentObjectPtr<TSalesItem> other(
      static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, second, {})));
  // Kept as a plain pointer, unlike the other document, because Delete gets ADestroy true and the
  // order must not be used or freed afterwards.
  TSalesItem* order = static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, first, {}));
  ASSERT_EQ(order->Positions()->ChildCount(), 22);
  TDeleteProbe probe{host.Storage, AsSalesPosition(other->Positions()->GetChild(1))};
  order->Positions()->OnExecuteChange().Add(TExecuteChangeEvent::Of<&TDeleteProbe::Changed>(&probe));
  host.Storage->Delete(order, true, false);
  // 22 reports, one for each top-level position, and one more reading after the nested deletion;
  // the two articles inside the group add none to this collection's reports.
  ASSERT_EQ(probe.Levels.size(), 23u);
  // Level 1, not 2, shows that nested deletions open no multi-action of their own.
  for (int32_t level : probe.Levels) EXPECT_EQ(level, 1);
  for (int32_t kind : probe.Kinds) EXPECT_EQ(kind, 4);
  bool external = false;
  TQXCustomRecordSet* positions = host.Storage->FindStorage("sales_positions", external, true);
  EXPECT_EQ(positions->MultiActionLevel(), 0);
  EXPECT_EQ(host.Storage->DeleteLockCount(), 0);
  EXPECT_EQ(other->Positions()->ChildCount(), 1);
  auto& database = host.Context().Database();
  // The statement is used directly on the database, so its mutex is held until the end of the
  // test.
  std::lock_guard lock(database.Mutex());
  db::Statement& count = database.Prepare("SELECT COUNT(*) FROM sales_pos WHERE salesid = ?");
  count.Reset();
  count.Bind(1, Variant(static_cast<long long>(first)));
  ASSERT_TRUE(count.Step());
  // Counts by document, so the articles inside the group are covered as well as the top level.
  EXPECT_EQ(count.ColumnInt64(0), 0);
  count.Reset();
}

TEST(SalesQXDBPersistentStorage, ExternalStoresAsTheDataModuleSeesThem) {
  TModelTestHost host;
  TQXRecordSet templates(nullptr);
  templates.SetSchemaName("sales_sales");
  TSalesModuleStorage& storage = *host.Storage;
  // The record set belongs to the test and is only lent: registering puts rsoOption12 on it, and
  // clearing must take both the entry and the option away again.
  storage.RegisterExternalStore("sales_sales", &templates);
  EXPECT_EQ(storage.ExternalStores(), (std::vector<TQXCustomRecordSet*>{&templates}));
  EXPECT_TRUE(templates.GetOptions().Contains(rsoOption12));
  storage.ClearExternalStores();
  EXPECT_TRUE(storage.ExternalStores().empty());
  EXPECT_FALSE(templates.GetOptions().Contains(rsoOption12));
}

}  // namespace
}  // namespace qx
