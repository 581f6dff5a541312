#include "model/custom_sales_item.h"

#include <algorithm>
#include <array>
#include <exception>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/rounding.h"
#include "host/services/currencies.h"
#include "host/services/fibu.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/workload.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

namespace {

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
  static const TLocalCurrencyInclNames names;
  return names;
}

bool contains(std::string_view AText, std::string_view APart) { return AText.find(APart) != std::string_view::npos; }

bool one_of(std::string_view AName, std::initializer_list<std::string_view> ANames) {
  return std::find(ANames.begin(), ANames.end(), AName) != ANames.end();
}

// The document-currency name of a local-currency twin, without allocating; "" for other names.
std::string_view document_currency_name(std::string_view AName) {
  const std::string_view suffix = kLocalCurrencySuffix;
  if (AName.size() > suffix.size() && AName.substr(AName.size() - suffix.size()) == suffix)
    return AName.substr(0, AName.size() - suffix.size());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lists of lines

int32_t TSalesStringList::IndexOf(std::string_view AValue) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == AValue) return static_cast<int32_t>(i);
  return -1;
}

int32_t TSalesStringList::Add(std::string AValue) {
  FItems.push_back(std::move(AValue));
  Changed();
  return Count() - 1;
}

void TSalesStringList::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("list index out of bounds (" + std::to_string(AIndex) + ")");
  FItems.erase(FItems.begin() + AIndex);
  Changed();
}

void TSalesStringList::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

std::string TSalesStringList::Text() const {
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += '\n';
    text += FItems[i];
  }
  return text;
}

void TSalesStringList::SetText(std::string_view AText) {
  FItems = SplitLines(AText);
  Changed();
}

std::vector<std::string> TSalesStringList::SplitLines(std::string_view AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AText.size();
    lines.emplace_back(AText.substr(start, end - start));
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

void TSalesStringList::Changed() {
  if (FOnChange) FOnChange();
}

// ---------------------------------------------------------------------------------------------
// Class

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

void TCustomSalesItem::ClassInitialize() {
  TotalPriceFields();
  TotalSumFields();
  local_incl_names();
}

const TFieldNameSet& TCustomSalesItem::TotalPriceFields() {
  static const TFieldNameSet fields = [] {
    TFieldNameSet set;
    for (const char* name : kTotalPriceFieldNames) set.Add(name);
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
    for (const char* name : {"weighttotaloffer", "weighttotalsale", "amount", "amountorder"}) set.Add(name);
    return set;
  }();
  return fields;
}

TSalesQXDBPersistentStorage* TCustomSalesItem::Storage() const {
  return dynamic_cast<TSalesQXDBPersistentStorage*>(TSalesPersistentObjectBase::Storage());
}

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

// ---------------------------------------------------------------------------------------------
// Calculation lock

void TCustomSalesItem::LockCalculation(bool ACalculationPendingInitState) {
  if (FCalculationLockCount++ == 0) FCalculationPending = ACalculationPendingInitState;
  BeginUpdate();
}

void TCustomSalesItem::UnLockCalculation(bool AForceReCalc, bool AFullReCalc) {
  --FCalculationLockCount;
  EndUpdate();
}

TCalculationLock::~TCalculationLock() noexcept(false) {
  if (std::uncaught_exceptions() > FExceptions) {
    try {
      FItem->UnLockCalculation(FForceReCalc, FFullReCalc);
    } catch (...) {
    }
    return;
  }
  FItem->UnLockCalculation(FForceReCalc, FFullReCalc);
}

TCustomSalesItem* AsSalesItem(TCustomPersistentObject* AObject) { return ClassCast<TCustomSalesItem>(AObject); }

// ---------------------------------------------------------------------------------------------
// Field classification

bool TCustomSalesItem::IsTotalSumField(std::string_view AFieldName) { return TotalSumFields().Contains(AFieldName); }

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
  if (AFieldName.starts_with("pricebuy")) return contains(AFieldName, "offer");
  return !contains(AFieldName, "sale") && !contains(AFieldName, "bill");
}

bool TCustomSalesItem::IsBilledField(std::string_view AFieldName) {
  if (one_of(AFieldName, {"pricetotbilled", "pricetotbilledincl", "taxamountbilled"})) return true;
  const std::string_view document_name = document_currency_name(AFieldName);
  return !document_name.empty() && one_of(document_name, {"pricetotbilled", "pricetotbilledincl", "taxamountbilled"});
}

