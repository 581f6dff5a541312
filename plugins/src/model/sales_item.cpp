/*
 * Keeps the header of a sales document in step with its positions and bills. Field changes arrive
 * at DoValueChanged, which records and reports them, converts money fields to their twin in the
 * other currency and starts the recalculation the field calls for. The list of fields being
 * changed stops a write from answering itself, the calculation lock stops nested recalculations,
 * and FRenewingLayout keeps the layout walk from marking its own output as changed. A save runs
 * from BeginSave, which updates the stock state, to EndSave, which reports the modified fields or
 * undoes the bookings.
 */
#include "model/sales_item.h"

#include <exception>
#include <unordered_map>

#include "host/datetime.h"
#include "host/main_interface.h"
#include "host/rounding.h"
#include "host/scope_guard.h"
#include "host/services/currencies.h"
#include "model/bill_collection.h"
#include "model/sales_position_collection.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

// Constant-initialized, so it is ready before any dynamic initialization runs and the class infos
// below can point to it as their parent.
constinit const TCustomDBPersistentObjectClass TSalesItem::ClassInfo = TCustomDBPersistentObjectClass::Of<TSalesItem>(
    "TSalesItem", &TCustomSalesItem::ClassInfo, {.StorageName = "sales_sales"});

constinit const TCustomDBPersistentObjectClass TSalesTemplateItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesTemplateItem>("TSalesTemplateItem", &TSalesItem::ClassInfo);

constinit const TCustomDBPersistentObjectClass TSalesCollection::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesCollection>("TSalesCollection", &TCustomSalesItem::ClassInfo);

TSalesItem::TSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                       int32_t AInsertPositionIndex, bool AHasBills)
    : TCustomSalesItem(AOwner, AStorage, AInsertPositionIndex) {
  // The order of creation is the contract: Positions() reads child 0 and Bills() child 1, so
  // nothing may be created under this object before or between the two.
  TSalesPositionCollection::Create(this, nullptr, -1);
  if (AHasBills) TBillCollection::Create(this, nullptr, -1);
}

TSalesPositionCollection* TSalesItem::Positions() const {
  return Childs().Count() > 0 ? ClassCast<TSalesPositionCollection>(GetChild(0)) : nullptr;
}

// Null for a document created without bills, so callers have to check.
TCustomSalesItem* TSalesItem::Bills() const { return Childs().Count() > 1 ? AsSalesItem(GetChild(1)) : nullptr; }

TSalesType TSalesItem::SalesType() {
  const int32_t type = Field(sf::kSaleType)->AsInteger();
  // A value other than bill or template reads as an order, so an unset or unknown type still gives
  // a valid enum value.
  return type == stBill || type == stTemplate ? static_cast<TSalesType>(type) : stOrder;
}

void TSalesItem::SetSalesType(TSalesType AValue) { Field(sf::kSaleType)->SetAsInteger(AValue); }

TVATCalcMode TSalesItem::VATCalcMode() {
  return Field(sf::kUstCalcType)->AsInteger() == vcmVATInclIsBase ? vcmVATInclIsBase : vcmVATExclIsBase;
}

void TSalesItem::SetVATCalcMode(TVATCalcMode AValue) { Field(sf::kUstCalcType)->SetAsInteger(AValue); }

bool TSalesItem::IsVATFreeSale() { return Field(sf::kNoVATForSale)->AsInteger() == 1; }

// The field stores the opposite: 0 means visible, and any other number hides the VAT.
bool TSalesItem::BaseVATVisible() { return Field(sf::kHideBaseVAT)->AsInteger() == 0; }

void TSalesItem::SetBaseVATVisible(bool AValue) { Field(sf::kHideBaseVAT)->SetAsInteger(AValue ? 0 : 1); }

bool TSalesItem::GetIsSubscriptionSalesItem() { return Field(sf::kSubscriptionTypeID)->AsInt64() > 0; }

bool TSalesItem::AllowDeleteOfBilledPositions() { return GetIsSubscriptionSalesItem() && !IsBillItem(); }

void TSalesItem::FullReCalcSales() {
  // The writes made during a recalculation come back through DoValueChanged and ExecuteChange;
  // with the lock held they find the calculation locked and do not start another one.
  if (IsCalculationLocked()) return;
  TCalculationLock lock(this);
  if (TSalesPositionCollection* positions = Positions()) positions->FullReCalcWithParents();
  PositionsReCalculated();
}

