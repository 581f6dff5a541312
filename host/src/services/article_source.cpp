/*
 * Connects modules to article sources and implements the host's own source over the article
 * tables. A module's client logs its calls and passes lookups to the registered service, which
 * picks a source by identifier or searches its table sources in turn. The table source fills order
 * parts from article rows and books stock. A booking needs a storage object obtained from the same
 * source first, since that object carries the document's identity into the booking. Source state
 * sits behind FLock, which is released before database work or callbacks start.
 */
#include "db/database.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/rounding.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "recordset/unit_of_work.h"
#include "services/article_source_stand_in.h"
#include "services/order_part.h"
#include "services/scoped_statement.h"

namespace qx {

TQXArticleSourceClient::TQXArticleSourceClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginArticleSources::IID) {}
TQXArticleSourceClient::~TQXArticleSourceClient() = default;

void TQXArticleSourceClient::ClearSources() {
  {
    // The inner block ends the lock before LogCall, so logging never runs while FSourcesLock is
    // held.
    std::lock_guard lock(FSourcesLock);
    FSources.clear();
  }
  LogCall("ClearSources");
}

int TQXArticleSourceClient::AddSource(const std::string& ACaption, const std::string& AIdentifier,
                                      int32_t AOrderPartType, int32_t AGlobalImageIndex) {
  int index;
  {
    std::lock_guard lock(FSourcesLock);
    FSources.push_back({ACaption, AIdentifier, AOrderPartType, AGlobalImageIndex});
    // The index is read under the same lock as the insertion, so it belongs to this entry even
    // when threads add at once. The first source gets 0, and counting restarts after ClearSources.
    index = static_cast<int>(FSources.size()) - 1;
  }
  TNamedVariantList args;
  args.Add(ACaption, "Caption");
  args.Add(AIdentifier, "Identifier");
  args.Add(AOrderPartType, "OrderPartType");
  args.Add(AGlobalImageIndex, "GlobalImageIndex");
  LogCall("AddSource", args);
  return index;
}

int TQXArticleSourceClient::SourceCount() const {
  std::lock_guard lock(FSourcesLock);
  return static_cast<int>(FSources.size());
}

std::vector<TQXArticleSourceItem> TQXArticleSourceClient::Sources() const {
  std::lock_guard lock(FSourcesLock);
  return FSources;
}

IntfPtr<IQXArticleSource> TQXArticleSourceClient::ByIdent(const std::string& AIdent) {
  IntfPtr<IExtFuncPluginArticleSources> sources = GetPluginAs<IExtFuncPluginArticleSources>();
  // With no article source plug-in available the answer is an empty pointer, so callers must test
  // it before use.
  return sources ? sources->Get_SourceByIdent(StrToStringData(AIdent)) : IntfPtr<IQXArticleSource>();
}

bool TQXArticleSourceClient::SearchArticleByNumber(const std::string& ANumber, int64_t ACurrencyID, double AAmount,
                                                   IOrderPart* APart) {
  TNamedVariantList args;
  args.Add(ANumber, "Number");
  args.Add(static_cast<long long>(ACurrencyID), "CurrencyID");
  args.Add(AAmount, "Amount");
  LogCall("SearchArticleByNumber", args);
  IntfPtr<IExtFuncPluginArticleSources> sources = GetPluginAs<IExtFuncPluginArticleSources>();
  // The call has been logged by now, so the log also shows searches that end in false because
  // there is no plug-in or no part to fill.
  return sources && APart && sources->Do_SearchArticleByNumber(StrToStringData(ANumber), ACurrencyID, AAmount, APart);
}

void TQXArticleSourceClient::NotifyLinkedStockItemDeleted(const std::string& APositionUID) {
  TNamedVariantList args;
  args.Add(APositionUID, "PositionUID");
  LogCall("NotifyLinkedStockItemDeleted", args);
}

TQXArticleTableSource::TQXArticleTableSource(THostContext& AContext) : FContext(AContext) {}
TQXArticleTableSource::~TQXArticleTableSource() = default;

void TQXArticleTableSource::SetSelection(std::vector<std::string> AArticleNumbers) {
  std::lock_guard lock(FLock);
  FSelection = std::move(AArticleNumbers);
}

int TQXArticleTableSource::SelectionCount() const {
  std::lock_guard lock(FLock);
  return FSelectionCount;
}

