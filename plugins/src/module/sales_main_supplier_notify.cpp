/*
 * Carries a supplier's notification into the sales document it concerns and works out which
 * process phase a supplier state stands for. The notification is matched by global UIDs, first the
 * document and then the position, and the changes are made in a separately loaded instance that is
 * saved at the end. The phase lookup and the test for supplier fields share one table, whose order
 * decides which state wins.
 */
#include <string>

#include "host/field_schema.h"
#include "host/recordset.h"
#include "host/services/article_stock_notify.h"
#include "host/services/currencies.h"
#include "model/custom_sales_item.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "module/dm_zok_sales_main.h"
#include "services/sales_item_instance.h"

namespace qx {

namespace {

// The supplier state fields by how far the supplier got, furthest first, each with the process's
// phase for it.
struct TSupplierState {
  const char* DateField;
  const char* PhaseField;
};
// The order is the rule: GetSupplierStatePhaseID takes the first entry whose date is set, so a new
// state has to be placed by its progress.
constexpr TSupplierState kSupplierStates[] = {
    {"suppliershipdate", "suppliershippedphaseid"},
    {"supplierconfirmedshipdate", "supplierconfirmedphaseid"},
    {"supplierordered", "supplierorderedphaseid"},
};
// The phase for a position or document on which none of the three dates is set.
constexpr const char* kPendingPhaseField = "supplierpendingphaseid";

// An unset date becomes Null, so a notification without a date clears the one stored earlier.
Variant date_or_null(TDateTime ADate) { return IsDateSet(ADate) ? Variant(ADate) : Variant::Null(); }

}  // namespace

bool TdmZOKSalesMain::IsSupplierStateField(const std::string& AFieldName) {
  for (const TSupplierState& state : kSupplierStates)
    if (AFieldName == state.DateField) return true;
  return false;
}

// Returns -1 if the field is no supplier state, and 0 if the process has no phase entered for the
// state found. AFieldName only decides whether there is anything to do; the phase follows from all
// three dates of the item. With the order and confirmation dates set and no ship date, the result
// is the confirmed phase, even if the order date was the field that changed.
int64_t TdmZOKSalesMain::GetSupplierStatePhaseID(const std::string& AFieldName, TSalesItem* ASalesItem,
                                                 int64_t AProcessID, int64_t ACurrentPhaseID, bool& AAllowBackwards) {
  AAllowBackwards = false;
  if (!IsSupplierStateField(AFieldName)) return -1;
  TThreadedClonePtr process = MakeThreadedClone(*qxrsSalesProcess);
  // The clone is refreshed before the lookup so that the phases are read from current process
  // data.
  process->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  const int32_t rec_no = process->GetRecNoByDBID(AProcessID, true);
  auto phase_of = [&](const char* AField) {
    return VarToIntDef(process->ValueByName(rec_no, AField).GetAsVariant(), 0);
  };

  int64_t result = phase_of(kPendingPhaseField);
  for (const TSupplierState& state : kSupplierStates)
    if (IsDateSet(ASalesItem->GetValueByName(state.DateField)->AsDateTime())) {
      result = phase_of(state.PhaseField);
      break;
    }
  // Moving backwards is allowed while the current phase compares as no later than the shipped
  // phase. This is tested whichever state was found above.
  AAllowBackwards = CompareSalesPhases(ACurrentPhaseID, phase_of("suppliershippedphaseid")) <= 0;
  return result;
}

void TdmZOKSalesMain::ZOKArticleStockNotifyClientSupplierNotify(
    const TZOKArticleStockNotifyItem* AItem, const std::string& ASourceIdent, const std::string& AItemIdent,
    TDateTime ASupplierOrderDate, TDateTime ASupplierConfirmedShipDate, TDateTime ASupplierShipDate,
    double ABuyPriceExcl, double ABuyPriceIncl, int64_t ATaxRateID, int64_t ACurrencyID, bool AHasValidBuyPrice) {
  // The document is found by its global UID; an unknown one is ignored.
  int64_t sales_id = 0;
  {
    TQXRecordSet sales(nullptr, this);
    sales.SetSchemaName("sales_sales");
    sales.SetSelectFields("id");
    sales.GetFilters()->AddFilter("globalrecuid", Variant(ASourceIdent));
    sales.Open();
    if (sales.GetRecordCount() == 0) return;
    // Should several records carry the UID, the first one is used.
    sales_id = sales.GetDBIDByRecNo(0);
  }
  // A sales instance is the temporary storage the document is loaded and saved through; its
  // field changes reach DoSalesItemFieldChanged.
  IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(*this));
  if (!instance->Load(sales_id)) return;
  TSalesItem* document = instance->ActiveSalesItem();
  auto* position =
      dynamic_cast<TSalesPositionItem*>(document->GetChildByFieldName("globalrecuid", Variant(AItemIdent)));
  // The cast gives null both when no child has this UID and when the child is not a position;
  // either way nothing is saved.
  if (!position) return;