void TSalesItem::PositionsReCalculated() {
  TSalesPositionCollection* positions = Positions();
  // The report visibility and the numbers depend only on the shape of the position tree and on
  // the layout fields: they are renewed where either changed since, if anywhere.
  if (!positions || !positions->LayoutChangedBelow()) return;
  // While this count is above zero, NoteLayoutFieldChanged ignores the visibility and number
  // fields the walk writes itself; otherwise each walk would mark the layout as changed again.
  TCountGuard renewing(FRenewingLayout);
  int32_t counter = 0;
  int32_t int_pos_no = 0;
  const bool vat_visible = BaseVATVisible();
  // False on the first walk too, since an empty optional equals neither true nor false.
  const bool as_before = FLayoutRenewedWithVATVisible == vat_visible;
  // Emptied before the walk and set only after it: if RenewLayout throws, the next walk does not
  // take the half-renewed layout for one finished with the same VAT visibility.
  FLayoutRenewedWithVATVisible.reset();
  positions->RenewLayout(positions, counter, {}, int_pos_no, true, vat_visible, as_before);
  FLayoutRenewedWithVATVisible = vat_visible;
}

// Numbers the whole tree from zero whether or not the layout has changed, and leaves the report
// visibility alone, unlike PositionsReCalculated.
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

std::string TSalesItem::GetCaption() { return Field(sf::kTitle)->AsString(); }

std::string TSalesItem::GetDisplayName() { return Field(sf::kSalesNumber)->AsString(); }

TCustomDBPersistentObject* TSalesItem::GetChildByName(std::string_view AName) {
  if (AName == "Positions") return Positions();
  if (AName == "Bills") return Bills();
  return TCustomSalesItem::GetChildByName(AName);
}

namespace {

// The currencies plug-in client of a storage when the plug-in is available; null otherwise.
TCurrenciesPlugin* available_currencies(TSalesQXDBPersistentStorage* AStorage) {
  // A client is returned only for a storage that is not null, so a caller that gets one may use
  // the storage without a check of its own.
  if (!AStorage) return nullptr;
  TCurrenciesPlugin* client = AStorage->CurrenciesPlugin();
  return client->IsAvailable() ? client : nullptr;
}

// The billed amounts of one order position, summed over the bills.
struct TInclExclValue {
  double ValueIncl = 0.0;
  double ValueExcl = 0.0;
  double TaxAmount = 0.0;
};

}  // namespace

int64_t TSalesItem::GetBillAddressID() {
  // Only a negative id falls back to the customer: with billaddressid -1 and customerid 42 the
  // result is 42, while a billaddressid of 0 is returned as 0.
  const int64_t address = Field(sf::kBillAddressID)->AsInt64();
  return address >= 0 ? address : Field(sf::kCustomerID)->AsInt64();
}

int64_t TSalesItem::GetSellerID() { return Field(sf::kSellerID)->AsInt64(); }

int64_t TSalesItem::GetSalesCurrExDateID() {
  TRecordFieldValue* date = Field(sf::kCurrExDateID);
  // Looked up on first use and then kept in the field, so later conversions use the same date id.
  // The write runs through DoValueChanged and, unless the calculation is locked, leads to
  // ExchangeDateChanged. Without the plug-in the field's own value is returned, which may be 0 or
  // less.
  if (date->AsInt64() <= 0)
    if (TCurrenciesPlugin* client = available_currencies(Storage()))
      if (IntfPtr<IExtFuncPluginCurrencies> currencies = client->GetCurrencies())
        date->SetAsInt64(currencies->Get_ExchangeRateDateID(Now()));
  return date->AsInt64();
}

void TSalesItem::ReportFieldChanged(const std::string& AFieldName, TSaveStage ASaveStage) {
  if (TSalesQXDBPersistentStorage* storage = Storage()) storage->DoSalesFieldChanged(this, AFieldName, ASaveStage);
  if (FOnSalesFieldChanged) FOnSalesFieldChanged(this, this, AFieldName, ASaveStage);
}

bool TSalesItem::IsLayoutField(TFieldNameID AField) {
  return IsLayoutWalkOutput(AField) || AField == sf::kArticleType || AField == sf::kPartSettingsID ||
         AField == sf::kPriceDisplayMode || AField == sf::kHideBaseVAT;
}

