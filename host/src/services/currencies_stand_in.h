#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "host/export.h"
#include "host/services/currencies.h"

namespace qx {

class THostContext;
namespace db {
class Database;
}

// The host's currencies plug-in over the tables "currencies" (code, decimals, the local currency
// marked "islocal") and "currency_rates" (units of a currency per unit of the local currency, by
// rate date) of a host context's database. Conversions go through the local currency.
class QXHOST_API TCurrenciesService : public TInterfacedObject<IExtFuncPluginCurrencies> {
 public:
  explicit TCurrenciesService(THostContext& AContext);
  ~TCurrenciesService() override;

  int64_t Get_ExchangeRateDateID(TDateTime ADate) override;
  bool Do_ConvertCurrency(int64_t AFromCurrencyID, int64_t AToCurrencyID, double& AValue, double& ARate,
                          int64_t AExDateID, bool AUseLatestRate) override;
  TStringData Get_LastErrorText() override;
  int64_t Get_DefaultCurrencyID() override { return Get_LocalCurrencyID(); }
  int64_t Get_LocalCurrencyID() override;
  bool Get_CurrencyDecimals(int64_t ACurrencyID, int32_t& ADecimals) override;

  // Number of conversions asked for (successful or not).
  int ConversionCount() const;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  void SetLastError(std::string AText);
  // False (with the last error set) when the currency is unknown or has no rate on ADate.
  bool RateOf(int64_t ACurrencyID, TDateTime ADate, double& ARate);

  struct TRatesCache;
  // The cache, emptied when the tables may have changed. Call with the database's lock held.
  TRatesCache* ValidCache(db::Database& ADatabase);

  THostContext& FContext;
  // What the tables answered; guarded by the database's lock.
  std::unique_ptr<TRatesCache> FCache;
  mutable std::mutex FLock;
  std::unordered_map<std::thread::id, std::string> FLastErrors;
  int FConversionCount = 0;
};

// Offers a TCurrenciesService over AContext's database to the modules of AContext's host and
// answers it.
QXHOST_API IntfPtr<TCurrenciesService> RegisterCurrenciesService(THostContext& AContext);

}  // namespace qx