bool TCustomSalesItem::IsBuyField(std::string_view AFieldName) { return contains(AFieldName, "buy"); }
bool TCustomSalesItem::IsInclField(std::string_view AFieldName) { return contains(AFieldName, "incl"); }
bool TCustomSalesItem::IsExclField(std::string_view AFieldName) { return !contains(AFieldName, "incl"); }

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

std::string TCustomSalesItem::GetExclFieldName(std::string_view AFieldName) {
  if (!contains(AFieldName, "incl")) return {};
  std::string name;
  name.reserve(AFieldName.size());
  for (size_t i = 0; i < AFieldName.size();) {
    if (AFieldName.compare(i, 4, "incl") == 0) {
      i += 4;
    } else {
      name += AFieldName[i++];
    }
  }
  return name;
}

std::string_view TCustomSalesItem::GetTaxAmountFieldName(std::string_view AFieldName) {
  for (const TPriceFieldNames& names : kPriceFieldMap)
    if (AFieldName == names.Excl || AFieldName == names.Incl) return names.TaxAmount;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Prices, rounding, currencies

double TCustomSalesItem::CalculatePriceIncl(double PriceExcl, double TaxValue) {
  if (!(TaxValue > 0)) return PriceExcl;
  const long double excl = PriceExcl;
  return static_cast<double>(excl / 100 * TaxValue + excl);
}

double TCustomSalesItem::CalculatePriceExcl(double PriceIncl, double TaxValue) {
  if (!(TaxValue > 0)) return PriceIncl;
  const long double incl = PriceIncl;
  return static_cast<double>(incl - incl / (static_cast<long double>(TaxValue) + 100) * TaxValue);
}

double TCustomSalesItem::RoundSalesValue(TCustomSalesItem* AItem, double AValue) {
  if (AItem && AItem->RoundByCurrency())
    if (TSalesQXDBPersistentStorage* storage = AItem->Storage())
      return storage->CurrenciesPlugin()->RoundCurrency(AValue, AItem->CurrencyDBID(), false, true);
  return RoundHalfToEven(AValue, 2);
}

TRecordFieldValue* TCustomSalesItem::FindFieldAt(TFieldNameID AFieldName, int32_t& APosition, bool ADefine) {
  const TRecordData& data = RecordData();
  TRecordFieldValue* value = ADefine ? Field(AFieldName) : data.Find(AFieldName);
  if (!value) {
    APosition = -1;
    return nullptr;
  }
  // The enumeration index is the storage position while no value was removed.
  APosition = data.IndexOf(AFieldName);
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
  IntfPtr<IExtFuncPluginCurrencies> currencies = storage->CurrenciesPlugin()->GetCurrencies();
  if (!currencies) return AValue;
  // As the client's GetRealCurrencyDBID, without looking the plug-in up again.
  const int64_t from = AFromCurrency > 0 ? AFromCurrency : currencies->Get_LocalCurrencyID();
  const int64_t to = AToCurrency > 0 ? AToCurrency : currencies->Get_LocalCurrencyID();
  double value = AValue;
  double rate = 0.0;
  if (!currencies->Do_ConvertCurrency(from, to, value, rate, AExDateID, true))
    throw Exception(StringDataToStr(currencies->Get_LastErrorText()));
  return value;
}

// ---------------------------------------------------------------------------------------------
// Supplier planning

TSalesPositionSupplierOrderState TCustomSalesItem::SupplierOrderState() {
  if (!IsSupplierPlaningItem()) return ssosIrrelevant;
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
  if (!any) complete[0] = complete[1] = complete[2] = false;
  // Shipped without a confirmed date counts as confirmed on the ship date.
  if (complete[2] && !complete[1]) {
    complete[1] = true;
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

// ---------------------------------------------------------------------------------------------
// Numbering, visibility, order of children

double TCustomSalesItem::IntPosNo() { return Field(sf::kIntPosNo)->AsFloat(); }
void TCustomSalesItem::SetIntPosNo(double AValue) { Field(sf::kIntPosNo)->SetAsFloat(AValue); }

bool TCustomSalesItem::VisibleOnReport() { return (Field(sf::kVisibleMode)->AsInteger() & 1) == 0; }
void TCustomSalesItem::SetVisibleOnReport(bool AValue) {
  TRecordFieldValue* mode = Field(sf::kVisibleMode);
  mode->SetAsInteger(AValue ? (mode->AsInteger() & ~1) : (mode->AsInteger() | 1));
}

bool TCustomSalesItem::PriceVisibleOnReport() { return (Field(sf::kVisibleMode)->AsInteger() & 2) == 0; }
void TCustomSalesItem::SetPriceVisibleOnReport(bool AValue) {
  TRecordFieldValue* mode = Field(sf::kVisibleMode);
  mode->SetAsInteger(AValue ? (mode->AsInteger() & ~2) : (mode->AsInteger() | 2));
}

void TCustomSalesItem::NumberPositions(TCustomSalesItem* AParent, int32_t& ACounter, const std::string& APrefix,
                                       int32_t& AIntPosNo) {
  TCalculationLock lock(this);
  const bool own_range = AParent->UseOwnChildPosNo();
  int32_t counter = own_range ? 0 : ACounter;
  const std::string prefix = own_range ? APrefix + std::to_string(ACounter) + "." : APrefix;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
    TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i));
    if (!child) continue;
    if (child->IsPosNoItem()) {
      ++counter;
      child->SetPosNo(prefix + std::to_string(counter));
    } else {
      child->SetPosNo({});
    }
    ++AIntPosNo;
    child->SetIntPosNo(AIntPosNo);
    NumberPositions(child, counter, prefix, AIntPosNo);
  }
  if (!own_range) ACounter = counter;
}

