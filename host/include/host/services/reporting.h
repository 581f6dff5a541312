#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/named_variant_list.h"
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

// A link of a report query: the query's field FieldName follows the master-data expression
// MasterExpression ("f:salesid", "a:id", "Order:id"); Link joins it to the links before it. The
// two settings are the report designer's and passed as given.
struct TReportQueryLink {
  std::string FieldName;
  std::string MasterExpression;
  int32_t Setting1 = 0;
  int32_t Setting2 = 0;
  TQXFilterLink Link = flAnd;
};

// One query of a report: the rows of a table (schema) that the report template reads under its
// data name. Name and data name are two texts: the query's own name ("Company", "Order") and the
// name the template reads it under ("ParentOrderBill"). A filter handler restricts the query by
// adding conditions to the query's schema entry in the host's field schema
// (IDBFieldSchema::GetSchemaByName(Get_SchemaName())); the report takes them from there when the
// query runs.
class IReportItemQueryItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{C41D7E05-92B3-4F6A-8D1E-3A5B7C9E0F24}");
  virtual std::string Get_SchemaName() = 0;
  virtual std::string Get_Name() = 0;
  virtual std::string Get_DataName() = 0;
  virtual std::string Get_RangeName() = 0;
  virtual int32_t Get_LinkCount() = 0;
  // Raises EListError for an index out of range.
  virtual TReportQueryLink Get_Link(int32_t AIndex) = 0;
  virtual void Do_AddLink(const TReportQueryLink& ALink) = 0;

 protected:
  ~IReportItemQueryItem() = default;
};

// What a report run hands its filter handlers besides the query: the report engine's variables
// ("SALESID") and the named values of the report instance data a delivery made
// ("DLV_CONTENT_IDLIST"). Either may be absent (null).
class IReportEngineData : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{6F2B8A14-0D5C-4E37-B9A1-E48C2D7F5B60}");
  virtual INamedVariantListData* Get_Variables() = 0;
  virtual INamedVariantListData* Get_InstanceData() = 0;

 protected:
  ~IReportEngineData() = default;
};

// The host's report query.
class QXHOST_API TReportItemQuery : public TInterfacedObject<IReportItemQueryItem> {
 public:
  // An empty data name is the query's name.
  TReportItemQuery(std::string ASchemaName, std::string AName, std::string ADataName = {}, std::string ARangeName = {});
  ~TReportItemQuery() override;

  std::string Get_SchemaName() override { return FSchemaName; }
  std::string Get_Name() override { return FName; }
  std::string Get_DataName() override { return FDataName; }
  std::string Get_RangeName() override { return FRangeName; }
  int32_t Get_LinkCount() override { return static_cast<int32_t>(FLinks.size()); }
  TReportQueryLink Get_Link(int32_t AIndex) override;
  void Do_AddLink(const TReportQueryLink& ALink) override { FLinks.push_back(ALink); }

 private:
  std::string FSchemaName;
  std::string FName;
  std::string FDataName;
  std::string FRangeName;
  std::vector<TReportQueryLink> FLinks;
};

// The host's report engine data: copies of the variables and of the instance data's values.
class QXHOST_API TReportEngineData : public TInterfacedObject<IReportEngineData> {
 public:
  // Null stands for "the run has none".
  TReportEngineData(const TNamedVariantList* AVariables, const TNamedVariantList* AInstanceData);
  ~TReportEngineData() override;

  INamedVariantListData* Get_Variables() override { return FVariables.get(); }
  INamedVariantListData* Get_InstanceData() override { return FInstanceData.get(); }

 private:
  IntfPtr<INamedVariantListData> FVariables;
  IntfPtr<INamedVariantListData> FInstanceData;
};

// What a report run asks before each of its queries runs: the event of the reporting plug-in or
// bill client the report is printed for. Empty: the report is printed for no plug-in and runs no
// queries.
using TReportQueryFilter = std::function<void(IReportItemQueryItem* AReportQuery)>;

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

  // Raised for each query of a report of template source ANumber before the query runs (see
  // IReportItemQueryItem for how a handler restricts it). Errors pass on to the report run.
  std::function<void(TReportingPlugin* Sender, int32_t ANumber, IReportItemQueryItem* AReportQuery,
                     IReportEngineData* AReportEngineData)>
      OnCustomFilter;
  // Raises OnCustomFilter, when set.
  void DoCustomFilter(int32_t ANumber, IReportItemQueryItem* AReportQuery, IReportEngineData* AReportEngineData);

 private:
  std::string FCaption;
  TGUID FIdentifier;
  std::string FEngineMissingMessage;
  std::string FIdentifierText;
  std::vector<TTemplateSource> FTemplateSources;
};

}  // namespace qx
