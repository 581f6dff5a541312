/*
 * Runs bills through the model test host: saving and loading them with their order, forming
 * booking and VAT records, and feeding billed amounts back to the order's position. Every test
 * builds its own host and order, so none depends on what another one stored. The helpers set
 * fields inside a loading bracket, which keeps the values exactly as given; tests that want a
 * reaction set the field or insert the bill outside such a bracket. Records can be read only after
 * a count, because the count builds the lists that the record getters index.
 */
#include "model/bill_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "model/bill_collection.h"
#include "support/model_test_host.h"

namespace qx {
namespace {

using test::AddTestPosition;
using test::TModelTestHost;

// The cast gives null for a null Bills() as well as for a collection of another class, so tests
// that rely on the collection assert it first.
TBillCollection* BillsOf(TSalesItem* AOrder) { return dynamic_cast<TBillCollection*>(AOrder->Bills()); }

// Makes a bill owned by ABills and appended to it. The storage argument is null here, while
// MakeBill, which has no owner to give, passes the host's storage. Tests use the returned pointer
// without releasing it.
TBillItem* AddBill(TBillCollection* ABills, const std::string& ATitle, int64_t ABillID) {
  TBillItem* bill = TBillItem::Create(ABills, nullptr, -1);
  // The bracket stays open until the return, so all four fields are set before any reaction to a
  // change can run.
  LoadingBracket loading(bill);
  bill->SetSalesType(stBill);
  bill->GetValueByName("title")->SetAsString(ATitle);
  bill->SetBillID(ABillID);
  bill->GetValueByName("billdate")->SetAsDateTime(EncodeDate(2024, 5, 2));
  return bill;
}

// Sets fields of a position without reactions.
void SetFields(TSalesPositionItem* APosition, std::initializer_list<std::pair<const char*, Variant>> AValues) {
  // While the position is loading, TCustomSalesItem::DoValueChanged returns early. Setting
  // "taxrateid" therefore does not replace "taxrate", and tests give both where the rate matters.
  LoadingBracket loading(APosition);
  for (const auto& [name, value] : AValues) APosition->GetValueByName(name)->SetAsVariant(value);
}

// Makes the host's string data comparable with plain string literals.
std::string Text(const TStringData& AData) { return StringDataToStr(AData); }

// Checks the round trip at three levels: the DBIDs given on saving, the raw rows, and a second
// object tree loaded from those rows.
TEST(BillItem, BillsAreStoredAsChildDocumentsAndLoadBackIntoTheOrdersCollection) {
  TModelTestHost host;
  auto order = host.NewOrder();
  AddTestPosition(order->Positions(), optArticel, "Tisch");
  TBillCollection* bills = BillsOf(order.get());
  ASSERT_NE(bills, nullptr);
  TBillItem* first = AddBill(bills, "Rechnung 1", 501);
  AddTestPosition(first->Positions(), optArticel, "Tisch berechnet");
  TBillItem* second = AddBill(bills, "Rechnung 2", 502);
  // Only the order is saved; the bills must get their DBIDs through it.
  host.Storage->Save(order.get(), false);
  ASSERT_GT(order->DBID(), 0);
  ASSERT_GT(first->DBID(), 0);
  ASSERT_GT(second->DBID(), 0);
  // Nobody set this field: the storage takes it from GetStorageParentFieldOwner(), which finds the
  // order up the owner chain.
  EXPECT_EQ(first->ParentSalesDBID(), order->DBID());

  // The stored rows: both bills in "sales_sales" below the order, the bill's position below the bill.
  {
    db::Database& database = host.Context().Database();
    // The lock covers both queries to the end of the block, since the statements belong to the
    // shared database object.
    std::lock_guard lock(database.Mutex());
    db::Statement& query =
        database.Prepare("SELECT billid, title, saletype FROM sales_sales WHERE parentsalesid = ? ORDER BY id");
    // Prepare hands out a reference to a statement that outlives this block, so it is reset before
    // binding and again after the last step, leaving no read open.
    query.Reset();
    query.Bind(1, Variant(static_cast<long long>(order->DBID())));
    std::vector<std::string> rows;
    while (query.Step())
      rows.push_back(std::to_string(query.ColumnInt64(0)) + " " + VarToStr(query.Column(1)) + " " +
                     std::to_string(query.ColumnInt64(2)));
    query.Reset();
    // Each row reads billid, title, sale type: "501 Rechnung 1 1" is bill 501 titled "Rechnung 1"
    // with stBill stored as 1. The order's own row is absent because the query asks for rows below
    // it.
    EXPECT_EQ(rows, (std::vector<std::string>{"501 Rechnung 1 1", "502 Rechnung 2 1"}));
    db::Statement& positions = database.Prepare("SELECT descr FROM sales_pos WHERE salesid = ?");
    positions.Reset();
    positions.Bind(1, Variant(static_cast<long long>(first->DBID())));
    ASSERT_TRUE(positions.Step());
    EXPECT_EQ(VarToStr(positions.Column(0)), "Tisch berechnet");
    // A second step must find nothing: the bill has exactly one position, and the order's "Tisch"
    // is not mixed in.
    EXPECT_FALSE(positions.Step());
    positions.Reset();
  }

  // Loads a separate tree by DBID, so the checks below see what was stored and not the objects
  // still in memory.
  TPersistentObjectPtr<TSalesItem> loaded(
      static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, order->DBID(), {})));
  ASSERT_EQ(loaded->Positions()->ChildCount(), 1);
  TBillCollection* loaded_bills = BillsOf(loaded.get());
  ASSERT_NE(loaded_bills, nullptr);
  ASSERT_EQ(loaded_bills->ChildCount(), 2);
  TBillItem* bill = AsBillItem(loaded_bills->GetChild(0));
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->DBID(), first->DBID());
  EXPECT_EQ(bill->GetCaption(), "Rechnung 1");
  EXPECT_EQ(bill->GetCreationDate(), EncodeDate(2024, 5, 2));
  // The parent must be the newly loaded order; the original order is still alive and would be the
  // wrong answer.
  EXPECT_EQ(bill->ParentSalesItem(), loaded.get());
  EXPECT_EQ(bill->GetStorageParentFieldOwner(), loaded.get());
  ASSERT_EQ(bill->Positions()->ChildCount(), 1);
  EXPECT_EQ(AsSalesPosition(bill->Positions()->GetChild(0))->GetValueByName("descr")->AsString(), "Tisch berechnet");
  // A bill has no bills of its own.
  EXPECT_FALSE(bill->HasBills());
  EXPECT_EQ(bill->Bills(), nullptr);
  // The lookup goes by bill id, not by DBID or index, and answers null for an id that no bill has.
  EXPECT_EQ(loaded_bills->GetByBillID(502), loaded_bills->GetChild(1));
  EXPECT_EQ(loaded_bills->GetByBillID(9), nullptr);
  EXPECT_EQ(loaded->GetChildByName("Bills"), loaded_bills);
  // Loading the bills must not count as an edit, or merely opening an order would mark it for
  // saving.
  EXPECT_FALSE(loaded->Modified());
}

