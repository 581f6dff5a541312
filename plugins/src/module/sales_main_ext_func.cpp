/*
 * Answers calls from outside the module about sales: it finds ids by caption, lists templates,
 * creates sales items and forwards phase and category questions to the module's own methods.
 * Searches and lists leave the module's shared record sets alone; each call makes a private clone,
 * refreshes it and reads from that. Null captions count as empty text, and a failed search gives
 * 0.
 */
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/sales_item.h"
#include "module/dm_zok_sales_main.h"
#include "services/sales_item_instance.h"

namespace qx {

namespace {

// The id of the first record of ARecordSet whose AFieldName equals ACaption exactly, read from a
// private clone brought up to date first; 0 when there is none.
int64_t id_by_caption(TQXCustomRecordSet& ARecordSet, const char* AFieldName, const std::string& ACaption) {
  // An unknown field has a negative index and ends in 0. A search without a match is not tested
  // separately: its record number goes to GetDBIDByRecNo, which has to answer 0 for it.
  const int32_t field = ARecordSet.GetFieldIndex(AFieldName);
  return field < 0 ? 0 : ARecordSet.GetDBIDByRecNo(ARecordSet.FindLocalRecord(field, Variant(ACaption), false));
}

TThreadedClonePtr current_clone(const TQXRecordSet& ARecordSet) {
  TThreadedClonePtr clone = MakeThreadedClone(ARecordSet);
  // Refreshing first lets the search see records changed since the shared set was loaded.
  clone->CheckForRefresh(TZOKDBRefreshCheckModes{}, true);
  return clone;
}

}  // namespace

int64_t TdmZOKSalesMain::Get_SalesProcessIDByCaption(const char* ACaption) {
  // The temporary clone lives until the end of the full expression, so the reference stays valid
  // during the search.
  return id_by_caption(*current_clone(*qxrsSalesProcess), "descr", ACaption ? ACaption : "");
}

int64_t TdmZOKSalesMain::Get_SalesTemplateIDByCaption(const char* ACaption) {
  const std::string caption = ACaption ? ACaption : "";
  TThreadedClonePtr templates = current_clone(*qxrsSalesTemplates);
  // A title match wins over a number match, even if the number belongs to an earlier template.
  // Both searches use one clone and so see the same records.
  if (int64_t id = id_by_caption(*templates, "title", caption); id != 0) return id;
  return id_by_caption(*templates, "salesnumber", caption);
}

int64_t TdmZOKSalesMain::Get_FavouriteArticleIDByCaption(const char* ACaption) {
  return id_by_caption(*current_clone(*qxrsPositionFavourites), "descr", ACaption ? ACaption : "");
}

IntfPtr<IZOKSalesItem> TdmZOKSalesMain::Do_CreateSalesItem() {
  return IntfPtr<IZOKSalesItem>(new TSalesItemInstance(*this));
}

int64_t TdmZOKSalesMain::Do_AddSalesByDialog(const TStringData& ASalesProcessName, TSalesType ASalesType, bool AModal) {
  return -1;
}

int64_t TdmZOKSalesMain::Do_AddSalesByDialogEx1(int64_t ASalesProcessDBID, TSalesType ASalesType, bool AModal) {
  return -1;
}

bool TdmZOKSalesMain::Do_EditSalesByDialog(int64_t ASalesDBID, bool AModal) { return false; }

int64_t TdmZOKSalesMain::Get_InitialSalesPhaseIDBySalesProcessID(int64_t AProcessID) {
  return GetInitialSalesPhaseIDBySalesProcessID(AProcessID);
}

int32_t TdmZOKSalesMain::Do_CompareSalesPhases(int64_t SalesPhaseID1, int64_t SalesPhaseID2) {
  return CompareSalesPhases(SalesPhaseID1, SalesPhaseID2);
}

int32_t TdmZOKSalesMain::Get_SalesPhaseOrderNumber(int64_t ASalesPhaseID) {
  return GetSalesPhaseSortOrder(ASalesPhaseID);
}

void TdmZOKSalesMain::Do_ReCalculateAllSalesOfferSuccessStates() { ReCalculateAllSalesOfferSuccessStates(); }

// The module keeps ownership; the caller gets a bare pointer that it must not delete.
ISalesProcessFunctions* TdmZOKSalesMain::Get_SalesProcessFunctions() { return FSalesProcessReportList.get(); }

TStringData TdmZOKSalesMain::Get_FieldCategoryBySalesProcessID(int64_t AProcessID) {
  return StrToStringData(GetFieldCategoryBySalesProcessID(AProcessID));
}

IntfPtr<INamedVariantListData> TdmZOKSalesMain::Get_SalesTemplateList(int64_t AProcessID,
                                                                      const TStringData& ACaptionField) {
  std::string caption_field = StringDataToStr(ACaptionField);
  if (caption_field.empty()) caption_field = "title";
  TThreadedClonePtr templates = current_clone(*qxrsSalesTemplates);
  auto list = std::make_unique<TNamedVariantList>();
  for (int32_t r = 0; r < templates->GetRecordCount(); ++r) {
    // A process id of 0 or less switches the filter off and lists every template; with 7, only
    // templates of process 7 remain.
    if (AProcessID > 0 && templates->ValueByName(r, "salesopyprocessid").GetRealValue() != AProcessID) continue;
    list->Add(Variant(static_cast<long long>(templates->GetDBIDByRecNo(r))),
              templates->ValueByName(r, caption_field).GetAsString());
  }
  // The list is released only after the view exists. If creating the view raises, the unique_ptr
  // still frees the list; afterwards the view owns it.
  IntfPtr<INamedVariantListData> view(new TNamedVariantListData(list.get(), true));
  list.release();
  return view;
}

bool TdmZOKSalesMain::Do_ExecuteMultiEdit(IQXRecordSet* ARecordSet, int32_t AEditRecNo, IIntegerListData* ARecordList,
                                          IExecuteActionSender* ASender) {
  NotAvailable("Do_ExecuteMultiEdit");
}

}  // namespace qx
