// Stock: the stock storages and bookings of one save (TStockStorageDirectory), the header's
// stock update, and the walk over its positions that books each article.

#include "model/sales_position_stock.h"

#include <utility>

#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// The position fields a booking writes, as NoteBooking keeps them.
const TFieldNameID kBookedFields[] = {sf::kStockStateID, sf::kStockAmount, sf::kSupplierOrdered,
                                      sf::kSupplierConfirmedShipDate, sf::kSupplierShipDate};

// "salespositionid" of a position for the length of a booking call (removed also on failure).
class TSalesPositionIDScope {
 public:
  explicit TSalesPositionIDScope(TSalesPositionItem* APosition) : FPosition(APosition) {
    FPosition->GetValueByName(sf::kSalesPositionID)->ReplaceValue(Variant(static_cast<long long>(FPosition->DBID())));
  }
  // The value is removed and not put back to what it was, so two scopes on one position must not
  // nest: the inner one would take the value from the outer. The position has to outlive the
  // scope.
  ~TSalesPositionIDScope() { FPosition->RemoveValueByName(sf::kSalesPositionID.ID()); }
  TSalesPositionIDScope(const TSalesPositionIDScope&) = delete;
  TSalesPositionIDScope& operator=(const TSalesPositionIDScope&) = delete;

 private:
  TSalesPositionItem* FPosition;
};

}  // namespace

// True means the key was asked for before, not that there is a storage: a null one is kept as
// well. On a miss AStockStorage is left as it was.
bool TStockStorageDirectory::TryGetValue(const std::string& AKey, IntfPtr<IArticleStockStorage>& AStockStorage) const {
  auto found = FItems.find(AKey);
  if (found == FItems.end()) return false;
  AStockStorage = found->second;
  return true;
}

void TStockStorageDirectory::AddOrSetValue(const std::string& AKey, IntfPtr<IArticleStockStorage> AStockStorage) {
  FItems[AKey] = std::move(AStockStorage);
}

// Has to run before the booking writes its fields, since it keeps the values and flags found at
// that moment.
void TStockStorageDirectory::NoteBooking(TSalesPositionItem* APosition) {
  TNotedBooking& booking = FBookings.emplace_back();
  booking.Position = APosition;
  for (TFieldNameID name : kBookedFields) {
    const TRecordFieldValue* value = APosition->GetValueByName(name);
    booking.Fields.push_back({name, value->AsVariant(), value->ValueFlags()});
  }
}

// Takes notes back until AFromBooking are left: with five notes and 2 given, the fifth, fourth and
// third are undone. Newest first matters for a position booked twice: if its amount went 1, 2, 3,
// the notes hold 1 and 2, and undoing sets 2 and then 1.
void TStockStorageDirectory::UndoBookings(size_t AFromBooking) {
  while (FBookings.size() > AFromBooking) {
    TNotedBooking booking = std::move(FBookings.back());
    FBookings.pop_back();
    for (const TNotedField& field : booking.Fields) {
      TRecordFieldValue* value = booking.Position->GetValueByName(field.Name);
      value->ReplaceValue(field.Value);
      // After the value, so that the noted flags stand whatever replacing the value did to them.
      value->SetValueFlags(field.Flags);
    }
  }
}

bool TSalesItem::GetNeedStockProcessing() { return SalesType() == stOrder && !IsStockUpdateLocked(); }

// The directory is made on first need and stays with the caller, so later calls given the same one
// reuse its storages.
void TSalesItem::UpdateSalePositionsStockState(std::unique_ptr<TStockStorageDirectory>& StockStorageDirectory) {
  if (!GetNeedStockProcessing()) return;
  // An order not yet stored has no ID to book under, so the update is only marked as owed.
  if (DBID() <= 0) {
    FStockStatusCalcPending = true;
    return;
  }
  if (!StockStorageDirectory) StockStorageDirectory = std::make_unique<TStockStorageDirectory>();
  // Reset before the walk, because BookPositionStock sets it again for a position that has no ID
  // yet.
  FStockStatusCalcPending = false;
  TSalesPositionCollection* positions = Positions();
  if (!positions) return;
  bool modified = false;
  try {
    // The walk multiplies amounts downwards, so the root starts with the neutral 1.
    UpdateStockState(positions, static_cast<TArticleStockState>(Field(sf::kStockStateID)->AsInteger()), 1,
                     *StockStorageDirectory, modified);
  } catch (...) {
    // The failure aborts the save, whose unit of work takes every booking of it back.
    StockStorageDirectory->UndoBookings();
    throw;
  }
  // Bookings clear the supplier fields of their articles, so the groups gather them again, once
  // after the whole walk.
  if (modified) positions->ReCalcArticleSupplierPlaningByChilds();
}

