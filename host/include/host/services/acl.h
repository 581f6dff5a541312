#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A table whose records carry access-control groups, and the fields the groups follow.
struct TQXACLDataTable {
  std::string TableName;
  std::string Caption;
  std::vector<std::string> ACLFields;
};

// The access-control table controller on a data module: the module's tables under access control.
class QXHOST_API TQXACLDataTableController : public TPluginClientBase {
 public:
  TQXACLDataTableController(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXACLDataTableController() override;

  int AddTable(const TQXACLDataTable& ATable);
  const std::vector<TQXACLDataTable>& Tables() const { return FTables; }

 private:
  std::vector<TQXACLDataTable> FTables;
};

}  // namespace qx
