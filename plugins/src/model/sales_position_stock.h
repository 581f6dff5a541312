#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/record_field_value.h"
#include "host/services/article_source.h"

namespace qx {

class TSalesPositionItem;

// The notifier identifier the order module's documents ask article sources for their stock
// storage with.
inline constexpr const char* kSalesStockNotifierIdent = "{252C547C-7F70-40F0-BD76-AB9075D81B29}";

// The stock storages one save of a document uses: the answer of each article source, kept under
// "articlesourceident" followed directly by the document's global record UID (an empty answer is
// kept too). It also remembers what every booking of the save changed in its position, so that a
// save that fails can give the positions their last booking back: the stock writes of the article
// sources are undone with the save's unit of work, the positions' values would not be.
// Lives from the outermost BeginSave of the header to the end of its outermost EndSave.
class TStockStorageDirectory {
 public:
  TStockStorageDirectory() = default;
  TStockStorageDirectory(const TStockStorageDirectory&) = delete;
  TStockStorageDirectory& operator=(const TStockStorageDirectory&) = delete;

  // False when the key has no entry; AStockStorage is then left as it was.
  bool TryGetValue(const std::string& AKey, IntfPtr<IArticleStockStorage>& AStockStorage) const;
  // Adds or replaces the entry of the key.
  void AddOrSetValue(const std::string& AKey, IntfPtr<IArticleStockStorage> AStockStorage);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  // Number of bookings noted so far.
  size_t BookingCount() const { return FBookings.size(); }
  // Notes the stock fields ("stockstateid", "stockamount", the three supplier dates) of a position
  // before a successful booking writes them.
  void NoteBooking(TSalesPositionItem* APosition);
  // Gives every position booked since the first AFromBooking bookings its noted values and change
  // marks back, newest booking first, and forgets those bookings. The positions must still exist.
  // Called by the header's end of save when the save failed (an error is on its way), before the
  // directory is freed; the stock update does it itself when a booking fails.
  void UndoBookings(size_t AFromBooking = 0);

 private:
  struct TNotedField {
    TFieldNameID Name;
    Variant Value;
    TValueFlags Flags;
  };
  struct TNotedBooking {
    TSalesPositionItem* Position;
    std::vector<TNotedField> Fields;
  };
  std::unordered_map<std::string, IntfPtr<IArticleStockStorage>> FItems;
  std::vector<TNotedBooking> FBookings;
};

// The stock state of a position subtree, run by the header's UpdateSalePositionsStockState on its
// position collection (AParentAmount 1, the header's "stockstateid"). Gives every position its
// total ordered quantity ("amountordertotal": its own ordered quantity times those of the articles
// above it) and books every article whose stock state or booked quantity no longer matches
// AArticleStockState and that quantity (BookPositionStock). AModified becomes true when a booking
// was done. Answers true when the subtree holds an article or article option with a non-zero
// total ordered quantity. A failing article source call is passed on.
bool UpdateStockState(TSalesPositionItem* APosition, TArticleStockState AArticleStockState, double AParentAmount,
                      TStockStorageDirectory& AStockStorageDirectory, bool& AModified);

// Books one position with AArticleStockState and AAmount through its article source (see the
// header's stock update); only for a position with a storage and a document, and only while the
// article-source plug-in is available. A position whose source the plug-in does not know gets
// "stockstateid" astStockIrrelevant for good; a position or document without DBID leaves the
// booking to the end of the document's save. After a successful booking the position holds the
// state and quantity, its supplier dates are cleared and AModified is true; a declined booking
// changes nothing.
void BookPositionStock(TSalesPositionItem* APosition, TArticleStockState AArticleStockState,
                       TStockStorageDirectory& AStockStorageDirectory, bool& AModified, double AAmount);

// Gives every direct child of a group that is not an article, group or article option the
// group's "amountordertotal" AValue.
void SetChildAmountOrderTotal(TSalesPositionItem* APosition, double AValue);

}  // namespace qx
