#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/datetime.h"
#include "host/interface.h"
#include "host/sales_item.h"
#include "host/services/bill_client.h"

namespace qx {

class TdmZOKSalesMain;
class TSalesItem;
class TSalesPositionItem;
class TBillItem;
class TSalesFunctionItem;
class TPluginBillClient;
class TQXRecordSet;

// Turns an order into a bill in two steps: CreateBill prepares the bill in memory (a copy of the
// order whose positions bill the share the payment term asks for, at most what earlier bills left
// of each position; a term of 0 % bills that rest), the caller may then change its properties,
// and SaveBill registers it with the bill administration through the process's bill client,
// moves it into the order's bills, runs the bill function on the order, saves the order and runs
// the after-bill hooks, all in one unit of work: when a step fails, nothing of the bill is stored,
// registered or numbered. A bill of the rest charges, field by field, what the order's total
// leaves after the earlier bills, so that the bills of an order sum to it to the cent.
//
// SaveBill may have the bill delivered through the CRM; a delivery that does not report back takes
// the bill away again (see SaveBill).
//
// Does not own SalesItem; owns the prepared bill until SaveBill moved it into the order. One
// thread at a time.
class TCreateBillHelper : public TInterfacedObject<ISalesBillHelper, ICRMDeliverBillCallBack> {
 public:
  explicit TCreateBillHelper(TdmZOKSalesMain& AModule);
  ~TCreateBillHelper() override;

  TSalesItem* SalesItem() const { return FSalesItem; }
  void SetSalesItem(TSalesItem* AValue) { FSalesItem = AValue; }
  // The bill function. A reload of the catalogue frees every item, so after one the function is
  // found again by its process and identifier (null when the catalogue no longer has it).
  TSalesFunctionItem* FunctionItem() const;
  void SetFunctionItem(TSalesFunctionItem* AValue);
  // The bill being prepared; null before CreateBill and after a failed SaveBill.
  TBillItem* ActiveBillItem() const { return FActiveBill; }
  // The process's bill client of FunctionItem; null when the catalogue holds none.
  TPluginBillClient* BillClient() const;

  // Prepares the bill of SalesItem for FunctionItem (both must be set). Raises Exception when a
  // bill position has no source in the order ("Not found <posnr>. <descr>") or nothing of the order
  // is left to bill.
  void CreateBill();
  // Registers, stores and processes the prepared bill in one unit of work; false without one.
  // Raises EQXUserMessageException IDS_NOCUSTADRE without bill address, Exception when the bill
  // has a bill id already, bills more of a position than is left, or a step fails; then the order,
  // the bill administration and the number circle are as before, and the bill is discarded.
  // With ADeliveryBill the bill client has the saved bill delivered with the preset of that
  // identifier (empty: the one the bill address defines for the bill function); when the CRM does
  // not report the delivery back, the bill is deleted from the order and the bill administration
  // and the answer is false, the order keeping what the bill function did; a delivery that fails
  // (no such preset) fails the whole unit.
  bool SaveBill(bool ADeliveryBill, const std::string& ADeliveryPresetIdent, bool AShowProgress);
  // Frees the prepared bill when it is not in an order yet, and forgets it.
  void DestroyActiveBill();
  // The bill function AIdent of SalesItem's process becomes FunctionItem (none when unknown).
  void SelectFunctionItemByIdent(const std::string& AIdent);

  // Set by DeliverBillDone while a bill is being delivered.
  bool DeliveryExecuted() const { return FDeliveryExecuted; }
  // The caller's call-back told of a delivered bill instead of linking the document to the order.
  void SetCRMDeliverBillCallBack(ICRMDeliverBillCallBack* AValue) {
    FCRMDeliverBillCallBack = IntfPtr<ICRMDeliverBillCallBack>(AValue);
  }
  // Run when SaveBill failed and rolled back, before the error goes on: the owner of SalesItem
  // reads it again as stored (the order in memory still holds what the rolled-back steps did to
  // it, and a later save or bill would take that for stored). May replace SalesItem.
  void SetOnSaveFailed(std::function<void()> AValue) { FOnSaveFailed = std::move(AValue); }

