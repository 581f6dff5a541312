/*
 * Converts amounts between currencies and answers questions about decimals, rates and the local
 * currency from the database. Plug-ins use the client class, which looks up the registered service
 * and falls back to defaults without it. The service caches its answers, failures included, and
 * drops them when the database's data stamp changes. A conversion holds the database's lock
 * throughout and checks that stamp once, so both its rates come from the same state of the tables.
 * Error texts are kept per thread under a separate lock.
 */
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "db/database.h"
#include "host/rounding.h"
#include "host/scope_guard.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/currencies_stand_in.h"
#include "services/scoped_statement.h"

namespace qx {
namespace {

// Used when there is no service, when the currency is unknown and when its decimals column is
// null.
constexpr int kDefaultDecimals = 2;

std::string DateText(TDateTime ADate) { return DateTimeToISO(DateOf(ADate)); }

// The rate of a currency on ADate, or why there is none (AError; empty when found). Call with the
// database's lock held.
void find_rate(db::Database& database, int64_t ACurrencyID, TDateTime ADate, double& ARate, std::string& AError) {
  std::string code;
  bool local = false;
  {
    TScopedStatement currency(database, "SELECT code, islocal FROM currencies WHERE id = ?", {IntValue(ACurrencyID)});
    if (!currency.Step()) {
      AError = "unknown currency " + std::to_string(ACurrencyID);
      return;
    }
    code = VarToStr(currency.Column(0));
    // Only the value 1 marks the local currency; null counts as not local.
    local = VarToIntDef(currency.Column(1), 0) == 1;
  }
  // The local currency is the base of all rates and needs no row in currency_rates. Other rates
  // therefore say how many units one local unit is worth.
  if (local) {
    ARate = 1.0;
    return;
  }
  bool found = false;
  double value = 0.0;
  {
    // The bound is the start of the next day, so a rate entered at any time on ADate still counts:
    // for 45000.75 the query takes rates before 45001. Without a rate on that day the latest
    // earlier one applies, and of two with equal dates the higher id.
    TScopedStatement rate(
        database,
        "SELECT rate FROM currency_rates WHERE curid = ? AND ratedate < ? ORDER BY ratedate DESC, id DESC LIMIT 1",
        {IntValue(ACurrencyID), Variant(DateOf(ADate).Value + 1.0)});
    found = rate.Step();
    value = found ? VarToFloatDef(rate.Column(0), 0.0) : 0.0;
  }
  // Written as a negated comparison so that NaN is refused too. Do_ConvertCurrency divides by the
  // rate and relies on it being positive and finite.
  if (!found || !(value > 0.0) || !std::isfinite(value)) {
    AError = "no exchange rate of " + code + " on " + DateText(ADate);
    return;
  }
  ARate = value;
}

}  // namespace

// What the currency tables answered, kept while no row of the connection changed, no transaction
// or savepoint was rolled back and no other connection committed (the database's data stamp
// unchanged), inside a host transaction as outside one. Guarded by the database's lock.
struct TCurrenciesService::TRatesCache {
  std::optional<uint64_t> Stamp;  // the database's data stamp the answers belong to
  // Empty until first asked; -1 is a kept answer too and means the table has no currencies.
  std::optional<int64_t> LocalCurrency;
  // Decimals of a currency; nullopt: unknown currency.
  std::unordered_map<int64_t, std::optional<int32_t>> Decimals;
  // The rate date of an exchange-rate date reference; nullopt: unknown reference.
  std::unordered_map<int64_t, std::optional<double>> RateDates;
  // Failures are kept with their text, so a repeated request reports the same error without
  // another query.
  struct TRate {
    bool Found = false;
    double Rate = 0.0;
    std::string Error;
  };
  // Keyed by currency and the full date value, so two times on one day make two entries.
  std::map<std::pair<int64_t, double>, TRate> Rates;
  // Checked already in the scope holding the database's lock (one conversion).
  bool Checked = false;
  // Leaves Stamp alone; ValidCache sets it right after clearing.
  void Clear() {
    LocalCurrency.reset();
    Decimals.clear();
    RateDates.clear();
    Rates.clear();
  }
};

// Call with the database's lock held, and keep holding it while using the result, since another
// thread could otherwise clear the cache.
TCurrenciesService::TRatesCache* TCurrenciesService::ValidCache(db::Database& ADatabase) {
  TRatesCache& cache = *FCache;
  if (cache.Checked) return &cache;
  const uint64_t stamp = ADatabase.DataStamp();
  // An empty Stamp differs from every number, so the first call also passes through here.
  if (cache.Stamp != stamp) {
    cache.Clear();
    cache.Stamp = stamp;
  }
  return &cache;
}

TCurrenciesPlugin::TCurrenciesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginCurrencies::IID) {}
TCurrenciesPlugin::~TCurrenciesPlugin() = default;

