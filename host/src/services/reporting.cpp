#include "host/services/reporting.h"

namespace qx {

TReportingPlugin::TReportingPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TReportingPlugin::~TReportingPlugin() = default;

int TReportingPlugin::AddTemplateSource(const TTemplateSource& ASource) {
  FTemplateSources.push_back(ASource);
  return static_cast<int>(FTemplateSources.size()) - 1;
}

const TTemplateSource* TReportingPlugin::FindTemplateSource(const std::string& AIdentifier) const {
  for (const TTemplateSource& source : FTemplateSources)
    if (source.Identifier == AIdentifier) return &source;
  return nullptr;
}

}  // namespace qx
