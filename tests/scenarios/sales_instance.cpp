// Sales documents through the sales instance, end to end: the host loads libOrderServerModule.so,
// and everything below goes through the module's published interfaces only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/sales_item.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "support/test_host.h"

namespace qx {
namespace {

// The header's values by field name, through its named value list.
Variant header_value(IZOKSalesItem& AInstance, const std::string& AField) {
  // Without a document there is no header, so the query for the value list comes back empty and
  // the answer is Null.
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(AInstance.Get_OrderHeader());
  return values ? VariantDataToVariant(values->Get_ValueByName(StrToStringData(AField))) : Variant::Null();
}
// Needs an instance with a document, since the header is used without a check. The change stays in
// the instance until Do_Save.
void set_header_value(IZOKSalesItem& AInstance, const std::string& AField, const Variant& AValue) {
  Supports<INamedVariantListData>(AInstance.Get_OrderHeader())->Set_ValueByNameStr(AField, VarToVariantData(AValue));
}
// Adds the new part behind its siblings, so the order of calls is the order titles_below reports.
// The parent must be able to hold parts: the root or a group.
IntfPtr<IOrderPart> add_part(IOrderPart* AParent, TOrderPartType AType, const std::string& ATitle) {
  IntfPtr<IOrderPart> part = Supports<IOrderPartList>(AParent)->Do_Add();
  part->Set_OrderPartType(AType);
  part->Set_Title(StrToStringData(ATitle));
  return part;
}
// Goes one level deep only. For a root with the group "Möbel" and a text block it gives those two
// titles; the articles inside the group need a call with the group as parent.
std::vector<std::string> titles_below(IOrderPart* AParent) {
  IntfPtr<IOrderPartList> list = Supports<IOrderPartList>(AParent);
  std::vector<std::string> titles;
  for (int32_t i = 0; i < list->Get_Count(); ++i) titles.push_back(StringDataToStr(list->Get_Item(i)->Get_Title()));
  return titles;
}

// Starts a new host for each test and holds the sales interface found in it. Expected values such
// as the first order number 1000 rely on no earlier test having drawn from the same number circle.
class SalesInstanceScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    Host = std::make_unique<test::TTestHost>(
        test::TTestHostOptions{.Modules = test::TTestModules::Libraries, .Libraries = {"libOrderServerModule.so"}});
    Context = &Host->Context();
    Sales = FindExtFunc<IExtFuncPluginSales>(&Context->Plugins());
    // A fatal failure in SetUp keeps the test body from running, so the tests use Sales without
    // checking it again.
    ASSERT_TRUE(Sales);
  }
  void TearDown() override {
    // The object behind Sales comes from the loaded library, so the reference is given up before
    // the host goes. The instances local to a test are already released when its body ends.
    Sales = nullptr;
    Context = nullptr;
    Host.reset();
  }
  int64_t Count(const std::string& ASQL) { return Host->QueryInt(ASQL); }
  std::string Text(const std::string& ASQL) { return Host->QueryText(ASQL); }
  // An unknown caption gives 0, which is why tests that depend on the process check for a value
  // above 0.
  int64_t OrderProcess() { return Sales->Get_SalesProcessIDByCaption("Auftrag"); }

  std::unique_ptr<test::TTestHost> Host;
  THostContext* Context = nullptr;
  IntfPtr<IExtFuncPluginSales> Sales;
};

