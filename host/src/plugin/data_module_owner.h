#pragma once

#include "host/component.h"
#include "host/plugin.h"

namespace qx {

// The owner component of a plug-in object's data modules: through it a data module learns its
// plug-in object while it is being constructed.
class TClientPluginBase::TDataModuleOwner : public TComponent {
 public:
  explicit TDataModuleOwner(TClientPluginBase* APlugin) : TComponent(nullptr), FPlugin(APlugin) {}
  TClientPluginBase* Plugin() const { return FPlugin; }

 private:
  TClientPluginBase* FPlugin;
};

}  // namespace qx
