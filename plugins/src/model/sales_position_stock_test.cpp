/*
 * Books article stock by saving sales documents against a test host and compares the outcome in
 * three places: the article source's stock, the position's fields in memory and its stored row. A
 * case typically adds article positions, saves once so that they have DBIDs, changes the header's
 * stock state and saves again, since the save is what carries the state to the positions. Later
 * cases make a booking or the save itself fail and expect all three places to be as before. Each
 * case builds its own host, so stock starts from the seed and no case depends on another.
 */
#include "model/sales_position_stock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/exceptions.h"
#include "model/bill_collection.h"
#include "model/bill_item.h"
#include "support/model_test_host.h"

namespace qx {
namespace {

using test::AddTestPosition;
using test::TModelTestHost;

// Article 1 of the seed has 10 on hand at stock place 1, article 2 has 20.
constexpr int64_t kDesk = 1;
// With its own seed quantity of 20, a booking that hits the wrong article shows up in the figures:
// one chair leaves 19, one desk leaves 9.
constexpr int64_t kChair = 2;
constexpr int64_t kPlace = 1;

// An article position of the table source: ordered AAmount times AFactor.
TSalesPositionItem* AddStockArticle(TCustomPersistentObject* AParent, int64_t AArticleID, double AAmount,
                                    double AFactor = 1, const std::string& ASource = TQXArticleTableSource::kIdent) {
  // The position gets its quantity as two factors, and the stock works with their product: AAmount
  // 3 and AFactor 2 are booked as 6. ASource comes last, so a call that names another source has
  // to spell out the factor too.
  TSalesPositionItem* position = AddTestPosition(AParent, optArticel, "Artikel " + std::to_string(AArticleID));
  LoadingBracket loading(position);
  position->GetValueByName("articlesourceident")->SetAsString(ASource);
  position->GetValueByName("articleid")->SetAsInt64(AArticleID);
  position->GetValueByName("stockplaceid")->SetAsInt64(kPlace);
  position->GetValueByName("amountorder")->SetAsFloat(AAmount);
  position->GetValueByName("amountfactororder")->SetAsFloat(AFactor);
  return position;
}

// Changes the header alone. The positions keep their old state until a save, or a direct
// UpdateSalePositionsStockState, compares them with the header and books the difference.
void SetState(TSalesItem* AOrder, TArticleStockState AState) {
  AOrder->GetValueByName("stockstateid")->SetAsInteger(AState);
}

double Field(TCustomDBPersistentObject* AObject, const char* AName) {
  return AObject->GetValueByName(AName)->AsFloat();
}

// "stockstateid" and "stockamount" of a stored position row (-1 for no value).
std::pair<int64_t, double> StoredStock(THostContext& AContext, int64_t APositionID) {
  // Reads the row by SQL and not through the position object, so a value that was set in memory
  // but not written, or written and rolled back, cannot pass for a stored one.
  db::Database& database = AContext.Database();
  // The lock is held until the result is copied out and the statement reset, because Prepare hands
  // out a reference to a statement that this function does not own.
  std::lock_guard lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT stockstateid, stockamount FROM sales_pos WHERE id = ?");
  query.Reset();
  // Parameters are counted from 1, the columns read below from 0.
  query.Bind(1, Variant(static_cast<long long>(APositionID)));
  // A missing row gives the same -1 as a row without a value. Where that difference matters, the
  // caller first makes sure that the position has a DBID.
  std::pair<int64_t, double> result{-1, -1};
  if (query.Step()) result = {VarToIntDef(query.Column(0), -1), VarToFloatDef(query.Column(1), -1)};
  query.Reset();
  return result;
}

// A second article source over the same tables that raises on every booking.
class TFailingArticleSource : public TQXArticleTableSource {
 public:
  using TQXArticleTableSource::TQXArticleTableSource;
  // Hides the base class's identifier, and Get_Ident answers this one, so the source can be
  // registered beside the table source. The class alone does not fail: the raising is switched on
  // by SetStockAnswer in RegisterFailingSource.
  static constexpr const char* kIdent = "FailingArticles";
  TStringData Get_Ident() override { return StrToStringData(kIdent); }
};

void RegisterFailingSource(TModelTestHost& AHost) {
  // The local reference ends with this function; afterwards the source lives as long as its
  // registration keeps it. It is a separate instance from the host's Articles, so its failing
  // answer leaves bookings through the table source working.
  IntfPtr<TFailingArticleSource> failing(new TFailingArticleSource(AHost.Context()));
  failing->SetStockAnswer(TQXArticleTableSource::saFail);
  AHost.Storage->ArticleSourceClient()->GetPluginAs<IExtFuncPluginArticleSources>()->Do_RegisterSource(failing.get());
}

// Walks one saved order through the stock states. The desk counts 2 x 1 = 2 and the chairs 3 x 2 =
// 6, so reserving leaves 10 and 20 on hand with 2 and 6 reserved, and booking turns that into 10 -
// 2 = 8 and 20 - 6 = 14 with nothing reserved.
TEST(SalesPositionStock, SavingReservesBooksAndBooksBackThroughTheArticleSource) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 2);
  TSalesPositionItem* chairs = AddStockArticle(order->Positions(), kChair, 3, 2);
  host.Storage->Save(order.get(), false);
  // Each row: the document's state, then the stock of both articles after the save.
  struct Row {
    TArticleStockState State;
    double DeskBooked, DeskReserved, ChairBooked, ChairReserved;
  };
  // Booked appears twice with unbooked between: the second time must take the same quantities off
  // again, which fails if booking back left a remainder behind.
  const Row rows[] = {
      {astReserved, 10, 2, 20, 6},
      {astBooked, 8, 0, 14, 0},
      {astUnBooked, 10, 0, 20, 0},
      {astBooked, 8, 0, 14, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "state " << row.State);
    SetState(order.get(), row.State);
    host.Storage->Save(order.get(), false);
    EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, row.DeskBooked);
    EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Reserved, row.DeskReserved);
    EXPECT_EQ(host.StandIns.Articles->StockOf(kChair, kPlace).Booked, row.ChairBooked);
    EXPECT_EQ(host.StandIns.Articles->StockOf(kChair, kPlace).Reserved, row.ChairReserved);
    EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, row.State);
    // The quantity stays 6 in the unbooked row as well. "stockamount" is the quantity the last
    // booking was made with, not what is currently taken from stock.
    EXPECT_EQ(StoredStock(host.Context(), chairs->DBID()).second, 6);
  }
  // The storage of the table source was asked for once per save (the directory keeps it), with the
  // document's UID and the module's notifier.
  const std::vector<TQXStockBooking> bookings = host.StandIns.Articles->StockBookings();
  ASSERT_FALSE(bookings.empty());
  // The last booking belongs to the chairs because the positions are booked in the order they were
  // added.
  EXPECT_EQ(bookings.back().DocumentUID, order->GlobalRecordUID());
  EXPECT_EQ(bookings.back().NotifierIdent, kSalesStockNotifierIdent);
  EXPECT_EQ(bookings.back().PositionUID, chairs->GlobalRecordUID());
  EXPECT_EQ(bookings.back().SalesPositionID, chairs->DBID());
  // Five requests are the first save plus the four rows. Two articles share the source and
  // document, hence one directory key, so a save asks once and not twice.
  EXPECT_EQ(host.StandIns.Articles->StockStorageRequests(), 5);
  // The booking's run-time field is gone again, and the directory with the save.
  EXPECT_FALSE(desk->GetIsValueDefined("salespositionid"));
  EXPECT_FALSE(order->StockStorageDirectory());
}

