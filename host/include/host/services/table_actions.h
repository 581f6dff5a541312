#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// The table actions a person can start on a record of a table.
enum TZOKTableActionType : int32_t { tatQuickAddFavourites = 0, tatShowRecord = 1, tatSearchRecord = 2 };

// A table action handler: the actions a module answers on one table.
struct TZOKTableActionHandler {
  std::string Caption;
  TGUID Identifier;
  std::string TableName;
  std::vector<TZOKTableActionType> Actions;
};

// The table action handler client on a data module.
class QXHOST_API TZOKTableActionHandlerClient : public TPluginClientBase {
 public:
  TZOKTableActionHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TZOKTableActionHandlerClient() override;

  int AddHandler(const TZOKTableActionHandler& AHandler);
  const std::vector<TZOKTableActionHandler>& Handlers() const { return FHandlers; }

 private:
  std::vector<TZOKTableActionHandler> FHandlers;
};

}  // namespace qx
