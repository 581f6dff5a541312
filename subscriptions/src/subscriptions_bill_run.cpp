// The due-bill run: every due period of the listed subscription documents billed through the order
// module's sales instance and bill helper, one unit of work per bill.

#include <string>

#include "dm_plugin_subscriptions_main.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/sales_item.h"
#include "host/services/sales_functions.h"
#include "host/transaction.h"

namespace qx {

namespace {

// How often one document is loaded afresh because another run billed it meanwhile, before it is
// reported and left for the next run.
constexpr int kMaxReloads = 20;

Variant header_value(IZOKSalesItem& ASales, const char* AField) {
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(ASales.Get_OrderHeader());
  return values ? VariantDataToVariant(values->Get_ValueByName(StrToStringData(AField))) : Variant::Null();
}

TDateTime next_bill_of(IZOKSalesItem& ASales) {
  return VarToDateTimeDef(header_value(ASales, "subscriptionnextbill"), MinDateTime);
}

// The stored "subscriptionnextbill" of one document, read through its own record set so that a
// read inside a unit of work sees what other runs committed before it took the write lock.
class TStoredNextBill {
 public:
  TStoredNextBill() : FRecordSet(nullptr) {
    FRecordSet.SetSchemaName("sales_sales");
    FRecordSet.SetSelectFields("id,subscriptionnextbill");
    FRecordSet.SetOptions({rsoDisableSelectRecordAfterOpen});
    FFilter = FRecordSet.GetFilters()->AddFilter("id", Variant(0LL));
  }
  // False when the document is no longer stored.
  bool Read(int64_t ASalesDBID, TDateTime& ANextBill) {
    FRecordSet.Close();
    FFilter->SetAsInteger(ASalesDBID);
    FRecordSet.Open();
    if (FRecordSet.GetRecordCount() == 0) return false;
    ANextBill = VarToDateTimeDef(FRecordSet.ValueByName(0, "subscriptionnextbill").GetAsVariant(), MinDateTime);
    return true;
  }

