#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// A template source a reporting plug-in offers: the reports made from one kind of data.
struct TTemplateSource {
  int32_t Number = 0;
  std::string Caption;
  std::string Identifier;
  bool Statistic = false;
  // The source's second identifier string (a function's sources carry their identifier twice).
  std::string Identifier2;
  // The module's object behind the source (not owned).
  void* DataObject = nullptr;
};

// A reporting plug-in on a data module: its identity, the text shown when the requested report
// engine is missing, and its template sources.
class QXHOST_API TReportingPlugin : public TPluginClientBase {
 public:
  TReportingPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TReportingPlugin() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& ACaption) { FCaption = ACaption; }
  const TGUID& Identifier() const { return FIdentifier; }
  void SetIdentifier(const TGUID& AIdentifier) { FIdentifier = AIdentifier; }
  // "Requested reporting engine '%s' not found!": %s is the engine's name.
  const std::string& EngineMissingMessage() const { return FEngineMissingMessage; }
  void SetEngineMissingMessage(const std::string& AMessage) { FEngineMissingMessage = AMessage; }

  // A plug-in of a module's own kind (one per sales process, say) names itself by text too.
  const std::string& IdentifierText() const { return FIdentifierText; }
  void SetIdentifierText(const std::string& AIdentifier) { FIdentifierText = AIdentifier; }

  int AddTemplateSource(const TTemplateSource& ASource);
  // The source of that identifier; null when the plug-in has none.
  const TTemplateSource* FindTemplateSource(const std::string& AIdentifier) const;
  void ClearTemplateSources() { FTemplateSources.clear(); }
  const std::vector<TTemplateSource>& TemplateSources() const { return FTemplateSources; }

 private:
  std::string FCaption;
  TGUID FIdentifier;
  std::string FEngineMissingMessage;
  std::string FIdentifierText;
  std::vector<TTemplateSource> FTemplateSources;
};

}  // namespace qx
