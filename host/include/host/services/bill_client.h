#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/datetime.h"
#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"
#include "host/services/bill.h"
#include "host/services/reporting.h"
#include "host/string_data.h"

namespace qx {

// The receiving end of a bill client: the bill administration tells it about the bills it made
// for the client (those registered under its identifier text). Implemented by TPluginBillClient.
class IBillClientEvents : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{0B6E5C2D-8F41-4A7B-9E3C-52D17A0F6B94}");
  // The identifier text the client registers bills under.
  virtual TStringData Get_ClientIdent() = 0;
  // The bill ABillID (made for report type AIdent) was deleted.
  virtual void Do_BillDeleted(int64_t ABillID, const TStringData& AIdent) = 0;
  // The paid date of the bill was set (APayedDate) or cleared (MinDateTime).
  virtual void Do_BillPayed(int64_t ABillID, TDateTime APayedDate, const TStringData& AIdent) = 0;
  // A report of the bill ABillID is about to run AReportQuery: the client may restrict it (see
  // IReportItemQueryItem).
  virtual void Do_ReportCustomFilter(int64_t ABillID, IReportItemQueryItem* AReportQuery,
                                     IReportEngineData* AReportEngineData) = 0;

 protected:
  ~IBillClientEvents() = default;
};

// The caller's end of a bill delivery: the CRM tells it that it delivered a bill. Implemented by
// the order module's bill helper (TCreateBillHelper) and by callers that take the report over;
// called by the bill administration during IExtFuncPluginBillAdmin::Do_DeliverBills.
class ICRMDeliverBillCallBack : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{7D3A9E51-0C6B-4F2A-8B14-E5C92F6A3D07}");
  // The bill ABillID was delivered; ADocumentID is the document of the document administration
  // that holds what was sent.
  virtual void DeliverBillDone(int64_t ABillID, int64_t ADocumentID) = 0;

 protected:
  ~ICRMDeliverBillCallBack() = default;
};

// What a bill is registered with: the values the bill administration keeps in its list.
struct TBillRegistrationData {
  TStringData ClientIdent;
  TStringData ReportType;
  TDateTime BillDate;
  double AmountIncl = 0.0;
  double VATAmount = 0.0;
  int64_t CustomerID = 0;
  int64_t BillAddressID = 0;
  int64_t CurrencyID = 0;
  TStringData Title;
  int64_t SalesID = 0;
  int64_t BankAccountID = -1;
  int64_t PaymentTermID = -1;
  // The number the bill must carry; -1: the next of the bill number circle.
  int64_t BillNumber = -1;
  double PayDiscount = 0.0;
  TDateTime PayDiscountPayToDate;
};

// The bill administration's ext-function interface. Every operation works inside the caller's
// unit of work on the host database when one is open, so that a caller that fails later takes
// the registration back with its own writes.
class IExtFuncPluginBillAdmin : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{41354340-339A-43D8-BC20-C56BB699694D}");
  // Registers a bill with its booking and VAT records (ABookings may be null) and answers its id;
  // ABillNumber receives its number. Raises when it refuses the bill.
  virtual int64_t Do_CreateBill(const TBillRegistrationData& AData, IBillBookingRecords* ABookings,
                                int64_t& ABillNumber) = 0;
  // Deletes the bill with its bookings and tells its client; false when there is no such bill.
  virtual bool Do_DeleteBill(int64_t ABillID) = 0;
  // Sets (a date) or clears (MinDateTime) the paid date and tells the bill's client; false when
  // there is no such bill.
  virtual bool Do_SetBillPayed(int64_t ABillID, TDateTime APayedDate) = 0;
  // The clients told about their bills' events.
  virtual void Do_RegisterBillClient(IBillClientEvents* AClient) = 0;
  virtual void Do_UnRegisterBillClient(IBillClientEvents* AClient) = 0;
  // Has the CRM deliver each bill of ABillIDs (its report printed, kept with the document
  // administration and sent to the bill address) with the delivery preset of that identifier, or,
  // when it is empty, the preset the bill address defines for the bill's function; tells
  // ACallBack (may be null) of every bill delivered. ABillState and AOption are passed as the
  // caller gives them. Raises Exception naming the preset when there is none, or the bill when it
  // does not exist; the bills delivered before stay delivered.
  virtual void Do_DeliverBills(const std::vector<int64_t>& ABillIDs, int32_t ABillState, bool AOption,
                               ICRMDeliverBillCallBack* ACallBack, const TStringData& ADeliveryPresetIdent) = 0;

 protected:
  ~IExtFuncPluginBillAdmin() = default;
};