void TCustomSalesItem::UpdateReportVisibility(TCustomSalesItem* AParent, bool AParentChildsVisible) {
  TCalculationLock lock(this);
  const bool childs_visible = AParentChildsVisible && !AParent->HideChildsOnReport();
  TSalesPositionItem* parent_position = AsSalesPosition(AParent);
  const bool child_prices_visible = !(parent_position && parent_position->HasSetting(optHideChildPrices));
  for (int32_t i = 0; i < AParent->ChildCount(); ++i) {
    TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i));
    if (!child) continue;
    child->SetVisibleOnReport(childs_visible && !child->HideOnReport() && child->IsDisplayVisible(false));
    TSalesPositionItem* position = AsSalesPosition(child);
    child->SetPriceVisibleOnReport(child_prices_visible && position && !position->HasSetting(optHidePrices));
    UpdateReportVisibility(child, childs_visible);
  }
}

bool TCustomSalesItem::IsAlignmentField(TFieldNameID AField) {
  return AField == sf::kArticleType || AField == sf::kPartSettingsID || AField == sf::kPosAlignment ||
         AField == sf::kDescr || AField == sf::kTaxRate;
}

void TCustomSalesItem::NoteLayoutChildChanged(int32_t AIndex) {
  if (AIndex < 0) AIndex = 0;
  FLayoutFirstChanged = std::min(FLayoutFirstChanged, AIndex);
  FLayoutLastChanged = std::max(FLayoutLastChanged, AIndex);
}

void TCustomSalesItem::NoteLayoutChanged(bool ASelf) {
  bool was_changed = FLayoutSelfChanged || FLayoutBelowChanged;
  if (ASelf)
    FLayoutSelfChanged = true;
  else
    FLayoutBelowChanged = true;
  // Each owner hears which child changed, up to the first owner that knew of a change already.
  TCustomSalesItem* child = this;
  while (!was_changed) {
    TCustomSalesItem* owner = AsSalesItem(child->Owner());
    if (!owner) break;
    owner->NoteLayoutChildChanged(owner->GetChildIndex(child));
    was_changed = owner->FLayoutSelfChanged || owner->FLayoutBelowChanged;
    owner->FLayoutBelowChanged = true;
    child = owner;
  }
}

void TCustomSalesItem::ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {
  if (!AItem) {
    FLayoutFirstChanged = 0;
    FLayoutLastChanged = INT32_MAX;
  } else {
    // The changed children after an insertion stand one further on.
    if (AAdded && FLayoutLastChanged >= AIndex && FLayoutLastChanged < INT32_MAX) ++FLayoutLastChanged;
    NoteLayoutChildChanged(AIndex);
  }
  NoteLayoutChanged(false);
}

