/*
 * Presents one sales position to callers as an order part, as the list of its own child parts and
 * as the callback of an article source. The view keeps no values of its own: reads and writes go
 * to the fields of FPosition, or to the sales document behind it for currency, phase and process.
 * Identity and reference counting are passed on too, so the view and the position behave as one
 * object. Callers that change several values bracket them with Do_BeginUpdate and one of the two
 * end calls, which decide how the recalculation happens.
 */
#include "host/exceptions.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"

namespace qx {

namespace sf = sales_fields;

namespace {

std::string text_of(const TStringData& AValue) { return StringDataToStr(AValue); }

}  // namespace

// The position answers for the view, so a caller can get from this interface to whatever the
// position supports, and the answer does not depend on which of the two was asked.
HRESULT TSalesPositionOrderPartView::QueryInterface(const TGUID& AIID, void** AObj) {
  return FPosition->QueryInterface(AIID, AObj);
}
// References are counted on the position, so a held pointer to the view is a reference to the
// position and the view has no count of its own to balance.
int32_t TSalesPositionOrderPartView::_AddRef() { return FPosition->_AddRef(); }
int32_t TSalesPositionOrderPartView::_Release() { return FPosition->_Release(); }

// IOrderPart

TStringData TSalesPositionOrderPartView::Get_ArticleNumber() {
  return StrToStringData(FPosition->Field(sf::kArticleNr)->AsString());
}
void TSalesPositionOrderPartView::Set_ArticleNumber(const TStringData& AValue) {
  FPosition->Field(sf::kArticleNr)->SetAsString(text_of(AValue));
}
TStringData TSalesPositionOrderPartView::Get_Title() {
  return StrToStringData(FPosition->Field(sf::kDescr)->AsString());
}
void TSalesPositionOrderPartView::Set_Title(const TStringData& AValue) {
  FPosition->Field(sf::kDescr)->SetAsString(text_of(AValue));
}
double TSalesPositionOrderPartView::Get_Amount() { return FPosition->Field(sf::kAmount)->AsFloat(); }
void TSalesPositionOrderPartView::Set_Amount(double AValue) { FPosition->Field(sf::kAmount)->SetAsFloat(AValue); }

double TSalesPositionOrderPartView::Get_PcsPrice() { return FPosition->Field(sf::kPriceIncl)->AsFloat(); }
// On a position in spmSellChildPrices mode the write is dropped without an error, so a caller that
// must know has to read the price back. Otherwise the price and the sale price get the same value,
// while the getter reads only kPriceIncl.
void TSalesPositionOrderPartView::Set_PcsPrice(double AValue) {
  if (FPosition->SalesPositionModes().Contains(spmSellChildPrices)) return;
  FPosition->Field(sf::kPriceIncl)->SetAsFloat(AValue);
  FPosition->Field(sf::kPriceSaleIncl)->SetAsFloat(AValue);
}

// The description lives in kPosDescr and the title in kDescr; they are separate fields, and
// writing one here does not write the other.
TStringData TSalesPositionOrderPartView::Get_Description() {
  return StrToStringData(FPosition->Field(sf::kPosDescr)->AsString());
}
void TSalesPositionOrderPartView::Set_Description(const TStringData& AValue) {
  FPosition->Field(sf::kPosDescr)->SetAsString(text_of(AValue));
}

// The cast picks one interface base of the position as the starting point of the query.
IntfPtr<INamedVariantListData> TSalesPositionOrderPartView::Get_Details() {
  return Supports<INamedVariantListData>(static_cast<IPersistentObject*>(FPosition));
}

int64_t TSalesPositionOrderPartView::Get_DBID() { return FPosition->DBID(); }

double TSalesPositionOrderPartView::Get_PcsPriceExcl() { return FPosition->Field(sf::kPrice)->AsFloat(); }
// Follows the same rule as Set_PcsPrice for the pair without tax: ignored in spmSellChildPrices
// mode, otherwise kPrice and kPriceSale are set together.
void TSalesPositionOrderPartView::Set_PcsPriceExcl(double AValue) {
  if (FPosition->SalesPositionModes().Contains(spmSellChildPrices)) return;
  FPosition->Field(sf::kPrice)->SetAsFloat(AValue);
  FPosition->Field(sf::kPriceSale)->SetAsFloat(AValue);
}

double TSalesPositionOrderPartView::Get_PcsBuyPrice() { return FPosition->Field(sf::kPriceBuyIncl)->AsFloat(); }
// Buying prices have no mode check and no sale twin, so this write also goes through on a position
// that sells at its children's prices.
void TSalesPositionOrderPartView::Set_PcsBuyPrice(double AValue) {
  FPosition->Field(sf::kPriceBuyIncl)->SetAsFloat(AValue);
}
double TSalesPositionOrderPartView::Get_PcsBuyPriceExcl() { return FPosition->Field(sf::kPriceBuy)->AsFloat(); }
void TSalesPositionOrderPartView::Set_PcsBuyPriceExcl(double AValue) {
  FPosition->Field(sf::kPriceBuy)->SetAsFloat(AValue);
}

// The getter asks the position for the effective rate while the setter writes the plain kTaxRateID
// field, so don't rely on reading back exactly what was set. Get_VatRate and Set_VatRate are split
// in the same way.
int64_t TSalesPositionOrderPartView::Get_VATRateID() { return FPosition->GetEffectiveVATRateID(); }
void TSalesPositionOrderPartView::Set_VATRateID(int64_t AValue) {
  FPosition->Field(sf::kTaxRateID)->SetAsInt64(AValue);
}

TStringData TSalesPositionOrderPartView::Get_UnitCaption() {
  return StrToStringData(FPosition->Field(sf::kUnit)->AsString());
}
void TSalesPositionOrderPartView::Set_UnitCaption(const TStringData& AValue) {
  FPosition->Field(sf::kUnit)->SetAsString(text_of(AValue));
}

int64_t TSalesPositionOrderPartView::Get_PriceTypeID() { return FPosition->Field(sf::kPriceType)->AsInt64(); }
void TSalesPositionOrderPartView::Set_PriceTypeID(int64_t AValue) {
  FPosition->Field(sf::kPriceType)->SetAsInt64(AValue);
}

// The currency belongs to the sales document, not to the position: without a document the answer
// is 0.
int64_t TSalesPositionOrderPartView::Get_CurrencyID() {
  TSalesItem* sales = FPosition->SalesItem();
  return sales ? sales->GetValueByName(sf::kCurID)->AsInt64() : 0;
}
// Changes the currency of the whole document, and so for its other positions too; without a
// document nothing happens.
void TSalesPositionOrderPartView::Set_CurrencyID(int64_t AValue) {
  if (TSalesItem* sales = FPosition->SalesItem()) sales->GetValueByName(sf::kCurID)->SetAsInt64(AValue);
}

void TSalesPositionOrderPartView::Set_ArticleDBID(int64_t AValue) {
  FPosition->Field(sf::kArticleID)->SetAsInt64(AValue);
}
int64_t TSalesPositionOrderPartView::Get_ArticleDBID() { return FPosition->Field(sf::kArticleID)->AsInt64(); }

TStringData TSalesPositionOrderPartView::Get_ImportSource() {
  return StrToStringData(FPosition->Field(sf::kImpSource)->AsString());
}
void TSalesPositionOrderPartView::Set_ImportSource(const TStringData& AValue) {
  FPosition->Field(sf::kImpSource)->SetAsString(text_of(AValue));
}
TStringData TSalesPositionOrderPartView::Get_ImportIdent() {
  return StrToStringData(FPosition->Field(sf::kImpID)->AsString());
}
void TSalesPositionOrderPartView::Set_ImportIdent(const TStringData& AValue) {
  FPosition->Field(sf::kImpID)->SetAsString(text_of(AValue));
}

TOrderPartType TSalesPositionOrderPartView::Get_OrderPartType() {
  const int32_t type = FPosition->Field(sf::kArticleType)->AsInteger();
  // The stored number is checked before the cast, so that no value outside the enumeration gets
  // out: -1 or kOrderPartTypeCount itself gives optUnknown, kOrderPartTypeCount - 1 is the last
  // one accepted.
  return type >= 0 && type < kOrderPartTypeCount ? static_cast<TOrderPartType>(type) : optUnknown;
}
void TSalesPositionOrderPartView::Set_OrderPartType(TOrderPartType AValue) { FPosition->SetPositionType(AValue); }

// Reads the same field as Get_ArticleNumber, so a change to the article number shows up here as
// well.
TStringData TSalesPositionOrderPartView::Get_WebArticleNumber() {
  return StrToStringData(FPosition->Field(sf::kArticleNr)->AsString());
}

double TSalesPositionOrderPartView::Get_VatRate() { return FPosition->GetEffectiveVATRate(); }
void TSalesPositionOrderPartView::Set_VatRate(double AValue) { FPosition->Field(sf::kTaxRate)->SetAsFloat(AValue); }
double TSalesPositionOrderPartView::Get_VatAmount() { return FPosition->Field(sf::kTaxAmount)->AsFloat(); }
void TSalesPositionOrderPartView::Set_VatAmount(double AValue) { FPosition->Field(sf::kTaxAmount)->SetAsFloat(AValue); }

TStringData TSalesPositionOrderPartView::Get_ArticelSourceIdent() {
  return StrToStringData(FPosition->Field(sf::kArticleSourceIdent)->AsString());
}
void TSalesPositionOrderPartView::Set_ArticelSourceIdent(const TStringData& AValue) {
  FPosition->Field(sf::kArticleSourceIdent)->SetAsString(text_of(AValue));
}

TOrderPartSettings TSalesPositionOrderPartView::Get_OrderPartSettings() { return FPosition->OrderPartSettings(); }
void TSalesPositionOrderPartView::Set_OrderPartSettings(TOrderPartSettings AValue) {
  FPosition->SetOrderPartSettings(AValue);
}

void TSalesPositionOrderPartView::Do_BeginUpdate() {
  FPosition->LockCalculation(false);
  // Marks a calculation as due even if no field is changed before the update ends;
  // Do_EndUpdateWithFullReCalc takes this mark back.
  FPosition->SetCalculationPending(true);
}
void TSalesPositionOrderPartView::Do_EndUpdate() { FPosition->UnLockCalculation(false, false); }
void TSalesPositionOrderPartView::Do_EndUpdateWithFullReCalc() {
  TSalesPositionItem* position = FPosition;
  // The mark goes before the unlock, so that the unlock finds no calculation outstanding and the
  // full pass below takes its place.
  position->SetCalculationPending(false);
  position->UnLockCalculation(false, false);
  // Another lock may still be held, for instance by an enclosing update; then this call ends
  // without the full pass.
  if (position->IsCalculationLocked()) return;
  position->FullReCalcWithParents();
  // Exactly one level above is told, and only after the position itself is done: a child position
  // has its owning position recalculate, a top-level one reports to the sales document. With
  // neither, the work ends here.
  if (TSalesPositionItem* owner = AsSalesPosition(position->Owner()))
    owner->FullReCalcArticle(true);
  else if (TSalesItem* sales = position->SalesItem())
    sales->PositionsReCalculated();
}

double TSalesPositionOrderPartView::Get_AmountOrdered() { return FPosition->Field(sf::kAmountOrder)->AsFloat(); }
// The ordered amount is a field apart from kAmount; setting it here leaves the value behind
// Get_Amount unwritten.
void TSalesPositionOrderPartView::Set_AmountOrdered(double AValue) {
  FPosition->Field(sf::kAmountOrder)->SetAsFloat(AValue);
}

TOrderPartAlignment TSalesPositionOrderPartView::Get_OrderPartAlignment() { return FPosition->OrderPartAlignment(); }
void TSalesPositionOrderPartView::Set_OrderPartAlignment(TOrderPartAlignment AValue) {
  FPosition->SetOrderPartAlignment(AValue);
}

TStringData TSalesPositionOrderPartView::Get_ArticleUID() {
  return StrToStringData(FPosition->Field(sf::kArticleUID)->AsString());
}
void TSalesPositionOrderPartView::Set_ArticleUID(const TStringData& AValue) {
  FPosition->Field(sf::kArticleUID)->SetAsString(text_of(AValue));
}

// The view is its own child list, so no separate object is made; the returned pointer counts as a
// further reference to the position.
IntfPtr<IOrderPartList> TSalesPositionOrderPartView::Get_Childs() {
  return IntfPtr<IOrderPartList>(static_cast<IOrderPartList*>(this));
}

double TSalesPositionOrderPartView::Get_AmountFactor() { return FPosition->Field(sf::kAmountFactor)->AsFloat(); }
void TSalesPositionOrderPartView::Set_AmountFactor(double AValue) {
  FPosition->Field(sf::kAmountFactor)->SetAsFloat(AValue);
}
double TSalesPositionOrderPartView::Get_AmountFactorOrdered() {
  return FPosition->Field(sf::kAmountFactorOrder)->AsFloat();
}
void TSalesPositionOrderPartView::Set_AmountFactorOrdered(double AValue) {
  FPosition->Field(sf::kAmountFactorOrder)->SetAsFloat(AValue);
}

TStringData TSalesPositionOrderPartView::Get_PriceFactorUnitCaption() {
  return StrToStringData(FPosition->Field(sf::kUnitPF)->AsString());
}
void TSalesPositionOrderPartView::Set_PriceFactorUnitCaption(const TStringData& AValue) {
  FPosition->Field(sf::kUnitPF)->SetAsString(text_of(AValue));
}

intptr_t TSalesPositionOrderPartView::Get_Tag() { return FPosition->Tag(); }
void TSalesPositionOrderPartView::Set_Tag(intptr_t AValue) { FPosition->SetTag(AValue); }

void TSalesPositionOrderPartView::Set_ArticleStockPlaceDBID(int64_t AValue) {
  FPosition->Field(sf::kStockPlaceID)->SetAsInt64(AValue);
}
int64_t TSalesPositionOrderPartView::Get_ArticleStockPlaceDBID() {
  return FPosition->Field(sf::kStockPlaceID)->AsInt64();
}

// IOrderPartList

IntfPtr<IOrderPart> TSalesPositionOrderPartView::Do_Add() {
  // The new child is created on this view's position and handed out through its own order-part
  // view, ready for the caller to fill.
  TSalesPositionItem* child = TSalesPositionItem::Create(FPosition, nullptr, -1);
  return IntfPtr<IOrderPart>(child->AsOrderPart());
}

// An empty list gives an empty pointer; with 3 children the call ends up at Get_Item(2).
IntfPtr<IOrderPart> TSalesPositionOrderPartView::Get_Last() {
  const int32_t count = FPosition->ChildCount();
  return count == 0 ? IntfPtr<IOrderPart>() : Get_Item(count - 1);
}

int32_t TSalesPositionOrderPartView::Get_Count() { return FPosition->ChildCount(); }

// An index out of range gives an empty pointer instead of an error. So does a child that is not a
// sales position, although Get_Count includes it, so loops must test each result even for valid
// indexes.
IntfPtr<IOrderPart> TSalesPositionOrderPartView::Get_Item(int32_t Index) {
  if (Index < 0 || Index >= FPosition->ChildCount()) return {};
  TSalesPositionItem* child = AsSalesPosition(FPosition->GetChild(Index));
  return child ? IntfPtr<IOrderPart>(child->AsOrderPart()) : IntfPtr<IOrderPart>();
}

// Only the children go: the part's own values stay.
void TSalesPositionOrderPartView::Do_Clear() { FPosition->TCustomPersistentObject::Clear(); }

// IQXArticleSourceCallBack

int64_t TSalesPositionOrderPartView::Get_SalesPhaseID() {
  // Phase and process are read from the document, and 0 stands for a position without one.
  TSalesItem* sales = FPosition->SalesItem();
  return sales ? sales->GetValueByName(sf::kSalesOpyPhaseID)->AsInt64() : 0;
}

int64_t TSalesPositionOrderPartView::Get_SalesProcessID() {
  TSalesItem* sales = FPosition->SalesItem();
  return sales ? sales->GetValueByName(sf::kSalesOpyProcessID)->AsInt64() : 0;
}

// A cancelled selection leaves the position untouched, whatever the list contains.
void TSalesPositionOrderPartView::Do_AddPositions(IOrderPartList* AOrderParts, bool ACancel) {
  if (!ACancel) FPosition->AddPositions(AOrderParts);
}

TStringData TSalesPositionOrderPartView::Get_StorageName() { return StrToStringData("sales_positions"); }

TStringData TSalesPositionOrderPartView::Get_FieldName(int32_t AFieldIndex) {
  // The place in this array is the contract with callers, who pass only the number: 0 is posdescr,
  // 5 is price, 11 is amountfactor. Reordering would silently redirect them to other fields, and a
  // new name needs both the array size and the check below raised.
  static constexpr const char* kFieldNames[12] = {"posdescr",  "articlenr",     "descr",        "amount",
                                                  "priceincl", "price",         "pricebuyincl", "pricebuy",
                                                  "unit",      "fibuaccountid", "taxrateid",    "amountfactor"};
  // Checked first because the index goes straight into the array: 11 is the last valid one, 12 and
  // -1 are refused.
  QXAssert(AFieldIndex >= 0 && AFieldIndex < 12, "article source field index out of range", kSalesModelUnit);
  return StrToStringData(kFieldNames[AFieldIndex]);
}

}  // namespace qx
