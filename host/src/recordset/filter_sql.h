#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/field_schema.h"
#include "host/variant.h"

namespace qx::db {
class TSchemaItem;
class TSchemaRegistry;
}  // namespace qx::db

namespace qx::recordset {

// Appends the condition that AFilters stands for, in brackets, to ASQL and its values to AParams;
// answers false (and appends nothing) when the list holds no condition. Field names are checked
// against ASchema (sub-selects against their inner schema from ARegistry) and reach the text only
// quoted; values are always parameters, converted to the field's type. Raises EDatabaseError for
// an unknown table or field and for unbalanced brackets, EConvertError for a value the field
// cannot hold.
QXHOST_API bool AppendFilterCondition(IDBSchemaFilters* AFilters, const db::TSchemaItem& ASchema,
                                      const db::TSchemaRegistry& ARegistry, std::string& ASQL,
                                      std::vector<Variant>& AParams);

}  // namespace qx::recordset