TEST_F(SalesInstanceScenario, AnOrderIsMadeSavedLoadedInASecondInstanceAndDeleted) {
  IntfPtr<IZOKSalesItem> writer = Sales->Do_CreateSalesItem();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->Get_IsLoaded());
  // The id exists from creation on, before the first Do_Save; the title and the positions are
  // filled in afterwards.
  const int64_t id = writer->Do_CreateNew(OrderProcess());
  ASSERT_GT(id, 0);
  set_header_value(*writer, "title", Variant("Büroausstattung"));
  IntfPtr<IOrderPart> group = add_part(writer->Get_OrderPositions().get(), optOrganisationalGroup, "Möbel");
  add_part(group.get(), optArticel, "Schreibtisch");
  add_part(group.get(), optArticel, "Bürostuhl");
  add_part(writer->Get_OrderPositions().get(), optTextBlock, "Lieferung frei Haus");
  ASSERT_TRUE(writer->Do_Save());

  // A second instance shares no memory with the writer, so what it shows has come from the
  // database.
  IntfPtr<IZOKSalesItem> reader = Sales->Do_CreateSalesItem();
  ASSERT_TRUE(reader->Do_Load(id));
  EXPECT_EQ(VarToStr(header_value(*reader, "title")), "Büroausstattung");
  EXPECT_EQ(VarToStr(header_value(*reader, "salesnumber")), "1000");
  EXPECT_EQ(VarToIntDef(header_value(*reader, "saletype"), -1), stOrder);
  // The test sets no phase itself; the value has to be the first phase of the process, assigned at
  // creation.
  EXPECT_EQ(VarToIntDef(header_value(*reader, "salesopyphaseid"), -1),
            Sales->Get_InitialSalesPhaseIDBySalesProcessID(OrderProcess()));
  IntfPtr<IOrderPart> root = reader->Get_OrderPositions();
  // Both the order and the nesting must survive saving: two entries at the root, two articles
  // inside the first.
  EXPECT_EQ(titles_below(root.get()), (std::vector<std::string>{"Möbel", "Lieferung frei Haus"}));
  EXPECT_EQ(titles_below(Supports<IOrderPartList>(root)->Get_Item(0).get()),
            (std::vector<std::string>{"Schreibtisch", "Bürostuhl"}));
  // The same object also offers itself as a data record, but only while it holds a document; the
  // test for a missing document shows the opposite case.
  IntfPtr<IQXTreeDataRecord> header = Supports<IQXTreeDataRecord>(reader);
  ASSERT_TRUE(header);
  EXPECT_EQ(StringDataToStr(header->Get_SchemaName()), "sales_sales");

  // Deleting empties the instance as well as the tables, and takes the position rows along with
  // the header row.
  reader->Do_Delete();
  EXPECT_FALSE(reader->Get_IsLoaded());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE id = " + std::to_string(id)), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(id)), 0);
  // The reader loaded the document: it drew no number and gives none back.
  EXPECT_EQ(Count("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"), 1001);
}

TEST_F(SalesInstanceScenario, LoadingAMissingDocumentAnswersFalseAndLeavesNothingActive) {
  IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
  // The instance first gets a document of its own, so the failed load has something to drop.
  // Without this line the empty answers below would prove nothing.
  ASSERT_GT(instance->Do_CreateNew(OrderProcess()), 0);
  EXPECT_FALSE(instance->Do_Load(424242));
  EXPECT_FALSE(instance->Get_IsLoaded());
  EXPECT_FALSE(instance->Get_OrderHeader());
  EXPECT_FALSE(instance->Get_OrderPositions());
  EXPECT_FALSE(Supports<IQXTreeDataRecord>(instance));
  // Calls that need a document answer false or an empty pointer instead of raising an exception.
  EXPECT_FALSE(instance->Do_Save());
  EXPECT_FALSE(instance->Add_FavouriteArticle(1));
  // The bill helper is there, but without a document it makes no bill.
  IntfPtr<ISalesBillHelper> helper = instance->Get_BillHelper();
  ASSERT_TRUE(helper);
  EXPECT_FALSE(helper->Do_CreateBill("{AC641AAB-E7EA-496E-A36D-6A3E8538944B}"));
  // No bill was made, so there is no last id; -1 stands for that.
  EXPECT_EQ(helper->Get_LastNewBillDBID(), -1);
}

TEST_F(SalesInstanceScenario, PhasesCompareByOrderAndNewDocumentsStartInTheProcesssFirstPhase) {
  const int64_t process = OrderProcess();
  ASSERT_GT(process, 0);
  const int64_t first = Sales->Get_InitialSalesPhaseIDBySalesProcessID(process);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(Sales->Get_SalesPhaseOrderNumber(first), 1);
  // Only the sign of the comparison counts: negative when the first phase comes earlier, positive
  // when it comes later, 0 for the same phase.
  EXPECT_LT(Sales->Do_CompareSalesPhases(first, 3), 0);
  EXPECT_GT(Sales->Do_CompareSalesPhases(4, first), 0);
  EXPECT_EQ(Sales->Do_CompareSalesPhases(first, first), 0);
  EXPECT_EQ(StringDataToStr(Sales->Get_FieldCategoryBySalesProcessID(process)),
            "{55B9DC8F-9C2A-4108-B037-B7CD8F771C9A}");
  // Another process has its own first phase, 5 instead of 1, so the answer really depends on the
  // process passed in.
  EXPECT_EQ(Sales->Get_InitialSalesPhaseIDBySalesProcessID(Sales->Get_SalesProcessIDByCaption("Abonnement")), 5);
  EXPECT_EQ(Sales->Get_SalesProcessIDByCaption("gibt es nicht"), 0);
}

