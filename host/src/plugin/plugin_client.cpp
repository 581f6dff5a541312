/*
 * Finds another plug-in's ext-function object through a loader and keeps a record of the calls
 * made to it. A lookup asks the loader afresh and caches nothing, so the answer follows modules as
 * they load, fail or unload. The registration count, the call counts and the call log share FLock;
 * lookups don't take it.
 */
#include "host/plugin_client.h"

#include "host/exceptions.h"

namespace qx {

TPluginClientBase::TPluginClientBase(TComponent* AOwner, TPluginBaseDataModule* AModule, const TGUID& AExtFuncIID,
                                     const TGUID& ATargetModuleGUID)
    : TPluginBaseComponent(AOwner, AModule), FExtFuncIID(AExtFuncIID), FTargetModuleGUID(ATargetModuleGUID) {}

TPluginClientBase::~TPluginClientBase() = default;

IPluginLoader* TPluginClientBase::Loader() const {
  if (TPluginBaseDataModule* module = PluginModule()) {
    // An Exception here ends in a null loader, not in the current host, so a client bound to a
    // module never switches to another host.
    try {
      return module->GetPluginLoader();
    } catch (const Exception&) {
      return nullptr;
    }
  }
  return CurrentPluginLoader();
}

bool TPluginClientBase::IsAvailable() { return static_cast<bool>(GetPlugin()); }

IntfPtr<IExtFuncPlugin> TPluginClientBase::GetPlugin() {
  IPluginLoader* loader = Loader();
  if (!loader) return {};
  // When the module lookup finds nothing, the interface lookup still runs, so a service without a
  // module identifier can answer.
  if (!FTargetModuleGUID.IsNull())
    if (IntfPtr<IExtFuncPlugin> ext = loader->Get_ExtFuncByModuleGUID(FTargetModuleGUID)) return ext;
  if (!FExtFuncIID.IsNull()) return loader->Get_ExtFuncByIID(FExtFuncIID);
  return {};
}

void TPluginClientBase::RegisterWithHost() {
  std::lock_guard lock(FLock);
  ++FRegisterCount;
}

int TPluginClientBase::RegisterCount() const {
  std::lock_guard lock(FLock);
  return FRegisterCount;
}

void TPluginClientBase::LogCall(const std::string& AOperation, const TNamedVariantList& AArgs) {
  TPluginClientCall call{AOperation, {}};
  call.Args.Assign(AArgs);
  std::lock_guard lock(FLock);
  // Counted before the move below, which empties call.Operation. Dropping the oldest entry later
  // leaves this count untouched.
  ++FCallCounts[call.Operation];
  FCalls.push_back(std::move(call));
  if (FCalls.size() > kCallLogLimit) FCalls.pop_front();
}

int64_t TPluginClientBase::CallCount(const std::string& AOperation) const {
  std::lock_guard lock(FLock);
  auto found = FCallCounts.find(AOperation);
  return found == FCallCounts.end() ? 0 : found->second;
}

std::vector<TPluginClientCall> TPluginClientBase::Calls() const {
  std::lock_guard lock(FLock);
  return {FCalls.begin(), FCalls.end()};
}

std::vector<TPluginClientCall> TPluginClientBase::CallsOf(const std::string& AOperation) const {
  std::lock_guard lock(FLock);
  std::vector<TPluginClientCall> result;
  for (const TPluginClientCall& c : FCalls)
    if (c.Operation == AOperation) result.push_back(c);
  return result;
}

void TPluginClientBase::ClearCalls() {
  std::lock_guard lock(FLock);
  FCalls.clear();
  FCallCounts.clear();
}

}  // namespace qx
