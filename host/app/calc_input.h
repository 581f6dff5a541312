#pragma once

#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/variant.h"

namespace qx::db {
class TSchemaItem;
}

namespace qx::app {

// A bad calc input: the message names the source, the line and the header or position path
// ("positions[2].children[0]") it concerns.
class ECalcInputError : public Exception {
 public:
  ECalcInputError(const std::string& ASource, int ALine, const std::string& APath, const std::string& AText);
  int Line() const { return FLine; }
  const std::string& Path() const { return FPath; }

 private:
  int FLine;
  std::string FPath;
};

// One field of the input with its value converted to what the field holds.
struct TCalcField {
  std::string Name;
  Variant Value;
  int Line = 0;
};

// One position of the input: its fields in the order given, then its children.
struct TCalcPosition {
  std::string Path;  // "positions[2].children[0]"
  int Line = 0;
  std::vector<TCalcField> Fields;
  std::vector<TCalcPosition> Children;
};

// A calc document: {"header": {FIELD: VALUE, ...}, "positions": [{FIELD: VALUE, ..., "children":
// [...]}, ...]}, with the field names of the header table and of the position table.
struct TCalcDocument {
  std::string Source;
  std::vector<TCalcField> Header;
  std::vector<TCalcPosition> Positions;
};

// Reads and checks a calc document: malformed JSON, unknown keys and fields, fields given twice,
// fields the storage owns ("id", and "salesid"/"parentposid" of positions), values of the wrong
// type and position types the calculation makes itself raise ECalcInputError. ASource names the
// input in messages.
TCalcDocument ParseCalcDocument(const std::string& AText, const std::string& ASource,
                                const db::TSchemaItem& AHeaderSchema, const db::TSchemaItem& APositionSchema);

}  // namespace qx::app