void TCustomSalesItem::RenewLayout(TCustomSalesItem* AParent, int32_t& ACounter, const std::string& APrefix,
                                   int32_t& AIntPosNo, bool AParentChildsVisible, bool ARootVATVisible,
                                   bool AAsBefore) {
  TCalculationLock lock(this);
  const bool own_range = AParent->UseOwnChildPosNo();
  int32_t counter = own_range ? 0 : ACounter;
  const std::string prefix = own_range ? APrefix + std::to_string(ACounter) + "." : APrefix;
  const bool childs_visible = AParentChildsVisible && !AParent->HideChildsOnReport();
  TSalesPositionItem* parent_position = AsSalesPosition(AParent);
  TLayoutEntry entry;
  entry.ChildsVisible = childs_visible;
  entry.ChildPricesVisible = !(parent_position && parent_position->HasSetting(optHideChildPrices));
  entry.OwnerUSTDetail = parent_position && parent_position->IsUSTDetailSubTotal();
  entry.RootVATVisible = ARootVATVisible;
  entry.Prefix = prefix;
  const int32_t count = AParent->ChildCount();
  const int32_t first_changed = AParent->FLayoutFirstChanged;
  const int32_t last_changed = AParent->FLayoutLastChanged;
  AParent->FLayoutFirstChanged = INT32_MAX;
  AParent->FLayoutLastChanged = -1;
  // The state after the last child: what the last child was left with.
  auto last_exit = [&]() -> TCustomSalesItem* {
    for (int32_t i = count - 1; i >= 0; --i)
      if (TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i))) return child;
    return nullptr;
  };
  int32_t start = 0;
  // Reached as before, the children before the first changed one are as they were: the walk goes
  // on from what the one before it was left with.
  if (AAsBefore && first_changed > 0 && first_changed <= count) {
    for (int32_t i = first_changed - 1; i >= 0; --i)
      if (TCustomSalesItem* before = AsSalesItem(AParent->GetChild(i))) {
        counter = before->FLayoutExitCounter;
        AIntPosNo = before->FLayoutExitIntPosNo;
        break;
      }
    start = first_changed;
  }
  for (int32_t i = start; i < count; ++i) {
    TCustomSalesItem* child = AsSalesItem(AParent->GetChild(i));
    if (!child) continue;
    entry.Counter = counter;
    entry.IntPosNo = AIntPosNo;
    const bool as_before = child->FLayoutEntry == entry;
    if (as_before && !child->FLayoutSelfChanged && !child->FLayoutBelowChanged) {
      // Nothing changed after this one either: the level ends as the last child was left.
      if (AAsBefore && i > last_changed) {
        if (TCustomSalesItem* last = last_exit()) {
          counter = last->FLayoutExitCounter;
          AIntPosNo = last->FLayoutExitIntPosNo;
        }
        break;
      }
      counter = child->FLayoutExitCounter;
      AIntPosNo = child->FLayoutExitIntPosNo;
      continue;
    }
    const bool renew_child = !as_before || child->FLayoutSelfChanged;
    child->FLayoutEntry = entry;
    child->SetVisibleOnReport(childs_visible && !child->HideOnReport() && child->IsDisplayVisible(false));
    TSalesPositionItem* position = AsSalesPosition(child);
    child->SetPriceVisibleOnReport(entry.ChildPricesVisible && position && !position->HasSetting(optHidePrices));
    if (child->IsPosNoItem()) {
      ++counter;
      child->SetPosNo(prefix + std::to_string(counter));
    } else {
      child->SetPosNo({});
    }
    ++AIntPosNo;
    child->SetIntPosNo(AIntPosNo);
    RenewLayout(child, counter, prefix, AIntPosNo, childs_visible, ARootVATVisible, !renew_child);
    child->FLayoutExitCounter = counter;
    child->FLayoutExitIntPosNo = AIntPosNo;
    child->FLayoutSelfChanged = false;
    child->FLayoutBelowChanged = false;
  }
  if (!own_range) ACounter = counter;
}

