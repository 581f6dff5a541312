/*
 * Reads and writes the sales defaults in the global settings and reloads the sales functions on a
 * client request. The two simple defaults go straight to the settings on each call, with no copy
 * kept here. The quick-filter fields are held in a list that is filled on demand and stored again
 * when it changes; a flag shared by both methods tells filling from a real change.
 */
#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/recordset.h"
#include "host/scope_guard.h"
#include "host/string_data.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

constexpr const char* kSalesSection = "ZOKSales";
constexpr const char* kQuickFilterNameFieldsKey = "QFNAMEFLDS";
constexpr const char* kDefaultStkUnitIDKey = "DefStkUnitID";
constexpr const char* kDefaultHideBaseVATKey = "DefHideBaseVAT";

}  // namespace

int64_t TdmZOKSalesMain::DefaultStkUnitID() {
  // Gives 0 when no unit has been stored.
  return GetGlobalSettings()->ReadInt64(kSalesSection, kDefaultStkUnitIDKey, 0);
}

void TdmZOKSalesMain::SetDefaultStkUnitID(int64_t AValue) {
  GetGlobalSettings()->WriteInt64(kSalesSection, kDefaultStkUnitIDKey, AValue);
}

bool TdmZOKSalesMain::DefaultHideBaseVAT() {
  return GetGlobalSettings()->ReadBoolean(kSalesSection, kDefaultHideBaseVATKey, false);
}

void TdmZOKSalesMain::SetDefaultHideBaseVAT(bool AValue) {
  GetGlobalSettings()->WriteBoolean(kSalesSection, kDefaultHideBaseVATKey, AValue);
}

// An empty list means "not loaded yet", so the settings are read on the first call and again after
// the list has been emptied. The caller gets a list with at least one entry, "title" if the
// settings hold none. That fallback is added while the flag is still set and is therefore not
// stored.
TNotifyStringList& TdmZOKSalesMain::QuickFilterNameFields() {
  if (FQuickFilterNameFields->Empty()) {
    // The quick-filter field list is being filled from the settings.
    FQuickFilterNameFieldsUpdate = true;
    // The guard resets the flag on an exception as well; if it stayed true, later changes would no
    // longer be stored.
    TScopeExit filling([this] { FQuickFilterNameFieldsUpdate = false; });
    FQuickFilterNameFields->SetCommaText(
        StringDataToStr(GetGlobalSettings()->ReadStringData(kSalesSection, kQuickFilterNameFieldsKey)));
    if (FQuickFilterNameFields->Empty()) FQuickFilterNameFields->Add("title");
  }
  return *FQuickFilterNameFields;
}

void TdmZOKSalesMain::QuickFilterNameFieldsChanged(TNotifyStringList& Sender) {
  // Filling changes the list too, and storing at that moment would write back what was just read,
  // or the fallback.
  if (FQuickFilterNameFieldsUpdate) return;
  GetGlobalSettings()->WriteStringData(kSalesSection, kQuickFilterNameFieldsKey, StrToStringData(Sender.CommaText()));
}

void TdmZOKSalesMain::ExtFuncBaseServerPublisherClientRequest(TExtFuncBaseServerPublisher* Sender,
                                                              const std::string& AInData, int32_t AInCommandData,
                                                              std::string& AOutCommandText, int32_t& AOutCommandData,
                                                              std::string& OutDataFile, bool& AResult) {
  // Only command 0 is known. The output parameters and AResult stay as the caller passed them.
  if (AInCommandData != 0) throw Exception("TdmCommunicationMain: unknown InCommandData in client request!");
  // Command data 0: another server changed the sales functions.
  LoadSalesProcessFunctions(true, true);
}

}  // namespace qx
