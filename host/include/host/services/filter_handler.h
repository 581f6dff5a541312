#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// One search a filter handler client offers; told apart by its index in the client's list.
struct TQXFilterHandlerItem {
  TGUID Identifier;
  std::string Caption;
  std::string Hint;
};

// A filter handler client on a data module: the searches a module offers over host tables.
class QXHOST_API TQXFilterHandlerClient : public TPluginClientBase {
 public:
  TQXFilterHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXFilterHandlerClient() override;

  int AddItem(const TQXFilterHandlerItem& AItem);
  const std::vector<TQXFilterHandlerItem>& Items() const { return FItems; }

 private:
  std::vector<TQXFilterHandlerItem> FItems;
};

}  // namespace qx
