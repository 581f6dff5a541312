#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "host/export.h"
#include "host/services/bill_client.h"

namespace qx {

class THostContext;

// The host's bill administration over the tables "bill_list" (one row per registered bill) and
// "fibu_bookings" (its booking and VAT records) of a host context's database. A bill's number
// is the one the caller gives (above 0) or the next of the number circle "Rechnungsnummer",
// drawn in the same unit of work as the row, so that a caller that rolls its unit back gives the
// number back with it. The due date is the bill date plus the payment term's "paymentdays".
// Deleting a bill and setting or clearing its paid date change the rows first, then tell the
// registered clients whose identifier text the bill was registered under, as the host does.
class QXHOST_API TBillAdminService : public TInterfacedObject<IExtFuncPluginBillAdmin> {
 public:
  explicit TBillAdminService(THostContext& AContext);
  ~TBillAdminService() override;

  // Refuses a bill of no document, without customer or with an amount that is no number (Exception
  // naming the field); a test steers a refusal of every bill with RefuseNextBills.
  int64_t Do_CreateBill(const TBillRegistrationData& AData, IBillBookingRecords* ABookings,
                        int64_t& ABillNumber) override;
  bool Do_DeleteBill(int64_t ABillID) override;
  // A bill already paid on that date, or already unpaid, stays as it is and no client is told.
  bool Do_SetBillPayed(int64_t ABillID, TDateTime APayedDate) override;
  void Do_RegisterBillClient(IBillClientEvents* AClient) override;
  void Do_UnRegisterBillClient(IBillClientEvents* AClient) override;
  // Prints each bill's report (its billed amounts; its queries restricted by the bill's clients,
  // with the engine variable "BILLID") into the output folder, keeps it with the
  // document administration, records the delivery in "crm_deliveries" (to the bill address, with
  // the preset) and tells ACallBack the document. A test makes the next deliveries go without a
  // word back with SilenceNextDeliveries.
  void Do_DeliverBills(const std::vector<int64_t>& ABillIDs, int32_t ABillState, bool AOption,
                       ICRMDeliverBillCallBack* ACallBack, const TStringData& ADeliveryPresetIdent) override;

  // The next ACount registrations raise Exception "the bill administration refused the bill".
  void RefuseNextBills(int ACount) { FRefuseCount = ACount; }
  // The next ACount deliveries are made but never reported back to their call-back.
  void SilenceNextDeliveries(int ACount) { FSilenceCount = ACount; }

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  // The registered clients of the bill's client identifier text.
  std::vector<IntfPtr<IBillClientEvents>> ClientsOf(int64_t ABillID, std::string& AIdent);

  THostContext& FContext;
  std::mutex FLock;
  std::vector<IBillClientEvents*> FClients;
  int FRefuseCount = 0;
  int FSilenceCount = 0;
};

// Offers a TBillAdminService over AContext's database to the modules of AContext's host and
// answers it.
QXHOST_API IntfPtr<TBillAdminService> RegisterBillAdminService(THostContext& AContext);

}  // namespace qx
