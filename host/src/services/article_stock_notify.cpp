/*
 * Passes a supplier notification to the clients in the process that added a notifier with the same
 * identifier. Clients enter themselves in one shared list when constructed and leave it when
 * destroyed. A mutex guards that list; sending copies the matches under it and calls the handlers
 * after releasing it.
 */
#include "host/services/article_stock_notify.h"

#include <algorithm>
#include <mutex>

namespace qx {
namespace {

struct TNotifyClients {
  std::mutex Lock;
  std::vector<TZOKArticleStockNotifyClient*> Items;
};

TNotifyClients& notify_clients() {
  // Built on first use, so a client constructed during static initialisation already finds the
  // list.
  static TNotifyClients clients;
  return clients;
}

}  // namespace

TZOKArticleStockNotifyClient::TZOKArticleStockNotifyClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {
  std::lock_guard lock(notify_clients().Lock);
  notify_clients().Items.push_back(this);
}

TZOKArticleStockNotifyClient::~TZOKArticleStockNotifyClient() {
  std::lock_guard lock(notify_clients().Lock);
  std::erase(notify_clients().Items, this);
}

int TZOKArticleStockNotifyClient::AddNotifier(const TZOKArticleStockNotifyItem& AValue) {
  FNotifiers.push_back(AValue);
  return static_cast<int>(FNotifiers.size()) - 1;
}

// A client with two matching notifiers is called twice. The answer counts matches, including
// clients without a handler, whose call is only logged.
int TZOKArticleStockNotifyClient::NotifySupplier(const TGUID& ANotifierID,
                                                 const TZOKSupplierNotification& ANotification) {
  // The receivers are taken first: a receiver's reaction may make or free clients of its own.
  std::vector<std::pair<TZOKArticleStockNotifyClient*, TZOKArticleStockNotifyItem>> receivers;
  {
    std::lock_guard lock(notify_clients().Lock);
    for (TZOKArticleStockNotifyClient* client : notify_clients().Items)
      for (const TZOKArticleStockNotifyItem& item : client->FNotifiers)
        if (item.Identifier == ANotifierID) receivers.emplace_back(client, item);
  }
  for (auto& [client, item] : receivers) {
    TNamedVariantList args;
    args.Add(Variant(ANotification.SourceIdent), "ASourceIdent");
    args.Add(Variant(ANotification.ItemIdent), "AItemIdent");
    client->LogCall("SupplierNotify", args);
    if (client->OnSupplierNotify) client->OnSupplierNotify(*client, item, ANotification);
  }
  return static_cast<int>(receivers.size());
}

}  // namespace qx
