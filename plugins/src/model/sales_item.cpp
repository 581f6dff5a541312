#include "model/sales_item.h"

#include "model/sales_position_collection.h"

namespace qx {

namespace sf = sales_fields;

constinit const TCustomDBPersistentObjectClass TSalesItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesItem>("TSalesItem", &TCustomSalesItem::ClassInfo,
                                                   {.StorageName = "sales_sales"});

constinit const TCustomDBPersistentObjectClass TSalesTemplateItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesTemplateItem>("TSalesTemplateItem", &TSalesItem::ClassInfo);

constinit const TCustomDBPersistentObjectClass TSalesCollection::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesCollection>("TSalesCollection", &TCustomSalesItem::ClassInfo);

TSalesItem::TSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                       int32_t AInsertPositionIndex)
    : TCustomSalesItem(AOwner, AStorage, AInsertPositionIndex) {
  TSalesPositionCollection::Create(this, nullptr, -1);
}

TSalesPositionCollection* TSalesItem::Positions() const {
  return Childs().Count() > 0 ? dynamic_cast<TSalesPositionCollection*>(GetChild(0)) : nullptr;
}

TCustomSalesItem* TSalesItem::Bills() const { return Childs().Count() > 1 ? AsSalesItem(GetChild(1)) : nullptr; }

TSalesType TSalesItem::SalesType() {
  const int32_t type = Field(sf::kSaleType)->AsInteger();
  return type == stBill || type == stTemplate ? static_cast<TSalesType>(type) : stOrder;
}

void TSalesItem::SetSalesType(TSalesType AValue) { Field(sf::kSaleType)->SetAsInteger(AValue); }

TVATCalcMode TSalesItem::VATCalcMode() {
  return Field(sf::kUstCalcType)->AsInteger() == vcmVATInclIsBase ? vcmVATInclIsBase : vcmVATExclIsBase;
}

void TSalesItem::SetVATCalcMode(TVATCalcMode AValue) { Field(sf::kUstCalcType)->SetAsInteger(AValue); }

bool TSalesItem::IsVATFreeSale() { return Field(sf::kNoVATForSale)->AsInteger() == 1; }

bool TSalesItem::BaseVATVisible() { return Field(sf::kHideBaseVAT)->AsInteger() == 0; }

void TSalesItem::SetBaseVATVisible(bool AValue) { Field(sf::kHideBaseVAT)->SetAsInteger(AValue ? 0 : 1); }

bool TSalesItem::GetIsSubscriptionSalesItem() { return Field(sf::kSubscriptionTypeID)->AsInt64() > 0; }

bool TSalesItem::AllowDeleteOfBilledPositions() { return GetIsSubscriptionSalesItem() && !IsBillItem(); }

void TSalesItem::FullReCalcSales() {
  if (IsCalculationLocked()) return;
  TCalculationLock lock(this);
  if (TSalesPositionCollection* positions = Positions()) positions->FullReCalcWithParents();
  PositionsReCalculated();
}

void TSalesItem::PositionsReCalculated() {
  TSalesPositionCollection* positions = Positions();
  if (!positions) return;
  positions->UpdateReportVisibility(positions, true);
  ReCalcPositionNumbers();
}

void TSalesItem::ReCalcPositionNumbers() {
  TSalesPositionCollection* positions = Positions();
  if (!positions) return;
  int32_t counter = 0;
  int32_t int_pos_no = 0;
  positions->NumberPositions(positions, counter, {}, int_pos_no);
}

bool TSalesItem::IsSupplierPlaningItem() {
  TSalesPositionCollection* positions = Positions();
  return positions && positions->HasSupplierPlaningChild();
}

int64_t TSalesItem::CurrencyDBID() { return Field(sf::kCurID)->AsInt64(); }

std::string TSalesItem::GetCaption() {
  static const TFieldName kTitle("title");
  return Field(kTitle)->AsString();
}

std::string TSalesItem::GetDisplayName() {
  static const TFieldName kSalesNumber("salesnumber");
  return Field(kSalesNumber)->AsString();
}

TCustomDBPersistentObject* TSalesItem::GetChildByName(std::string_view AName) {
  if (AName == "Positions") return Positions();
  if (AName == "Bills") return Bills();
  return TCustomSalesItem::GetChildByName(AName);
}

}  // namespace qx
