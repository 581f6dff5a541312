#pragma once

#include <string>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// A set of text macros over the fields of one schema, which the host offers in text templates.
class IQXDataRecord;

// The record macros of APrefix in AText replaced from ARecord: "[Sales.title]" becomes the record's
// "title" as text (a date in ISO form). A macro naming a field the record lacks, or one without its
// closing bracket, stays as it is.
QXHOST_API std::string ReplaceRecordMacros(const std::string& AText, const std::string& APrefix,
                                           IQXDataRecord* ARecord);

class QXHOST_API TQXMacros : public TPluginClientBase {
 public:
  TQXMacros(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXMacros() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& ACaption) { FCaption = ACaption; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetSchemaName(const std::string& ASchemaName) { FSchemaName = ASchemaName; }
  const TGUID& Identifier() const { return FIdentifier; }
  void SetIdentifier(const TGUID& AIdentifier) { FIdentifier = AIdentifier; }
  bool RegisterMacros() const { return FRegisterMacros; }
  void SetRegisterMacros(bool AValue) { FRegisterMacros = AValue; }

 private:
  std::string FCaption;
  std::string FSchemaName;
  TGUID FIdentifier;
  bool FRegisterMacros = false;
};

}  // namespace qx
