/*
 * Turns the text of a calc document into a TCalcDocument, or raises ECalcInputError with the
 * source and line of the problem. ParseCalcDocument runs the nlohmann SAX parser over
 * TLineCountingIterator, and TNodeBuilder reads the shared line counter while it builds a tree of
 * TNode from the parser's events. Only when the whole text has parsed does TChecker walk that
 * tree, match the keys against the two schemas and convert each value to its field's type. The
 * first problem found ends the work, so a partly filled document is not returned.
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
#include "host/order_exchange.h"

namespace qx::app {

namespace {

using json = nlohmann::json;

// A JSON value with the line it starts on; members of an object keep their key, its line and
// their order (duplicates included, so that they can be reported).
struct TNode {
  enum TKind { nkScalar, nkObject, nkArray };
  TKind Kind = nkScalar;
  // Set for nkScalar nodes; objects and arrays leave it null and use Items instead.
  json Scalar;
  int Line = 0;
  std::string Key;
  int KeyLine = 0;
  std::vector<TNode> Items;
};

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
  // Copies of the iterator share the caller's counter, so the parser may hold several; but a line
  // break passed by two of them would be counted twice.
  TLineCountingIterator(const char* APos, int* ALine) : FPos(APos), FLine(ALine) {}
  reference operator*() const { return *FPos; }
  TLineCountingIterator& operator++() {
    // Counts when the iterator moves past the line break, so the break itself still belongs to the
    // line it ends.
    if (*FPos == '\n') ++*FLine;
    ++FPos;
    return *this;
  }
  TLineCountingIterator operator++(int) {
    TLineCountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TLineCountingIterator& AOther) const { return FPos == AOther.FPos; }
  bool operator!=(const TLineCountingIterator& AOther) const { return FPos != AOther.FPos; }

 private:
  const char* FPos = nullptr;
  int* FLine = nullptr;
};

// Builds the TNode tree from the parser's events.
class TNodeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit TNodeBuilder(const int& ALine) : FLine(ALine) {}

  bool null() override { return Add(json(nullptr)); }
  bool boolean(bool AValue) override { return Add(json(AValue)); }
  bool number_integer(number_integer_t AValue) override { return Add(json(AValue)); }
  bool number_unsigned(number_unsigned_t AValue) override { return Add(json(AValue)); }
  bool number_float(number_float_t AValue, const string_t&) override { return Add(json(AValue)); }
  bool string(string_t& AValue) override { return Add(json(AValue)); }
  bool binary(binary_t&) override { return Add(json(nullptr)); }
  bool start_object(std::size_t) override { return Open(TNode::nkObject); }
  bool key(string_t& AKey) override {
    FKey = AKey;
    FKeyLine = FLine;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(TNode::nkArray); }
  bool end_array() override { return Close(); }
  // Returning false stops the parser and makes sax_parse return false; ParseCalcDocument then
  // takes the text from Error().
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& AError) override {
    FError = AError.what();
    return false;
  }

  std::optional<TNode>& Root() { return FRoot; }
  const std::string& Error() const { return FError; }

 private:
  // Call it before the new node goes on FStack, as the top of the stack is taken for the parent.
  // It also uses up FKey at once, since the keys inside an opened object would overwrite it.
  TNode Make(TNode::TKind AKind) {
    TNode node;
    node.Kind = AKind;
    node.Line = FLine;
    if (!FStack.empty() && FStack.back().Kind == TNode::nkObject) {
      node.Key = std::move(FKey);
      node.KeyLine = FKeyLine;
      node.Line = FKeyLine;
    }
    return node;
  }
  void Place(TNode ANode) {
    if (FStack.empty())
      FRoot = std::move(ANode);
    else
      FStack.back().Items.push_back(std::move(ANode));
  }
  bool Add(json AValue) {
    TNode node = Make(TNode::nkScalar);
    node.Scalar = std::move(AValue);
    Place(std::move(node));
    return true;
  }
  bool Open(TNode::TKind AKind) {
    FStack.push_back(Make(AKind));
    // An array element or the root starts where its bracket is.
    if (FStack.size() == 1 || FStack[FStack.size() - 2].Kind == TNode::nkArray) FStack.back().Line = FLine;
    return true;
  }
  // A container joins its parent when it closes, with its Items complete. For {"positions": [{}]}
  // the inner object moves into the array, the array into the root object, and the root, with the
  // stack now empty, into FRoot.
  bool Close() {
    TNode node = std::move(FStack.back());
    FStack.pop_back();
    Place(std::move(node));
    return true;
  }

  const int& FLine;
  std::vector<TNode> FStack;
  std::optional<TNode> FRoot;
  std::string FKey;
  int FKeyLine = 0;
  std::string FError;
};

std::string in_quotes(const std::string& AText) { return json(AText).dump(); }

// How a JSON value reads in a message.
std::string describe(const TNode& ANode) {
  if (ANode.Kind == TNode::nkObject) return "an object";
  if (ANode.Kind == TNode::nkArray) return "a list";
  const json& v = ANode.Scalar;
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return "the number " + v.dump();
  std::string text = v.get<std::string>();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return "the text " + in_quotes(text);
}

// Holds references to the source name and the schemas, so it must not outlive them. Its checks
// stop at the first error, because Fail throws.
class TChecker {
 public:
  TChecker(const std::string& ASource, const db::TSchemaItem& AHeader, const db::TSchemaItem& APositions)
      : FSource(ASource), FHeader(AHeader), FPositions(APositions) {}

  [[noreturn]] void Fail(int ALine, const std::string& APath, const std::string& AText) const {
    throw ECalcInputError(FSource, ALine, APath, AText);
  }

  TCalcDocument Document(const TNode& ARoot) {
    TCalcDocument document;
    document.Source = FSource;
    if (ARoot.Kind != TNode::nkObject)
      Fail(ARoot.Line, "", "a calc document is an object {\"header\": {...}, \"positions\": [...]}, not " +
                               describe(ARoot));
    const TNode* header = nullptr;
    const TNode* positions = nullptr;
    for (const TNode& member : ARoot.Items) {
      // slot points to the local variable for this key: null means an unknown key, and a variable
      // already set means a repeated one. Both keys may be missing, so {} gives an empty document.
      const TNode** slot = member.Key == "header" ? &header : member.Key == "positions" ? &positions : nullptr;
      if (!slot)
        Fail(member.KeyLine, "", "unknown key " + in_quotes(member.Key) + " (a calc document has \"header\" and \"positions\")");
      if (*slot) Fail(member.KeyLine, "", "key " + in_quotes(member.Key) + " is given twice");
      *slot = &member;
    }
    if (header) {
      if (header->Kind != TNode::nkObject)
        Fail(header->Line, "header", "must be an object of " + FHeader.Name() + " fields, not " + describe(*header));
      document.Header = Fields(*header, "header", FHeader, false);
    }
    if (positions) document.Positions = Positions(*positions, "positions");
    return document;
  }

 private:
  std::vector<TCalcPosition> Positions(const TNode& AList, const std::string& APath) {
    if (AList.Kind != TNode::nkArray)
      Fail(AList.Line, APath, "must be a list of positions, not " + describe(AList));
    std::vector<TCalcPosition> positions;
    for (size_t i = 0; i < AList.Items.size(); ++i) {
      const TNode& item = AList.Items[i];
      TCalcPosition position;
      // Paths grow with the nesting: index 0 under "positions[2].children" gives
      // "positions[2].children[0]".
      position.Path = APath + "[" + std::to_string(i) + "]";
      position.Line = item.Line;
      if (item.Kind != TNode::nkObject)
        Fail(item.Line, position.Path, "a position is an object of " + FPositions.Name() + " fields, not " +
                                           describe(item));
      // The fields are read before the children, so the type test below also works when
      // "articletype" stands after "children" in the text.
      position.Fields = Fields(item, position.Path, FPositions, true);
      for (const TNode& member : item.Items)
        if (member.Key == "children") {
          position.Children = Positions(member, position.Path + ".children");
          // An empty list passes for any type. The children themselves are checked first, so an
          // error inside them is reported before this one.
          if (!position.Children.empty() && !TakesChildren(position))
            Fail(member.KeyLine, position.Path,
                 "only an article (\"articletype\": 1) or a group (5) has children; this position's type is " +
                     TypeOf(position));
        }
      positions.push_back(std::move(position));
    }
    return positions;
  }

  std::vector<TCalcField> Fields(const TNode& AObject, const std::string& APath, const db::TSchemaItem& ASchema,
                                 bool APosition) {
    std::vector<TCalcField> fields;
    std::vector<std::pair<std::string, int>> seen;
    for (const TNode& member : AObject.Items) {
      for (const auto& [name, line] : seen)
        if (name == member.Key)
          Fail(member.KeyLine, APath,
               "field " + in_quotes(member.Key) + " is given twice (first on line " + std::to_string(line) + ")");
      // Noted before "children" is skipped, so a second "children" is caught as a duplicate too.
      seen.emplace_back(member.Key, member.KeyLine);
      if (APosition && member.Key == "children") continue;
      const db::TSchemaField* field = ASchema.FindField(member.Key);
      // A field found under another spelling is refused as well, and its own name is offered as
      // the correction.
      if (!field || field->Name() != member.Key) {
        std::string text = "unknown field " + in_quotes(member.Key) + " (not a field of " + ASchema.Name();
        if (field) text += "; did you mean " + in_quotes(field->Name()) + "?";
        Fail(member.KeyLine, APath, text + ")");
      }
      if (member.Key == "id" || (APosition && (member.Key == "salesid" || member.Key == "parentposid")))
        Fail(member.KeyLine, APath,
             "field " + in_quotes(member.Key) + " is given by the document's structure and cannot be set");
      TCalcField value;
      value.Name = member.Key;
      value.Line = member.KeyLine;
      value.Value = Value(member, APath, *field);
      if (APosition && member.Key == "articletype") CheckPositionType(member, APath, value.Value);
      fields.push_back(std::move(value));
    }
    return fields;
  }

  // The type the position's fields give it last (0, unknown, when none).
  static int64_t PositionTypeOf(const TCalcPosition& APosition) {
    // A missing or null "articletype" leaves the type unknown, so such a position can have no
    // children.
    int64_t type = optUnknown;
    for (const TCalcField& field : APosition.Fields)
      if (field.Name == "articletype") type = field.Value.IsClear() ? optUnknown : field.Value.AsInt64Raw();
    return type;
  }
  static bool TakesChildren(const TCalcPosition& APosition) {
    const int64_t type = PositionTypeOf(APosition);
    return type == optArticel || type == optOrganisationalGroup;
  }
  static std::string TypeOf(const TCalcPosition& APosition) { return std::to_string(PositionTypeOf(APosition)); }

  void CheckPositionType(const TNode& AMember, const std::string& APath, const Variant& AValue) {
    if (AValue.IsClear()) return;
    const int64_t type = AValue.AsInt64Raw();
    // Tested before the range so that it gets its own message.
    if (type == optVirtualVATTotal)
      Fail(AMember.KeyLine, APath,
           "field \"articletype\" 7 is a VAT total, which the calculation makes itself; leave such positions out");
    if (type < 0 || type >= kOrderPartTypeCount)
      Fail(AMember.KeyLine, APath,
           "field \"articletype\" must be a position type from 0 to " + std::to_string(kOrderPartTypeCount - 1) +
               ", not " + std::to_string(type));
  }

  Variant Value(const TNode& AMember, const std::string& APath, const db::TSchemaField& AField) {
    const json& v = AMember.Scalar;
    // Null is accepted for a field of any type, even a binary one, before the type is looked at.
    if (AMember.Kind == TNode::nkScalar && v.is_null()) return Variant::Null();
    const TQXFieldType type = AField.FieldType();
    // Fail throws, so the code after a call of wrong does not run; the conversions below count on
    // that.
    auto wrong = [&](const std::string& AExpected) {
      Fail(AMember.KeyLine, APath,
           "field " + in_quotes(AField.Name()) + " expects " + AExpected + ", not " + describe(AMember));
    };
    if (AMember.Kind != TNode::nkScalar) wrong("a single value");
    const TVarType value_type = FieldTypeValueType(type);
    if (value_type == varBoolean) {
      if (!v.is_boolean()) wrong("true or false");
      return Variant(v.get<bool>());
    }
    if (value_type == varInt64) {
      // The parser keeps non-negative whole numbers as unsigned. Above the int64 maximum, as with
      // 9223372036854775808, the conversion would turn negative, so such a number is refused
      // below.
      if (v.is_number_integer() && !(v.is_number_unsigned() &&
                                     v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
        return Variant(v.get<int64_t>());
      if (v.is_number_float()) {
        const double d = v.get<double>();
        // Takes a float with no fraction: 3.0 and 1e3 become 3 and 1000, while 2.5 is refused. The
        // 9.0e18 bound keeps the cast inside the int64 range, whose limit is about 9.22e18.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return Variant(static_cast<int64_t>(d));
      }
      wrong("a whole number");
    }
    if (value_type == varDouble) {
      if (!v.is_number()) wrong("a number");
      return Variant(v.get<double>());
    }
    if (value_type == varDate) {
      TDateTime date;
      if (!v.is_string() || !TryISOToDateTime(v.get<std::string>(), date))
        wrong("a date as text such as \"2024-05-01\" or \"2024-05-01T10:30:00\"");
      return Variant(date);
    }
    if (type == ftBlob) wrong("nothing (binary fields cannot be given)");
    // Numbers are not turned into text, so 12 for a text field is refused and "12" is accepted.
    if (!v.is_string()) wrong("a text");
    return Variant(v.get<std::string>());
  }

  const std::string& FSource;
  const db::TSchemaItem& FHeader;
  const db::TSchemaItem& FPositions;
};

// "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..." ->
// "column 5: syntax error ..." (the line is named by the caller).
std::string parse_error_text(const std::string& AWhat) {
  std::string text = AWhat;
  if (text.starts_with("[json.exception.")) {
    const size_t end = text.find("] ");
    if (end != std::string::npos) text = text.substr(end + 2);
  }
  if (text.starts_with("parse error")) {
    const size_t colon = text.find(": ");
    const size_t column = text.find("column ");
    // The column is kept if it stands before the first ": ", the end of the position part; a
    // "column " later in the text belongs to the detail. Text of another form, such as "no value",
    // passes unchanged.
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

TCalcDocument ParseCalcDocument(const std::string& AText, const std::string& ASource,
                                const db::TSchemaItem& AHeaderSchema, const db::TSchemaItem& APositionSchema) {
  // Shared by both iterators and the builder, which reads it during parsing. On an error it holds
  // the line the parser had reached.
  int line = 1;
  TNodeBuilder builder(line);
  const char* begin = AText.data();
  const char* end = begin + AText.size();
  bool parsed = false;
  try {
    // Text after the root value is an error too, as sax_parse is strict unless told otherwise.
    parsed = json::sax_parse(TLineCountingIterator(begin, &line), TLineCountingIterator(end, &line), &builder);
  } catch (const json::exception& e) {
    throw ECalcInputError(ASource, line, "", "malformed JSON: " + parse_error_text(e.what()));
  }
  if (!parsed || !builder.Root())
    throw ECalcInputError(ASource, line, "",
                          "malformed JSON: " + parse_error_text(builder.Error().empty() ? "no value" : builder.Error()));
  TChecker checker(ASource, AHeaderSchema, APositionSchema);
  return checker.Document(*builder.Root());
}

}  // namespace qx::app