void TCustomSalesItem::AlignChildPositions() {
  if (!ChildsLoaded() || FLockChildAutoPosCount != 0) return;
  if (!FAlignmentFieldChanged && FAlignedListChangeCount == Childs().ChangeCount()) return;
  if (AlignVATTotalsOnly()) {
    FAlignedListChangeCount = Childs().ChangeCount();
    FAlignmentFieldChanged = false;
    return;
  }
  UpdateBracket update(this);
  // Noted before the bracket ends, which may set off changes that need another alignment; and only
  // under a calculation lock, since otherwise a move recalculates the document, which may change
  // the children meanwhile.
  const bool locked = IsCalculationLocked();
  TScopeExit note_aligned([this, locked] {
    if (!locked || std::uncaught_exceptions() > 0) return;
    FAlignedListChangeCount = Childs().ChangeCount();
    FAlignmentFieldChanged = false;
  });
  TSalesPositionItemList text_blocks, vat_totals, virtual_totals, aligned;
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(GetChild(i));
    if (!child) continue;
    const TOrderPartType type = child->PositionType();
    if (type == optTextBlock) {
      if (child->OrderPartAlignment() != opalNone) text_blocks.Add(child);
    } else if (type == optVirtualVATTotal) {
      vat_totals.Add(child);
    } else if (child->SalesPositionModes().Contains(spmVirtualTotal)) {
      virtual_totals.Add(child);
    } else if (child->OrderPartAlignment() != opalNone) {
      aligned.Add(child);
    }
  }
  vat_totals.Sort("taxrate");
  aligned.Sort("descr");
  // A move can start a recalculation that aligns this item again; the moves below already do it.
  TCountGuard unlock(FLockChildAutoPosCount);
  // A move may start a recalculation of the document that deletes listed positions (VAT totals):
  // they are kept until the moves are done, and only those still here are moved.
  TKeptPositionList kept;
  for (TSalesPositionItemList* list : {&aligned, &vat_totals, &virtual_totals, &text_blocks})
    for (TSalesPositionItem* position : *list) kept.Add(position);
  // Children already in their aligned order leave the tree's shape as it was.
  TCustomPersistentObjectList::TShapeScope shape(Childs());
  auto move_by_alignment = [this](TSalesPositionItemList& AList) {
    for (TSalesPositionItem* position : AList) {
      if (position->Owner() != this) continue;
      const TOrderPartAlignment alignment = position->OrderPartAlignment();
      if (alignment == opalTop)
        position->MoveTo(this, mtpFirst);
      else if (alignment == opalBottom)
        position->MoveTo(this, mtpLast);
    }
  };
  move_by_alignment(aligned);
  for (TSalesPositionItem* position : vat_totals)
    if (position->Owner() == this) position->MoveTo(this, mtpLast);
  move_by_alignment(virtual_totals);
  move_by_alignment(text_blocks);
}

bool TCustomSalesItem::AlignVATTotalsOnly() {
  TSalesPositionItem* group = AsSalesPosition(this);
  if (!group || !IsCalculationLocked() || !group->SalesPositionModes().Contains(spmTotalChildPrices)) return false;
  TSalesPositionChildSums& kept = group->SyncChildSums();
  if (kept.CountOf(TSalesPositionChildSums::kAligned) > 0) return false;
  // Only the VAT totals move (to the end, by rate); they stand near the end, after the children
  // added since they were last moved there.
  const int32_t vat_count = kept.CountOf(TSalesPositionChildSums::kVATTotal);
  TSalesPositionItemList vat_totals;
  std::vector<TSalesPositionItem*> found;
  for (int32_t i = ChildCount() - 1; i >= 0 && static_cast<int32_t>(found.size()) < vat_count; --i)
    if (TSalesPositionItem* child = AsSalesPosition(GetChild(i)); child && child->PositionType() == optVirtualVATTotal)
      found.push_back(child);
  if (static_cast<int32_t>(found.size()) != vat_count) return false;
  for (auto it = found.rbegin(); it != found.rend(); ++it) vat_totals.Add(*it);
  vat_totals.Sort("taxrate");
  bool in_place = true;
  for (int32_t k = 0; k < vat_totals.Count(); ++k)
    if (GetChild(ChildCount() - vat_totals.Count() + k) != vat_totals.Items(k)) in_place = false;
  if (in_place) return true;
  UpdateBracket update(this);
  TCountGuard unlock(FLockChildAutoPosCount);
  TKeptPositionList kept_positions;
  for (TSalesPositionItem* position : vat_totals) kept_positions.Add(position);
  TCustomPersistentObjectList::TShapeScope shape(Childs());
  for (TSalesPositionItem* position : vat_totals)
    if (position->Owner() == this) position->MoveTo(this, mtpLast);
  return true;
}

