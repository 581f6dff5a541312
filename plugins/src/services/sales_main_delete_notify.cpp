/*
 * Names the tables whose rows go along when positions, sales documents or sales processes are
 * deleted. Each deletion is seen in two phases: while declaring, the handler adds the dependent
 * tables, and in the other phase it only acknowledges.
 */
#include <string>

#include "host/exceptions.h"
#include "host/services/article_source.h"
#include "host/services/sql_delete_notify.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

struct TDependentTable {
  const wchar_t* TableName;
  const wchar_t* LinkFieldName;
};

// The rows that go with a deleted row, by the table of the deleted row.
const TDependentTable kPositionDependents[] = {
    {L"sales_pos", L"parentposid"},
    {L"workload_workload", L"salespositionid"},
};
// sales_sales depends on itself through parentsalesid, so documents below the deleted one go too.
const TDependentTable kSalesDependents[] = {
    {L"sales_positions", L"salesid"},
    {L"sales_salesdetailrecords", L"salesid"},
    {L"sales_sales", L"parentsalesid"},
    {L"fibu_bookings", L"salesid"},
};
const TDependentTable kSalesProcessDependents[] = {
    {L"sales_salesprocessfunctions", L"salesopyprocessid"},
};

// N is deduced from the array, so a new table entry needs no count to be adjusted.
template <size_t N>
void add_dependents(IQXSQLDeleteNotify* AEvent, const TDependentTable (&ATables)[N]) {
  for (const TDependentTable& table : ATables) AEvent->Do_AddDependentTable(table.TableName, table.LinkFieldName);
}

}  // namespace

// A table outside the three branches gets no answer at all, not even an acknowledgement.
void TdmZOKSalesMain::QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener* Sender, IQXSQLDeleteNotify* AEvent) {
  if (AEvent->Get_IsTable(L"sales_pos")) {
    // Returning here keeps the stock notices to the declaring phase, so each row is reported once.
    if (!AEvent->Get_IsDeclaring()) return AEvent->Do_Acknowledge();
    add_dependents(AEvent, kPositionDependents);
    for (int32_t i = 0; i < AEvent->Get_RowCount(); ++i)
      QXArticleSourceClient->NotifyLinkedStockItemDeleted(StringDataToStr(AEvent->Get_RowValue(i, L"globalrecuid")));
  } else if (AEvent->Get_IsTable(L"sales_sales")) {
    if (!AEvent->Get_IsDeclaring()) return AEvent->Do_Acknowledge();
    add_dependents(AEvent, kSalesDependents);
  } else if (AEvent->Get_IsTable(L"crm_salesopyprocesses")) {
    if (!AEvent->Get_IsDeclaring()) return AEvent->Do_Acknowledge();
    add_dependents(AEvent, kSalesProcessDependents);
  }
}

}  // namespace qx
