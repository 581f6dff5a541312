/*
 * Reacts to field changes of a sales document by stage. While editing, it runs a script hook, may
 * move the phase to follow supplier state, and derives dependent fields; after saving, it starts
 * the phase's workflow and runs another hook. Derived fields are written through the document, so
 * each write comes back here as its own change: a new phase sets response type and weighting, and
 * those renew the weighted amount. Change handlers are told last in either case.
 */
#include <string>

#include "host/main_interface.h"
#include "host/recordset.h"
#include "host/rounding.h"
#include "host/services/crm.h"
#include "host/services/sales_change_handler.h"
#include "model/sales_item.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

constexpr const char* kSalesTable = "sales_sales";
constexpr const char* kPhaseField = "salesopyphaseid";
constexpr const char* kResponseTypeField = "offerresponsetypeid";
constexpr const char* kWeightingField = "salesopyweighting";

// The header fields whose change renews the weighted amount.
constexpr const char* kWeightedAmountInputs[] = {kResponseTypeField, kWeightingField, "saletotalin", "saletotaloffer"};

// The weighted amount itself is not in the list, so writing it does not start another calculation.
bool is_weighted_amount_input(const std::string& AFieldName) {
  for (const char* name : kWeightedAmountInputs)
    if (AFieldName == name) return true;
  return false;
}

IQXTreeDataRecord* record_of(TSalesItem* ASalesItem) { return static_cast<IQXTreeDataRecord*>(ASalesItem); }

// The values of the record AID of a private, brought up to date clone of ARecordSet (Null for a
// record that is not there).
struct TRecordValues {
  // Kept with the record number because each value is read from the clone on demand.
  TThreadedClonePtr Clone;
  int32_t RecNo;
  Variant operator[](const char* AFieldName) const { return Clone->ValueByName(RecNo, AFieldName).GetAsVariant(); }
};

TRecordValues current_record(const TQXRecordSet& ARecordSet, int64_t AID) {
  TThreadedClonePtr clone = MakeThreadedClone(ARecordSet);
  clone->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  // Looked up before the return, because a braced list is evaluated left to right and the clone
  // would already be moved away.
  const int32_t rec_no = clone->GetRecNoByDBID(AID, true);
  return {std::move(clone), rec_no};
}

// Runs the hook AMethodName of the system script of "sales_sales" when it has one, with the
// document's record first and AValues after it.
void run_hook(TdmZOKSalesMain& AModule, const char* AMethodName, TSalesItem* ASalesItem,
              std::initializer_list<Variant> AValues) {
  IMainInterface* main = AModule.GetMainInterface();
  if (!main) return;
  const std::string name_space = main->Get_TableScriptNamespace(kSalesTable);
  if (!main->Do_FindSystemScriptMethod(name_space, AMethodName)) return;
  TNamedVariantList params;
  TScriptInterfaceArgs interfaces;
  // Must come before the parameters are added: Count() is still 0 here, which ties the record to
  // the first place. The hook's own values start at index 2.
  interfaces.emplace_back(params.Count(), IntfPtr<IInterface>(static_cast<IQXDataRecordEx*>(record_of(ASalesItem))));
  params.Add(Variant(0));  // the record's place
  params.Add(Variant(0));
  for (const Variant& value : AValues) params.Add(value);
  main->Do_RunSystemScriptMethod(name_space, AMethodName, params, interfaces);
}

}  // namespace

TSalesFieldChangedEvent TdmZOKSalesMain::SalesItemFieldChangedReaction() {
  return TSalesFieldChangedEvent::Of<&TdmZOKSalesMain::DoSalesItemFieldChanged>(this);
}

int64_t TdmZOKSalesMain::GetPhaseResponseDefaults(int64_t APhaseID, double& AWeighting) {
  const TRecordValues phase = current_record(*qxrsSalesPhases, APhaseID);
  // A missing phase or empty values give a weighting of 0 and response type 0.
  AWeighting = VarToFloatDef(phase["salesopyweighting"], 0.0);
  return VarToIntDef(phase["responsetypeid"], 0);
}