TEST(BillItem, AnOrderWithoutBillsStillHasItsCollection) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TBillCollection* bills = BillsOf(order.get());
  ASSERT_NE(bills, nullptr);
  // The two children are the position collection and the bill collection; a bill has only the
  // first.
  EXPECT_EQ(order->ChildCount(), 2);
  // Zero is an id like any other here: with no bills in the collection it finds nothing.
  EXPECT_EQ(bills->GetByBillID(0), nullptr);
  EXPECT_EQ(bills->GlobalImageIndex(), 136);
  EXPECT_TRUE(bills->IsStaticChild());
  EXPECT_EQ(&bills->GetChildClass(), &TBillItem::ClassInfo);
  EXPECT_TRUE(Supports<IBillCollection>(static_cast<IPersistentObject*>(bills)));
  EXPECT_FALSE(Supports<IBillCollection>(static_cast<IPersistentObject*>(order.get())));
  // Clearing the order keeps its collection; the order still saves and loads without bills.
  order->Clear();
  // The same pointer must come back, so code holding the collection stays valid across Clear().
  EXPECT_EQ(BillsOf(order.get()), bills);
  host.Storage->Save(order.get(), false);
  TPersistentObjectPtr<TSalesItem> loaded(
      static_cast<TSalesItem*>(host.Storage->CreateAndLoad(TSalesItem::ClassInfo, order->DBID(), {})));
  ASSERT_NE(BillsOf(loaded.get()), nullptr);
  EXPECT_EQ(BillsOf(loaded.get())->ChildCount(), 0);
}

