/*
 * Links bills back to the sales order they belong to and keeps that order in step when a bill is
 * deleted, paid or no longer paid. The deletion and payment handlers start from a bill ID, find
 * the order with FindParentSalesOfBill, load it as a TSalesItemInstance, change it in memory,
 * notify the sales change handlers and save last. The same parent filter narrows a report query to
 * that order. A separate handler supplies payment term factors for the order that is passed in.
 */
#include "components/custom_persistent_object.h"
#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/recordset.h"
#include "host/sales_item.h"
#include "host/services/bill_client.h"
#include "host/services/reporting.h"
#include "host/services/sales_change_handler.h"
#include "model/bill_collection.h"
#include "model/bill_item.h"
#include "model/sales_item.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "module/dm_zok_sales_main.h"
#include "services/sales_item_instance.h"

namespace qx {

namespace {

IQXTreeDataRecord* record_of(TSalesItem* ASalesItem) { return static_cast<IQXTreeDataRecord*>(ASalesItem); }

// Restricts a "sales_sales" query to the order of the bill ABillID: "id" in the "parentsalesid"
// of the bill documents whose "billid" is ABillID.
void add_parent_sales_of_bill_filter(IDBSchemaFilters* AFilters, int64_t ABillID) {
  // For bill 42 this amounts to: id in (select parentsalesid from sales_sales where billid = 42).
  // Orders and bill documents share one table, so the subselect names the same schema as the outer
  // query.
  IntfPtr<IDBSchemaFilterItem> item = AFilters->AddFilter("id", Variant("parentsalesid"), fmIn, flAnd);
  item->SetSubSelect("sales_sales");
  item->Get_Filters()->AddFilter("billid", Variant(static_cast<long long>(ABillID)), fmEQ, flAnd);
}

}  // namespace

// Returns 0 when no order refers to the bill, which the handlers below take as nothing to do.
// Should several orders match, the first by "id" is used. The filter has to be in place before
// Open, which runs the query.
int64_t TdmZOKSalesMain::FindParentSalesOfBill(int64_t ABillID) {
  TQXRecordSet orders(nullptr, this);
  orders.SetSchemaName("sales_sales");
  orders.SetOrderBy("id");
  orders.SetOnCustomFilter([ABillID](TQXCustomRecordSet* Sender) {
    add_parent_sales_of_bill_filter(Sender->GetActiveSchema()->Get_Filters(), ABillID);
  });
  orders.Open();
  return orders.GetRecordCount() > 0 ? orders.GetDBIDByRecNo(0) : 0;
}

void TdmZOKSalesMain::PluginBillClientReportCustomFilter(int64_t ABillID, IReportItemQueryItem* AReportQuery,
                                                         IReportEngineData* AReportEngineData) {
  (void)AReportEngineData;
  if (!AReportQuery) return;
  ApplyCommonReportQueryFilters(AReportQuery);
  // The common filters above go on whatever query arrives here; only the one named
  // "ParentOrderBill" is also limited to the bill's order.
  if (AReportQuery->Get_DataName() != "ParentOrderBill") return;
  IDBFieldSchema* schemas = GetDBFieldSchema();
  if (IntfPtr<IDBFieldSchemaItem> schema =
          schemas ? schemas->GetSchemaByName(AReportQuery->Get_SchemaName(), true) : IntfPtr<IDBFieldSchemaItem>())
    add_parent_sales_of_bill_filter(schema->Get_Filters(), ABillID);
}

void TdmZOKSalesMain::PluginBillClientDeleted(int64_t ABillID, const std::string& AIdentifier) {
  const int64_t order_id = FindParentSalesOfBill(ABillID);
  if (order_id <= 0) return;
  IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(*this));
  if (!instance->Load(order_id)) return;
  TSalesItem* order = instance->ActiveSalesItem();
  auto* bills = dynamic_cast<TBillCollection*>(order->Bills());
  TBillItem* bill = bills ? bills->GetByBillID(ABillID) : nullptr;
  if (!bill) return;
  bill->LockCalculation(false);
  instance->PersistentStorage()->Delete(bill, true, true);
  // What the order shows billed follows the bills that are left.
  order->ReCalcBillTotal();
  // Handlers run after the total is recalculated and before Save, so they see the new total, and
  // what they change in the record can still be stored.
  QXSalesChangeHandlerClient->SalesBillDeleted(record_of(order), ABillID);
  instance->Save();
}

void TdmZOKSalesMain::PluginBillClientBillPayed(int64_t ABillID, TDateTime APayedDate, const std::string& AIdent) {
  const int64_t order_id = FindParentSalesOfBill(ABillID);
  if (order_id <= 0) return;
  IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(*this));
  if (!instance->Load(order_id)) return;
  TSalesItem* order = instance->ActiveSalesItem();
  bool changed = false;
  TSalesProcessFunction* entry = FSalesProcessReportList->BySalesProcessID(
      VarToIntDef(order->GetValueByName("salesopyprocessid")->AsVariant(), 0));
  if (TSalesFunctionItem* item = entry ? entry->Functions().GetFunctionByIdent(AIdent) : nullptr) {
    // With a date, the function's paid phase applies under its own mode. Without one the bill
    // counts as unpaid again, and sumAllways puts the order at the function's normal phase even if
    // that is a step down.
    if (IsDateSet(APayedDate))
      changed = ApplySalesPhaseUpdate(order, item->BillPayedSalesPhaseUpdateMode, item->BillPayedSalesProcessPhaseID);
    else
      changed = ApplySalesPhaseUpdate(order, sumAllways, item->SalesProcessPhaseID);
  }
  auto* bills = dynamic_cast<TBillCollection*>(order->Bills());
  if (TBillItem* bill = bills ? bills->GetByBillID(ABillID) : nullptr) {
    bill->GetValueByName("billpayeddate")->SetAsVariant(IsDateSet(APayedDate) ? Variant(APayedDate) : Variant::Null());
    changed = true;
  }
  // Still false when no phase moved and the order holds no such bill; handlers and storage are
  // then left alone.
  if (!changed) return;
  QXSalesChangeHandlerClient->SalesBillClosed(record_of(order), ABillID, APayedDate);
  instance->Save();
}

void TdmZOKSalesMain::PluginBillClientGlobalGetPaymentTermFactor(const std::string& AFactorIdent,
                                                                 IInterface* ACallBackData, double& AFactor) {
  IntfPtr<IPersistentObject> object = Supports<IPersistentObject>(ACallBackData);
  auto* order = object ? dynamic_cast<TSalesItem*>(object->GetPersistentObject()) : nullptr;
  // AFactor keeps the caller's value when the call-back data holds no sales item, and likewise for
  // an identifier that neither branch knows.
  if (!order) return;
  if (AFactorIdent == "{18934984-2CE3-453A-9C54-7D6B0ECF99F7}") {
    AFactor = 1;
  } else if (AFactorIdent == "{36C458B3-6853-4BA8-B351-DC5C61462B1F}") {
    // The number of the order's detail records, as the view delivers it in "id"; 0 for an order
    // without any (the view has no row for it).
    TQXRecordSet details(nullptr, this);
    details.SetSchemaName("sales_salesdetailrecords_sum");
    details.GetFilters()->AddFilter("salesid", Variant(static_cast<long long>(order->DBID())));
    details.Open();
    AFactor = details.GetRecordCount() > 0
                  ? static_cast<double>(VarToIntDef(details.ValueByName(0, "id").GetAsVariant(), 0))
                  : 0.0;
  }
}

}  // namespace qx
