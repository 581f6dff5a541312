#pragma once

#include <cstdint>
#include <string>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The addresses plug-in client on a data module (address texts and address searches).
class QXHOST_API TAddressesProPlugin : public TPluginClientBase {
 public:
  TAddressesProPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TAddressesProPlugin() override;

  // The address's display text ("name" of "adresses"); "<id>" when there is no such address.
  std::string GetAddressDisplayText(int64_t AAddressID);
  // The address of the own company, as the addresses plug-in is configured: the setting
  // "Addresses"/"CompanyAddressID"; 0 when it is not set.
  int64_t GetCompanyAddressID();
};

}  // namespace qx
