// The recalculation of a position: the end of its calculation lock, one step by its modes, the
// climb to its owners, the subtree bottom-up, and a new currency.

#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

void TSalesPositionItem::UnLockCalculation(bool AForceReCalc, bool AFullReCalc) {
  TCustomSalesItem::UnLockCalculation(AForceReCalc, AFullReCalc);
  if (IsCalculationLocked()) return;
  const bool sub_totals_owed = FSubTotalsOwed;
  const uint8_t prices_entered = FPricesEntered;
  FSubTotalsOwed = false;
  FPricesEntered = 0;
  if (!(AForceReCalc || CalculationPending())) return;
  TSalesQXDBPersistentStorage::TCurrenciesHold currencies(Storage());
  CompleteEnteredPrices(prices_entered);
  const uint64_t shape = TCustomPersistentObjectList::StructureGeneration();
  FullReCalcArticle(AFullReCalc || sub_totals_owed);
  // Children that recalculation made (VAT totals) are aligned and numbered by the next one, as
  // the last of the deferred climbs would have found them made already.
  if (sub_totals_owed && TCustomPersistentObjectList::StructureGeneration() != shape) FullReCalcArticle(true);
  SetCalculationPending(false);
}

void TSalesPositionItem::FullReCalcArticle(bool AReCalcSubTotals) {
  TCalculationLock lock(this);
  ReCalcArticle(AReCalcSubTotals, true);
  NotifyChange(pocChanged, this);
}

void TSalesPositionItem::FullReCalcWithParents(bool AApplyDocumentVATMode) {
  TSalesQXDBPersistentStorage::TCurrenciesHold currencies(Storage());
  TCalculationLock lock(this);
  // Each child learns where it stands, so that what it tells its owner on the way costs no search.
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(GetChild(i))) child->SetSiblingIndexHint(i);
  for (TSalesPositionItem* child : TKeptPositionList::ChildsOf(this))
    if (child->Owner() == this) child->FullReCalcWithParents(AApplyDocumentVATMode);
  // A full recalculation sums every group afresh.
  if (FChildSums) FChildSums->Invalidate();
  if (FSubTotalSums) FSubTotalSums->Invalidate();
  if (AApplyDocumentVATMode) ApplyDocumentVATMode();
  ReCalcArticle(true, false);
  // A virtual sub-total may sum positions that come after it in the tree; on the root, once every
  // position is recalculated, they are summed again.
  if (!AsSalesPosition(Owner())) {
    TKeptPositionList virtual_sums;
    bool options = false;
    for (TSalesPositionItem* candidate : RelatedPositionCandidates()) {
      if (candidate->SalesPositionModes().Contains(spmVirtualTotalFromRelated)) virtual_sums.Add(candidate);
      options = options || candidate->PositionType() == optArticleOption;
    }
    // An article option writes its values into the positions it relates to, which may have been
    // recalculated before it (their owners too): once every option has written, the positions are
    // recalculated once more. Under their locks the writes set nothing off themselves.
    if (options) {
      for (TSalesPositionItem* child : TKeptPositionList::ChildsOf(this))
        if (child->Owner() == this) child->FullReCalcWithParents(AApplyDocumentVATMode);
      if (FChildSums) FChildSums->Invalidate();
      if (FSubTotalSums) FSubTotalSums->Invalidate();
      ReCalcArticle(true, false);
    }
    for (TSalesPositionItem* sum : virtual_sums)
      if (sum->Owner()) sum->ReCalcSubTotal();
  }
}

void TSalesPositionItem::ReCalcArticle(bool AReCalcSubTotals, bool AReCalcParents) {
  const TSalesPositionModes modes = SalesPositionModes();
  if (AReCalcSubTotals) {
    AlignChildPositions();
    // A group knows from its kept child sums whether it has sub-totals or discounts at all.
    if (!modes.Contains(spmTotalChildPrices) || SyncChildSums().CountOf(TSalesPositionChildSums::kSubTotalPrices) > 0)
      ReCalcSubTotals(this);
  }
  if (!modes.Contains(spmTotalPriceGroup) && !modes.Contains(spmVirtualVATTotal)) ReCalcArticleTotalPrices(true);
  if (modes.Contains(spmSellChildPrices) || modes.Contains(spmBuyChildPrices)) ReCalcChildPrices();
  if (modes.Contains(spmTotalChildPrices)) ReCalcTotalsByChilds();
  if (modes.Contains(spmChildSupplierPlaning)) {
    // A group without a child that may be planned has no supplier dates, which is what the walk
    // over its children would find.
    if (modes.Contains(spmTotalChildPrices) &&
        SyncChildSums().CountOf(TSalesPositionChildSums::kSupplierPlanning) == 0) {
      for (TFieldNameID field :
           {sf::kSupplierOrdered.ID(), sf::kSupplierConfirmedShipDate.ID(), sf::kSupplierShipDate.ID()})
        Field(field)->SetAsVariant(Variant::Null());
    } else {
      ReCalcArticleSupplierPlaningByChilds();
    }
  }
  if (PositionType() == optArticleOption) ApplyArticleOption();
  if (!AReCalcParents || modes.Contains(spmVirtualVATTotal)) return;
  TSalesItem* sales = SalesItem();
  TSalesPositionItem* container = sales && sales->Positions() ? sales->Positions() : RootPosition();
  container->ReCalcRelatedArticles(this);
  if (TSalesPositionItem* owner = AsSalesPosition(Owner())) {
    // An owner inside an update bracket (locked with its recalculation owed) recalculates when
    // the bracket ends, once for all its changed children, with its sub-totals as this climb
    // would; otherwise every child added in the bracket would sum all the others again.
    if (owner->IsCalculationLocked() && owner->CalculationPending())
      owner->FSubTotalsOwed = true;
    else
      owner->FullReCalcArticle(true);
  } else if (auto* header = ClassCast<TSalesItem>(Owner())) {
    header->PositionsReCalculated();
  }
}

void TSalesPositionItem::ReCalcToNewCurrency(int64_t AFromCurrency, int64_t AToCurrencyID, int64_t AExDateID) {
  TCalculationLock lock(this);
  for (TSalesPositionItem* child : TKeptPositionList::ChildsOf(this))
    if (child->Owner() == this) child->ReCalcToNewCurrency(AFromCurrency, AToCurrencyID, AExDateID);
  const TSalesPositionModes modes = SalesPositionModes();
  // Summing positions convert nothing themselves, but sum their converted children again.
  if (!modes.Contains(spmTotalPriceGroup) && !modes.Contains(spmVirtualTotal)) {
    auto convert = [&](TFieldNameID AField) {
      TRecordFieldValue* value = Field(AField);
      value->SetAsFloat(ConvertCurrencyValue(AFromCurrency, AToCurrencyID, value->AsFloat(), AExDateID));
    };
    if (!modes.Contains(spmSellChildPrices))
      for (TFieldNameID field : {sf::kPrice.ID(), sf::kPriceIncl.ID(), sf::kPriceSale.ID(), sf::kPriceSaleIncl.ID()})
        convert(field);
    if (!modes.Contains(spmBuyChildPrices))
      for (TFieldNameID field : {sf::kPriceBuy.ID(), sf::kPriceBuyIncl.ID()}) convert(field);
  }
  ApplyDocumentVATMode();
  ReCalcArticle(true, false);
}

}  // namespace qx
