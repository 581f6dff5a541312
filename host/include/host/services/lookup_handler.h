#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// One lookup restriction a lookup data handler client offers; told apart by its index. A handler
// may be bound to the reference field of a table whose choices it restricts.
struct TQXLookupDataHandlerItem {
  TGUID Identifier;
  std::string SchemaName;
  std::string FieldName;
};

// A lookup data handler client on a data module: the lookups whose choices a module restricts.
class QXHOST_API TQXLookupDataHandlerClient : public TPluginClientBase {
 public:
  TQXLookupDataHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXLookupDataHandlerClient() override;

  int AddItem(const TQXLookupDataHandlerItem& AItem);
  const std::vector<TQXLookupDataHandlerItem>& Items() const { return FItems; }

 private:
  std::vector<TQXLookupDataHandlerItem> FItems;
};

}  // namespace qx
