/*
 * Keeps two kinds of CRM data. Delivery sources belong to one client object and are guarded by its
 * own lock, while sales process types and offer success states live in one process-wide state that
 * all clients share. Changes to sources and announcements are also logged with their arguments.
 */
#include "host/services/crm.h"

#include <map>

namespace qx {

namespace {

// The CRM behind every client: announced sales process types and success states.
struct TCRMState {
  std::mutex Lock;
  std::vector<TCRMSalesProcessType> Types;
  std::map<int64_t, int32_t> SuccessStates;
};

// Created on first use, and C++ makes that first initialization thread-safe; callers still have to
// take Lock before touching the containers.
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
    std::lock_guard lock(FSourcesLock);
    FDeliverySources.clear();
  }
  // Logged after the block ends, so FSourcesLock is not held during LogCall.
  LogCall("ClearDeliverySources");
}

// Returns the zero-based position of the new source; a source added twice is stored twice.
int TCRMPlugin::AddDeliverySource(const TCRMDeliverySource& ASource) {
  int index;
  {
    std::lock_guard lock(FSourcesLock);
    FDeliverySources.push_back(ASource);
    index = static_cast<int>(FDeliverySources.size()) - 1;
  }
  TNamedVariantList args;
  args.Add(ASource.Caption, "Caption");
  args.Add(ASource.Identifier, "Identifier");
  LogCall("AddDeliverySource", args);
  return index;
}

// Returns a copy, so the caller can iterate it without the lock while others add or clear.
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
        // A repeated type is overwritten in place and keeps its position: announcing type 5 twice
        // leaves one entry with the second value and caption.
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

// An ID without a stored state gives 0, which looks the same as a stored 0.
int32_t TCRMPlugin::GetOfferSuccessState(int64_t AResponseTypeID) {
  TCRMState& state = crm_state();
  std::lock_guard lock(state.Lock);
  auto it = state.SuccessStates.find(AResponseTypeID);
  return it == state.SuccessStates.end() ? 0 : it->second;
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

// Empties the state for every client at once; delivery sources stay, as they belong to the client
// objects.
void TCRMPlugin::ResetCRM() {
  TCRMState& state = crm_state();
  std::lock_guard lock(state.Lock);
  state.Types.clear();
  state.SuccessStates.clear();
}

}  // namespace qx