bool TSalesItem::IsLayoutWalkOutput(TFieldNameID AField) {
  return AField == sf::kVisibleMode || AField == sf::kPosNo || AField == sf::kIntPosNo;
}

void TSalesItem::NoteLayoutFieldChanged(TCustomSalesItem* AItem, TFieldNameID AField) {
  // A walk output written from outside a walk, such as a position number set directly, still
  // counts as a layout change; the other layout fields count even during a walk.
  if (!IsLayoutField(AField) || (FRenewingLayout > 0 && IsLayoutWalkOutput(AField))) return;
  if (AItem != this) {
    AItem->NoteLayoutChanged(true);
  } else if (TSalesPositionCollection* positions = Positions()) {
    // "hidebasevat" shows or hides the VAT totals at the top.
    positions->NoteLayoutChanged(false);
  }
}

void TSalesItem::DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) {
  // A position tells it itself, before its own reactions renew the layout.
  if (AObject == this) NoteLayoutFieldChanged(this, ARecordFieldValue->FieldNameID());
  TCustomSalesItem::DoValueChanged(AObject, ARecordFieldValue);
  if (AObject != this) return;
  const TFieldNameID field = ARecordFieldValue->FieldNameID();
  // Runs on every way out from here, also while loading or saving, so FLoadedCurrencyID follows
  // the field even when no price is converted. It is the currency CurrencyChanged converts from.
  TScopeExit follow([this, ARecordFieldValue, active = field == sf::kCurID] {
    if (active) FLoadedCurrencyID = ARecordFieldValue->AsInt64();
  });
  if (IsLoading() || IsSaveing()) return;
  // Marks the field for the rest of the method. A reaction that writes the same field again ends
  // at the check below and is neither reported nor converted a second time.
  TFieldNameLock lock(ChangeLockedFields(), field);
  if (!lock.Added()) return;
  const std::string& name = TFieldNameTable::Name(field);
  // Each name is kept once, in the order of first change, for the reports before and after the
  // save.
  if (std::find(FModifiedFields.begin(), FModifiedFields.end(), name) == FModifiedFields.end())
    FModifiedFields.push_back(name);
  ReportFieldChanged(name, ssEditing);

  TSalesQXDBPersistentStorage* storage = Storage();
  // Header totals are left out because their local values are summed from the positions' twins,
  // not converted from the header.
  if (!TSalesPositionCollection::HeaderTotalFields().Contains(field) && storage &&
      storage->IsSalesCurrencyField(field)) {
    const bool local = IsLocalCurrencyFieldName(name);
    const TFieldNameID twin = TFieldNameTable::Intern(GetLocalCurrencyTwinFieldName(name));
    // Writing the twin re-enters this method for the twin, whose own twin is the field locked
    // above. This check ends it there; otherwise the value would be converted back and could
    // replace the entered one with a rounded one.
    if (ChangeLockedFields().Contains(twin)) return;
    const int64_t currency = CurrencyDBID();
    const int64_t date = Field(sf::kCurrExDateID)->AsInt64();
    // In these calls -1 stands for the local currency: a local field converts from -1 to the
    // document's currency, the other kind from the document's currency to -1.
    Field(twin)->SetAsFloat(local ? ConvertCurrencyValue(-1, currency, ARecordFieldValue->AsFloat(), date)
                                  : ConvertCurrencyValue(currency, -1, ARecordFieldValue->AsFloat(), date));
  } else if (!IsCalculationLocked()) {
    if (field == sf::kTaxRate || field == sf::kUstCalcType || field == sf::kNoVATForSale) {
      FullReCalcSales();
    } else if (field == sf::kCurID) {
      // CurrencyChanged still needs the previous currency and records the new one itself when it
      // is done.
      follow.Cancel();
      CurrencyChanged();
    } else if (field == sf::kCurrExDateID) {
      ExchangeDateChanged();
    }
  }
  if (field == sf::kHideBaseVAT)
    if (TSalesPositionCollection* positions = Positions()) positions->UpdateReportVisibility(positions, true);
}