TEST(SalesPositionStock, ANewDocumentIsBookedAtTheEndOfItsFirstSave) {
  TModelTestHost host;
  auto order = host.NewOrder();
  SetState(order.get(), astBooked);
  // Neither the order nor the desk has a DBID when the save starts, so the booking has to wait
  // until the rows exist; 10 - 4 leaves 6 on hand.
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 4);
  host.Storage->Save(order.get(), false);
  ASSERT_GT(order->DBID(), 0);
  EXPECT_FALSE(order->StockStatusCalcPending());
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 6);
  const std::vector<TQXStockBooking> bookings = host.StandIns.Articles->StockBookings();
  // One booking, straight to astBooked: the new position is not first booked as unbooked and then
  // again.
  ASSERT_EQ(bookings.size(), 1u);
  EXPECT_EQ(bookings[0].SalesPositionID, desk->DBID());
  EXPECT_EQ(bookings[0].State, astBooked);
  EXPECT_EQ(bookings[0].Amount, 4);
  // The second save of the header stored what the booking wrote.
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, astBooked);
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).second, 4);
  // The booking writes into the position after its row was first stored. Were those values not
  // saved again, the order and desk would stay modified and the next save would have work to do.
  EXPECT_FALSE(order->Modified());
  EXPECT_FALSE(desk->Modified());
  // Saving again without changes books nothing.
  host.Storage->Save(order.get(), false);
  // The desk already holds astBooked and 4, which match the header's state and the total quantity,
  // so there is no difference to book.
  EXPECT_EQ(host.StandIns.Articles->StockBookings().size(), 1u);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 6);
  // A position added to the saved document is booked at the end of the save that gave it its DBID.
  TSalesPositionItem* chair = AddStockArticle(order->Positions(), kChair, 1);
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kChair, kPlace).Booked, 19);
  EXPECT_EQ(StoredStock(host.Context(), chair->DBID()).first, astBooked);
}