IntfPtr<IExtFuncPluginCurrencies> TCurrenciesPlugin::GetCurrencies() { return GetPluginAs<IExtFuncPluginCurrencies>(); }

// A positive id is returned unchecked. Any other id stands for the local currency; without the
// service it comes back unchanged.
int64_t TCurrenciesPlugin::GetRealCurrencyDBID(int64_t ACurrencyDBID) {
  if (ACurrencyDBID > 0) return ACurrencyDBID;
  IntfPtr<IExtFuncPluginCurrencies> currencies = GetCurrencies();
  return currencies ? currencies->Get_LocalCurrencyID() : ACurrencyDBID;
}

int32_t TCurrenciesPlugin::CurrencyDecimals(int64_t ACurrencyDBID, bool AResolveCurrency) {
  // The temporary interface pointer lives until the end of the full expression and so keeps the
  // service alive during the call.
  return CurrencyDecimals(GetCurrencies().get(), ACurrencyDBID, AResolveCurrency);
}

int32_t TCurrenciesPlugin::CurrencyDecimals(IExtFuncPluginCurrencies* ACurrencies, int64_t ACurrencyDBID,
                                            bool AResolveCurrency) {
  int32_t decimals = kDefaultDecimals;
  if (ACurrencies) {
    // Only ids of 0 or less are resolved, and only on request. With AResolveCurrency false, 0 goes
    // to the service as it is, and an unknown currency then ends at the default decimals.
    const int64_t currency =
        ACurrencyDBID > 0 || !AResolveCurrency ? ACurrencyDBID : ACurrencies->Get_LocalCurrencyID();
    if (!ACurrencies->Get_CurrencyDecimals(currency, decimals)) decimals = kDefaultDecimals;
  }
  return decimals;
}

double TCurrenciesPlugin::RoundCurrency(double AValue, int64_t ACurrencyDBID, bool ARoundUp, bool AResolveCurrency) {
  const int32_t decimals = CurrencyDecimals(ACurrencyDBID, AResolveCurrency);
  return ARoundUp ? RoundAwayFromZero(AValue, decimals) : RoundHalfToEven(AValue, decimals);
}

TCurrenciesService::TCurrenciesService(THostContext& AContext)
    : FContext(AContext), FCache(std::make_unique<TRatesCache>()) {}
// Defined here because the owning pointer needs the complete TRatesCache to delete it.
TCurrenciesService::~TCurrenciesService() = default;

bool TCurrenciesService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginCurrencies>::DoQueryInterface(AIID, AObj);
}

// Finds the newest rate row of any currency up to the end of ADate. Its id can be passed to
// Do_ConvertCurrency as AExDateID; 0 means there is none, and a conversion between different
// currencies refuses it.
int64_t TCurrenciesService::Get_ExchangeRateDateID(TDateTime ADate) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TScopedStatement query(database,
                         "SELECT id FROM currency_rates WHERE ratedate < ? ORDER BY ratedate DESC, id DESC LIMIT 1",
                         {Variant(DateOf(ADate).Value + 1.0)});
  return query.Step() ? query.ColumnInt64(0) : 0;
}

int64_t TCurrenciesService::Get_LocalCurrencyID() {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TRatesCache* cache = ValidCache(database);
  if (cache && cache->LocalCurrency) return *cache->LocalCurrency;
  int64_t id = -1;
  {
    // The comparison sorts currencies marked local to the front. If none is marked, the one with
    // the lowest id serves as local currency.
    TScopedStatement query(database, "SELECT id FROM currencies ORDER BY islocal = 1 DESC, id LIMIT 1");
    if (query.Step()) id = query.ColumnInt64(0);
  }
  if (cache) cache->LocalCurrency = id;
  return id;
}

// Returns false for an unknown currency and then leaves ADecimals as it was.
bool TCurrenciesService::Get_CurrencyDecimals(int64_t ACurrencyID, int32_t& ADecimals) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TRatesCache* cache = ValidCache(database);
  if (cache) {
    auto it = cache->Decimals.find(ACurrencyID);
    if (it != cache->Decimals.end()) {
      if (it->second) ADecimals = *it->second;
      return it->second.has_value();
    }
  }
  bool found = false;
  std::optional<int32_t> decimals;
  {
    TScopedStatement query(database, "SELECT decimals FROM currencies WHERE id = ?", {IntValue(ACurrencyID)});
    found = query.Step();
    if (found) decimals = query.ColumnIsNull(0) ? kDefaultDecimals : static_cast<int32_t>(query.ColumnInt64(0));
  }
  if (cache) cache->Decimals.emplace(ACurrencyID, decimals);
  if (decimals) ADecimals = *decimals;
  return found;
}

