/*
 * Checks the position tree of a sales document against the values, structure, numbering and events
 * it must show. The tests build a tree under an order's root collection, either by adding
 * positions directly or by handing over order parts, then change it and read the results back
 * through named fields and the order-part interfaces. Tests without storage or an article source
 * mostly work on a bare order, while the others take theirs from a model test host. The later
 * tests look for stale state: values remembered from before a clear, numbers or visibility not
 * renewed after a change, locks left behind by an exception, and record keys carried into a copy.
 */
#include "model/sales_position_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "services/order_part.h"
#include "support/model_test_host.h"

namespace qx {
namespace {

using test::AddTestPosition;
using test::TModelTestHost;

// Gives an order built without a model test host, so tests using it cannot save or select
// articles. The returned pointer holds the order; keep it in a variable for as long as raw
// position pointers from its tree are in use.
TPersistentObjectPtr<TSalesItem> LooseOrder() {
  return TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, nullptr, -1));
}

// The titles of the children, without the VAT totals the summation keeps below them.
std::vector<std::string> Titles(TCustomPersistentObject* AParent) {
  // Reads one level in child order, so the result also shows where an insertion landed.
  // Grandchildren need a separate call with their own parent.
  std::vector<std::string> titles;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i)
    if (AsSalesPosition(AParent->GetChild(i))->PositionType() != optVirtualVATTotal)
      titles.push_back(AsSalesPosition(AParent->GetChild(i))->GetValueByName("descr")->AsString());
  return titles;
}

// The number of children that are not VAT totals.
int32_t EnteredCount(TCustomPersistentObject* AParent) { return static_cast<int32_t>(Titles(AParent).size()); }

// Modes are derived from two inputs, the type and the settings, and each row fixes one
// combination. The two sub-total rows show that settings can replace a mode as well as add one:
// without settings the sub-total carries spmRelatedSubTotal, with the virtual-sum settings that
// mode is gone and three virtual ones take its place.
TEST(SalesPositionItem, ModesFollowTypeAndSettings) {
  auto order = LooseOrder();
  struct TRow {
    const char* Name;
    TOrderPartType Type;
    TOrderPartSettings Settings;
    TSalesPositionModes Expected;
  };
  const TRow rows[] = {
      {"plain article", optArticel, {}, {}},
      {"article selling and buying its children",
       optArticel,
       {opsSellChildPrices, opsBuyChildPrices, opsChildSupplierPlaning},
       {spmSellChildPrices, spmBuyChildPrices, spmChildSupplierPlaning}},
      {"group",
       optOrganisationalGroup,
       {},
       {spmTotalChildPrices, spmTotalPriceGroup, sptAmountIrrelevant, spmChildSupplierPlaning}},
      {"running sub-total",
       optSubTotal,
       {},
       {spmTotalPriceGroup, spmSubTotalPrices, sptAmountIrrelevant, spmRelatedSubTotal}},
      {"virtual sub-total",
       optSubTotal,
       {opsSubTotalVirtualSum, opsSubTotalVirtualSumIgnExclOffer},
       {spmTotalPriceGroup, spmSubTotalPrices, sptAmountIrrelevant, spmVirtualTotal, spmVirtualTotalFromRelated,
        spmVirtualTotalFromRelatedIgnoresExcludeOffer}},
      {"discount on the last sub-total",
       optDiscount,
       {opsReleateToLastSubTotal},
       {spmTotalPriceGroup, spmSubTotalPrices, spmReleateToLastSubTotal}},
      {"VAT total", optVirtualVATTotal, {}, {spmVirtualTotal, spmVirtualVATTotal}},
      {"fee excluded from the offer, billed artefact",
       optShippingCoast,
       {opsExcludeFromOfferSum, opsBilledAmountArtefact},
       {spmExcludeFromOfferSum, spmBilledAmountArtefact}},
      {"text block ignores article settings", optTextBlock, {opsSellChildPrices}, {}},
  };
  // The rows share one order, so each new position has the earlier ones as siblings. The modes
  // must depend on the position's own type and settings and not on these neighbours.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSalesPositionItem* p = AddTestPosition(order->Positions(), row.Type, row.Name, row.Settings);
    // Comparing the whole bit set makes a surplus mode fail just like a missing one. The text
    // block row depends on this: its setting must leave the set empty.
    EXPECT_EQ(p->SalesPositionModes().Bits(), row.Expected.Bits());
  }
}

// Type alone decides these answers, since no settings are given in the table. Being numbered and
// taking children are separate rules: a discount is numbered but takes no children, and among the
// types listed here only the article and the group take them.
TEST(SalesPositionItem, StructuralRulesByType) {
  auto order = LooseOrder();
  struct TRow {
    TOrderPartType Type;
    bool AllowChilds;
    bool Numbered;
    int32_t Image;
    TSalesPositionAmountType AmountType;
  };
  const TRow rows[] = {
      {optUnknown, false, true, 39, oatAmount},        {optArticel, true, true, 39, oatAmount},
      {optShippingCoast, false, true, 129, oatAmount}, {optPaymentFee, false, true, 127, oatAmount},
      {optDiscount, false, true, 128, oatPercent},     {optOrganisationalGroup, true, true, 125, oatAmount},
      {optSubTotal, false, false, 126, oatAmount},     {optVirtualVATTotal, false, false, 142, oatAmount},
      {optTextBlock, false, false, 169, oatAmount},    {optArticleOption, false, true, 184, oatAmount},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Type);
    TSalesPositionItem* p = AddTestPosition(order->Positions(), row.Type);
    EXPECT_EQ(p->AllowChilds(), row.AllowChilds);
    EXPECT_EQ(p->IsPosNoItem(), row.Numbered);
    EXPECT_EQ(p->GlobalImageIndex(), row.Image);
    EXPECT_EQ(p->PartAmountType(), row.AmountType);
  }
  // With opsSumVATOnly the getter answers bottom whatever was set, while the field keeps the
  // stored top. Code that needs the entered alignment must therefore read the field and not the
  // getter.
  TSalesPositionItem* sum_vat_only = AddTestPosition(order->Positions(), optArticel, "vat only", {opsSumVATOnly});
  sum_vat_only->SetOrderPartAlignment(opalTop);
  EXPECT_EQ(sum_vat_only->OrderPartAlignment(), opalBottom);
  EXPECT_EQ(sum_vat_only->GetValueByName("posalignment")->AsInteger(), opalTop);
  // The root collection is itself a position of the group type, which is why it can be passed
  // wherever a parent position is expected.
  EXPECT_EQ(order->Positions()->PositionType(), optOrganisationalGroup);
  EXPECT_EQ(order->Positions()->GetCaption(), "Artikel");
  EXPECT_TRUE(order->Positions()->IsStaticChild());
}