TEST(BillItem, AChildSalesItemHasNoBillsAndBooksNoStock) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TBillItem* bill = AddBill(BillsOf(order.get()), "R", 1);
  // The single child is the position collection, as HasBills() is false for a child document.
  EXPECT_EQ(bill->ChildCount(), 1);
  EXPECT_EQ(bill->ParentSalesItem(), order.get());
  // The order is checked next to the bill because stock must be booked once, by the order and not
  // again by its bills.
  EXPECT_FALSE(bill->GetNeedStockProcessing());
  EXPECT_TRUE(order->GetNeedStockProcessing());
  EXPECT_TRUE(bill->IsBillItem());
  EXPECT_FALSE(bill->IsWorkLoadSource());
  EXPECT_FALSE(bill->IsLiquidityForecastSource());
  EXPECT_EQ(bill->GetStorageParentField(), "parentsalesid");
  EXPECT_EQ(bill->GetStorageName(), "sales_sales");
  // A child document outside any order has no parent.
  TPersistentObjectPtr<TChildSalesItem> orphan(TChildSalesItem::Create(nullptr, host.Storage, -1));
  // The walk in ParentSalesItem() starts at the owner, which is null here, so it ends at once.
  EXPECT_EQ(orphan->ParentSalesItem(), nullptr);
  EXPECT_EQ(orphan->GetStorageParentFieldOwner(), nullptr);
  // The stored parent id is a plain field: it can be set and read back although no parent object
  // exists.
  orphan->SetParentSalesDBID(42);
  EXPECT_EQ(orphan->ParentSalesDBID(), 42);
  // IBillItem hands out the id and the bill itself.
  IntfPtr<IBillItem> item = Supports<IBillItem>(static_cast<IPersistentObject*>(bill));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetBillID(), 1);
  EXPECT_EQ(item->GetItem(), bill);
}

TEST(BillItem, ThePaidDateDecidesTheImage) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TBillItem* bill = AddBill(BillsOf(order.get()), "R", 1);
  EXPECT_EQ(bill->GlobalImageIndex(), 136);
  bill->GetValueByName("billpayeddate")->SetAsDateTime(EncodeDate(2024, 6, 1));
  EXPECT_EQ(bill->GlobalImageIndex(), 198);
  // Clearing the date with Null has to bring back the unpaid image, so the image follows the
  // field's present value.
  bill->GetValueByName("billpayeddate")->SetAsVariant(Variant::Null());
  EXPECT_EQ(bill->GlobalImageIndex(), 136);
}

// A bill whose position tree shows every rule of the record lists. Returns the positions by name.
struct TRecordTree {
  // Declared before Positions so that the braces in the test can start the tree with a bill and an
  // empty list.
  TBillItem* Bill;
  std::vector<std::pair<std::string, TSalesPositionItem*>> Positions;
  TSalesPositionItem* Add(TCustomPersistentObject* AParent, TOrderPartType AType, const std::string& AName,
                          TOrderPartSettings ASettings = {}) {
    TSalesPositionItem* position = AddTestPosition(AParent, AType, AName, ASettings);
    // The position's number, counted from 1, from which every value below is derived, so a record
    // shows which position it came from. The fifth position, B1, gets account 8005, cost site 105,
    // net 50, incl. 55, VAT 5 and rate id 5 % 2 + 1 = 2. Net plus VAT equals incl. for each n,
    // since 10n + n = 11n.
    const int64_t n = static_cast<int64_t>(Positions.size()) + 1;
    SetFields(position, {{"fibuaccountid", Variant(static_cast<long long>(8000 + n))},
                         {"costsiteid", Variant(static_cast<long long>(100 + n))},
                         {"pricetotbilled", Variant(10.0 * static_cast<double>(n))},
                         {"pricetotbilledincl", Variant(11.0 * static_cast<double>(n))},
                         {"taxamountbilled", Variant(1.0 * static_cast<double>(n))},
                         {"taxrateid", Variant(static_cast<long long>(n % 2 + 1))}});
    Positions.emplace_back(AName, position);
    return position;
  }
};

