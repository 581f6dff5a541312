/*
 * Drives one sales instance through loading, creating, copying, saving and deleting documents, and
 * checks both sides of the result: the objects held in memory and the rows the test host reads
 * back by query. Most tests build their starting data with a throwaway instance and then work on a
 * second one, so what the second one sees has come from the stored rows. The sales number circle
 * is shared by the instances of a test, so expected numbers depend on how many orders were created
 * before. Further tests cover the two event paths, header field to header row and position value
 * to record store, as well as use from two threads and a document that outlives its instance.
 */
#include "services/sales_item_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host/exceptions.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

// The tests rely on this template existing with the title "Standardauftrag"; 999 serves as the id
// that does not exist.
constexpr int64_t kSeedTemplate = 1;

// GoogleTest builds a new fixture for each test, so the host and its number circle start afresh:
// the first order of a test draws 1000, the second 1001.
class SalesItemInstanceTest : public ::testing::Test {
 protected:
  // The returned pointer holds the reference that keeps the instance alive; when the last one
  // goes, the active document is released unsaved.
  IntfPtr<TSalesItemInstance> NewInstance() {
    return IntfPtr<TSalesItemInstance>(new TSalesItemInstance(Host.Module()));
  }
  // A saved order of process 1 titled ATitle with one article.
  int64_t SaveOrder(const std::string& ATitle) {
    // This instance ends with the function, so callers get a document that exists in the database
    // and no longer in an instance.
    IntfPtr<TSalesItemInstance> instance = NewInstance();
    // Creating the order draws a sales number, so every call moves the numbers a test may expect
    // afterwards up by one.
    const int64_t id = instance->Do_CreateNew(1, stOrder);
    instance->ActiveSalesItem()->GetValueByName("title")->SetAsString(ATitle);
    IntfPtr<IOrderPartList> positions = Supports<IOrderPartList>(instance->Get_OrderPositions());
    positions->Do_Add()->Set_Title(StrToStringData(ATitle + " article"));
    // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns an id.
    EXPECT_TRUE(instance->Do_Save());
    return id;
  }
  std::string Title(int64_t AID) { return VarToStr(Host.Cell("sales_sales", AID, "title")); }
  // Counts by document, not by parent, so nested positions are included: a group with one article
  // in it gives 2.
  int64_t CountPositions(int64_t AID) {
    return Host.Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(AID));
  }
  // Instances are locals of the test bodies and so are destroyed before this member, while the
  // module they refer to still exists.
  test::TSalesServicesTestHost Host;
};

TEST_F(SalesItemInstanceTest, ANewDocumentRowHoldsItsDefaultsAndTheRestComesWithTheSave) {
  // Has to come before the document is made: it is the source of the 1 expected for hidebasevat in
  // the new row.
  Host.Module().SetDefaultHideBaseVAT(true);
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  const int64_t id = instance->Do_CreateNew(1, stOrder);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(instance->Get_IsLoaded());
  EXPECT_EQ(instance->ActiveSalesItem()->DBID(), id);
  // Stored is the cell right after Do_CreateNew, Saved the cell after Do_Save; where they differ,
  // the value was held in memory until the save.
  struct TRow {
    const char* Field;
    int64_t Stored;
    int64_t Saved;
  };
  const TRow rows[] = {
      {"saletype", -2, 0}, {"salesopyprocessid", 1, 1}, {"salesopyphaseid", 1, 1},
      {"curid", 1, 1},     {"hidebasevat", 1, 1},       {"taxrateid", -999, 1},
  };
  // -999 is the fallback for a cell without a number, so taxrateid is expected to be empty here
  // and 1 after the save, just as saletype goes from -2 to 0.
  for (const TRow& r : rows) EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, r.Field), -999), r.Stored) << r.Field;
  // The number drawn is on the row at once (the number circle writes it in the draw's unit), so
  // that a writer that dies before the save does not lose it.
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", id, "salesnumber")), "1000");

  EXPECT_TRUE(instance->Do_Save());
  for (const TRow& r : rows) EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", id, r.Field), -999), r.Saved) << r.Field;
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", id, "salesnumber")), "1000");

  // A bill made new draws no number.
  const int64_t bill = instance->Do_CreateNew(1, stBill);
  instance->Do_Save();
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", bill, "salesnumber")), "");
  EXPECT_EQ(VarToIntDef(Host.Cell("sales_sales", bill, "saletype"), -1), 1);
  // The order took 1000 and the bill took nothing, so the circle stands at 1001.
  EXPECT_EQ(Host.NextSalesNumber(), 1001);
}

