/*
 * Tests how sales documents and favourite positions are copied, and how the lookups by title,
 * number and position type behave. A typical test builds a document in memory, saves it, loads it
 * into a second object and hands that to the module, then compares the stored result with the
 * source. All steps of one test share the fixture's host with its database and number circle, so
 * the expected numbers 1000 and 1001 hold only while nothing draws a number beforehand. The
 * favourites fixture extends the copies fixture with stored positions that belong to no document.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/exceptions.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "services/scoped_sales_storage.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

constexpr int64_t kSeedTemplate = 1;  // "Standardauftrag", process 1, no positions

// The new position hangs under AParent, and later code reaches it as a child there, so the
// returned pointer is only for nesting more positions below it. The bracket lives until the
// function returns, so it covers all four assignments.
TSalesPositionItem* add_position(TCustomPersistentObject* AParent, TOrderPartType AType, const std::string& ADescr,
                                 int32_t AStockState = 0, double AStockAmount = 0) {
  TSalesPositionItem* position = TSalesPositionItem::Create(AParent, nullptr, -1);
  LoadingBracket loading(position);
  position->SetPositionType(AType);
  position->GetValueByName("descr")->SetAsString(ADescr);
  position->GetValueByName("stockstateid")->SetAsInteger(AStockState);
  position->GetValueByName("stockamount")->SetAsFloat(AStockAmount);
  return position;
}

// Reads direct children only and keeps their order, so one comparison checks count, order and
// titles together. Deeper levels need a call of their own: a group below AParent shows up here,
// its articles do not.
std::vector<std::string> titles_below(TCustomPersistentObject* AParent) {
  std::vector<std::string> titles;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i)
    titles.push_back(AsSalesPosition(AParent->GetChild(i))->GetValueByName("descr")->AsString());
  return titles;
}

// GoogleTest constructs a fixture object per test, so the rows and numbers one test uses up do not
// reach the next.
class SalesCopiesTest : public ::testing::Test {
 protected:
  TdmZOKSalesMain& Module() { return Host.Module(); }
  TSalesQXDBPersistentStorage& Storage() {
    // The cast result is dereferenced at once, so the module has to run on a storage of this very
    // class.
    return *dynamic_cast<TSalesQXDBPersistentStorage*>(Module().PersistentStorage());
  }
  TPersistentObjectPtr<TSalesItem> Load(int64_t AID) {
    // Passing TSalesItem::ClassInfo is what justifies the static_cast. The result is a separate
    // object from the one that was saved, so it shows what reached the database.
    return TPersistentObjectPtr<TSalesItem>(
        static_cast<TSalesItem*>(Storage().CreateAndLoad(TSalesItem::ClassInfo, AID, {})));
  }
  // A document of process 1 with a customer, a bill date, and a group of two articles with booked
  // stock, saved with the number 4711.
  int64_t SaveDocument(TSalesType AType) {
    // The pointer releases the built document at the end of the function. Only the id leaves, and
    // tests get at the document through Load.
    TPersistentObjectPtr<TSalesItem> item(TSalesItem::Create(nullptr, &Storage(), -1));
    item->SetSalesType(AType);
    item->GetValueByName("title")->SetAsString("Quelle");
    item->GetValueByName("salesnumber")->SetAsString("4711");
    item->GetValueByName("salesopyprocessid")->SetAsInt64(1);
    // The customer and the bill date are what a copy into a template has to drop. If they were
    // unset here, the checks for that would prove nothing.
    item->GetValueByName("customerid")->SetAsInt64(1);
    item->GetValueByName("billdate")->SetAsDateTime(EncodeDate(2024, 5, 2));
    // The articles are created below the group, not beside it, so a copy has to follow the tree.
    // One group and two articles make the 3 rows that CountPositions is expected to find.
    TSalesPositionItem* group = add_position(item->Positions(), optOrganisationalGroup, "Möbel");
    add_position(group, optArticel, "Tisch", 2, 1);
    add_position(group, optArticel, "Stuhl", 2, 4);
    Storage().Save(item.get(), false);
    // The document started with the id -1, so the id is read only after saving.
    return item->DBID();
  }
  int64_t CountSales() { return Host.Count("SELECT COUNT(*) FROM sales_sales"); }
  int64_t CountPositions(int64_t ASalesID) {
    return Host.Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(ASalesID));
  }

  // Lives in the base fixture so that a derived SetUp can already insert rows into it.
  test::TSalesServicesTestHost Host;
};

TEST_F(SalesCopiesTest, AnOrderCopiedIntoATemplateDrawsANumberFirstAndKeepsNoCustomerDatesStockOrSourceUIDs) {
  TPersistentObjectPtr<TSalesItem> source = Load(SaveDocument(stOrder));
  // Starts at a value that is never expected back, so the check also proves that the call wrote to
  // it: 1000 when a number was drawn, 0 when none was.
  int32_t counter = -1;
  const int64_t id = Module().AddSalesByCopy(source.get(), nullptr, stTemplate, counter);
  // A larger id than the source's shows that a new row was made instead of the source being
  // overwritten. It is an ASSERT because everything below loads the copy by this id.
  ASSERT_GT(id, source->DBID());
  EXPECT_EQ(counter, 1000);
  EXPECT_EQ(Host.NextSalesNumber(), 1001);

  TPersistentObjectPtr<TSalesItem> copy = Load(id);
  EXPECT_EQ(copy->SalesType(), stTemplate);
  EXPECT_EQ(copy->GetValueByName("salesnumber")->AsString(), "1000");
  EXPECT_EQ(copy->GetValueByName("title")->AsString(), "Quelle");
  EXPECT_EQ(copy->GetValueByName("customerid")->AsInt64(), -1);
  EXPECT_TRUE(copy->GetValueByName("billdate")->AsVariant().IsNull());
  EXPECT_TRUE(VarToStr(copy->GetValueByName("sourceglobalrecuid")->AsVariant()).empty());
  // The copy is a record in its own right, so it must not take over the source's UID along with
  // the other values.
  EXPECT_NE(copy->GlobalRecordUID(), source->GlobalRecordUID());
  ASSERT_EQ(copy->Positions()->ChildCount(), 1);
  TSalesPositionItem* group = AsSalesPosition(copy->Positions()->GetChild(0));
  EXPECT_EQ(titles_below(group), (std::vector<std::string>{"Tisch", "Stuhl"}));
  // The source articles carry stock state 2 with the amounts 1 and 4, so zeros here mean that the
  // booking was dropped. The salesid must be the copy's id, otherwise the articles would still
  // hang on the source document.
  for (int32_t i = 0; i < group->ChildCount(); ++i) {
    TSalesPositionItem* article = AsSalesPosition(group->GetChild(i));
    EXPECT_EQ(article->GetValueByName("stockstateid")->AsInteger(), 0);
    EXPECT_EQ(article->GetValueByName("stockamount")->AsFloat(), 0.0);
    EXPECT_TRUE(VarToStr(article->GetValueByName("sourceglobalrecuid")->AsVariant()).empty());
    EXPECT_EQ(article->GetValueByName("salesid")->AsInt64(), id);
  }
  // The source is as it was.
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", source->DBID(), "salesnumber")), "4711");
  EXPECT_EQ(CountPositions(source->DBID()), 3);

  // The counter lets the caller give the number back.
  EXPECT_TRUE(Module().NumberCirclesPlugin->ResetNumber(Module().QXNumberCircleClient->NumberCircles()[0], counter));
  // After the draw the next number was 1001. Giving 1000 back makes it the next one again, so the
  // circle keeps no gap.
  EXPECT_EQ(Host.NextSalesNumber(), 1000);
}

TEST_F(SalesCopiesTest, ACopyWithSourceUIDsNamesItsSourcesAndOneWithoutDoesNot) {
  TPersistentObjectPtr<TSalesItem> source = Load(SaveDocument(stOrder));
  // The path runs from the positions to the group and on to its first article, "Tisch", so the
  // UIDs are checked two levels deep and not just on the document.
  const std::string source_article_uid =
      AsSalesPosition(source->Positions()->GetChild(0)->GetChild(0))->GlobalRecordUID();
  for (bool with_uids : {true, false}) {
    SCOPED_TRACE(with_uids);
    // Declared before the copy, so that the copy is destroyed first and never outlives the storage
    // it was created on.
    TScopedSalesStorage storage(Module());
    TPersistentObjectPtr<TSalesItem> copy(TSalesItem::Create(nullptr, storage.get(), -1));
    // Assign fills the copy in memory and nothing is saved. The flag alone decides whether the
    // document and its positions name their sources.
    copy->Assign(source.get(), with_uids);
    TSalesPositionItem* article = AsSalesPosition(copy->Positions()->GetChild(0)->GetChild(0));
    EXPECT_EQ(copy->GetValueByName("sourceglobalrecuid")->AsString(), with_uids ? source->GlobalRecordUID() : "");
    EXPECT_EQ(article->GetValueByName("sourceglobalrecuid")->AsString(), with_uids ? source_article_uid : "");
  }
  // The second half goes through the module instead of calling Assign directly, and the result
  // must match the pass without UIDs.
  int32_t counter = 0;
  TPersistentObjectPtr<TSalesItem> copy = Load(Module().AddSalesByCopy(source.get(), nullptr, stOrder, counter));
  EXPECT_EQ(copy->GetValueByName("sourceglobalrecuid")->AsString(), "");
  EXPECT_EQ(
      AsSalesPosition(copy->Positions()->GetChild(0)->GetChild(0))->GetValueByName("sourceglobalrecuid")->AsString(),
      "");
  EXPECT_EQ(copy->GetValueByName("customerid")->AsInt64(), 1);  // an order keeps its customer
}

TEST_F(SalesCopiesTest, ATemplateCopiedIntoAnOrderDrawsNoNumber) {
  TPersistentObjectPtr<TSalesItem> source = Load(SaveDocument(stTemplate));
  // Only the loaded object is changed, while the stored row still says 4711. The empty number in
  // the copy therefore shows that AddSalesByCopy works from the object it is given and does not
  // read the row again.
  source->GetValueByName("salesnumber")->SetAsString("");
  int32_t counter = -1;
  TPersistentObjectPtr<TSalesItem> copy = Load(Module().AddSalesByCopy(source.get(), nullptr, stOrder, counter));
  // The -1 has been replaced by 0, which tells the caller that there is no number to give back.
  // The circle agrees, as its next number is still 1000.
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(copy->SalesType(), stOrder);
  EXPECT_EQ(copy->GetValueByName("salesnumber")->AsString(), "");
  EXPECT_EQ(Host.NextSalesNumber(), 1000);
}

TEST_F(SalesCopiesTest, AnOrderFromATemplateGetsItsNumberAndTheDefaultValuesThatDiffer) {
  {
    // The inner block releases this object before the template is used, because AddSalesByTemplate
    // gets only an id and has to find the two positions in the database.
    TPersistentObjectPtr<TSalesItem> seed(
        static_cast<TSalesItem*>(Storage().CreateAndLoad(TSalesTemplateItem::ClassInfo, kSeedTemplate, {})));
    // Stock state 2 and amount 3 are set so that the order can be checked for having lost them.
    add_position(seed->Positions(), optArticel, "Beratung", 2, 3);
    add_position(seed->Positions(), optTextBlock, "Hinweis");
    Storage().Save(seed.get(), false);
  }
  TNamedVariantList defaults;
  defaults.Add(Variant("Neu aus Vorlage"), "title");
  defaults.Add(Variant("1"), "salesopyphaseid");  // equal to the template's 1, whatever the type
  // The view is given a pointer to the list. The list is declared first and so is destroyed after
  // it.
  IntfPtr<INamedVariantListData> view(new TNamedVariantListData(&defaults, false));
  int32_t counter = -1;
  const int64_t id = Module().AddSalesByTemplate(kSeedTemplate, counter, nullptr, view.get());
  ASSERT_GT(id, kSeedTemplate);
  EXPECT_EQ(counter, 1000);

  TPersistentObjectPtr<TSalesItem> order = Load(id);
  EXPECT_EQ(order->SalesType(), stOrder);
  EXPECT_EQ(order->GetValueByName("salesnumber")->AsString(), "1000");
  // The given title replaces the template's "Standardauftrag". The phase stays 1 because the
  // default is the same value, and the process, for which no default was passed, comes from the
  // template.
  EXPECT_EQ(order->GetValueByName("title")->AsString(), "Neu aus Vorlage");
  EXPECT_EQ(order->GetValueByName("salesopyphaseid")->AsInt64(), 1);
  EXPECT_EQ(order->GetValueByName("salesopyprocessid")->AsInt64(), 1);
  EXPECT_EQ(titles_below(order->Positions()), (std::vector<std::string>{"Beratung", "Hinweis"}));
  EXPECT_EQ(AsSalesPosition(order->Positions()->GetChild(0))->GetValueByName("stockstateid")->AsInteger(), 0);
  // The defaults must land in the order alone. The template row keeps its title and its saletype
  // 2, and the fallback -1 would make an unreadable cell fail the check.
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", kSeedTemplate, "title")), "Standardauftrag");
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", kSeedTemplate, "saletype"), -1), 2);
}

TEST_F(SalesCopiesTest, NoTemplateOfThatIdMakesNothing) {
  const int64_t order = SaveDocument(stOrder);
  // Counted after the order is saved, so that this order is part of both counts.
  const int64_t before = CountSales();
  // Two different misses: 999 matches no row, while the second id exists but belongs to an order.
  // Both must return 0, write 0 to the counter and draw no number.
  for (int64_t id : {int64_t{999}, order}) {
    SCOPED_TRACE(id);
    int32_t counter = -1;
    EXPECT_EQ(Module().AddSalesByTemplate(id, counter, nullptr, nullptr), 0);
    EXPECT_EQ(counter, 0);
  }
  EXPECT_EQ(CountSales(), before);
  EXPECT_EQ(Host.NextSalesNumber(), 1000);
}

// Favourites are position rows with salesid 0. They are inserted directly into the table, past the
// module's storage.
class SalesFavouritesTest : public SalesCopiesTest {
 protected:
  void SetUp() override {
    // Order matters here: "Lampe" is inserted right after this row, and the worker thread test
    // expects its id to be Set + 1.
    Set = Host.Insert("sales_positions", {{"salesid", Variant(0)},
                                          {"parentposid", Variant(0)},
                                          {"articletype", Variant(static_cast<int>(optOrganisationalGroup))},
                                          {"descr", Variant("Büroset")},
                                          {"curid", Variant(1)}});
    Host.Insert("sales_positions", {{"salesid", Variant(0)},
                                    {"parentposid", Variant(static_cast<long long>(Set))},
                                    {"articletype", Variant(static_cast<int>(optArticel))},
                                    {"descr", Variant("Lampe")},
                                    {"amount", Variant(1.0)},
                                    {"curid", Variant(1)}});
    // Priced at 108 in currency 2, while NewOrder uses currency 1, so adding this favourite forces
    // a conversion.
    Imported = Host.Insert("sales_positions", {{"salesid", Variant(0)},
                                               {"parentposid", Variant(0)},
                                               {"articletype", Variant(static_cast<int>(optArticel))},
                                               {"descr", Variant("Import")},
                                               {"amount", Variant(1.0)},
                                               {"price", Variant(108.0)},
                                               {"pricesale", Variant(108.0)},
                                               {"curid", Variant(2)}});
  }
  // A new euro order (exchange rates of 2024-01-01) with the positions A and B, on AStorage.
  static TPersistentObjectPtr<TSalesItem> NewOrder(TSalesQXDBPersistentStorage* AStorage) {
    // The order is never saved, so it leaves no rows behind. AStorage is a parameter so that a
    // thread can pass its own, and it has to outlive the order.
    TPersistentObjectPtr<TSalesItem> order(TSalesItem::Create(nullptr, AStorage, -1));
    order->GetValueByName("curid")->SetAsInt64(1);
    order->GetValueByName("currexdateid")->SetAsInt64(1);
    add_position(order->Positions(), optArticel, "A");
    add_position(order->Positions(), optArticel, "B");
    return order;
  }
  // Ids of the rows that SetUp inserts, valid from then on.
  int64_t Set = 0;
  int64_t Imported = 0;
};

TEST_F(SalesFavouritesTest, AFavouriteIsAppendedOrInsertedAtItsIndexWithItsChildren) {
  struct TRow {
    int32_t Index;
    std::vector<std::string> Titles;
  };
  // Index -1 appends, 0 puts the favourite in front of A, and 1 puts it between A and B.
  const TRow rows[] = {
      {-1, {"A", "B", "Büroset"}},
      {0, {"Büroset", "A", "B"}},
      {1, {"A", "Büroset", "B"}},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Index);
    // Each row gets a new order, as otherwise the favourites added in earlier passes would still
    // be among the titles.
    auto order = NewOrder(&Storage());
    TSalesPositionItem* added = Module().AddFavouritePosition(order->Positions(), Set, r.Index);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(titles_below(order->Positions()), r.Titles);
    EXPECT_EQ(titles_below(added), std::vector<std::string>{"Lampe"});
    EXPECT_EQ(added->SalesItem(), order.get());
    EXPECT_EQ(added->DBID(), 0);  // a new position, not the stored favourite
  }
  auto order = NewOrder(&Storage());
  // An unknown id gives a null pointer and must leave no half-made position behind, so the order
  // still has just A and B.
  EXPECT_EQ(Module().AddFavouritePosition(order->Positions(), 999, -1), nullptr);
  EXPECT_EQ(order->Positions()->ChildCount(), 2);
  // A favourite stored after the first use is found too.
  const int64_t later = Host.Insert("sales_positions", {{"salesid", Variant(0)},
                                                        {"articletype", Variant(static_cast<int>(optTextBlock))},
                                                        {"descr", Variant("Später")}});
  ASSERT_NE(Module().AddFavouritePosition(order->Positions(), later, -1), nullptr);
  EXPECT_EQ(titles_below(order->Positions()), (std::vector<std::string>{"A", "B", "Später"}));
}

TEST_F(SalesFavouritesTest, AFavouriteInAnotherCurrencyIsConvertedAndTheStoredOneStaysAsItWas) {
  auto order = NewOrder(&Storage());
  TSalesPositionItem* added = Module().AddFavouritePosition(order->Positions(), Imported, -1);
  ASSERT_NE(added, nullptr);
  // The tolerance is there because 1.08 has no exact binary form, so 108 / 1.08 need not come out
  // as exactly 100.
  EXPECT_NEAR(added->GetValueByName("price")->AsFloat(), 100.0, 1e-9);  // 108 USD at 1.08 USD per EUR
  EXPECT_DOUBLE_EQ(VarToFloatDef(Host.Cell("sales_pos", Imported, "price"), 0), 108.0);
}

TEST_F(SalesFavouritesTest, AWorkerThreadAddsFavouritesThroughStoragesOfItsOwn) {
  std::vector<std::string> titles;
  std::string error;
  // An exception that escapes a thread function ends the whole process, so it is caught inside and
  // its text carried out. The lambda only writes to the captured locals, and the main thread reads
  // them after join, which needs no lock.
  std::thread worker([&] {
    try {
      TScopedSalesStorage storage(Module());
      auto order = NewOrder(storage.get());
      Module().AddFavouritePosition(order->Positions(), Set, 0);
      titles = titles_below(order->Positions());
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(titles, (std::vector<std::string>{"Büroset", "A", "B"}));
  // The caption lookup finds children of a favourite as well as top rows. "Tisch" is no favourite
  // in this test and gives 0.
  EXPECT_EQ(Host.Sales().Get_FavouriteArticleIDByCaption("Lampe"), Set + 1);
  EXPECT_EQ(Host.Sales().Get_FavouriteArticleIDByCaption("Büroset"), Set);
  EXPECT_EQ(Host.Sales().Get_FavouriteArticleIDByCaption("Tisch"), 0);
}

TEST_F(SalesCopiesTest, TemplatesAreFoundByTitleThenByNumberAndListedByProcess) {
  // With an empty title, this template can be found only by its number "V-7". Its process 2 sets
  // it apart from the seeded template of process 1.
  const int64_t numbered = Host.Insert("sales_sales", {{"saletype", Variant(2)},
                                                       {"title", Variant("")},
                                                       {"salesnumber", Variant("V-7")},
                                                       {"salesopyprocessid", Variant(2)}});
  SaveDocument(stOrder);  // an order titled "Quelle" is no template
  EXPECT_EQ(Host.Sales().Get_SalesTemplateIDByCaption("Standardauftrag"), kSeedTemplate);
  EXPECT_EQ(Host.Sales().Get_SalesTemplateIDByCaption("V-7"), numbered);
  EXPECT_EQ(Host.Sales().Get_SalesTemplateIDByCaption("Quelle"), 0);

  // Process -1 means no restriction, so both templates are listed. Each entry pairs a text with
  // the template's id, and without a field name the text is the title, hence the empty second
  // name.
  IntfPtr<INamedVariantListData> all = Host.Sales().Get_SalesTemplateList(-1, {});
  ASSERT_EQ(all->Get_Count(), 2);
  EXPECT_EQ(StringDataToStr(all->Get_Name(0)), "Standardauftrag");
  EXPECT_EQ(VariantDataToIntDef(all->Get_Value(0), 0), kSeedTemplate);
  EXPECT_EQ(StringDataToStr(all->Get_Name(1)), "");
  // Process 2 leaves one entry, and the field named here supplies its text in place of the title.
  IntfPtr<INamedVariantListData> second = Host.Sales().Get_SalesTemplateList(2, StrToStringData("salesnumber"));
  ASSERT_EQ(second->Get_Count(), 1);
  EXPECT_EQ(StringDataToStr(second->Get_Name(0)), "V-7");
  EXPECT_EQ(VariantDataToIntDef(second->Get_Value(0), 0), numbered);
  EXPECT_THROW(Host.Sales().Get_SalesTemplateList(-1, StrToStringData("no_such_field")), EDatabaseError);
}

TEST_F(SalesCopiesTest, ArticleSourcesByPositionType) {
  std::optional<TQXArticleSourceItem> article = Module().GetArticleSourceItem(optArticel);
  // Must stop the test when empty, because the optional is dereferenced below.
  ASSERT_TRUE(article);
  EXPECT_EQ(article->Identifier, "ZOKSales.optArticel");
  EXPECT_EQ(article->GlobalImageIndex, 89);
  EXPECT_EQ(Module().GetArticleSourceItem(optTextBlock)->GlobalImageIndex, 170);
  EXPECT_FALSE(Module().GetArticleSourceItem(optVirtualVATTotal));
}

TEST_F(SalesCopiesTest, OnlyAStoredPositionIsTranslatedAndOnlyWhenThePluginHandlesIt) {
  TPersistentObjectPtr<TSalesItem> order = Load(SaveDocument(stOrder));
  TSalesPositionItem* stored = AsSalesPosition(order->Positions()->GetChild(0));
  // Added to the loaded order but never saved, so it has no stored row that could be translated.
  TSalesPositionItem* fresh = add_position(order->Positions(), optTextBlock, "neu");
  EXPECT_FALSE(Module().DataTranslatePosition(stored, nullptr));  // the plug-in handles no schema yet
  Host.StandIns.Translations->SetHandledSchemas({"sales_positions"});
  EXPECT_FALSE(Module().DataTranslatePosition(fresh, nullptr));
  EXPECT_TRUE(Module().DataTranslatePosition(stored, nullptr));
  Host.StandIns.Translations->SetTranslateResult(false);
  EXPECT_FALSE(Module().DataTranslatePosition(stored, nullptr));
  const auto translations = Host.StandIns.Translations->Translations();
  // Of five calls only two reached the plug-in: the successful one and the one it was told to
  // answer with false. The call before any schema was handled and the two-step refusal of the
  // unsaved position left no record.
  ASSERT_EQ(translations.size(), 2u);
  EXPECT_EQ(translations[0].SchemaName, "sales_positions");
  EXPECT_EQ(translations[0].DBID, stored->DBID());
}

}  // namespace
}  // namespace qx
