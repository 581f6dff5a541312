#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/services/bill.h"
#include "model/child_sales_item.h"
#include "model/sales_position_item_list.h"

namespace qx {

class TBillItem;
class TBillCollection;

// A bill as an interface: its id in the bill administration and the bill object itself.
// Implemented by TBillItem; declared here because it answers the module's own class.
class IBillItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5E2B9D47-C3A1-4F86-8D0E-71B4A6C2F935}");
  virtual int64_t GetBillID() = 0;
  virtual TBillItem* GetItem() = 0;

 protected:
  ~IBillItem() = default;
};

// A bill: a child sales document of the order whose bill collection holds it, stored in
// "sales_sales" with the order's DBID in "parentsalesid" and its id in the bill administration in
// "billid". Gives the accounting side its booking records (one per billed article, shipping cost,
// payment fee, discount and article option; an article selling its children's prices is replaced
// by its children) and VAT records (one per top-level VAT total) through IBillBookingRecords.
// The records agree with the bill's header to the cent: the VAT records' VAT and amounts sum to
// its VAT and its total incl. VAT (a VAT record's amount is its net plus its VAT), the booking
// records' amounts and VAT to its net total and its VAT; the cents that rounding each position or
// rate on its own leaves over or short go to the largest record (records further off the header
// than rounding explains are left as they are).
// Never a workload or liquidity-forecast source.
class TBillItem : public TChildSalesItem, public IBillBookingRecords, public IBillItem {
  QX_PERSISTENT_CLASS(TBillItem, TCustomDBPersistentObjectClass)

 public:
  TBillItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex);

  // "billid".
  int64_t BillID();
  void SetBillID(int64_t AValue);
  // The collection the bill is in; null when it is in none.
  TBillCollection* BillCollection() const;

  // The positions that form booking and VAT records, as the last count built them; null before
  // the first count. They list positions of the bill without owning them.
  TSalesPositionItemList* BillBookingRecordList() const { return FBillBookingRecordList.get(); }
  TSalesPositionItemList* BillBookingVatRecordList() const { return FBillBookingVatRecordList.get(); }
  // What a record answers as its amount and VAT.
  struct TRecordAmounts {
    double Amount = 0.0;
    double VAT = 0.0;
  };

  // Overrides.
  bool IsBillItem() override { return true; }
  bool IsWorkLoadSource() override { return false; }
  bool IsLiquidityForecastSource() override { return false; }
  // "billdate".
  TDateTime GetCreationDate() override;
  // 198 while "billpayeddate" is set (paid), else 136.
  int32_t GetGlobalImageIndex() override;
  // The inherited step, then the order that holds the bill recomputes its billed amounts.
  void PositionsReCalculated() override;

  // IBillBookingRecords
  int32_t Get_BookingCount() override;
  bool Get_BookingRecord(int32_t AIndex, TStringData& ABookingDescr, int64_t& AFibuAccountDBID, double& APaymentAmount,
                         double& APaymentVATAmount, int64_t& AFibuCostSiteDBID, int64_t& VatRateID) override;
  int32_t Get_VATCount() override;
  bool Get_VATRecord(int32_t AIndex, TStringData& ABookingDescr, double& APaymentAmount, double& APaymentVATAmount,
                     int64_t& VatRateID) override;

  // IBillItem
  int64_t GetBillID() override { return BillID(); }
  TBillItem* GetItem() override { return this; }

  // One reference count for every view of the object.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    return TChildSalesItem::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TChildSalesItem::_AddRef(); }
  int32_t _Release() override { return TChildSalesItem::_Release(); }

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  // Builds both record lists from the bill's positions, with their amounts.
  void ReBuildRecordLists();
  // The listed position at AIndex; null when the lists were never built or the index is outside.
  static TSalesPositionItem* RecordAt(const TSalesPositionItemList* AList, int32_t AIndex);

  std::unique_ptr<TSalesPositionItemList> FBillBookingRecordList;
  std::unique_ptr<TSalesPositionItemList> FBillBookingVatRecordList;
  // A reference to every listed position, so that one deleted after a count stays readable (not
  // freed) until the next count or the end of the bill.
  std::vector<IntfPtr<TSalesPositionItem>> FRecordReferences;
  std::vector<TRecordAmounts> FBookingAmounts;
  std::vector<TRecordAmounts> FVATAmounts;
};

// The bill behind a persistent object, or null.
TBillItem* AsBillItem(TCustomPersistentObject* AObject);

}  // namespace qx