void TdmZOKSalesMain::RunPhaseWorkFlow(TSalesItem* ASalesItem) {
  const int64_t phase_id = VarToIntDef(ASalesItem->GetValueByName(kPhaseField)->AsVariant(), 0);
  const std::string workflow = VarToStr(current_record(*qxrsSalesPhases, phase_id)["sales_setworkflowident"]);
  if (workflow.empty()) return;
  // Only the id is handed over, which is why this runs after the save.
  ExecuteWorkFlowForSales(ASalesItem->DBID(), workflow);
}

void TdmZOKSalesMain::DoSalesItemFieldChanged(void* Sender, TSalesItem* ASalesItem, const std::string& AFieldName,
                                              TSaveStage ASaveStage) {
  if (!ASalesItem) return;
  if (ASaveStage == ssAfterSave) {
    if (AFieldName == kPhaseField) RunPhaseWorkFlow(ASalesItem);
    run_hook(*this, "DoSalesPostSave", ASalesItem, {Variant(AFieldName)});
  } else if (ASaveStage == ssEditing) {
    run_hook(*this, "DoFieldValueChanged", ASalesItem,
             {Variant(ASalesItem->GetFieldIndex(AFieldName)), Variant(false)});

    TRecordFieldValue* phase = ASalesItem->GetValueByName(kPhaseField);
    // Read after the hook, so a phase set by the script is the one compared.
    const int64_t current_phase = phase->AsInt64();
    bool allow_backwards = false;
    const int64_t supplier_phase =
        GetSupplierStatePhaseID(AFieldName, ASalesItem, ASalesItem->GetValueByName("salesopyprocessid")->AsInt64(),
                                current_phase, allow_backwards);
    // A supplier phase of 0 means no change. An earlier phase than the current one is taken only
    // when going backwards is allowed.
    if (supplier_phase > 0 && (allow_backwards || CompareSalesPhases(supplier_phase, current_phase) >= 0))
      phase->SetAsInt64(supplier_phase);

    // Tests the reported field, so a phase written just above gets its defaults in its own nested
    // change.
    if (AFieldName == kPhaseField) {
      double weighting = 0.0;
      const int64_t response_type = GetPhaseResponseDefaults(phase->AsInt64(), weighting);
      // Each write reports its own change, which renews the weighted amount and success state.
      ASalesItem->GetValueByName(kResponseTypeField)->SetAsInt64(response_type);
      // Written second, so the last recalculation uses both the new response type and the new
      // weighting.
      ASalesItem->GetValueByName(kWeightingField)->SetAsFloat(weighting);
    } else if (is_weighted_amount_input(AFieldName)) {
      const int64_t response_type = ASalesItem->GetValueByName(kResponseTypeField)->AsInt64();
      // An answered offer is weighed by what was ordered, an open one by what was offered.
      const double base = ASalesItem->GetValueByName(response_type > 0 ? "saletotalin" : "saletotaloffer")->AsFloat();
      const double weighting = ASalesItem->GetValueByName(kWeightingField)->AsFloat();
      // The weighting is a percentage: 25 of 1000.50 is 250.125, which half-to-even rounding makes
      // 250.12.
      ASalesItem->GetValueByName("salesopyweightedamount")->SetAsFloat(RoundHalfToEven(weighting * base / 100.0, 2));
      if (AFieldName == kResponseTypeField)
        ASalesItem->GetValueByName("offersuccessstate")->SetAsInteger(CRMPlugin->GetOfferSuccessState(response_type));
    }
  }
  // Nested changes have been reported by now, so handlers hear of the derived fields before the
  // field that caused them.
  QXSalesChangeHandlerClient->SalesItemFieldChanged(record_of(ASalesItem), AFieldName, ASaveStage);
}

}  // namespace qx