  TDateTime BillDate() const { return FBillDate; }
  // Recomputes the pay-to date of the pay discount.
  void SetBillDate(TDateTime AValue);
  int64_t PaymentTermID() const { return FPaymentTermID; }
  // Recomputes the billed share, the caption and the pay discount.
  void SetPaymentTermID(int64_t AValue);
  int64_t BankAccountID() const { return FBankAccountID; }
  const std::string& BillCaption() const { return FBillCaption; }
  double PayDiscount() const { return FPayDiscount; }
  TDateTime PayDiscountPayToDate() const { return FPayDiscountPayToDate; }

  // ISalesBillHelper
  TDateTime Get_BillDate() override { return FBillDate; }
  int64_t Get_BankAccount() override { return FBankAccountID; }
  int64_t Get_PaymentTermID() override { return FPaymentTermID; }
  TStringData Get_BillCaption() override;
  double Get_PayDiscount() override { return FPayDiscount; }
  TDateTime Get_PayDiscountPayToDate() override { return FPayDiscountPayToDate; }
  void Set_BillDate(TDateTime AValue) override { SetBillDate(AValue); }
  void Set_BankAccount(int64_t AValue) override { FBankAccountID = AValue; }
  void Set_PaymentTermID(int64_t AValue) override { SetPaymentTermID(AValue); }
  void Set_BillCaption(const TStringData& AValue) override;
  void Set_PayDiscount(double AValue) override { FPayDiscount = AValue; }
  void Set_PayDiscountPayToDate(TDateTime AValue) override { FPayDiscountPayToDate = AValue; }
  bool Do_CreateBill(const char* AFunctionItemIdent) override;
  bool Do_SaveBill(int64_t& ABillID, bool ADeliverBill = false, const TStringData& ADeliveryPresetIdent = {},
                   bool AShowProgress = true) override;
  int64_t Get_LastNewBillDBID() override;

  // ICRMDeliverBillCallBack: notes the delivery, then passes it on to the caller's call-back or,
  // without one, links the delivered document to the order.
  void DeliverBillDone(int64_t ABillID, int64_t ADocumentID) override;

 private:
  // The payment terms of the bill client and report type, then the general ones; reread when the
  // client or the type changed.
  TQXRecordSet& PaymentTerms();
  // The record number of the term AID in PaymentTerms; -1 when it is none of them.
  int32_t FindPaymentTerm(int64_t AID);
  void ApplyBankAccount();
  void ApplyPaymentTerm();
  void ApplyBillPercentAndCaption();
  void ApplyPayDiscount();
  void ApplyPayDiscountPayToDate();
  // Gives every position of the bill its share: APercent of the position, at most what is left
  // of it; 0 bills what is left.
  void ApplyBilledShare(double APercent);
  // When the bill bills all that is left, each of its positions and its totals become the order's
  // minus what the earlier bills charged, field by field; answers whether it did. ASources: the
  // order's positions by their UID.
  bool ApplyRestTotals(const std::unordered_map<std::string, TSalesPositionItem*>& ASources);
  // Refuses (Exception) a bill position that bills more than its order position has left.
  void CheckBilledShares();

  TdmZOKSalesMain& FModule;
  TSalesItem* FSalesItem = nullptr;
  mutable TSalesFunctionItem* FFunctionItem = nullptr;
  // Which function FFunctionItem is, and the catalogue generation it was taken from.
  std::string FFunctionIdent;
  int64_t FFunctionProcessID = 0;
  mutable uint64_t FFunctionGeneration = 0;
  TBillItem* FActiveBill = nullptr;
  bool FActiveBillSaved = false;
  int64_t FLastBillID = -1;
  std::unique_ptr<TQXRecordSet> FPaymentTerms;
  std::unique_ptr<TQXRecordSet> FBankAccounts;
  std::string FPaymentTermsClient;
  std::string FPaymentTermsType;
  TDateTime FBillDate;
  int64_t FBankAccountID = -1;
  int64_t FPaymentTermID = -1;
  int32_t FLoadingLockCount = 0;
  std::string FBillCaption;
  double FPayDiscount = 0.0;
  TDateTime FPayDiscountPayToDate = MinDateTime;
  bool FDeliveryExecuted = false;
  IntfPtr<ICRMDeliverBillCallBack> FCRMDeliverBillCallBack;
  std::function<void()> FOnSaveFailed;
};

}  // namespace qx
