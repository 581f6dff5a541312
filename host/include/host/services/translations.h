#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"
#include "host/recordset.h"

namespace qx {

// The translations plug-in's ext-function interface: translated texts of stored records. A record
// is given as a record set and a record number of it. Callable from any thread.
class IExtFuncPluginTranslations : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{A4D93F17-6C2E-4B85-9E0A-3B57C1D8E462}");
  // True when the plug-in keeps translations for records of that record set's schema.
  virtual bool Do_CanTranslateRecord(IQXRecordSet* ARecordSet, int32_t ARecNo) = 0;
  // Translates the record's texts; true when it did.
  virtual bool Do_TranslateRecord(IQXRecordSet* ARecordSet, int32_t ARecNo) = 0;

 protected:
  ~IExtFuncPluginTranslations() = default;
};

// The translations plug-in client on a data module (translated record texts).
class QXHOST_API TTranslationsPlugin : public TPluginClientBase {
 public:
  TTranslationsPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TTranslationsPlugin() override;

  // The plug-in's interface; empty when it is not available.
  IntfPtr<IExtFuncPluginTranslations> GetTranslations();
};

}  // namespace qx
