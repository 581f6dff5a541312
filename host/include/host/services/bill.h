#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/string_data.h"

namespace qx {

// The records the accounting side posts a bill with: one booking record per billed article-like
// position and one VAT record per VAT rate. Implemented by the order module's bills; called by the
// bill administration when a bill is registered. A count operation builds the records; the record
// operations read them as the last count built them.
class IBillBookingRecords : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{A4C81E6B-2F39-4D07-B5E2-9163D0C7F8A2}");
  // Builds the records and answers the number of booking records.
  virtual int32_t Get_BookingCount() = 0;
  // Booking record AIndex: the position's title, revenue account, billed amount (excl. VAT), its
  // VAT, cost site and VAT rate. False (ABookingDescr empty, the numbers 0) when no count was asked
  // for yet or AIndex lies outside the records.
  virtual bool Get_BookingRecord(int32_t AIndex, TStringData& ABookingDescr, int64_t& AFibuAccountDBID,
                                 double& APaymentAmount, double& APaymentVATAmount, int64_t& AFibuCostSiteDBID,
                                 int64_t& VatRateID) = 0;
  // Builds the records and answers the number of VAT records.
  virtual int32_t Get_VATCount() = 0;
  // VAT record AIndex: the VAT total's title, billed amount incl. VAT, billed VAT and VAT rate. False
  // as for Get_BookingRecord.
  virtual bool Get_VATRecord(int32_t AIndex, TStringData& ABookingDescr, double& APaymentAmount,
                             double& APaymentVATAmount, int64_t& VatRateID) = 0;

 protected:
  ~IBillBookingRecords() = default;
};

// Marks the collection of an order's bills among the children of the order's record, so that other
// plug-ins find the bills. Implemented by the order module; no operations of its own.
class IBillCollection : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{DAC73FB8-42B4-408A-9981-B66F0A2EF1BE}");

 protected:
  ~IBillCollection() = default;
};

}  // namespace qx
