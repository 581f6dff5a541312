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
    TCustomDBPersistentObjectClass::Of<TSalesPositionItem>("TSalesPositionItem", &TCustomSalesItem::ClassInfo,
                                                           {.StorageName = "sales_positions",
                                                            .StorageParentField = "salesid",
                                                            .StorageParentTreeField = "parentposid"});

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

TSalesPositionItem* AsSalesPosition(TCustomPersistentObject* AObject) {
  return ClassCast<TSalesPositionItem>(AObject);
}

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

const TSalesPositionItem::TKind& TSalesPositionItem::Kind() {
  const TRecordData& data = RecordData();
  if (!FKind.Shape.Matches(data)) {
    const int64_t type = IntegerOf(FieldAt(sf::kArticleType, FTypePosition));
    FKind.Type = type >= 0 && type < kOrderPartTypeCount ? static_cast<TOrderPartType>(type) : optUnknown;
    FKind.Settings = static_cast<uint32_t>(IntegerOf(FieldAt(sf::kPartSettingsID, FSettingsPosition)));
    // These three are read without defining them, as the value look-ups they replace did not.
    const TRecordFieldValue* tax_rate_id = FieldAt(sf::kTaxRateID, FTaxRateIDPosition, false);
    const TRecordFieldValue* tax_rate = FieldAt(sf::kTaxRate, FTaxRatePosition, false);
    const TRecordFieldValue* alignment = FieldAt(sf::kPosAlignment, FAlignmentPosition, false);
    FKind.TaxRateID = tax_rate_id ? IntegerOf(tax_rate_id) : 0;
    FKind.TaxRate = tax_rate ? FloatOf(tax_rate) : 0.0;
    FKind.Alignment = alignment ? IntegerOf(alignment) : 0;
    // Read after the look-ups, which define the fields when missing.
    FKind.Shape.Take(data);
  }
  return FKind;
}

bool TSalesPositionItem::IsKindField(TFieldNameID AField) {
  return AField == sf::kArticleType || AField == sf::kPartSettingsID || AField == sf::kTaxRateID ||
         AField == sf::kTaxRate || AField == sf::kPosAlignment;
}

TOrderPartType TSalesPositionItem::GetPositionType() { return Kind().Type; }

void TSalesPositionItem::SetPositionType(TOrderPartType AValue) { Field(sf::kArticleType)->SetAsInteger(AValue); }

TOrderPartSettings TSalesPositionItem::OrderPartSettings() {
  return TOrderPartSettings::FromBits(Kind().Settings);
}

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
    case optVirtualVATTotal:
      modes = {spmVirtualTotal, spmVirtualVATTotal};
      break;
    default:
      break;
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
  struct TResetIndex {
    int32_t& Index;
    ~TResetIndex() { Index = -1; }
  } reset{FInsertPositionIndex};
  FInsertPositionIndex = AInsertPositionIndex;
  ArticelSource->Do_SelectArticles(sales->CurrencyDBID(), sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0,
                                   sales->IsVATFreeSale(), GetEffectiveVATRate(),
                                   sales->GetValueByName(sf::kMandateID)->AsInt64(), AsArticleSourceCallBack(),
                                   ASenderView);
}

void TSalesPositionItem::InvokeAddedEvent() {
  TSalesItem* sales = SalesItem();
  if (!sales) return;
  sales->OnPositionAdded().Invoke(this, sales, this);
  if (TSalesQXDBPersistentStorage* storage = Storage()) storage->DoSalesPositionAdded(sales, this);
}

// ---------------------------------------------------------------------------------------------
// Related positions

bool TSalesPositionItem::HasRelatedPositions() {
  TRecordFieldValue* uids = Field(sf::kRelatedPositionUIDs);
  return !uids->AsVariant().IsClear() && !uids->AsString().empty();
}

