#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A function other modules call by name through the host.
struct TQXGlobalFunction {
  std::string Name;
  std::vector<std::string> Arguments;
};

// The global function client on a data module: the functions a module answers.
class QXHOST_API TQXGlobalFunctionClient : public TPluginClientBase {
 public:
  TQXGlobalFunctionClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXGlobalFunctionClient() override;

  int AddFunction(const TQXGlobalFunction& AFunction);
  const std::vector<TQXGlobalFunction>& Functions() const { return FFunctions; }

 private:
  std::vector<TQXGlobalFunction> FFunctions;
};

}  // namespace qx
