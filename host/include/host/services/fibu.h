#pragma once

#include <cstdint>

#include "host/export.h"
#include "host/plugin_client.h"
#include "host/string_data.h"

namespace qx {

// The accounting plug-in's ext-function interface: VAT rates by ID and by rate, and their captions.
// Callable from any thread.
class IExtFuncPluginFibu : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{2F8A64C1-95D3-4E7B-8C20-1B7E9D4A53F6}");
  // The VAT rate in percent of a VAT rate ID; 0 for an unknown ID.
  virtual double Get_VATRate(int64_t AVATRateID) = 0;
  // The ID of the VAT rate with that percentage (the lowest ID among equal ones); -1 when there is
  // none. The flags are accepted for callers that pass them.
  virtual int64_t Get_VATRateIDByRate(double AVATRate, bool AExactMatch, bool AIncludeInactive) = 0;
  // The caption of a VAT rate ID ("" for an unknown ID). AWithRate appends the percentage when the
  // caption does not show it; AShort is accepted for callers that pass it.
  virtual TStringData Get_VATRateCaption(int64_t AVATRateID, bool AWithRate, bool AShort) = 0;
  // The VAT rate new documents get; -1 when there is none.
  virtual int64_t Get_DefaultVATRateID() = 0;

 protected:
  ~IExtFuncPluginFibu() = default;
};

// The accounting plug-in client on a data module (VAT rates, bank accounts).
class QXHOST_API TFibuPlugin : public TPluginClientBase {
 public:
  TFibuPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TFibuPlugin() override;

  // The plug-in's interface; empty when it is not available.
  IntfPtr<IExtFuncPluginFibu> GetFibu();
};

}  // namespace qx
