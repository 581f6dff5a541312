#include "host/services/currencies.h"

#include <cmath>

#include "db/database.h"
#include "host/rounding.h"
#include "host_context.h"
#include "plugin/plugin_host.h"

namespace qx {
namespace {

constexpr int kDefaultDecimals = 2;

std::string DateText(TDateTime ADate) { return DateTimeToISO(DateOf(ADate)); }

}  // namespace

TCurrenciesPlugin::TCurrenciesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginCurrencies::IID) {}
TCurrenciesPlugin::~TCurrenciesPlugin() = default;

IntfPtr<IExtFuncPluginCurrencies> TCurrenciesPlugin::GetCurrencies() { return GetPluginAs<IExtFuncPluginCurrencies>(); }

int64_t TCurrenciesPlugin::GetRealCurrencyDBID(int64_t ACurrencyDBID) {
  if (ACurrencyDBID > 0) return ACurrencyDBID;
  IntfPtr<IExtFuncPluginCurrencies> currencies = GetCurrencies();
  return currencies ? currencies->Get_LocalCurrencyID() : ACurrencyDBID;
}

double TCurrenciesPlugin::RoundCurrency(double AValue, int64_t ACurrencyDBID, bool ARoundUp, bool AResolveCurrency) {
  int32_t decimals = kDefaultDecimals;
  if (IntfPtr<IExtFuncPluginCurrencies> currencies = GetCurrencies()) {
    const int64_t currency =
        ACurrencyDBID > 0 || !AResolveCurrency ? ACurrencyDBID : currencies->Get_LocalCurrencyID();
    if (!currencies->Get_CurrencyDecimals(currency, decimals)) decimals = kDefaultDecimals;
  }
  return ARoundUp ? RoundAwayFromZero(AValue, decimals) : RoundHalfToEven(AValue, decimals);
}

TCurrenciesService::TCurrenciesService(THostContext& AContext) : FContext(AContext) {}
TCurrenciesService::~TCurrenciesService() = default;

bool TCurrenciesService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginCurrencies>::DoQueryInterface(AIID, AObj);
}

int64_t TCurrenciesService::Get_ExchangeRateDateID(TDateTime ADate) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare(
      "SELECT id FROM currency_rates WHERE ratedate < ? ORDER BY ratedate DESC, id DESC LIMIT 1");
  query.Reset();
  query.Bind(1, Variant(DateOf(ADate).Value + 1.0));
  const int64_t id = query.Step() ? query.ColumnInt64(0) : 0;
  query.Reset();
  return id;
}

int64_t TCurrenciesService::Get_LocalCurrencyID() {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT id FROM currencies ORDER BY islocal = 1 DESC, id LIMIT 1");
  query.Reset();
  const int64_t id = query.Step() ? query.ColumnInt64(0) : -1;
  query.Reset();
  return id;
}

bool TCurrenciesService::Get_CurrencyDecimals(int64_t ACurrencyID, int32_t& ADecimals) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare("SELECT decimals FROM currencies WHERE id = ?");
  query.Reset();
  query.Bind(1, Variant(static_cast<long long>(ACurrencyID)));
  bool found = query.Step();
  if (found) ADecimals = query.ColumnIsNull(0) ? kDefaultDecimals : static_cast<int32_t>(query.ColumnInt64(0));
  query.Reset();
  return found;
}

bool TCurrenciesService::RateOf(int64_t ACurrencyID, TDateTime ADate, double& ARate) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& currency = database.Prepare("SELECT code, islocal FROM currencies WHERE id = ?");
  currency.Reset();
  currency.Bind(1, Variant(static_cast<long long>(ACurrencyID)));
  if (!currency.Step()) {
    currency.Reset();
    SetLastError("unknown currency " + std::to_string(ACurrencyID));
    return false;
  }
  const std::string code = VarToStr(currency.Column(0));
  const bool local = VarToIntDef(currency.Column(1), 0) == 1;
  currency.Reset();
  if (local) {
    ARate = 1.0;
    return true;
  }
  db::Statement& rate = database.Prepare(
      "SELECT rate FROM currency_rates WHERE curid = ? AND ratedate < ? ORDER BY ratedate DESC, id DESC LIMIT 1");
  rate.Reset();
  rate.Bind(1, Variant(static_cast<long long>(ACurrencyID)));
  rate.Bind(2, Variant(DateOf(ADate).Value + 1.0));
  const bool found = rate.Step();
  const double value = found ? VarToFloatDef(rate.Column(0), 0.0) : 0.0;
  rate.Reset();
  if (!found || !(value > 0.0) || !std::isfinite(value)) {
    SetLastError("no exchange rate of " + code + " on " + DateText(ADate));
    return false;
  }
  ARate = value;
  return true;
}

bool TCurrenciesService::Do_ConvertCurrency(int64_t AFromCurrencyID, int64_t AToCurrencyID, double& AValue,
                                            double& ARate, int64_t AExDateID, bool AUseLatestRate) {
  {
    std::lock_guard lock(FLock);
    ++FConversionCount;
  }
  SetLastError({});
  const int64_t from = AFromCurrencyID > 0 ? AFromCurrencyID : Get_LocalCurrencyID();
  const int64_t to = AToCurrencyID > 0 ? AToCurrencyID : Get_LocalCurrencyID();
  if (from == to) {
    int32_t decimals = 0;
    if (!Get_CurrencyDecimals(from, decimals)) {
      SetLastError("unknown currency " + std::to_string(from));
      return false;
    }
    ARate = 1.0;
    return true;
  }
  TDateTime date;
  {
    db::Database& database = FContext.Database();
    std::lock_guard db_lock(database.Mutex());
    db::Statement& query = database.Prepare("SELECT ratedate FROM currency_rates WHERE id = ?");
    query.Reset();
    query.Bind(1, Variant(static_cast<long long>(AExDateID)));
    const bool found = AExDateID > 0 && query.Step() && !query.ColumnIsNull(0);
    if (found) date = TDateTime(VarToFloatDef(query.Column(0), 0.0));
    query.Reset();
    if (!found) {
      SetLastError("unknown exchange-rate date " + std::to_string(AExDateID));
      return false;
    }
  }
  double from_rate = 0.0;
  double to_rate = 0.0;
  if (!RateOf(from, date, from_rate) || !RateOf(to, date, to_rate)) return false;
  AValue = AValue / from_rate * to_rate;
  ARate = to_rate / from_rate;
  return true;
}

TStringData TCurrenciesService::Get_LastErrorText() {
  std::lock_guard lock(FLock);
  auto it = FLastErrors.find(std::this_thread::get_id());
  return StrToStringData(it == FLastErrors.end() ? std::string() : it->second);
}

void TCurrenciesService::SetLastError(std::string AText) {
  std::lock_guard lock(FLock);
  if (AText.empty())
    FLastErrors.erase(std::this_thread::get_id());
  else
    FLastErrors[std::this_thread::get_id()] = std::move(AText);
}

int TCurrenciesService::ConversionCount() const {
  std::lock_guard lock(FLock);
  return FConversionCount;
}

IntfPtr<TCurrenciesService> RegisterCurrenciesService(THostContext& AContext) {
  IntfPtr<TCurrenciesService> service(new TCurrenciesService(AContext));
  AContext.Plugins().RegisterService("currencies", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
