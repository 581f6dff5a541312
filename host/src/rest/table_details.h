#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "host/export.h"

namespace qx {

class THostContext;

// What the REST interface answers for record AID of ATableName with its details: {"table",
// "id", "record": {field: value, ...}, "details": {detail name: [rows in order], ...}}, values by
// type (null, Booleans, numbers, texts, date-times as ISO text). Null when the table has no such
// record. EDatabaseError for an unknown table, or a detail that names a table or field the schema
// lacks.
QXHOST_API nlohmann::ordered_json AnswerTableDetails(THostContext& AContext, const std::string& ATableName,
                                                     int64_t AID);

}  // namespace qx