 private:
  TQXRecordSet FRecordSet;
  TQXFilterItem* FFilter;
};

std::string date_text(TDateTime ADate) { return IsDateSet(ADate) ? DateTimeToISO(DateOf(ADate)) : "none"; }

}  // namespace

void TdmPluginSubscriptionsMain::CreatePedingBills(TQXCustomRecordSet* ASubscriptionOrders, TDateTime ANextDate,
                                                   TDateTime ABillDate, bool AOnlySelected,
                                                   ISubscriptionBillCreatorCallBack* ACallBack,
                                                   TSortedIntegerList* ANewBillIDList) {
  if (ANextDate.Value == 0) ANextDate = DateOf(Now());
  if (ABillDate.Value == 0) ABillDate = DateOf(Now());
  TThreadedClonePtr types = MakeThreadedClone(*qxrsSubcriptionTypes);
  types->Open();
  IntfPtr<IZOKSalesItem> sales = SalesPlugin->GetSales()->Do_CreateSalesItem();
  ASubscriptionOrders->LoadFullTable(false);
  const int32_t count = ASubscriptionOrders->GetRecordCount();
  for (int32_t i = 0; i < count; ++i) {
    if (AOnlySelected && !ASubscriptionOrders->GetRecordSelected(i)) continue;
    if (ACallBack) ACallBack->Do_Progress(i, count);
    const TDateTime listed =
        VarToDateTimeDef(ASubscriptionOrders->ValueByName(i, "subscriptionnextbill").GetAsVariant(), MinDateTime);
    if (listed > ANextDate) continue;
    const int64_t id = ASubscriptionOrders->GetDBIDByRecNo(i);
    std::string reason;
    bool ok = false;
    try {
      if (!sales->Do_Load(id))
        reason = "there is no sales document with id " + std::to_string(id);
      else
        ok = CreateSubscriptionBills(*sales, id, *types, ANextDate, ABillDate, ACallBack, ANewBillIDList, reason);
    } catch (const std::exception& e) {
      reason = e.what();
      ok = false;
    }
    if (!ok && ACallBack) ACallBack->Do_DocumentFailed(id, StrToStringData(reason));
  }
}

bool TdmPluginSubscriptionsMain::CreateSubscriptionBills(IZOKSalesItem& ASales, int64_t ASalesDBID,
                                                         TQXCustomRecordSet& ATypes, TDateTime ANextDate,
                                                         TDateTime ABillDate,
                                                         ISubscriptionBillCreatorCallBack* ACallBack,
                                                         TSortedIntegerList* ANewBillIDList, std::string& AReason) {
  IntfPtr<ISalesBillHelper> helper = ASales.Get_BillHelper();
  int64_t type_id = 0;
  if (!TryVarToInt(header_value(ASales, "subscriptiontypeid"), type_id) || type_id <= 0) {
    // A subscription order without a type is never billed (its recalculation empties its next bill
    // date), so it is named whether or not it still lists a due date.
    AReason = "document " + std::to_string(ASalesDBID) + " has no subscription type";
    return false;
  }
  const int32_t type_rec = ATypes.GetRecNoByDBID(type_id);
  if (type_rec < 0) {
    AReason = "subscription type " + std::to_string(type_id) + " of document " + std::to_string(ASalesDBID) +
              " does not exist";
    return false;
  }
  const TSubscriptionType type = TSubscriptionType::Read(ATypes, type_rec);
  ISalesProcessFunctions* catalogue = SalesPlugin->GetSales()->Get_SalesProcessFunctions();
  ISalesFunctions* functions = catalogue ? catalogue->Get_BySalesProcessID(type.SalesProcessID) : nullptr;
  ISalesFunctionItem* function = functions ? functions->Get_ItemByDBID(type.BillFunctionID) : nullptr;
  if (!function) {
    AReason = "subscription type " + std::to_string(type_id) + " names no bill function of its process (process " +
              std::to_string(type.SalesProcessID) + ", function " + std::to_string(type.BillFunctionID) + ")";
    return false;
  }
  const std::string ident = StringDataToStr(function->Get_Identifier(), false);

  TStoredNextBill stored;
  int reloads = 0;
  for (;;) {
    const TDateTime next_bill = next_bill_of(ASales);
    if (!IsDateSet(next_bill) || next_bill > ANextDate) return true;

    int64_t bill_id = 0;
    {
      // The claim: under the write lock the stored next bill date must still be the one this
      // document was loaded with; else another run billed it, and it is loaded afresh.
      THostTransaction unit;
      TDateTime stored_next_bill = MinDateTime;
      if (!stored.Read(ASalesDBID, stored_next_bill)) {
        AReason = "document " + std::to_string(ASalesDBID) + " was deleted during the run";
        return false;
      }
      if (!SameDay(stored_next_bill, next_bill)) {
        unit.Rollback();
        if (++reloads > kMaxReloads || !ASales.Do_Load(ASalesDBID)) {
          AReason = "document " + std::to_string(ASalesDBID) + " keeps being changed by another run";
          return false;
        }
        continue;
      }
      if (ACallBack) ACallBack->Do_BeforeCreateBill(&ASales);
      // A bill that fails, by its answer or by an error, names its period; the unit is rolled back.
      const std::string period = "the bill of the period from " + date_text(next_bill);
      const char* step = "made";
      try {
        if (!helper->Do_CreateBill(ident.c_str())) {
          AReason = period + " could not be made";
          return false;
        }
        helper->Set_BillDate(ABillDate);
        if (type.PaymentTermID > 0) helper->Set_PaymentTermID(type.PaymentTermID);
        step = "saved";
        if (!helper->Do_SaveBill(bill_id, false, {}, OnMainThread())) {
          AReason = period + " could not be saved";
          return false;
        }
      } catch (const std::exception& e) {
        AReason = period + " could not be " + step + ": " + e.what();
        return false;
      }
      unit.Commit();
    }
    if (ANewBillIDList && bill_id > 0) ANewBillIDList->Add(bill_id);
    if (SameDay(next_bill_of(ASales), next_bill)) {
      AReason = "the next bill date of document " + std::to_string(ASalesDBID) + " stayed " + date_text(next_bill) +
                " after a bill (its process is no subscription process)";
      return false;
    }
  }
}

}  // namespace qx
