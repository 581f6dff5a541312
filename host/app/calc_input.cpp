/*
 * Turns the JSON text of a calc document into a TCalcDocument, or raises ECalcInputError at the
 * first fault with source, line and path. ParseCalcDocument works in two passes: json's event
 * parser drives TNodeBuilder, which fills a flat node list, and TChecker then reads that list
 * against the two schemas and the known references. Both passes keep their nesting on explicit
 * stacks, so deep input does not use up the call stack. One line counter, owned by
 * ParseCalcDocument, is advanced by the iterator and read by the builder, which stamps the nodes
 * as their events arrive. The checker appends a position before it looks at its fields, because
 * its messages build their path from the positions already stored.
 */
#include "calc_input.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "db/schema_registry.h"
#include "host/datetime.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/order_exchange.h"

namespace qx::app {

namespace {

using json = nlohmann::json;

// A JSON value with the line it starts on; members of an object keep their key, its line and
// their order (duplicates included, so that they can be reported). The nodes of a document sit in
// one list and name their items by index, so that no node owns another and dropping a deep
// document does not recurse.
struct TNode {
  enum TKind { nkScalar, nkObject, nkArray };
  TKind Kind = nkScalar;
  // Stays null for objects and arrays and is also null for a JSON null, so Kind has to be tested
  // before this value means anything.
  json Scalar;
  // For a member of an object this is the line of its key, even when the value begins further
  // down; for the root and list elements it is the count at their event.
  int Line = 0;
  std::string Key;
  int KeyLine = 0;
  std::vector<size_t> Items;
};
using TNodes = std::vector<TNode>;

// Reads characters for the JSON parser and counts the lines it has read so far. The parser reads
// no further than the end of a key or of an opening bracket before it reports them, so the count
// at those events is their line.
class TLineCountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TLineCountingIterator() = default;
  // Copies share the counter behind ALine, so a stretch of text must be advanced over by one copy
  // only, or its line breaks are counted twice. The counter has to outlive the iterators.
  TLineCountingIterator(const char* APos, int* ALine) : FPos(APos), FLine(ALine) {}
  reference operator*() const { return *FPos; }
  TLineCountingIterator& operator++() {
    // The break is counted when it is stepped over, so a character that follows it is already read
    // with the new line number.
    if (*FPos == '\n') ++*FLine;
    ++FPos;
    return *this;
  }
  TLineCountingIterator operator++(int) {
    TLineCountingIterator before = *this;
    ++*this;
    return before;
  }
  // Compares positions alone, which lets the begin iterator meet an end iterator that was never
  // advanced.
  bool operator==(const TLineCountingIterator& AOther) const { return FPos == AOther.FPos; }
  bool operator!=(const TLineCountingIterator& AOther) const { return FPos != AOther.FPos; }

 private:
  const char* FPos = nullptr;
  int* FLine = nullptr;
};

// Builds the node list from the parser's events (the parser itself keeps its nesting on a stack of
// its own, not on the call stack); refuses to open a container beyond kMaxCalcJsonDepth.
class TNodeBuilder : public nlohmann::json_sax<json> {
 public:
  // Keeps a reference, not the value: FLine must show the count as it stands at each event.
  explicit TNodeBuilder(const int& ALine) : FLine(ALine) {}

  bool null() override { return Add(json(nullptr)); }
  bool boolean(bool AValue) override { return Add(json(AValue)); }
  bool number_integer(number_integer_t AValue) override { return Add(json(AValue)); }
  bool number_unsigned(number_unsigned_t AValue) override { return Add(json(AValue)); }
  bool number_float(number_float_t AValue, const string_t&) override { return Add(json(AValue)); }
  bool string(string_t& AValue) override { return Add(json(AValue)); }
  // JSON text has no binary values, but the interface demands the method.
  bool binary(binary_t&) override { return Add(json(nullptr)); }
  bool start_object(std::size_t) override { return Open(TNode::nkObject); }
  // The key arrives before its value, so it is held here with its line until Make attaches both to
  // the next node. Duplicates pass through and are reported by TChecker::Fields.
  bool key(string_t& AKey) override {
    FKey = AKey;
    FKeyLine = FLine;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(TNode::nkArray); }
  bool end_array() override { return Close(); }
  // Returning false ends the parse and makes sax_parse answer false; the message is kept for
  // ParseCalcDocument to word.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& AError) override {
    FError = AError.what();
    return false;
  }

