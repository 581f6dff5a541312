#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/services/workload.h"

namespace qx {

class THostContext;
template <class TPublication>
class TPublicationLog;

// What the workload stand-in read from one published item.
struct TWorkLoadPublishedItem {
  std::string KeyFieldName;
  int64_t DBID = 0;
  std::vector<std::string> UIDs;
};

// One publication run as the workload stand-in recorded it.
struct TWorkLoadPublication {
  TNamedVariantList KeyValues;
  bool Begun = false;
  bool Ended = false;
  std::vector<TWorkLoadPublishedItem> Items;
};

// The host's workload plug-in: records every publication run and removal, for tests and the
// demonstration; publishes nowhere.
class QXHOST_API TWorkLoadService : public TInterfacedObject<IExtFuncPluginWorkLoad> {
 public:
  TWorkLoadService();
  ~TWorkLoadService() override;

  void Do_PublishSourceItem(IWorkLoadSourceItem* AItem, IWorkLoadPublishBatch* ABatch) override;
  void Do_RemoveSources(INamedVariantListData* AKeyValues) override;
  IntfPtr<IWorkLoadPublishBatch> Do_CreatePublishBatch(INamedVariantListData* AKeyValues) override;

  // The runs made so far, oldest first.
  std::vector<TWorkLoadPublication> Publications() const;
  int RemovalCount() const;
  void ClearPublications();

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  // Shared with the batches handed out.
  std::shared_ptr<TPublicationLog<TWorkLoadPublication>> FLog;
};

// Offers a new TWorkLoadService to the modules of AContext's host and answers it.
QXHOST_API IntfPtr<TWorkLoadService> RegisterWorkLoadService(THostContext& AContext);

}  // namespace qx
