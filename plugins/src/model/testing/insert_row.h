#pragma once

// Test-only: a row written straight into a table (as another program would have left it), through
// the host's one-shot insert.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "host/client_sql.h"
#include "host/variant.h"

namespace qx::test {

// Inserts a row of ATable with AFields and answers its id.
inline int64_t InsertRow(const char* ATable, std::initializer_list<std::pair<const char*, Variant>> AFields) {
  TClientSQL command(nullptr);
  command.SetSchemaName(ATable);
  command.SetCommandKind(csqlInsert);
  for (const auto& [name, value] : AFields) command.GetFields()->AddField(name, value);
  int64_t id = 0;
  command.ExecuteSQL(id);
  return id;
}

}  // namespace qx::test
