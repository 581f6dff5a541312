#pragma once

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The document administration plug-in client on a data module (files and resource links).
class QXHOST_API TDocAdminPlugin : public TPluginClientBase {
 public:
  TDocAdminPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TDocAdminPlugin() override;
};

}  // namespace qx
