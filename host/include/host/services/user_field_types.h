#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A user field type a module offers for user-defined fields ("@L;table;...": a link to a record).
struct TQXUserFieldTypeClass {
  std::string Caption;
  std::string TypeData;
};

// The user field type client on a data module.
class QXHOST_API TQXUserFieldTypeClassClient : public TPluginClientBase {
 public:
  TQXUserFieldTypeClassClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXUserFieldTypeClassClient() override;

  int AddFieldType(const TQXUserFieldTypeClass& AType);
  const std::vector<TQXUserFieldTypeClass>& FieldTypes() const { return FTypes; }

 private:
  std::vector<TQXUserFieldTypeClass> FTypes;
};

}  // namespace qx
