#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// One element kind of the exchange-XML format a module imports ("crm_order").
struct TQXXMLImportItem {
  std::string Name;
  std::string Caption;
  std::string TranslationSchemaName;
  bool ExportByDefault = true;
};

// The exchange-XML import container on a data module: the element kinds the module imports.
class QXHOST_API TQXXMLImportContainer : public TPluginClientBase {
 public:
  TQXXMLImportContainer(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXXMLImportContainer() override;

  int AddItem(const TQXXMLImportItem& AItem);
  const std::vector<TQXXMLImportItem>& Items() const { return FItems; }

 private:
  std::vector<TQXXMLImportItem> FItems;
};

}  // namespace qx
