#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A right a module declares for the host's user administration.
struct TPluginRight {
  int32_t Number = 0;
  std::string Title;
};

// The rights of a module, on its data module.
class QXHOST_API TPluginRights : public TPluginClientBase {
 public:
  TPluginRights(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TPluginRights() override;

  int AddRight(const TPluginRight& ARight);
  const std::vector<TPluginRight>& Rights() const { return FRights; }

 private:
  std::vector<TPluginRight> FRights;
};

}  // namespace qx