bool TSalesPositionItem::IsRelatedTo(TSalesPositionItem* APosition) {
  if (!APosition || !HasRelatedPositions()) return false;
  // An object without a global record UID is related to nothing.
  const std::string uid = APosition->GlobalRecordUID();
  return !uid.empty() && Field(sf::kRelatedPositionUIDs)->AsString().find(uid) != std::string::npos;
}

void TSalesPositionItem::FixupSourceAssignedReleatedUIDs(TSalesPositionItem* AItem) {
  if (!AItem) return;
  auto fix = [this](TSalesPositionItem* APosition) {
    if (!APosition->HasRelatedPositions()) return;
    LoadingBracket loading(APosition);
    std::vector<std::string> lines =
        TSalesStringList::SplitLines(APosition->Field(sf::kRelatedPositionUIDs)->AsString());
    const std::string own_source = Field(sf::kSourceAssignedGlobalRecordUID)->AsString();
    for (size_t i = lines.size(); i-- > 0;) {
      TSalesPositionItem* target = nullptr;
      if (!lines[i].empty()) {
        if (lines[i] == own_source)
          target = this;
        else
          target = AsSalesPosition(GetChildByFieldName(sf::kSourceAssignedGlobalRecordUID.Name(), Variant(lines[i])));
      }
      if (target)
        lines[i] = target->GlobalRecordUID();
      else
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    APosition->Field(sf::kRelatedPositionUIDs)->SetAsString(text);
  };
  fix(AItem);
  ForEachDescendant(AItem, fix);
}

void TSalesPositionItem::ClearSourceAssignedReleatedUIDs(TSalesPositionItem* AItem) {
  if (!AItem) return;
  auto clear = [](TSalesPositionItem* APosition) {
    LoadingBracket loading(APosition);
    APosition->Field(sf::kSourceAssignedGlobalRecordUID)->SetAsString({});
  };
  clear(AItem);
  ForEachDescendant(AItem, clear);
}

void TSalesPositionItem::AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  TCustomSalesItem::AssignFrom(ASource, AApplySourceGlobalRecUID);
  if (TSalesPositionItem* source = AsSalesPosition(ASource))
    Field(sf::kSourceAssignedGlobalRecordUID)->SetAsString(source->GlobalRecordUID());
}

// ---------------------------------------------------------------------------------------------
// VAT and calculation facts

double TSalesPositionItem::GetEffectiveVATRate() {
  if (TSalesItem* sales = SalesItem())
    if (sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0) return sales->GetValueByName(sf::kTaxRate)->AsFloat();
  const TKind& kind = Kind();
  return kind.TaxRateID > 0 ? kind.TaxRate : 0.0;
}

int64_t TSalesPositionItem::GetEffectiveVATRateID() {
  if (TSalesItem* sales = SalesItem()) {
    const int64_t id = sales->GetValueByName(sf::kTaxRateID)->AsInt64();
    if (id > 0) return id;
  }
  const int64_t id = Kind().TaxRateID;
  return id > 0 ? id : -1;
}

bool TSalesPositionItem::HasOwnVATRate() {
  TSalesItem* sales = SalesItem();
  if (!sales) return true;
  if (sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0) return false;
  return Kind().TaxRateID > 0;
}

bool TSalesPositionItem::IsPriceItem() {
  switch (PositionType()) {
    case optDiscount:
    case optOrganisationalGroup:
    case optSubTotal:
    case optVirtualVATTotal:
    case optTextBlock:
      return false;
    default:
      return true;
  }
}

bool TSalesPositionItem::IsAmountIrrelevant() {
  if (SalesPositionModes().Contains(sptAmountIrrelevant)) return true;
  TSalesItem* sales = SalesItem();
  return !sales || sales->IsBillItem();
}

bool TSalesPositionItem::IsTopLevelVATTotal() {
  return PositionType() == optVirtualVATTotal && Owner() && Owner()->IsStaticChild();
}

TVATCalcMode TSalesPositionItem::DocumentVATCalcMode() {
  TSalesItem* sales = SalesItem();
  return sales ? sales->VATCalcMode() : vcmVATExclIsBase;
}

