#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/custom_qx_db_persistent_object.h"
#include "host/data_record.h"
#include "host/order_exchange.h"
#include "host/scope_guard.h"
#include "model/sales_field_names.h"
#include "model/sales_types.h"

namespace qx {

class TSalesQXDBPersistentStorage;
class TSalesPositionItem;
class TSalesPositionItemList;

// The persistent object every sales object is built on.
using TSalesPersistentObjectBase = TCustomQXDBPersistentObject;

// The unit named by the model's broken-invariant reports.
inline constexpr const char* kSalesModelUnit = "plugins/src/_SalesCollectionObjects";

// An ordered list of texts kept as one text of lines (the workload type UIDs of an item). Reports
// every change to its change handler.
class TSalesStringList {
 public:
  using TChangeEvent = std::function<void()>;
  void SetOnChange(TChangeEvent AEvent) { FOnChange = std::move(AEvent); }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::string& Strings(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  // -1 when absent (exact comparison).
  int32_t IndexOf(std::string_view AValue) const;
  int32_t Add(std::string AValue);
  void Delete(int32_t AIndex);
  void Clear();
  // The lines joined with line breaks; "" for no lines.
  std::string Text() const;
  // Splits at line breaks (CR LF, LF or CR); a trailing break adds no empty line.
  void SetText(std::string_view AText);

  // The lines of a text, as SetText reads it.
  static std::vector<std::string> SplitLines(std::string_view AText);

 private:
  void Changed();
  std::vector<std::string> FItems;
  TChangeEvent FOnChange;
};

// The base of every object of a sales document: header, bills, positions and plain containers.
// Adds to the persistent object the calculation lock, the classification of field names, price
// conversion and rounding, currency conversion, supplier planning, numbering, report visibility
// and the automatic order of children, and the publication of saved documents to the workload and
// liquidity-forecast plug-ins. Field names are lower-case; the class-level name lists and
// ChangeLockedFields ignore case, every other comparison of names here is exact.
//
// Objects of a document belong to one thread, the thread of their storage.
class TCustomSalesItem : public TSalesPersistentObjectBase,
                         public ILiquidityForecastSourceItem,
                         public IWorkLoadSourceItem {
  QX_PERSISTENT_CLASS(TCustomSalesItem, TCustomDBPersistentObjectClass)

 public:
  TCustomSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex);

  // Class-level tables. Built once per run (on first use, or by ClassInitialize at module start);
  // hash-indexed by interned name, so look-ups ignore case and allocate nothing.
  static void ClassInitialize();
  static void ClassFinalize() {}
  // The 14 total price fields followed by their local-currency twins (28 names).
  static const TFieldNameSet& TotalPriceFields();
  // TotalPriceFields followed by "weighttotaloffer", "weighttotalsale", "amount", "amountorder".
  static const TFieldNameSet& TotalSumFields();

  // The sales storage the object reaches (its own or an owner's); null when there is none or it is
  // not a sales storage.
  TSalesQXDBPersistentStorage* Storage() const;

  // Calculation lock. LockCalculation opens an update bracket; the outermost lock sets
  // CalculationPending to ACalculationPendingInitState. Every lock is closed by UnLockCalculation.
  void LockCalculation(bool ACalculationPendingInitState);
  bool IsCalculationLocked() const { return FCalculationLockCount > 0; }
  bool CalculationPending() const { return FCalculationPending; }
  void SetCalculationPending(bool AValue) { FCalculationPending = AValue; }

  // While locked, AlignChildPositions does nothing.
  void LockChildAutoPos() { ++FLockChildAutoPosCount; }
  void UnLockChildAutoPos() { --FLockChildAutoPosCount; }

  // Fields whose change is being processed; a change handler skips a field that is listed.
  TFieldNameIDList& ChangeLockedFields() { return FChangeLockedFields; }