TEST_F(SalesItemInstanceTest, LoadingAgainReleasesTheFirstDocumentUnsavedAndAMissingIdLeavesNothingActive) {
  const int64_t first = SaveOrder("Erster");
  const int64_t second = SaveOrder("Zweiter");
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  ASSERT_TRUE(instance->Do_Load(first));
  EXPECT_EQ(instance->ActiveSalesItem()->Positions()->ChildCount(), 1);
  // Changes the loaded object alone; the next Do_Load drops it, and the stored title must still
  // read "Erster".
  instance->ActiveSalesItem()->GetValueByName("title")->SetAsString("geändert");
  ASSERT_TRUE(instance->Do_Load(second));
  EXPECT_EQ(instance->ActiveSalesItem()->DBID(), second);
  EXPECT_EQ(Title(first), "Erster");

  // The failed load also has to release the second document, otherwise the calls below would act
  // on it.
  EXPECT_FALSE(instance->Do_Load(999));
  EXPECT_FALSE(instance->Get_IsLoaded());
  EXPECT_EQ(instance->ActiveSalesItem(), nullptr);
  EXPECT_FALSE(instance->Get_OrderHeader());
  EXPECT_FALSE(instance->Get_OrderPositions());
  // The record interface is answered per active document, so the same query that fails here
  // succeeds after the next load.
  EXPECT_FALSE(Supports<IQXTreeDataRecord>(static_cast<IZOKSalesItem*>(instance.get())));
  EXPECT_FALSE(instance->Do_Save());
  EXPECT_FALSE(instance->Add_FavouriteArticle(1));
  instance->Do_Delete();  // nothing to delete
  // Had the second document stayed reachable after the failed load, Do_Delete would have removed
  // this row.
  EXPECT_EQ(Title(second), "Zweiter");

  ASSERT_TRUE(instance->Do_Load(first));
  IntfPtr<IQXTreeDataRecord> header = Supports<IQXTreeDataRecord>(static_cast<IZOKSalesItem*>(instance.get()));
  ASSERT_TRUE(header);
  EXPECT_EQ(header, instance->Get_OrderHeader());
  EXPECT_EQ(StringDataToStr(header->Get_SchemaName()), "sales_sales");
}

TEST_F(SalesItemInstanceTest, DeletingRemovesTheWholeDocumentAndGivesItsNumberBack) {
  // Takes number 1000, which leaves 1001 for the document that is deleted.
  const int64_t kept = SaveOrder("Bleibt");
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  const int64_t id = instance->Do_CreateNew(1, stOrder);
  IntfPtr<IOrderPartList> positions = Supports<IOrderPartList>(instance->Get_OrderPositions());
  IntfPtr<IOrderPart> group = positions->Do_Add();
  // The position becomes a group before anything is added to it, so that the delete has a second
  // level to remove.
  group->Set_OrderPartType(optOrganisationalGroup);
  Supports<IOrderPartList>(group)->Do_Add()->Set_Title(StrToStringData("unten"));
  ASSERT_TRUE(instance->Do_Save());
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", id, "salesnumber")), "1001");
  // The group and the article "unten" below it.
  EXPECT_EQ(CountPositions(id), 2);

  instance->Do_Delete();
  EXPECT_FALSE(instance->Get_IsLoaded());
  EXPECT_TRUE(Host.Cell("sales_sales", id, "id").IsNull());
  EXPECT_EQ(CountPositions(id), 0);
  EXPECT_EQ(Title(kept), "Bleibt");
  EXPECT_EQ(CountPositions(kept), 1);
  EXPECT_EQ(Host.NextSalesNumber(), 1001);  // 1001 is drawn again

  // A loaded document drew no number here: deleting it gives none back.
  ASSERT_TRUE(instance->Do_Load(kept));
  instance->Do_Delete();
  // The loaded document carried 1000, but the circle stays at 1001 instead of going back.
  EXPECT_EQ(Host.NextSalesNumber(), 1001);
  // One call for two deletes: the first document drew its number in this instance, the second was
  // loaded.
  EXPECT_EQ(Host.Module().NumberCirclesPlugin->CallsOf("ResetNumber").size(), 1u);
}

