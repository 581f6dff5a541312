#include "model/sales_position_item.h"

#include <algorithm>

#include "host/exceptions.h"
#include "host/services/fibu.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

constinit const TCustomDBPersistentObjectClass TSalesPositionItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesPositionItem>(
        "TSalesPositionItem", &TCustomSalesItem::ClassInfo,
        {.StorageName = "sales_positions", .StorageParentField = "salesid", .StorageParentTreeField = "parentposid"});

TSalesPositionItem::TSalesPositionItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                       int32_t AInsertPositionIndex)
    : TCustomSalesItem(AOwner, AStorage, AInsertPositionIndex) {
  // A quantity counts once unless a factor is given: a new position starts with both factors at 1,
  // written without reactions (it is not in its tree yet). Loading and copying replace them.
  Field(sf::kAmountFactor)->ReplaceValue(Variant(1.0));
  Field(sf::kAmountFactorOrder)->ReplaceValue(Variant(1.0));
}

TSalesPositionItem::~TSalesPositionItem() {
  if (FHadRelatedPositions) RelatedStructureChanged();
}

TSalesPositionItem* AsSalesPosition(TCustomPersistentObject* AObject) { return ClassCast<TSalesPositionItem>(AObject); }

bool TSalesPositionItem::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IOrderPart::IID) {
    *AObj = static_cast<IOrderPart*>(&FOrderPartView);
    return true;
  }
  if (AIID == IOrderPartList::IID) {
    *AObj = static_cast<IOrderPartList*>(&FOrderPartView);
    return true;
  }
  if (AIID == IQXArticleSourceCallBack::IID) {
    *AObj = static_cast<IQXArticleSourceCallBack*>(&FOrderPartView);
    return true;
  }
  if (AIID == IOrderPartFullReCalc::IID) {
    *AObj = static_cast<IOrderPartFullReCalc*>(&FOrderPartView);
    return true;
  }
  return TCustomSalesItem::DoQueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------------------------
// Navigation

TSalesItem* TSalesPositionItem::SalesItem() {
  for (TCustomPersistentObject* owner = Owner(); owner; owner = owner->Owner())
    if (auto* header = ClassCast<TSalesItem>(owner)) return header;
  return nullptr;
}

TSalesPositionItem* TSalesPositionItem::RootPosition() {
  TSalesPositionItem* root = this;
  while (TSalesPositionItem* owner = AsSalesPosition(root->Owner())) root = owner;
  return root;
}

IntfPtr<IQXArticleSource> TSalesPositionItem::ArticleSource() {
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return {};
  return storage->ArticleSourceClient()->ByIdent(Field(sf::kArticleSourceIdent)->AsString());
}

// ---------------------------------------------------------------------------------------------
// Type, settings, modes

TOrderPartType TSalesPositionItem::GetPositionType() { return Kind().Type; }

void TSalesPositionItem::SetPositionType(TOrderPartType AValue) { Field(sf::kArticleType)->SetAsInteger(AValue); }

TOrderPartSettings TSalesPositionItem::OrderPartSettings() { return TOrderPartSettings::FromBits(Kind().Settings); }

void TSalesPositionItem::SetOrderPartSettings(TOrderPartSettings AValue) {
  Field(sf::kPartSettingsID)->SetAsInt64(AValue.Bits());
}

TOrderPartAlignment TSalesPositionItem::OrderPartAlignment() {
  if (HasSetting(opsSumVATOnly)) return opalBottom;
  const int64_t alignment = Kind().Alignment;
  return alignment == opalTop || alignment == opalBottom ? static_cast<TOrderPartAlignment>(alignment) : opalNone;
}

void TSalesPositionItem::SetOrderPartAlignment(TOrderPartAlignment AValue) {
  Field(sf::kPosAlignment)->SetAsInteger(AValue);
}

TSalesPositionPriceDisplayMode TSalesPositionItem::PriceDisplayMode() {
  const int32_t mode = Field(sf::kPriceDisplayMode)->AsInteger();
  return mode >= spdmAuto && mode <= spdmUSTDetail ? static_cast<TSalesPositionPriceDisplayMode>(mode) : spdmAuto;
}