void TSalesItem::CurrencyChanged() {
  const int64_t currency = Field(sf::kCurID)->AsInt64();
  // Declared before the lock and run on each exit, so the new currency is remembered even where
  // the method returns without converting.
  TScopeExit follow([this, currency] { FLoadedCurrencyID = currency; });
  if (IsCalculationLocked()) return;
  TCalculationLock lock(this);
  TCurrenciesPlugin* client = available_currencies(Storage());
  TSalesPositionCollection* positions = Positions();
  if (!client || !positions) return;
  // Clearing the date makes GetSalesCurrExDateID below fetch the one for today. Both writes change
  // "currexdateid", and only the calculation lock keeps them from starting ExchangeDateChanged in
  // the middle of the conversion.
  Field(sf::kCurrExDateID)->SetAsInt64(0);
  const int64_t from = client->GetRealCurrencyDBID(FLoadedCurrencyID);
  const int64_t to = client->GetRealCurrencyDBID(currency);
  const int64_t date = GetSalesCurrExDateID();
  positions->ReCalcToNewCurrency(from, to, date);
  PositionsReCalculated();
}

void TSalesItem::ExchangeDateChanged() {
  if (IsCalculationLocked()) return;
  TCalculationLock lock(this);
  TSalesPositionCollection* positions = Positions();
  if (!available_currencies(Storage()) || !positions) return;
  positions->ReCalcLocalCurrencyFields();
  // The local-currency sums of groups, sub-totals and the document follow their positions' twins;
  // the unit prices stay as entered (the first currency value of a new document sets the date,
  // maybe while its position is still being entered).
  positions->FullReCalcWithParents(false);
  PositionsReCalculated();
  // The header's own money fields (profit, shipping, weighted amount) keep their values in the
  // document's currency, so no change of theirs converts their twins at the new date: done here.
  TSalesQXDBPersistentStorage* storage = Storage();
  const int64_t currency = CurrencyDBID();
  const int64_t date = Field(sf::kCurrExDateID)->AsInt64();
  // The storage is not null here, since available_currencies has returned a client for it.
  for (TFieldNameID field : storage->SalesCurrencyFields()) {
    if (TSalesPositionCollection::HeaderTotalFields().Contains(field) || !GetIsValueDefined(field)) continue;
    // Held while the twin is written, so that the twin's own change does not convert back into
    // this field.
    TFieldNameLock converting(ChangeLockedFields(), field);
    if (!converting.Added()) continue;
    const TFieldNameID twin = TFieldNameTable::Intern(GetLocalCurrencyTwinFieldName(TFieldNameTable::Name(field)));
    if (ChangeLockedFields().Contains(twin)) continue;
    Field(twin)->SetAsFloat(ConvertCurrencyValue(currency, -1, Field(field)->AsFloat(), date));
  }
}

void TSalesItem::ExecuteChange(int32_t AChange, TCustomPersistentObject* AObject) {
  TCustomSalesItem::ExecuteChange(AChange, AObject);
  // A deletion within an update or a locked calculation starts no recalculation here, so code that
  // deletes in such a bracket has to recalculate itself.
  if (AChange == pocChildDeleted && !IsCalculationLocked() && !IsUpdating()) FullReCalcSales();
}

void TSalesItem::BeginSave() {
  // Read before the base call, which starts the saving state; only the outermost of nested saves
  // updates the stock.
  const bool outermost = !IsSaveing();
  TCustomSalesItem::BeginSave();
  if (!outermost) return;
  try {
    UpdateSalePositionsStockState(FStockStorageDirectory);
  } catch (...) {
    // Balances the base BeginSave above. The base method is called on purpose: inside a handler
    // the exception no longer counts as uncaught, so this class's EndSave would take the save for
    // a successful one and report its fields as saved.
    TCustomSalesItem::EndSave();
    FStockStorageDirectory.reset();
    throw;
  }
}

void TSalesItem::DoBeforeSave() {
  TCustomSalesItem::DoBeforeSave();
  Field(sf::kIntSalesVersion)->SetAsInteger(CurrentInternaleSalesVersion());
  if (!Storage()) return;
  // Loops over a copy, because a listener that changes another field could add to FModifiedFields
  // and invalidate the iteration.
  for (const std::string& name : std::vector<std::string>(FModifiedFields)) ReportFieldChanged(name, ssBeforeSave);
}