  // The nodes, the root first; empty when nothing was read.
  TNodes& Nodes() { return FNodes; }
  const std::string& Error() const { return FError; }
  bool TooDeep() const { return FTooDeep; }

 private:
  // Appends a node and hooks it into the innermost open container. References into FNodes are
  // taken only after emplace_back, since growing the vector may move its elements; the index
  // returned stays valid. Under an object the waiting key moves into the node and its line
  // replaces the event's line.
  size_t Make(TNode::TKind AKind) {
    const size_t index = FNodes.size();
    FNodes.emplace_back();
    TNode& node = FNodes.back();
    node.Kind = AKind;
    node.Line = FLine;
    if (!FStack.empty()) {
      TNode& parent = FNodes[FStack.back()];
      parent.Items.push_back(index);
      if (parent.Kind == TNode::nkObject) {
        TNode& member = FNodes[index];
        member.Key = std::move(FKey);
        member.KeyLine = FKeyLine;
        member.Line = FKeyLine;
      }
    }
    return index;
  }
  bool Add(json AValue) {
    FNodes[Make(TNode::nkScalar)].Scalar = std::move(AValue);
    return true;
  }
  // The depth is tested before the node is made: with the stack already at kMaxCalcJsonDepth, the
  // next bracket sets FTooDeep and stops the parse. No parse_error event comes in that case, so
  // the flag is the one sign of the cause.
  bool Open(TNode::TKind AKind) {
    if (FStack.size() >= static_cast<size_t>(kMaxCalcJsonDepth)) {
      FTooDeep = true;
      return false;
    }
    // An array element or the root starts where its bracket is.
    const bool in_array = FStack.empty() || FNodes[FStack.back()].Kind == TNode::nkArray;
    // The container must be made before it is pushed, because Make takes the top of the stack as
    // the parent.
    const size_t index = Make(AKind);
    if (in_array) FNodes[index].Line = FLine;
    FStack.push_back(index);
    return true;
  }
  bool Close() {
    FStack.pop_back();
    return true;
  }

  const int& FLine;
  TNodes FNodes;
  // Indexes of the containers still open, the innermost last; pointers would dangle when FNodes
  // grows.
  std::vector<size_t> FStack;
  std::string FKey;
  int FKeyLine = 0;
  std::string FError;
  bool FTooDeep = false;
};

// The parser lets only valid UTF-8 through; should a text still hold an invalid byte, it is shown
// replaced rather than failing the message.
std::string in_quotes(const std::string& AText) {
  // Dumping the text as JSON also escapes quotes and control characters, so a line break inside a
  // key shows as \n and the message stays on one line.
  return json(AText).dump(-1, ' ', false, json::error_handler_t::replace);
}

// How a JSON value reads in a message.
std::string describe(const TNode& ANode) {
  if (ANode.Kind == TNode::nkObject) return "an object";
  if (ANode.Kind == TNode::nkArray) return "a list";
  const json& v = ANode.Scalar;
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return "the number " + v.dump();
  // After the tests above a scalar can only be a string here, which get<std::string> needs.
  std::string text = v.get<std::string>();
  if (text.size() > 40) {
    // Cut before a character, not inside one (no UTF-8 continuation byte at the cut).
    size_t cut = 37;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // 37 bytes and the three dots keep to the limit of 40. If byte 37 is the second byte of a
    // two-byte character, the cut moves back to 36 and drops that character whole.
    text = text.substr(0, cut) + "...";
  }
  return "the text " + in_quotes(text);
}

// A field whose whole numbers stand for an enumeration's values or a set's members.
struct TValueMeaning {
  const char* Schema;
  const char* Field;
  // Min and Max both belong to the range.
  int64_t Min;
  int64_t Max;
  const char* Allowed;  // what the message says the field takes
};

