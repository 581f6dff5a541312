/*
 * Holds the pricing groundwork shared by sales headers and positions. Field names carry the rules:
 * tables and name parts tie a net field to its incl. twin, its tax amount and its local-currency
 * twin, and the price methods work on plain numbers. Rounding, currency conversion and VAT rates
 * depend on the storage, which hands out the services and may be absent. Calculation locks nest
 * and each one also holds an update open. Supplier dates are condensed from child positions into
 * one state and three dates.
 */
#include "model/custom_sales_item.h"

#include <algorithm>
#include <array>
#include <exception>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/rounding.h"
#include "host/scope_guard.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/workload.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// TotalPriceFields() adds the local-currency twin of each name, so a field entered here is covered
// in both currencies.
constexpr std::array<const char*, 14> kTotalPriceFieldNames = {
    "pricetot",         "pricetotincl",         "pricetotsale", "pricetotsaleincl",
    "pricebuytotoffer", "pricebuytotofferincl", "pricebuytot",  "pricebuytotincl",
    "pricetotbilled",   "pricetotbilledincl",   "taxamount",    "taxamountsale",
    "taxamountbilled",  "taxamountbuy"};

struct TPriceFieldNames {
  const char* Excl;
  const char* Incl;
  const char* TaxAmount;  // "" for none
};

// The row number is shared with TLocalCurrencyInclNames, which keeps the twins of row i at index
// i. An empty tax name means that no tax amount is stored for the pair.
constexpr std::array<TPriceFieldNames, 8> kPriceFieldMap = {{
    {"price", "priceincl", ""},
    {"pricesale", "pricesaleincl", ""},
    {"pricetot", "pricetotincl", "taxamount"},
    {"pricetotsale", "pricetotsaleincl", "taxamountsale"},
    {"pricebuy", "pricebuyincl", ""},
    {"pricebuytotoffer", "pricebuytotofferincl", ""},
    {"pricebuytot", "pricebuytotincl", "taxamountbuy"},
    {"pricetotbilled", "pricetotbilledincl", "taxamountbilled"},
}};

// The local-currency names of the incl twins, formed once with the host's naming function.
struct TLocalCurrencyInclNames {
  // The size has to match kPriceFieldMap, because the constructor fills one entry for each of its
  // rows.
  std::array<std::string, 8> Excl;
  std::array<std::string, 8> Incl;
  TLocalCurrencyInclNames() {
    for (size_t i = 0; i < kPriceFieldMap.size(); ++i) {
      Excl[i] = GetLocalCurrencyFieldName(kPriceFieldMap[i].Excl);
      Incl[i] = GetLocalCurrencyFieldName(kPriceFieldMap[i].Incl);
    }
  }
};

const TLocalCurrencyInclNames& local_incl_names() {
  // Built once on first use and kept until the program ends; GetInclFieldName() returns views into
  // these strings.
  static const TLocalCurrencyInclNames names;
  return names;
}

bool contains(std::string_view AText, std::string_view APart) { return AText.find(APart) != std::string_view::npos; }

bool one_of(std::string_view AName, std::initializer_list<std::string_view> ANames) {
  return std::find(ANames.begin(), ANames.end(), AName) != ANames.end();
}

// The document-currency name of a local-currency twin, without allocating; "" for other names.
std::string_view document_currency_name(std::string_view AName) {
  // A name consisting of the suffix alone gives "" because the size must be greater. The result
  // points into AName and is valid only as long as that text is.
  const std::string_view suffix = kLocalCurrencySuffix;
  if (AName.size() > suffix.size() && AName.substr(AName.size() - suffix.size()) == suffix)
    return AName.substr(0, AName.size() - suffix.size());
  return {};
}

}  // namespace

constinit const TCustomDBPersistentObjectClass TCustomSalesItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TCustomSalesItem>("TCustomSalesItem", &TSalesPersistentObjectBase::ClassInfo,
                                                         {.StorageName = "",
                                                          .StorageParentField = "",
                                                          .StorageParentTreeField = "",
                                                          .SourceGlobalRecordUIDField = "sourceglobalrecuid"});

