#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/ext_func.h"
#include "model/custom_sales_item.h"
#include "model/sales_events.h"

namespace qx {

class TSalesPositionCollection;

// The header of a sales document (offer or order, bill, template): a row of "sales_sales". Its
// first child is the position tree's root (TSalesPositionCollection), whose totals are the
// header's totals.
class TSalesItem : public TCustomSalesItem {
  QX_PERSISTENT_CLASS(TSalesItem, TCustomDBPersistentObjectClass)

 public:
  TSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex);

  // The first child (the position collection); null when there are no children.
  TSalesPositionCollection* Positions() const;
  // The second child (the bill collection); null when there are fewer than two children.
  TCustomSalesItem* Bills() const;

  // "saletype"; a stored -2 reads as stOrder.
  TSalesType SalesType();
  void SetSalesType(TSalesType AValue);
  // "ustcalctype".
  TVATCalcMode VATCalcMode();
  void SetVATCalcMode(TVATCalcMode AValue);
  // "novatforsale" = 1.
  bool IsVATFreeSale();
  // True exactly when "hidebasevat" is 0; writing true stores 0, false stores 1.
  bool BaseVATVisible();
  void SetBaseVATVisible(bool AValue);
  // "subscriptiontypeid" greater than 0.
  bool GetIsSubscriptionSalesItem();
  // A subscription document that is not itself a bill may delete billed positions.
  bool AllowDeleteOfBilledPositions();
  // True for bills (the bill class answers it).
  virtual bool IsBillItem() { return false; }

  // Recalculates every position bottom-up, then PositionsReCalculated. Nothing while locked.
  void FullReCalcSales();
  // Renews the report visibility of the positions and their numbers.
  virtual void PositionsReCalculated();
  void ReCalcPositionNumbers();

  // Listeners.
  TPositionMovedMultiCastEvent& OnPositionMoved() { return FOnPositionMoved; }
  TPositionAddedMultiCastEvent& OnPositionAdded() { return FOnPositionAdded; }
  const TSalesFieldChangedEvent& OnSalesFieldChanged() const { return FOnSalesFieldChanged; }
  void SetOnSalesFieldChanged(const TSalesFieldChangedEvent& AEvent) { FOnSalesFieldChanged = AEvent; }
  void* AddedBy() const { return FAddedBy; }
  void SetAddedBy(void* AValue) { FAddedBy = AValue; }

  // Overrides.
  bool IsSupplierPlaningItem() override;
  std::string GetWorkLoadKeyFieldName() override { return "salesid"; }
  bool IsWorkLoadSource() override { return SalesType() == stOrder; }
  bool IsLiquidityForecastSource() override { return SalesType() == stOrder; }
  int64_t CurrencyDBID() override;
  const TCustomPersistentObjectClass& GetChildClass() const override { return TCustomPersistentObject::ClassInfo; }
  std::string GetCaption() override;
  std::string GetDisplayName() override;
  int32_t GetGlobalImageIndex() override { return 130; }
  TCustomDBPersistentObject* GetRootObject() override { return this; }
  TCustomDBPersistentObject* GetChildByName(std::string_view AName) override;

 private:
  void* FAddedBy = nullptr;
  TPositionMovedMultiCastEvent FOnPositionMoved;
  TSalesFieldChangedEvent FOnSalesFieldChanged;
  TPositionAddedMultiCastEvent FOnPositionAdded;
};

// A document template: a header published to neither the workload nor the liquidity forecast.
class TSalesTemplateItem : public TSalesItem {
  QX_PERSISTENT_CLASS(TSalesTemplateItem, TCustomDBPersistentObjectClass)

 public:
  using TSalesItem::TSalesItem;
  bool IsWorkLoadSource() override { return false; }
  bool IsLiquidityForecastSource() override { return false; }
};

// A container whose children are sales documents (the base of the bill collection).
class TSalesCollection : public TCustomSalesItem {
  QX_PERSISTENT_CLASS(TSalesCollection, TCustomDBPersistentObjectClass)

 public:
  using TCustomSalesItem::TCustomSalesItem;
  const TCustomPersistentObjectClass& GetChildClass() const override { return TSalesItem::ClassInfo; }
};

}  // namespace qx