void TSalesItem::EndSave() {
  // A failed save is recognised by the exception still in flight, so EndSave has to be called by
  // stack unwinding, as from a guard's destructor, and not from a catch block.
  const bool failing = std::uncaught_exceptions() > 0;
  TCustomSalesItem::EndSave();
  if (IsSaveing()) return;
  // Runs on each exit below, after the pending stock update has used the directory. Only a failing
  // save takes its bookings back.
  TScopeExit free_directory([this, failing] {
    if (failing && FStockStorageDirectory) FStockStorageDirectory->UndoBookings();
    FStockStorageDirectory.reset();
  });
  // A save that failed has stored nothing: its fields stay modified and are not reported as saved.
  if (failing) return;
  if (TSalesQXDBPersistentStorage* storage = Storage()) {
    for (const std::string& name : std::vector<std::string>(FModifiedFields)) ReportFieldChanged(name, ssAfterSave);
    FModifiedFields.clear();
    if (FStockStatusCalcPending) {
      // A second save for the stock state left pending. The list of modified fields is already
      // empty, so the fields just reported are not announced again by it.
      UpdateSalePositionsStockState(FStockStorageDirectory);
      storage->Save(this, false);
    }
  } else {
    FModifiedFields.clear();
  }
}

void TSalesItem::Clear() {
  TCustomSalesItem::Clear();
  FModifiedFields.clear();
}

void TSalesItem::AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  TCustomSalesItem::AssignFrom(ASource, AApplySourceGlobalRecUID);
  if (TSalesPositionCollection* positions = Positions()) positions->FixupSourceAssignedReleatedUIDs(positions);
}

// Works in three passes: enter each order position with zero amounts, add what the bill positions
// charged to the position they came from, then write the sums back. The zero entries matter: a
// position whose bill was removed is reset to 0 instead of keeping its old amounts.
void TSalesItem::ReCalcBillTotal() {
  TSalesPositionCollection* positions = Positions();
  if (!positions) return;
  UpdateBracket update(this);
  std::unordered_map<std::string, TInclExclValue> billed;
  // Visits all positions below the root, but not the root itself, with a stack of its own instead
  // of recursion. A child that is not a position is skipped together with what lies below it.
  auto for_each_position = [](TCustomPersistentObject* ARoot, auto&& AFunc) {
    std::vector<TCustomPersistentObject*> stack{ARoot};
    while (!stack.empty()) {
      TCustomPersistentObject* node = stack.back();
      stack.pop_back();
      for (int32_t i = node->ChildCount() - 1; i >= 0; --i)
        if (TSalesPositionItem* child = AsSalesPosition(node->GetChild(i))) {
          AFunc(child);
          stack.push_back(child);
        }
    }
  };
  for_each_position(positions, [&](TSalesPositionItem* APosition) {
    const std::string uid = APosition->GlobalRecordUID();
    if (!uid.empty()) billed.emplace(uid, TInclExclValue{});
  });
  TCustomSalesItem* bills = Bills();
  const bool any_bill = bills && bills->ChildCount() > 0;
  double total_incl = 0.0, total_excl = 0.0, total_tax = 0.0;
  if (bills)
    for (int32_t b = 0; b < bills->ChildCount(); ++b) {
      auto* bill = dynamic_cast<TSalesItem*>(bills->GetChild(b));
      if (!bill || !bill->Positions()) continue;
      total_incl += bill->Field(sf::kPriceTotBilledIncl)->AsFloat();
      total_excl += bill->Field(sf::kPriceTotBilled)->AsFloat();
      total_tax += bill->Field(sf::kTotalBilledVATAmount)->AsFloat();
      for_each_position(bill->Positions(), [&](TSalesPositionItem* APosition) {
        // A bill position names the order position it was billed from; one that names none is
        // billed from no position.
        const std::string source = APosition->GetValueByName(sf::kSourceGlobalRecUID)->AsString();
        if (source.empty()) return;
        // Several bills for one position add up here. A source that is not in this order gets an
        // entry too, but the last pass never looks it up.
        TInclExclValue& value = billed[source];
        value.ValueIncl += APosition->GetValueByName(sf::kPriceTotBilledIncl)->AsFloat();
        value.ValueExcl += APosition->GetValueByName(sf::kPriceTotBilled)->AsFloat();
        value.TaxAmount += APosition->GetValueByName(sf::kTaxAmountBilled)->AsFloat();
      });
    }
  for_each_position(positions, [&](TSalesPositionItem* APosition) {
    const std::string uid = APosition->GlobalRecordUID();
    // Positions without a uid cannot be matched to a bill and keep their values.
    auto it = uid.empty() ? billed.end() : billed.find(uid);
    if (it == billed.end()) return;
    // Unlocked without the recalculation the writes below leave pending: the caller recalculates.
    TCalculationLock lock(APosition);
    // Declared after the lock, so it is destroyed first: the pending mark is gone before the lock
    // is released.
    TScopeExit settled([APosition] { APosition->SetCalculationPending(false); });
    // The percentage first: its reaction renews the billed values from it, and the bills' own
    // amounts, written after it, must win (a bill that charged 3.00 is not shown as 2.99).
    const double sale_incl = APosition->GetValueByName(sf::kPriceTotSaleIncl)->AsFloat();
    // Two bills of 30.00 and 20.00 on a position sold for 200.00 give 50 * 100 / 200 = 25.00
    // percent. A position sold for 0 gets 0, which avoids the division by zero.
    APosition->GetValueByName(sf::kBilledPercent)
        ->SetAsFloat(sale_incl == 0 ? 0.0 : RoundHalfToEven(it->second.ValueIncl * 100 / sale_incl, 2));
    APosition->GetValueByName(sf::kPriceTotBilledIncl)->SetAsFloat(it->second.ValueIncl);
    APosition->GetValueByName(sf::kPriceTotBilled)->SetAsFloat(it->second.ValueExcl);
    APosition->GetValueByName(sf::kTaxAmountBilled)->SetAsFloat(it->second.TaxAmount);
  });
  if (AllowDeleteOfBilledPositions()) {
    // Without bills these totals are 0; with bills they are written once more after the
    // recalculation below.
    Field(sf::kPriceTotBilledIncl)->SetAsFloat(total_incl);
    Field(sf::kPriceTotBilled)->SetAsFloat(total_excl);
    Field(sf::kTotalBilledVATAmount)->SetAsFloat(total_tax);
  }
  positions->FullReCalcArticle(true);
  // What the order shows billed is what its bills charged, not the sum of its positions' shares,
  // which rounds per rate differently from the bills' totals.
  if (any_bill) {
    Field(sf::kPriceTotBilledIncl)->SetAsFloat(total_incl);
    Field(sf::kPriceTotBilled)->SetAsFloat(total_excl);
    Field(sf::kTotalBilledVATAmount)->SetAsFloat(total_tax);
  }
  if (!any_bill) Field(sf::kBillDate)->SetAsVariant(Variant::Null());
}

