#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// A notifier through which the stock side tells a module about supplier news of its documents.
struct TZOKArticleStockNotifyItem {
  std::string Caption;
  TGUID Identifier;
};

// The article stock notifier client on a data module.
class QXHOST_API TZOKArticleStockNotifyClient : public TPluginClientBase {
 public:
  TZOKArticleStockNotifyClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TZOKArticleStockNotifyClient() override;

  int AddNotifier(const TZOKArticleStockNotifyItem& AItem);
  const std::vector<TZOKArticleStockNotifyItem>& Notifiers() const { return FNotifiers; }

 private:
  std::vector<TZOKArticleStockNotifyItem> FNotifiers;
};

}  // namespace qx
