/*
 * Collects a plug-in's report template sources in the order added; AddTemplateSource answers the
 * zero-based position of the new one.
 */
#include "host/services/reporting.h"

namespace qx {

TReportingPlugin::TReportingPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TReportingPlugin::~TReportingPlugin() = default;

int TReportingPlugin::AddTemplateSource(const TTemplateSource& ASource) {
  FTemplateSources.push_back(ASource);
  return static_cast<int>(FTemplateSources.size()) - 1;
}

}  // namespace qx
