#pragma once

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The listener of the host's delete notifications on a data module.
class QXHOST_API TQXSQLDeleteNotifyListener : public TPluginClientBase {
 public:
  TQXSQLDeleteNotifyListener(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXSQLDeleteNotifyListener() override;
};

}  // namespace qx