  {
    // The position is recalculated once, when the lock goes (forced, not in full).
    TCalculationLock lock(position, false, true, false);
    position->GetValueByName("supplierordered")->SetAsVariant(date_or_null(ASupplierOrderDate));
    position->GetValueByName("supplierconfirmedshipdate")->SetAsVariant(date_or_null(ASupplierConfirmedShipDate));
    position->GetValueByName("suppliershipdate")->SetAsVariant(date_or_null(ASupplierShipDate));
    // Without a valid price the buying prices and the tax rate keep their values, while the dates
    // above are still taken over.
    if (AHasValidBuyPrice) {
      double excl = ABuyPriceExcl;
      double incl = ABuyPriceIncl;
      // Both ids are resolved to real currency ids first, since the comparisons here work on plain
      // numbers.
      const int64_t given_currency = CurrenciesPlugin->GetRealCurrencyDBID(ACurrencyID);
      const int64_t document_currency = CurrenciesPlugin->GetRealCurrencyDBID(document->CurrencyDBID());
      if (given_currency != document_currency) {
        // At the document's exchange-rate date, as every other conversion of the document: the host
        // knows no rate date of id 0.
        const int64_t rate_date = document->GetValueByName("currexdateid")->AsInt64();
        excl = document->ConvertCurrencyValue(given_currency, document_currency, excl, rate_date);
        incl = document->ConvertCurrencyValue(given_currency, document_currency, incl, rate_date);
      }
      IntfPtr<IExtFuncPluginCurrencies> currencies = CurrenciesPlugin->GetCurrencies();
      // If the plug-in gives no currencies interface, the local currency is resolved from the id
      // -1 instead.
      const int64_t local_currency = currencies
                                         ? CurrenciesPlugin->GetRealCurrencyDBID(currencies->Get_LocalCurrencyID())
                                         : CurrenciesPlugin->GetRealCurrencyDBID(-1);
      // A price in the local currency goes unconverted into the local fields: 100 stays 100 there,
      // even in a document with a foreign currency. A price in another currency goes into the
      // document's fields, converted if the two currencies differ and unchanged if they are the
      // same.
      if (given_currency == local_currency) {
        position->GetValueByName(GetLocalCurrencyFieldName("pricebuy"))->SetAsFloat(ABuyPriceExcl);
        position->GetValueByName(GetLocalCurrencyFieldName("pricebuyincl"))->SetAsFloat(ABuyPriceIncl);
      } else {
        position->GetValueByName("pricebuy")->SetAsFloat(excl);
        position->GetValueByName("pricebuyincl")->SetAsFloat(incl);
      }
      position->GetValueByName("taxrateid")->SetAsInt64(ATaxRateID);
    }
  }
  // The calculation lock has ended with the block above, so the position is recalculated before it
  // is saved.
  instance->Save();
}

}  // namespace qx