bool TQXArticleTableSource::FillOrderPart(const std::string& ANumber, double AAmount, IOrderPart* APart) {
  // Both ways to fail, a null part and an unknown number, return before the first setter, so a
  // false answer leaves APart untouched.
  if (!APart) return false;
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  int64_t id = 0, vat_rate_id = -1, unit_id = 0;
  double price = 0.0, price_buy = 0.0, vat_rate = 0.0;
  std::string title, unit, uid;
  {
    // The left joins keep an article whose VAT rate or unit is missing. Should several articles
    // share the number, the lowest id wins. The column indexes below follow the order of this
    // SELECT and must change with it.
    TScopedStatement query(
        database,
        "SELECT a.id, a.descr, a.price, a.pricebuy, a.vatrateid, v.rate, a.unitid, u.title, a.globalrecuid "
        "FROM articles a LEFT JOIN fibu_vatrates v ON v.id = a.vatrateid LEFT JOIN units u ON u.id = a.unitid "
        "WHERE a.articlenumber = ? ORDER BY a.id LIMIT 1",
        {Variant(ANumber)});
    if (!query.Step()) return false;
    id = query.ColumnInt64(0);
    title = VarToStr(query.Column(1));
    price = VarToFloatDef(query.Column(2), 0.0);
    price_buy = VarToFloatDef(query.Column(3), 0.0);
    // An article without a VAT rate gets id -1 and, through the next line, rate 0, which makes its
    // gross prices equal to the net prices apart from rounding.
    vat_rate_id = VarToIntDef(query.Column(4), -1);
    vat_rate = VarToFloatDef(query.Column(5), 0.0);
    unit_id = VarToIntDef(query.Column(6), 0);
    unit = VarToStr(query.Column(7));
    uid = VarToStr(query.Column(8));
  }

  // Table prices are net; this adds the VAT and rounds to two decimals, with ties going to the
  // even digit. At a rate of 19, a net price of 10.00 gives 10 + 10 / 100 * 19 = 11.90.
  auto incl = [vat_rate](double AExcl) { return RoundHalfToEven(AExcl + AExcl / 100 * vat_rate, 2); };
  APart->Set_OrderPartType(optArticel);
  APart->Set_ArticleNumber(StrToStringData(ANumber));
  APart->Set_WebArticleNumber(StrToStringData(ANumber));
  APart->Set_Title(StrToStringData(title));
  APart->Set_ArticleDBID(id);
  APart->Set_ArticleUID(StrToStringData(uid));
  APart->Set_ArticelSourceIdent(StrToStringData(kIdent));
  APart->Set_Amount(AAmount);
  APart->Set_AmountOrdered(AAmount);
  APart->Set_AmountFactor(1);
  APart->Set_AmountFactorOrdered(1);
  APart->Set_PcsPriceExcl(price);
  APart->Set_PcsPrice(incl(price));
  APart->Set_PcsBuyPriceExcl(price_buy);
  APart->Set_PcsBuyPrice(incl(price_buy));
  APart->Set_VATRateID(vat_rate_id);
  APart->Set_VatRate(vat_rate);
  APart->Set_VatAmount(0);
  APart->Set_UnitID(unit_id);
  APart->Set_UnitCaption(StrToStringData(unit));
  return true;
}

bool TQXArticleTableSource::Do_SelectArticles(int64_t ACurrencyID, bool AUseFixedVATRate, bool AIsVATFreeSale,
                                              double AVATRate, int64_t AMandateID, IQXArticleSourceCallBack* ACallBack,
                                              IInterface* ASenderView) {
  std::vector<std::string> selection;
  {
    std::lock_guard lock(FLock);
    // The request is counted before the callback is checked, so a call without one still shows in
    // SelectionCount. The selection is copied so that the database and the callback are reached
    // without FLock, and a callback may use this source again.
    ++FSelectionCount;
    selection = FSelection;
  }
  if (!ACallBack) return false;
  IntfPtr<TQXOrderPartList> parts(new TQXOrderPartList);
  for (const std::string& number : selection) {
    IntfPtr<IOrderPart> part = parts->Do_Add();
    // The part joins the list before it is filled, so a failed lookup leaves a blank one behind.
    // Clearing the list removes it together with the earlier parts: a selection of one known and
    // one unknown number hands over nothing and counts as cancelled.
    if (!FillOrderPart(number, 1, part.get())) {
      parts->Do_Clear();
      break;
    }
  }
  const bool cancel = parts->Get_Count() == 0;
  // The callback is also told of a cancelled selection, with an empty list and the cancel flag
  // set.
  ACallBack->Do_AddPositions(parts.get(), cancel);
  return !cancel;
}