// Books the articles from the top down and sets the order totals from the bottom up. An article
// ordered 3 times with factor 2 under a parent amount of 2 gets 12, and its children start from
// 12. The result tells whether this position or one below it has an amount other than zero; groups
// need it for their total.
bool UpdateStockState(TSalesPositionItem* APosition, TArticleStockState AArticleStockState, double AParentAmount,
                      TStockStorageDirectory& AStockStorageDirectory, bool& AModified) {
  // The collection at the root is kept out of booking whatever its type says.
  const bool is_root = dynamic_cast<TSalesPositionCollection*>(APosition) != nullptr;
  const TOrderPartType type = APosition->PositionType();
  const bool article = type == optArticel && !is_root;
  double amount = AParentAmount;
  if (article || type == optArticleOption)
    amount = AParentAmount * (APosition->GetValueByName(sf::kAmountOrder)->AsFloat() *
                              APosition->GetValueByName(sf::kAmountFactorOrder)->AsFloat());

  if (article) {
    const int32_t state = APosition->GetValueByName(sf::kStockStateID)->AsInteger();
    // An unchanged state and amount cause no call to the article source. A position marked
    // irrelevant is passed over for good.
    if (state != astStockIrrelevant &&
        (state != AArticleStockState || APosition->GetValueByName(sf::kStockAmount)->AsFloat() != amount))
      BookPositionStock(APosition, AArticleStockState, AStockStorageDirectory, AModified, amount);
  }

  bool result = false;
  std::vector<TSalesPositionItem*> children;
  for (int32_t i = 0; i < APosition->ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(APosition->GetChild(i))) children.push_back(child);
  // Every child has to be visited even once the result is true, since the visit is what books it.
  for (TSalesPositionItem* child : children)
    if (UpdateStockState(child, AArticleStockState, amount, AStockStorageDirectory, AModified)) result = true;

  TRecordFieldValue* total = APosition->GetValueByName(sf::kAmountOrderTotal);
  if (article || type == optArticleOption) {
    total->SetAsFloat(amount);
    if (amount != 0) result = true;
  } else if (type == optOrganisationalGroup) {
    // A group counts only if something in it does: with a single article of amount 0 its total is
    // 0, not the amount passed down.
    total->SetAsFloat(result ? amount : 0);
    // After the children's own visits, which gave the remaining types the parent amount even where
    // the group turned out to be 0.
    SetChildAmountOrderTotal(APosition, total->AsFloat());
  } else {
    total->SetAsFloat(amount);
  }
  return result;
}

// Leaves the position's stock fields alone unless the source accepts the booking or there is no
// source at all. AModified is only ever set to true, so one flag can serve the whole walk.
void BookPositionStock(TSalesPositionItem* APosition, TArticleStockState AArticleStockState,
                       TStockStorageDirectory& AStockStorageDirectory, bool& AModified, double AAmount) {
  TSalesQXDBPersistentStorage* storage = APosition->Storage();
  TSalesItem* document = APosition->SalesItem();
  if (!storage || !document) return;
  // Without the article-source plug-in nothing is known of the source: the booking waits for a save
  // that reaches it, instead of taking the position out of stock handling for good.
  if (!storage->ArticleSourceClient()->IsAvailable()) return;
  IntfPtr<IQXArticleSource> source = APosition->ArticleSource();
  if (!source) {
    // The plug-in is there but knows no source for this article, so later walks skip the position.
    APosition->GetValueByName(sf::kStockStateID)->SetAsInteger(astStockIrrelevant);
    return;
  }
  // The booking needs the IDs of both records; until they exist the document notes that the update
  // is still owed.
  if (document->DBID() <= 0 || APosition->DBID() <= 0) {
    document->SetStockStatusCalcPending(true);
    return;
  }
  const std::string document_uid = document->GlobalRecordUID();
  // Positions from the same source share one storage per document.
  const std::string key = APosition->GetValueByName(sf::kArticleSourceIdent)->AsString() + document_uid;
  IntfPtr<IArticleStockStorage> stock_storage;
  if (!AStockStorageDirectory.TryGetValue(key, stock_storage)) {
    stock_storage = source->Get_StockStorage(StrToStringData(document_uid), StrToStringData(kSalesStockNotifierIdent));
    // A null storage is kept too, so the source is not asked again for every further position.
    AStockStorageDirectory.AddOrSetValue(key, stock_storage);
  }
  if (!stock_storage) return;
  // A document whose state is irrelevant releases the stock of its articles. The irrelevant state
  // itself must not be written to them, as it would end their stock handling.
  const TArticleStockState state = AArticleStockState == astStockIrrelevant ? astUnBooked : AArticleStockState;
  bool booked;
  {
    TSalesPositionIDScope position_id(APosition);
    booked = source->Do_BookStock(stock_storage.get(), StrToStringData(APosition->GlobalRecordUID()),
                                  APosition->GetValueByName(sf::kStockPlaceID)->AsInt64(),
                                  static_cast<INamedVariantListData*>(APosition), state, AAmount,
                                  StrToStringData(APosition->GetValueByName(sf::kArticleUID)->AsString()));
  }
  // After a refusal the old state and amount remain, so the next walk finds the difference and
  // tries again.
  if (!booked) return;
  // Before the writes below, otherwise an undo would restore the new values.
  AStockStorageDirectory.NoteBooking(APosition);
  APosition->GetValueByName(sf::kStockAmount)->SetAsFloat(AAmount);
  APosition->GetValueByName(sf::kStockStateID)->SetAsInteger(state);
  // The supplier values belonged to the booking just replaced.
  for (TFieldNameID date : {sf::kSupplierOrdered.ID(), sf::kSupplierConfirmedShipDate.ID(), sf::kSupplierShipDate.ID()})
    APosition->GetValueByName(date)->SetAsVariant(Variant::Null());
  AModified = true;
}

// Reaches direct children only. Articles, options and groups are left out because their own visit
// already worked out their totals; the other types take over the group's, for example 0 in a group
// where nothing is ordered.
void SetChildAmountOrderTotal(TSalesPositionItem* APosition, double AValue) {
  for (int32_t i = 0; i < APosition->ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(APosition->GetChild(i));
    if (!child) continue;
    const TOrderPartType type = child->PositionType();
    if (type != optArticel && type != optOrganisationalGroup && type != optArticleOption)
      child->GetValueByName(sf::kAmountOrderTotal)->SetAsFloat(AValue);
  }
}

}  // namespace qx