void TSalesItem::SetOverallBilledPercent(double APercent) {
  UpdateBracket update(this);
  LockChildAutoPos();
  TScopeExit unlock([this] { UnLockChildAutoPos(); });
  // The children are collected before the first write, so a reaction that changes the child list
  // does not disturb the loop.
  std::vector<TCustomDBPersistentObject*> childs;
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (TCustomDBPersistentObject* child = GetChild(i)->AsDBPersistentObject()) childs.push_back(child);
  for (TCustomDBPersistentObject* child : childs)
    child->SetOverallFieldValue(sf::kBilledPercent.Name(), Variant(APercent), true);
}

// Header fields not written here keep their values. Without a storage the customer, the addresses
// and the user ids stay as well, whatever AKeepCustomer says.
void TSalesItem::ResetToNew(bool AKeepCustomer) {
  UpdateBracket update(this);
  const TDateTime now = Now();
  Field(sf::kCreaDate)->SetAsDateTime(now);
  Field(sf::kLastChangedTsp)->SetAsDateTime(now);
  if (TSalesQXDBPersistentStorage* storage = Storage()) {
    if (!AKeepCustomer) {
      Field(sf::kCustomerID)->SetAsInt64(-1);
      // A negative id makes GetBillAddressID follow the customer chosen later.
      Field(sf::kBillAddressID)->SetAsInt64(-1);
      Field(sf::kDeliveryAddressID)->SetAsInt64(-1);
    }
    IMainInterface* main = storage->MainInterface();
    // Without a main interface the creator, the last editor and the seller are set to 0.
    const int64_t user = main ? main->Get_CurrentUserID() : 0;
    Field(sf::kCreaID)->SetAsInt64(user);
    Field(sf::kLastChangedID)->SetAsInt64(Field(sf::kCreaID)->AsInt64());
    Field(sf::kSellerID)->SetAsInt64(user);
  }
  // Emptied before the percentage is reset, because SetOverallBilledPercent also writes to the
  // bills collection.
  if (TCustomSalesItem* bills = Bills()) bills->Clear();
  SetOverallBilledPercent(0);
}

}  // namespace qx