// The tree mixes positions that give records with ones that must not, at top level and nested.
// Because Add numbers positions in the order of the calls, inserting one in the middle shifts the
// expected values of those after it; the checks look the number up by name and follow along.
TEST(BillItem, RecordListsFollowTheTreeRules) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TRecordTree tree{AddBill(BillsOf(order.get()), "R", 1), {}};
  TSalesPositionCollection* root = tree.Bill->Positions();
  TSalesPositionItem* a = tree.Add(root, optArticel, "A");  // booked as one record
  tree.Add(a, optArticel, "A1");
  tree.Add(a, optArticleOption, "A2");
  TSalesPositionItem* b = tree.Add(root, optArticel, "B", {opsSellChildPrices});  // replaced by its children
  tree.Add(b, optArticel, "B1");
  tree.Add(b, optArticel, "B2");
  TSalesPositionItem* g = tree.Add(root, optOrganisationalGroup, "G");
  tree.Add(g, optDiscount, "D");
  tree.Add(g, optTextBlock, "T");
  tree.Add(g, optVirtualVATTotal, "GV");  // not a top-level VAT total
  tree.Add(g, optSubTotal, "GS");
  tree.Add(root, optShippingCoast, "F");
  tree.Add(root, optPaymentFee, "P");
  tree.Add(root, optArticleOption, "O");
  tree.Add(root, optSubTotal, "X");
  tree.Add(root, optVirtualVATTotal, "V19");
  tree.Add(root, optVirtualVATTotal, "V7");

  // Before any count the records are not there.
  TStringData descr = StrToStringData("stale");
  int64_t account = -5, cost_site = -5, rate = -5;
  double amount = -5, vat = -5;
  // Without a count the getter fails and empties the description, so a caller cannot go on with
  // the text of an earlier record.
  EXPECT_FALSE(tree.Bill->Get_BookingRecord(0, descr, account, amount, vat, cost_site, rate));
  EXPECT_EQ(Text(descr), "");
  descr = StrToStringData("stale");
  EXPECT_FALSE(tree.Bill->Get_VATRecord(0, descr, amount, vat, rate));
  EXPECT_EQ(Text(descr), "");
  EXPECT_EQ(tree.Bill->BillBookingRecordList(), nullptr);

  IntfPtr<IBillBookingRecords> records = Supports<IBillBookingRecords>(static_cast<IPersistentObject*>(tree.Bill));
  ASSERT_TRUE(records);
  // This call builds the lists. Seven records come from seventeen positions: A stands for A1 and
  // A2, B gives way to B1 and B2, G passes on only its discount D, and F, P and O follow from the
  // top level.
  ASSERT_EQ(records->Get_BookingCount(), 7);
  // Gives the number that Add used for the position, which is its index plus one; 0 for an unknown
  // name.
  auto index_of = [&](const std::string& AName) {
    for (size_t i = 0; i < tree.Positions.size(); ++i)
      if (tree.Positions[i].first == AName) return static_cast<int64_t>(i) + 1;
    return int64_t{0};
  };
  // Expected in tree order, with children standing in the place of the parent they replace.
  const std::vector<std::string> booked = {"A", "B1", "B2", "D", "F", "P", "O"};
  for (int32_t i = 0; i < static_cast<int32_t>(booked.size()); ++i) {
    SCOPED_TRACE(booked[static_cast<size_t>(i)]);
    const int64_t n = index_of(booked[static_cast<size_t>(i)]);
    ASSERT_TRUE(records->Get_BookingRecord(i, descr, account, amount, vat, cost_site, rate));
    EXPECT_EQ(Text(descr), booked[static_cast<size_t>(i)]);
    EXPECT_EQ(account, 8000 + n);
    EXPECT_EQ(cost_site, 100 + n);
    // Booking amounts are net and come back exactly as set, with no cent moved between records.
    EXPECT_EQ(amount, 10.0 * static_cast<double>(n));
    EXPECT_EQ(vat, 1.0 * static_cast<double>(n));
    EXPECT_EQ(rate, n % 2 + 1);
  }
  // Index 7 is one past the last of seven records; it and -1 must both be refused.
  EXPECT_FALSE(records->Get_BookingRecord(7, descr, account, amount, vat, cost_site, rate));
  EXPECT_FALSE(records->Get_BookingRecord(-1, descr, account, amount, vat, cost_site, rate));

  // GV lies inside the group G and is left out, so only V19 and V7 count.
  ASSERT_EQ(records->Get_VATCount(), 2);
  const std::vector<std::string> vat_records = {"V19", "V7"};
  for (int32_t i = 0; i < 2; ++i) {
    const int64_t n = index_of(vat_records[static_cast<size_t>(i)]);
    ASSERT_TRUE(records->Get_VATRecord(i, descr, amount, vat, rate));
    EXPECT_EQ(Text(descr), vat_records[static_cast<size_t>(i)]);
    // A VAT record answers the amount including VAT, unlike a booking record. V19 is position 16,
    // so it gives 176 with VAT 16.
    EXPECT_EQ(amount, 11.0 * static_cast<double>(n));
    EXPECT_EQ(vat, 1.0 * static_cast<double>(n));
    EXPECT_EQ(rate, n % 2 + 1);
  }

  // A position deleted after a count stays readable until the next count, which no longer lists it.
  TSalesPositionItem* fee = tree.Positions[static_cast<size_t>(index_of("F") - 1)].second;
  // F is record 4, after A, B1, B2 and D. Reading index 4 still gives F until the next count
  // rebuilds the list with six records and P moves from 5 to 4.
  host.Storage->Delete(fee, true, false);
  ASSERT_TRUE(records->Get_BookingRecord(4, descr, account, amount, vat, cost_site, rate));
  EXPECT_EQ(Text(descr), "F");
  EXPECT_EQ(records->Get_BookingCount(), 6);
  ASSERT_TRUE(records->Get_BookingRecord(4, descr, account, amount, vat, cost_site, rate));
  EXPECT_EQ(Text(descr), "P");
}