TEST_F(SalesItemInstanceTest, ADocumentFromATemplateIsActiveAndGivesItsNumberBackWhenDeleted) {
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  ASSERT_TRUE(instance->Do_Load(SaveOrder("vorher")));  // its filter must not hide the new document
  const int64_t id = instance->Do_CreateByTemplate(kSeedTemplate);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(instance->Get_IsLoaded());
  EXPECT_EQ(instance->ActiveSalesItem()->DBID(), id);
  EXPECT_EQ(instance->ActiveSalesItem()->GetValueByName("title")->AsString(), "Standardauftrag");
  EXPECT_EQ(instance->ActiveSalesItem()->SalesType(), stOrder);
  // SaveOrder above used 1000, so the order from the template gets 1001, which is free again once
  // it is deleted.
  EXPECT_EQ(VarToStr(Host.Cell("sales_sales", id, "salesnumber")), "1001");
  instance->Do_Delete();
  EXPECT_EQ(Host.NextSalesNumber(), 1001);

  EXPECT_GT(instance->Do_CreateNew(1, stOrder), 0);  // opens the record set empty
  EXPECT_GT(instance->Do_CreateByTemplate(kSeedTemplate), 0);
  EXPECT_TRUE(instance->Get_IsLoaded());
  // An unknown template must also end the document made just before; keeping it active would let a
  // caller save the wrong one.
  EXPECT_LE(instance->Do_CreateByTemplate(999), 0);
  EXPECT_FALSE(instance->Get_IsLoaded());
}

TEST_F(SalesItemInstanceTest, HeaderChangesOfTheActiveDocumentReachItsHeaderRow) {
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  ASSERT_TRUE(instance->Do_Load(SaveOrder("Kopf")));
  TSalesItem* active = instance->ActiveSalesItem();
  TSalesQXDBPersistentStorage* storage = instance->PersistentStorage();
  active->GetValueByName("title")->SetAsString("neu");
  // Given as text on purpose: the header row must still end up with an integer, which the type
  // comparison below checks.
  active->GetValueByName("customerid")->SetAsVariant(Variant("2"));
  active->GetValueByName("id")->SetAsInt64(12345);
  // Raises the storage's event by hand for two fields that must be mirrored, for the key, which
  // must not be, and for the counter field, which must pass without an error.
  for (const char* field : {"title", "customerid", "id", "@number_circle_counter_value"})
    storage->DoSalesFieldChanged(active, field, ssEditing);
  TQXRecordSet* header = instance->SalesRS();
  EXPECT_EQ(header->ValueByName(0, "title").GetAsString(), "neu");
  EXPECT_EQ(header->ValueByName(0, "customerid").GetAsVariant().Type(), Variant(static_cast<long long>(2)).Type());
  EXPECT_EQ(header->ValueByName(0, "customerid").GetRealValue(), 2);
  EXPECT_NE(header->ValueByName(0, "id").GetRealValue(), 12345);  // the key is never written

  // The same field of another document is not the instance's business.
  TPersistentObjectPtr<TSalesItem> other(TSalesItem::Create(nullptr, storage, -1));
  other->GetValueByName("title")->SetAsString("fremd");
  // The other document uses the same storage, so its event reaches the instance too and has to be
  // told apart by the document it names.
  storage->DoSalesFieldChanged(other.get(), "title", ssEditing);
  EXPECT_EQ(header->ValueByName(0, "title").GetAsString(), "neu");
}