// Schema and field are matched together, as stockstateid stands in both tables. The Allowed texts
// are fixed words: the one for partsettingsid spells out 4194303, which is (1 << 22) - 1, while
// its Max follows kOrderPartSettingCount, so a change of that constant needs the text changed too.
const TValueMeaning kValueMeanings[] = {
    {"sales_sales", "ustcalctype", 0, 1, "0 (prices are entered excl. VAT) or 1 (incl. VAT)"},
    {"sales_sales", "saletype", 0, 2, "0 (order), 1 (bill) or 2 (template)"},
    {"sales_sales", "offersuccessstate", 0, 2, "0 (neutral), 1 (positive) or 2 (negative)"},
    {"sales_sales", "stockstateid", 0, 3, "a stock state from 0 to 3"},
    {"sales_positions", "stockstateid", 0, 3, "a stock state from 0 to 3"},
    {"sales_positions", "pricedisplaymode", 0, 4, "a price display mode from 0 to 4"},
    {"sales_positions", "posalignment", 0, 2, "0 (none), 1 (top) or 2 (bottom)"},
    {"sales_positions", "partsettingsid", 0, (int64_t{1} << kOrderPartSettingCount) - 1,
     "a sum of position settings from 0 to 4194303 (bits 0 to 21)"},
};

// The match is exact, including case. The answer points into the static table, or is null for a
// field without a listed meaning.
const TValueMeaning* meaning_of(const std::string& ASchema, const std::string& AField) {
  for (const TValueMeaning& meaning : kValueMeanings)
    if (ASchema == meaning.Schema && AField == meaning.Field) return &meaning;
  return nullptr;
}

// The whole numbers a field of an integer type holds (its column stores no more).
struct TIntegerRange {
  int64_t Min;
  int64_t Max;
};

// Both ends are included: ftByte gives 0 to 255, so 256 is refused. Types not listed get the full
// 64-bit range, which makes the test in CheckWholeNumber pass for any value.
TIntegerRange integer_range(TQXFieldType AType) {
  switch (AType) {
    case ftSmallint: return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
    case ftInteger: return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    case ftWord: return {0, std::numeric_limits<uint16_t>::max()};
    case ftLongWord: return {0, std::numeric_limits<uint32_t>::max()};
    case ftShortint: return {std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max()};
    case ftByte: return {0, std::numeric_limits<uint8_t>::max()};
    default: return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  }
}

// Where a message points: the header, or a position by its index.
constexpr size_t kHeader = TCalcPosition::kNoParent;

// Fills ADocument from the nodes and throws at the first fault, so a document left by a failed
// check is incomplete. It holds references to all its arguments, which must outlive it; ANodes
// must not be empty.
class TChecker {
 public:
  TChecker(const std::string& ASource, const db::TSchemaItem& AHeader, const db::TSchemaItem& APositions,
           const TCalcReferences& AReferences, const TNodes& ANodes, TCalcDocument& ADocument)
      : FSource(ASource),
        FHeader(AHeader),
        FPositions(APositions),
        FReferences(AReferences),
        FNodes(ANodes),
        FDocument(ADocument) {}

  [[noreturn]] void Fail(int ALine, const std::string& APath, const std::string& AText) const {
    throw ECalcInputError(FSource, ALine, APath, AText);
  }
  // APosition must already be in FDocument.Positions with Parent and Index set, because PathOf
  // reads them.
  [[noreturn]] void FailAt(int ALine, size_t APosition, const std::string& AText) const {
    Fail(ALine, APosition == kHeader ? "header" : FDocument.PathOf(APosition), AText);
  }

  void Document() {
    const TNode& root = FNodes.front();
    if (root.Kind != TNode::nkObject)
      Fail(root.Line, "",
           "a calc document is an object {\"header\": {...}, \"positions\": [...]}, not " + describe(root));
    const TNode* header = nullptr;
    const TNode* positions = nullptr;
    // Each key picks the pointer it fills: a null slot means an unknown key, a filled one a
    // repeated key. Both keys are optional, so {} gives a document without header fields or
    // positions.
    for (size_t item : root.Items) {
      const TNode& member = FNodes[item];
      const TNode** slot = member.Key == "header" ? &header : member.Key == "positions" ? &positions : nullptr;
      if (!slot)
        Fail(member.KeyLine, "",
             "unknown key " + in_quotes(member.Key) + " (a calc document has \"header\" and \"positions\")");
      if (*slot) Fail(member.KeyLine, "", "key " + in_quotes(member.Key) + " is given twice");
      *slot = &member;
    }
    if (header) {
      if (header->Kind != TNode::nkObject)
        Fail(header->Line, "header", "must be an object of " + FHeader.Name() + " fields, not " + describe(*header));
      // The header is checked ahead of the positions whichever comes first in the text, so a fault
      // in it is the one reported.
      FDocument.Header = Fields(*header, kHeader, FHeader, false);
    }
    if (positions) Positions(*positions);
  }