// What is displayed may differ from what is stored: the same five numbers go into six positions,
// and the type and price display mode decide which of them show.
TEST(SalesPositionItem, DisplayValuesPerType) {
  auto order = LooseOrder();
  TSalesPositionItem* text = AddTestPosition(order->Positions(), optTextBlock, "Hinweis");
  TSalesPositionItem* group = AddTestPosition(order->Positions(), optOrganisationalGroup, "Hardware");
  TSalesPositionItem* sub = AddTestPosition(order->Positions(), optSubTotal, "Zwischensumme");
  TSalesPositionItem* detail = AddTestPosition(order->Positions(), optSubTotal, "Detail");
  TSalesPositionItem* discount = AddTestPosition(order->Positions(), optDiscount, "Rabatt");
  TSalesPositionItem* vat = AddTestPosition(group, optVirtualVATTotal, "MwSt");
  // The stored numbers deliberately do not fit together, as 3 times 5 is not 100, so a displayed
  // 100 can only come from the stored total. The loading bracket lives for one pass of the loop
  // and so covers the writes to one position at a time.
  for (TSalesPositionItem* p : {text, group, sub, detail, discount, vat}) {
    LoadingBracket loading(p);
    p->GetValueByName("amount")->SetAsFloat(3);
    p->GetValueByName("pricetot")->SetAsFloat(100);
    p->GetValueByName("taxamount")->SetAsFloat(19);
    p->GetValueByName("billedpercent")->SetAsFloat(50);
    p->GetValueByName("price")->SetAsFloat(5);
  }
  // Turns this sub-total into a VAT detail. It holds the same stored total of 100 as the plain
  // sub-total, yet must display null for it and be hidden on reports.
  detail->SetPriceDisplayMode(spdmUSTDetail);
  // Numbers: the text block gets none, the group the first one.
  order->PositionsReCalculated();
  const Variant null = Variant::Null();
  struct TRow {
    TSalesPositionItem* Position;
    const char* Field;
    Variant Expected;
  };
  // Two rows are easy to misread. The group's title is shown behind its number, giving "1
  // Hardware", and the VAT total shows its tax amount of 19 as its price total although 100 is
  // stored there.
  const TRow rows[] = {
      {text, "descr", Variant("Hinweis")},
      {text, "amount", null},
      {text, "pricetot", null},
      {group, "descr", Variant("1   Hardware")},
      {group, "amount", Variant(3.0)},
      {sub, "pricetot", Variant(100.0)},
      {sub, "taxamount", Variant(19.0)},
      {sub, "amount", null},
      {sub, "billedpercent", null},
      {sub, "price", null},
      {sub, "descr", Variant("Zwischensumme")},
      {detail, "descr", Variant("Detail")},
      {detail, "pricetot", null},
      {discount, "amount", Variant(3.0)},
      {discount, "billedpercent", Variant(50.0)},
      {discount, "price", null},
      {vat, "pricetot", Variant(19.0)},
      {vat, "taxamount", Variant(19.0)},
      {vat, "amount", null},
      {vat, "descr", Variant("MwSt")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Position->GetValueByName("descr")->AsString() << "." << row.Field);
    const Variant shown = row.Position->GetDisplayValue(row.Field);
    // A null is checked by itself, so that a hidden value has to be a real null. The other rows
    // compare by value regardless of the variant's type.
    EXPECT_TRUE(row.Expected.IsNull() ? shown.IsNull() : VarSameTypeIndependedValue(shown, row.Expected))
        << shown.AsString();
  }
  EXPECT_TRUE(detail->HideOnReport());
}

// An order-part tree with every value an order part carries.
IntfPtr<TQXOrderPartList> SampleParts() {
  // The parts form two levels: a desk with a text block and a book below it, then a shipping fee.
  // The values are chosen so that each source of a position's value can be told apart, for example
  // by giving different ordered and offered amounts.
  IntfPtr<TQXOrderPartList> parts(new TQXOrderPartList);
  TQXOrderPart* desk = parts->Add();
  desk->Set_OrderPartType(optArticel);
  desk->Set_Title(StrToStringData("Schreibtisch"));
  desk->Set_ArticleNumber(StrToStringData("A-1001"));
  desk->Set_Description(StrToStringData("Eiche, 160 cm"));
  // The offered quantity is 2 times the factor 1.5, so 3, while the ordered quantity is 1 times 1.
  // Net totals at a price of 100 are therefore 300 offered and 100 ordered, and a mix-up of the
  // two pairs shows at once.
  desk->Set_Amount(2);
  desk->Set_AmountOrdered(1);
  desk->Set_AmountFactor(1.5);
  desk->Set_AmountFactorOrdered(1);
  desk->Set_PcsPriceExcl(100);
  desk->Set_PcsPrice(119);
  desk->Set_PcsBuyPriceExcl(60);
  desk->Set_PcsBuyPrice(71.4);
  desk->Set_VATRateID(1);
  desk->Set_VatRate(16);  // the accounting plug-in's rate of ID 1 wins
  desk->Set_UnitCaption(StrToStringData("Stk"));
  desk->Set_PriceFactorUnitCaption(StrToStringData("m"));
  desk->Set_ImportSource(StrToStringData("shop"));
  desk->Set_ImportIdent(StrToStringData("L-77"));
  desk->Set_ArticleDBID(1);
  desk->Set_ArticleUID(StrToStringData("{DESK}"));
  desk->Set_ArticelSourceIdent(StrToStringData("QXArticles"));
  desk->Set_ArticleStockPlaceDBID(12);
  desk->Set_PriceTypeID(3);
  desk->Set_OrderPartSettings({opsSupplierPlaning, opsHideChildsOnReport});
  desk->Set_OrderPartAlignment(opalTop);
  // Details are matched to fields by name. The weight of 25 also takes part in the calculation,
  // giving 75 for the quantity of 3, while the custom note is simply carried along.
  desk->Details().Add(Variant(25.0), "weight");
  desk->Details().Add(Variant("Lager 3"), "customnote");
  TQXOrderPart* note = desk->Childs().Add();
  note->Set_OrderPartType(optTextBlock);
  note->Set_Title(StrToStringData("Aufbau inklusive"));
  TQXOrderPart* book = desk->Childs().Add();
  book->Set_OrderPartType(optArticel);
  book->Set_Title(StrToStringData("Fachbuch"));
  book->Set_Amount(1);
  book->Set_AmountOrdered(1);
  book->Set_AmountFactor(1);
  book->Set_AmountFactorOrdered(1);
  book->Set_PcsPriceExcl(39.9);
  book->Set_PcsPrice(42.69);
  // An ID of 0 leaves the rate as the only hint, so the position has to find the matching ID from
  // the 7 percent set next. The desk covers the opposite case, where a given ID decides the rate.
  book->Set_VATRateID(0);
  book->Set_VatRate(7);
  book->Set_VatAmount(2.79);
  TQXOrderPart* shipping = parts->Add();
  shipping->Set_OrderPartType(optShippingCoast);
  shipping->Set_Title(StrToStringData("Versand"));
  shipping->Set_Amount(1);
  shipping->Set_AmountFactor(1);
  // The gross price is left out on purpose. The position must derive it: 4.90 plus 19 percent is
  // 5.831, which is rounded to 5.83.
  shipping->Set_PcsPriceExcl(4.9);
  shipping->Set_VATRateID(1);
  return parts;
}