TEST_F(SalesItemInstanceTest, APositionChangeIsPublishedThroughTheRecordStoreAndAHeaderChangeIsNot) {
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  ASSERT_TRUE(instance->Do_Load(SaveOrder("Kopf")));
  TQXSchemaDataRecordStore* store = instance->RecordStore();
  std::vector<std::string> heard;
  // Runs inside SetAsString, while the changed position is the store's current record; that is why
  // it can read the record and write to it.
  store->AddListener([&](TQXSchemaDataRecordStore* Sender, int32_t, int32_t AFieldIndex) {
    IntfPtr<IQXTreeDataRecord> record = Sender->GetDataRecord();
    heard.push_back(Sender->GetFieldName(AFieldIndex) + "=" + VarToStr(Sender->GetValue(AFieldIndex)) +
                    (record ? " of " + StringDataToStr(record->Get_SchemaName()) : ""));
    // Writes through the store into the position being published, so posdescr of the same article
    // becomes "x".
    if (Sender->GetFieldName(AFieldIndex) == "descr") Sender->SetValue(Sender->GetFieldIndex("posdescr"), Variant("x"));
  });
  TSalesPositionItem* article = AsSalesPosition(instance->ActiveSalesItem()->Positions()->GetChild(0));
  article->GetValueByName("descr")->SetAsString("Tisch");
  // A header field, so the listener must not hear it and the list keeps its single entry.
  instance->ActiveSalesItem()->GetValueByName("title")->SetAsString("kein Thema");
  // The listener's own write comes while the publication runs and is not published again.
  EXPECT_EQ(heard, std::vector<std::string>{"descr=Tisch of sales_positions"});
  EXPECT_EQ(article->GetValueByName("posdescr")->AsString(), "x");
  EXPECT_TRUE(store->GetValue(store->GetFieldIndex("descr")).IsNull());  // nothing current now
  EXPECT_FALSE(store->GetDataRecord());
}

TEST_F(SalesItemInstanceTest, AFavouriteGoesBelowTheChosenPosition) {
  // Stored with salesid 0, so it belongs to no document and can be told from its copies later.
  const int64_t favourite = Host.Insert("sales_positions", {{"salesid", Variant(0)},
                                                            {"articletype", Variant(static_cast<int>(optArticel))},
                                                            {"descr", Variant("Lampe")},
                                                            {"curid", Variant(1)}});
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  instance->Do_CreateNew(1, stOrder);
  IntfPtr<IOrderPartList> root = Supports<IOrderPartList>(instance->Get_OrderPositions());
  IntfPtr<IOrderPart> group = root->Do_Add();
  group->Set_OrderPartType(optOrganisationalGroup);
  group->Set_Title(StrToStringData("Gruppe"));

  IntfPtr<IOrderPart> below = instance->Add_FavouriteArticle(favourite, group.get());
  ASSERT_TRUE(below);
  EXPECT_EQ(Supports<IOrderPartList>(group)->Get_Count(), 1);
  EXPECT_EQ(StringDataToStr(below->Get_Title()), "Lampe");
  IntfPtr<IOrderPart> top = instance->Add_FavouriteArticle(favourite);
  ASSERT_TRUE(top);
  // The group and the favourite added without a root; the one added below the group does not count
  // here.
  EXPECT_EQ(root->Get_Count(), 2);
  // An unknown favourite gives a null part and adds nothing, even with a valid root.
  EXPECT_FALSE(instance->Add_FavouriteArticle(999, group.get()));
  ASSERT_TRUE(instance->Do_Save());
  // The favourite's own row has salesid 0 and is left out, which leaves the copy in the group and
  // the one at the top.
  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM sales_pos WHERE descr = 'Lampe' AND salesid > 0"), 2);
}