 private:
  // Walks the position lists depth first with a stack of the lists still being read.
  void Positions(const TNode& ATop) {
    if (ATop.Kind != TNode::nkArray) Fail(ATop.Line, "positions", "must be a list of positions, not " + describe(ATop));
    struct TOpenList {
      const TNode* List;
      size_t Next;
      size_t Parent;
      int Depth;
    };
    // Each entry remembers the next element to read, so a list resumes where it stopped once the
    // children pushed above it are done. Parents come before their children: for positions A and
    // C, with B a child of A, the stored order is A 0, B 1, C 2.
    std::vector<TOpenList> open{{&ATop, 0, TCalcPosition::kNoParent, 1}};
    while (!open.empty()) {
      TOpenList& top = open.back();
      if (top.Next == top.List->Items.size()) {
        open.pop_back();
        continue;
      }
      const TNode& item = FNodes[top.List->Items[top.Next]];
      const size_t index = FDocument.Positions.size();
      // Stored before any check, since FailAt needs the entry to name the position.
      FDocument.Positions.emplace_back();
      TCalcPosition& position = FDocument.Positions.back();
      position.Parent = top.Parent;
      // Index is the place among the siblings, not in FDocument.Positions. Advancing Next here
      // also makes the list continue with the following sibling later.
      position.Index = top.Next++;
      position.Depth = top.Depth;
      position.Line = item.Line;
      if (item.Kind != TNode::nkObject)
        FailAt(item.Line, index, "a position is an object of " + FPositions.Name() + " fields, not " + describe(item));
      // All fields are read before the children are considered, so the type test below works even
      // when "articletype" follows "children" in the text.
      FDocument.Positions[index].Fields = Fields(item, index, FPositions, true);
      const TNode* children = nullptr;
      // At most one member can match, because Fields has refused repeated keys, "children"
      // included.
      for (size_t member : item.Items)
        if (FNodes[member].Key == "children") children = &FNodes[member];
      if (!children) continue;
      if (children->Kind != TNode::nkArray)
        Fail(children->Line, FDocument.PathOf(index) + ".children",
             "must be a list of positions, not " + describe(*children));
      // An empty list is accepted on a position of any type and at any depth, as the two tests
      // below concern actual children.
      if (children->Items.empty()) continue;
      const TCalcPosition& parent = FDocument.Positions[index];
      if (!TakesChildren(parent))
        FailAt(children->KeyLine, index,
               "only an article (\"articletype\": 1) or a group (5) has children; this position's type is " +
                   TypeOf(parent));
      if (parent.Depth >= kMaxCalcPositionDepth)
        FailAt(children->KeyLine, index,
               "positions nest at most " + std::to_string(kMaxCalcPositionDepth) +
                   " levels deep; the children of this position would be level " + std::to_string(parent.Depth + 1));
      // This must stay the last use of the loop's entry: push_back may move the stack and leave
      // the reference top dangling.
      open.push_back({children, 0, index, parent.Depth + 1});
    }
  }

