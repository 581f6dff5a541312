#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/main_interface.h"
#include "host/plugin_client.h"

namespace qx {

// One category of a field-category set: which fields of the set's schema a process or a phase
// shows. The fields of a category are chosen in the configuration; AutoFieldGroups makes its field
// groups from the schema.
struct TQXFieldCategoryItem {
  std::string Identifier;
  std::string Title;
  bool AutoFieldGroups = false;
};

// A field-category set on a data module: which fields of a schema (and its advanced-fields schema)
// each category shows. Reload registers the set, as it is then, with the host under its identifier
// (IMainInterface::Get_FieldCategorySet finds it), replacing what it registered before; the
// registration goes with the component. Used on the thread of its data module.
class QXHOST_API TQXFieldCategories : public TPluginClientBase {
 public:
  TQXFieldCategories(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXFieldCategories() override;

  const TGUID& Identifier() const { return FIdentifier; }
  void SetIdentifier(const TGUID& AIdentifier);
  // The identifier as text: as given to SetIdentifierText (any text, a GUID text by convention),
  // else the braced form of Identifier.
  std::string IdentifierText() const;
  void SetIdentifierText(const std::string& AIdentifier);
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

  // The category list. Changes between BeginUpdate and EndUpdate are one change of the list
  // (counted in ChangeCount when the outermost EndUpdate closes).
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  int32_t ChangeCount() const { return FChangeCount; }
  void ClearCategories();
  // Appends a category and answers its index.
  int32_t AddCategory(const std::string& AIdentifier, const std::string& ATitle, bool AAutoFieldGroups);
  int32_t CategoryCount() const { return static_cast<int32_t>(FCategories.size()); }
  const std::vector<TQXFieldCategoryItem>& Categories() const { return FCategories; }

  // Registers the set as it is now with the host (nothing while the identifier is empty or no host
  // runs) and counts the reload.
  void Reload();
  int32_t ReloadCount() const { return FReloadCount; }

 private:
  void Unregister();

  TGUID FIdentifier;
  std::string FIdentifierText;
  std::string FCaption;
  std::string FSchemaName;
  std::string FAdvFieldsSchemaName;
  std::string FCategoryCaption;
  bool FCategoriesEnabled = true;
  int32_t FUpdateCount = 0;
  int32_t FChangeCount = 0;
  int32_t FReloadCount = 0;
  std::vector<TQXFieldCategoryItem> FCategories;
  IntfPtr<IQXFieldCategorySet> FRegistered;
  std::string FRegisteredIdentifier;
};

}  // namespace qx
