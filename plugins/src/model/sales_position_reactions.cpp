// The reactions of a position to a change of one of its own values, as one table.

#include <cstdint>
#include <iterator>
#include <vector>

#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

// The change a row reacts to; RateBefore is the VAT rate before the sales item's own reactions
// (kept for a change of "taxrateid").
struct TSalesPositionItem::TFieldChange {
  TRecordFieldValue* Value;
  TFieldNameID Field;
  double RateBefore = 0.0;
};

struct TSalesPositionItem::TFieldReactions {
  // When a row runs by the position's calculation lock.
  enum TLocked : uint8_t {
    kUnlockedOnly,
    kAlsoWhileLocked,
    // Only inside an update bracket: locked with its recalculation owed.
    kInUpdateBracketOnly
  };
  struct TRow {
    const TFieldName* Field;  // null: every field
    void (*React)(TSalesPositionItem&, TFieldChange&);
    TLocked Locked;
    bool NotWhileLoading;
    bool NotWhileSaving;
  };

  static void NoteRelatedStructure(TSalesPositionItem& P, TFieldChange&) {
    P.FHadRelatedPositions = true;
    RelatedStructureChanged();
  }
  // The price reactions wait for the bracket's end, which completes the side not entered.
  static void NoteEnteredPrice(TSalesPositionItem& P, TFieldChange& C) {
    if (C.Field == sf::kPrice)
      P.FPricesEntered |= kEnteredPrice;
    else if (C.Field == sf::kPriceSale)
      P.FPricesEntered |= kEnteredPriceSale;
    else if (C.Field == sf::kPriceBuy)
      P.FPricesEntered |= kEnteredPriceBuy;
    else if (C.Field == sf::kPriceIncl)
      P.FPricesEntered |= kEnteredPriceIncl;
    else if (C.Field == sf::kPriceSaleIncl)
      P.FPricesEntered |= kEnteredPriceSaleIncl;
    else if (C.Field == sf::kPriceBuyIncl)
      P.FPricesEntered |= kEnteredPriceBuyIncl;
  }
  static void MirrorToRelated(TSalesPositionItem& P, TFieldChange& C) { P.MirrorToRelatedPositions(C.Value); }
  static void CopyWeightToSale(TSalesPositionItem& P, TFieldChange& C) {
    P.Field(sf::kWeightSale)->SetAsVariant(C.Value->AsVariant());
  }
  // The edited side is the base, whatever the document's mode; the position is then fully
  // recalculated with its sub-totals and parents. An offer price sets the sale price of its side.
  static void OfferOrBuyPriceEntered(TSalesPositionItem& P, TFieldChange& C) {
    TCalculationLock lock(&P, false, true, true);
    if (C.Field == sf::kPrice) P.Field(sf::kPriceSale)->SetAsVariant(C.Value->AsVariant());
    if (C.Field == sf::kPriceIncl) P.Field(sf::kPriceSaleIncl)->SetAsVariant(C.Value->AsVariant());
    P.ReCalcSinglePrices(C.Field == sf::kPrice || C.Field == sf::kPriceBuy ? vcmVATExclIsBase : vcmVATInclIsBase);
  }
  // A sale price entered on its own: its other side follows, the offer side stays as it is.
  static void SalePriceEntered(TSalesPositionItem& P, TFieldChange& C) {
    TCalculationLock lock(&P, false, true, true);
    P.ReCalcPricePair(sf::kPriceSale, sf::kPriceSaleIncl,
                      C.Field == sf::kPriceSale ? vcmVATExclIsBase : vcmVATInclIsBase, true);
  }
  static void QuantityChanged(TSalesPositionItem& P, TFieldChange&) { P.FullReCalcArticle(true); }
  // The settings, and the kind, decide how the position is summed (VAT only, left out of the offer
  // sums, a discount's base, a sub-total's range), where its owner places it and how it is
  // numbered and shown: it is recalculated with its owners, whose climb renews the document's
  // numbers and visibility.
  static void SettingsChanged(TSalesPositionItem& P, TFieldChange&) { P.FullReCalcArticle(true); }
  static void AlignmentChanged(TSalesPositionItem& P, TFieldChange&) { P.AlignChildPositions(); }
  static void RelatedPositionsChanged(TSalesPositionItem& P, TFieldChange&) { P.ApplyRelatedChange(); }
  static void BilledPercentChanged(TSalesPositionItem& P, TFieldChange&) { P.ArticleBilledPercentChanged(); }
  static void UpdateTwin(TSalesPositionItem& P, TFieldChange& C) { P.UpdateLocalCurrencyTwin(C.Value); }
  static void KeepRateBefore(TSalesPositionItem& P, TFieldChange& C) {
    C.RateBefore = P.Field(sf::kTaxRate)->AsFloat();
  }
  static void SalesItemReactions(TSalesPositionItem& P, TFieldChange& C) {
    P.TCustomSalesItem::DoValueChanged(&P, C.Value);
  }
  // A new VAT rate reprices the position from the document's base side and regroups its VAT, as
  // a full recalculation would. A new "taxrateid" with a new rate was handled by the rate's own
  // change. VAT totals get their rate from the summation that makes them.
  static void VATRateChanged(TSalesPositionItem& P, TFieldChange& C) {
    if (C.Field == sf::kTaxRateID && P.Field(sf::kTaxRate)->AsFloat() != C.RateBefore) return;
    if (P.SalesPositionModes().Contains(spmVirtualVATTotal)) return;
    TCalculationLock lock(&P, false, true, true);
    P.ApplyDocumentVATMode();
  }
  static void WorkLoadTypesChanged(TSalesPositionItem& P, TFieldChange&) {
    if (P.WorkLoadUIDListCreated()) P.ReloadWorkLoadUIDList();
  }