// Follows the sample parts into the document and checks that nesting, order, copied values and
// calculated totals all arrive. A real host is used because the tax rate belonging to an ID has to
// be looked up.
TEST(SalesPositionItem, OrderPartTreeBecomesTheSameTreeOfPositions) {
  TModelTestHost host;
  auto order = host.NewOrder();
  IntfPtr<TQXOrderPartList> parts = SampleParts();
  // The return value is the last position made at the top level, here the shipping fee, and not
  // the last one made anywhere in the tree.
  TSalesPositionItem* last = order->Positions()->AddPositions(parts.get());
  ASSERT_EQ(EnteredCount(order->Positions()), 2);
  TSalesPositionItem* desk = AsSalesPosition(order->Positions()->GetChild(0));
  EXPECT_EQ(last, order->Positions()->GetChild(1));
  ASSERT_EQ(desk->ChildCount(), 2);
  EXPECT_EQ(Titles(desk), (std::vector<std::string>{"Aufbau inklusive", "Fachbuch"}));
  // Each handed-over part can be traced to its position: the part's tag receives the position's
  // address. The number is a plain pointer value and holds nothing alive, so it is of use only
  // while the position exists.
  EXPECT_EQ(parts->Get_Item(0)->Get_Tag(), reinterpret_cast<intptr_t>(desk));

  struct TRow {
    const char* Field;
    Variant Expected;
  };
  // The list mixes copied and derived values. Gross 357 is 3 times 119, the tax of 57 is the
  // difference to the net 300, and the rate is 19 because ID 1 outranks the 16 given in the part.
  // The net unit price of 100 fills both price and pricesale. Settings are stored as a mask with
  // one bit per setting, at the position of its enum value.
  const TRow desk_values[] = {
      {"articletype", Variant(optArticel)},
      {"descr", Variant("Schreibtisch")},
      {"articlenr", Variant("A-1001")},
      {"posdescr", Variant("Eiche, 160 cm")},
      {"amount", Variant(2.0)},
      {"amountorder", Variant(1.0)},
      {"amountfactor", Variant(1.5)},
      {"amountfactororder", Variant(1.0)},
      {"price", Variant(100.0)},
      {"pricesale", Variant(100.0)},
      {"priceincl", Variant(119.0)},
      {"pricesaleincl", Variant(119.0)},
      {"pricebuy", Variant(60.0)},
      {"pricebuyincl", Variant(71.4)},
      {"taxrateid", Variant(1)},
      {"taxrate", Variant(19.0)},
      {"unit", Variant("Stk")},
      {"unitpf", Variant("m")},
      {"impsource", Variant("shop")},
      {"impid", Variant("L-77")},
      {"articleid", Variant(1)},
      {"articleuid", Variant("{DESK}")},
      {"articlesourceident", Variant("QXArticles")},
      {"stockplaceid", Variant(12)},
      {"pricetype", Variant(3)},
      {"posalignment", Variant(opalTop)},
      {"partsettingsid", Variant((1 << opsSupplierPlaning) | (1 << opsHideChildsOnReport))},
      {"weight", Variant(25.0)},
      {"customnote", Variant("Lager 3")},
      {"pricetot", Variant(300.0)},
      {"pricetotincl", Variant(357.0)},
      {"pricetotsale", Variant(100.0)},
      {"taxamount", Variant(57.0)},
      {"weighttotaloffer", Variant(75.0)},
  };
  for (const TRow& row : desk_values) {
    SCOPED_TRACE(row.Field);
    EXPECT_TRUE(VarSameTypeIndependedValue(desk->GetValueByName(row.Field)->AsVariant(), row.Expected))
        << desk->GetValueByName(row.Field)->AsString();
  }
  TSalesPositionItem* book = AsSalesPosition(desk->GetChild(1));
  EXPECT_EQ(book->GetValueByName("taxrateid")->AsInt64(), 2);  // found by its rate
  EXPECT_EQ(book->GetValueByName("taxrate")->AsFloat(), 7);
  EXPECT_EQ(book->GetValueByName("price")->AsFloat(), 39.9);
  EXPECT_EQ(AsSalesPosition(desk->GetChild(0))->PositionType(), optTextBlock);
  TSalesPositionItem* shipping = AsSalesPosition(order->Positions()->GetChild(1));
  EXPECT_EQ(shipping->PositionType(), optShippingCoast);
  // Only the excl side was given: the incl side is derived with the position's rate.
  EXPECT_DOUBLE_EQ(shipping->GetValueByName("priceincl")->AsFloat(), 5.83);
  // Taking over a part locks the calculation while values are written. A lock left behind would
  // stop later edits from updating the totals, so the end state is checked as well as the numbers.
  EXPECT_FALSE(desk->IsCalculationLocked());
  EXPECT_EQ(desk->PosNo(), "1");
}

