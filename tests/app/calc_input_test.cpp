// Reading and checking calc documents: what is accepted, in which order, and how bad input is
// reported (source, line, position path).

#include "calc_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/schema_registry.h"
#include "host/data_record.h"
#include "host/interface.h"
#include "host/string_data.h"
#include "sales_documents.h"

namespace qx::app {
namespace {

// Gives each test a fresh schema registry and the ids that references may name. The first list of
// References holds the VAT rates and the second the currencies, which is why the tests take
// "taxrateid" 3 but "curid" only up to 2 and use 99 as an id that does not exist.
class CalcInput : public ::testing::Test {
 protected:
  // Fixes the source name to "order.json", which the bad-input test expects at the front of each
  // message. Errors leave as ECalcInputError, so a test that does not catch it fails on refused
  // input.
  TCalcDocument Parse(const std::string& AText) {
    return ParseCalcDocument(AText, "order.json", Schema.SchemaOrFail("sales_sales"),
                             Schema.SchemaOrFail("sales_positions"), References);
  }
  db::TSchemaRegistry Schema;
  // As the seeded tables hold them.
  TCalcReferences References{{1, 2, 3}, {1, 2}};
};

TEST_F(CalcInput, FieldsKeepTheirOrderAndTakeTheirFieldsTypes) {
  const TCalcDocument doc = Parse(R"({
  "header": {"ustcalctype": 1, "novatforsale": false, "title": "Büro", "billdate": "2024-05-01", "taxrate": null},
  "positions": [
    {"articletype": 5, "descr": "Gruppe", "children": [
      {"articletype": 1.0, "price": 10, "amount": 1.5}
    ]},
    {"descr": "Text", "articletype": 8}
  ]
})");
  // An assertion that ends the test, since the lines below index into the list. The null "taxrate"
  // counts as one of the five fields.
  ASSERT_EQ(doc.Header.size(), 5u);
  EXPECT_EQ(doc.Header[0].Name, "ustcalctype");
  EXPECT_EQ(doc.Header[0].Value, Variant(1));
  EXPECT_EQ(doc.Header[1].Value, Variant(false));
  EXPECT_EQ(doc.Header[2].Value, Variant("Büro"));
  // The schema's field type decides: the JSON text becomes a date, while "title" above stays a
  // text.
  EXPECT_EQ(doc.Header[3].Value.Type(), varDate);
  EXPECT_TRUE(doc.Header[4].Value.IsNull());
  EXPECT_EQ(doc.Header[2].Line, 2);