  // Every reaction, in the order they run; a row runs when its field changed (or for every field)
  // and the position's state allows it at that moment.
  // clang-format off
  static inline const TRow kTable[] = {
      // field                        reaction                  locked                loading  saving
      {&sf::kRelatedPositionUIDs,     &NoteRelatedStructure,    kAlsoWhileLocked,     false,   false},
      {&sf::kPrice,                   &NoteEnteredPrice,        kInUpdateBracketOnly, true,    false},
      {&sf::kPriceSale,               &NoteEnteredPrice,        kInUpdateBracketOnly, true,    false},
      {&sf::kPriceBuy,                &NoteEnteredPrice,        kInUpdateBracketOnly, true,    false},
      {&sf::kPriceIncl,               &NoteEnteredPrice,        kInUpdateBracketOnly, true,    false},
      {&sf::kPriceSaleIncl,           &NoteEnteredPrice,        kInUpdateBracketOnly, true,    false},
      {&sf::kPriceBuyIncl,            &NoteEnteredPrice,        kInUpdateBracketOnly, true,    false},
      {nullptr,                       &MirrorToRelated,         kAlsoWhileLocked,     true,    false},
      {&sf::kWeight,                  &CopyWeightToSale,        kAlsoWhileLocked,     true,    false},
      {&sf::kPrice,                   &OfferOrBuyPriceEntered,  kUnlockedOnly,        true,    false},
      {&sf::kPriceIncl,               &OfferOrBuyPriceEntered,  kUnlockedOnly,        true,    false},
      {&sf::kPriceBuy,                &OfferOrBuyPriceEntered,  kUnlockedOnly,        true,    false},
      {&sf::kPriceBuyIncl,            &OfferOrBuyPriceEntered,  kUnlockedOnly,        true,    false},
      {&sf::kPriceSale,               &SalePriceEntered,        kUnlockedOnly,        true,    false},
      {&sf::kPriceSaleIncl,           &SalePriceEntered,        kUnlockedOnly,        true,    false},
      {&sf::kAmount,                  &QuantityChanged,         kUnlockedOnly,        true,    false},
      {&sf::kAmountOrder,             &QuantityChanged,         kUnlockedOnly,        true,    false},
      {&sf::kAmountFactor,            &QuantityChanged,         kUnlockedOnly,        true,    false},
      {&sf::kAmountFactorOrder,       &QuantityChanged,         kUnlockedOnly,        true,    false},
      {&sf::kWeight,                  &QuantityChanged,         kUnlockedOnly,        true,    false},
      {&sf::kPartSettingsID,          &SettingsChanged,         kUnlockedOnly,        true,    false},
      {&sf::kArticleType,             &SettingsChanged,         kUnlockedOnly,        true,    false},
      {&sf::kPosAlignment,            &AlignmentChanged,        kUnlockedOnly,        true,    false},
      {&sf::kRelatedPositionUIDs,     &RelatedPositionsChanged, kUnlockedOnly,        true,    false},
      {&sf::kBilledPercent,           &BilledPercentChanged,    kAlsoWhileLocked,     true,    false},
      {nullptr,                       &UpdateTwin,              kAlsoWhileLocked,     true,    true},
      {&sf::kTaxRateID,               &KeepRateBefore,          kAlsoWhileLocked,     false,   false},
      {nullptr,                       &SalesItemReactions,      kAlsoWhileLocked,     false,   false},
      {&sf::kTaxRate,                 &VATRateChanged,          kUnlockedOnly,        true,    true},
      {&sf::kTaxRateID,               &VATRateChanged,          kUnlockedOnly,        true,    true},
      {&sf::kWorkLoadTypeUIDs,        &WorkLoadTypesChanged,    kAlsoWhileLocked,     false,   false},
  };
  // clang-format on