TCustomSalesItem::TCustomSalesItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                   int32_t AInsertPositionIndex)
    : TSalesPersistentObjectBase(AOwner, AStorage, AInsertPositionIndex) {}

TCustomSalesItem::~TCustomSalesItem() = default;

// Builds the static tables ahead of the first calculation; each call creates its table if it does
// not exist yet.
void TCustomSalesItem::ClassInitialize() {
  TotalPriceFields();
  TotalSumFields();
  local_incl_names();
}

const TFieldNameSet& TCustomSalesItem::TotalPriceFields() {
  static const TFieldNameSet fields = [] {
    TFieldNameSet set;
    for (const char* name : kTotalPriceFieldNames) set.Add(name);
    // A second loop, so all document-currency names come before the local ones in the set's order.
    for (const char* name : kTotalPriceFieldNames) set.Add(GetLocalCurrencyFieldName(name));
    return set;
  }();
  return fields;
}

const TFieldNameSet& TCustomSalesItem::TotalSumFields() {
  static const TFieldNameSet fields = [] {
    TFieldNameSet set;
    const TFieldNameSet& prices = TotalPriceFields();
    for (int32_t i = 0; i < prices.Count(); ++i) set.Add(prices.Name(i));
    // Weights and amounts are summed like prices but have no local-currency twin, so they are
    // added by hand.
    for (const char* name : {"weighttotaloffer", "weighttotalsale", "amount", "amountorder"}) set.Add(name);
    return set;
  }();
  return fields;
}

// Narrows the inherited storage to the sales one. Null without a storage, which callers here test
// before they ask for a service.
TSalesQXDBPersistentStorage* TCustomSalesItem::Storage() const {
  TCustomPersistentStorage* storage = TCustomPersistentObject::Storage();
  return storage ? storage->As<TSalesQXDBPersistentStorage>() : nullptr;
}

// Each interface is a base with its own address inside the object, so the cast to that base must
// come before the pointer is stored as void.
bool TCustomSalesItem::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == ILiquidityForecastSourceItem::IID) {
    *AObj = static_cast<ILiquidityForecastSourceItem*>(this);
    return true;
  }
  if (AIID == IWorkLoadSourceItem::IID) {
    *AObj = static_cast<IWorkLoadSourceItem*>(this);
    return true;
  }
  return TSalesPersistentObjectBase::DoQueryInterface(AIID, AObj);
}

void TCustomSalesItem::LockCalculation(bool ACalculationPendingInitState) {
  // Only the outermost lock sets the pending flag; the argument of a nested lock is ignored, so it
  // cannot wipe out a calculation already noted. BeginUpdate() runs on each call to pair with the
  // EndUpdate() of each unlock.
  if (FCalculationLockCount++ == 0) FCalculationPending = ACalculationPendingInitState;
  BeginUpdate();
}

void TCustomSalesItem::UnLockCalculation(bool AForceReCalc, bool AFullReCalc) {
  // Lowered before EndUpdate(), so whatever the end of the update sets off already sees this lock
  // released.
  --FCalculationLockCount;
  EndUpdate();
}

// A destructor is noexcept by default, and an exception from the unlock would end the program;
// noexcept(false) lets it reach the caller.
TCalculationLock::~TCalculationLock() noexcept(false) {
  RunClosingStep(FExceptions, [this] { FItem->UnLockCalculation(FForceReCalc, FFullReCalc); });
}

TCustomSalesItem* AsSalesItem(TCustomPersistentObject* AObject) { return ClassCast<TCustomSalesItem>(AObject); }

bool TCustomSalesItem::IsTotalSumField(std::string_view AFieldName) { return TotalSumFields().Contains(AFieldName); }

// Lists unit prices in document currency only; their local-currency twins answer false.
bool TCustomSalesItem::IsSinglePriceField(std::string_view AFieldName) {
  return one_of(AFieldName, {"price", "priceincl", "pricesale", "pricesaleincl", "pricebuy", "pricebuyincl"});
}

