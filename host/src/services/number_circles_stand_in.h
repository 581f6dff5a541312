#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/services/number_circles.h"

namespace qx {

class THostContext;

// The host's number circles plug-in over the table "number_circles" of a host context's database:
// one row per circle ("name" = the caption), "nextvalue" the value the next new number gets,
// "returned" the given-back values not handed out again (one per line). A circle without a row
// starts at 1. Every draw and give-back runs in one transaction that takes the database's write
// lock at its start, so threads and processes sharing the database never get the same number.
// A number drawn for a record that is stored already (its schema known, its id above 0) is written
// into the record's row in the same transaction, so that a writer that dies before it saves
// leaves the number on its row (where a repair gives it back) instead of losing it.
class QXHOST_API TNumberCirclesService : public TInterfacedObject<IExtFuncPluginNumberCircles> {
 public:
  explicit TNumberCirclesService(THostContext& AContext);
  ~TNumberCirclesService() override;

  bool Do_GetNextNumber(const TStringData& ACaption, const TStringData& ATableName, const TStringData& AFieldName,
                        IQXDataRecord* ARecord, int32_t AOptions, TStringData& ANumber,
                        int32_t& ACounterValue) override;
  bool Do_ResetNumber(const TStringData& ACaption, int32_t ACounterValue) override;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  THostContext& FContext;
};

// Offers a TNumberCirclesService over AContext's database to the modules of AContext's host and
// answers it.
QXHOST_API IntfPtr<TNumberCirclesService> RegisterNumberCirclesService(THostContext& AContext);

}  // namespace qx