// Here the amounts come from the calculation itself and not from preset billed fields, so the test
// ties the records to the pricing rules.
TEST(BillItem, RecordsOfACalculatedBillWithTwoVATRates) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TBillItem* bill = AddBill(BillsOf(order.get()), "R", 1);
  // 2 x 10.00 at 19 % and 1 x 50.00 at 7 %, billed in full.
  struct Line {
    const char* Descr;
    int64_t RateID;
    double Rate, Amount, Price;
  };
  // Descr, rate id, rate in percent, amount, price for one unit.
  const Line lines[] = {{"Tisch", 1, 19, 2, 10}, {"Fachbuch", 2, 7, 1, 50}};
  std::vector<TSalesPositionItem*> articles;
  for (const Line& line : lines) {
    TSalesPositionItem* article = AddTestPosition(bill->Positions(), optArticel, line.Descr);
    SetFields(article, {{"taxrateid", Variant(static_cast<long long>(line.RateID))},
                        {"taxrate", Variant(line.Rate)},
                        {"fibuaccountid", Variant(static_cast<long long>(8400))},
                        {"amount", Variant(line.Amount)},
                        {"amountorder", Variant(line.Amount)},
                        {"amountfactor", Variant(1.0)},
                        {"amountfactororder", Variant(1.0)},
                        {"price", Variant(line.Price)},
                        {"pricesale", Variant(line.Price)}});
    articles.push_back(article);
  }
  // The totals have to exist before the billed percentage is set, since the billed amounts are a
  // share of them.
  bill->FullReCalcSales();
  // Set outside a loading bracket on purpose: the reaction to this change fills the billed
  // amounts.
  for (TSalesPositionItem* article : articles) article->GetValueByName("billedpercent")->SetAsFloat(100);

  ASSERT_EQ(bill->Get_BookingCount(), 2);
  TStringData descr;
  int64_t account = 0, cost_site = 0, rate = 0;
  double amount = 0, vat = 0;
  struct Expected {
    const char* Descr;
    double Amount, VAT;
    int64_t RateID;
  };
  // 2 x 10.00 = 20.00 net with 19 % VAT = 3.80, and 50.00 net with 7 % VAT = 3.50.
  const Expected booked[] = {{"Tisch", 20, 3.8, 1}, {"Fachbuch", 50, 3.5, 2}};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(booked[i].Descr);
    ASSERT_TRUE(bill->Get_BookingRecord(i, descr, account, amount, vat, cost_site, rate));
    EXPECT_EQ(Text(descr), booked[i].Descr);
    EXPECT_EQ(account, 8400);
    EXPECT_DOUBLE_EQ(amount, booked[i].Amount);
    EXPECT_DOUBLE_EQ(vat, booked[i].VAT);
    EXPECT_EQ(rate, booked[i].RateID);
  }
  // One VAT record per rate, with the billed amount including VAT.
  ASSERT_EQ(bill->Get_VATCount(), 2);
  // Net plus VAT: 20 + 3.80 = 23.80 and 50 + 3.50 = 53.50. The empty names are not compared; the
  // loop only asks that a description is there.
  const Expected vat_records[] = {{"", 23.8, 3.8, 1}, {"", 53.5, 3.5, 2}};
  // The order of the VAT records is left open, so each is matched by its rate id. Collecting the
  // ids and comparing them sorted shows that both rates appear once; without it, a record with an
  // unexpected rate would pass unchecked.
  std::vector<int64_t> seen;
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(bill->Get_VATRecord(i, descr, amount, vat, rate));
    seen.push_back(rate);
    for (const Expected& e : vat_records)
      if (e.RateID == rate) {
        SCOPED_TRACE(rate);
        EXPECT_DOUBLE_EQ(amount, e.Amount);
        EXPECT_DOUBLE_EQ(vat, e.VAT);
        EXPECT_FALSE(Text(descr).empty());
      }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
}