void TSalesPositionItem::SetPriceDisplayMode(TSalesPositionPriceDisplayMode AValue) {
  Field(sf::kPriceDisplayMode)->SetAsInteger(AValue);
}

TSalesPositionModes TSalesPositionItem::SalesPositionModes() {
  const TOrderPartSettings settings = OrderPartSettings();
  TSalesPositionModes modes;
  switch (PositionType()) {
    case optOrganisationalGroup:
      modes = {spmTotalChildPrices, spmTotalPriceGroup, sptAmountIrrelevant, spmChildSupplierPlaning};
      break;
    case optSubTotal:
      if (settings.Contains(opsSubTotalVirtualSum)) {
        modes = {spmTotalPriceGroup, spmSubTotalPrices, sptAmountIrrelevant, spmVirtualTotal,
                 spmVirtualTotalFromRelated};
        if (settings.Contains(opsSubTotalVirtualSumIgnExclOffer))
          modes.Include(spmVirtualTotalFromRelatedIgnoresExcludeOffer);
      } else {
        modes = {spmTotalPriceGroup, spmSubTotalPrices, sptAmountIrrelevant, spmRelatedSubTotal};
      }
      break;
    case optDiscount:
      modes = {spmTotalPriceGroup, spmSubTotalPrices};
      if (settings.Contains(opsReleateToLastSubTotal)) modes.Include(spmReleateToLastSubTotal);
      break;
    case optArticel:
      if (settings.Contains(opsSellChildPrices)) modes.Include(spmSellChildPrices);
      if (settings.Contains(opsBuyChildPrices)) modes.Include(spmBuyChildPrices);
      if (settings.Contains(opsChildSupplierPlaning)) modes.Include(spmChildSupplierPlaning);
      break;
    case optVirtualVATTotal: modes = {spmVirtualTotal, spmVirtualVATTotal}; break;
    default: break;
  }
  if (settings.Contains(opsExcludeFromOfferSum)) modes.Include(spmExcludeFromOfferSum);
  if (settings.Contains(opsBilledAmountArtefact)) modes.Include(spmBilledAmountArtefact);
  return modes;
}

TSalesPositionAmountType TSalesPositionItem::PartAmountType() {
  return PositionType() == optDiscount ? oatPercent : oatAmount;
}

bool TSalesPositionItem::IsUSTDetailSubTotal() {
  return PositionType() == optSubTotal && PriceDisplayMode() == spdmUSTDetail;
}

// ---------------------------------------------------------------------------------------------
// Positions from order parts

TSalesPositionItem* TSalesPositionItem::AddPosition(IOrderPart* AOrderPart, int32_t AInsertPositionIndex) {
  if (!AOrderPart) return nullptr;
  IntfPtr<IOrderPart> keep(AOrderPart);
  TSalesPositionItem* position = TSalesPositionItem::Create(this, nullptr, AInsertPositionIndex);
  position->AssignOrderPart(AOrderPart);
  IntfPtr<IOrderPartList> childs = AOrderPart->Get_Childs();
  position->AddPositions(childs.get());
  AOrderPart->Set_Tag(reinterpret_cast<intptr_t>(position));
  return position;
}

TSalesPositionItem* TSalesPositionItem::AddPositions(IOrderPartList* AOrderPartList) {
  if (!AOrderPartList || AOrderPartList->Get_Count() == 0) return nullptr;
  IntfPtr<IOrderPartList> keep(AOrderPartList);
  TSalesPositionItem* last = nullptr;
  {
    UpdateBracket update(this);
    int32_t index = FInsertPositionIndex;
    const int32_t count = AOrderPartList->Get_Count();
    for (int32_t i = 0; i < count; ++i) {
      IntfPtr<IOrderPart> part = AOrderPartList->Get_Item(i);
      if (TSalesPositionItem* added = AddPosition(part.get(), index)) last = added;
      if (FInsertPositionIndex >= 0) ++index;
    }
  }
  if (last) last->InvokeAddedEvent();
  return last;
}

