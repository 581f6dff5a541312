/*
 * Answers questions about sales processes and their phases, and builds the field categories and
 * form designer items derived from them. Lookups through current_value read a private, refreshed
 * clone, while GetFieldCategoryBySalesPhase, GetFormDesignerIdentBySalesProcessID and the build
 * read phases or processes from the module's shared record sets. The build files processes and
 * phases under their globalrecuid, and GetFieldCategoryBySalesPhase follows the same keys back
 * through the host.
 */
#include <exception>
#include <string>

#include "host/plugin.h"
#include "host/recordset.h"
#include "host/services/field_categories.h"
#include "host/services/form_designer.h"
#include "host/zok_lang.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

// The value of AFieldName of the record with id AID, read from a private clone of ARecordSet that
// was brought up to date first; the empty value of a missing record when there is none.
Variant current_value(const TQXRecordSet& ARecordSet, int64_t AID, const char* AFieldName) {
  TThreadedClonePtr clone = MakeThreadedClone(ARecordSet);
  clone->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  return clone->ValueByName(clone->GetRecNoByDBID(AID, true), AFieldName).GetAsVariant();
}

// Replaces the first %s only: "a %s b %s" with "X" gives "a X b %s". A text without %s comes back
// unchanged.
std::string format_one(const std::string& AText, const std::string& AArgument) {
  std::string result = AText;
  if (size_t at = result.find("%s"); at != std::string::npos) result.replace(at, 2, AArgument);
  return result;
}

}  // namespace

int32_t TdmZOKSalesMain::GetSalesPhaseSortOrder(int64_t ASalePhaseID) {
  // An unknown phase ends up as 0 here and so sorts ahead of every positive order.
  return static_cast<int32_t>(VarToIntDef(current_value(*qxrsSalesPhases, ASalePhaseID, "phaseorder"), 0));
}

int32_t TdmZOKSalesMain::CompareSalesPhases(int64_t SalesPhaseID1, int64_t SalesPhaseID2) {
  // The result is the distance, not just a sign: orders 10 and 30 give -20. The process of the two
  // phases plays no part.
  return GetSalesPhaseSortOrder(SalesPhaseID1) - GetSalesPhaseSortOrder(SalesPhaseID2);
}

int64_t TdmZOKSalesMain::GetInitialSalesPhaseIDBySalesProcessID(int64_t AProcessID) {
  return VarToIntDef(current_value(*qxrsSalesProcess, AProcessID, "initialsalesopyphaseid"), 0);
}

std::string TdmZOKSalesMain::GetFieldCategoryBySalesProcessID(int64_t AProcessID) {
  return VarToStr(current_value(*qxrsSalesProcess, AProcessID, "globalrecuid"));
}

std::string TdmZOKSalesMain::GetFieldCategoryBySalesPhaseID(int64_t ASalesPhaseID) {
  return VarToStr(current_value(*qxrsSalesPhases, ASalesPhaseID, "globalrecuid"));
}

IntfPtr<IQXFieldCategory> TdmZOKSalesMain::GetFieldCategoryBySalesPhase(int64_t ASalesPhaseID) {
  // Here the shared record set itself is refreshed, and the record number found next serves both
  // reads of the phase. The process lookup in between works on a clone of another record set and
  // does not disturb it.
  qxrsSalesPhases->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  const int32_t phase = qxrsSalesPhases->GetRecNoByDBID(ASalesPhaseID, true);
  const int64_t process = qxrsSalesPhases->ValueByName(phase, "salesopyprocessid").GetRealValue();
  const std::string process_category = GetFieldCategoryBySalesProcessID(process);
  if (process_category.empty()) return nullptr;
  IntfPtr<IQXFieldCategorySet> set = GetMainInterface()->Get_FieldCategorySet(process_category);
  IntfPtr<IQXFieldCategoryList> list = set ? set->Get_Categories() : nullptr;
  if (!list) return nullptr;
  const int32_t index = list->IndexOf(qxrsSalesPhases->ValueByName(phase, "globalrecuid").GetAsString());
  // The list knows the phases of the last build only, so a phase added since then gets the
  // fallback.
  return index >= 0 ? list->Get_Category(index) : list->Get_FallbackCategory();
}

std::string TdmZOKSalesMain::FormDesignerIdentFromUID(const std::string& AUID) {
  // Cuts the first and last character whatever they are: "{ab}" gives "SHab". With two characters
  // or fewer nothing is left between them and the result is just "SH".
  return "SH" + (AUID.size() > 2 ? AUID.substr(1, AUID.size() - 2) : std::string());
}

std::string TdmZOKSalesMain::GetFormDesignerIdentBySalesProcessID(int64_t ASalesProcessID) {
  const int32_t process = qxrsSalesProcess->GetRecNoByDBID(ASalesProcessID, true);
  return FormDesignerIdentFromUID(qxrsSalesProcess->ValueByName(process, "globalrecuid").GetAsString());
}

void TdmZOKSalesMain::BuildSalesProcessFieldCategories(bool ACheckForRefresh) {
  if (ACheckForRefresh) {
    qxrsSalesProcess->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
    qxrsSalesPhases->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  }

  // The position sets join the data module's components, to which other threads may be adding.
  TCompSyncLock components(*this);
  // An error is kept until the end, so that EndUpdate still closes BeginUpdate and the sets
  // finished so far are reloaded before the caller sees it.
  std::exception_ptr build_error;
  QXFieldCategories->BeginUpdate();
  try {
    // All three lists are emptied together because the loop refills them in step, one entry per
    // process in record order.
    QXFieldCategories->ClearCategories();
    FSalesPostitionFieldSettings.clear();
    QXFormDesignerClientSalesHeader->ClearItems();

    const std::string position_caption = siLang->GetText("IDS_FSART");
    const std::string phases_caption = siLang->GetText("IDS_PHS");
    for (int32_t p = 0; p < qxrsSalesProcess->GetRecordCount(); ++p) {
      const int64_t process_id = qxrsSalesProcess->GetDBIDByRecNo(p);
      const std::string uid = qxrsSalesProcess->ValueByName(p, "globalrecuid").GetAsString();
      const std::string descr = qxrsSalesProcess->ValueByName(p, "descr").GetAsString();

      QXFormDesignerClientSalesHeader->AddItem(FormDesignerIdentFromUID(uid));
      QXFieldCategories->AddCategory(uid, descr, true);

      auto positions = std::make_unique<TQXFieldCategories>(this, this);
      positions->SetCaption(format_one(position_caption, descr));
      positions->SetCategoryCaption(phases_caption);
      positions->SetIdentifierText(uid);
      positions->SetSchemaName("sales_positions");
      for (int32_t ph = 0; ph < qxrsSalesPhases->GetRecordCount(); ++ph) {
        // The phases are scanned in full for each process, so a set lists its phases in the order
        // of qxrsSalesPhases.
        if (qxrsSalesPhases->ValueByName(ph, "salesopyprocessid").GetRealValue() != process_id) continue;
        positions->AddCategory(qxrsSalesPhases->ValueByName(ph, "globalrecuid").GetAsString(),
                               qxrsSalesPhases->ValueByName(ph, "descr").GetAsString(), true);
      }
      // A set joins the list only when complete; an error before this line frees the half-filled
      // one.
      FSalesPostitionFieldSettings.push_back(std::move(positions));
    }
  } catch (...) {
    build_error = std::current_exception();
  }
  QXFieldCategories->EndUpdate();
  QXFieldCategories->Reload();
  for (const auto& positions : FSalesPostitionFieldSettings) positions->Reload();
  if (build_error) std::rethrow_exception(build_error);
}

}  // namespace qx
