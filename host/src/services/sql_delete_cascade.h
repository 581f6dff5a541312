#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"

namespace qx {

class THostContext;
class IDBSchemaFilters;
namespace db {
class TSchemaItem;
}

// Whether a delete listener listens on AContext; without one a delete needs no notification.
QXHOST_API bool HasSQLDeleteListeners(THostContext& AContext);

// Deletes the rows AIDs of ASchema together with their dependent rows, as the delete listeners of
// AContext declare them, in one unit of work: every table's rows are notified in the declaring
// phase (the dependents of dependents too, each row once, however deep the chain), then all of them
// are deleted, then each table's rows are notified in the completing phase. A listener's error, or a
// dependent table or field the schema lacks, undoes everything and passes on. Answers the number of
// rows of ASchema's table deleted (the given ones and dependent rows of the same table). Each table
// whose rows went has its change count raised once per batch. Callers hold no database lock.
QXHOST_API int32_t DeleteRowsWithDependents(THostContext& AContext, const db::TSchemaItem& ASchema,
                                            const std::vector<int64_t>& AIDs);

}  // namespace qx