void TCustomSalesItem::ReCalcSubTotals(TCustomSalesItem* AContainer) {
  TCalculationLock lock(this);
  TKeptPositionList sub_totals;
  std::vector<int32_t> indexes;
  for (int32_t i = 0; i < AContainer->ChildCount(); ++i)
    if (TSalesPositionItem* child = AsSalesPosition(AContainer->GetChild(i)))
      if (child->SalesPositionModes().Contains(spmSubTotalPrices)) {
        sub_totals.Add(child);
        indexes.push_back(i);
      }
  for (int32_t i = 0; i < sub_totals.Count(); ++i) {
    TSalesPositionItem* sub_total = sub_totals.Items(i);
    if (sub_total->Owner() != AContainer) continue;
    sub_total->SetSiblingIndexHint(indexes[static_cast<size_t>(i)]);
    sub_total->ReCalcSubTotal();
  }
}

void TCustomSalesItem::CollectPositionsByType(TCustomSalesItem* AContainer, TSalesPositionItemList& AList,
                                              TOrderPartTypes ATypes, bool ARecursive,
                                              bool ASkipSellChildPriceArticles) {
  for (int32_t i = 0; i < AContainer->ChildCount(); ++i) {
    TSalesPositionItem* child = AsSalesPosition(AContainer->GetChild(i));
    if (!child) continue;
    const bool sells_child_prices = child->SalesPositionModes().Contains(spmSellChildPrices);
    const bool article = child->PositionType() == optArticel;
    if (ATypes.Contains(child->PositionType()) && !(ASkipSellChildPriceArticles && article && sells_child_prices))
      AList.Add(child);
    if (ARecursive && !(ASkipSellChildPriceArticles && article && !sells_child_prices))
      CollectPositionsByType(child, AList, ATypes, ARecursive, ASkipSellChildPriceArticles);
  }
}

// ---------------------------------------------------------------------------------------------
// Display access

Variant TCustomSalesItem::GetDisplayValue(std::string_view AFieldName) {
  return GetValueByName(AFieldName)->AsVariant();
}

void TCustomSalesItem::SetValueByDisplayValue(std::string_view AFieldName, const Variant& AValue) {
  GetValueByName(AFieldName)->SetAsVariant(AValue);
}

// ---------------------------------------------------------------------------------------------
// Workload type UIDs

TSalesStringList& TCustomSalesItem::WorkLoadCalcTypeUIDList() {
  if (!FWorkLoadCalcTypeUIDList) {
    FWorkLoadCalcTypeUIDList = std::make_unique<TSalesStringList>();
    ReloadWorkLoadUIDList();
    FWorkLoadCalcTypeUIDList->SetOnChange([this] {
      if (FWorkLoadTypeUIDListLock == 0) Field(sf::kWorkLoadTypeUIDs)->SetAsString(FWorkLoadCalcTypeUIDList->Text());
    });
  }
  return *FWorkLoadCalcTypeUIDList;
}

void TCustomSalesItem::ReloadWorkLoadUIDList() {
  if (!FWorkLoadCalcTypeUIDList) return;
  ++FWorkLoadTypeUIDListLock;
  try {
    FWorkLoadCalcTypeUIDList->SetText(Field(sf::kWorkLoadTypeUIDs)->AsString());
  } catch (...) {
    --FWorkLoadTypeUIDListLock;
    throw;
  }
  --FWorkLoadTypeUIDListLock;
}

bool TCustomSalesItem::HasWorkLoadUIDs() { return !Field(sf::kWorkLoadTypeUIDs)->AsString().empty(); }

TStringData TCustomSalesItem::Get_UID(int32_t AIndex) {
  TSalesStringList& list = WorkLoadCalcTypeUIDList();
  return AIndex >= 0 && AIndex < list.Count() ? StrToStringData(list.Strings(AIndex)) : TStringData();
}