TEST_F(SalesInstanceScenario, ANumberDrawnForADeletedDocumentIsDrawnAgain) {
  // One instance serves all rounds; each Do_CreateNew puts a new document in the place of the
  // previous one.
  IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
  std::vector<std::string> numbers;
  for (int i = 0; i < 3; ++i) {
    const int64_t id = instance->Do_CreateNew(OrderProcess());
    numbers.push_back(VarToStr(header_value(*instance, "salesnumber")));
    instance->Do_Save();
    // Round 0 draws 1000 and keeps it. Round 1 draws 1001 and deletes the document in the instance
    // that drew it, which returns the number. Round 2 therefore draws 1001 again and leaves 1002
    // as the next value.
    if (i == 1) {
      instance->Do_Delete();
      EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE id = " + std::to_string(id)), 0);
    }
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"1000", "1001", "1001"}));
  // A bill draws none.
  instance->Do_CreateNew(OrderProcess(), stBill);
  EXPECT_EQ(VarToStr(header_value(*instance, "salesnumber")), "");
  // Still 1002 after the bill, so its empty number is not a number drawn and then hidden.
  EXPECT_EQ(Count("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"), 1002);
}

TEST_F(SalesInstanceScenario, AnOrderFromTheTemplateIsACopyWithoutSourceUIDs) {
  const int64_t template_id = Sales->Get_SalesTemplateIDByCaption("Standardauftrag");
  ASSERT_GT(template_id, 0);
  IntfPtr<INamedVariantListData> templates = Sales->Get_SalesTemplateList(OrderProcess(), {});
  ASSERT_EQ(templates->Get_Count(), 1);
  EXPECT_EQ(StringDataToStr(templates->Get_Name(0)), "Standardauftrag");

  IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
  const int64_t id = instance->Do_CreateByTemplate(template_id);
  // The id must be higher than the template's: a new row was made and the template itself was not
  // opened.
  ASSERT_GT(id, template_id);
  ASSERT_TRUE(instance->Get_IsLoaded());
  EXPECT_EQ(VarToStr(header_value(*instance, "title")), "Standardauftrag");
  EXPECT_EQ(VarToIntDef(header_value(*instance, "saletype"), -1), stOrder);
  // The copy draws a number of its own, the first of the circle.
  EXPECT_EQ(VarToStr(header_value(*instance, "salesnumber")), "1000");
  const std::string sql = "SELECT sourceglobalrecuid FROM sales_sales WHERE id = " + std::to_string(id);
  // The copy names no source record and has its own globalrecuid, so it cannot be mistaken for the
  // template.
  EXPECT_EQ(Text(sql), "");
  EXPECT_NE(Text("SELECT globalrecuid FROM sales_sales WHERE id = " + std::to_string(id)),
            Text("SELECT globalrecuid FROM sales_sales WHERE id = " + std::to_string(template_id)));
  instance->Do_Delete();
  // Deleting the copy gives 1000 back, and the next value stands where it was before the test.
  EXPECT_EQ(Count("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"), 1000);
  // An unknown template gives no valid id and leaves the instance empty, just as after the
  // deletion.
  EXPECT_LE(instance->Do_CreateByTemplate(9999), 0);
  EXPECT_FALSE(instance->Get_IsLoaded());
}