namespace {

constexpr const char* kStockTable = "article_stock";

// The stock storage of one document at the table source.
class TQXTableStockStorage : public TInterfacedObject<IArticleStockStorage> {
 public:
  TQXTableStockStorage(const TQXArticleTableSource* ASource, std::string ADocumentUID, std::string ANotifierIdent)
      : Source(ASource), DocumentUID(std::move(ADocumentUID)), NotifierIdent(std::move(ANotifierIdent)) {}
  TStringData Get_DocumentUID() override { return StrToStringData(DocumentUID); }
  TStringData Get_NotifierIdent() override { return StrToStringData(NotifierIdent); }

  // Do_BookStock asks for this id to get from the interface back to this class; the pointer handed
  // out for it is a TQXTableStockStorage and must be received as one.
  static constexpr TGUID kImplIID = TGUID::FromString("{3A0E7C55-18B2-4F6D-9E41-C8D27B6A0F19}");
  // Identifies the source that made the storage; Do_BookStock compares it with itself and refuses
  // a storage of another instance.
  const TQXArticleTableSource* Source;
  const std::string DocumentUID;
  const std::string NotifierIdent;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override {
    if (AIID == kImplIID) {
      *AObj = this;
      return true;
    }
    return TInterfacedObject<IArticleStockStorage>::DoQueryInterface(AIID, AObj);
  }
};

// A missing value list reads as Null, which the callers' defaults turn into 0 or the unbooked
// state.
Variant value_of(INamedVariantListData* AValues, const char* AName) {
  return AValues ? VariantDataToVariant(AValues->Get_ValueByName(StrToStringData(AName))) : Variant::Null();
}

// What a position holds in one stock row: the quantity taken off the stock on hand and the quantity
// reserved.
struct THolding {
  double Booked = 0;
  double Reserved = 0;
};

// Maps a state and amount to the two stock columns, so that any change of state becomes a plain
// subtraction of two holdings. States other than booked and reserved hold nothing, whatever the
// amount.
THolding holding_of(int64_t AState, double AAmount) {
  if (AState == astBooked) return {AAmount, 0};
  if (AState == astReserved) return {0, AAmount};
  return {};
}

// Adds the deltas to the stock row of the article at the place (made when missing).
void change_stock(db::Database& ADatabase, int64_t AArticleID, int64_t AStockPlaceID, double ABookedDelta,
                  double AReservedDelta) {
  // Saving a position again with the same state and amount ends here, without touching the
  // timestamp or creating a row.
  if (ABookedDelta == 0 && AReservedDelta == 0) return;
  const Variant article(static_cast<long long>(AArticleID));
  const Variant place(static_cast<long long>(AStockPlaceID));
  const Variant now(Now().Value);
  // The booked delta is subtracted because goods leave the stock on hand, while the reserved delta
  // is added. COALESCE counts a null column as 0, since arithmetic on NULL would leave it NULL.
  // The subquery limits the change to the row with the lowest id, the same one StockOf reads.
  TScopedStatement update(
      ADatabase,
      "UPDATE article_stock SET booked = COALESCE(booked, 0) - ?, reserved = COALESCE(reserved, 0) + ?, "
      "lastchangedtsp = ? WHERE id = (SELECT id FROM article_stock WHERE articleid = ? AND stockplaceid = ? "
      "ORDER BY id LIMIT 1)",
      {Variant(ABookedDelta), Variant(AReservedDelta), now, article, place});
  update.Run();
  // Changes() must be read before another statement runs, as it tells whether the update found a
  // row. If not, the new row starts from zero: taking out 5 stores booked = -5, so the stock on
  // hand may go negative.
  if (ADatabase.Changes() == 0) {
    TScopedStatement insert(
        ADatabase,
        "INSERT INTO article_stock (globalrecuid, creadate, lastchangedtsp, articleid, stockplaceid, booked, reserved) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {Variant(GUIDToString(CreateGUID())), now, now, article, place, Variant(-ABookedDelta),
         Variant(AReservedDelta)});
    insert.Run();
  }
  ADatabase.NoteTableChanged(kStockTable);
}

}  // namespace

