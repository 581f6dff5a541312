// The subscription fields of a document: its periods, next bill date, paid-to date and end, worked
// out from its start, quit date, type and subscription bills; and the recalculation of all.

#include <vector>

#include "dm_plugin_subscriptions_main.h"
#include "host/data_record.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/sales_item.h"
#include "host/scope_guard.h"
#include "host/services/bill.h"

namespace qx {

namespace {

IntfPtr<INamedVariantListData> values_of(IQXTreeDataRecord* ARecord) {
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(ARecord);
  if (!values) throw Exception("a subscription document offers no named values");
  return values;
}

Variant value(INamedVariantListData& AValues, const std::string& AField) {
  return VariantDataToVariant(AValues.Get_ValueByName(StrToStringData(AField)));
}

TDateTime date_value(INamedVariantListData& AValues, const std::string& AField) {
  return VarToDateTimeDef(value(AValues, AField), MinDateTime);
}

void set_value(INamedVariantListData& AValues, const std::string& AField, const Variant& AValue) {
  AValues.Set_ValueByNameStr(AField, VarToVariantData(AValue));
}

void set_date(INamedVariantListData& AValues, const std::string& AField, TDateTime ADate) {
  set_value(AValues, AField, IsDateSet(ADate) ? Variant(ADate) : Variant::Null());
}

// The bills of AHeader in child order: the children of its first child that is a bill collection.
std::vector<IntfPtr<IQXTreeDataRecord>> bills_of(IQXTreeDataRecord* AHeader) {
  std::vector<IntfPtr<IQXTreeDataRecord>> bills;
  for (int32_t i = 0; i < AHeader->Get_ChildCount(); ++i) {
    IntfPtr<IQXTreeDataRecord> child = AHeader->Get_ChildRecord(i);
    if (!child || !Supports<IBillCollection>(child)) continue;
    for (int32_t b = 0; b < child->Get_ChildCount(); ++b)
      if (IntfPtr<IQXTreeDataRecord> bill = child->Get_ChildRecord(b)) bills.push_back(bill);
    break;
  }
  return bills;
}

// A bill of a subscription: its "subscriptiontypeid" (empty counts as 0) is above 0.
bool is_subscription_bill(INamedVariantListData& ABill) {
  return VarToIntDef(value(ABill, "subscriptiontypeid"), 0) > 0;
}

bool is_paid(INamedVariantListData& ABill) { return IsDateSet(date_value(ABill, "billpayeddate")); }

// Writes ADate into AField unless it falls on the day the field holds (no date: MinDateTime).
void write_changed_day(INamedVariantListData& AValues, const std::string& AField, TDateTime AOld, TDateTime ADate) {
  if (!SameDay(AOld, ADate)) set_date(AValues, AField, ADate);
}

}  // namespace

TDateTime TdmPluginSubscriptionsMain::LatestBillDate(IQXTreeDataRecord* AHeader, const std::string& AFieldName,
                                                     bool AOnlyPaid) {
  TDateTime result = MinDateTime;
  for (const IntfPtr<IQXTreeDataRecord>& record : bills_of(AHeader)) {
    IntfPtr<INamedVariantListData> bill = values_of(record.get());
    // Only subscription bills bill periods; another bill of the document carries none of them.
    if (!is_subscription_bill(*bill)) continue;
    if (AOnlyPaid && !is_paid(*bill)) continue;
    const TDateTime date = date_value(*bill, AFieldName);
    if (IsDateSet(date) && date > result) result = date;
  }
  return result;
}

void TdmPluginSubscriptionsMain::RecalcSubscription(IQXTreeDataRecord* AHeader, bool AChildBills) {
  IntfPtr<INamedVariantListData> header = values_of(AHeader);
  TThreadedClonePtr types = MakeThreadedClone(*qxrsSubcriptionTypes);
  types->Open();
  const int64_t type_id = VarToIntDef(value(*header, "subscriptiontypeid"), -1);
  const int32_t type_rec = type_id > 0 ? types->GetRecNoByDBID(type_id) : -1;
  TSubscriptionType type_row;
  const TSubscriptionType* type = nullptr;
  if (type_rec >= 0) {
    type_row = TSubscriptionType::Read(*types, type_rec);
    type = &type_row;
  }

  const TDateTime start = date_value(*header, "subscriptionstart");
  const TDateTime quit = date_value(*header, "subscriptionquitdate");
  const bool has_max = type && type->MaxOccurrences > 0;

  if (!IsDateSet(start) || !type) {
    set_date(*header, "subscriptionbillperiodstart", MinDateTime);
    set_date(*header, "subscriptionbillperiodfinish", MinDateTime);
    if (has_max) set_date(*header, "subscriptionend", MinDateTime);
    set_date(*header, "subscriptionnextbill", MinDateTime);
    set_date(*header, "subscriptionperiodstart", MinDateTime);
    set_date(*header, "subscriptionperiodfinish", MinDateTime);
    set_date(*header, "subscriptionpayedtodate", MinDateTime);
  } else {
    const TDateTime old_bill_start = date_value(*header, "subscriptionbillperiodstart");
    const TDateTime old_bill_finish = date_value(*header, "subscriptionbillperiodfinish");
    const TDateTime old_end = date_value(*header, "subscriptionend");
    const TDateTime old_next_bill = date_value(*header, "subscriptionnextbill");
    const TDateTime old_period_start = date_value(*header, "subscriptionperiodstart");
    const TDateTime old_period_finish = date_value(*header, "subscriptionperiodfinish");
    const TDateTime old_paid_to = date_value(*header, "subscriptionpayedtodate");

    TDateTime last_finish = LatestBillDate(AHeader, "subscriptionbillperiodfinish", false);
    TDateTime last_start = LatestBillDate(AHeader, "subscriptionbillperiodstart", false);
    TDateTime period_finish = last_finish;
    TDateTime paid_to = MinDateTime;

    if (!IsDateSet(last_finish) || AChildBills) {
      // The billed periods follow from the subscription bills in child order, one period each,
      // from the start; the paid-to date from those of them that are paid.
      TDateTime cursor = start;
      int32_t billed = 0;
      for (const IntfPtr<IQXTreeDataRecord>& record : bills_of(AHeader)) {
        IntfPtr<INamedVariantListData> bill = values_of(record.get());
        if (!is_subscription_bill(*bill)) continue;
        ++billed;
        last_start = cursor;
        if (AChildBills) {
          set_date(*bill, "subscriptionbillperiodstart", cursor);
          set_date(*bill, "subscriptionbillperiodfinish", PeriodEnd(type, cursor));
        }
        if (is_paid(*bill)) paid_to = PeriodEnd(type, cursor);
        cursor = AddPeriods(type, cursor);
      }
      if (billed > 0) {
        last_finish = IncDay(cursor, -1);
        period_finish = PeriodEnd(type, last_start);
      } else {
        last_finish = last_start = period_finish = MinDateTime;
      }
    } else {
      paid_to = LatestBillDate(AHeader, "subscriptionbillperiodfinish", true);
    }

    // A billed period that ends past the calendar's last day (a bill's date written from outside)
    // would keep the chain below from ever passing it.
    if (last_finish > EncodeDate(9999, 12, 31))
      throw Exception("a bill of subscription document " + VarToStr(value(*header, "id")) +
                      " covers a period ending after 9999-12-31");
    // The next period: the first start on the chain after the last billed day.
    TDateTime next = start;
    while (next <= last_finish) next = AddPeriods(type, next);
    const TDateTime next_finish = PeriodEnd(type, next);
    TDateTime next_bill = IncDay(next, -type->PeriodStartBillOffset);

    // The end by the type's maximum of periods; none when it lies past the calendar.
    const TDateTime max_end = has_max ? SubscriptionEndByOccurrences(type, start) : MinDateTime;
    TDateTime end = MinDateTime;
    if (IsDateSet(quit)) {
      end = quit;
      if (next >= quit) next_bill = MinDateTime;
    } else {
      end = max_end;
    }
    // A type with a maximum number of periods bills no period beyond it, quit date or not.
    if (IsDateSet(max_end) && next > max_end) next_bill = MinDateTime;

    write_changed_day(*header, "subscriptionend", old_end, end);
    write_changed_day(*header, "subscriptionnextbill", old_next_bill, next_bill);
    write_changed_day(*header, "subscriptionperiodstart", old_period_start, last_start);
    write_changed_day(*header, "subscriptionperiodfinish", old_period_finish, period_finish);
    write_changed_day(*header, "subscriptionbillperiodstart", old_bill_start, next);
    write_changed_day(*header, "subscriptionbillperiodfinish", old_bill_finish, next_finish);
    write_changed_day(*header, "subscriptionpayedtodate", old_paid_to, paid_to);
  }
  if (type) set_value(*header, "paymenttermid", Variant(static_cast<long long>(type->PaymentTermID)));
}

void TdmPluginSubscriptionsMain::RecalcAll(bool AChildBills) {
  IMainInterface* main = GetMainInterface();
  const int32_t progress = OnMainThread() ? main->Do_OpenProgress("", 0, 0, true) : -1;
  TScopeExit close([&] {
    if (progress >= 0) main->Do_CloseProgress(progress);
  });
  TQXRecordSet orders(nullptr);
  orders.SetSchemaName("sales_sales");
  orders.SetOptions({rsoDisableSelectRecordAfterOpen});
  orders.SetSelectFields("id");
  orders.SetOnCustomFilter([this](TQXCustomRecordSet* Sender) {
    IDBFieldSchemaItem* schema = Sender->GetActiveSchema();
    schema->AddFilter("saletype", Variant(static_cast<int>(stOrder)), fmEQ, flAnd);
    AddSubscriptionSalesProcessesFilter(schema->Get_Filters());
  });
  orders.Open();
  IntfPtr<IZOKSalesItem> sales = SalesPlugin->GetSales()->Do_CreateSalesItem();
  const int32_t count = orders.GetRecordCount();
  for (int32_t i = 0; i < count; ++i) {
    const int64_t id = orders.GetDBIDByRecNo(i);
    if (progress >= 0) {
      bool abort = false;
      main->Do_StepProgress(progress, i, count, "calculating subscription id " + std::to_string(id), &abort);
    }
    if (sales->Do_Load(id)) {
      RecalcSubscription(sales->Get_OrderHeader().get(), AChildBills);
      sales->Do_Save();
    }
  }
}

}  // namespace qx
