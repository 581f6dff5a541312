/*
 * Holds what a report works with: queries with their links, private copies of the variables and
 * instance data, and a list of template sources searched in the order they were added. Custom
 * filtering is passed on to a handler.
 */
#include "host/services/reporting.h"

#include "host/exceptions.h"

namespace qx {

namespace {

// Copies the list so that later changes by the caller do not reach the report; the wrapper owns
// the copy. No list gives an empty pointer, not an empty list.
IntfPtr<INamedVariantListData> copy_of(const TNamedVariantList* AList) {
  if (!AList) return {};
  auto* copy = new TNamedVariantList;
  copy->Assign(*AList);
  return IntfPtr<INamedVariantListData>(new TNamedVariantListData(copy, true));
}

}  // namespace

// An empty ADataName falls back to the name, read from FName because AName is already moved from;
// FName must stay declared before FDataName.
TReportItemQuery::TReportItemQuery(std::string ASchemaName, std::string AName, std::string ADataName,
                                   std::string ARangeName)
    : FSchemaName(std::move(ASchemaName)),
      FName(std::move(AName)),
      FDataName(ADataName.empty() ? FName : std::move(ADataName)),
      FRangeName(std::move(ARangeName)) {}
TReportItemQuery::~TReportItemQuery() = default;

TReportQueryLink TReportItemQuery::Get_Link(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Get_LinkCount())
    throw EListError("report query " + FName + ": there is no link " + std::to_string(AIndex));
  return FLinks[static_cast<size_t>(AIndex)];
}

TReportEngineData::TReportEngineData(const TNamedVariantList* AVariables, const TNamedVariantList* AInstanceData)
    : FVariables(copy_of(AVariables)), FInstanceData(copy_of(AInstanceData)) {}
TReportEngineData::~TReportEngineData() = default;

TReportingPlugin::TReportingPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TReportingPlugin::~TReportingPlugin() = default;

int TReportingPlugin::AddTemplateSource(const TTemplateSource& ASource) {
  FTemplateSources.push_back(ASource);
  return static_cast<int>(FTemplateSources.size()) - 1;
}

// The first match wins. The pointer leads into FTemplateSources, so a later AddTemplateSource may
// invalidate it.
const TTemplateSource* TReportingPlugin::FindTemplateSource(const std::string& AIdentifier) const {
  for (const TTemplateSource& source : FTemplateSources)
    if (source.Identifier == AIdentifier) return &source;
  return nullptr;
}

void TReportingPlugin::DoCustomFilter(int32_t ANumber, IReportItemQueryItem* AReportQuery,
                                      IReportEngineData* AReportEngineData) {
  // Without a handler the call has no effect.
  if (OnCustomFilter) OnCustomFilter(this, ANumber, AReportQuery, AReportEngineData);
}

}  // namespace qx