  // Field classification.
  static bool IsTotalSumField(std::string_view AFieldName);
  static bool IsSinglePriceField(std::string_view AFieldName);
  static bool IsAmountField(std::string_view AFieldName);
  static bool IsSupplierField(std::string_view AFieldName);
  static bool IsOfferField(std::string_view AFieldName);
  static bool IsBilledField(std::string_view AFieldName);
  static bool IsBuyField(std::string_view AFieldName);
  static bool IsInclField(std::string_view AFieldName);
  static bool IsExclField(std::string_view AFieldName);
  // The VAT-inclusive twin of a price field (document or local currency); "" when it has none.
  static std::string_view GetInclFieldName(std::string_view AFieldName);
  // The name without every "incl"; "" for a name without "incl".
  static std::string GetExclFieldName(std::string_view AFieldName);
  // The tax amount field of a total (excl or incl name, document currency); "" when none.
  static std::string_view GetTaxAmountFieldName(std::string_view AFieldName);

  // Price conversion with a VAT rate in percent (extended precision, not rounded). A rate of 0 or
  // less returns the price unchanged.
  static double CalculatePriceIncl(double PriceExcl, double TaxValue);
  static double CalculatePriceExcl(double PriceIncl, double TaxValue);
  // A money value rounded for AItem: by the currencies plug-in at the item's currency when the item
  // rounds by currency and has a storage, otherwise to two decimals with an exact half to even.
  static double RoundSalesValue(TCustomSalesItem* AItem, double AValue);
  // The rounding RoundSalesValue applies for one item, looked up once: for a run of values of
  // that item (a summation's write-back, a position's totals) that would otherwise ask the
  // currencies plug-in for every value. Good while the item's currency and settings stay as they
  // were.
  class TSalesRounding {
   public:
    explicit TSalesRounding(TCustomSalesItem* AItem);
    double operator()(double AValue) const;
    int32_t Decimals() const { return FDecimals; }

   private:
    int32_t FDecimals = 2;
  };
  // AValue converted between currency references (-1: the local currency) at the exchange-rate
  // date AExDateID; unrounded. Unchanged without an available currencies plug-in. Raises Exception
  // with the plug-in's error text when the conversion fails. The item must have a storage.
  double ConvertCurrencyValue(int64_t AFromCurrency, int64_t AToCurrency, double AValue, int64_t AExDateID);

  // Supplier planning.
  TSalesPositionSupplierOrderState SupplierOrderState();
  // True when a direct child position takes part in supplier planning.
  bool HasSupplierPlaningChild();
  // Sets the three supplier dates of ADestination from the planning children of AContainer: a
  // date is set to the latest one when every planning child has it, else cleared.
  void ReCalcArticleSupplierPlaning(TCustomSalesItem* AContainer, TCustomSalesItem* ADestination);

