#pragma once

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The translations plug-in client on a data module (translated record texts).
class QXHOST_API TTranslationsPlugin : public TPluginClientBase {
 public:
  TTranslationsPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TTranslationsPlugin() override;
};

}  // namespace qx
