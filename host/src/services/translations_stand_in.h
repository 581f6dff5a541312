#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/services/translations.h"

namespace qx {

class THostContext;

// The host's translations plug-in stand-in: handles the records of the schemas it is told, answers
// every translation with the result it is told, and records which records it was asked to
// translate.
class QXHOST_API TTranslationsService : public TInterfacedObject<IExtFuncPluginTranslations> {
 public:
  struct TTranslation {
    std::string SchemaName;
    int64_t DBID = 0;
  };

  TTranslationsService();
  ~TTranslationsService() override;

  void SetHandledSchemas(std::vector<std::string> ASchemaNames);
  void SetTranslateResult(bool AResult);
  std::vector<TTranslation> Translations() const;

  bool Do_CanTranslateRecord(IQXRecordSet* ARecordSet, int32_t ARecNo) override;
  bool Do_TranslateRecord(IQXRecordSet* ARecordSet, int32_t ARecNo) override;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FHandledSchemas;
  bool FTranslateResult = true;
  std::vector<TTranslation> FTranslations;
};

// Offers a TTranslationsService to the modules of AContext's host and answers it.
QXHOST_API IntfPtr<TTranslationsService> RegisterTranslationsService(THostContext& AContext);

}  // namespace qx