  // Numbering, visibility and order of children.
  // Numbers the children of AParent (and below): numbered items get prefix + running number,
  // others an empty PosNo; every item gets the next AIntPosNo in pre-order.
  void NumberPositions(TCustomSalesItem* AParent, int32_t& ACounter, const std::string& APrefix, int32_t& AIntPosNo);
  // Numbers one child as both walks do: a numbered item gets APrefix + the next ACounter, others an
  // empty PosNo; every item the next AIntPosNo.
  static void NumberChild(TCustomSalesItem* AChild, int32_t& ACounter, const std::string& APrefix,
                          int32_t& AIntPosNo);
  // Sets VisibleOnReport and PriceVisibleOnReport of everything below AParent.
  void UpdateReportVisibility(TCustomSalesItem* AParent, bool AParentChildsVisible);
  // Both walks at once (visibility, then number, of each item in pre-order), as UpdateReportVisibility
  // and NumberPositions from AParent would write them, renewing only what changed: an item whose
  // own inputs did not change (NoteLayoutChanged), below which nothing changed, and which the walk
  // reaches with the counters, prefix and visibility it was left with last time, is skipped with
  // its subtree. ARootVATVisible: whether the VAT totals at the top are shown (the document's
  // BaseVATVisible).
  // AAsBefore: AParent is reached with the state it was reached with last time (then its children
  // before the first changed one are not looked at, nor those after the last changed one).
  void RenewLayout(TCustomSalesItem* AParent, int32_t& ACounter, const std::string& APrefix, int32_t& AIntPosNo,
                   bool AParentChildsVisible, bool ARootVATVisible, bool AAsBefore);
  // A value the item's own visibility or number depends on changed (ASelf), or its children list
  // did: the next RenewLayout renews the item (or looks below it), and its owners look below them.
  void NoteLayoutChanged(bool ASelf);
  // Whether RenewLayout would renew anything below this item.
  bool LayoutChangedBelow() const { return FLayoutBelowChanged; }
  void ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) override;
  // Moves aligned children to the top or the bottom, VAT totals last (by rate). Does nothing when
  // neither the children list nor a child's value the order depends on changed since the last
  // time (the children stand in that order already).
  void AlignChildPositions();
  // A child's type, settings, alignment, description or VAT rate changed: the next
  // AlignChildPositions orders the children again.
  void NoteAlignmentFieldChanged() { FAlignmentFieldChanged = true; }
  // The fields NoteAlignmentFieldChanged is for.
  static bool IsAlignmentField(TFieldNameID AField);
  // The alignment of a group under its calculation lock whose kept child sums say that only VAT
  // totals move: done without walking every child; false (nothing done) for any other case.
  bool AlignVATTotalsOnly();
  // Runs the sub-total calculation of every direct child of AContainer that is a sub-total.
  void ReCalcSubTotals(TCustomSalesItem* AContainer);
  // Adds the positions below AContainer whose type is in ATypes to AList. With
  // ASkipSellChildPriceArticles, articles selling their children's prices are not added and
  // articles without it are not descended into.
  static void CollectPositionsByType(TCustomSalesItem* AContainer, TSalesPositionItemList& AList,
                                     TOrderPartTypes ATypes, bool ARecursive, bool ASkipSellChildPriceArticles);

  std::string PosNo() { return GetPosNo(); }
  void SetPosNo(const std::string& AValue) { DoSetPosNo(AValue); }
  double IntPosNo();
  void SetIntPosNo(double AValue);
  bool VisibleOnReport();
  void SetVisibleOnReport(bool AValue);
  bool PriceVisibleOnReport();
  void SetPriceVisibleOnReport(bool AValue);

  // Workload type UIDs (the lines of "workloadtypeuids"), made on first use.
  TSalesStringList& WorkLoadCalcTypeUIDList();
  bool HasWorkLoadUIDs();

  // Publication of a saved top-level document (all its items that are sources) to the plug-ins.
  void PublishWorkLoadSources();
  void PublishLiquidityForecastSources();

  // Virtual operations, in slot order.
  virtual bool IsSupplierPlaningItem() { return false; }
  virtual std::string GetPosNo() { return {}; }
  virtual void DoSetPosNo(const std::string& AValue) {}
  virtual std::string GetWorkLoadKeyFieldName() { return {}; }
  virtual std::string GetLiquidityForecastKeyFieldName() { return GetWorkLoadKeyFieldName(); }
  virtual bool IsWorkLoadSource() { return true; }
  virtual bool IsLiquidityForecastSource() { return true; }
  virtual bool IsTotalPriceField(std::string_view AFieldName) { return TotalPriceFields().Contains(AFieldName); }
  virtual bool IsDisplayVisible(bool AShowVirtual) { return true; }
  // Closes one LockCalculation (and its update bracket). The flags are for subclasses that
  // recalculate when the outermost lock goes.
  virtual void UnLockCalculation(bool AForceReCalc, bool AFullReCalc);
  virtual Variant GetDisplayValue(std::string_view AFieldName);
  virtual void SetValueByDisplayValue(std::string_view AFieldName, const Variant& AValue);
  virtual bool IsPosNoItem() { return false; }
  virtual bool UseOwnChildPosNo() { return false; }
  virtual bool HideChildsOnReport() { return false; }
  virtual bool HideOnReport() { return false; }
  virtual bool RoundByCurrency() { return false; }
  virtual int64_t CurrencyDBID() { return -1; }