// Covers the insertion place and the events of adding several positions at once. Listeners hear
// one call per batch rather than one per position.
TEST(SalesPositionItem, AddPositionsInsertsFromTheIndexOfAnArticleSourceCall) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionCollection* root = order->Positions();
  for (const char* title : {"c0", "c1", "c2", "c3"}) AddTestPosition(root, optArticel, title);
  int added_events = 0;
  TSalesPositionItem* last_added = nullptr;
  struct TListener {
    int* Count;
    TSalesPositionItem** Last;
    void Added(void* Sender, TSalesItem* ASalesItem, TSalesPositionItem* APosition) {
      ++*Count;
      *Last = APosition;
    }
  } listener{&added_events, &last_added};
  // The document's event takes any number of listeners through Add, whereas the storage has a
  // single handler that is set. Both are counted separately because one batch must reach both.
  order->OnPositionAdded().Add(TSalesPositionEvent::Of<&TListener::Added>(&listener));
  int storage_events = 0;
  struct TStorageListener {
    int* Count;
    void Added(void* Sender, TSalesItem* ASalesItem, TSalesPositionItem* APosition) { ++*Count; }
  } storage_listener{&storage_events};
  host.Storage->SetOnSalesPositionAdded(TSalesPositionEvent::Of<&TStorageListener::Added>(&storage_listener));

  // Decides what the article source hands over in the next call. An empty selection, used further
  // down, stands for a cancelled dialog.
  host.StandIns.Articles->SetSelection({"A-1001", "A-1002", "A-1003"});
  // With index 2 the articles land between c2 and c3 and keep the order of the selection. An
  // insertion that reused the same index for each article would reverse them.
  root->AddArticlesFormSource(host.Storage->ArticleSourceClient()->ByIdent("QXArticles").get(), nullptr, 2);
  EXPECT_EQ(Titles(root), (std::vector<std::string>{"c0", "c1", "c2", "Schreibtisch", "Bürostuhl", "Fachbuch", "c3"}));
  EXPECT_EQ(added_events, 1);
  EXPECT_EQ(storage_events, 1);
  ASSERT_NE(last_added, nullptr);
  // The event carries the last position of the batch, so a listener that needs the others has to
  // look at the tree.
  EXPECT_EQ(last_added->GetValueByName("descr")->AsString(), "Fachbuch");
  EXPECT_EQ(last_added->GetValueByName("taxrate")->AsFloat(), 7);

  // Outside an article-source call parts are appended; an empty list adds nothing and fires nothing.
  IntfPtr<TQXOrderPartList> more(new TQXOrderPartList);
  more->Add()->Set_Title(StrToStringData("appended"));
  root->AddPositions(more.get());
  EXPECT_EQ(Titles(root).back(), "appended");
  IntfPtr<TQXOrderPartList> none(new TQXOrderPartList);
  EXPECT_EQ(root->AddPositions(none.get()), nullptr);
  EXPECT_EQ(added_events, 2);
  // A cancelled selection hands nothing over.
  host.StandIns.Articles->SetSelection({});
  root->AddArticlesFormSource(host.Storage->ArticleSourceClient()->ByIdent("QXArticles").get(), nullptr, 0);
  // The four first positions, three articles and one appended part make 8, so neither the empty
  // list nor the cancelled selection has added anything.
  EXPECT_EQ(EnteredCount(root), 8);
}

// An article source asks the position about its surroundings through this interface. Phase and
// process come from the document above the position, and field names are handed out by index.
TEST(SalesPositionItem, ArticleSourceCallBack) {
  auto order = LooseOrder();
  order->GetValueByName("salesopyphaseid")->SetAsInt64(5);
  order->GetValueByName("salesopyprocessid")->SetAsInt64(9);
  TSalesPositionItem* p = AddTestPosition(order->Positions(), optArticel);
  IntfPtr<IQXArticleSourceCallBack> callback = Supports<IQXArticleSourceCallBack>(static_cast<IPersistentObject*>(p));
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->Get_SalesPhaseID(), 5);
  EXPECT_EQ(callback->Get_SalesProcessID(), 9);
  EXPECT_EQ(StringDataToStr(callback->Get_StorageName()), "sales_positions");
  // The order of these names is a contract with article sources, which ask by number. Moving an
  // entry would make a source fill the wrong field without any error.
  const char* names[] = {"posdescr",     "articlenr", "descr", "amount",        "priceincl", "price",
                         "pricebuyincl", "pricebuy",  "unit",  "fibuaccountid", "taxrateid", "amountfactor"};
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(StringDataToStr(callback->Get_FieldName(i)), names[i]);
  // Valid indexes run from 0 to 11. Both neighbours of that range must raise an assertion instead
  // of returning an empty name.
  EXPECT_THROW(callback->Get_FieldName(12), EAssertionFailed);
  EXPECT_THROW(callback->Get_FieldName(-1), EAssertionFailed);
  // A favourite is created outside the order, so there is no document to take a phase from, and
  // the answer must be 0 rather than the 5 set above.
  auto favourite =
      TPersistentObjectPtr<TSalesPositionFavouriteItem>(TSalesPositionFavouriteItem::Create(nullptr, nullptr, -1));
  IntfPtr<IQXArticleSourceCallBack> loose =
      Supports<IQXArticleSourceCallBack>(static_cast<IPersistentObject*>(favourite.get()));
  EXPECT_EQ(loose->Get_SalesPhaseID(), 0);
}

// The order-part interface is a live view on the position and its document, not a copy. Writes
// show up in the fields at once, and some values, such as the currency, belong to the document.
TEST(SalesPositionItem, OrderPartViewOfAPosition) {
  auto order = LooseOrder();
  order->GetValueByName("curid")->SetAsInt64(2);
  TSalesPositionItem* p = AddTestPosition(order->Positions(), optArticel, "Stuhl");
  IntfPtr<IOrderPart> part = Supports<IOrderPart>(static_cast<IPersistentObject*>(p));
  ASSERT_TRUE(part);
  part->Set_PcsPriceExcl(10);
  EXPECT_EQ(p->GetValueByName("pricesale")->AsFloat(), 10);
  part->Set_VATRateID(3);
  {
    // Sets the rate as a loaded value, so that ID 3 and rate 7 stand side by side for the reads
    // below.
    LoadingBracket loading(p);
    p->GetValueByName("taxrate")->SetAsFloat(7);
  }
  EXPECT_EQ(part->Get_VATRateID(), 3);
  EXPECT_EQ(part->Get_VatRate(), 7);
  // A document-wide rate overrides the position's.
  order->GetValueByName("taxrateid")->SetAsInt64(1);
  order->GetValueByName("taxrate")->SetAsFloat(19);
  EXPECT_EQ(part->Get_VATRateID(), 1);
  EXPECT_EQ(part->Get_VatRate(), 19);
  EXPECT_EQ(part->Get_CurrencyID(), 2);
  // Writing the currency through one position changes it for the whole document, since the
  // position has none of its own here.
  part->Set_CurrencyID(1);
  EXPECT_EQ(order->GetValueByName("curid")->AsInt64(), 1);
  EXPECT_EQ(part->Get_UnitID(), -1);
  part->Set_Tag(77);
  EXPECT_EQ(part->Get_Tag(), 77);
  EXPECT_EQ(StringDataToStr(part->Get_WebArticleNumber()), StringDataToStr(part->Get_ArticleNumber()));
  // A position selling its children's prices keeps its unit prices.
  p->SetOrderPartSettings({opsSellChildPrices});
  part->Set_PcsPrice(99);
  EXPECT_NE(p->GetValueByName("priceincl")->AsFloat(), 99);
  // The children as a list.
  IntfPtr<IOrderPartList> childs = part->Get_Childs();
  // The child list works directly on the position's children: Do_Add creates a real child and
  // Do_Clear removes the children from the position, not just from a list object.
  EXPECT_EQ(childs->Get_Count(), 0);
  EXPECT_FALSE(childs->Get_Last());
  IntfPtr<IOrderPart> child = childs->Do_Add();
  child->Set_Title(StrToStringData("Polster"));
  EXPECT_EQ(childs->Get_Count(), 1);
  EXPECT_EQ(StringDataToStr(childs->Get_Last()->Get_Title()), "Polster");
  // An index past the end gives an empty pointer, as does Get_Last on an empty list. Callers have
  // to test the result, because no exception tells them.
  EXPECT_FALSE(childs->Get_Item(3));
  IntfPtr<INamedVariantListData> details = part->Get_Details();
  EXPECT_EQ(details->Get_IndexOfName("descr") >= 0, true);
  childs->Do_Clear();
  EXPECT_EQ(p->ChildCount(), 0);
}

