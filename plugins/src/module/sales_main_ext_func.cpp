#include "host/exceptions.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

int64_t TdmZOKSalesMain::Get_SalesProcessIDByCaption(const char* ACaption) {
  NotAvailable("Get_SalesProcessIDByCaption");
}

int64_t TdmZOKSalesMain::Get_SalesTemplateIDByCaption(const char* ACaption) {
  NotAvailable("Get_SalesTemplateIDByCaption");
}

int64_t TdmZOKSalesMain::Get_FavouriteArticleIDByCaption(const char* ACaption) {
  NotAvailable("Get_FavouriteArticleIDByCaption");
}

IntfPtr<IZOKSalesItem> TdmZOKSalesMain::Do_CreateSalesItem() { NotAvailable("Do_CreateSalesItem"); }

int64_t TdmZOKSalesMain::Do_AddSalesByDialog(const TStringData& ASalesProcessName, TSalesType ASalesType,
                                             bool AModal) {
  return -1;
}

int64_t TdmZOKSalesMain::Do_AddSalesByDialogEx1(int64_t ASalesProcessDBID, TSalesType ASalesType,
                                                bool AModal) {
  return -1;
}

bool TdmZOKSalesMain::Do_EditSalesByDialog(int64_t ASalesDBID, bool AModal) { return false; }

int64_t TdmZOKSalesMain::Get_InitialSalesPhaseIDBySalesProcessID(int64_t AProcessID) {
  NotAvailable("Get_InitialSalesPhaseIDBySalesProcessID");
}

int32_t TdmZOKSalesMain::Do_CompareSalesPhases(int64_t SalesPhaseID1, int64_t SalesPhaseID2) {
  NotAvailable("Do_CompareSalesPhases");
}

int32_t TdmZOKSalesMain::Get_SalesPhaseOrderNumber(int64_t ASalesPhaseID) {
  NotAvailable("Get_SalesPhaseOrderNumber");
}

void TdmZOKSalesMain::Do_ReCalculateAllSalesOfferSuccessStates() { ReCalculateAllSalesOfferSuccessStates(); }

ISalesProcessFunctions* TdmZOKSalesMain::Get_SalesProcessFunctions() {
  NotAvailable("Get_SalesProcessFunctions");
}

TStringData TdmZOKSalesMain::Get_FieldCategoryBySalesProcessID(int64_t AProcessID) {
  NotAvailable("Get_FieldCategoryBySalesProcessID");
}

IntfPtr<INamedVariantListData> TdmZOKSalesMain::Get_SalesTemplateList(int64_t AProcessID,
                                                                      const TStringData& ACaptionField) {
  NotAvailable("Get_SalesTemplateList");
}

bool TdmZOKSalesMain::Do_ExecuteMultiEdit(IQXRecordSet* ARecordSet, int32_t AEditRecNo,
                                          IIntegerListData* ARecordList, IExecuteActionSender* ASender) {
  NotAvailable("Do_ExecuteMultiEdit");
}

}  // namespace qx