void TSalesPositionItem::AssignOrderPart(IOrderPart* AOrderPart) {
  if (!AOrderPart) return;
  IntfPtr<IOrderPart> keep(AOrderPart);
  TCalculationLock lock(this);
  SetCalculationPending(true);

  Field(sf::kArticleType)->SetAsInteger(AOrderPart->Get_OrderPartType());
  Field(sf::kPartSettingsID)->SetAsInt64(AOrderPart->Get_OrderPartSettings().Bits());
  Field(sf::kPosAlignment)->SetAsInteger(AOrderPart->Get_OrderPartAlignment());
  Field(sf::kImpSource)->SetAsString(StringDataToStr(AOrderPart->Get_ImportSource()));
  Field(sf::kImpID)->SetAsString(StringDataToStr(AOrderPart->Get_ImportIdent()));
  Field(sf::kArticleID)->SetAsInt64(AOrderPart->Get_ArticleDBID());
  Field(sf::kArticleUID)->SetAsString(StringDataToStr(AOrderPart->Get_ArticleUID()));
  Field(sf::kArticleSourceIdent)->SetAsString(StringDataToStr(AOrderPart->Get_ArticelSourceIdent()));
  Field(sf::kStockPlaceID)->SetAsInt64(AOrderPart->Get_ArticleStockPlaceDBID());
  Field(sf::kPriceType)->SetAsInt64(AOrderPart->Get_PriceTypeID());
  Field(sf::kPosDescr)->SetAsString(StringDataToStr(AOrderPart->Get_Description()));

  TSalesQXDBPersistentStorage* storage = Storage();
  IntfPtr<IExtFuncPluginFibu> fibu = storage ? storage->FibuPlugin()->GetFibu() : IntfPtr<IExtFuncPluginFibu>();
  const int64_t vat_rate_id = AOrderPart->Get_VATRateID();
  const double vat_rate = AOrderPart->Get_VatRate();
  if (vat_rate_id > 0) {
    Field(sf::kTaxRateID)->SetAsInt64(vat_rate_id);
    Field(sf::kTaxRate)->SetAsFloat(fibu ? fibu->Get_VATRate(vat_rate_id) : vat_rate);
  } else {
    Field(sf::kTaxRateID)->SetAsInt64(fibu ? fibu->Get_VATRateIDByRate(vat_rate, true, true) : -1);
    Field(sf::kTaxRate)->SetAsFloat(vat_rate);
  }

  const double vat_amount = AOrderPart->Get_VatAmount();
  Field(sf::kTaxAmount)->SetAsFloat(vat_amount);
  Field(sf::kTaxAmountSale)->SetAsFloat(vat_amount);
  Field(sf::kUnit)->SetAsString(StringDataToStr(AOrderPart->Get_UnitCaption()));
  Field(sf::kUnitPF)->SetAsString(StringDataToStr(AOrderPart->Get_PriceFactorUnitCaption()));

  ApplyPriceValues(AOrderPart->Get_PcsPrice(), AOrderPart->Get_PcsPriceExcl(), AOrderPart->Get_PcsBuyPrice(),
                   AOrderPart->Get_PcsBuyPriceExcl(), AOrderPart->Get_Amount(), AOrderPart->Get_AmountOrdered(),
                   AOrderPart->Get_AmountFactor(), AOrderPart->Get_AmountFactorOrdered(), vat_amount == 0);

  Field(sf::kDescr)->SetAsString(StringDataToStr(AOrderPart->Get_Title()));
  Field(sf::kArticleNr)->SetAsString(StringDataToStr(AOrderPart->Get_ArticleNumber()));

  if (IntfPtr<INamedVariantListData> details = AOrderPart->Get_Details()) {
    const int32_t count = details->Get_Count();
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = StringDataToStr(details->Get_Name(i));
      if (name.empty()) continue;
      GetValueByName(name)->SetAsVariant(VariantDataToVariant(details->Get_Value(i)));
    }
  }
}

void TSalesPositionItem::AddArticlesFormSource(IQXArticleSource* ArticelSource, IInterface* ASenderView,
                                               int32_t AInsertPositionIndex) {
  TSalesItem* sales = SalesItem();
  if (!sales || !ArticelSource) return;
  IntfPtr<IQXArticleSource> keep(ArticelSource);
  TScopeExit reset([this] { FInsertPositionIndex = -1; });
  FInsertPositionIndex = AInsertPositionIndex;
  ArticelSource->Do_SelectArticles(
      sales->CurrencyDBID(), sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0, sales->IsVATFreeSale(),
      GetEffectiveVATRate(), sales->GetValueByName(sf::kMandateID)->AsInt64(), AsArticleSourceCallBack(), ASenderView);
}

