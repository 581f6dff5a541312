#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ext_func.h"
#include "model/custom_sales_item.h"
#include "model/sales_events.h"
#include "model/sales_position_stock.h"

namespace qx {

class TSalesPositionCollection;
class TBillCollection;

// The header of a sales document (offer or order, bill, template): a row of "sales_sales". Its
// first child is the position tree's root (TSalesPositionCollection), whose totals are the
// header's totals.
class TSalesItem : public TCustomSalesItem {
  QX_PERSISTENT_CLASS(TSalesItem, TCustomDBPersistentObjectClass)

 public:
  TSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex)
      : TSalesItem(AOwner, AStorage, AInsertPositionIndex, true) {}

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
  // The class function: headers have bills (a bill collection as second child); child sales
  // documents have none. The constructor cannot ask it and is told by the class.
  virtual bool HasBills() const { return true; }
  // True for orders whose stock update is not locked; child documents never book stock.
  virtual bool GetNeedStockProcessing();
  void ReCalcPositionNumbers();
  // The fields the report visibility or the position numbers depend on; of them, those the
  // renewal itself writes.
  static bool IsLayoutField(TFieldNameID AField);
  static bool IsLayoutWalkOutput(TFieldNameID AField);
  // Notes a change of a layout field of AItem (a position, or the header itself; other fields are
  // ignored, and so are the renewal's own writes); a position reports its own before it reacts
  // to them.
  void NoteLayoutFieldChanged(TCustomSalesItem* AItem, TFieldNameID AField);
  // The internal document format written with every save ("intsalesversion").
  static int32_t CurrentInternaleSalesVersion() { return 4; }

  // Billing. ReCalcBillTotal takes the billed amounts of every position from the bills below
  // Bills; SetOverallBilledPercent gives every position the same billed percentage.
  void ReCalcBillTotal();
  void SetOverallBilledPercent(double APercent);
  // Makes the document a new one: creation and change stamps now, the current user as creator and
  // seller, no customer unless AKeepCustomer, no bills and nothing billed.
  void ResetToNew(bool AKeepCustomer);

  // The exchange-rate date reference of the document; a document without one gets today's first.
  int64_t GetSalesCurrExDateID();
  // "billaddressid" when it is 0 or more, else "customerid".
  int64_t GetBillAddressID();
  int64_t GetSellerID();
  // The currency the positions' prices are expressed in (follows every write of "curid").
  int64_t LoadedCurrencyID() const { return FLoadedCurrencyID; }
  // Header fields changed since the last save, in order of their first change.
  const std::vector<std::string>& ModifiedFields() const { return FModifiedFields; }

  // Listeners.
  TPositionMovedMultiCastEvent& OnPositionMoved() { return FOnPositionMoved; }
  TPositionAddedMultiCastEvent& OnPositionAdded() { return FOnPositionAdded; }
  const TSalesFieldChangedEvent& OnSalesFieldChanged() const { return FOnSalesFieldChanged; }
  void SetOnSalesFieldChanged(const TSalesFieldChangedEvent& AEvent) { FOnSalesFieldChanged = AEvent; }
  void* AddedBy() const { return FAddedBy; }
  void SetAddedBy(void* AValue) { FAddedBy = AValue; }

  // Stock (model/sales_position_stock.h). While locked, the document books no stock.
  void LockStockUpdate() { ++FStockUpdateLockedCount; }
  void UnLockStockUpdate() { --FStockUpdateLockedCount; }
  bool IsStockUpdateLocked() const { return FStockUpdateLockedCount > 0; }
  // Books the positions' stock with the document's "stockstateid" (positions whose state or
  // quantity changed), making StockStorageDirectory when missing. A document without DBID only sets
  // StockStatusCalcPending. A failing booking gives the positions booked in the save so far (in
  // StockStorageDirectory) their last booking back and is passed on. Called by the header at the
  // start of its outermost save (BeginSave) with FStockStorageDirectory, and at the end of the
  // outermost save (EndSave) while StockStatusCalcPending and no error is on its way, before the
  // header saves itself again.
  void UpdateSalePositionsStockState(std::unique_ptr<TStockStorageDirectory>& StockStorageDirectory);
  // The stock update could not run yet (document or positions without DBID) and is owed at the end
  // of the save.
  bool StockStatusCalcPending() const { return FStockStatusCalcPending; }
  void SetStockStatusCalcPending(bool AValue) { FStockStatusCalcPending = AValue; }
  // The directory of the running save; made by the stock update, freed by the header at the end of
  // its outermost save (after UndoBookings when the save failed).
  std::unique_ptr<TStockStorageDirectory>& StockStorageDirectory() { return FStockStorageDirectory; }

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
  void AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) override;
  void ExecuteChange(int32_t AChange, TCustomPersistentObject* AObject) override;
  // The outermost save books the positions' stock first; a failing booking closes the bracket again
  // and propagates (nothing is written).
  void BeginSave() override;
  // Reports the modified fields as saved, runs a booking owed by a first save (saving again) and
  // frees the stock storages of the save.
  void EndSave() override;
  void Clear() override;
  void DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) override;
  void DoBeforeSave() override;

 protected:
  // AHasBills: the class's HasBills (makes the bill collection).
  TSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex,
             bool AHasBills);

 private:
  // Reports a header field to the storage's and the header's field-changed listeners.
  void ReportFieldChanged(const std::string& AFieldName, TSaveStage ASaveStage);
  // The positions' prices move from the loaded currency to "curid".
  void CurrencyChanged();
  // The local-currency twins follow a new exchange-rate date.
  void ExchangeDateChanged();

  bool FStockStatusCalcPending = false;
  void* FAddedBy = nullptr;
  std::vector<std::string> FModifiedFields;
  TPositionMovedMultiCastEvent FOnPositionMoved;
  TSalesFieldChangedEvent FOnSalesFieldChanged;
  std::unique_ptr<TStockStorageDirectory> FStockStorageDirectory;
  int32_t FStockUpdateLockedCount = 0;
  int64_t FLoadedCurrencyID = 0;
  TPositionAddedMultiCastEvent FOnPositionAdded;
  // Set while PositionsReCalculated renews the layout: its own writes are not changes to note.
  // The base-VAT visibility the last renewal was made with (none before the first).
  std::optional<bool> FLayoutRenewedWithVATVisible;
  int32_t FRenewingLayout = 0;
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
