#pragma once

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The sales change handler client on a data module: through it a module tells the handlers other
// plug-ins registered about changes of sales documents.
class QXHOST_API TQXSalesChangeHandlerClient : public TPluginClientBase {
 public:
  TQXSalesChangeHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXSalesChangeHandlerClient() override;
};

}  // namespace qx