void TSalesPositionItem::InvokeAddedEvent() {
  TSalesItem* sales = SalesItem();
  if (!sales) return;
  sales->OnPositionAdded().Invoke(this, sales, this);
  if (TSalesQXDBPersistentStorage* storage = Storage()) storage->DoSalesPositionAdded(sales, this);
}

void TSalesPositionItem::AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  TCustomSalesItem::AssignFrom(ASource, AApplySourceGlobalRecUID);
  if (TSalesPositionItem* source = AsSalesPosition(ASource))
    Field(sf::kSourceAssignedGlobalRecordUID)->SetAsString(source->GlobalRecordUID());
}

bool TSalesPositionItem::IsSupplierPlaningItem() {
  switch (PositionType()) {
    case optArticel: {
      // The settings first: most articles are not planned, and they are at hand.
      const TOrderPartSettings settings = OrderPartSettings();
      if (!settings.Contains(opsSupplierPlaning) && !settings.Contains(opsChildSupplierPlaning)) return false;
      if (!(Field(sf::kAmountOrder)->AsFloat() > 0)) return false;
      return settings.Contains(opsSupplierPlaning) || HasSupplierPlaningChild();
    }
    case optOrganisationalGroup: return HasSupplierPlaningChild();
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Recalculation

void TSalesPositionItem::UnLockCalculation(bool AForceReCalc, bool AFullReCalc) {
  TCustomSalesItem::UnLockCalculation(AForceReCalc, AFullReCalc);
  if (IsCalculationLocked()) return;
  const bool sub_totals_owed = FSubTotalsOwed;
  const uint8_t prices_entered = FPricesEntered;
  FSubTotalsOwed = false;
  FPricesEntered = 0;
  if (!(AForceReCalc || CalculationPending())) return;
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
  TCalculationLock lock(this);
  for (TSalesPositionItem* child : TKeptPositionList::ChildsOf(this))
    if (child->Owner() == this) child->FullReCalcWithParents(AApplyDocumentVATMode);
  // A full recalculation sums every group afresh.
  if (FChildSums) FChildSums->Invalidate();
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

// ---------------------------------------------------------------------------------------------
// Display and report attributes

std::string TSalesPositionItem::GetPosNo() { return Field(sf::kPosNo)->AsString(); }
void TSalesPositionItem::DoSetPosNo(const std::string& AValue) { Field(sf::kPosNo)->SetAsString(AValue); }

bool TSalesPositionItem::IsPosNoItem() {
  switch (PositionType()) {
    case optOrganisationalGroup: return !HasSetting(opsNoPosNoCounting);
    case optSubTotal:
    case optVirtualVATTotal:
    case optTextBlock: return false;
    default: return VisibleOnReport() && !HasSetting(opsNoPosNoCounting);
  }
}

bool TSalesPositionItem::IsDisplayVisible(bool AShowVirtual) {
  if (PositionType() == optVirtualVATTotal) {
    TCustomPersistentObject* owner = Owner();
    TSalesItem* sales = SalesItem();
    const bool root_child = ClassCast<TSalesPositionCollection>(owner) && sales && sales->BaseVATVisible();
    TSalesPositionItem* owner_position = AsSalesPosition(owner);
    const bool detail_child = owner_position && owner_position->IsUSTDetailSubTotal();
    if (!root_child && !detail_child) return false;
  }
  return AShowVirtual || !HasSetting(opsVirtualArticle);
}

Variant TSalesPositionItem::GetDisplayValue(std::string_view AFieldName) {
  const TOrderPartType type = PositionType();
  auto value = [&] { return GetValueByName(AFieldName)->AsVariant(); };
  if (type == optTextBlock) return AFieldName == "descr" ? value() : Variant::Null();
  if (type == optOrganisationalGroup) {
    if (AFieldName == "descr" && IsPosNoItem()) return Variant(PosNo() + "   " + Field(sf::kDescr)->AsString());
    return value();
  }
  const TSalesPositionModes modes = SalesPositionModes();
  if (modes.Contains(spmTotalPriceGroup)) {
    if (IsUSTDetailSubTotal()) return AFieldName == "descr" ? value() : Variant::Null();
    const bool amount_field = IsAmountField(AFieldName);
    const bool shown = (IsTotalSumField(AFieldName) && !amount_field) || AFieldName == "descr" ||
                       (AFieldName == "posno" && IsPosNoItem()) ||
                       (amount_field && (!modes.Contains(sptAmountIrrelevant) || HasSetting(optShowTotalAmount))) ||
                       (type != optSubTotal && (AFieldName == "billedpercent" || AFieldName == "fibuaccountid"));
    return shown ? value() : Variant::Null();
  }
  if (modes.Contains(spmVirtualVATTotal)) {
    static constexpr std::string_view kShown[] = {"descr",     "taxvalue",        "taxamountsale",
                                                  "taxamount", "taxamountbilled", "taxamountbuy"};
    if (std::find(std::begin(kShown), std::end(kShown), AFieldName) != std::end(kShown)) return value();
    if (IsTotalPriceField(AFieldName)) {
      const std::string_view tax_field = GetTaxAmountFieldName(AFieldName);
      return tax_field.empty() ? Variant::Null() : GetValueByName(tax_field)->AsVariant();
    }
    return Variant::Null();
  }
  return value();
}

// ---------------------------------------------------------------------------------------------
// Persistent object overrides

bool TSalesPositionItem::GetAllowChilds() {
  const TOrderPartType type = PositionType();
  return type == optArticel || type == optOrganisationalGroup;
}

std::string TSalesPositionItem::GetCaption() {
  return Field(sf::kArticleNr)->AsString() + " " + Field(sf::kDescr)->AsString();
}

std::string TSalesPositionItem::GetDisplayName() { return Field(sf::kArticleNr)->AsString(); }

TCustomDBPersistentObject* TSalesPositionItem::GetRootObject() {
  if (TSalesItem* sales = SalesItem()) return sales;
  return TCustomSalesItem::GetRootObject();
}

int32_t TSalesPositionItem::GetGlobalImageIndex() {
  static constexpr int32_t kImages[kOrderPartTypeCount] = {39, 39, 129, 127, 128, 125, 126, 142, 169, 184};
  return kImages[PositionType()];
}

TCustomDBPersistentObject* TSalesPositionItem::GetStorageParentFieldOwner() { return SalesItem(); }

void TSalesPositionItem::DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection) {
  TCustomSalesItem::DoChildMoved(AChild, ADirection);
  if (ADirection == mvdAdded)
    if (TSalesPositionItem* moved = AsSalesPosition(AChild)) {
      bool related = moved->FHadRelatedPositions;
      ForEachDescendant(moved,
                        [&](TSalesPositionItem* APosition) { related = related || APosition->FHadRelatedPositions; });
      if (related) RelatedStructureChanged();
    }
  TSalesItem* sales = SalesItem();
  if (!sales || IsCalculationLocked()) return;
  sales->FullReCalcSales();
  if (ADirection == mvdRemoved) return;
  TSalesPositionItem* child = AsSalesPosition(AChild);
  sales->OnPositionMoved().Invoke(sales, sales, child, ADirection);
  if (TSalesQXDBPersistentStorage* storage = Storage()) storage->DoPositionMoved(sales, child, ADirection);
}

void TSalesPositionItem::ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {
  TCustomSalesItem::ChildsListChanged(AItem, AIndex, AAdded);
  if (!FChildSums) return;
  if (!AItem)
    FChildSums->NoteListChange(nullptr, false);
  else if (TSalesPositionItem* child = AsSalesPosition(AItem))
    FChildSums->NoteListChange(child, AAdded);
}

void TSalesPositionItem::Clear() {
  FValues.Forget();
  if (FChildSums) FChildSums->Invalidate();
  NoteChangedInOwner();
  TCustomSalesItem::Clear();
}

}  // namespace qx