TEST_F(SalesItemInstanceTest, BillingIsNotAvailableAndTheServerShowsNothing) {
  IntfPtr<TSalesItemInstance> instance = NewInstance();
  // Turns the outcome of a call into text, "no error" when it returns normally; other exception
  // types pass through and fail the test.
  auto message_of = [](auto&& ACall) {
    try {
      ACall();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message_of([&] { instance->Do_CreateNewBill(StrToStringData("x")); }), "No sales item loaded!");
  EXPECT_EQ(message_of([&] { instance->Do_ProcessSalesFunction(StrToStringData("x"), Now(), true); }),
            "No sales item loaded!");
  instance->Do_CreateNew(1, stOrder);
  // A process without that bill function: IDS_NOFOS, and no bill.
  EXPECT_NE(message_of([&] { instance->Do_CreateNewBill(StrToStringData("x"), false); }), "no error");
  EXPECT_EQ(Host.QueryInt("SELECT COUNT(*) FROM bill_list"), 0);
  EXPECT_TRUE(instance->Get_BillHelper());
  // Functions are looked up in the catalogue: an unknown one is named.
  const std::string function_error =
      message_of([&] { instance->Do_ProcessSalesFunction(StrToStringData("x"), Now(), true); });
  // Either message is accepted, since the lookup takes the process first and the function second,
  // and both name what was not found.
  EXPECT_TRUE(function_error == "SalesProcessFunction with ident x not found!" ||
              function_error == "SalesProcessID 1 not found!")
      << function_error;
  EXPECT_FALSE(instance->Do_ShowForm());
  EXPECT_FALSE(instance->Do_EditPositionByDialog(instance->Get_OrderPositions().get()));
  EXPECT_FALSE(instance->Get_ShowVirtual());
  // Set through one interface and read through the other: both belong to the same object and share
  // the flag.
  instance->Set_ShowVirtual(true);
  EXPECT_TRUE(Supports<ISalesPositionDataSource>(static_cast<IZOKSalesItem*>(instance.get()))->Get_ShowVirtual());
}

TEST_F(SalesItemInstanceTest, InstancesOnTwoThreadsEachWorkWithTheirOwnStorage) {
  constexpr int kDocuments = 5;
  // Holds each thread until both have made their instance, so that the document work overlaps.
  std::latch start(2);
  // Each thread writes its own element of these arrays, and they are read after the joins, so no
  // lock is needed.
  std::vector<int64_t> ids[2];
  std::string errors[2];
  TSalesQXDBPersistentStorage* storages[2] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // An exception leaving a thread function would end the whole process, so its text is kept
      // and compared after the join.
      try {
        // Made inside the thread, because an instance and its storage belong to the thread that
        // uses them.
        IntfPtr<IZOKSalesItem> instance = Host.Sales().Do_CreateSalesItem();
        storages[t] = static_cast<TSalesItemInstance*>(instance.get())->PersistentStorage();
        start.arrive_and_wait();
        for (int i = 0; i < kDocuments; ++i) {
          const int64_t id = instance->Do_CreateNew(1, stOrder);
          Supports<IOrderPartList>(instance->Get_OrderPositions())->Do_Add()->Set_Title(StrToStringData("p"));
          instance->Do_Save();
          ids[t].push_back(id);
          if (!instance->Do_Load(id)) throw Exception("reload failed");
        }
        EXPECT_EQ(storages[t]->OwnerThreadID(), std::this_thread::get_id());
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  // Both storages existed together at the latch, so different addresses do mean two storages and
  // not one address used twice.
  EXPECT_NE(storages[0], storages[1]);
  std::vector<std::string> numbers;
  for (const auto& list : ids)
    for (int64_t id : list) {
      numbers.push_back(VarToStr(Host.Cell("sales_sales", id, "salesnumber")));
      EXPECT_EQ(CountPositions(id), 1);
    }
  // std::unique compares neighbours only, so equal numbers have to be brought together first.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // Two threads with 5 documents each give 10 numbers; a smaller count would mean a thread stopped
  // early.
  EXPECT_EQ(numbers.size(), 2u * kDocuments);
}

TEST_F(SalesItemInstanceTest, ADocumentAScriptStillHoldsOutlivesItsInstanceInMemoryOnly) {
  const int64_t id = SaveOrder("vorher");
  // Declared outside the block, so these references keep the document alive after the instance is
  // gone.
  IntfPtr<IQXTreeDataRecord> header;
  IntfPtr<IOrderPartList> positions;
  {
    IntfPtr<TSalesItemInstance> instance = NewInstance();
    ASSERT_TRUE(instance->Do_Load(id));
    header = instance->Get_OrderHeader();
    positions = Supports<IOrderPartList>(instance->Get_OrderPositions());
  }
  // The instance, its storage and its record sets are gone; the document answers and recalculates.
  const int32_t title = header->Get_FieldIndex(StrToStringData("title"));
  header->Set_Value(title, VarToVariantData(Variant("nachher")), false);
  positions->Do_Add()->Set_Title(StrToStringData("neu"));
  EXPECT_EQ(VarToStr(VariantDataToVariant(header->Get_Value(title))), "nachher");
  EXPECT_EQ(Title(id), "vorher");
  // The document in memory has a second position by now, but the database keeps the one that
  // SaveOrder stored.
  EXPECT_EQ(CountPositions(id), 1);
}

}  // namespace
}  // namespace qx