  // The rows a change of AField walks, in table order: its own rows and the every-field rows
  // (derived from kTable once, so that a change does not compare its field with every row).
  static const std::vector<uint8_t>& RowsFor(TFieldNameID AField) {
    struct TIndex {
      std::vector<uint8_t> EveryField;
      std::vector<std::vector<uint8_t>> ByField;
    };
    static const TIndex index = [] {
      TIndex built;
      for (uint8_t i = 0; i < std::size(kTable); ++i) {
        if (!kTable[i].Field)
          built.EveryField.push_back(i);
        else if (kTable[i].Field->ID() >= built.ByField.size())
          built.ByField.resize(kTable[i].Field->ID() + 1);
      }
      for (TFieldNameID field = 0; field < built.ByField.size(); ++field)
        for (uint8_t i = 0; i < std::size(kTable); ++i)
          if (!kTable[i].Field || kTable[i].Field->ID() == field) built.ByField[field].push_back(i);
      for (std::vector<uint8_t>& rows : built.ByField)
        if (rows.size() == built.EveryField.size()) rows.clear();  // no row of its own
      return built;
    }();
    if (AField < index.ByField.size() && !index.ByField[AField].empty()) return index.ByField[AField];
    return index.EveryField;
  }

  static bool Runs(const TRow& ARow, TSalesPositionItem& P) {
    if (ARow.NotWhileLoading && P.IsLoading()) return false;
    if (ARow.NotWhileSaving && P.IsSaveing()) return false;
    switch (ARow.Locked) {
      case kUnlockedOnly: return !P.IsCalculationLocked();
      case kInUpdateBracketOnly: return P.IsCalculationLocked() && P.CalculationPending();
      case kAlsoWhileLocked: break;
    }
    return true;
  }
};

void TSalesPositionItem::DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) {
  if (AObject != this) {
    TCustomSalesItem::DoValueChanged(AObject, ARecordFieldValue);
    return;
  }
  // Everything the change sets off asks the currencies plug-in through one look-up.
  TSalesQXDBPersistentStorage::TCurrenciesHold currencies(Storage());
  const TFieldNameID field = ARecordFieldValue->FieldNameID();
  FValues.ValueChanged(field);
  NoteChangedInOwner(field);
  if (IsAlignmentField(field))
    if (TCustomSalesItem* owner = AsSalesItem(Owner())) owner->NoteAlignmentFieldChanged();
  // The document hears of a change its layout depends on before the position reacts to it.
  if (TSalesItem::IsLayoutField(field))
    if (TSalesItem* sales = SalesItem()) sales->NoteLayoutFieldChanged(this, field);
  TFieldChange change{ARecordFieldValue, field};
  for (const uint8_t index : TFieldReactions::RowsFor(field)) {
    const TFieldReactions::TRow& row = TFieldReactions::kTable[index];
    if (TFieldReactions::Runs(row, *this)) row.React(*this, change);
  }
}

}  // namespace qx
