#pragma once

#include <string>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// A field-category set on a data module: which fields of a schema (and its advanced-fields schema)
// each category shows.
class QXHOST_API TQXFieldCategories : public TPluginClientBase {
 public:
  TQXFieldCategories(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXFieldCategories() override;

  const TGUID& Identifier() const { return FIdentifier; }
  void SetIdentifier(const TGUID& AIdentifier) { FIdentifier = AIdentifier; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& ACaption) { FCaption = ACaption; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetSchemaName(const std::string& ASchemaName) { FSchemaName = ASchemaName; }
  const std::string& AdvFieldsSchemaName() const { return FAdvFieldsSchemaName; }
  void SetAdvFieldsSchemaName(const std::string& ASchemaName) { FAdvFieldsSchemaName = ASchemaName; }
  const std::string& CategoryCaption() const { return FCategoryCaption; }
  void SetCategoryCaption(const std::string& ACaption) { FCategoryCaption = ACaption; }
  bool CategoriesEnabled() const { return FCategoriesEnabled; }
  void SetCategoriesEnabled(bool AValue) { FCategoriesEnabled = AValue; }

 private:
  TGUID FIdentifier;
  std::string FCaption;
  std::string FSchemaName;
  std::string FAdvFieldsSchemaName;
  std::string FCategoryCaption;
  bool FCategoriesEnabled = true;
};

}  // namespace qx