void TQXArticleTableSource::SetKeepsStock(bool AValue) {
  std::lock_guard lock(FLock);
  FKeepsStock = AValue;
}

void TQXArticleTableSource::SetStockAnswer(TStockAnswer AValue) {
  std::lock_guard lock(FLock);
  FStockAnswer = AValue;
}

int TQXArticleTableSource::StockStorageRequests() const {
  std::lock_guard lock(FLock);
  return FStockStorageRequests;
}

std::vector<TQXStockBooking> TQXArticleTableSource::StockBookings() const {
  std::lock_guard lock(FLock);
  // The log is a deque so that old entries can leave at the front; callers get a vector copy,
  // oldest first.
  return {FStockBookings.begin(), FStockBookings.end()};
}

TQXArticleStock TQXArticleTableSource::StockOf(int64_t AArticleID, int64_t AStockPlaceID) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TScopedStatement query(
      database,
      "SELECT booked, reserved FROM article_stock WHERE articleid = ? AND stockplaceid = ? ORDER BY id LIMIT 1",
      {IntValue(AArticleID), IntValue(AStockPlaceID)});
  TQXArticleStock stock;
  if (query.Step()) stock = {VarToFloatDef(query.Column(0), 0.0), VarToFloatDef(query.Column(1), 0.0)};
  return stock;
}

IntfPtr<IArticleStockStorage> TQXArticleTableSource::Get_StockStorage(const TStringData& ADocumentUID,
                                                                      const TStringData& ANotifierIdent) {
  std::lock_guard lock(FLock);
  // Requests are counted even when the source keeps no stock and answers with an empty pointer.
  ++FStockStorageRequests;
  if (!FKeepsStock) return {};
  return IntfPtr<IArticleStockStorage>(
      new TQXTableStockStorage(this, StringDataToStr(ADocumentUID), StringDataToStr(ANotifierIdent)));
}

int64_t TQXArticleTableSource::ResolveArticle(const std::string& AArticleUID, INamedVariantListData* APositionValues) {
  db::Database& database = FContext.Database();
  if (!AArticleUID.empty()) {
    TScopedStatement query(database, "SELECT id FROM articles WHERE globalrecuid = ? ORDER BY id LIMIT 1",
                           {Variant(AArticleUID)});
    // A UID that finds no article does not end the search; the position's own article id is tried
    // next.
    if (query.Step() && query.ColumnInt64(0) > 0) return query.ColumnInt64(0);
  }
  const int64_t article_id = VarToIntDef(value_of(APositionValues, "articleid"), 0);
  if (article_id <= 0) return 0;
  // The id from the position is looked up too, so that no stock row is made for an article that is
  // not in the table.
  TScopedStatement query(database, "SELECT id FROM articles WHERE id = ?", {IntValue(article_id)});
  return query.Step() ? query.ColumnInt64(0) : 0;
}