TEST(SalesPositionStock, TotalOrderedQuantitiesMultiplyDownTheTree) {
  TModelTestHost host;
  auto order = host.NewOrder();
  // An article ordered 5 times holds one ordered 2 x 3 (so 30 in all); a group of text blocks orders
  // nothing; a group with an article passes its parent's quantity on.
  TSalesPositionItem* set = AddStockArticle(order->Positions(), kDesk, 5);
  TSalesPositionItem* part = AddStockArticle(set, kChair, 2, 3);
  TSalesPositionItem* note = AddTestPosition(set, optTextBlock, "Hinweis");
  TSalesPositionItem* texts = AddTestPosition(order->Positions(), optOrganisationalGroup, "Texte");
  TSalesPositionItem* text = AddTestPosition(texts, optTextBlock, "Text");
  TSalesPositionItem* group = AddTestPosition(order->Positions(), optOrganisationalGroup, "Gruppe");
  TSalesPositionItem* inner = AddStockArticle(group, kChair, 1);
  TSalesPositionItem* fee = AddTestPosition(group, optShippingCoast, "Versand");
  TSalesPositionItem* option = AddTestPosition(group, optArticleOption, "Option");
  {
    // The option is given its quantity by hand, 2 x 1, so that its total comes to 1 x 2 = 2 under
    // the group's 1.
    LoadingBracket loading(option);
    option->GetValueByName("amountorder")->SetAsFloat(2);
    option->GetValueByName("amountfactororder")->SetAsFloat(1);
  }
  SetState(order.get(), astReserved);
  host.Storage->Save(order.get(), false);
  struct Row {
    const char* Name;
    TSalesPositionItem* Position;
    double AmountOrderTotal;
  };
  // The part comes to 5 x (2 x 3) = 30. The note orders nothing itself and takes over the set's 5,
  // as the fee takes over the group's 1. "texts" holds no article below it, so it and its text get
  // 0, while "group" does and passes on the header's 1.
  const Row rows[] = {{"set", set, 5},     {"part", part, 30}, {"note", note, 5},
                      {"texts", texts, 0}, {"text", text, 0},  {"group", group, 1},
                      {"inner", inner, 1}, {"fee", fee, 1},    {"option", option, 2}};
  for (const Row& row : rows) EXPECT_EQ(Field(row.Position, "amountordertotal"), row.AmountOrderTotal) << row.Name;
  // The part's 30 and the inner article's 1 meet on the same article and stock place.
  EXPECT_EQ(host.StandIns.Articles->StockOf(kChair, kPlace).Reserved, 31);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Reserved, 5);
  // The booked quantity is the total through the tree, not the part's own 2 x 3 = 6.
  EXPECT_EQ(Field(part, "stockamount"), 30);
}