  // Overrides.
  void EndSave() override;
  void DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) override;

  // One reference count for every view of the object.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    return TSalesPersistentObjectBase::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TSalesPersistentObjectBase::_AddRef(); }
  int32_t _Release() override { return TSalesPersistentObjectBase::_Release(); }

  // The data-item operations the source views share with the persistent object's views.
  TStringData Get_LiquidityDisplayName() override { return TSalesPersistentObjectBase::Get_LiquidityDisplayName(); }
  TVariantData Get_ValueByName(const TStringData& AName) override {
    return TSalesPersistentObjectBase::Get_ValueByName(AName);
  }
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityParent() override {
    return TSalesPersistentObjectBase::Get_LiquidityParent();
  }
  IntfPtr<ILiquidityForecastSourceItem> Get_LiquiditySourceItem() override {
    return TSalesPersistentObjectBase::Get_LiquiditySourceItem();
  }
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChild(int32_t AIndex) override {
    return TSalesPersistentObjectBase::Get_LiquidityChild(AIndex);
  }
  int32_t Get_ChildCount() override { return TSalesPersistentObjectBase::Get_ChildCount(); }
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChildByName(const TStringData& AName) override {
    return TSalesPersistentObjectBase::Get_LiquidityChildByName(AName);
  }
  TStringData Get_WorkLoadDisplayName() override { return TSalesPersistentObjectBase::Get_WorkLoadDisplayName(); }
  IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadParent() override {
    return TSalesPersistentObjectBase::Get_WorkLoadParent();
  }
  IntfPtr<IWorkLoadSourceItem> Get_WorkLoadSourceItem() override {
    return TSalesPersistentObjectBase::Get_WorkLoadSourceItem();
  }
  IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadChild(int32_t AIndex) override {
    return TSalesPersistentObjectBase::Get_WorkLoadChild(AIndex);
  }

  // ILiquidityForecastSourceItem
  TStringData Get_LiquidityKeyFieldName() override { return StrToStringData(GetLiquidityForecastKeyFieldName()); }
  int64_t Get_DBID() override { return DBID(); }
  TStringData Get_CalcTypeUID() override;
  TStringData Get_StorageName() override { return StrToStringData(std::string(GetStorageName())); }
  void Do_RepublishLiquidity() override { PublishLiquidityForecastSources(); }

  // IWorkLoadSourceItem
  TStringData Get_WorkLoadKeyFieldName() override { return StrToStringData(GetWorkLoadKeyFieldName()); }
  int32_t Get_UIDCount() override { return WorkLoadCalcTypeUIDList().Count(); }
  TStringData Get_UID(int32_t AIndex) override;
  void Do_RepublishWorkLoad() override { PublishWorkLoadSources(); }

 protected:
  ~TCustomSalesItem() override;
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

  // Reloads the workload UID list from "workloadtypeuids" without writing it back.
  void ReloadWorkLoadUIDList();
  bool WorkLoadUIDListCreated() const { return FWorkLoadCalcTypeUIDList != nullptr; }

  // The value of a field (defining it); shorthand for the model's reads and writes.
  TRecordFieldValue* Field(TFieldNameID AFieldName) { return GetValueByName(AFieldName); }
  // The same through the storage position the value had at the last look-up (APosition, kept by
  // the caller; checked against the name, so a removed or re-added value is found again): for
  // the few fields every step of a calculation walk reads.
  // Without ADefine, a missing value is not defined and the answer is null.
  TRecordFieldValue* FieldAt(TFieldNameID AFieldName, int32_t& APosition, bool ADefine = true) {
    const TRecordData& data = RecordData();
    if (APosition >= 0 && APosition < data.PositionCount())
      if (TRecordFieldValue* value = data.AtPosition(APosition); value && value->FieldNameID() == AFieldName)
        return value;
    return FindFieldAt(AFieldName, APosition, ADefine);
  }
  // FieldAt when the kept position does not hold the value.
  TRecordFieldValue* FindFieldAt(TFieldNameID AFieldName, int32_t& APosition, bool ADefine);
  // A number field's value; 0 when it does not convert.
  static double FloatOf(const TRecordFieldValue* AValue) {
    const Variant& value = AValue->AsVariant();
    return value.Type() == varDouble ? value.AsDoubleRaw() : AValue->AsFloat();
  }
  // An integer field's value; 0 when it does not convert.
  static int64_t IntegerOf(const TRecordFieldValue* AValue) {
    const Variant& value = AValue->AsVariant();
    return value.Type() == varInt64 ? value.AsInt64Raw() : AValue->AsInt64();
  }

 private:
  int32_t FCalculationLockCount = 0;
  bool FCalculationPending = false;
  std::unique_ptr<TSalesStringList> FWorkLoadCalcTypeUIDList;
  int32_t FWorkLoadTypeUIDListLock = 0;
  TFieldNameIDList FChangeLockedFields;
  int32_t FLockChildAutoPosCount = 0;
  // The change count of the children list when the children were last aligned, and whether a
  // child's value the alignment reads changed since.
  uint64_t FAlignedListChangeCount = ~uint64_t{0};
  bool FAlignmentFieldChanged = true;
  // What RenewLayout reached the item with and left it with, and what changed since.
  struct TLayoutEntry {
    int32_t Counter = -1;
    int32_t IntPosNo = -1;
    bool ChildsVisible = false;
    bool ChildPricesVisible = false;
    bool OwnerUSTDetail = false;
    bool RootVATVisible = false;
    std::string Prefix;
    bool operator==(const TLayoutEntry&) const = default;
  };
  TLayoutEntry FLayoutEntry;
  int32_t FLayoutExitCounter = 0;
  int32_t FLayoutExitIntPosNo = 0;
  bool FLayoutSelfChanged = true;
  bool FLayoutBelowChanged = true;
  // The first and last index of the children changed since the last renewal (a range that covers
  // them; first above last: none).
  int32_t FLayoutFirstChanged = 0;
  int32_t FLayoutLastChanged = INT32_MAX;
  void NoteLayoutChildChanged(int32_t AIndex);
};

