#pragma once

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The addresses plug-in client on a data module (address texts and address searches).
class QXHOST_API TAddressesProPlugin : public TPluginClientBase {
 public:
  TAddressesProPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TAddressesProPlugin() override;
};

}  // namespace qx