TEST(SalesPositionStock, ABookingClearsTheSupplierDatesAndThePlanningFollows) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 1);
  host.Storage->Save(order.get(), false);
  const TDateTime ordered = EncodeDate(2024, 3, 1);
  // Puts supplier dates on the desk and lets the position collection carry them up to the order.
  // It runs after the first save, because that save's booking would have cleared them. TDateTime
  // counts in days, so adding 7 makes the ship date 8 March 2024.
  auto plan = [&] {
    LoadingBracket loading(desk);
    desk->SetOrderPartSettings({opsSupplierPlaning});
    desk->GetValueByName("supplierordered")->SetAsDateTime(ordered);
    desk->GetValueByName("suppliershipdate")->SetAsDateTime(TDateTime(ordered.Value + 7));
    order->Positions()->ReCalcArticleSupplierPlaningByChilds();
  };
  plan();
  ASSERT_EQ(order->GetValueByName("supplierordered")->AsDateTime(), ordered);
  // A declined booking keeps the dates; the booking is tried again at the next save.
  host.StandIns.Articles->SetStockAnswer(TQXArticleTableSource::saDecline);
  SetState(order.get(), astBooked);
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(desk->GetValueByName("supplierordered")->AsDateTime(), ordered);
  // The position's state still differs from the header's, and this difference is what makes the
  // next save try again. Writing the state on a declined booking would lose the booking silently.
  EXPECT_NE(desk->GetValueByName("stockstateid")->AsInteger(), astBooked);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 10);
  host.StandIns.Articles->SetStockAnswer(TQXArticleTableSource::saBook);
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 9);
  // The order's dates are checked along with the desk's: they were derived from the positions, so
  // they have to be recalculated once the booking empties their origin.
  for (const char* date : {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"}) {
    EXPECT_TRUE(desk->GetValueByName(date)->AsVariant().IsNull()) << date;
    EXPECT_TRUE(order->GetValueByName(date)->AsVariant().IsNull()) << date;
  }
  EXPECT_EQ(desk->SupplierOrderState(), ssosOrderPending);
}

TEST(SalesPositionStock, AnArticleWithoutItsSourceTakesNoPartInStockForGood) {
  TModelTestHost host;
  auto order = host.NewOrder();
  SetState(order.get(), astBooked);
  // The plug-in is there but does not know this source. That is a final answer, unlike a plug-in
  // that is not available, where the position stays open for a later booking.
  TSalesPositionItem* lost = AddStockArticle(order->Positions(), kDesk, 1, 1, "NoSuchSource");
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(lost->GetValueByName("stockstateid")->AsInteger(), astStockIrrelevant);
  EXPECT_EQ(StoredStock(host.Context(), lost->DBID()).first, astStockIrrelevant);
  lost->GetValueByName("articlesourceident")->SetAsString(TQXArticleTableSource::kIdent);
  // Both the source and the quantity now call for a booking, 3 instead of 1, yet
  // astStockIrrelevant outweighs them and the stock stays at 10.
  lost->GetValueByName("amountorder")->SetAsFloat(3);
  host.Storage->Save(order.get(), false);
  EXPECT_TRUE(host.StandIns.Articles->StockBookings().empty());
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 10);
}

TEST(SalesPositionStock, WithoutTheArticleSourcePluginTheBookingWaits) {
  // A host whose article sources are not there.
  test::TTestHost host({.StandIns = false});
  auto* storage = new TSalesQXDBPersistentStorage(&host.DataModule());
  ASSERT_FALSE(storage->ArticleSourceClient()->IsAvailable());
  TPersistentObjectPtr<TSalesItem> order(TSalesItem::Create(nullptr, storage, -1));
  SetState(order.get(), astBooked);
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 1);
  storage->Save(order.get(), false);
  ASSERT_GT(desk->DBID(), 0);
  // The object reads as astUnBooked while its row holds no state at all. Nothing was decided for
  // the position, in contrast to the astStockIrrelevant of an unknown source.
  EXPECT_EQ(desk->GetValueByName("stockstateid")->AsInteger(), astUnBooked);
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, -1);
}

