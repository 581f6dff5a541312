#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "host/datetime.h"
#include "host/export.h"
#include "host/plugin_client.h"
#include "host/string_data.h"

namespace qx {

// The currencies plug-in's ext-function interface: exchange-rate dates and conversions between
// currencies. Currency references are currency DBIDs; -1 stands for the local currency. An
// exchange-rate date is referenced by its DBID (a row of the stored rates). Callable from any
// thread; the last error text is kept per calling thread.
class IExtFuncPluginCurrencies : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{6C1D3E84-2B7A-4F0D-9E55-A81C4B27D390}");
  // The exchange-rate date in force on ADate (the latest stored before its end); 0 when none is.
  virtual int64_t Get_ExchangeRateDateID(TDateTime ADate) = 0;
  // Converts AValue from one currency to another with the rates in force on the exchange-rate date
  // AExDateID; ARate receives the units of the target currency per unit of the source currency.
  // False for an unknown currency or date, or a currency without a rate on that date (the reason
  // is the last error text); AValue and ARate are then unchanged. AUseLatestRate is accepted for
  // callers that pass it: the latest rate on or before the date is always used.
  virtual bool Do_ConvertCurrency(int64_t AFromCurrencyID, int64_t AToCurrencyID, double& AValue, double& ARate,
                                  int64_t AExDateID, bool AUseLatestRate) = 0;
  // Why the calling thread's last conversion failed ("" when it did not).
  virtual TStringData Get_LastErrorText() = 0;
  // The currency new documents are made in (the local currency).
  virtual int64_t Get_DefaultCurrencyID() = 0;
  virtual int64_t Get_LocalCurrencyID() = 0;
  // The number of decimal places of a currency; false for an unknown currency.
  virtual bool Get_CurrencyDecimals(int64_t ACurrencyID, int32_t& ADecimals) = 0;

 protected:
  ~IExtFuncPluginCurrencies() = default;
};

// The currencies plug-in client on a data module (rounding and conversion of money values).
// Without an available plug-in it rounds to two decimals and resolves no currency.
class QXHOST_API TCurrenciesPlugin : public TPluginClientBase {
 public:
  TCurrenciesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TCurrenciesPlugin() override;

  // The plug-in's interface; empty when it is not available.
  IntfPtr<IExtFuncPluginCurrencies> GetCurrencies();
  // ACurrencyDBID when it is a currency reference (greater than 0), else the local currency; the
  // reference unchanged when the plug-in is not available.
  int64_t GetRealCurrencyDBID(int64_t ACurrencyDBID);
  // AValue rounded to the decimals of the currency (two for an unknown one or without the plug-in),
  // an exact half to the even digit. ARoundUp rounds every remainder away from zero instead;
  // AResolveCurrency takes a reference of 0 or less as the local currency (otherwise two decimals).
  double RoundCurrency(double AValue, int64_t ACurrencyDBID, bool ARoundUp, bool AResolveCurrency);
  // The decimals RoundCurrency rounds to for that currency reference, looked up once, for a caller
  // that rounds many values of one currency.
  int32_t CurrencyDecimals(int64_t ACurrencyDBID, bool AResolveCurrency);
  // The same through an interface the caller looked up already (null: not available).
  static int32_t CurrencyDecimals(IExtFuncPluginCurrencies* ACurrencies, int64_t ACurrencyDBID, bool AResolveCurrency);
};

}  // namespace qx