// Inside the bracket the fields take their new values but the totals stay as they were, here 0.
// The end of the bracket works off the postponed calculation once, giving 3 times 1 times 10, so
// 30, and leaves nothing pending.
TEST(SalesPositionItem, OrderPartUpdateBracketRecalculatesOnce) {
  auto order = LooseOrder();
  TSalesPositionItem* p = AddTestPosition(order->Positions(), optArticel, "a");
  IntfPtr<IOrderPart> part = Supports<IOrderPart>(static_cast<IPersistentObject*>(p));
  part->Do_BeginUpdate();
  part->Set_Amount(3);
  part->Set_AmountFactor(1);
  part->Set_PcsPriceExcl(10);
  EXPECT_EQ(p->GetValueByName("pricetot")->AsFloat(), 0);
  EXPECT_TRUE(p->IsCalculationLocked());
  part->Do_EndUpdate();
  EXPECT_FALSE(p->IsCalculationLocked());
  EXPECT_FALSE(p->CalculationPending());
  EXPECT_EQ(p->GetValueByName("pricetot")->AsFloat(), 30);
}

// Positions added inside the document's update bracket are summed once when it ends; the result
// is the document that adding them one by one gives, sub-totals and discounts included.
TEST(SalesPositionItem, PositionsAddedInTheRootsBracketGiveTheSameDocument) {
  TModelTestHost host;
  // Builds the same document with or without the outer bracket and returns its values as text, so
  // that both runs can be compared without keeping either order alive.
  auto build = [&](bool ABracket) {
    auto order = host.NewOrder();
    IOrderPart* root = order->Positions()->AsOrderPart();
    if (ABracket) root->Do_BeginUpdate();
    struct TLine {
      TOrderPartType Type;
      int64_t VAT;
      double Amount, Price;
    };
    // The lines mix two tax rates, two sub-totals, a text block and a discount, because those
    // depend on what stands before them. The first two articles come to 20.10 and 14.97 net, so
    // rounding is involved as well.
    const TLine lines[] = {{optArticel, 1, 2, 10.05}, {optArticel, 2, 3, 4.99}, {optSubTotal, 0, 0, 0},
                           {optArticel, 1, 1, 99.5},  {optTextBlock, 0, 0, 0},  {optDiscount, 0, 5, 0},
                           {optArticel, 2, 7, 1.13},  {optSubTotal, 0, 0, 0}};
    for (const TLine& line : lines) {
      IntfPtr<IOrderPart> part = order->Positions()->AsOrderPartList()->Do_Add();
      // Each line has a bracket of its own. In the bracketed run it is nested in the root's, and
      // ending the inner one must not lose the calculation that the outer one still owes.
      part->Do_BeginUpdate();
      part->Set_OrderPartType(line.Type);
      // A zero in the table means the value is not given. Skipping the setter keeps sub-totals,
      // text blocks and the discount from receiving a rate or price they were never meant to have.
      if (line.VAT) part->Set_VATRateID(line.VAT);
      part->Set_Amount(line.Amount);
      part->Set_AmountOrdered(line.Amount);
      part->Set_AmountFactor(1);
      part->Set_AmountFactorOrdered(1);
      if (line.Price) part->Set_PcsPriceExcl(line.Price);
      part->Do_EndUpdate();
    }
    if (ABracket) root->Do_EndUpdate();
    std::vector<std::string> values;
    // A std::function is used because the lambda calls itself. VAT totals are not filtered out
    // here, so their number, place and amounts are compared too.
    std::function<void(TCustomPersistentObject*)> walk = [&](TCustomPersistentObject* AParent) {
      for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
        auto* p = AsSalesPosition(AParent->GetChild(i));
        for (const char* name : {"articletype", "taxrateid", "posno", "pricetot", "pricetotincl", "pricetotsale",
                                 "taxamount", "taxamountsale"})
          values.push_back(std::string(name) + "=" + p->GetValueByName(name)->AsString());
        walk(p);
      }
    };
    walk(order->Positions());
    for (const char* name : {"pricetot", "pricetotincl", "taxamount", "pricetotsale"})
      values.push_back(std::string("header ") + name + "=" + order->GetValueByName(name)->AsString());
    return values;
  };
  const std::vector<std::string> one_by_one = build(false);
  const std::vector<std::string> bracketed = build(true);
  // The sizes must agree first, since the loop below indexes both lists with one counter.
  ASSERT_EQ(bracketed.size(), one_by_one.size());
  for (size_t i = 0; i < bracketed.size(); ++i) EXPECT_EQ(bracketed[i], one_by_one[i]) << "value " << i;
  // Guards against a hollow success: two documents that both came out with a total of 0 would also
  // be equal.
  EXPECT_EQ(std::count(one_by_one.begin(), one_by_one.end(), "header pricetot=0"), 0);
}

