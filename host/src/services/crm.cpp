/*
 * Keeps the CRM data that plug-ins announce and carries out deliveries of sales reports. Sales
 * process types and success states sit in one process-wide state under its own lock, while
 * delivery sources belong to the single plug-in object. A delivery is created with a template
 * container and a callback client, gets its recipients, and is then executed: for each recipient
 * it writes an HTML report, calls the client's handlers and records a row in crm_deliveries.
 * Presets and response types are read from the database under the database's lock.
 */
#include "host/services/crm.h"

#include <filesystem>
#include <map>

#include "db/database.h"
#include "host/datetime.h"
#include "host/services/doc_admin.h"
#include "host/services/reporting.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/html_report.h"
#include "services/scoped_statement.h"

namespace qx {

namespace {

// The CRM behind every client: announced sales process types and success states.
struct TCRMState {
  // Guards both containers below; take it before touching either.
  std::mutex Lock;
  std::vector<TCRMSalesProcessType> Types;
  // Success states set by SetOfferSuccessState, keyed by response type id; they take precedence
  // over the database.
  std::map<int64_t, int32_t> SuccessStates;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
TCRMState& crm_state() {
  static TCRMState state;
  return state;
}

}  // namespace

TCRMPlugin::TCRMPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TCRMPlugin::~TCRMPlugin() = default;

void TCRMPlugin::ClearDeliverySources() {
  {
    // The lock ends with this block, so logging runs without it.
    std::lock_guard lock(FSourcesLock);
    FDeliverySources.clear();
  }
  LogCall("ClearDeliverySources");
}

int TCRMPlugin::AddDeliverySource(const TCRMDeliverySource& ASource) {
  int index;
  {
    std::lock_guard lock(FSourcesLock);
    FDeliverySources.push_back(ASource);
    // Read under the same lock as the push, otherwise a source added by another thread could shift
    // the result. With two sources already present the new one gets 2. The index holds until
    // ClearDeliverySources.
    index = static_cast<int>(FDeliverySources.size()) - 1;
  }
  TNamedVariantList args;
  args.Add(ASource.Caption, "Caption");
  args.Add(ASource.Identifier, "Identifier");
  LogCall("AddDeliverySource", args);
  return index;
}

// Returns a copy, so the caller can walk it without the lock while others add or clear sources.
std::vector<TCRMDeliverySource> TCRMPlugin::DeliverySources() const {
  std::lock_guard lock(FSourcesLock);
  return FDeliverySources;
}

void TCRMPlugin::AnnounceSalesProcessType(int32_t AProcessType, int32_t AValue, const std::string& ACaption) {
  {
    TCRMState& state = crm_state();
    std::lock_guard lock(state.Lock);
    bool found = false;
    for (auto& t : state.Types) {
      if (t.ProcessType == AProcessType) {
        // A process type announced again replaces its entry in place, so the list holds one entry
        // per type in the order of first announcement.
        t = {AProcessType, AValue, ACaption};
        found = true;
      }
    }
    if (!found) state.Types.push_back({AProcessType, AValue, ACaption});
  }
  TNamedVariantList args;
  args.Add(AProcessType, "ProcessType");
  args.Add(AValue, "Value");
  args.Add(ACaption, "Caption");
  LogCall("AnnounceSalesProcessType", args);
}

// A state set in memory wins, even if it is 0. The state lock is released before the database's
// lock is taken, so the two are not held together. Without a host, for an id of 0 or less, for an
// unknown id or an unreadable state the result is 0.
int32_t TCRMPlugin::GetOfferSuccessState(int64_t AResponseTypeID) {
  {
    TCRMState& state = crm_state();
    std::lock_guard lock(state.Lock);
    auto it = state.SuccessStates.find(AResponseTypeID);
    if (it != state.SuccessStates.end()) return it->second;
  }
  // Otherwise what the CRM's response types say.
  THostContext* host = THostContext::TryCurrent();
  if (!host || AResponseTypeID <= 0) return 0;
  db::Database& database = host->Database();
  std::lock_guard lock(database.Mutex());
  TScopedStatement query(database, "SELECT successstate FROM crm_responsetypes WHERE id = ?",
                         {Variant(static_cast<long long>(AResponseTypeID))});
  return query.Step() ? static_cast<int32_t>(VarToIntDef(query.Column(0), 0)) : 0;
}

std::vector<TCRMSalesProcessType> TCRMPlugin::AnnouncedSalesProcessTypes() {
  TCRMState& state = crm_state();
  std::lock_guard lock(state.Lock);
  return state.Types;
}

void TCRMPlugin::SetOfferSuccessState(int64_t AResponseTypeID, int32_t AState) {
  TCRMState& state = crm_state();
  std::lock_guard lock(state.Lock);
  state.SuccessStates[AResponseTypeID] = AState;
}

// Empties the state shared by all clients; the delivery sources of the individual plug-in objects
// stay.
void TCRMPlugin::ResetCRM() {
  TCRMState& state = crm_state();
  std::lock_guard lock(state.Lock);
  state.Types.clear();
  state.SuccessStates.clear();
}

namespace {

// AWhere becomes part of the SQL text, so callers pass fixed conditions and hand the values over
// in AValues, in the order of the question marks. When several presets match, the lowest id wins;
// when none does, the preset comes back with its defaults.
TCRMDeliveryPreset read_preset(const std::string& AWhere, std::initializer_list<Variant> AValues) {
  db::Database& database = THostContext::Current().Database();
  std::lock_guard lock(database.Mutex());
  TScopedStatement query(
      database,
      "SELECT id, identifier, descr, channel FROM crm_deliverypresets WHERE " + AWhere + " ORDER BY id LIMIT 1",
      AValues);
  TCRMDeliveryPreset preset;
  if (query.Step()) {
    preset.ID = query.ColumnInt64(0);
    preset.Identifier = VarToStr(query.Column(1));
    preset.Caption = VarToStr(query.Column(2));
    preset.Channel = VarToStr(query.Column(3));
  }
  return preset;
}

}  // namespace

// The caller owns the delivery. It keeps the two pointers without owning their objects, so
// container and client must outlive it.
std::unique_ptr<TCRMDelivery> TCRMPlugin::CreateDelivery(TReportingPlugin* ATemplateContainer,
                                                         TCRMAddressDeliveryCallBackClient* AClient) {
  LogCall("CreateDelivery");
  return std::make_unique<TCRMDelivery>(ATemplateContainer, AClient);
}

TCRMDeliveryPreset TCRMPlugin::GetAddressDeliveryPreset(int64_t AAddressID, const std::string& AFunctionIdent) {
  return read_preset("addressid = ? AND functionident = ?", {IntValue(AAddressID), Variant(AFunctionIdent)});
}

TCRMDeliveryPreset TCRMPlugin::GetDeliveryPreset(const std::string& AIdentifier) {
  // An empty identifier means no preset and is answered without a query.
  if (AIdentifier.empty()) return {};
  return read_preset("identifier = ?", {Variant(AIdentifier)});
}

TCRMAddressDeliveryCallBackClient::~TCRMAddressDeliveryCallBackClient() = default;

// Files the report in the document administration under its bare file name, with the reporting
// plug-in's identifier as source, or an empty one without a plug-in. The id is remembered because
// Execute reads it through LastDocumentID to decide on OnDocumentCreated.
int64_t TCRMAddressDeliveryCallBackClient::AddFileFromReport(TReportingPlugin* AReportingPlugin,
                                                             const std::string& AFileName) {
  TDocAdminPlugin docs(nullptr, nullptr);
  const std::string source = AReportingPlugin ? AReportingPlugin->IdentifierText() : std::string();
  FLastDocumentID = docs.AddFile(AFileName, std::filesystem::path(AFileName).filename().string(), source);
  return FLastDocumentID;
}

TCRMDelivery::TCRMDelivery(TReportingPlugin* ATemplateContainer, TCRMAddressDeliveryCallBackClient* AClient)
    : FTemplateContainer(ATemplateContainer), FClient(AClient) {}

void TCRMDelivery::AddRecipient(int64_t AAddressID, TReportInstanceData AData, bool AFlag) {
  FRecipients.push_back({AAddressID, std::move(AData), AFlag});
}

// Processes the recipients in the order they were added. The list is not emptied afterwards, so a
// second call delivers to all of them again.
bool TCRMDelivery::Execute() {
  THostContext& host = THostContext::Current();
  // Handlers called in this loop must not add recipients: growing the vector would invalidate both
  // the iteration and the reference.
  for (const TRecipient& recipient : FRecipients) {
    // The sales record to print comes from the recipient's own values; a missing or non-numeric
    // entry gives 0.
    int64_t record_id = VarToIntDef(recipient.Data.Values.ValueByName("DLV_CONTENT_ID"), 0);
    // The report belongs to the template container: its plug-in may restrict the report's
    // queries; the recipient's values are the engine's variables and the instance data.
    TReportQueryFilter filter;
    if (FTemplateContainer) {
      const TTemplateSource* source = FTemplateContainer->FindTemplateSource(ReportTemplateIdentifier);
      const int32_t number = source ? source->Number : 0;
      IntfPtr<IReportEngineData> engine(new TReportEngineData(&recipient.Data.Values, &recipient.Data.Values));
      // The filter captures the engine pointer by value, which keeps the engine data alive for as
      // long as the filter exists. That data points into the recipient's values, so the filter
      // must not be used beyond this pass.
      filter = [this, number, engine](IReportItemQueryItem* AQuery) {
        FTemplateContainer->DoCustomFilter(number, AQuery, engine.get());
      };
    }
    const std::string file = WriteSalesReportHTML(host, record_id, Caption, host.Plugins().Language(), filter);
    FFilesWritten.push_back(file);
    // This handler goes first because it may call AddFileFromReport, which sets the document id
    // tested next.
    if (FClient && FClient->OnAddFileFromReport) FClient->OnAddFileFromReport(*FClient, file);
    if (FClient && FClient->LastDocumentID() > 0 && FClient->OnDocumentCreated)
      FClient->OnDocumentCreated(*FClient, FClient->LastDocumentID());
    db::Database& database = host.Database();
    // Taken only now, so that writing the report and running the handlers do not happen under this
    // lock.
    std::lock_guard lock(database.Mutex());
    // One reading of the clock, so that creation and change time of the row are equal.
    const Variant now(Now().Value);
    {
      TScopedStatement insert(
          database,
          "INSERT INTO crm_deliveries (globalrecuid, creadate, lastchangedtsp, addressid, presetid, "
          "subject, filename, tableident, recordid, reportident) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {Variant(GUIDToString(CreateGUID())), now, now, IntValue(recipient.AddressID), IntValue(FPreset.ID),
           Variant(Subject), Variant(file), Variant("sales_sales"), IntValue(record_id),
           Variant(ReportTemplateIdentifier)});
      insert.Run();
    }
    database.NoteTableChanged("crm_deliveries");
  }
  // Called once per run after the last recipient, and also when there were none.
  if (FClient && FClient->OnDeliveryDone) FClient->OnDeliveryDone(*FClient);
  return true;
}

}  // namespace qx
