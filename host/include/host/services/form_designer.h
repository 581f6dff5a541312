#pragma once

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The form-designer client on a data module: the forms a module offers for its records.
class QXHOST_API TQXFormDesignerClient : public TPluginClientBase {
 public:
  TQXFormDesignerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXFormDesignerClient() override;
};

}  // namespace qx