// A bill report type a module offers (the bills one function of it makes).
struct TReportType {
  std::string Caption;
  int32_t Number = 0;
  std::string Identifier;
  void* DataObject = nullptr;  // not owned
  std::string TableName;
  // "{factor kind GUID}=caption" lines.
  std::vector<std::string> PaymentTermFactors;
};

// A bill client on a data module: the module's access to the bill administration, under a client
// identifier, grouping bills by a field of the module's documents.
class QXHOST_API TPluginBillClient : public TPluginClientBase {
 public:
  TPluginBillClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TPluginBillClient() override;

  const TGUID& ClientIdentifier() const { return FClientIdentifier; }
  void SetClientIdentifier(const TGUID& AIdentifier) { FClientIdentifier = AIdentifier; }
  const std::string& BillGroupField() const { return FBillGroupField; }
  void SetBillGroupField(const std::string& AFieldName) { FBillGroupField = AFieldName; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t AValue) { FImageIndex = AValue; }
  const std::string& IdentifierText() const { return FIdentifierText; }
  void SetIdentifierText(const std::string& AValue) { FIdentifierText = AValue; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue) { FCaption = AValue; }

  // Answers the index of the added type.
  int AddReportType(const TReportType& AType);
  const std::vector<TReportType>& ReportTypes() const { return FReportTypes; }

  // Registers a bill under IdentifierText (see IExtFuncPluginBillAdmin::Do_CreateBill); raises
  // Exception when the bill administration is not available.
  int64_t CreateBill(TBillRegistrationData AData, IBillBookingRecords* ABookings, int64_t& ABillNumber);
  // Deletes a bill; false without the bill administration or the bill.
  bool DeleteBill(int64_t ABillID);
  // Asks the bill plug-in to bring the customer account of address AAddressID up to date (AOption
  // passed as given). Recorded in the client's calls; the stand-in keeps no accounts.
  void UpdateCustomerAccount(int64_t AAddressID, int32_t AOption);
  // Has the bills delivered (see IExtFuncPluginBillAdmin::Do_DeliverBills); raises Exception when
  // the bill administration is not available.
  void DeliverBills(const std::vector<int64_t>& ABillIDs, int32_t ABillState, bool AOption,
                    ICRMDeliverBillCallBack* ACallBack, const std::string& ADeliveryPresetIdent);

  // The bill administration's events for the bills of this client.
  std::function<void(int64_t ABillID, const std::string& AIdent)> OnBillDeleted;
  std::function<void(int64_t ABillID, TDateTime APayedDate, const std::string& AIdent)> OnBillPayed;
  // Raised for each query of a report of the bill ABillID before the query runs; errors pass on
  // to the report run.
  std::function<void(int64_t ABillID, IReportItemQueryItem* AReportQuery, IReportEngineData* AReportEngineData)>
      OnReportCustomFilter;

  // Counts the registration and makes the bill administration tell this client its bills' events
  // (once, however often it is called).
  void RegisterWithHost() override;
  // Makes the bill administration tell this client its bills' events without counting a
  // registration (once); nothing without a bill administration.
  void ListenToBillEvents();

 private:
  class TEvents;
  IntfPtr<IBillClientEvents> FEvents;
  IntfPtr<IExtFuncPluginBillAdmin> FRegisteredWith;
  TGUID FClientIdentifier;
  std::string FBillGroupField;
  int32_t FImageIndex = -1;
  std::string FIdentifierText;
  std::string FCaption;
  std::vector<TReportType> FReportTypes;
};

}  // namespace qx
