#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A number circle a module declares: the running numbers of one field of one table.
struct TQXNumberCircle {
  std::string Caption;
  std::string TableName;
  std::string FieldName;
};

// The number circle client on a data module: the circles the module declares.
class QXHOST_API TQXNumberCircleClient : public TPluginClientBase {
 public:
  TQXNumberCircleClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXNumberCircleClient() override;

  int AddNumberCircle(const TQXNumberCircle& ACircle);
  const std::vector<TQXNumberCircle>& NumberCircles() const { return FCircles; }

 private:
  std::vector<TQXNumberCircle> FCircles;
};

// The number circles plug-in client on a data module.
class QXHOST_API TNumberCirclesPlugin : public TPluginClientBase {
 public:
  TNumberCirclesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TNumberCirclesPlugin() override;
};

}  // namespace qx