// The root keeps no totals of its own. Reads and writes of a total field on it go to a header
// field, often with a different name, while other fields such as the title stay on the root.
TEST(SalesPositionItem, RootTotalsAreTheHeaders) {
  auto order = LooseOrder();
  TSalesPositionCollection* root = order->Positions();
  root->GetValueByName("pricetot")->SetAsFloat(12.5);
  root->GetValueByName("pricetotincl_lc")->SetAsFloat(14.0);
  root->GetValueByName("weighttotalsale")->SetAsFloat(3);
  root->GetValueByName("suppliershipdate")->SetAsDateTime(EncodeDate(2024, 1, 2));
  root->GetValueByName("pricetotbilled")->SetAsFloat(4);
  root->GetValueByName("descr")->SetAsString("own");
  EXPECT_EQ(order->GetValueByName("saletotaloffer")->AsFloat(), 12.5);
  EXPECT_EQ(order->GetValueByName("saletotalofferincl_lc")->AsFloat(), 14.0);
  EXPECT_EQ(order->GetValueByName("weighttotal")->AsFloat(), 3);
  EXPECT_EQ(order->GetValueByName("suppliershipdate")->AsDateTime(), EncodeDate(2024, 1, 2));
  EXPECT_EQ(order->GetValueByName("pricetotbilled")->AsFloat(), 4);
  EXPECT_FALSE(order->GetIsValueDefined("descr"));
  // Proves that the total was redirected and not stored twice; a second copy on the root could
  // drift away from the header.
  EXPECT_FALSE(root->GetIsValueDefined("pricetot"));
  // A subscription document keeps billed totals on the root.
  order->GetValueByName("subscriptiontypeid")->SetAsInt64(3);
  // With a subscription type set, the redirection of billed totals stops: the root takes the 9 and
  // the header keeps its earlier 4.
  root->GetValueByName("pricetotbilled")->SetAsFloat(9);
  EXPECT_EQ(order->GetValueByName("pricetotbilled")->AsFloat(), 4);
  EXPECT_EQ(root->GetValueByName("pricetotbilled")->AsFloat(), 9);
  EXPECT_EQ(TSalesPositionCollection::PositionTotalFields().Count(), 30);
  // The position and header field names form a mapping, so adding or moving a total has to be done
  // on both sides. The mixed-case name in the last check must lead to the same header field as its
  // lower-case form.
  EXPECT_EQ(TSalesPositionCollection::HeaderTotalFields().Name(10), "totalsalevatamount");
  EXPECT_EQ(TSalesPositionCollection::HeaderTotalFieldOf(TFieldNameTable::Find("TaxAmount")),
            TFieldNameTable::Find("totaloffervatamount"));
}

TEST(SalesPositionItem, ListSortsByAFieldWithEmptyValuesFirst) {
  auto order = LooseOrder();
  TSalesPositionItemList list;
  // The titles repeat the rates so that the order can be read back. Compared as text, 19 would
  // come before 7; the expected order needs a comparison by number.
  for (const char* rate : {"19", "", "7", "0"}) {
    TSalesPositionItem* p = AddTestPosition(order->Positions(), optVirtualVATTotal, rate);
    // The empty entry gets no rate at all, which makes it the value without content that must sort
    // even before 0. The test also keeps std::stod from throwing on an empty string.
    if (*rate) p->GetValueByName("taxrate")->SetAsFloat(std::stod(rate));
    // The list was made without ownership, so the positions still belong to the order and are not
    // destroyed together with the list.
    list.Add(p);
  }
  list.Sort("taxrate");
  std::vector<std::string> sorted;
  for (TSalesPositionItem* p : list) sorted.push_back(p->GetValueByName("descr")->AsString());
  EXPECT_EQ(sorted, (std::vector<std::string>{"", "0", "7", "19"}));
  EXPECT_EQ(list.SortFieldName(), "taxrate");
}

// The two shipping positions at the second level differ in their parent: one article sells its
// children's prices, the other does not. This is what the skip flag reacts to.
TEST(SalesPositionItem, CollectPositionsByType) {
  auto order = LooseOrder();
  TSalesPositionCollection* root = order->Positions();
  TSalesPositionItem* shipping = AddTestPosition(root, optShippingCoast, "top shipping");
  TSalesPositionItem* selling = AddTestPosition(root, optArticel, "selling", {opsSellChildPrices});
  TSalesPositionItem* inner_shipping = AddTestPosition(selling, optShippingCoast, "inner shipping");
  TSalesPositionItem* plain = AddTestPosition(root, optArticel, "plain");
  AddTestPosition(plain, optShippingCoast, "below plain");
  struct TRow {
    TOrderPartTypes Types;
    bool Recursive, Skip;
    std::vector<TSalesPositionItem*> Expected;
  };
  // With skipping on, a position is left out if its children are sold in its place, and children
  // are left out if their parent is sold as a whole. So the second row finds the inner shipping
  // but not the one below plain, and the third finds plain but not selling. Without skipping, the
  // last row lists parents before their children.
  const TRow rows[] = {
      {{optShippingCoast}, false, false, {shipping}},
      {{optShippingCoast}, true, true, {shipping, inner_shipping}},
      {{optArticel}, true, true, {plain}},
      {{optArticel, optShippingCoast},
       true,
       false,
       {shipping, selling, inner_shipping, plain, AsSalesPosition(plain->GetChild(0))}},
  };
  for (const TRow& row : rows) {
    TSalesPositionItemList list;
    TCustomSalesItem::CollectPositionsByType(root, list, row.Types, row.Recursive, row.Skip);
    EXPECT_EQ(std::vector<TSalesPositionItem*>(list.begin(), list.end()), row.Expected);
  }
}

TEST(SalesPositionItem, MovingAPositionRecalculatesAndTellsTheListeners) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionItem* first = AddTestPosition(order->Positions(), optArticel, "first");
  TSalesPositionItem* second = AddTestPosition(order->Positions(), optArticel, "second");
  std::vector<TMovingDirection> header_moves, storage_moves;
  struct TListener {
    std::vector<TMovingDirection>* Moves;
    void Moved(void* Sender, TSalesItem* ASalesItem, TSalesPositionItem* AChild, TMovingDirection ADirection) {
      Moves->push_back(ADirection);
    }
  } header_listener{&header_moves}, storage_listener{&storage_moves};
  order->OnPositionMoved().Add(TPositionMovedEvent::Of<&TListener::Moved>(&header_listener));
  host.Storage->SetOnPositionMoved(TPositionMovedEvent::Of<&TListener::Moved>(&storage_listener));
  // Gives both positions a number before the move, so that the later checks show a change and not
  // a first numbering.
  order->ReCalcPositionNumbers();
  EXPECT_EQ(second->PosNo(), "2");
  second->MoveUp();
  EXPECT_EQ(second->PosNo(), "1");
  EXPECT_EQ(first->PosNo(), "2");
  // Puts the position back behind its sibling. Listeners are told mvdAdded for a move to a target,
  // while a step up is reported as mvdUp, so they cannot expect a direction for every move.
  second->MoveTo(first, mtpSameLevelAfter);
  EXPECT_EQ(header_moves, (std::vector<TMovingDirection>{mvdUp, mvdAdded}));
  EXPECT_EQ(storage_moves, header_moves);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// An order part whose title cannot be read.
