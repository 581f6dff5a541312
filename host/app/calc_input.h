#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/variant.h"

namespace qx::db {
class TSchemaItem;
}

namespace qx::app {

// The bounds of a calc document. A position at the top ("positions[0]") is at level 1, each
// "children" list one level deeper; JSON nesting counts every object and list, the document's own
// braces included, so a document at the position limit needs 2 × 32 + 1 = 65 levels. The text is
// at most 8 MiB: read, every JSON value takes about a hundred bytes.
inline constexpr int kMaxCalcPositionDepth = 32;
inline constexpr int kMaxCalcJsonDepth = 100;
inline constexpr size_t kMaxCalcInputBytes = 8u << 20;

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

// One position of the input: its fields in the order given and its place in the tree.
struct TCalcPosition {
  static constexpr size_t kNoParent = static_cast<size_t>(-1);
  size_t Parent = kNoParent;  // index into TCalcDocument::Positions; kNoParent at the top
  size_t Index = 0;           // its place in its parent's list
  int Depth = 1;              // 1 at the top
  int Line = 0;
  std::vector<TCalcField> Fields;
};

// A calc document: {"header": {FIELD: VALUE, ...}, "positions": [{FIELD: VALUE, ..., "children":
// [...]}, ...]}, with the field names of the header table and of the position table. The positions
// are kept flat in tree order (depth first, a parent before its children), so that neither
// building nor dropping a deep tree recurses.
struct TCalcDocument {
  std::string Source;
  std::vector<TCalcField> Header;
  std::vector<TCalcPosition> Positions;

  // "positions[2].children[0]" of the position at AIndex, built when asked for (a message needs it;
  // kept per position, the paths of a deep tree would grow with the square of its depth).
  std::string PathOf(size_t AIndex) const;
};

// What the reference fields of a calc document may name: the ids of the VAT rates (fields that
// refer to fibu_vatrates; 0 names none) and of the currencies (fields that refer to currencies).
struct TCalcReferences {
  std::set<int64_t> VATRateIDs;
  std::set<int64_t> CurrencyIDs;
};

// Why AValue cannot stand in field AField of schema ASchema ("sales_sales", "sales_positions"), whose
// whole numbers stand for an enumeration's values or a set's members ("must be 0 (order), 1 (bill)
// or 2 (template), not 9"); empty when it can, or when the field stands for no such thing.
std::string WholeNumberMeaningFault(const std::string& ASchema, const std::string& AField, int64_t AValue);

// Reads and checks a calc document: malformed JSON, input beyond the bounds above, unknown keys and
// fields, fields given twice, fields the storage owns ("id", and "salesid"/"parentposid" of
// positions), values of the wrong type or outside their field's range, enumeration and set values
// outside their meaning, texts that are no GUID in GUID fields, VAT rates and currencies that
// AReferences does not hold, and position types the calculation makes itself raise
// ECalcInputError. ASource names the input in messages. Neither the reading nor the checking
// recurses over the input's depth.
TCalcDocument ParseCalcDocument(const std::string& AText, const std::string& ASource,
                                const db::TSchemaItem& AHeaderSchema, const db::TSchemaItem& APositionSchema,
                                const TCalcReferences& AReferences);

}  // namespace qx::app