bool TQXArticleTableSource::Do_BookStock(IArticleStockStorage* AStockStorage, const TStringData& APositionUID,
                                         int64_t AStockPlaceID, INamedVariantListData* APositionValues,
                                         TArticleStockState AState, double AAmount, const TStringData& AArticleUID) {
  IntfPtr<TQXTableStockStorage> storage;
  if (AStockStorage) AStockStorage->QueryInterface(TQXTableStockStorage::kImplIID, storage.PutVoid());
  // A null storage, one of another class and one made by another table source all end here, before
  // the booking is logged.
  if (!storage || storage->Source != this) throw Exception("The stock storage does not belong to this article source");
  // The booking is captured before the answer is chosen, so declined and failed requests are
  // logged with the same details as successful ones.
  TQXStockBooking booking{storage->DocumentUID,
                          storage->NotifierIdent,
                          StringDataToStr(APositionUID),
                          VarToIntDef(value_of(APositionValues, "salespositionid"), 0),
                          AStockPlaceID,
                          AState,
                          AAmount,
                          StringDataToStr(AArticleUID)};
  TStockAnswer answer;
  {
    std::lock_guard lock(FLock);
    answer = FStockAnswer;
  }
  // Logs the outcome under FLock. Once the log holds 1024 entries, each new one pushes out the
  // oldest.
  auto record = [&](bool ABooked) {
    booking.Booked = ABooked;
    std::lock_guard lock(FLock);
    FStockBookings.push_back(booking);
    if (FStockBookings.size() > kBookingLogLimit) FStockBookings.pop_front();
  };
  if (answer == saFail) {
    record(false);
    throw Exception("The article source could not book the stock");
  }
  if (answer == saDecline) {
    record(false);
    return false;
  }
  db::Database& database = FContext.Database();
  // The article lookup and the stock change share this unit of work. The path for an unknown
  // article returns without Commit, having written nothing.
  recordset::TUnitOfWork unit(database);
  const int64_t article = ResolveArticle(booking.ArticleUID, APositionValues);
  // The position's values must still describe its state before this booking, because the old
  // holding is worked out from them. Absent values mean that nothing was held.
  const THolding before = holding_of(VarToIntDef(value_of(APositionValues, "stockstateid"), astUnBooked),
                                     VarToFloatDef(value_of(APositionValues, "stockamount"), 0.0));
  const THolding after = holding_of(AState, AAmount);
  if (article <= 0) {
    // No stock is held of an unknown article, so a booking back has nothing to give.
    const bool holds_nothing = after.Booked == 0 && after.Reserved == 0;
    record(holds_nothing);
    return holds_nothing;
  }
  // Only the difference is written. A position that had 3 reserved and now books 5 gives deltas of
  // +5 and -3, so a row with booked 10 and reserved 3 becomes 5 and 0. Both holdings are applied
  // at AStockPlaceID.
  change_stock(database, article, AStockPlaceID, after.Booked - before.Booked, after.Reserved - before.Reserved);
  unit.Commit();
  // Success is logged after Commit, so a booking whose commit throws is not listed as booked.
  record(true);
  return true;
}

TQXArticleSourcesService::TQXArticleSourcesService() = default;
TQXArticleSourcesService::~TQXArticleSourcesService() = default;

bool TQXArticleSourcesService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  // The base interface is answered here and other ids go to the parent class. The cast matters
  // because the result travels as void*, so it has to be the pointer of the interface asked for.
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginArticleSources>::DoQueryInterface(AIID, AObj);
}

IntfPtr<IQXArticleSource> TQXArticleSourcesService::Get_SourceByIdent(const TStringData& AIdent) {
  std::lock_guard lock(FLock);
  for (const auto& source : FSources)
    if (StringDataCompare(source->Get_Ident(), AIdent) == 0) return source;
  return {};
}

void TQXArticleSourcesService::Do_RegisterSource(IQXArticleSource* ASource) {
  if (!ASource) return;
  std::lock_guard lock(FLock);
  const TStringData ident = ASource->Get_Ident();
  for (auto& source : FSources)
    if (StringDataCompare(source->Get_Ident(), ident) == 0) {
      // A source with a known identifier takes over the old one's slot, which keeps its rank in
      // the search order and leaves one source for each identifier.
      source = IntfPtr<IQXArticleSource>(ASource);
      return;
    }
  FSources.emplace_back(ASource);
}

bool TQXArticleSourcesService::Do_SearchArticleByNumber(const TStringData& ANumber, int64_t ACurrencyID, double AAmount,
                                                        IOrderPart* APart) {
  std::vector<IntfPtr<IQXArticleSource>> sources;
  {
    std::lock_guard lock(FLock);
    // Searching a copy keeps FLock free during the database queries, and the copied pointers keep
    // the sources alive if one is replaced meanwhile.
    sources = FSources;
  }
  const std::string number = StringDataToStr(ANumber);
  for (const auto& source : sources)
    if (auto* table = dynamic_cast<TQXArticleTableSource*>(source.get()))
      if (table->FillOrderPart(number, AAmount, APart)) return true;
  return false;
}

IntfPtr<TQXArticleTableSource> RegisterArticleSourceService(THostContext& AContext) {
  IntfPtr<TQXArticleSourcesService> service(new TQXArticleSourcesService);
  IntfPtr<TQXArticleTableSource> table(new TQXArticleTableSource(AContext));
  // The table source is registered before the service is offered, so modules find it from their
  // first request. The caller receives the same object and can set its selection and stock answers
  // while the service uses it.
  service->Do_RegisterSource(table.get());
  AContext.Plugins().RegisterService("article sources", IntfPtr<IExtFuncPlugin>(service));
  return table;
}

}  // namespace qx