TEST(SalesPositionStock, DocumentsThatNeedNoStockProcessingBookNothing) {
  TModelTestHost host;
  // Takes a factory so that the template and the bill get the same booked state and desk position;
  // the position would be booked if the document took part in stock.
  auto make = [&](auto AMakeDocument) {
    auto* document = AMakeDocument();
    SetState(document, astBooked);
    AddStockArticle(document->Positions(), kDesk, 1);
    return document;
  };
  // A template, an order whose stock update is locked, and a bill of an order.
  TPersistentObjectPtr<TSalesItem> templ(make([&] {
    TSalesItem* t = TSalesTemplateItem::Create(nullptr, host.Storage, -1);
    t->SetSalesType(stTemplate);
    return t;
  }));
  EXPECT_FALSE(templ->GetNeedStockProcessing());
  host.Storage->Save(templ.get(), false);
  auto locked = host.NewOrder();
  locked->LockStockUpdate();
  EXPECT_FALSE(locked->GetNeedStockProcessing());
  SetState(locked.get(), astBooked);
  AddStockArticle(locked->Positions(), kDesk, 1);
  // Saved twice to cover both moments of booking: the first save could book at its end, once the
  // DBIDs exist, the second at its start.
  host.Storage->Save(locked.get(), false);
  host.Storage->Save(locked.get(), false);
  auto order = host.NewOrder();
  auto* bills = dynamic_cast<TBillCollection*>(order->Bills());
  ASSERT_NE(bills, nullptr);
  // The bill is created in the order's collection without a storage of its own and is saved along
  // with the order.
  TBillItem* bill = make([&] { return TBillItem::Create(bills, nullptr, -1); });
  EXPECT_FALSE(bill->GetNeedStockProcessing());
  host.Storage->Save(order.get(), false);
  host.Storage->Save(order.get(), false);
  EXPECT_TRUE(host.StandIns.Articles->StockBookings().empty());
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 10);
  // Unlocked, the order books at its next save.
  locked->UnLockStockUpdate();
  host.Storage->Save(locked.get(), false);
  // The lock held the booking back without dropping it: the position still differed from the
  // header's state, so 10 - 1 = 9 follows now.
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 9);
}

TEST(SalesPositionStock, AFailingBookingAbortsTheSaveAndGivesTheBookedPositionsTheirStateBack) {
  TModelTestHost host;
  RegisterFailingSource(host);
  auto order = host.NewOrder();
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 2);
  TSalesPositionItem* chair = AddStockArticle(order->Positions(), kChair, 1);
  // This save leaves both positions with DBIDs, so the next one books them at its start, and it
  // notes the desk's quantity 2 as unbooked, the values expected back after the failure.
  host.Storage->Save(order.get(), false);
  // The chair now comes from the failing source: the desk's booking is done first, then undone.
  chair->GetValueByName("articlesourceident")->SetAsString(TFailingArticleSource::kIdent);
  SetState(order.get(), astBooked);
  EXPECT_THROW(host.Storage->Save(order.get(), false), Exception);
  // The desk had gone to 8 before the chair raised. The source's stock returns to 10 with the
  // save's unit of work, the position's fields through the noted booking; if one of the two were
  // missing, stock and position would disagree.
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 10);
  EXPECT_EQ(desk->GetValueByName("stockstateid")->AsInteger(), astUnBooked);
  EXPECT_EQ(Field(desk, "stockamount"), 2);
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, astUnBooked);
  // The failed save must also have closed its own bracket, or the next save would count as nested
  // and not start a directory of its own.
  EXPECT_FALSE(order->IsSaveing());
  EXPECT_FALSE(order->StockStorageDirectory());
  // Once the source is right again, the next save books the desk exactly once.
  chair->GetValueByName("articlesourceident")->SetAsString(TQXArticleTableSource::kIdent);
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 8);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kChair, kPlace).Booked, 19);
}

TEST(SalesPositionStock, ABookingFailingAtTheEndOfASaveTakesBackTheBookingsAtItsStart) {
  TModelTestHost host;
  RegisterFailingSource(host);
  auto order = host.NewOrder();
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 2);
  host.Storage->Save(order.get(), false);
  // The desk is booked when the save starts; the new chair (no DBID yet) at its end, and fails.
  SetState(order.get(), astBooked);
  // The two bookings fall into different phases of one save. The directory lives through both, so
  // a failure at the end can still give back what the start had changed.
  TSalesPositionItem* chair = AddStockArticle(order->Positions(), kChair, 1, 1, TFailingArticleSource::kIdent);
  EXPECT_THROW(host.Storage->Save(order.get(), false), Exception);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 10);
  EXPECT_EQ(desk->GetValueByName("stockstateid")->AsInteger(), astUnBooked);
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, astUnBooked);
  EXPECT_FALSE(order->StockStorageDirectory());
  chair->GetValueByName("articlesourceident")->SetAsString(TQXArticleTableSource::kIdent);
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 8);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kChair, kPlace).Booked, 19);
}