class TBrokenPart : public TQXOrderPart {
 public:
  // The other values stay readable, so the takeover fails partway with the position already in the
  // tree, not before it is created.
  TStringData Get_Title() override { throw Exception("title unreadable"); }
};

// An exception must not leave the document half locked. The position that failed stays in the tree
// with what it had received, and the exception still reaches the caller.
TEST(SalesPositionItem, AFailingOrderPartLeavesThePositionUnlockedAndTheEarlierOnesInPlace) {
  auto order = LooseOrder();
  IntfPtr<TQXOrderPartList> parts(new TQXOrderPartList);
  TQXOrderPart* good = parts->Add();
  good->Set_Title(StrToStringData("good"));
  good->Set_Amount(2);
  good->Set_AmountFactor(1);
  good->Set_PcsPriceExcl(5);
  IntfPtr<TBrokenPart> broken(new TBrokenPart);
  broken->Set_Amount(1);
  broken->Set_AmountFactor(1);
  broken->Set_PcsPriceExcl(7);
  TSalesPositionCollection* root = order->Positions();
  root->AddPositions(parts.get());
  EXPECT_THROW(root->AddPosition(broken.get(), -1), Exception);
  ASSERT_EQ(EnteredCount(root), 2);
  TSalesPositionItem* failed = AsSalesPosition(root->GetChild(1));
  EXPECT_FALSE(failed->IsCalculationLocked());
  EXPECT_FALSE(root->IsUpdating());
  // The owed recalculation ran on the way out.
  EXPECT_EQ(failed->GetValueByName("pricetot")->AsFloat(), 7);
  EXPECT_EQ(AsSalesPosition(root->GetChild(0))->GetValueByName("pricetot")->AsFloat(), 10);
}

// Renumbering and report visibility are skipped while nothing they read has changed; every change
// that decides them must still reach them. After each change below, the document's renewal must
// leave nothing for a forced renewal to correct.
// A settings change alone (no other edit after it) renews the numbers and the report visibility
// through its own reaction.
TEST(SalesPositionItem, ASettingsChangeAloneRenewsNumbersAndReportVisibility) {
  // Each case starts with a fresh host and order, so the settings of one case cannot influence the
  // other.
  struct TCase {
    TOrderPartSettings Settings;
    std::vector<std::string> Expected;  // descr|posno|intposno|visiblemode
  };
  // The two numbers count differently. When first is not counted, its posno is empty and second
  // becomes "1", yet second keeps intposno 2 because every position is counted there. Hiding the
  // article has the same effect on the numbers and also sets visiblemode to 1.
  const TCase cases[] = {{{opsNoPosNoCounting}, {"first||1|0", "second|1|2|0"}},
                         {{opsHideArticleOnReport}, {"first||1|1", "second|1|2|0"}}};
  for (const TCase& c : cases) {
    TModelTestHost host;
    auto order = host.NewOrder();
    TSalesPositionCollection* root = order->Positions();
    TSalesPositionItem* first = AddTestPosition(root, optArticel, "first");
    AddTestPosition(root, optArticel, "second");
    // Brings numbers and visibility up to date beforehand, so that whatever differs afterwards
    // comes from the settings change. No other edit may follow that change, as it could trigger
    // the renewal by itself.
    order->FullReCalcSales();
    first->SetOrderPartSettings(c.Settings);
    std::vector<std::string> rows;
    for (int32_t i = 0; i < root->ChildCount(); ++i) {
      auto* p = AsSalesPosition(root->GetChild(i));
      rows.push_back(p->GetValueByName("descr")->AsString() + "|" + p->PosNo() + "|" +
                     std::to_string(static_cast<int>(p->IntPosNo())) + "|" +
                     p->GetValueByName("visiblemode")->AsString());
    }
    EXPECT_EQ(rows, c.Expected);
  }
}

// Type and settings are kept decoded; a clear of the values, refilled without change events to
// the same number of values, must not leave the old ones in use.
TEST(SalesPositionItem, ClearedValuesAreNotRememberedAsTypeAndSettings) {
  auto order = LooseOrder();
  TSalesPositionItem* p = AddTestPosition(order->Positions(), optTextBlock, "text", {opsNoPosNoCounting});
  ASSERT_EQ(p->PositionType(), optTextBlock);
  ASSERT_TRUE(p->HasSetting(opsNoPosNoCounting));
  std::vector<TFieldNameID> names;
  // The names are collected before the clear so that the record can be refilled to exactly the
  // same number of values. A memory checked by that number alone would then wrongly seem valid.
  p->RecordData().ForEach([&](const TRecordFieldValue& AValue) { names.push_back(AValue.FieldNameID()); });
  p->Clear();
  for (TFieldNameID name : names) p->RecordData().FindOrAdd(name);  // Null values, no events
  EXPECT_NE(p->PositionType(), optTextBlock);
  EXPECT_FALSE(p->HasSetting(opsNoPosNoCounting));
}

// The places of summed fields are kept too, and a field found missing stays missing while the
// values keep their number; a clear refilled to that number with the field present must read it.
TEST(SalesPositionItem, ClearedValuesAreNotRememberedAsMissingSummedFields) {
  auto order = LooseOrder();
  TSalesPositionItem* p = AddTestPosition(order->Positions(), optArticel, "article");
  TFieldNameSet names;
  names.Add("descr");
  names.Add("summedwithoutvalue");
  // Its address is the key under which the places are remembered, the value is never read. Both
  // calls below must pass the same address, or the second would not meet the remembered places.
  static const int kTable = 0;  // the identity of this summation
  ASSERT_FALSE(p->RecordData().Find(TFieldNameTable::Intern("summedwithoutvalue")));
  // Results follow the order in which the names were added, so index 1 is the second name. A
  // missing field counts as 0, and this call is also what makes the position remember it as
  // missing.
  EXPECT_EQ(p->SummedValues(&kTable, names, nullptr)[1], 0.0);
  std::vector<TFieldNameID> refill;
  p->RecordData().ForEach([&](const TRecordFieldValue& AValue) { refill.push_back(AValue.FieldNameID()); });
  // Swaps one name for the missing one instead of appending it, because a changed number of values
  // would give the change away.
  refill.back() = TFieldNameTable::Intern("summedwithoutvalue");
  p->Clear();
  for (TFieldNameID name : refill) p->RecordData().FindOrAdd(name);  // no events
  p->RecordData().Find(TFieldNameTable::Intern("summedwithoutvalue"))->ReplaceValue(Variant(5.0));
  EXPECT_EQ(p->SummedValues(&kTable, names, nullptr)[1], 5.0);
}

