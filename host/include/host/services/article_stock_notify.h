#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/datetime.h"
#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// A notifier through which the stock side tells a module about supplier news of its documents.
struct TZOKArticleStockNotifyItem {
  std::string Caption;
  TGUID Identifier;
};

// What a supplier order reports about one position of a document: ASourceIdent is the document's
// "globalrecuid", AItemIdent the position's; dates not later than MinDateTime are unknown.
struct TZOKSupplierNotification {
  std::string SourceIdent;
  std::string ItemIdent;
  TDateTime SupplierOrderDate;
  TDateTime SupplierConfirmedShipDate;
  TDateTime SupplierShipDate;
  double BuyPriceExcl = 0.0;
  double BuyPriceIncl = 0.0;
  int64_t TaxRateID = 0;
  int64_t CurrencyID = 0;
  bool HasValidBuyPrice = false;
};

class TZOKArticleStockNotifyClient;

// The supplier-notify event of a client: one notification for one of its notifiers.
using TZOKSupplierNotifyEvent =
    std::function<void(TZOKArticleStockNotifyClient& Sender, const TZOKArticleStockNotifyItem& AItem,
                       const TZOKSupplierNotification& ANotification)>;

// The article stock notifier client on a data module. Every live client is known host-wide, so the
// purchasing side reaches the module that declared a notifier.
class QXHOST_API TZOKArticleStockNotifyClient : public TPluginClientBase {
 public:
  TZOKArticleStockNotifyClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TZOKArticleStockNotifyClient() override;

  int AddNotifier(const TZOKArticleStockNotifyItem& AItem);
  const std::vector<TZOKArticleStockNotifyItem>& Notifiers() const { return FNotifiers; }

  TZOKSupplierNotifyEvent OnSupplierNotify;

  // What the purchasing side calls: tells every live client that declares the notifier
  // ANotifierID, in the order the clients were made, and answers how many were told. Their errors
  // pass on to the caller.
  static int NotifySupplier(const TGUID& ANotifierID, const TZOKSupplierNotification& ANotification);

 private:
  std::vector<TZOKArticleStockNotifyItem> FNotifiers;
};

}  // namespace qx