  // Reads the members of one object in text order, which is the order the fields keep in the
  // result. "children" takes part in the test for repeats but yields no field, as Positions
  // handles it.
  std::vector<TCalcField> Fields(const TNode& AObject, size_t APosition, const db::TSchemaItem& ASchema,
                                 bool AIsPosition) {
    std::vector<TCalcField> fields;
    std::vector<std::pair<std::string, int>> seen;
    for (size_t item : AObject.Items) {
      const TNode& member = FNodes[item];
      for (const auto& [name, line] : seen)
        if (name == member.Key)
          FailAt(member.KeyLine, APosition,
                 "field " + in_quotes(member.Key) + " is given twice (first on line " + std::to_string(line) + ")");
      seen.emplace_back(member.Key, member.KeyLine);
      if (AIsPosition && member.Key == "children") continue;
      const db::TSchemaField* field = ASchema.FindField(member.Key);
      // FindField may answer a field whose name is not spelled exactly like the key. That is
      // refused as well, and the real name is offered in the message.
      if (!field || field->Name() != member.Key) {
        std::string text = "unknown field " + in_quotes(member.Key) + " (not a field of " + ASchema.Name();
        if (field) text += "; did you mean " + in_quotes(field->Name()) + "?";
        FailAt(member.KeyLine, APosition, text + ")");
      }
      // "salesid" and "parentposid" are refused for positions alone, "id" for the header too.
      if (member.Key == "id" || (AIsPosition && (member.Key == "salesid" || member.Key == "parentposid")))
        FailAt(member.KeyLine, APosition,
               "field " + in_quotes(member.Key) + " is given by the document's structure and cannot be set");
      TCalcField value;
      value.Name = member.Key;
      value.Line = member.KeyLine;
      value.Value = Value(member, APosition, ASchema, *field);
      // Runs on the converted value, so 1.0 has already become the whole number 1.
      if (AIsPosition && member.Key == "articletype") CheckPositionType(member, APosition, value.Value);
      fields.push_back(std::move(value));
    }
    return fields;
  }

  // The type the position's fields give it last (0, unknown, when none).
  static int64_t PositionTypeOf(const TCalcPosition& APosition) {
    int64_t type = optUnknown;
    // A null "articletype" counts as unknown, the same as a missing one.
    for (const TCalcField& field : APosition.Fields)
      if (field.Name == "articletype") type = field.Value.IsClear() ? int64_t{optUnknown} : field.Value.AsInt64Raw();
    return type;
  }
  static bool TakesChildren(const TCalcPosition& APosition) {
    const int64_t type = PositionTypeOf(APosition);
    return type == optArticel || type == optOrganisationalGroup;
  }
  static std::string TypeOf(const TCalcPosition& APosition) { return std::to_string(PositionTypeOf(APosition)); }

  // Null passes and leaves the type unknown. The VAT total is tested ahead of the range so that
  // its message can give the reason.
  void CheckPositionType(const TNode& AMember, size_t APosition, const Variant& AValue) {
    if (AValue.IsClear()) return;
    const int64_t type = AValue.AsInt64Raw();
    if (type == optVirtualVATTotal)
      FailAt(AMember.KeyLine, APosition,
             "field \"articletype\" 7 is a VAT total, which the calculation makes itself; leave such positions out");
    if (type < 0 || type >= kOrderPartTypeCount)
      FailAt(AMember.KeyLine, APosition,
             "field \"articletype\" must be a position type from 0 to " + std::to_string(kOrderPartTypeCount - 1) +
                 ", not " + std::to_string(type));
  }

  // A whole number's meaning: an enumeration or set within its values, a reference to a VAT rate or
  // a currency that exists, any other within what its field's column holds.
  void CheckWholeNumber(const TNode& AMember, size_t APosition, const db::TSchemaItem& ASchema,
                        const db::TSchemaField& AField, int64_t AValue) {
    const std::string name = in_quotes(AField.Name());
    const std::string given = std::to_string(AValue);
    if (meaning_of(ASchema.Name(), AField.Name())) {
      const std::string fault = WholeNumberMeaningFault(ASchema.Name(), AField.Name(), AValue);
      if (!fault.empty()) FailAt(AMember.KeyLine, APosition, "field " + name + " " + fault);
      // A listed meaning settles the matter; neither the references nor the column's range are
      // consulted for such a field.
      return;
    }
    const std::string& target = AField.ReferenceSchema();
    // 0 passes as "no VAT rate", while the currency test below has no such exception: 0 is refused
    // there unless CurrencyIDs contains it. A known reference still has to fit the column's range.
    if (target == "fibu_vatrates" && AValue != 0 && !FReferences.VATRateIDs.contains(AValue))
      FailAt(AMember.KeyLine, APosition,
             "field " + name + " names no VAT rate: " + given + " is not in fibu_vatrates (give 0 for none)");
    if (target == "currencies" && !FReferences.CurrencyIDs.contains(AValue))
      FailAt(AMember.KeyLine, APosition, "field " + name + " names no currency: " + given + " is not in currencies");
    const TIntegerRange range = integer_range(AField.FieldType());
    if (AValue < range.Min || AValue > range.Max)
      FailAt(AMember.KeyLine, APosition,
             "field " + name + " expects a whole number from " + std::to_string(range.Min) + " to " +
                 std::to_string(range.Max) + ", not " + given);
  }