bool TCustomSalesItem::IsAmountField(std::string_view AFieldName) {
  return one_of(AFieldName, {"amount", "amountorder", "amountfactor", "amountfactororder"});
}

bool TCustomSalesItem::IsSupplierField(std::string_view AFieldName) {
  return one_of(AFieldName, {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"});
}

bool TCustomSalesItem::IsOfferField(std::string_view AFieldName) {
  if (AFieldName == "amount" || AFieldName == "taxamount") return true;
  // Buying prices need "offer" in the name: "pricebuytotoffer" is one, "pricebuytot" is not. Other
  // names count unless they contain "sale" or "bill", so a name that is no price at all also
  // answers true and callers must pass price or amount fields.
  if (AFieldName.starts_with("pricebuy")) return contains(AFieldName, "offer");
  return !contains(AFieldName, "sale") && !contains(AFieldName, "bill");
}

bool TCustomSalesItem::IsBilledField(std::string_view AFieldName) {
  // Compares whole names, since a search for "billed" would also accept "billedpercent".
  // Local-currency twins are recognized after their suffix is cut off.
  if (one_of(AFieldName, {"pricetotbilled", "pricetotbilledincl", "taxamountbilled"})) return true;
  const std::string_view document_name = document_currency_name(AFieldName);
  return !document_name.empty() && one_of(document_name, {"pricetotbilled", "pricetotbilledincl", "taxamountbilled"});
}

bool TCustomSalesItem::IsBuyField(std::string_view AFieldName) { return contains(AFieldName, "buy"); }
bool TCustomSalesItem::IsInclField(std::string_view AFieldName) { return contains(AFieldName, "incl"); }
// The plain opposite of IsInclField(), so it is also true for fields without an incl. twin, such
// as "amount".
bool TCustomSalesItem::IsExclField(std::string_view AFieldName) { return !contains(AFieldName, "incl"); }

// "pricetot" gives "pricetotincl", and a local-currency name gives the local twin of the same row.
// Empty for unknown names and for names that are already incl. The views point to static text, so
// they stay valid after AFieldName is gone.
std::string_view TCustomSalesItem::GetInclFieldName(std::string_view AFieldName) {
  for (size_t i = 0; i < kPriceFieldMap.size(); ++i)
    if (AFieldName == kPriceFieldMap[i].Excl) return kPriceFieldMap[i].Incl;
  const std::string_view document_name = document_currency_name(AFieldName);
  if (document_name.empty()) return {};
  const TLocalCurrencyInclNames& local = local_incl_names();
  for (size_t i = 0; i < kPriceFieldMap.size(); ++i)
    if (document_name == kPriceFieldMap[i].Excl) return local.Incl[i];
  return {};
}

// Works on the text alone, without the table: "pricetotsaleincl" becomes "pricetotsale", and a
// currency suffix behind "incl" is kept. Empty when there is nothing to remove.
std::string TCustomSalesItem::GetExclFieldName(std::string_view AFieldName) {
  if (!contains(AFieldName, "incl")) return {};
  std::string name;
  name.reserve(AFieldName.size());
  for (size_t i = 0; i < AFieldName.size();) {
    // Near the end compare() looks only at the characters left, so a short rest is unequal and is
    // copied.
    if (AFieldName.compare(i, 4, "incl") == 0) {
      i += 4;
    } else {
      name += AFieldName[i++];
    }
  }
  return name;
}

// Net and incl. names share one tax field. Empty both for a pair without a tax amount and for a
// name outside the table, local-currency names included.
std::string_view TCustomSalesItem::GetTaxAmountFieldName(std::string_view AFieldName) {
  for (const TPriceFieldNames& names : kPriceFieldMap)
    if (AFieldName == names.Excl || AFieldName == names.Incl) return names.TaxAmount;
  return {};
}

double TCustomSalesItem::CalculatePriceIncl(double PriceExcl, double TaxValue) {
  // Written as a negation so that NaN, like zero and negative rates, returns the price unchanged.
  if (!(TaxValue > 0)) return PriceExcl;
  const long double excl = PriceExcl;
  // For 20 at 19 %: 20 / 100 * 19 + 20 = 23.8. The result is not rounded; callers do that with
  // TSalesRounding.
  return static_cast<double>(excl / 100 * TaxValue + excl);
}

double TCustomSalesItem::CalculatePriceExcl(double PriceIncl, double TaxValue) {
  if (!(TaxValue > 0)) return PriceIncl;
  const long double incl = PriceIncl;
  // Takes the contained tax out again: 119 at 19 % is 119 - 119 / 119 * 19 = 100.
  return static_cast<double>(incl - incl / (static_cast<long double>(TaxValue) + 100) * TaxValue);
}

// Looks up the currency's decimals on every call; for many values of one item, keep a
// TSalesRounding and reuse it.
double TCustomSalesItem::RoundSalesValue(TCustomSalesItem* AItem, double AValue) {
  return TSalesRounding(AItem)(AValue);
}

TCustomSalesItem::TSalesRounding::TSalesRounding(TCustomSalesItem* AItem) {
  // Without an item, with currency rounding off or without a storage, FDecimals keeps its default.
  if (AItem && AItem->RoundByCurrency())
    if (TSalesQXDBPersistentStorage* storage = AItem->Storage())
      FDecimals = TCurrenciesPlugin::CurrencyDecimals(storage->Currencies().get(), AItem->CurrencyDBID(), true);
}

// Ties go to the even digit: with two decimals 0.125 becomes 0.12 and 0.375 becomes 0.38.
double TCustomSalesItem::TSalesRounding::operator()(double AValue) const { return RoundHalfToEven(AValue, FDecimals); }

// Returns a field's value with its storage position. With ADefine the value comes from Field(),
// otherwise from a lookup that may find nothing, giving null and -1.
TRecordFieldValue* TCustomSalesItem::FindFieldAt(TFieldNameID AFieldName, int32_t& APosition, bool ADefine) {
  const TRecordData& data = RecordData();
  TRecordFieldValue* value = ADefine ? Field(AFieldName) : data.Find(AFieldName);
  if (!value) {
    APosition = -1;
    return nullptr;
  }
  // The enumeration index is the storage position while no value was removed.
  APosition = data.IndexOf(AFieldName);
  // Trusts the index only if that position really holds this value; after a removal the two can
  // differ, and the loop below searches by pointer. APosition stays -1 if that fails too, even
  // though a value is returned.
  if (APosition >= 0 && data.AtPosition(APosition) == value) return value;
  APosition = -1;
  for (int32_t p = data.PositionCount() - 1; p >= 0; --p)
    if (data.AtPosition(p) == value) {
      APosition = p;
      break;
    }
  return value;
}

double TCustomSalesItem::ConvertCurrencyValue(int64_t AFromCurrency, int64_t AToCurrency, double AValue,
                                              int64_t AExDateID) {
  TSalesQXDBPersistentStorage* storage = Storage();
  QXAssert(storage != nullptr, "ConvertCurrencyValue needs a storage", kSalesModelUnit);
  IntfPtr<IExtFuncPluginCurrencies> currencies = storage->Currencies();
  // Without a currency service the amount passes through unconverted.
  if (!currencies) return AValue;
  // The service takes a currency that is not set (0 or less) as the local one, as the client's
  // GetRealCurrencyDBID does.
  double value = AValue;
  double rate = 0.0;
  // A failed conversion throws the service's own message, so an amount in the wrong currency is
  // never returned as a result.
  if (!currencies->Do_ConvertCurrency(AFromCurrency, AToCurrency, value, rate, AExDateID, true))
    throw Exception(StringDataToStr(currencies->Get_LastErrorText()));
  return value;
}

TSalesPositionSupplierOrderState TCustomSalesItem::SupplierOrderState() {
  if (!IsSupplierPlaningItem()) return ssosIrrelevant;
  // Tested from the last stage back to the first, so a ship date decides even when the earlier
  // dates are missing.
  if (IsDateSet(Field(sf::kSupplierShipDate)->AsDateTime())) return ssosShiped;
  if (IsDateSet(Field(sf::kSupplierConfirmedShipDate)->AsDateTime())) return ssosShipDateConfirmed;
  if (IsDateSet(Field(sf::kSupplierOrdered)->AsDateTime())) return ssosOrdered;
  return ssosOrderPending;
}

bool TCustomSalesItem::HasSupplierPlaningChild() {
  // A group knows from its kept child sums when no child may be planned.
  if (TSalesPositionItem* group = AsSalesPosition(this))
    if (group->SalesPositionModes().Contains(spmTotalChildPrices) &&
        group->SyncChildSums().CountOf(TSalesPositionChildSums::kSupplierPlanning) == 0)
      return false;
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(GetChild(i)))
      if (child->IsSupplierPlaningItem()) return true;
  return false;
}

// A date is reached only when every planned child has it, and then the latest one counts. Children
// ordered on 1 and 5 March give 5 March; if one of them has no order date, the destination's is
// cleared.
void TCustomSalesItem::ReCalcArticleSupplierPlaning(TCustomSalesItem* AContainer, TCustomSalesItem* ADestination) {
  const TFieldNameID fields[3] = {sf::kSupplierOrdered, sf::kSupplierConfirmedShipDate, sf::kSupplierShipDate};
  bool complete[3] = {true, true, true};
  TDateTime latest[3] = {MinDateTime, MinDateTime, MinDateTime};
  bool any = false;
  for (int32_t i = 0; i < AContainer->ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(AContainer->GetChild(i));
    if (!child || !child->IsSupplierPlaningItem()) continue;
    any = true;
    for (int f = 0; f < 3; ++f) {
      const TDateTime date = child->Field(fields[f])->AsDateTime();
      if (IsDateSet(date))
        latest[f] = std::max(latest[f], date);
      else
        complete[f] = false;
    }
  }
  // The flags start as true, so without a planned child they would wrongly report every stage as
  // complete.
  if (!any) complete[0] = complete[1] = complete[2] = false;
  // Shipped without a confirmed date counts as confirmed on the ship date.
  if (complete[2] && !complete[1]) {
    complete[1] = true;
    // A confirmed date that some child does have is kept; the latest ship date steps in only when
    // no child has one.
    if (!IsDateSet(latest[1])) latest[1] = latest[2];
  }
  for (int f = 0; f < 3; ++f) {
    TRecordFieldValue* value = ADestination->Field(fields[f]);
    if (complete[f] && IsDateSet(latest[f]))
      value->SetAsDateTime(latest[f]);
    else
      value->SetAsVariant(Variant::Null());
  }
}

Variant TCustomSalesItem::GetDisplayValue(std::string_view AFieldName) {
  // In this class the displayed value is the stored one, and SetValueByDisplayValue() is its exact
  // counterpart.
  return GetValueByName(AFieldName)->AsVariant();
}

void TCustomSalesItem::SetValueByDisplayValue(std::string_view AFieldName, const Variant& AValue) {
  GetValueByName(AFieldName)->SetAsVariant(AValue);
}

void TCustomSalesItem::DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) {
  TSalesPersistentObjectBase::DoValueChanged(AObject, ARecordFieldValue);
  // Reacts only to this object's own tax rate id, not to changes reported for other objects.
  // During loading the stored rate must stay, even if the rate behind the id has changed since.
  // The rate written below is another field, so it does not start a second lookup.
  if (AObject != this || IsLoading() || IsSaveing() || ARecordFieldValue->FieldNameID() != sf::kTaxRateID) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  // Without the accounting service the previous rate stays in place.
  if (IntfPtr<IExtFuncPluginFibu> fibu = storage->FibuPlugin()->GetFibu())
    Field(sf::kTaxRate)->SetAsFloat(fibu->Get_VATRate(ARecordFieldValue->AsInt64()));
}

}  // namespace qx