  // Flat, in tree order: a parent before its children.
  ASSERT_EQ(doc.Positions.size(), 3u);
  const TCalcPosition& group = doc.Positions[0];
  EXPECT_EQ(doc.PathOf(0), "positions[0]");
  EXPECT_EQ(group.Parent, TCalcPosition::kNoParent);
  EXPECT_EQ(group.Depth, 1);
  EXPECT_EQ(group.Line, 4);
  const TCalcPosition& article = doc.Positions[1];
  EXPECT_EQ(doc.PathOf(1), "positions[0].children[0]");
  // Parent is an index into the flat doc.Positions list, not a place among siblings.
  EXPECT_EQ(article.Parent, 0u);
  // Depth counts from 1 at the top level, so a child of a top-level position has depth 2.
  EXPECT_EQ(article.Depth, 2);
  EXPECT_EQ(article.Line, 5);
  ASSERT_EQ(article.Fields.size(), 3u);
  EXPECT_EQ(article.Fields[0].Value, Variant(1));  // a whole number written as 1.0
  // Written as the whole number 10, yet held as a double because that is the type of the "price"
  // field.
  EXPECT_EQ(article.Fields[1].Value.Type(), varDouble);
  EXPECT_EQ(article.Fields[2].Value, Variant(1.5));
  const TCalcPosition& text = doc.Positions[2];
  EXPECT_EQ(doc.PathOf(2), "positions[1]");
  // Index is the place among the siblings, counted from 0. This position is third in the flat list
  // but second at the top level, hence 1 and the path positions[1].
  EXPECT_EQ(text.Index, 1u);
  EXPECT_EQ(text.Fields[0].Name, "descr");  // the order given, not the table's
  EXPECT_EQ(text.Line, 7);
}

// The values every reference, enumeration, set and GUID field accepts at the edges of its range.
TEST_F(CalcInput, ValuesAtTheEdgesOfTheirRangesAreTaken) {
  // Acceptance is shown by Parse not raising. A "taxrateid" of 0 stands for no VAT rate, 4194303
  // is 2^22 - 1 and so has bits 0 to 21 all set, and 2147483647 is the largest signed 32-bit
  // number. The GUIDs come once in braces and upper case, once bare and in lower case.
  const TCalcDocument doc = Parse(R"({
  "header": {"taxrateid": 0, "curid": 2, "ustcalctype": 1, "offersuccessstate": 2, "globalrecuid": null},
  "positions": [
    {"articletype": 1, "taxrateid": 3, "curid": 1, "partsettingsid": 4194303, "posalignment": 2,
     "pricedisplaymode": 4, "stockstateid": 3, "globalrecuid": "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
     "visiblemode": 2147483647, "price": 1e308},
    {"articletype": 9, "partsettingsid": 0, "globalrecuid": "0f8fad5b-d9cb-469f-a165-70867728950e"}
  ]
})");
  ASSERT_EQ(doc.Positions.size(), 2u);
  // Fields are indexed in the order of the text above: 3 is "partsettingsid" and 9 is "price".
  EXPECT_EQ(doc.Positions[0].Fields[3].Value, Variant(int64_t{4194303}));
  EXPECT_EQ(doc.Positions[0].Fields[9].Value, Variant(1e308));
}

