// Reading and checking calc documents: what is accepted, in which order, and how bad input is
// reported (source, line, position path).

#include "calc_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema_registry.h"

namespace qx::app {
namespace {

class CalcInput : public ::testing::Test {
 protected:
  TCalcDocument Parse(const std::string& AText) {
    // The text is passed in directly; the name "order.json" reappears at the start of each
    // expected error message. Header and position fields are checked against separate schemas.
    return ParseCalcDocument(AText, "order.json", Schema.SchemaOrFail("sales_sales"),
                             Schema.SchemaOrFail("sales_positions"));
  }
  db::TSchemaRegistry Schema;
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
  // The size checks are ASSERTs because the lines after them index into the vectors, which must
  // not happen when an element is absent. The field given as null counts among the five.
  ASSERT_EQ(doc.Header.size(), 5u);
  EXPECT_EQ(doc.Header[0].Name, "ustcalctype");
  EXPECT_EQ(doc.Header[0].Value, Variant(1));
  EXPECT_EQ(doc.Header[1].Value, Variant(false));
  EXPECT_EQ(doc.Header[2].Value, Variant("Büro"));
  // The document has only text here; the date type comes from the field's definition.
  EXPECT_EQ(doc.Header[3].Value.Type(), varDate);
  EXPECT_TRUE(doc.Header[4].Value.IsNull());
  EXPECT_EQ(doc.Header[2].Line, 2);

  ASSERT_EQ(doc.Positions.size(), 2u);
  const TCalcPosition& group = doc.Positions[0];
  EXPECT_EQ(group.Path, "positions[0]");
  EXPECT_EQ(group.Line, 4);
  ASSERT_EQ(group.Children.size(), 1u);
  const TCalcPosition& article = group.Children[0];
  EXPECT_EQ(article.Path, "positions[0].children[0]");
  EXPECT_EQ(article.Line, 5);
  ASSERT_EQ(article.Fields.size(), 3u);
  EXPECT_EQ(article.Fields[0].Value, Variant(1));  // a whole number written as 1.0
  // Written as the whole number 10, yet stored as a double because the field is one.
  EXPECT_EQ(article.Fields[1].Value.Type(), varDouble);
  EXPECT_EQ(article.Fields[2].Value, Variant(1.5));
  EXPECT_EQ(doc.Positions[1].Fields[0].Name, "descr");  // the order given, not the table's
  EXPECT_EQ(doc.Positions[1].Line, 7);
}

// Both top-level keys are optional, and leaving them out is no error.
TEST_F(CalcInput, AnEmptyDocumentHasNoFieldsAndNoPositions) {
  const TCalcDocument doc = Parse("{}");
  EXPECT_TRUE(doc.Header.empty());
  EXPECT_TRUE(doc.Positions.empty());
}

struct TBadInput {
  const char* Text;
  int Line;
  // Empty when the error belongs to neither the header nor a position, as with malformed JSON or
  // an unknown top-level key.
  const char* Path;
  // A part of the message is enough, since the test searches for it.
  const char* Message;
};

TEST_F(CalcInput, BadInputNamesTheLineThePositionAndTheField) {
  const TBadInput cases[] = {
      {"{\"positions\": [\n  {\"articletype\": 1,}\n]}", 2, "", "malformed JSON: column 21: syntax error"},
      {"{\"positions\": [\n  {\"articletype\": 1}\n  {\"articletype\": 1}\n]}", 3, "", "malformed JSON"},
      {"", 1, "", "malformed JSON"},
      {"{\"header\": {\"title\": \"x\"}} trailing", 1, "", "malformed JSON"},
      {"[]", 1, "", "a calc document is an object"},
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
  };
  for (const TBadInput& c : cases) {
    // All cases share the same expectations, so the input text is attached to a failure to tell
    // which case it was.
    SCOPED_TRACE(c.Text);
    try {
      Parse(c.Text);
      // Reached only when Parse does not throw. It is a non-fatal failure, so the remaining cases
      // still run; an exception of another type is not caught here and ends the test as failed.
      ADD_FAILURE() << "accepted";
    } catch (const ECalcInputError& e) {
      EXPECT_EQ(e.Line(), c.Line);
      EXPECT_EQ(e.Path(), c.Path);
      const std::string message = e.what();
      EXPECT_NE(message.find(c.Message), std::string::npos) << message;
      // For the nested "pricex" case this gives "order.json:3: positions[1].children[1]: "; with
      // an empty path it is just "order.json:1: ".
      const std::string prefix = "order.json:" + std::to_string(c.Line) + ": " + (*c.Path ? std::string(c.Path) + ": " : "");
      // Searching backwards from position 0 can match only at the very start, so this checks that
      // the message begins with the prefix.
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace qx::app
