#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The form-designer client on a data module: the forms a module offers for its records, one item
// per form identifier (for example "SH" + a process's GUID without braces for the sales header of
// that process). Used on the thread of its data module.
class QXHOST_API TQXFormDesignerClient : public TPluginClientBase {
 public:
  TQXFormDesignerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXFormDesignerClient() override;

  void ClearItems() { FItems.clear(); }
  // Appends an item and answers its index.
  int AddItem(const std::string& AIdentifier);
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  std::vector<std::string> FItems;
};

}  // namespace qx
