#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/data_record.h"
#include "host/export.h"
#include "host/named_variant_list.h"
#include "host/plugin_client.h"

namespace qx {

// One publication run of the workload plug-in: the sources of one document, between its begin and
// its end. Made by the plug-in for the caller, who holds the only reference.
class IWorkLoadPublishBatch : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{B4E1C7A2-6D35-4F98-A0B3-5C2E8D71F649}");
  // The key values the batch was made for (a copy).
  virtual IntfPtr<INamedVariantListData> Get_KeyValues() = 0;
  virtual void Do_BeginPublish() = 0;
  // Ends the run: what was published between begin and end replaces what the plug-in held for the
  // key values. Called also when publishing failed.
  virtual void Do_EndPublish() = 0;

 protected:
  ~IWorkLoadPublishBatch() = default;
};

// The workload plug-in's ext-function interface: the planned work of saved documents. Items are
// read during the call and not kept.
class IExtFuncPluginWorkLoad : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{8D3F25B9-1C64-4A07-B7E2-F09A6C3D8E15}");
  virtual void Do_PublishSourceItem(IWorkLoadSourceItem* AItem, IWorkLoadPublishBatch* ABatch) = 0;
  // Forgets what was published for the key values.
  virtual void Do_RemoveSources(INamedVariantListData* AKeyValues) = 0;
  // A new publication run for the document named by the key values (field name = DBID).
  virtual IntfPtr<IWorkLoadPublishBatch> Do_CreatePublishBatch(INamedVariantListData* AKeyValues) = 0;

 protected:
  ~IExtFuncPluginWorkLoad() = default;
};

// The workload plug-in client on a data module (planned work of saved documents).
class QXHOST_API TWorkLoadPlugin : public TPluginClientBase {
 public:
  TWorkLoadPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TWorkLoadPlugin() override;

  // The plug-in's interface; empty when it is not available.
  IntfPtr<IExtFuncPluginWorkLoad> GetWorkLoad();
};

}  // namespace qx