TEST(SalesPositionItem, NumbersAndReportVisibilityFollowEveryChangeThatDecidesThem) {
  TModelTestHost host;
  auto order = host.NewOrder();
  TSalesPositionCollection* root = order->Positions();
  TSalesPositionItem* first = AddTestPosition(root, optArticel, "first");
  TSalesPositionItem* second = AddTestPosition(root, optArticel, "second");
  TSalesPositionItem* third = AddTestPosition(root, optArticel, "third");
  TSalesPositionItem* group = AddTestPosition(root, optOrganisationalGroup, "group");
  TSalesPositionItem* inner = AddTestPosition(group, optArticel, "inner");
  TSalesPositionItem* inner2 = AddTestPosition(group, optArticel, "inner2");
  TSalesPositionItem* sub = AddTestPosition(root, optSubTotal, "sub");
  // Gives third a different tax rate from the rest, so the document has two rates to deal with
  // when a case hides the base VAT or asks for VAT details.
  for (TSalesPositionItem* p : {first, second, third, inner, inner2}) {
    p->GetValueByName("taxrateid")->SetAsInteger(p == third ? 2 : 1);
    p->GetValueByName("amount")->SetAsFloat(1);
    p->GetValueByName("amountorder")->SetAsFloat(1);
  }
  order->FullReCalcSales();
  auto snapshot = [&] {
    std::vector<std::string> rows;
    std::function<void(TCustomPersistentObject*)> walk = [&](TCustomPersistentObject* AParent) {
      for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
        auto* p = AsSalesPosition(AParent->GetChild(i));
        rows.push_back(p->GetValueByName("descr")->AsString() + "|" + p->PosNo() + "|" + std::to_string(p->IntPosNo()) +
                       "|" + p->GetValueByName("visiblemode")->AsString());
        walk(p);
      }
    };
    walk(root);
    return rows;
  };
  // Adds 1 to the present price, so each call is a real change even when the same position is used
  // again and again.
  auto price = [&](TSalesPositionItem* APosition) {
    APosition->GetValueByName("price")->SetAsFloat(APosition->GetValueByName("price")->AsFloat() + 1);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Change;
  };
  // The cases build on one another, as they run on the same tree. Their order matters: the
  // deletion destroys whatever is then the first child, and the cases after it use no position
  // pointers but inner and sub. A new case must not touch a position that an earlier one may have
  // destroyed.
  const std::vector<TCase> cases = {
      {"a price only", [&] { price(first); }},
      {"a type", [&] { second->SetPositionType(optTextBlock); }},
      {"settings", [&] { third->SetOrderPartSettings({opsNoPosNoCounting}); }},
      {"a hand-written number", [&] { first->GetValueByName("posno")->SetAsString("x"); }},
      {"a hand-written visibility", [&] { inner->GetValueByName("visiblemode")->SetAsInteger(3); }},
      {"an own child range", [&] { group->SetOrderPartSettings({opsOwnChildPosNoCounting}); }},
      {"a move up", [&] { inner2->MoveUp(); }},
      {"a move into the group", [&] { first->MoveTo(group, mtpFirst); }},
      {"a new position", [&] { AddTestPosition(root, optArticel, "new", {}, 0); }},
      {"a deleted position", [&] { root->GetChild(0)->DestroyByInterface(); }},
      {"the base VAT hidden", [&] { order->GetValueByName("hidebasevat")->SetAsInteger(1); }},
      {"a VAT detail sub-total", [&] { sub->SetPriceDisplayMode(spdmUSTDetail); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    price(inner);  // a recalculation that climbs to the document
    const std::vector<std::string> renewed = snapshot();
    // The forced pass recomputes everything regardless of what is thought to have changed. If it
    // alters a single row, the normal renewal before it skipped something it should have done.
    root->UpdateReportVisibility(root, true);
    order->ReCalcPositionNumbers();
    EXPECT_EQ(snapshot(), renewed);
  }
}
}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A stored position handed to a document as an order part brings its details along, but not its
// record key: the new positions get rows of their own and the source keeps its rows.
TEST(SalesPositionItem, AStoredPositionTakenOverAsOrderPartGetsARowOfItsOwn) {
  TModelTestHost host;
  auto source = host.NewOrder();
  TSalesPositionItem* desk = AddTestPosition(source->Positions(), optArticel, "Schreibtisch");
  {
    LoadingBracket loading(desk);
    desk->GetValueByName("customnote")->SetAsString("Lager 3");
  }
  AddTestPosition(desk, optTextBlock, "Aufbau");
  host.Storage->Save(source.get(), false);
  ASSERT_GT(desk->DBID(), 0);
  // Kept as a plain number to look the source's row up after the copies are saved, and to show
  // that a copy did not take it over.
  const int64_t desk_id = desk->DBID();
  IntfPtr<IOrderPart> part = Supports<IOrderPart>(static_cast<IPersistentObject*>(desk));
  auto rows_of = [&](TSalesItem* AOrder) {
    return host.CountRows("sales_pos", {{"salesid", Variant(static_cast<long long>(AOrder->DBID()))}});
  };

  struct TCase {
    const char* Name;
    bool SameDocument;
    int64_t SourceRows;  // rows of the source document after the save
  };
  // The source has 2 rows, the desk and its text block. Copying into another document leaves them
  // at 2; copying into the source itself adds 2 more, making 4. The second case has to come last,
  // since it changes the source for good.
  const TCase cases[] = {{"another document", false, 2}, {"the same document", true, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto other = host.NewOrder();
    TSalesItem* target = c.SameDocument ? source.get() : other.get();
    TSalesPositionItem* copy = target->Positions()->AddPosition(part.get(), -1);
    // Before the save the copy must have no key yet. Had it taken over the desk's key, saving
    // would write to the existing row instead of creating one.
    EXPECT_LE(copy->DBID(), 0);
    EXPECT_NE(copy->GlobalRecordUID(), desk->GlobalRecordUID());
    EXPECT_EQ(copy->GetValueByName("customnote")->AsString(), "Lager 3");
    host.Storage->Save(target, false);
    EXPECT_GT(copy->DBID(), 0);
    EXPECT_NE(copy->DBID(), desk_id);
    EXPECT_EQ(rows_of(source.get()), c.SourceRows);
    if (!c.SameDocument) EXPECT_EQ(rows_of(target), 2);
    EXPECT_EQ(VarToStr(host.Cell("sales_pos", desk_id, "descr")), "Schreibtisch");
    // The old row must still point to its own document. A shared key would show up here as a row
    // moved to the target order.
    EXPECT_EQ(host.Cell("sales_pos", desk_id, "salesid").AsInt64(), source->DBID());
  }
}

}  // namespace
}  // namespace qx