// On failure ARate stays unchanged and the reason is stored for the calling thread. Success does
// not clear an earlier error; only the start of a conversion does.
bool TCurrenciesService::RateOf(int64_t ACurrencyID, TDateTime ADate, double& ARate) {
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  TRatesCache* cache = ValidCache(database);
  const std::pair<int64_t, double> key{ACurrencyID, ADate.Value};
  if (cache) {
    auto it = cache->Rates.find(key);
    if (it != cache->Rates.end()) {
      if (!it->second.Found) {
        SetLastError(it->second.Error);
        return false;
      }
      ARate = it->second.Rate;
      return true;
    }
  }
  TRatesCache::TRate result;
  find_rate(database, ACurrencyID, ADate, result.Rate, result.Error);
  result.Found = result.Error.empty();
  if (cache) cache->Rates.emplace(key, result);
  if (!result.Found) {
    SetLastError(result.Error);
    return false;
  }
  ARate = result.Rate;
  return true;
}

bool TCurrenciesService::Do_ConvertCurrency(int64_t AFromCurrencyID, int64_t AToCurrencyID, double& AValue,
                                            double& ARate, int64_t AExDateID, bool AUseLatestRate) {
  {
    // This lock is released before the database's is taken. SetLastError takes it while the
    // database's lock is held, so nothing may wait for the database under it.
    std::lock_guard lock(FLock);
    ++FConversionCount;
    FLastErrors.erase(std::this_thread::get_id());
  }
  db::Database& database = FContext.Database();
  // Held to the end. The methods called below lock the same mutex again, so it must allow that for
  // the owning thread.
  std::lock_guard db_lock(database.Mutex());
  // The tables are checked once for the whole conversion.
  TRatesCache* const checked_cache = ValidCache(database);
  // Declared after the lock guard and therefore run before the unlock: the flag is reset on every
  // way out, before another thread can see it.
  TScopeExit checked([checked_cache] {
    if (checked_cache) checked_cache->Checked = false;
  });
  if (checked_cache) checked_cache->Checked = true;
  const int64_t from = AFromCurrencyID > 0 ? AFromCurrencyID : Get_LocalCurrencyID();
  const int64_t to = AToCurrencyID > 0 ? AToCurrencyID : Get_LocalCurrencyID();
  // Equal currencies need no rate date, so AExDateID is not looked at, but the currency must
  // exist. With an empty currencies table, two ids of 0 both resolve to -1 and end in the error
  // for -1.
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
    TRatesCache* cache = checked_cache;
    std::optional<double> rate_date;
    bool known = false;
    if (cache)
      if (auto it = cache->RateDates.find(AExDateID); it != cache->RateDates.end()) {
        rate_date = it->second;
        known = true;
      }
    if (!known) {
      {
        TScopedStatement query(database, "SELECT ratedate FROM currency_rates WHERE id = ?", {IntValue(AExDateID)});
        // The referenced row supplies only its date; both rates are then looked up for that date,
        // whichever currency the row belongs to. Ids of 0 or less and rows without a date count as
        // unknown.
        if (AExDateID > 0 && query.Step() && !query.ColumnIsNull(0)) rate_date = VarToFloatDef(query.Column(0), 0.0);
      }
      if (cache) cache->RateDates.emplace(AExDateID, rate_date);
    }
    const bool found = rate_date.has_value();
    if (found) date = TDateTime(*rate_date);
    if (!found) {
      SetLastError("unknown exchange-rate date " + std::to_string(AExDateID));
      return false;
    }
  }
  double from_rate = 0.0;
  double to_rate = 0.0;
  // The source currency is tried first, so if both lack a rate the error names that one.
  if (!RateOf(from, date, from_rate) || !RateOf(to, date, to_rate)) return false;
  AValue = AValue / from_rate * to_rate;
  ARate = to_rate / from_rate;
  return true;
}

// Gives the calling thread's own text, so threads converting at the same time do not see each
// other's errors. It is empty after a successful conversion.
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

// Counts every call of Do_ConvertCurrency, including failed ones and those between equal
// currencies.
int TCurrenciesService::ConversionCount() const {
  std::lock_guard lock(FLock);
  return FConversionCount;
}

// The host's registry and the caller get pointers to the same service object, so both share its
// cache and conversion count.
IntfPtr<TCurrenciesService> RegisterCurrenciesService(THostContext& AContext) {
  IntfPtr<TCurrenciesService> service(new TCurrenciesService(AContext));
  AContext.Plugins().RegisterService("currencies", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