TStringData TCustomSalesItem::Get_CalcTypeUID() {
  return StrToStringData(Field(sf::kLiqForecastCalcTypeUID)->AsString());
}

// ---------------------------------------------------------------------------------------------
// Publication

namespace {

// Runs its call when the scope ends; an error it raises is passed on unless another one is already
// on its way.
class TPublishEnd {
 public:
  explicit TPublishEnd(std::function<void()> ACall) : FCall(std::move(ACall)) {}
  ~TPublishEnd() noexcept(false) {
    if (std::uncaught_exceptions() > FExceptions) {
      try {
        FCall();
      } catch (...) {
      }
      return;
    }
    FCall();
  }

 private:
  std::function<void()> FCall;
  int FExceptions = std::uncaught_exceptions();
};

// Calls AFunc on every sales item of the tree in pre-order; an item for which ASource is false is
// skipped together with its subtree.
template <class FSource, class F>
void for_each_source(TCustomPersistentObject* ANode, FSource&& ASource, F&& AFunc) {
  TCustomSalesItem* item = AsSalesItem(ANode);
  if (!item || !ASource(item)) return;
  AFunc(item);
  for (int32_t i = 0; i < ANode->Childs().Count(); ++i) for_each_source(ANode->GetChild(i), ASource, AFunc);
}

}  // namespace

void TCustomSalesItem::PublishWorkLoadSources() {
  if (IsSaveing() || Owner() || !IsWorkLoadSource()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  IntfPtr<IExtFuncPluginWorkLoad> plugin = storage->WorkLoadPlugin()->GetWorkLoad();
  if (!plugin) return;
  TNamedVariantList keys;
  keys.Add(Variant(static_cast<long long>(DBID())), GetWorkLoadKeyFieldName());
  IntfPtr<INamedVariantListData> key_data(new TNamedVariantListData(&keys, false));
  IntfPtr<IWorkLoadPublishBatch> batch = plugin->Do_CreatePublishBatch(key_data.get());
  if (!batch) return;
  batch->Do_BeginPublish();
  TPublishEnd end([&] { batch->Do_EndPublish(); });
  for_each_source(
      this, [](TCustomSalesItem* AItem) { return AItem->IsWorkLoadSource(); },
      [&](TCustomSalesItem* AItem) { plugin->Do_PublishSourceItem(AItem, batch.get()); });
}

void TCustomSalesItem::PublishLiquidityForecastSources() {
  if (IsSaveing() || Owner() || !IsLiquidityForecastSource()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  IntfPtr<IExtFuncPluginLiquidityForecast> plugin = storage->LiquidityForecastPlugin()->GetLiquidityForecast();
  if (!plugin) return;
  TNamedVariantList keys;
  keys.Add(Variant(static_cast<long long>(DBID())), GetLiquidityForecastKeyFieldName());
  IntfPtr<INamedVariantListData> key_data(new TNamedVariantListData(&keys, false));
  IntfPtr<ILiquidityForecastPublishBatch> batch = plugin->Do_CreatePublishBatch(key_data.get());
  if (!batch) return;
  batch->Do_BeginPublish();
  TPublishEnd end([&] { batch->Do_EndPublish(); });
  for_each_source(
      this, [](TCustomSalesItem* AItem) { return AItem->IsLiquidityForecastSource(); },
      [&](TCustomSalesItem* AItem) { plugin->Do_PublishSourceItem(AItem, batch.get()); });
}

void TCustomSalesItem::EndSave() {
  TSalesPersistentObjectBase::EndSave();
  PublishWorkLoadSources();
  PublishLiquidityForecastSources();
}

// ---------------------------------------------------------------------------------------------
// Field changes

void TCustomSalesItem::DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) {
  TSalesPersistentObjectBase::DoValueChanged(AObject, ARecordFieldValue);
  if (AObject != this || IsLoading() || IsSaveing() || ARecordFieldValue->FieldNameID() != sf::kTaxRateID) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  if (IntfPtr<IExtFuncPluginFibu> fibu = storage->FibuPlugin()->GetFibu())
    Field(sf::kTaxRate)->SetAsFloat(fibu->Get_VATRate(ARecordFieldValue->AsInt64()));
}

}  // namespace qx
