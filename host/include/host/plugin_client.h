#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/ext_func.h"
#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/plugin.h"
#include "host/plugin_component.h"

namespace qx {

// One call a plug-in client received: the operation's name and its arguments in order (names where
// they help reading).
struct TPluginClientCall {
  std::string Operation;
  TNamedVariantList Args;
};

// The common shape of the host components through which a module reaches another plug-in
// (currencies, accounting, CRM, bill administration, ...): the target's ext-function interface
// identifier (and module identifier when known), an availability test, the target's interface, the
// registration with the host, and a log of the calls made through the client that stand-in
// implementations append to and tests read back. An absent target is not an error: IsAvailable
// answers false and GetPlugin empty. Callable from any thread.
class QXHOST_API TPluginClientBase : public TPluginBaseComponent {
 public:
  TPluginClientBase(TComponent* AOwner, TPluginBaseDataModule* AModule, const TGUID& AExtFuncIID,
                    const TGUID& ATargetModuleGUID = {});
  ~TPluginClientBase() override;

  const TGUID& ExtFuncIID() const { return FExtFuncIID; }
  const TGUID& TargetModuleGUID() const { return FTargetModuleGUID; }

  // True when the host holds the target module (not failed) or a stand-in service for the
  // ext-function interface.
  virtual bool IsAvailable();
  // The target's ext-function interface (by module identifier when one is set, else by the
  // interface identifier); empty when not available.
  virtual IntfPtr<IExtFuncPlugin> GetPlugin();
  // GetPlugin queried for T (normally the interface named by ExtFuncIID).
  template <class T>
  IntfPtr<T> GetPluginAs() {
    return Supports<T>(GetPlugin());
  }

  // Registers the client with the host (the host counts registrations; the first one before start-up
  // is the host's own).
  virtual void RegisterWithHost();
  int RegisterCount() const;

  // The log keeps the most recent calls only, so that a long run (a bill run over thousands of
  // documents) does not grow with every call.
  static constexpr size_t kCallLogLimit = 1024;

  // Appends a call to the log, dropping the oldest beyond kCallLogLimit.
  void LogCall(const std::string& AOperation, const TNamedVariantList& AArgs = {});
  // A copy of the log, oldest first.
  std::vector<TPluginClientCall> Calls() const;
  // The logged calls of that operation, oldest first.
  std::vector<TPluginClientCall> CallsOf(const std::string& AOperation) const;
  void ClearCalls();
  // How often that operation was called since the last ClearCalls, also beyond the log's limit.
  int64_t CallCount(const std::string& AOperation) const;

 protected:
  // The loader to ask: the module's, else the current host's; null when no host runs.
  IPluginLoader* Loader() const;

 private:
  TGUID FExtFuncIID;
  TGUID FTargetModuleGUID;
  mutable std::mutex FLock;
  int FRegisterCount = 0;
  std::deque<TPluginClientCall> FCalls;
  std::map<std::string, int64_t> FCallCounts;
};

}  // namespace qx
