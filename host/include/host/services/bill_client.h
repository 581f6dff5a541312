#pragma once

#include <string>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// The bill administration's ext-function interface.
class IExtFuncPluginBillAdmin : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{41354340-339A-43D8-BC20-C56BB699694D}");

 protected:
  ~IExtFuncPluginBillAdmin() = default;
};

// A bill client on a data module: the module's access to the bill administration, under a client
// identifier, grouping bills by a field of the module's documents.
class QXHOST_API TPluginBillClient : public TPluginClientBase {
 public:
  TPluginBillClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TPluginBillClient() override;

  const TGUID& ClientIdentifier() const { return FClientIdentifier; }
  void SetClientIdentifier(const TGUID& AIdentifier) { FClientIdentifier = AIdentifier; }
  const std::string& BillGroupField() const { return FBillGroupField; }
  void SetBillGroupField(const std::string& AFieldName) { FBillGroupField = AFieldName; }

 private:
  TGUID FClientIdentifier;
  std::string FBillGroupField;
};

}  // namespace qx