// The nesting limits, at and beyond them, and paths that stay short on a deep document.
TEST_F(CalcInput, NestingIsBoundedWithAClearError) {
  // Builds a chain of ALevels positions: ALevels - 1 groups, each the only child of the one
  // before, with a text position innermost. nested(2) is one group holding one text.
  auto nested = [](int ALevels) {
    std::string text = "{\"positions\": [";
    // The line break after each opened group puts the position of level n on line n, which the
    // error line checked below relies on.
    for (int level = 1; level < ALevels; ++level) text += "{\"articletype\": 5, \"children\": [\n";
    text += "{\"articletype\": 8}";
    for (int level = 1; level < ALevels; ++level) text += "]}";
    return text + "]}";
  };
  const TCalcDocument doc = Parse(nested(kMaxCalcPositionDepth));
  // With one position per level, the flat list is as long as the chain is deep.
  ASSERT_EQ(doc.Positions.size(), static_cast<size_t>(kMaxCalcPositionDepth));
  EXPECT_EQ(doc.Positions.back().Depth, kMaxCalcPositionDepth);
  // rfind with start 0 can only match at the very front, so this tests that the path begins with
  // positions[0].
  EXPECT_EQ(doc.PathOf(doc.Positions.size() - 1).rfind("positions[0]", 0), 0u);

  try {
    Parse(nested(kMaxCalcPositionDepth + 1));
    // Without this a document that is wrongly accepted would pass the test unnoticed, as the
    // checks sit in the catch block.
    ADD_FAILURE() << "accepted";
  } catch (const ECalcInputError& e) {
    EXPECT_EQ(e.Line(), kMaxCalcPositionDepth);
    // The limit is spelled out in the expected text, so a change of kMaxCalcPositionDepth needs a
    // change here too.
    EXPECT_NE(std::string(e.what()).find("positions nest at most 32 levels deep; the children of this position "
                                         "would be level 33"),
              std::string::npos)
        << e.what();
  }

  // JSON nesting is refused while it is read, far below what would exhaust the stack, whatever
  // the brackets; 100 levels are read (and then refused as no calc document), 101 are not.
  auto message = [&](const std::string& AText) {
    // Turns the outcome into a text to search. "accepted" contains none of the expected messages,
    // so input that gets through fails the caller's check; another kind of exception is not caught
    // and fails the test.
    try {
      Parse(AText);
    } catch (const ECalcInputError& e) {
      // None of the texts given to this helper contains a line break.
      EXPECT_EQ(e.Line(), 1);
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  const std::string too_deep = "the JSON nests deeper than 100 levels, the most a calc document may have";
  // Lists alone, objects alone and the two in turn, so that a depth count that misses one kind of
  // bracket shows up.
  for (const std::string open : {"[", "{\"a\": ", "[{\"positions\": "}) {
    std::string deep;
    // The brackets are never closed. Since the depth message is expected, the refusal must come
    // before the reader gets to the end of the text and finds it incomplete.
    for (int i = 0; i < 200000; ++i) deep += open;
    EXPECT_NE(message(deep).find(too_deep), std::string::npos) << open;
  }
  const int limit = kMaxCalcJsonDepth;
  // Balanced brackets at exactly the limit are well-formed JSON, so the complaint has to come from
  // the later check that the top level is an object.
  EXPECT_NE(message(std::string(limit, '[') + std::string(limit, ']')).find("a calc document is an object"),
            std::string::npos);
  EXPECT_NE(message(std::string(limit + 1, '[') + std::string(limit + 1, ']')).find(too_deep), std::string::npos);
}

TEST_F(CalcInput, InputBeyondTheSizeLimitIsRefused) {
  // The title alone fills the whole limit, so the JSON around it is what takes the input over. The
  // text is otherwise well formed, which leaves its size as the reason for refusal.
  std::string text = "{\"header\": {\"title\": \"" + std::string(kMaxCalcInputBytes, 'x') + "\"}}";
  try {
    Parse(text);
    ADD_FAILURE() << "accepted";
  } catch (const ECalcInputError& e) {
    // 8388608 is 8 * 1024 * 1024; the number is written out here and has to follow
    // kMaxCalcInputBytes.
    EXPECT_NE(std::string(e.what()).find("the input has more than 8388608 bytes"), std::string::npos) << e.what();
  }
}

// Both "header" and "positions" may be missing; that yields empty lists, not an error.
TEST_F(CalcInput, AnEmptyDocumentHasNoFieldsAndNoPositions) {
  const TCalcDocument doc = Parse("{}");
  EXPECT_TRUE(doc.Header.empty());
  EXPECT_TRUE(doc.Positions.empty());
}

// One refused document and its expected error. Line and Path must match exactly, while Message
// need only occur somewhere in the text. Path is empty where the error belongs to no header or
// position, as with malformed JSON or an unknown top-level key.
struct TBadInput {
  const char* Text;
  int Line;
  const char* Path;
  const char* Message;
};

TEST_F(CalcInput, BadInputNamesTheLineThePositionAndTheField) {
  // Lines and columns count from 1. In the first case the second line starts with two spaces, so
  // the brace after the stray comma is character 21. Several numbers lie just past a limit:
  // 4194304 is 2^22, the first bit outside the set, and 2147483648 is one above the 32-bit
  // maximum. 4294967296 is 2^32, which would turn into an acceptable 0 if it were cut to 32 bits
  // before the check.
  const TBadInput cases[] = {
      {"{\"positions\": [\n  {\"articletype\": 1,}\n]}", 2, "", "malformed JSON: column 21: syntax error"},
      {"{\"positions\": [\n  {\"articletype\": 1}\n  {\"articletype\": 1}\n]}", 3, "", "malformed JSON"},
      {"", 1, "", "malformed JSON"},
      {"{\"header\": {\"title\": \"x\"}} trailing", 1, "", "malformed JSON"},
      {"[]", 1, "", "a calc document is an object"},
      // A long text is shortened in a message before a character, not inside it (a fuzz find).
      {"\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\u00e4\\u00e4\\u00e4\\u00e4\\u00e4\"", 1, "",
       "not the text \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
      {"{\"header\": {},\n \"postions\": []}", 2, "", "unknown key \"postions\""},
      {"{\"header\": []}", 1, "header", "must be an object of sales_sales fields, not a list"},
      {"{\"positions\": {}}", 1, "positions", "must be a list of positions, not an object"},
      {"{\"positions\": [1]}", 1, "positions[0]", "a position is an object"},
      {"{\"header\": {\"titel\": \"x\"}}", 1, "header", "unknown field \"titel\" (not a field of sales_sales)"},
      {"{\"header\": {\"Title\": \"x\"}}", 1, "header", "did you mean \"title\"?"},
      {"{\"positions\": [{}, {\"articletype\": 5, \"children\": [\n  {},\n  {\"pricex\": 1}]}]}", 3,
       "positions[1].children[1]", "unknown field \"pricex\" (not a field of sales_positions)"},
      {"{\"positions\": [{\"amount\": \"zwei\"}]}", 1, "positions[0]",
       "field \"amount\" expects a number, not the text \"zwei\""},
      {"{\"positions\": [{\"articletype\": 1.5}]}", 1, "positions[0]", "expects a whole number, not the number 1.5"},
      {"{\"positions\": [{\"descr\": 12}]}", 1, "positions[0]", "field \"descr\" expects a text, not the number 12"},
      {"{\"header\": {\"novatforsale\": 1}}", 1, "header", "expects true or false, not the number 1"},
      {"{\"header\": {\"billdate\": \"morgen\"}}", 1, "header", "expects a date as text"},
      {"{\"header\": {\"title\": [\"a\"]}}", 1, "header", "expects a single value, not a list"},
      {"{\"positions\": [{\"price\": 1,\n \"price\": 2}]}", 2, "positions[0]",
       "field \"price\" is given twice (first on line 1)"},
      {"{\"header\": {\"id\": 7}}", 1, "header", "field \"id\" is given by the document's structure"},
      {"{\"positions\": [{\"parentposid\": 7}]}", 1, "positions[0]", "field \"parentposid\" is given by"},
      {"{\"positions\": [{\"articletype\": 7}]}", 1, "positions[0]", "a VAT total, which the calculation makes"},
      {"{\"positions\": [{\"articletype\": 10}]}", 1, "positions[0]", "a position type from 0 to 9, not 10"},
      {"{\"positions\": [{\"articletype\": 8, \"children\": [{}]}]}", 1, "positions[0]",
       "only an article (\"articletype\": 1) or a group (5) has children; this position's type is 8"},
      {"{\"positions\": [{\"articletype\": 1, \"children\": {}}]}", 1, "positions[0].children",
       "must be a list of positions"},
      // References name what exists, with the field that names it.
      {"{\"positions\": [{\"articletype\": 1,\n \"taxrateid\": 99}]}", 2, "positions[0]",
       "field \"taxrateid\" names no VAT rate: 99 is not in fibu_vatrates (give 0 for none)"},
      {"{\"header\": {\"taxrateid\": -1}}", 1, "header", "field \"taxrateid\" names no VAT rate: -1"},
      {"{\"header\": {\"ustcalctype\": 0,\n \"curid\": 99}}", 2, "header",
       "field \"curid\" names no currency: 99 is not in currencies"},
      {"{\"positions\": [{\"curid\": 0}]}", 1, "positions[0]", "field \"curid\" names no currency: 0"},
      // Enumerations and sets within their values; integers within their column.
      {"{\"header\": {\"ustcalctype\": 7}}", 1, "header",
       "field \"ustcalctype\" must be 0 (prices are entered excl. VAT) or 1 (incl. VAT), not 7"},
      {"{\"header\": {\"offersuccessstate\": -1}}", 1, "header", "field \"offersuccessstate\" must be 0 (neutral)"},
      {"{\"positions\": [{\"pricedisplaymode\": 5}]}", 1, "positions[0]", "a price display mode from 0 to 4, not 5"},
      {"{\"positions\": [{\"posalignment\": 3}]}", 1, "positions[0]", "field \"posalignment\" must be 0 (none)"},
      {"{\"positions\": [{\"stockstateid\": 4}]}", 1, "positions[0]", "a stock state from 0 to 3, not 4"},
      {"{\"positions\": [{\"partsettingsid\": 4294967296}]}", 1, "positions[0]",
       "field \"partsettingsid\" must be a sum of position settings from 0 to 4194303 (bits 0 to 21), not 4294967296"},
      {"{\"positions\": [{\"partsettingsid\": -1}]}", 1, "positions[0]", "(bits 0 to 21), not -1"},
      {"{\"positions\": [{\"partsettingsid\": 4194304}]}", 1, "positions[0]", "not 4194304"},
      {"{\"positions\": [{\"visiblemode\": 2147483648}]}", 1, "positions[0]",
       "field \"visiblemode\" expects a whole number from -2147483648 to 2147483647, not 2147483648"},
      {"{\"positions\": [{\"articletype\": 18446744073709551615}]}", 1, "positions[0]", "expects a whole number"},
      // GUID fields hold GUID text.
      {"{\"positions\": [{\"globalrecuid\": \"abc\"}]}", 1, "positions[0]",
       "field \"globalrecuid\" expects a GUID as text such as \"{0F8FAD5B-D9CB-469F-A165-70867728950E}\", not the "
       "text \"abc\""},
      {"{\"header\": {\"globalrecuid\": \"{0F8FAD5B-D9CB-469F-A165-70867728950}\"}}", 1, "header", "expects a GUID"},
      {"{\"header\": {\"globalrecuid\": 1}}", 1, "header", "expects a text"},
      // Numbers are finite.
      {"{\"positions\": [{\"price\": 1e999}]}", 1, "", "malformed JSON: number overflow"},
      // Paths of deep positions are built when a message needs one.
      {"{\"positions\": [{}, {\"articletype\": 5, \"children\": [{\"articletype\": 1, \"children\": [\n"
       "{}, {}, {\"price\": \"x\"}]}]}]}",
       2, "positions[1].children[0].children[2]", "field \"price\" expects a number"},
  };
  for (const TBadInput& c : cases) {
    // Names the input in a failure report, as the checks below are shared by all cases.
    SCOPED_TRACE(c.Text);
    try {
      Parse(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const ECalcInputError& e) {
      // Expectations rather than assertions, so one wrong case shows all its differences and the
      // remaining cases still run.
      EXPECT_EQ(e.Line(), c.Line);
      EXPECT_EQ(e.Path(), c.Path);
      const std::string message = e.what();
      EXPECT_NE(message.find(c.Message), std::string::npos) << message;
      // The path and its colon appear only when there is a path: "order.json:2: positions[0]: "
      // against "order.json:1: " for an error without one.
      const std::string prefix =
          "order.json:" + std::to_string(c.Line) + ": " + (*c.Path ? std::string(c.Path) + ": " : "");
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    }
  }
}

// A record as a module answers it: values by index, possibly with names outside the table and
// with a name twice.
class TListRecord : public TInterfacedObject<IQXDataRecord> {
 public:
  // Public so that a test fills it directly; the order here is the index order the record reports.
  std::vector<std::pair<std::string, Variant>> Values;
  int32_t Get_FieldCount() override { return static_cast<int32_t>(Values.size()); }
  TStringData Get_FieldName(int32_t AIndex) override {
    // at() raises on an index out of range, so a reader that runs past Get_FieldCount fails
    // instead of reading stray memory.
    return StrToStringData(Values.at(static_cast<size_t>(AIndex)).first);
  }
  int32_t Get_RecNo() override { return 0; }
  // Reports no name as found, so a reader must walk the indexes and ask for each name; one that
  // looked fields up by name would get no values and fail the test.
  int32_t Get_FieldIndex(const TStringData&) override { return -1; }
  int32_t Get_ValueCount() override { return Get_FieldCount(); }
  TVariantData Get_Value(int32_t AIndex) override {
    return VarToVariantData(Values.at(static_cast<size_t>(AIndex)).second);
  }
  void Set_Value(int32_t, const TVariantData&, bool) override {}
  TStringData Get_SchemaName() override { return StrToStringData("sales_positions"); }
};

// Every field of the table in its order; a field the record lacks is null, one outside the table
// is left out, and of a name given twice the first value counts; a reader serves many records.
TEST(CalcOutput, RecordsAreReadInTableOrder) {
  db::TSchemaRegistry schema;
  const db::TSchemaItem& positions = schema.SchemaOrFail("sales_positions");
  // Used for both records, so that a value kept from the first would show up in the second.
  TRecordValueReader reader(positions);
  IntfPtr<TListRecord> first(new TListRecord);
  // "price" comes twice with different values, so the result tells which one was taken: 12.5 is
  // right, 99 would mean the later one won.
  first->Values = {{"price", Variant(12.5)},
                   {"nosuchfield", Variant(1)},
                   {"descr", Variant("Regal")},
                   {"price", Variant(99.0)},
                   {"amount", Variant(2)}};
  IntfPtr<TListRecord> second(new TListRecord);
  second->Values = {{"descr", Variant("Tisch")}};
  const TOrderedJson a = reader.ToJson(*first);
  const TOrderedJson b = reader.ToJson(*second);
  // Must hold before the loop, which uses the same counter to index the table's fields.
  ASSERT_EQ(a.size(), positions.Fields().size());
  size_t i = 0;
  for (auto it = a.begin(); it != a.end(); ++it, ++i) EXPECT_EQ(it.key(), positions.Fields()[i]->Name());
  EXPECT_EQ(a["price"], 12.5);
  EXPECT_EQ(a["descr"], "Regal");
  EXPECT_EQ(a["amount"], 2.0);
  EXPECT_FALSE(a.contains("nosuchfield"));
  // The first record has no "articletype", yet the key is there with null.
  EXPECT_TRUE(a["articletype"].is_null());
  EXPECT_EQ(b["descr"], "Tisch");
  EXPECT_TRUE(b["price"].is_null()) << "nothing is left over from the record before";
  // The one-off function must agree with the reader that is reused.
  EXPECT_EQ(a, RecordToJson(positions, *first));
}

// calc writes each field's value straight into its output: the text is the library's dump().
TEST(CalcOutput, ScalarsAreWrittenAsTheLibraryDumpsThem) {
  // Values where a hand-written output easily differs: the ends of the signed and unsigned 64-bit
  // ranges, 12.0 and -0.0, which must stay recognizable as floating point, 0.1 + 0.2, which needs
  // 17 digits, NaN and infinity, for which JSON has no number, and texts with quotes, a backslash,
  // control characters and UTF-8.
  const TOrderedJson values[] = {nullptr,
                                 true,
                                 false,
                                 int64_t{0},
                                 int64_t{-42},
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<uint64_t>::max(),
                                 12.0,
                                 12.5,
                                 -0.0,
                                 0.1 + 0.2,
                                 1e300,
                                 1e-7,
                                 -123456789.125,
                                 std::nan(""),
                                 std::numeric_limits<double>::infinity(),
                                 "",
                                 "Büro \"A\"\\\n\t\x01",
                                 "Zubehör-Abo"};
  for (const TOrderedJson& value : values) {
    SCOPED_TRACE(value.dump());
    // Starts non-empty to show that AppendJsonScalar adds to the text and does not replace it.
    std::string text = "x";
    AppendJsonScalar(value, text);
    EXPECT_EQ(text, "x" + value.dump());
  }
}

}  // namespace
}  // namespace qx::app
