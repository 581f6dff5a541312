#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A form of a module's client side, as the host's menus offer it. The form itself is not part of
// the server; only its place in the menus is.
struct TQXPluginClientForm {
  std::string FormClassName;
  std::string LoadingType;  // "" or "pfldTemporary"
  std::string MenuSection;
  std::string Title;
  std::string MenuType;   // "pmtWorkMenu", ...
  std::string ViewLevel;  // "mvlLargeIconWithText", ...
  int32_t GlobalIcon = -1;
};

// The plug-in form manager on a data module: the module's title in the menus and its client forms.
class QXHOST_API TQXPluginFormManager : public TPluginClientBase {
 public:
  TQXPluginFormManager(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXPluginFormManager() override;

  const std::string& ModuleTitle() const { return FModuleTitle; }
  void SetModuleTitle(const std::string& ATitle) { FModuleTitle = ATitle; }
  int AddClientForm(const TQXPluginClientForm& AForm);
  const std::vector<TQXPluginClientForm>& ClientForms() const { return FForms; }

 private:
  std::string FModuleTitle;
  std::vector<TQXPluginClientForm> FForms;
};

}  // namespace qx
