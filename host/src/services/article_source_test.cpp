/*
 * Checks an article source the way a host module uses it: the tests fetch it through a client by
 * its identifier, and steer and inspect the same object through Table. The fixture gives each test
 * its own in-memory database, so stock changes do not carry over. The selection and search tests
 * look at the parts handed back, the booking tests at the stock figures and the record of
 * bookings. The last test sorts a list of order parts and needs no database.
 */
#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "host/transaction.h"
#include "host_context.h"
#include "services/article_source_stand_in.h"
#include "services/order_part.h"

namespace qx {
namespace {

// Records what an article source hands over.
class TRecordingCallBack : public TInterfacedObject<IQXArticleSourceCallBack> {
 public:
  int64_t Get_SalesPhaseID() override { return 0; }
  int64_t Get_SalesProcessID() override { return 0; }
  void Do_AddPositions(IOrderPartList* AOrderParts, bool ACancel) override {
    Cancelled = ACancel;
    Titles.clear();
    for (int32_t i = 0; i < AOrderParts->Get_Count(); ++i)
      Titles.push_back(StringDataToStr(AOrderParts->Get_Item(i)->Get_Title()));
  }
  TStringData Get_StorageName() override { return StrToStringData("sales_positions"); }
  TStringData Get_FieldName(int32_t AFieldIndex) override { return {}; }
  bool Cancelled = false;
  std::vector<std::string> Titles;
};

class ArticleSourceTest : public ::testing::Test {
 protected:
  ArticleSourceTest() : Context(":memory:") {
    Context.CreateOrUpgradeDatabase(true);
    Table = RegisterArticleSourceService(Context);
  }
  THostContext Context;
  IntfPtr<TQXArticleTableSource> Table;
  TQXArticleSourceClient Client{nullptr, nullptr};
};

TEST_F(ArticleSourceTest, SelectionHandsOverTheNamedArticles) {
  IntfPtr<IQXArticleSource> source = Client.ByIdent("QXArticles");
  ASSERT_TRUE(source);
  EXPECT_FALSE(Client.ByIdent("ZOKSales.optArticel"));
  IntfPtr<TRecordingCallBack> callback(new TRecordingCallBack);
  Table->SetSelection({"A-1001", "A-1003"});
  EXPECT_TRUE(source->Do_SelectArticles(1, false, false, 0, 0, callback.get(), nullptr));
  EXPECT_FALSE(callback->Cancelled);
  EXPECT_EQ(callback->Titles, (std::vector<std::string>{"Schreibtisch", "Fachbuch"}));
  Table->SetSelection({});
  // With nothing selected the call answers false, yet the call-back still runs and learns of the
  // cancellation, which is why Cancelled turns true here.
  EXPECT_FALSE(source->Do_SelectArticles(1, false, false, 0, 0, callback.get(), nullptr));
  EXPECT_TRUE(callback->Cancelled);
  // Both selections count, the cancelled one too.
  EXPECT_EQ(Table->SelectionCount(), 2);
}

TEST_F(ArticleSourceTest, SearchByNumberFillsThePart) {
  IntfPtr<TQXOrderPart> part(new TQXOrderPart);
  ASSERT_TRUE(Client.SearchArticleByNumber("A-1003", 1, 3, part.get()));
  EXPECT_EQ(StringDataToStr(part->Get_Title()), "Fachbuch");
  EXPECT_EQ(part->Get_ArticleDBID(), 3);
  EXPECT_EQ(part->Get_Amount(), 3);
  EXPECT_EQ(part->Get_PcsPriceExcl(), 39.90);
  // The price with VAT is rounded to cents: 39.90 * 1.07 = 42.693, which gives 42.69.
  EXPECT_DOUBLE_EQ(part->Get_PcsPrice(), 42.69);
  EXPECT_EQ(part->Get_VATRateID(), 2);
  EXPECT_EQ(part->Get_VatRate(), 7);
  EXPECT_EQ(StringDataToStr(part->Get_UnitCaption()), "Stk");
  EXPECT_EQ(StringDataToStr(part->Get_ArticelSourceIdent()), "QXArticles");
  EXPECT_FALSE(Client.SearchArticleByNumber("X-9", 1, 1, part.get()));
  // The search that found nothing is logged as well, hence two calls.
  EXPECT_EQ(Client.CallsOf("SearchArticleByNumber").size(), 2u);
}

// The values of a position as the order module hands them to a booking.
IntfPtr<INamedVariantListData> position_values(int64_t AArticleID, int64_t AState, double AAmount) {
  // Nothing here deletes the list; the wrapper is built with true to take it over.
  auto* list = new TNamedVariantList;
  list->Add(static_cast<long long>(AArticleID), "articleid");
  list->Add(static_cast<long long>(AState), "stockstateid");
  list->Add(AAmount, "stockamount");
  list->Add(static_cast<long long>(77), "salespositionid");
  return IntfPtr<INamedVariantListData>(new TNamedVariantListData(list, true));
}

// Do_BookStock first takes back what the position held and then applies the new state and amount.
// In the third row the held reservation of 5 goes (reserved 5 to 0) and the booking takes 5 out of
// stock (booked 10 to 5). Only astReserved and astBooked move a figure here.
TEST_F(ArticleSourceTest, BookingsMoveTheStockOfTheArticle) {
  IntfPtr<IQXArticleSource> source = Client.ByIdent("QXArticles");
  IntfPtr<IArticleStockStorage> storage =
      source->Get_StockStorage(StrToStringData("{DOC}"), StrToStringData("{NOTIFIER}"));
  ASSERT_TRUE(storage);
  EXPECT_EQ(StringDataToStr(storage->Get_DocumentUID()), "{DOC}");
  // Article 1 has 10 on hand at stock place 1. Each row: what the position held, what it is booked
  // with now, and the stock afterwards.
  struct Row {
    int64_t HeldState;
    double HeldAmount;
    TArticleStockState State;
    double Amount;
    double Booked, Reserved;
  };
  // The stock runs on from row to row, so the order matters: the first four rows each leave the
  // state and amount that the next one names as held.
  const Row rows[] = {
      {astUnBooked, 0, astReserved, 3, 10, 3},  // reserve 3
      {astReserved, 3, astReserved, 5, 10, 5},  // reserve 2 more
      {astReserved, 5, astBooked, 5, 5, 0},     // the reservation becomes a booking out of stock
      {astBooked, 5, astUnBooked, 5, 10, 0},    // booked back
      {astUnBooked, 5, astStockIrrelevant, 2, 10, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "state " << row.State << " amount " << row.Amount);
    ASSERT_TRUE(source->Do_BookStock(storage.get(), StrToStringData("{POS}"), 1,
                                     position_values(1, row.HeldState, row.HeldAmount).get(), row.State, row.Amount,
                                     StrToStringData("")));
    const TQXArticleStock stock = Table->StockOf(1, 1);
    EXPECT_EQ(stock.Booked, row.Booked);
    EXPECT_EQ(stock.Reserved, row.Reserved);
  }
  const std::vector<TQXStockBooking> bookings = Table->StockBookings();
  // Each call leaves one record, the last row's too although it moved no stock. The size must hold
  // before bookings[0] is read.
  ASSERT_EQ(bookings.size(), std::size(rows));
  EXPECT_EQ(bookings[0].DocumentUID, "{DOC}");
  EXPECT_EQ(bookings[0].NotifierIdent, "{NOTIFIER}");
  EXPECT_EQ(bookings[0].PositionUID, "{POS}");
  EXPECT_EQ(bookings[0].SalesPositionID, 77);
  // True for a mere reservation, so the flag does not stand for the state astBooked.
  EXPECT_TRUE(bookings[0].Booked);
  // A stock place without a row gets one.
  ASSERT_TRUE(source->Do_BookStock(storage.get(), StrToStringData("{POS2}"), 4,
                                   position_values(2, astUnBooked, 0).get(), astBooked, 2, StrToStringData("")));
  // Starting from nothing, a booking of 2 gives -2: stock may fall below zero. The article's stock
  // at place 1 keeps its 20.
  EXPECT_EQ(Table->StockOf(2, 4).Booked, -2);
  EXPECT_EQ(Table->StockOf(2, 1).Booked, 20);
}

TEST_F(ArticleSourceTest, DeclinedFailedAndArticlelessBookingsLeaveTheStock) {
  IntfPtr<IQXArticleSource> source = Client.ByIdent("QXArticles");
  IntfPtr<IArticleStockStorage> storage = source->Get_StockStorage(StrToStringData("{DOC}"), StrToStringData("{N}"));
  auto book = [&](int64_t AArticleID, TArticleStockState AState) {
    return source->Do_BookStock(storage.get(), StrToStringData("{POS}"), 1,
                                position_values(AArticleID, astUnBooked, 0).get(), AState, 4, StrToStringData(""));
  };
  Table->SetStockAnswer(TQXArticleTableSource::saDecline);
  EXPECT_FALSE(book(1, astBooked));
  Table->SetStockAnswer(TQXArticleTableSource::saFail);
  EXPECT_THROW(book(1, astBooked), Exception);
  Table->SetStockAnswer(TQXArticleTableSource::saBook);
  EXPECT_FALSE(book(99, astBooked));   // no such article
  EXPECT_TRUE(book(99, astUnBooked));  // nothing to hold, nothing to give back
  EXPECT_EQ(Table->StockOf(1, 1).Booked, 10);
  // All four calls of book are recorded: the declined one, the one that threw and both for article
  // 99.
  EXPECT_EQ(Table->StockBookings().size(), 4u);
  // A stock storage of another source is refused.
  IntfPtr<TQXArticleTableSource> other(new TQXArticleTableSource(Context));
  IntfPtr<IArticleStockStorage> foreign = other->Get_StockStorage(StrToStringData("{DOC}"), StrToStringData("{N}"));
  // Both sources are of the same class and context; what counts is which object made the storage.
  EXPECT_THROW(
      source->Do_BookStock(foreign.get(), StrToStringData("{POS}"), 1, nullptr, astBooked, 1, StrToStringData("")),
      Exception);
  // A source that keeps no stock makes no stock storage.
  Table->SetKeepsStock(false);
  EXPECT_FALSE(source->Get_StockStorage(StrToStringData("{DOC}"), StrToStringData("{N}")));
  // The first storage and the one refused just now; the request to the other source counts there.
  EXPECT_EQ(Table->StockStorageRequests(), 2);
}

TEST_F(ArticleSourceTest, ABookingIsUndoneWithTheUnitOfWorkAroundIt) {
  IntfPtr<IQXArticleSource> source = Client.ByIdent("QXArticles");
  IntfPtr<IArticleStockStorage> storage = source->Get_StockStorage(StrToStringData("{DOC}"), StrToStringData("{N}"));
  {
    // Never committed: leaving the block rolls it back, so 50 - 7 = 43 holds only inside it.
    THostTransaction transaction;
    ASSERT_TRUE(source->Do_BookStock(storage.get(), StrToStringData("{POS}"), 1,
                                     position_values(3, astUnBooked, 0).get(), astBooked, 7, StrToStringData("")));
    EXPECT_EQ(Table->StockOf(3, 1).Booked, 43);
  }
  EXPECT_EQ(Table->StockOf(3, 1).Booked, 50);
}

// Tags carry the original index, so the result shows that the sort is stable: shipping parts 0 and
// 3 go to the end and stay in that order, while 1, 2 and 4 keep theirs.
TEST(QXOrderPartList, SortMovesOneKindLastKeepingTheOrder) {
  IntfPtr<TQXOrderPartList> list(new TQXOrderPartList);
  const TOrderPartType types[] = {optShippingCoast, optArticel, optPaymentFee, optShippingCoast, optDiscount};
  for (size_t i = 0; i < std::size(types); ++i) {
    TQXOrderPart* part = list->Add();
    part->Set_OrderPartType(types[i]);
    part->Set_Tag(static_cast<intptr_t>(i));
  }
  list->Do_Sort(smShippingLast);
  std::vector<intptr_t> order;
  for (int32_t i = 0; i < list->Get_Count(); ++i) order.push_back(list->Get_Item(i)->Get_Tag());
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 2, 4, 0, 3}));
  EXPECT_FALSE(list->Get_Item(9));
  EXPECT_EQ(list->Get_Last()->Get_Tag(), 3);
}

}  // namespace
}  // namespace qx