// LockCalculation(false) ... UnLockCalculation(false, false) as a scope (the bracket of every
// internal recalculation).
class TCalculationLock {
 public:
  explicit TCalculationLock(TCustomSalesItem* AItem, bool APendingInitState = false, bool AForceReCalc = false,
                            bool AFullReCalc = false)
      : FItem(AItem), FForceReCalc(AForceReCalc), FFullReCalc(AFullReCalc) {
    FItem->LockCalculation(APendingInitState);
  }
  ~TCalculationLock() noexcept(false);
  TCalculationLock(const TCalculationLock&) = delete;
  TCalculationLock& operator=(const TCalculationLock&) = delete;

 private:
  TCustomSalesItem* FItem;
  bool FForceReCalc;
  bool FFullReCalc;
  int FExceptions = std::uncaught_exceptions();
};

// AObject as a T (a persistent class with its own ClassInfo), or null. Decided by the class value
// (the hot paths ask it for every position); Debug builds check it against dynamic_cast.
template <class T>
T* ClassCast(TCustomPersistentObject* AObject) {
  T* result = AObject && AObject->ClassType().InheritsFrom(T::ClassInfo) ? static_cast<T*>(AObject) : nullptr;
  assert(result == dynamic_cast<T*>(AObject));
  return result;
}

// The sales item behind a persistent object, or null.
TCustomSalesItem* AsSalesItem(TCustomPersistentObject* AObject);

}  // namespace qx
