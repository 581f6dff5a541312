#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A bill report type a module offers (the bills one function of it makes).
struct TReportType {
  std::string Caption;
  int32_t Number = 0;
  std::string Identifier;
  void* DataObject = nullptr;  // not owned
  std::string TableName;
  // "{factor kind GUID}=caption" lines.
  std::vector<std::string> PaymentTermFactors;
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
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t AValue) { FImageIndex = AValue; }
  const std::string& IdentifierText() const { return FIdentifierText; }
  void SetIdentifierText(const std::string& AValue) { FIdentifierText = AValue; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue) { FCaption = AValue; }

  // Answers the index of the added type.
  int AddReportType(const TReportType& AType);
  const std::vector<TReportType>& ReportTypes() const { return FReportTypes; }

 private:
  TGUID FClientIdentifier;
  std::string FBillGroupField;
  int32_t FImageIndex = -1;
  std::string FIdentifierText;
  std::string FCaption;
  std::vector<TReportType> FReportTypes;
};

}  // namespace qx
