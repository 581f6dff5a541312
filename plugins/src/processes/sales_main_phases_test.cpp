/*
 * Tests how the module looks up sales phases and processes, builds field categories and form
 * designer items from them, and draws sales numbers. The phase tests add rows to the seed and
 * expect lookups to see them at once, while the built category lists change only when they are
 * rebuilt. Many checks ask both the module and the host's sales interface, which must give the
 * same answer. The number tests use documents that are never saved and follow the counter from
 * draw to return.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/services/field_categories.h"
#include "host/services/form_designer.h"
#include "host/services/number_circles.h"
#include "model/sales_item.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

// The seed: process 1 "Auftrag" {55B9DC8F-...} (first phase 1) with phases 1-4 (phaseorder 1-4) and
// 6 (phaseorder 5), process 2 "Abonnement" {39374907-...} (first phase 5) with phase 5 (phaseorder
// 1).
constexpr const char* kOrderProcessUID = "{55B9DC8F-9C2A-4108-B037-B7CD8F771C9A}";
constexpr const char* kSubscriptionProcessUID = "{39374907-9B42-47DF-B961-9C77185E7734}";
constexpr const char* kOfferPhaseUID = "{74CBBA9B-E868-4B14-9C10-BAF7A639BEE7}";

class SalesPhasesTest : public ::testing::Test {
 protected:
  // Returns the id of the new row. Without a UID the phase gets an empty "globalrecuid", which is
  // enough for tests that only compare orders.
  int64_t AddPhase(int64_t AProcess, int32_t AOrder, const char* ADescr, const char* AUID = "") {
    return Host.Insert("sales_crm_salesopyprocessesphases",
                       {{"salesopyprocessid", Variant(static_cast<long long>(AProcess))},
                        {"phaseorder", Variant(AOrder)},
                        {"descr", Variant(ADescr)},
                        {"globalrecuid", Variant(AUID)}});
  }
  test::TSalesServicesTestHost Host;
};

// The result is the first phase's order minus the second's, not just a sign: 10 against 30 gives
// -20, and 1 against 4 gives -3. An unknown phase counts as order 0, so 999 against 30 gives -30.
TEST_F(SalesPhasesTest, PhasesCompareByTheirOrderAlsoWhenAddedWhileRunning) {
  TdmZOKSalesMain& dm = Host.Module();
  // Phases added after the start: every lookup brings its private copy up to date first.
  const int64_t a = AddPhase(1, 10, "A");
  const int64_t b = AddPhase(1, 30, "B");
  struct TRow {
    int64_t First, Second;
    int32_t Expected;
  };
  // clang-format off
  const TRow rows[] = {
      {a, b, -20}, {b, a, 20}, {a, a, 0}, {1, 4, -3},
      {1, 5, 0},      // the same order in two processes
      {999, b, -30},  // a phase that does not exist has order 0
  };
  // clang-format on
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.First) + " vs " + std::to_string(r.Second));
    EXPECT_EQ(dm.CompareSalesPhases(r.First, r.Second), r.Expected);
    EXPECT_EQ(Host.Sales().Do_CompareSalesPhases(r.First, r.Second), r.Expected);
  }
  EXPECT_EQ(Host.Sales().Get_SalesPhaseOrderNumber(b), 30);
  EXPECT_EQ(dm.GetSalesPhaseSortOrder(999), 0);
}

TEST_F(SalesPhasesTest, InitialPhaseAndFieldCategoriesOfProcessesAndPhasesFromAnyThread) {
  TdmZOKSalesMain& dm = Host.Module();
  struct TRow {
    int64_t Process;
    int64_t InitialPhase;
    const char* Category;
  };
  const TRow rows[] = {{1, 1, kOrderProcessUID}, {2, 5, kSubscriptionProcessUID}, {999, 0, ""}};
  std::vector<std::string> worker_categories;
  // The worker asks for the categories before the main thread has done so in this test, so the
  // lookup has to work off the main thread by itself.
  std::thread worker([&] {
    for (const TRow& r : rows) worker_categories.push_back(dm.GetFieldCategoryBySalesProcessID(r.Process));
  });
  // The join comes before the results are read, so the vector is never used by two threads at once
  // and needs no lock.
  worker.join();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TRow& r = rows[i];
    SCOPED_TRACE(r.Process);
    EXPECT_EQ(dm.GetInitialSalesPhaseIDBySalesProcessID(r.Process), r.InitialPhase);
    EXPECT_EQ(Host.Sales().Get_InitialSalesPhaseIDBySalesProcessID(r.Process), r.InitialPhase);
    EXPECT_EQ(dm.GetFieldCategoryBySalesProcessID(r.Process), r.Category);
    EXPECT_EQ(StringDataToStr(Host.Sales().Get_FieldCategoryBySalesProcessID(r.Process)), r.Category);
    EXPECT_EQ(worker_categories[i], r.Category);
  }
  EXPECT_EQ(dm.GetFieldCategoryBySalesPhaseID(1), kOfferPhaseUID);
  EXPECT_EQ(dm.GetFieldCategoryBySalesPhaseID(999), "");
  EXPECT_EQ(Host.Sales().Get_SalesProcessIDByCaption("Abonnement"), 2);
  EXPECT_EQ(Host.Sales().Get_SalesProcessIDByCaption("abonnement"), 0);  // exact comparison
  // A null caption is accepted and answered like an unknown one, with 0.
  EXPECT_EQ(Host.Sales().Get_SalesProcessIDByCaption(nullptr), 0);
}

// The first and last characters of the UID are dropped and "SH" is put in front, without checking
// that they are braces. "{}" and "x" have nothing left after that, so just the prefix remains, the
// same as for an unknown process.
TEST_F(SalesPhasesTest, FormDesignerIdentIsSHAndTheUIDWithoutItsBraces) {
  const std::pair<const char*, const char*> rows[] = {
      {"{0710AC19-F11B-4B36-8758-4D6C22815CD7}", "SH0710AC19-F11B-4B36-8758-4D6C22815CD7"},
      {"", "SH"},
      {"{}", "SH"},
      {"x", "SH"},
  };
  for (const auto& [uid, ident] : rows) EXPECT_EQ(TdmZOKSalesMain::FormDesignerIdentFromUID(uid), ident) << uid;
  EXPECT_EQ(Host.Module().GetFormDesignerIdentBySalesProcessID(1), "SH55B9DC8F-9C2A-4108-B037-B7CD8F771C9A");
  EXPECT_EQ(Host.Module().GetFormDesignerIdentBySalesProcessID(999), "SH");
}

// The start built the categories from the loaded processes (ordered by "descr") and phases
// (ordered by "phaseorder"); a rebuild replaces them.
TEST_F(SalesPhasesTest, FieldCategoriesAndFormDesignerItemsAreBuiltFromProcessesAndPhases) {
  TdmZOKSalesMain& dm = Host.Module();
  // An ASSERT that fails in here leaves only the lambda; the test itself goes on with the lines
  // after the call.
  auto expect_built = [&](size_t AProcesses) {
    ASSERT_EQ(dm.QXFieldCategories->CategoryCount(), static_cast<int32_t>(AProcesses));
    // Processes are sorted by name, so "Abonnement" is at index 0 and "Auftrag" at 1. The
    // categories, the position settings and the form designer items use the same order, and the
    // checks below rely on that.
    EXPECT_EQ(dm.QXFieldCategories->Categories()[0].Identifier, kSubscriptionProcessUID);
    EXPECT_EQ(dm.QXFieldCategories->Categories()[0].Title, "Abonnement");
    EXPECT_TRUE(dm.QXFieldCategories->Categories()[1].AutoFieldGroups);
    ASSERT_EQ(dm.SalesPostitionFieldSettings().size(), AProcesses);
    ASSERT_EQ(dm.QXFormDesignerClientSalesHeader->Items().size(), AProcesses);
    EXPECT_EQ(dm.QXFormDesignerClientSalesHeader->Items()[1], "SH55B9DC8F-9C2A-4108-B037-B7CD8F771C9A");
    const TQXFieldCategories& order = *dm.SalesPostitionFieldSettings()[1];
    EXPECT_EQ(order.IdentifierText(), kOrderProcessUID);
    EXPECT_EQ(order.Caption(), "Artikelfelder Auftrag");
    EXPECT_EQ(order.CategoryCaption(), "Phasen");
    EXPECT_EQ(order.SchemaName(), "sales_positions");
    // Process 1 has phases 1 to 4 and 6, while phase 5 belongs to the other process. Sorted by
    // their order, phase 6 is last at index 4.
    ASSERT_EQ(order.CategoryCount(), 5);
    EXPECT_EQ(order.Categories()[0].Identifier, kOfferPhaseUID);
    EXPECT_EQ(order.Categories()[3].Title, "Abgeschlossen");
    EXPECT_EQ(order.Categories()[4].Title, "Geliefert");
    EXPECT_EQ(dm.SalesPostitionFieldSettings()[0]->CategoryCount(), 1);
  };
  expect_built(2);
  EXPECT_EQ(dm.QXFieldCategories->ReloadCount(), 1);

  // A process without phases still gets its position set, with no categories; a phase that comes
  // earlier than the others is listed first.
  Host.Insert("crm_salesopyprocesses", {{"descr", Variant("Zusatz")},
                                        {"globalrecuid", Variant("{A1B2C3D4-0000-4000-8000-000000000001}")},
                                        {"salesprocesstype", Variant(2)}});
  // Order 0 comes before the seeded orders 1 to 5, so this phase must be at index 0 after the
  // rebuild, although it was added last.
  AddPhase(1, 0, "Anfrage", "{A1B2C3D4-0000-4000-8000-000000000002}");
  dm.BuildSalesProcessFieldCategories(true);
  EXPECT_EQ(dm.QXFieldCategories->ReloadCount(), 2);
  ASSERT_EQ(dm.SalesPostitionFieldSettings().size(), 3u);
  // "Zusatz" sorts after "Auftrag" and is therefore at index 2.
  EXPECT_EQ(dm.SalesPostitionFieldSettings()[2]->CategoryCount(), 0);
  EXPECT_EQ(dm.SalesPostitionFieldSettings()[1]->Categories()[0].Title, "Anfrage");
  EXPECT_EQ(dm.QXFormDesignerClientSalesHeader->Items().size(), 3u);
  // Each position set counts one reload even after the second build, as the sets are made anew
  // each time. The process categories above are kept as one object and have reached 2.
  for (const auto& positions : dm.SalesPostitionFieldSettings()) EXPECT_EQ(positions->ReloadCount(), 1);
}

TEST_F(SalesPhasesTest, APhaseFindsItsPositionCategoryThroughTheHost) {
  TdmZOKSalesMain& dm = Host.Module();
  IntfPtr<IQXFieldCategory> offer = dm.GetFieldCategoryBySalesPhase(1);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->Get_Identifier(), kOfferPhaseUID);
  EXPECT_EQ(offer->Get_Caption(), "Angebot");

  // A phase added after the build is not in its process's list: the list's fallback answers.
  const int64_t late = AddPhase(1, 9, "Spät", "{A1B2C3D4-0000-4000-8000-000000000003}");
  // The fallback is a real object with an empty identifier, so a caller cannot recognise a phase
  // missing from the list by testing for null.
  IntfPtr<IQXFieldCategory> fallback = dm.GetFieldCategoryBySalesPhase(late);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->Get_Identifier(), "");

  // A process without field category: none.
  const int64_t bare =
      Host.Insert("crm_salesopyprocesses", {{"descr", Variant("Ohne")}, {"globalrecuid", Variant("")}});
  // The phase has a UID of its own, but its process has none. Without the process's category there
  // is no list to search, so the answer is null.
  EXPECT_FALSE(dm.GetFieldCategoryBySalesPhase(AddPhase(bare, 1, "X", "{A1B2C3D4-0000-4000-8000-000000000004}")));
  EXPECT_FALSE(dm.GetFieldCategoryBySalesPhase(999));
}

class SalesNumbersTest : public ::testing::Test {
 protected:
  // Creates a document in memory with just its type set; nothing is drawn or saved until a test
  // asks for it.
  TPersistentObjectPtr<TSalesItem> NewDocument(TSalesType AType) {
    TPersistentObjectPtr<TSalesItem> item(TSalesItem::Create(nullptr, Storage(), -1));
    item->SetSalesType(AType);
    return item;
  }
  TSalesQXDBPersistentStorage* Storage() {
    return dynamic_cast<TSalesQXDBPersistentStorage*>(Host.Module().PersistentStorage());
  }
  test::TSalesServicesTestHost Host;
};

TEST_F(SalesNumbersTest, OnlyOrdersDrawANumberAndOnlyADrawnCounterIsGivenBack) {
  TdmZOKSalesMain& dm = Host.Module();
  struct TRow {
    TSalesType Type;
    const char* Number;
    int32_t Counter;
  };
  // The circle starts at 1000. The bill and the template between the two orders draw nothing, so
  // the second order gets 1001 and not 1003.
  const TRow rows[] = {{stOrder, "1000", 1000}, {stBill, "", 0}, {stTemplate, "", 0}, {stOrder, "1001", 1001}};
  std::vector<TPersistentObjectPtr<TSalesItem>> documents;
  for (const TRow& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.Type));
    auto item = NewDocument(r.Type);
    // The old value shows that a document other than an order has its number cleared, not merely
    // left alone.
    item->GetValueByName("salesnumber")->SetAsString("old");
    dm.ApplyNextSalesNumberCircleValue(item.get());
    EXPECT_EQ(item->GetValueByName("salesnumber")->AsString(), r.Number);
    EXPECT_EQ(item->GetValueByName("@number_circle_counter_value")->AsInteger(), r.Counter);
    documents.push_back(std::move(item));
  }
  EXPECT_EQ(Host.NextSalesNumber(), 1002);  // bills and templates left the circle alone

  auto undefined = NewDocument(stOrder);
  // Three cases that must not reach the plugin: a counter that was never written, a counter of 0
  // and no document at all.
  dm.TryResetLastSalesNumberCircleValue(undefined.get());
  dm.TryResetLastSalesNumberCircleValue(documents[1].get());  // counter 0
  dm.TryResetLastSalesNumberCircleValue(nullptr);
  EXPECT_TRUE(dm.NumberCirclesPlugin->CallsOf("ResetNumber").empty());

  // Returns counter 1000, the one stored in the first order. The next order then draws 1000 again.
  dm.TryResetLastSalesNumberCircleValue(documents[0].get());
  EXPECT_EQ(dm.NumberCirclesPlugin->CallsOf("ResetNumber").size(), 1u);
  auto next = NewDocument(stOrder);
  dm.ApplyNextSalesNumberCircleValue(next.get());
  EXPECT_EQ(next->GetValueByName("salesnumber")->AsString(), "1000");
}

// The host is set up without number circles, so the plugin is asked once and the draw fails. The
// number keeps its old text and the counter stays undefined, which also means a later reset would
// have nothing to return.
TEST(SalesNumbersWithoutCircles, AFailedDrawWritesNothing) {
  test::TSalesServicesTestHost host(false);
  TdmZOKSalesMain& dm = host.Module();
  TPersistentObjectPtr<TSalesItem> item(
      TSalesItem::Create(nullptr, dynamic_cast<TSalesQXDBPersistentStorage*>(dm.PersistentStorage()), -1));
  item->GetValueByName("salesnumber")->SetAsString("kept");
  dm.ApplyNextSalesNumberCircleValue(item.get());
  EXPECT_EQ(item->GetValueByName("salesnumber")->AsString(), "kept");
  EXPECT_FALSE(item->GetIsValueDefined("@number_circle_counter_value"));
  EXPECT_EQ(dm.NumberCirclesPlugin->CallsOf("GetNextNumber").size(), 1u);
}

}  // namespace
}  // namespace qx
