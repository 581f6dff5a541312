/*
 * Keeps a growing list of notifier items in a client component, each identified by the zero-based
 * position AddNotifier returns, so the first gets 0.
 */
#include "host/services/article_stock_notify.h"

namespace qx {

TZOKArticleStockNotifyClient::TZOKArticleStockNotifyClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TZOKArticleStockNotifyClient::~TZOKArticleStockNotifyClient() = default;

int TZOKArticleStockNotifyClient::AddNotifier(const TZOKArticleStockNotifyItem& AValue) {
  FNotifiers.push_back(AValue);
  return static_cast<int>(FNotifiers.size()) - 1;
}

}  // namespace qx
