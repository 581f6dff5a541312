// The change handler: the order module's notifications keep the subscription fields current.

#include "dm_plugin_subscriptions_main.h"
#include "host/services/sales_functions.h"

namespace qx {

namespace {

// The fields whose edit recalculates a document, compared exactly (case matters).
bool is_watched_field(const std::string& AFieldName) {
  // The next bill date is not among them, so editing "subscriptionnextbill" starts no
  // recalculation here.
  return AFieldName == "subscriptiontypeid" || AFieldName == "subscriptionstart" ||
         AFieldName == "subscriptionquitdate";
}

}  // namespace

void TdmPluginSubscriptionsMain::QXSalesChangeHandlerClientSalesItemFieldChanged(IQXTreeDataRecord* ASalesItem,
                                                                                 const std::string& AFieldName,
                                                                                 TSaveStage ASaveStage) {
  // Other save stages are ignored. Unlike the handlers below, this one does not ask
  // IsSubscriptionDocument first, so an edit of a watched field recalculates the document whatever
  // that check would answer.
  if (ASaveStage == ssEditing && is_watched_field(AFieldName)) RecalcSubscription(ASalesItem, false);
}

void TdmPluginSubscriptionsMain::QXSalesChangeHandlerClientProcessSalesFunction(IQXTreeDataRecord* ASalesItem,
                                                                                ISalesFunctionItem* AFunctionItem,
                                                                                TDateTime AProcessDate) {
  // Functions other than billing, and a missing function item, leave the document alone. The bill
  // run compares the next bill date before and after each bill and gives the document up when it
  // has not moved.
  if (AFunctionItem && AFunctionItem->Get_ProcessesFunction() == spfBill && IsSubscriptionDocument(ASalesItem))
    RecalcSubscription(ASalesItem, false);
}

void TdmPluginSubscriptionsMain::QXSalesChangeHandlerClientSalesBillDeleted(IQXTreeDataRecord* ASalesItem,
                                                                            int64_t ABillID) {
  // The recalculation is given the whole document, not the id of the deleted bill.
  if (IsSubscriptionDocument(ASalesItem)) RecalcSubscription(ASalesItem, false);
}

void TdmPluginSubscriptionsMain::QXSalesChangeHandlerClientSalesBillClosed(IQXTreeDataRecord* ASalesItem,
                                                                           int64_t ABillID, TDateTime APayedDate) {
  // Closing a bill is treated like deleting one: the document is recalculated as a whole, and only
  // if it is a subscription document.
  if (IsSubscriptionDocument(ASalesItem)) RecalcSubscription(ASalesItem, false);
}

}  // namespace qx