  // Converts one member to the Variant its field's type asks for, without turning text into
  // numbers: "5" is refused for a numeric field. Null is accepted for a field of any type, even a
  // binary one, and is answered before the type is looked at.
  Variant Value(const TNode& AMember, size_t APosition, const db::TSchemaItem& ASchema,
                const db::TSchemaField& AField) {
    const json& v = AMember.Scalar;
    if (AMember.Kind == TNode::nkScalar && v.is_null()) return Variant::Null();
    const TQXFieldType type = AField.FieldType();
    // Always throws, through FailAt; the code after each call relies on not being reached with an
    // unfit value.
    auto wrong = [&](const std::string& AExpected) {
      FailAt(AMember.KeyLine, APosition,
             "field " + in_quotes(AField.Name()) + " expects " + AExpected + ", not " + describe(AMember));
    };
    if (AMember.Kind != TNode::nkScalar) wrong("a single value");
    const TVarType value_type = FieldTypeValueType(type);
    if (value_type == varBoolean) {
      if (!v.is_boolean()) wrong("true or false");
      return Variant(v.get<bool>());
    }
    if (value_type == varInt64) {
      std::optional<int64_t> whole;
      // is_number_integer is also true for unsigned values, and 9223372036854775808 would turn
      // negative in an int64_t. It is left out here, so whole stays empty and the field is
      // refused.
      if (v.is_number_integer() &&
          !(v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
        whole = v.get<int64_t>();
      if (v.is_number_float()) {
        const double d = v.get<double>();
        // Accepts whole numbers written as fractions or with an exponent: 3.0 gives 3 and 1e3
        // gives 1000, while 3.5 is refused. The bound 9.0e18 lies below 2^63 (about 9.22e18),
        // which keeps the cast defined.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) whole = static_cast<int64_t>(d);
      }
      if (!whole) wrong("a whole number");
      CheckWholeNumber(AMember, APosition, ASchema, AField, *whole);
      return Variant(*whole);
    }
    if (value_type == varDouble) {
      // Whole numbers are accepted too and converted, so 5 becomes 5.0.
      if (!v.is_number()) wrong("a number");
      const double d = v.get<double>();
      if (!std::isfinite(d)) wrong("a finite number");
      return Variant(d);
    }
    if (value_type == varDate) {
      TDateTime date;
      if (!v.is_string() || !TryISOToDateTime(v.get<std::string>(), date))
        wrong("a date as text such as \"2024-05-01\" or \"2024-05-01T10:30:00\"");
      return Variant(date);
    }
    if (type == ftBlob) wrong("nothing (binary fields cannot be given)");
    if (!v.is_string()) wrong("a text");
    // The GUID is parsed merely to test it; what is stored is the text as given.
    if (type == ftGuid) {
      TGUID guid;
      if (!TryStringToGUID(v.get<std::string>(), guid))
        wrong("a GUID as text such as \"{0F8FAD5B-D9CB-469F-A165-70867728950E}\"");
    }
    return Variant(v.get<std::string>());
  }

  const std::string& FSource;
  const db::TSchemaItem& FHeader;
  const db::TSchemaItem& FPositions;
  const TCalcReferences& FReferences;
  const TNodes& FNodes;
  TCalcDocument& FDocument;
};

// "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..." ->
// "column 5: syntax error ..." (the line is named by the caller).
std::string parse_error_text(const std::string& AWhat) {
  // Texts without these prefixes come through unchanged, such as "no value". A number too large
  // for a double loses its bracketed prefix and keeps the rest, as it does not begin with "parse
  // error".
  std::string text = AWhat;
  if (text.starts_with("[json.exception.")) {
    const size_t end = text.find("] ");
    if (end != std::string::npos) text = text.substr(end + 2);
  }
  if (text.starts_with("parse error")) {
    const size_t colon = text.find(": ");
    const size_t column = text.find("column ");
    // The column counts only when it stands before the first ": ", that is in the place part and
    // not in the description after it.
    std::string where = column != std::string::npos && column < colon ? text.substr(column, colon - column) + ": " : "";
    if (colon != std::string::npos) text = where + text.substr(colon + 2);
  }
  return text;
}

}  // namespace

ECalcInputError::ECalcInputError(const std::string& ASource, int ALine, const std::string& APath,
                                 const std::string& AText)
    : Exception(ASource + ":" + std::to_string(ALine) + ": " + (APath.empty() ? "" : APath + ": ") + AText),
      FLine(ALine),
      FPath(APath) {}

// Climbs from the position to its root, then writes the chain backwards with each sibling index:
// the third child of the first position reads "positions[0].children[2]". The climb ends because a
// parent is stored before its children. kNoParent as AIndex gives plain "positions".
std::string TCalcDocument::PathOf(size_t AIndex) const {
  std::vector<size_t> chain;
  for (size_t i = AIndex; i != TCalcPosition::kNoParent; i = Positions[i].Parent) chain.push_back(i);
  std::string path = "positions";
  for (auto i = chain.rbegin(); i != chain.rend(); ++i) {
    if (i != chain.rbegin()) path += ".children";
    path += "[" + std::to_string(Positions[*i].Index) + "]";
  }
  return path;
}

// An empty answer means no fault, either because the value is in range or because the field has no
// listed meaning. For saletype 3 in sales_sales it is "must be 0 (order), 1 (bill) or 2
// (template), not 3"; the caller puts the field's name in front.
std::string WholeNumberMeaningFault(const std::string& ASchema, const std::string& AField, int64_t AValue) {
  const TValueMeaning* meaning = meaning_of(ASchema, AField);
  if (!meaning || (AValue >= meaning->Min && AValue <= meaning->Max)) return {};
  return std::string("must be ") + meaning->Allowed + ", not " + std::to_string(AValue);
}

TCalcDocument ParseCalcDocument(const std::string& AText, const std::string& ASource,
                                const db::TSchemaItem& AHeaderSchema, const db::TSchemaItem& APositionSchema,
                                const TCalcReferences& AReferences) {
  // Tested before parsing, so an oversized text costs no nodes; exactly kMaxCalcInputBytes is
  // still accepted.
  if (AText.size() > kMaxCalcInputBytes)
    throw ECalcInputError(ASource, 1, "",
                          "the input has more than " + std::to_string(kMaxCalcInputBytes) +
                              " bytes (8 MiB), the most a calc document may have");
  // Shared by the builder and both iterators, so it is declared before them and outlives them.
  // After a failed parse it still holds the line reached, which the messages below use.
  int line = 1;
  TNodeBuilder builder(line);
  const char* begin = AText.data();
  const char* end = begin + AText.size();
  bool parsed = false;
  try {
    parsed = json::sax_parse(TLineCountingIterator(begin, &line), TLineCountingIterator(end, &line), &builder);
  } catch (const json::exception& e) {
    throw ECalcInputError(ASource, line, "", "malformed JSON: " + parse_error_text(e.what()));
  }
  // Has to come before the test of parsed: a refused depth also makes sax_parse answer false, but
  // leaves no error text and would be reported as malformed JSON with "no value".
  if (builder.TooDeep())
    throw ECalcInputError(ASource, line, "",
                          "the JSON nests deeper than " + std::to_string(kMaxCalcJsonDepth) +
                              " levels, the most a calc document may have");
  if (!parsed || builder.Nodes().empty())
    throw ECalcInputError(
        ASource, line, "",
        "malformed JSON: " + parse_error_text(builder.Error().empty() ? "no value" : builder.Error()));
  TCalcDocument document;
  document.Source = ASource;
  // The nodes stay in the builder and are only referred to here, so the builder must live until
  // the check is done. From this point on they are not empty, as Document requires.
  TChecker checker(ASource, AHeaderSchema, APositionSchema, AReferences, builder.Nodes(), document);
  checker.Document();
  return document;
}

}  // namespace qx::app
