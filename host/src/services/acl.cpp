/*
 * Appends each given table description to a list and returns its zero-based index, so the first
 * table added gets 0.
 */
#include "host/services/acl.h"

namespace qx {

TQXACLDataTableController::TQXACLDataTableController(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXACLDataTableController::~TQXACLDataTableController() = default;

int TQXACLDataTableController::AddTable(const TQXACLDataTable& AValue) {
  FTables.push_back(AValue);
  return static_cast<int>(FTables.size()) - 1;
}

}  // namespace qx