// Fails the next save when the header is about to be written (a listener of the stage-0 report).
struct TFailBeforeWrite {
  // Lets one failure through: the flag is cleared before the throw, so the repeated save passes
  // although the listener is still installed. Other stages leave it armed, as the exchange is not
  // reached for them.
  bool Armed = true;
  void Changed(void* Sender, TSalesItem* ASalesItem, const std::string& AFieldName, TSaveStage ASaveStage) {
    if (ASaveStage == ssBeforeSave && std::exchange(Armed, false)) throw Exception("simulated failure");
  }
};

TEST(SalesPositionStock, ASaveFailingAfterItsBookingsLeavesStockAndPositionsAsTheyWere) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 2);
  host.Storage->Save(order.get(), false);
  TFailBeforeWrite failure;
  // The event keeps the address of the local object, so the object has to outlive the saves that
  // follow.
  host.Storage->SetOnSalesFieldChanged(TSalesFieldChangedEvent::Of<&TFailBeforeWrite::Changed>(&failure));
  SetState(order.get(), astBooked);
  EXPECT_THROW(host.Storage->Save(order.get(), false), Exception);
  // Shows that the exception came from the listener, hence after the bookings at the start of the
  // save, and not from something earlier.
  EXPECT_FALSE(failure.Armed);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 10);
  EXPECT_EQ(desk->GetValueByName("stockstateid")->AsInteger(), astUnBooked);
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, astUnBooked);
  // The save run again books the desk once.
  host.Storage->Save(order.get(), false);
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Booked, 8);
  EXPECT_EQ(StoredStock(host.Context(), desk->DBID()).first, astBooked);
}

TEST(SalesPositionStock, UndoingBookingsGivesBackValuesAndMarks) {
  TModelTestHost host;
  auto order = host.NewOrder();
  host.Storage->Save(order.get(), false);
  TSalesPositionItem* desk = AddStockArticle(order->Positions(), kDesk, 2);
  host.Storage->Save(order.get(), false);
  ASSERT_FALSE(desk->Modified());
  {
    // A date is put in place because the booking clears it; without one, giving back an empty
    // field would prove nothing.
    LoadingBracket loading(desk);
    desk->GetValueByName("supplierordered")->SetAsDateTime(EncodeDate(2024, 1, 2));
  }
  SetState(order.get(), astReserved);
  std::unique_ptr<TStockStorageDirectory> directory;
  // Calls the stock update outside a save, with a directory held here. The call creates it in the
  // empty pointer, and it stays open to inspection, which a save's own directory does not.
  order->UpdateSalePositionsStockState(directory);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->BookingCount(), 1u);
  // One entry for one source and document; it counts storages, while BookingCount counts booked
  // positions.
  EXPECT_EQ(directory->Count(), 1);
  EXPECT_EQ(desk->GetValueByName("stockstateid")->AsInteger(), astReserved);
  EXPECT_TRUE(desk->Modified());
  EXPECT_EQ(host.StandIns.Articles->StockOf(kDesk, kPlace).Reserved, 2);
  // What the header's end of a failed save does (the source's stock is undone with the save's unit
  // of work; here nothing undoes it).
  directory->UndoBookings();
  EXPECT_EQ(directory->BookingCount(), 0u);
  EXPECT_EQ(desk->GetValueByName("stockstateid")->AsInteger(), astUnBooked);
  EXPECT_EQ(desk->GetValueByName("supplierordered")->AsDateTime(), EncodeDate(2024, 1, 2));
  // The values alone would not be enough: a change mark left behind would make the position look
  // edited although it holds its stored state again.
  EXPECT_FALSE(desk->GetValueByName("stockstateid")->IsChanged());
  EXPECT_FALSE(desk->GetValueByName("stockamount")->IsChanged());
}

}  // namespace
}  // namespace qx
