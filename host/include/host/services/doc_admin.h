#pragma once

#include <cstdint>
#include <string>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// The document administration plug-in client on a data module (files and resource links).
class QXHOST_API TDocAdminPlugin : public TPluginClientBase {
 public:
  TDocAdminPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TDocAdminPlugin() override;

  // Keeps the file AFileName (a path) as a document captioned ACaption from ASourceIdent and
  // answers its id (above 0).
  int64_t AddFile(const std::string& AFileName, const std::string& ACaption, const std::string& ASourceIdent);
  // Links the document ADocumentID to the record ARecordID of the resource kind ARessourceIdent.
  void AddRessourceLink(const std::string& ARessourceIdent, int64_t ADocumentID, int64_t ARecordID);
};

}  // namespace qx