TEST_F(SalesInstanceScenario, AFavouriteIsAddedUnderTheChosenPosition) {
  int64_t favourite = 0;
  {
    TClientSQL insert(nullptr);
    insert.SetSchemaName("sales_positions");
    insert.SetCommandKind(csqlInsert);
    // A favourite is a position row that belongs to no document, hence the sales id 0. Its descr
    // is the caption it is found by and later the title of the added part.
    insert.GetFields()->AddField("salesid", Variant(0));
    insert.GetFields()->AddField("articletype", Variant(static_cast<int>(optArticel)));
    insert.GetFields()->AddField("descr", Variant("Schreibtischlampe"));
    insert.GetFields()->AddField("curid", Variant(1));
    insert.ExecuteSQL(favourite);
  }
  ASSERT_EQ(Sales->Get_FavouriteArticleIDByCaption("Schreibtischlampe"), favourite);

  IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
  const int64_t id = instance->Do_CreateNew(OrderProcess());
  IntfPtr<IOrderPart> root = instance->Get_OrderPositions();
  IntfPtr<IOrderPart> first = add_part(root.get(), optOrganisationalGroup, "Arbeitsplatz 1");
  IntfPtr<IOrderPart> second = add_part(root.get(), optOrganisationalGroup, "Arbeitsplatz 2");
  // Two groups exist so that the parent argument matters: a part put at the root or into the first
  // group would fail the checks below.
  IntfPtr<IOrderPart> added = instance->Add_FavouriteArticle(favourite, second.get());
  ASSERT_TRUE(added);
  EXPECT_EQ(StringDataToStr(added->Get_Title()), "Schreibtischlampe");
  EXPECT_TRUE(titles_below(first.get()).empty());
  EXPECT_EQ(titles_below(second.get()), std::vector<std::string>{"Schreibtischlampe"});
  ASSERT_TRUE(instance->Do_Save());

  IntfPtr<IZOKSalesItem> reader = Sales->Do_CreateSalesItem();
  ASSERT_TRUE(reader->Do_Load(id));
  IntfPtr<IOrderPartList> groups = Supports<IOrderPartList>(reader->Get_OrderPositions());
  // Index 1 is the second group; after loading, the part must still be below it.
  EXPECT_EQ(titles_below(groups->Get_Item(1).get()), std::vector<std::string>{"Schreibtischlampe"});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_pos WHERE salesid <= 0"), 1);  // the favourite stays one
}

TEST_F(SalesInstanceScenario, TwoInstancesOnTwoThreadsWorkAtTheSameTime) {
  constexpr int kDocuments = 4;
  // Both threads create their instance first and then wait here for each other, so that their
  // loops overlap.
  std::latch start(2);
  std::vector<int64_t> ids[2];
  std::string errors[2];
  std::vector<std::thread> threads;
  const int64_t process = OrderProcess();
  for (int t = 0; t < 2; ++t) {
    // The loop variable is captured by value because it moves on while the thread runs. Each
    // thread writes only to its own slot of ids and errors, so these need no lock.
    threads.emplace_back([&, t] {
      try {
        IntfPtr<IZOKSalesItem> instance = Sales->Do_CreateSalesItem();
        start.arrive_and_wait();
        for (int i = 0; i < kDocuments; ++i) {
          const int64_t id = instance->Do_CreateNew(process);
          set_header_value(*instance, "title", Variant("Thread " + std::to_string(t)));
          add_part(instance->Get_OrderPositions().get(), optArticel, "Artikel " + std::to_string(i));
          if (!instance->Do_Save()) throw Exception("not saved");
          if (!instance->Do_Load(id)) throw Exception("not found again");
          // The instance is used again in each round. Exactly one position shows that none was
          // lost and none was carried over from the document before.
          if (titles_below(instance->Get_OrderPositions().get()).size() != 1) throw Exception("positions lost");
          ids[t].push_back(id);
        }
      } catch (const std::exception& e) {
        // An exception that leaves a thread function ends the whole process, so its text is kept
        // and checked after the join.
        errors[t] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(errors[0], "");
  ASSERT_EQ(errors[1], "");
  for (int t = 0; t < 2; ++t)
    for (int64_t id : ids[t])
      EXPECT_EQ(Text("SELECT title FROM sales_sales WHERE id = " + std::to_string(id)), "Thread " + std::to_string(t));
  // Two threads with four documents each need 8 different numbers. One number handed out twice
  // would bring the count down to 7.
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT salesnumber) FROM sales_sales WHERE saletype = 0"), 2 * kDocuments);
}

}  // namespace
}  // namespace qx
