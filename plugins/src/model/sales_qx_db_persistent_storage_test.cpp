#include "model/sales_qx_db_persistent_storage.h"

#include <gtest/gtest.h>

#include <thread>

#include "model/model_test_host.h"

namespace qx {
namespace {

using test::TModelTestHost;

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
  storage.CurrenciesPlugin();
  EXPECT_EQ(storage.ComponentCount(), 1);
  EXPECT_TRUE(storage.SalesSchema());
}

TEST(SalesQXDBPersistentStorage, RemembersTheThreadThatMadeIt) {
  TModelTestHost host;
  EXPECT_EQ(host.Storage->OwnerThreadID(), std::this_thread::get_id());
  std::thread::id other;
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
  storage.DoPositionMoved(nullptr, nullptr, mvdUp);
  storage.DoSalesPositionAdded(nullptr, nullptr);
  storage.SetOnSalesFieldChanged({});
  storage.DoSalesFieldChanged(nullptr, "title", ssAfterSave);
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

}  // namespace
}  // namespace qx