// An order position and a bill of 40 % of it (the bill position names the order position).
struct TBilledOrder {
  // Must stay declared before Order: members are initialized in declaration order, and Order's
  // initializer calls Host.
  TModelTestHost& Host;
  TPersistentObjectPtr<TSalesItem> Order = Host.NewOrder();
  TSalesPositionItem* Position = nullptr;

  // Sets up one unit at 100.00 net with 19 % VAT and recalculates, so the order position totals
  // 119.00 incl.
  explicit TBilledOrder(TModelTestHost& AHost) : Host(AHost) {
    Position = AddTestPosition(Order->Positions(), optArticel, "Tisch");
    SetFields(Position, {{"taxrateid", Variant(static_cast<long long>(1))},
                         {"taxrate", Variant(19.0)},
                         {"amount", Variant(1.0)},
                         {"amountorder", Variant(1.0)},
                         {"amountfactor", Variant(1.0)},
                         {"amountfactororder", Variant(1.0)},
                         {"price", Variant(100.0)},
                         {"pricesale", Variant(100.0)}});
    Order->FullReCalcSales();
  }
  // A bill (not yet in the order's collection) billing APercent of the position.
  TBillItem* MakeBill(double APercent) {
    // Has no owner yet, so inserting it can be tested as a step of its own.
    TBillItem* bill = TBillItem::Create(nullptr, Host.Storage, -1);
    TSalesPositionItem* billed = AddTestPosition(bill->Positions(), optArticel, "Tisch");
    // The uid names the order position being billed. With the position at 100 net, APercent is
    // also the net amount: 60 gives 60.00 net, 11.40 VAT and 71.40 incl., which is 60 % of 119.00.
    SetFields(billed, {{"sourceglobalrecuid", Variant(Position->GlobalRecordUID())},
                       {"pricetotbilled", Variant(APercent)},
                       {"pricetotbilledincl", Variant(1.19 * APercent)},
                       {"taxamountbilled", Variant(0.19 * APercent)}});
    return bill;
  }
  double BilledPercent() { return Position->GetValueByName("billedpercent")->AsFloat(); }
};

// Follows the billed percentage of one order position while two bills are inserted, recalculated
// and destroyed, each time comparing the effect inside and outside an update of the order.
TEST(BillItem, BillsComingAndGoingRecomputeTheOrdersBilledAmountsOutsideAnUpdate) {
  TModelTestHost host;
  TBilledOrder order(host);
  TBillCollection* bills = BillsOf(order.Order.get());
  // Without this total the percentages below would have nothing to refer to.
  ASSERT_DOUBLE_EQ(order.Position->GetValueByName("pricetotsaleincl")->AsFloat(), 119);
  EXPECT_EQ(order.BilledPercent(), 0);
  TBillItem* first = order.MakeBill(60);
  first->InsertTo(bills, -1);
  EXPECT_DOUBLE_EQ(order.BilledPercent(), 60);
  // Inside an update of the order a new bill changes nothing at that moment.
  TBillItem* second = order.MakeBill(40);
  {
    // The bracket is scoped so that the check runs while the update is still open.
    UpdateBracket update(order.Order.get());
    second->InsertTo(bills, -1);
    EXPECT_DOUBLE_EQ(order.BilledPercent(), 60);
  }
  // Recalculating the bill's positions makes the order follow it.
  second->PositionsReCalculated();
  // Both bills now count: 60 + 40 = 100.
  EXPECT_DOUBLE_EQ(order.BilledPercent(), 100);
  {
    UpdateBracket update(order.Order.get());
    second->DestroyByInterface();
    // The bill is gone, but the order's amounts still include it while the update is open.
    EXPECT_DOUBLE_EQ(order.BilledPercent(), 100);
  }
  // Outside an update, removing a bill recomputes at once. The result is 0 and not 40, so the
  // second bill, destroyed during the update, is no longer counted either.
  first->DestroyByInterface();
  EXPECT_DOUBLE_EQ(order.BilledPercent(), 0);
}

}  // namespace
}  // namespace qx
