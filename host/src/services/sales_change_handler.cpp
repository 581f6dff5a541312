/*
 * Keeps one process-wide list of sales change handlers and passes sales events on to it.
 * RegisterHandler adds an item and answers the handle that UnregisterHandler takes later. The
 * event methods copy the list under its lock, release the lock and then call the matching callback
 * of each item that has one set, in order of registration. The list belongs to no single client
 * object, so an event raised through one client also reaches items registered through another, and
 * destroying a client removes none of them.
 */
#include "host/services/sales_change_handler.h"

#include <mutex>

namespace qx {
namespace {

// Lock guards both the counter and the list, so a handle and its entry are made in one step.
struct THandlers {
  std::mutex Lock;
  // Counts up and is not wound back on removal, so an old handle does not hit an item registered
  // later.
  int NextHandle = 1;
  std::vector<std::pair<int, TQXSalesChangeHandlerItem>> Items;
};

THandlers& handlers() {
  static THandlers list;
  return list;
}

// A copy of the list, so that a handler may register or unregister while it is told.
std::vector<TQXSalesChangeHandlerItem> registered_items() {
  // std::mutex is not recursive: a handler that registered while this lock was held would block
  // itself.
  std::lock_guard lock(handlers().Lock);
  std::vector<TQXSalesChangeHandlerItem> items;
  items.reserve(handlers().Items.size());
  for (const auto& entry : handlers().Items) items.push_back(entry.second);
  return items;
}

}  // namespace

TQXSalesChangeHandlerClient::TQXSalesChangeHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXSalesChangeHandlerClient::~TQXSalesChangeHandlerClient() = default;

void TQXSalesChangeHandlerClient::SalesItemFieldChanged(IQXTreeDataRecord* ASalesItem, const std::string& AFieldName,
                                                        TSaveStage ASaveStage) {
  // The copy fixes who is told: an item unregistered during this round is still called in it, and
  // one registered during it waits for the next event.
  const std::vector<TQXSalesChangeHandlerItem> items = registered_items();
  for (const TQXSalesChangeHandlerItem& item : items)
    if (item.OnSalesItemFieldChanged) item.OnSalesItemFieldChanged(ASalesItem, AFieldName, ASaveStage);
}

void TQXSalesChangeHandlerClient::ProcessSalesFunction(IQXTreeDataRecord* ASalesItem, ISalesFunctionItem* AFunctionItem,
                                                       TDateTime AProcessDate) {
  LogCall("ProcessSalesFunction");
  const std::vector<TQXSalesChangeHandlerItem> items = registered_items();
  for (const TQXSalesChangeHandlerItem& item : items)
    if (item.OnProcessSalesFunction) item.OnProcessSalesFunction(ASalesItem, AFunctionItem, AProcessDate);
}

void TQXSalesChangeHandlerClient::SalesBillDeleted(IQXTreeDataRecord* ASalesItem, int64_t ABillID) {
  LogCall("SalesBillDeleted");
  const std::vector<TQXSalesChangeHandlerItem> items = registered_items();
  for (const TQXSalesChangeHandlerItem& item : items)
    if (item.OnSalesBillDeleted) item.OnSalesBillDeleted(ASalesItem, ABillID);
}

void TQXSalesChangeHandlerClient::SalesBillClosed(IQXTreeDataRecord* ASalesItem, int64_t ABillID,
                                                  TDateTime APayedDate) {
  LogCall("SalesBillClosed");
  const std::vector<TQXSalesChangeHandlerItem> items = registered_items();
  for (const TQXSalesChangeHandlerItem& item : items)
    if (item.OnSalesBillClosed) item.OnSalesBillClosed(ASalesItem, ABillID, APayedDate);
}

int TQXSalesChangeHandlerClient::RegisterHandler(TQXSalesChangeHandlerItem AItem) {
  std::lock_guard lock(handlers().Lock);
  const int handle = handlers().NextHandle++;
  handlers().Items.emplace_back(handle, std::move(AItem));
  return handle;
}

// A handle that is not in the list removes nothing and raises no error.
void TQXSalesChangeHandlerClient::UnregisterHandler(int AHandle) {
  std::lock_guard lock(handlers().Lock);
  std::erase_if(handlers().Items, [&](const auto& AEntry) { return AEntry.first == AHandle; });
}

}  // namespace qx
