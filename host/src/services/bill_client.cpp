/*
 * Connects a plug-in client to the host's bill administration in both directions. Requests are
 * logged, then passed to the administration interface, which is looked up anew for each call.
 * Events come back through a separate reference-counted TEvents object that forwards them to the
 * client's optional handlers. RegisterWithHost starts the listening, and the destructor cuts the
 * link before it unregisters.
 */
#include "host/services/bill_client.h"

#include "host/exceptions.h"

namespace qx {

// Passes the bill administration's events on to the client's handlers while the client lives.
class TPluginBillClient::TEvents : public TInterfacedObject<IBillClientEvents> {
 public:
  explicit TEvents(TPluginBillClient* AClient) : FClient(AClient) {}
  // After this the event methods do nothing and the identifier is empty, so a reference still held
  // elsewhere cannot reach a destroyed client.
  void Detach() { FClient = nullptr; }

  TStringData Get_ClientIdent() override {
    return StrToStringData(FClient ? FClient->IdentifierText() : std::string());
  }
  void Do_BillDeleted(int64_t ABillID, const TStringData& AIdent) override {
    if (FClient && FClient->OnBillDeleted) FClient->OnBillDeleted(ABillID, StringDataToStr(AIdent, false));
  }
  void Do_BillPayed(int64_t ABillID, TDateTime APayedDate, const TStringData& AIdent) override {
    if (FClient && FClient->OnBillPayed) FClient->OnBillPayed(ABillID, APayedDate, StringDataToStr(AIdent, false));
  }
  void Do_ReportCustomFilter(int64_t ABillID, IReportItemQueryItem* AReportQuery,
                             IReportEngineData* AReportEngineData) override {
    if (FClient && FClient->OnReportCustomFilter)
      FClient->OnReportCustomFilter(ABillID, AReportQuery, AReportEngineData);
  }

 private:
  // Not owned; null once detached, which is why each method tests it first.
  TPluginBillClient* FClient;
};

TPluginBillClient::TPluginBillClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginBillAdmin::IID) {}

// Detaching comes before unregistering, so an event raised while the administration lets go no
// longer finds the half-destroyed client. The cast holds because ListenToBillEvents fills FEvents
// with a TEvents.
TPluginBillClient::~TPluginBillClient() {
  if (!FEvents) return;
  static_cast<TEvents*>(FEvents.get())->Detach();
  if (FRegisteredWith) FRegisteredWith->Do_UnRegisterBillClient(FEvents.get());
}

// Returns the position of the new entry: the first type gets 0, the second 1.
int TPluginBillClient::AddReportType(const TReportType& AType) {
  FReportTypes.push_back(AType);
  return static_cast<int>(FReportTypes.size()) - 1;
}

void TPluginBillClient::RegisterWithHost() {
  TPluginClientBase::RegisterWithHost();
  ListenToBillEvents();
}

// Repeated calls register only once. Without a bill administration it returns quietly and leaves
// FRegisteredWith empty, so a later call can try again.
void TPluginBillClient::ListenToBillEvents() {
  if (FRegisteredWith) return;
  IntfPtr<IExtFuncPluginBillAdmin> admin = GetPluginAs<IExtFuncPluginBillAdmin>();
  if (!admin) return;
  if (!FEvents) FEvents = IntfPtr<IBillClientEvents>(new TEvents(this));
  admin->Do_RegisterBillClient(FEvents.get());
  // Set last, so it names only an administration that accepted the registration; the destructor
  // unregisters from this same one.
  FRegisteredWith = admin;
}

// AData is a copy, so the caller's record stays as it was when ClientIdent is overwritten with the
// identifier that TEvents also reports. The call is logged before the lookup and thus leaves a
// trace even when it throws.
int64_t TPluginBillClient::CreateBill(TBillRegistrationData AData, IBillBookingRecords* ABookings,
                                      int64_t& ABillNumber) {
  TNamedVariantList args;
  args.Add(Variant(StringDataToStr(AData.ReportType, false)), "AReportType");
  args.Add(Variant(static_cast<long long>(AData.SalesID)), "ASalesID");
  args.Add(Variant(AData.AmountIncl), "AAmountIncl");
  LogCall("CreateBill", args);
  IntfPtr<IExtFuncPluginBillAdmin> admin = GetPluginAs<IExtFuncPluginBillAdmin>();
  if (!admin) throw Exception("the bill administration is not available");
  AData.ClientIdent = StrToStringData(IdentifierText());
  return admin->Do_CreateBill(AData, ABookings, ABillNumber);
}

// A missing administration gives false here, whereas CreateBill and DeliverBills throw.
bool TPluginBillClient::DeleteBill(int64_t ABillID) {
  TNamedVariantList args;
  args.Add(Variant(static_cast<long long>(ABillID)), "ABillID");
  LogCall("DeleteBill", args);
  IntfPtr<IExtFuncPluginBillAdmin> admin = GetPluginAs<IExtFuncPluginBillAdmin>();
  return admin && admin->Do_DeleteBill(ABillID);
}

void TPluginBillClient::UpdateCustomerAccount(int64_t AAddressID, int32_t AOption) {
  TNamedVariantList args;
  args.Add(Variant(static_cast<long long>(AAddressID)), "AAddressID");
  args.Add(Variant(AOption), "AOption");
  LogCall("UpdateCustomerAccount", args);
}

void TPluginBillClient::DeliverBills(const std::vector<int64_t>& ABillIDs, int32_t ABillState, bool AOption,
                                     ICRMDeliverBillCallBack* ACallBack, const std::string& ADeliveryPresetIdent) {
  TNamedVariantList args;
  // Only the number of bills is logged, not their ids.
  args.Add(Variant(static_cast<long long>(ABillIDs.size())), "ABillCount");
  args.Add(Variant(ADeliveryPresetIdent), "ADeliveryPresetIdent");
  LogCall("DeliverBills", args);
  IntfPtr<IExtFuncPluginBillAdmin> admin = GetPluginAs<IExtFuncPluginBillAdmin>();
  if (!admin) throw Exception("the bill administration is not available");
  admin->Do_DeliverBills(ABillIDs, ABillState, AOption, ACallBack, StrToStringData(ADeliveryPresetIdent));
}

}  // namespace qx
