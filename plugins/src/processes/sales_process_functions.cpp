/*
 * Keeps the catalogue of sales functions in three levels: a list of sales processes, each with its
 * own reporting plug-in and bill client, and under it the function items. Each level owns the one
 * below through unique_ptr and hands out raw pointers, which die when the list is cleared. Items
 * reach their process id back through the owner pointers. Lookups are linear and answer null when
 * nothing matches.
 */
#include "processes/sales_process_functions.h"

#include "host/exceptions.h"
#include "host/plugin.h"
#include "host/services/bill_client.h"

namespace qx {

namespace {

// The answer of the catalogue's interfaces to QueryInterface: the interface itself, unreferenced.
template <class I>
HRESULT answer(I* ASelf, const TGUID& AIID, void** AObj) {
  if (AIID == I::IID || AIID == IInterface::IID) {
    *AObj = ASelf;
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

TDateTime ApplyDateModifier(TDateModifier AModifier, TDateTime ADate) {
  switch (AModifier) {
    case dmNone: return ADate;
    // The end of a period is its last moment, so DateOf cuts the time: with dmEndOfMonth, 10
    // February 2024 14:30 gives 29 February 2024 00:00.
    case dmEndOfWeek: return DateOf(EndOfTheWeek(ADate));
    case dmEndOfMonth: return DateOf(EndOfTheMonth(ADate));
    case dmEndOfYear: return DateOf(EndOfTheYear(ADate));
  }
  QXAssert(false, "date modifier " + std::to_string(static_cast<int32_t>(AModifier)) + " is not known",
           "SalesProcessFunctions");
  return ADate;
}

TSalesFunctionItem::TSalesFunctionItem(TFunctionCollection* AOwner) : FOwner(AOwner) {}

HRESULT TSalesFunctionItem::QueryInterface(const TGUID& AIID, void** AObj) {
  return answer<ISalesFunctionItem>(this, AIID, AObj);
}

int64_t TSalesFunctionItem::SalesProcessID() const {
  return FOwner && FOwner->Owner() ? FOwner->Owner()->SalesProcessID() : -1;
}

// Overwrites GlobalImageIndex for the three kinds listed, so an image of the item's own must be
// set after this call.
void TSalesFunctionItem::SetProcessesFunction(TSalesProcessesFunction AValue) {
  ProcessesFunction = AValue;
  switch (AValue) {
    case spfReportCRMDelivery: GlobalImageIndex = 139; break;
    case spfBill: GlobalImageIndex = 136; break;
    case spfReport: GlobalImageIndex = 65; break;
    default: break;
  }
}

TSalesFunctionItem* TFunctionCollection::Add() {
  // Each item has its own heap allocation, so pointers handed out earlier survive the vector's
  // growth.
  FItems.push_back(std::make_unique<TSalesFunctionItem>(this));
  return FItems.back().get();
}

TSalesFunctionItem* TFunctionCollection::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FItems[static_cast<size_t>(AIndex)].get() : nullptr;
}

TSalesFunctionItem* TFunctionCollection::GetFunctionByIdent(const std::string& AIdent) const {
  for (const auto& item : FItems)
    if (item->Identifier == AIdent) return item.get();
  return nullptr;
}

// An item whose DBID was not yet filled in still holds -1 and is found under that value.
TSalesFunctionItem* TFunctionCollection::GetFunctionByDBID(int64_t ADBID) const {
  for (const auto& item : FItems)
    if (item->DBID == ADBID) return item.get();
  return nullptr;
}

TSalesProcessFunction::TSalesProcessFunction(TComponent* AOwner, TPluginBaseDataModule* AModule,
                                             int64_t ASalesProcessID)
    : FSalesProcessID(ASalesProcessID),
      FReportPlugin(std::make_unique<TSalesProcessReportingPlugin>(AOwner, AModule)),
      FBillClient(std::make_unique<TPluginBillClient>(AOwner, AModule)),
      FFunctions(this) {
  FBillClient->SetBillGroupField("salesid");
  FBillClient->SetImageIndex(130);
}

// Defined here because the header only forward-declares TPluginBillClient, and unique_ptr needs
// the complete type to delete it.
TSalesProcessFunction::~TSalesProcessFunction() = default;

HRESULT TSalesProcessFunction::QueryInterface(const TGUID& AIID, void** AObj) {
  return answer<ISalesFunctions>(this, AIID, AObj);
}

HRESULT TSalesProcessFunctionList::QueryInterface(const TGUID& AIID, void** AObj) {
  return answer<ISalesProcessFunctions>(this, AIID, AObj);
}

// Does not look for an existing entry: callers check BySalesProcessID first, since of two entries
// with the same id it would find only the earlier.
TSalesProcessFunction* TSalesProcessFunctionList::Add(int64_t ASalesProcessID) {
  FItems.push_back(std::make_unique<TSalesProcessFunction>(FOwner, FModule, ASalesProcessID));
  return FItems.back().get();
}

TSalesProcessFunction* TSalesProcessFunctionList::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FItems[static_cast<size_t>(AIndex)].get() : nullptr;
}

TSalesProcessFunction* TSalesProcessFunctionList::BySalesProcessID(int64_t ASalesProcessID) const {
  for (const auto& item : FItems)
    if (item->SalesProcessID() == ASalesProcessID) return item.get();
  return nullptr;
}

}  // namespace qx
