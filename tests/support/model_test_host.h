#pragma once

// The test host the sales model's tests run against: seeded, with the stand-ins, and a sales
// storage on its data module.

#include <cstdint>
#include <string>

#include "db/database.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "settings/global_settings.h"
#include "support/test_host.h"

namespace qx::test {

class TModelTestHost : public TTestHost {
 public:
  TModelTestHost() : Storage(new TSalesQXDBPersistentStorage(&DataModule())) {}

  // A new order header on the storage, with its position collection.
  TPersistentObjectPtr<TSalesItem> NewOrder() {
    return TPersistentObjectPtr<TSalesItem>(TSalesItem::Create(nullptr, Storage, -1));
  }

  TSalesQXDBPersistentStorage* Storage;  // owned by the data module
};

// Adds a position of a type (with a title and settings) below AParent, set while loading so that
// no reaction runs.
inline TSalesPositionItem* AddTestPosition(TCustomPersistentObject* AParent, TOrderPartType AType,
                                           const std::string& ADescr = {}, TOrderPartSettings ASettings = {},
                                           int32_t AInsertPositionIndex = -1) {
  TSalesPositionItem* position = TSalesPositionItem::Create(AParent, nullptr, AInsertPositionIndex);
  LoadingBracket loading(position);
  position->SetPositionType(AType);
  position->GetValueByName("descr")->SetAsString(ADescr);
  position->SetOrderPartSettings(ASettings);
  return position;
}

}  // namespace qx::test