bool TSalesPositionItem::IsVATFreeSale() {
  TSalesItem* sales = SalesItem();
  return sales && sales->IsVATFreeSale();
}

bool TSalesPositionItem::RoundByCurrency() {
  return HasSetting(opsRoundCurrency) || (IsTopLevelVATTotal() && DocumentVATCalcMode() == vcmVATInclIsBase);
}

int64_t TSalesPositionItem::CurrencyDBID() {
  TSalesItem* sales = SalesItem();
  return sales ? sales->GetValueByName(sf::kCurID)->AsInt64() : 0;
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
    case optOrganisationalGroup:
      return HasSupplierPlaningChild();
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Prices and totals

void TSalesPositionItem::ApplyPriceValues(double PriceIncl, double PriceExcl, double BuyPriceIncl, double BuyPriceExcl,
                                          double Amount, double AmountOrdered, double AmountFactor,
                                          double AmountOrderedFactor, bool ACalculateVAT) {
  Field(sf::kAmount)->SetAsFloat(Amount);
  Field(sf::kAmountOrder)->SetAsFloat(AmountOrdered);
  Field(sf::kAmountFactor)->SetAsFloat(AmountFactor);
  Field(sf::kAmountFactorOrder)->SetAsFloat(AmountOrderedFactor);
  Field(sf::kPrice)->SetAsFloat(PriceExcl);
  Field(sf::kPriceSale)->SetAsFloat(PriceExcl);
  Field(sf::kPriceIncl)->SetAsFloat(PriceIncl);
  Field(sf::kPriceSaleIncl)->SetAsFloat(PriceIncl);
  Field(sf::kPriceBuy)->SetAsFloat(BuyPriceExcl);
  Field(sf::kPriceBuyIncl)->SetAsFloat(BuyPriceIncl);
  if (HasOwnVATRate()) ApplyDocumentVATMode();
  ReCalcArticleTotalPrices(ACalculateVAT);
}

void TSalesPositionItem::ReCalcSinglePrices(TVATCalcMode AMode) {
  ReCalcPricePair(sf::kPrice, sf::kPriceIncl, AMode, true);
  ReCalcPricePair(sf::kPriceSale, sf::kPriceSaleIncl, AMode, true);
  ReCalcPricePair(sf::kPriceBuy, sf::kPriceBuyIncl, AMode, false);
}

void TSalesPositionItem::ReCalcPricePair(const TFieldName& AExclField, const TFieldName& AInclField,
                                         TVATCalcMode AMode, bool AVATFreeApplies) {
  const bool vat_free = AVATFreeApplies && IsVATFreeSale();
  const double rate = vat_free ? 0.0 : GetEffectiveVATRate();
  if (AMode == vcmVATExclIsBase) {
    const double excl = Field(AExclField)->AsFloat();
    Field(AInclField)->SetAsFloat(vat_free ? excl : RoundSalesValue(this, CalculatePriceIncl(excl, rate)));
  } else {
    const double incl = Field(AInclField)->AsFloat();
    Field(AExclField)->SetAsFloat(vat_free ? incl : RoundSalesValue(this, CalculatePriceExcl(incl, rate)));
  }
}

void TSalesPositionItem::ReCalcArticleTotalPrices(bool ACalculateVAT) {
  double offer_quantity = Field(sf::kAmount)->AsFloat();
  double sale_quantity = Field(sf::kAmountOrder)->AsFloat();
  if (IsPriceItem()) {
    offer_quantity *= Field(sf::kAmountFactor)->AsFloat();
    sale_quantity *= Field(sf::kAmountFactorOrder)->AsFloat();
  }
  auto round = [this](double AValue) { return RoundSalesValue(this, AValue); };
  const double price = Field(sf::kPrice)->AsFloat();
  const double price_incl = Field(sf::kPriceIncl)->AsFloat();
  const double price_sale = Field(sf::kPriceSale)->AsFloat();
  const double price_sale_incl = Field(sf::kPriceSaleIncl)->AsFloat();
  const double price_buy = Field(sf::kPriceBuy)->AsFloat();
  const double price_buy_incl = Field(sf::kPriceBuyIncl)->AsFloat();
  Field(sf::kPriceTot)->SetAsFloat(round(price * offer_quantity));
  Field(sf::kPriceTotIncl)->SetAsFloat(round(offer_quantity * price_incl));
  Field(sf::kPriceTotSale)->SetAsFloat(round(price_sale * sale_quantity));
  Field(sf::kPriceTotSaleIncl)->SetAsFloat(round(sale_quantity * price_sale_incl));
  Field(sf::kPriceBuyTotOffer)->SetAsFloat(round(offer_quantity * price_buy));
  Field(sf::kPriceBuyTotOfferIncl)->SetAsFloat(round(offer_quantity * price_buy_incl));
  Field(sf::kPriceBuyTot)->SetAsFloat(round(sale_quantity * price_buy));
  Field(sf::kPriceBuyTotIncl)->SetAsFloat(round(sale_quantity * price_buy_incl));
  Field(sf::kWeightTotalOffer)->SetAsFloat(RoundSalesValue(nullptr, offer_quantity * Field(sf::kWeight)->AsFloat()));
  Field(sf::kWeightTotalSale)
      ->SetAsFloat(RoundSalesValue(nullptr, sale_quantity * Field(sf::kWeightSale)->AsFloat()));
  if (ACalculateVAT) ReCalcVATAmounts();
}

void TSalesPositionItem::ReCalcVATAmounts() {
  const double rate = GetEffectiveVATRate();
  const double billed = Field(sf::kBilledPercent)->AsFloat() / 100;
  const bool incl_base = DocumentVATCalcMode() == vcmVATInclIsBase;
  const bool vat_free = IsVATFreeSale();
  double tax = 0, tax_sale = 0, tax_billed = 0;
  if (!vat_free) {
    if (incl_base) {
      tax = rate * Field(sf::kPriceTotIncl)->AsFloat() / (rate + 100);
      tax_sale = rate * Field(sf::kPriceTotSaleIncl)->AsFloat() / (rate + 100);
    } else {
      tax = rate * (Field(sf::kPriceTot)->AsFloat() / 100);
      tax_sale = rate * (Field(sf::kPriceTotSale)->AsFloat() / 100);
    }
    tax_billed = billed * tax_sale;
  }
  Field(sf::kTaxAmount)->SetAsFloat(tax);
  Field(sf::kTaxAmountSale)->SetAsFloat(tax_sale);
  if (IsAmountIrrelevant()) Field(sf::kTaxAmountBilled)->SetAsFloat(tax_billed);
  Field(sf::kTaxAmountBuy)
      ->SetAsFloat(incl_base ? rate * Field(sf::kPriceBuyTotIncl)->AsFloat() / (rate + 100)
                             : rate * (Field(sf::kPriceBuyTot)->AsFloat() / 100));
}

void TSalesPositionItem::ReCalcBilledValues() {
  const double billed = Field(sf::kBilledPercent)->AsFloat() / 100;
  if (SalesPositionModes().Contains(spmBilledAmountArtefact) && billed != 0) return;
  Field(sf::kPriceTotBilled)->SetAsFloat(RoundSalesValue(this, Field(sf::kPriceTotSale)->AsFloat() * billed));
  Field(sf::kPriceTotBilledIncl)->SetAsFloat(RoundSalesValue(this, billed * Field(sf::kPriceTotSaleIncl)->AsFloat()));
  Field(sf::kTaxAmountBilled)->SetAsFloat(RoundSalesValue(this, billed * Field(sf::kTaxAmountSale)->AsFloat()));
}

void TSalesPositionItem::ArticleBilledPercentChanged() {
  if (PositionType() == optDiscount) {
    TCalculationLock lock(this, false, true, false);
    CopyToVATChildren(sf::kBilledPercent);
    ReCalcBilledValues();
    return;
  }
  ReCalcBilledValues();
  if (!IsCalculationLocked()) FullReCalcArticle(true);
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

void TSalesPositionItem::CompleteEnteredPrices(uint8_t AEntered) {
  const bool excl = (AEntered & (kEnteredPrice | kEnteredPriceSale | kEnteredPriceBuy)) != 0;
  const bool incl = (AEntered & (kEnteredPriceIncl | kEnteredPriceSaleIncl | kEnteredPriceBuyIncl)) != 0;
  if (excl == incl) return;
  TCalculationLock lock(this);
  // As the reactions to "price" and "priceincl" outside a bracket.
  if ((AEntered & kEnteredPrice) && !(AEntered & kEnteredPriceSale))
    Field(sf::kPriceSale)->SetAsVariant(Field(sf::kPrice)->AsVariant());
  if ((AEntered & kEnteredPriceIncl) && !(AEntered & kEnteredPriceSaleIncl))
    Field(sf::kPriceSaleIncl)->SetAsVariant(Field(sf::kPriceIncl)->AsVariant());
  ReCalcSinglePrices(excl ? vcmVATExclIsBase : vcmVATInclIsBase);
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
  if (AApplyDocumentVATMode) ApplyDocumentVATMode();
  ReCalcArticle(true, false);
  // A virtual sub-total may sum positions that come after it in the tree; on the root, once every
  // position is recalculated, they are summed again.
  if (!AsSalesPosition(Owner())) {
    TKeptPositionList virtual_sums;
    for (TSalesPositionItem* candidate : RelatedPositionCandidates())
      if (candidate->SalesPositionModes().Contains(spmVirtualTotalFromRelated)) virtual_sums.Add(candidate);
    for (TSalesPositionItem* sum : virtual_sums)
      if (sum->Owner()) sum->ReCalcSubTotal();
  }
}

void TSalesPositionItem::ReCalcArticle(bool AReCalcSubTotals, bool AReCalcParents) {
  if (AReCalcSubTotals) {
    AlignChildPositions();
    ReCalcSubTotals(this);
  }
  const TSalesPositionModes modes = SalesPositionModes();
  if (!modes.Contains(spmTotalPriceGroup) && !modes.Contains(spmVirtualVATTotal)) ReCalcArticleTotalPrices(true);
  if (modes.Contains(spmSellChildPrices) || modes.Contains(spmBuyChildPrices)) ReCalcChildPrices();
  if (modes.Contains(spmTotalChildPrices)) ReCalcTotalsByChilds();
  if (modes.Contains(spmChildSupplierPlaning)) ReCalcArticleSupplierPlaningByChilds();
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
    case optOrganisationalGroup:
      return !HasSetting(opsNoPosNoCounting);
    case optSubTotal:
    case optVirtualVATTotal:
    case optTextBlock:
      return false;
    default:
      return VisibleOnReport() && !HasSetting(opsNoPosNoCounting);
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
    if (AFieldName == "descr" && IsPosNoItem())
      return Variant(PosNo() + "   " + Field(sf::kDescr)->AsString());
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
      ForEachDescendant(moved, [&](TSalesPositionItem* APosition) { related = related || APosition->FHadRelatedPositions; });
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

void TSalesPositionItem::Clear() {
  FKind.Shape.Forget();
  FSummedValues.Table = nullptr;
  TCustomSalesItem::Clear();
}

void TSalesPositionItem::DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) {
  if (AObject == this) {
    const TFieldNameID changed = ARecordFieldValue->FieldNameID();
    if (IsKindField(changed)) FKind.Shape.Forget();
    FSummedValues.Table = nullptr;
    if (TSalesItem::IsLayoutField(changed))
      if (TSalesItem* sales = SalesItem()) sales->NoteLayoutFieldChanged(changed);
  }
  if (AObject != this) {
    TCustomSalesItem::DoValueChanged(AObject, ARecordFieldValue);
    return;
  }
  const TFieldNameID field = ARecordFieldValue->FieldNameID();
  if (field == sf::kRelatedPositionUIDs) {
    FHadRelatedPositions = true;
    RelatedStructureChanged();
  }
  if (!IsLoading()) {
    if (IsCalculationLocked() && CalculationPending()) {
      if (field == sf::kPrice) FPricesEntered |= kEnteredPrice;
      else if (field == sf::kPriceSale) FPricesEntered |= kEnteredPriceSale;
      else if (field == sf::kPriceBuy) FPricesEntered |= kEnteredPriceBuy;
      else if (field == sf::kPriceIncl) FPricesEntered |= kEnteredPriceIncl;
      else if (field == sf::kPriceSaleIncl) FPricesEntered |= kEnteredPriceSaleIncl;
      else if (field == sf::kPriceBuyIncl) FPricesEntered |= kEnteredPriceBuyIncl;
    }
    MirrorToRelatedPositions(ARecordFieldValue);
    if (field == sf::kWeight) Field(sf::kWeightSale)->SetAsVariant(ARecordFieldValue->AsVariant());
    if (!IsCalculationLocked()) {
      if (field == sf::kPrice || field == sf::kPriceIncl || field == sf::kPriceBuy || field == sf::kPriceBuyIncl) {
        // The edited side is the base, whatever the document's mode; the position is then fully
        // recalculated with its sub-totals and parents.
        TCalculationLock lock(this, false, true, true);
        if (field == sf::kPrice) Field(sf::kPriceSale)->SetAsVariant(ARecordFieldValue->AsVariant());
        if (field == sf::kPriceIncl) Field(sf::kPriceSaleIncl)->SetAsVariant(ARecordFieldValue->AsVariant());
        ReCalcSinglePrices(field == sf::kPrice || field == sf::kPriceBuy ? vcmVATExclIsBase : vcmVATInclIsBase);
      } else if (field == sf::kPriceSale || field == sf::kPriceSaleIncl) {
        // A sale price entered on its own: its other side follows, the offer side stays as it is.
        TCalculationLock lock(this, false, true, true);
        ReCalcPricePair(sf::kPriceSale, sf::kPriceSaleIncl,
                        field == sf::kPriceSale ? vcmVATExclIsBase : vcmVATInclIsBase, true);
      } else if (field == sf::kAmount || field == sf::kAmountOrder || field == sf::kAmountFactor ||
                 field == sf::kAmountFactorOrder || field == sf::kWeight) {
        FullReCalcArticle(true);
      } else if (field == sf::kPartSettingsID) {
        if (PositionType() == optDiscount)
          FullReCalcArticle(true);
        else if (TSalesItem* sales = SalesItem())
          sales->PositionsReCalculated();
      } else if (field == sf::kPosAlignment) {
        AlignChildPositions();
      } else if (field == sf::kRelatedPositionUIDs) {
        ApplyRelatedChange();
      }
    }
    if (field == sf::kBilledPercent) ArticleBilledPercentChanged();
    if (!IsSaveing()) UpdateLocalCurrencyTwin(ARecordFieldValue);
  }
  const double rate_before = field == sf::kTaxRateID ? Field(sf::kTaxRate)->AsFloat() : 0.0;
  TCustomSalesItem::DoValueChanged(AObject, ARecordFieldValue);
  // A new VAT rate reprices the position from the document's base side and regroups its VAT, as
  // a full recalculation would. A new "taxrateid" with a new rate was handled by the rate's own
  // change. VAT totals get their rate from the summation that makes them.
  if ((field == sf::kTaxRate || (field == sf::kTaxRateID && Field(sf::kTaxRate)->AsFloat() == rate_before)) &&
      !IsLoading() && !IsSaveing() && !IsCalculationLocked() && !SalesPositionModes().Contains(spmVirtualVATTotal)) {
    TCalculationLock lock(this, false, true, true);
    ApplyDocumentVATMode();
  }
  if (WorkLoadUIDListCreated() && field == sf::kWorkLoadTypeUIDs) ReloadWorkLoadUIDList();
}

}  // namespace qx
