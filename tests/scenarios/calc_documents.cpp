// qxhost's calc end to end: the host loads the order module library and every document below is
// built through the module's published interfaces only. Hand-checked documents, the examples a
// person starts from, and generated documents whose field-by-field result must equal the one
// built under calculation locks and recalculated in full.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calc_command.h"
#include "calc_input.h"
#include "commands.h"
#include "db/database.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"
#include "support/sales_document_generator.h"
#include "support/test_host.h"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

std::string modules_dir() { return test::TTestHost::ModulesDir(); }

class CalcDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    Host = std::make_unique<test::TTestHost>(test::TTestHostOptions{.Modules = test::TTestModules::Libraries});
    Context = &Host->Context();
  }
  void TearDown() override {
    Context = nullptr;
    Host.reset();
  }
  TOrderedJson Calc(const std::string& AText, bool AFull = false) {
    const TCalcDocument input = ParseCalcDocument(AText, "test.json", HeaderSchema(*Context), PositionSchema(*Context),
                                                  LoadCalcReferences(*Context));
    return ComputeCalcDocument(*Context, modules_dir(), input, AFull);
  }
  int64_t Count(const std::string& ASQL) { return Host->QueryInt(ASQL); }
  std::unique_ptr<test::TTestHost> Host;
  THostContext* Context = nullptr;
};

// The value at "positions[2].children[0].pricetot", "header.saletotaloffer", or
// "positions{Zwischensumme}.pricetot" (the position with that description).
const TOrderedJson& at(const TOrderedJson& ADocument, const std::string& APath) {
  // The walk moves a pointer and copies nothing, so the returned reference lies inside ADocument
  // and is valid only as long as that document lives.
  const TOrderedJson* node = &ADocument;
  std::stringstream parts(APath);
  std::string part;
  while (std::getline(parts, part, '.')) {
    // For "positions[2]" the bracket is at 9 and the name is the first 9 characters. Without a
    // bracket the result is npos, and substr(0, npos) yields the whole part.
    const size_t bracket = part.find_first_of("[{");
    // A name the document lacks throws here, so a mistyped path fails the test instead of reading
    // as zero.
    node = &node->at(part.substr(0, bracket));
    if (bracket == std::string::npos) continue;
    if (part[bracket] == '[') {
      // stoul stops at the first character that is no digit, so "2]" gives 2 and the closing
      // bracket need not be cut off.
      node = &node->at(std::stoul(part.substr(bracket + 1)));
      continue;
    }
    // The 2 stands for the two braces: "positions{Gruppe}" has 17 characters with the brace at 9,
    // which leaves 17 - 9 - 2 = 6 for "Gruppe". The path was split at dots before this, so a
    // description containing a dot cannot be addressed.
    const std::string descr = part.substr(bracket + 1, part.size() - bracket - 2);
    const TOrderedJson* found = nullptr;
    // The loop does not stop at a hit, so of several positions with the same description the last
    // one is taken. Tests should give the positions they address distinct descriptions.
    for (const auto& item : *node)
      if (item["descr"] == descr) found = &item;
    if (!found) throw std::out_of_range("no position \"" + descr + "\" in " + APath);
    node = found;
  }
  return *node;
}

// Null reads as 0, so an expected 0 is met by an empty field as well as by a stored zero. A field
// that is absent altogether still throws in at().
double number_at(const TOrderedJson& ADocument, const std::string& APath) {
  const TOrderedJson& value = at(ADocument, APath);
  return value.is_null() ? 0.0 : value.get<double>();
}

// The VAT-total positions directly below a list of positions.
std::vector<const TOrderedJson*> vat_totals(const TOrderedJson& APositions) {
  // The pointers refer to the list passed in, so callers keep the document in a local variable for
  // as long as they use the result. Totals inside child groups are not collected; a caller passes
  // the "children" list of the group it wants.
  std::vector<const TOrderedJson*> totals;
  for (const auto& p : APositions)
    if (p["articletype"] == 7) totals.push_back(&p);
  return totals;
}

// Path is in the notation of at() and the value is read through number_at(), so only numeric or
// empty fields can be listed.
struct TExpected {
  const char* Path;
  double Value;
};

// Two tests below take entries of the table by index, 4 for the group over two rates and 5 for the
// discount on the sub-total. New entries therefore belong at the end, or those indexes have to
// move with them.
struct THandChecked {
  const char* Name;
  const char* Input;
  // Only the fields listed are checked; whatever else the calculation puts out is ignored.
  std::vector<TExpected> Expected;
};

// Each expectation was worked out by hand from the unit prices, quantities and rates: exclusive
// mode derives "priceincl" = R(price x (1 + rate)), totals are R(quantity x unit price) on each side,
// VAT amounts are not rounded on articles; sums take the base side as the sum of the parts and the
// other side as base + the per-rate VAT sums.
const THandChecked kHandChecked[] = {
    {"an article 2 x 1.5 x 10 at 19 % in an exclusive document",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1.5, "amount": 2, "price": 10}]})",
     {{"positions[0].pricetot", 30},
      {"positions[0].priceincl", 11.9},
      {"positions[0].pricetotincl", 35.7},
      {"positions[0].taxamount", 5.7},
      {"header.saletotaloffer", 30},
      {"header.saletotalofferincl", 35.7},
      {"header.totaloffervatamount", 5.7},
      {"header.profitoffer", 30},
      {"header.profitofferpercent", 100}}},
    {"the same article entered inclusive of VAT in an inclusive document",
     R"({"header": {"taxrateid": 0, "ustcalctype": 1}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1.5, "amount": 2, "priceincl": 11.9}]})",
     {{"positions[0].price", 10},
      {"positions[0].pricetot", 30},
      {"positions[0].pricetotincl", 35.7},
      {"positions[0].taxamount", 5.7},
      {"header.saletotalofferincl", 35.7},
      {"header.saletotaloffer", 30}}},
    {"a VAT-free sale: no VAT on the sale, the buy side keeps it",
     R"({"header": {"taxrateid": 0, "novatforsale": true}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amountfactororder": 1, "amount": 2,
           "amountorder": 2, "price": 10, "pricebuy": 5}]})",
     {{"positions[0].priceincl", 10},
      {"positions[0].pricesaleincl", 10},
      {"positions[0].pricetotsaleincl", 20},
      {"positions[0].taxamount", 0},
      {"positions[0].taxamountsale", 0},
      {"positions[0].pricebuyincl", 5.95},
      {"positions[0].pricebuytot", 10},
      {"positions[0].taxamountbuy", 1.9},
      {"header.saletotalinincl", 20},
      {"header.saletotalout", 10},
      {"header.profitin", 10},
      {"header.profitinpercent", 50}}},
    {"a document-wide VAT rate overrides the positions' own",
     R"({"header": {"taxrateid": 2}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 3, "price": 10}]})",
     {{"positions[0].priceincl", 10.7},
      {"positions[0].pricetotincl", 32.1},
      {"positions[1].articletype", 7},
      {"positions[1].taxrateid", 2},
      {"positions[1].taxamount", 2.1},
      {"header.saletotalofferincl", 32.1}}},
    {"a group over 19 % and 7 % with exactly two VAT totals, incl = excl + their VAT",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 5, "descr": "Möbel", "children": [
            {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 249},
            {"articletype": 1, "taxrateid": 2, "amountfactor": 1, "amount": 2, "price": 39.9}]}]})",
     {{"positions[0].children[0].pricetotincl", 296.31},
      {"positions[0].children[1].priceincl", 42.69},
      {"positions[0].children[1].pricetotincl", 85.38},
      {"positions[0].children[1].taxamount", 5.586},
      {"positions[0].pricetot", 328.8},
      {"positions[0].taxamount", 52.9},  // a sum: rounded
      {"positions[0].pricetotincl", 381.7},
      {"positions[0].children[2].articletype", 7},
      {"positions[0].children[3].articletype", 7},
      {"header.saletotaloffer", 328.8},
      {"header.saletotalofferincl", 381.7}}},
    {"a running sub-total and a discount of 5 % on it",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 5, "descr": "Arbeitsplatz", "children": [
            {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 249},
            {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 2, "price": 189},
            {"articletype": 1, "taxrateid": 2, "amountfactor": 1, "amount": 3, "price": 39.9}]},
          {"articletype": 8, "descr": "Lieferung frei Haus"},
          {"articletype": 6, "descr": "Zwischensumme"},
          {"articletype": 4, "descr": "Rabatt", "amount": -5}]})",
     {{"positions[0].pricetot", 746.7},
      {"positions[0].pricetotincl", 874.21},
      {"positions[2].pricetot", 746.7},
      {"positions[2].pricetotincl", 874.21},
      {"positions[3].pricetot", -37.34},
      {"positions[3].pricetotincl", -43.71},
      // Per rate: 19 %: 627 - 31.35 = 595.65 with VAT 119.13 - 5.96; 7 %: 119.70 - 5.98 = 113.72
      // with VAT 8.38 - 0.42.
      {"header.saletotaloffer", 709.37},
      {"header.totaloffervatamount", 121.13},
      {"header.saletotalofferincl", 830.5}}},
    {"a running sub-total after another one carries the document total up to it",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 100},
          {"articletype": 6, "descr": "Zwischensumme 1"},
          {"articletype": 1, "taxrateid": 2, "amountfactor": 1, "amount": 1, "price": 50},
          {"articletype": 6, "descr": "Zwischensumme 2"},
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 10}]})",
     {{"positions[1].pricetot", 100},
      {"positions[1].pricetotincl", 119},
      {"positions[3].pricetot", 150},
      {"positions[3].pricetotincl", 172.5},
      {"header.saletotaloffer", 160},
      {"header.saletotalofferincl", 184.4}}},
    {"sub-totals added last, in a group and at the top, with their type given last",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 100},
          {"articletype": 5, "descr": "Gruppe", "children": [
            {"articletype": 1, "taxrateid": 2, "amountfactor": 1, "amount": 1, "price": 50},
            {"descr": "Zwischensumme in der Gruppe", "articletype": 6}]},
          {"descr": "Zwischensumme", "articletype": 6}]})",
     {{"positions{Gruppe}.children{Zwischensumme in der Gruppe}.pricetot", 50},
      {"positions{Gruppe}.children{Zwischensumme in der Gruppe}.pricetotincl", 53.5},
      {"positions{Zwischensumme}.pricetot", 150},
      {"positions{Zwischensumme}.pricetotincl", 172.5},
      {"header.saletotaloffer", 150}}},
    {"a discount of 10 % on the last running sub-total",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 100},
          {"articletype": 6, "descr": "Zwischensumme"},
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 50},
          {"articletype": 4, "partsettingsid": 128, "descr": "Rabatt", "amount": 10}]})",
     {{"positions[3].pricetot", 10}, {"positions[3].pricetotincl", 11.9}, {"header.saletotaloffer", 160}}},
    {"a position counting only its VAT raises the group's VAT and incl side, not its excl side",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 5, "descr": "Gruppe", "children": [
            {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 100},
            {"articletype": 1, "partsettingsid": 1048576, "taxrateid": 1, "amountfactor": 1, "amount": 1,
             "price": 10}]}]})",
     {{"positions[0].pricetot", 100}, {"positions[0].pricetotincl", 120.9}}},
    {"half of a sale billed",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactororder": 1, "amountorder": 1, "price": 100,
           "billedpercent": 50}]})",
     {{"positions[0].pricetotsale", 100},
      {"positions[0].pricetotbilled", 50},
      {"positions[0].pricetotbilledincl", 59.5},
      {"positions[0].taxamountbilled", 9.5}}},
    {"a sale price above the offer price reaches the sale totals",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "descr": "A", "taxrateid": 1, "amount": 2, "amountfactor": 1, "amountorder": 2,
           "amountfactororder": 1, "price": 10, "pricesale": 12}]})",
     {{"positions[0].pricesaleincl", 14.28},
      {"positions[0].pricetotsale", 24},
      {"positions[0].pricetotsaleincl", 28.56},
      {"positions[0].priceincl", 11.9},
      {"header.saletotalin", 24},
      {"header.saletotalinincl", 28.56},
      {"header.saletotaloffer", 20}}},
    {"an incl sale price in an inclusive document gives its excl side and the sale totals",
     R"({"header": {"taxrateid": 0, "ustcalctype": 1}, "positions": [
          {"articletype": 1, "descr": "A", "taxrateid": 1, "amount": 1, "amountorder": 1,
           "priceincl": 300.24, "pricesaleincl": 353.60}]})",
     {{"positions[0].price", 252.3},
      {"positions[0].pricesale", 297.14},
      {"positions[0].pricetotsaleincl", 353.6},
      {"header.saletotalinincl", 353.6},
      {"header.saletotalin", 297.14},
      {"header.saletotalofferincl", 300.24}}},
    {"quantities count once when no factor is given",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amount": 2, "amountorder": 2, "price": 10},
          {"articletype": 5, "descr": "Gruppe", "children": [
            {"articletype": 1, "taxrateid": 2, "amount": 3, "amountorder": 3, "price": 5}]},
          {"articletype": 6, "descr": "Zwischensumme"},
          {"articletype": 4, "descr": "Rabatt", "amount": -10, "amountorder": -10}]})",
     {{"positions[0].amountfactor", 1},
      {"positions[0].amountfactororder", 1},
      {"positions[0].pricetot", 20},
      {"positions[0].pricetotsale", 20},
      {"positions[1].pricetot", 15},
      {"positions[2].pricetot", 35},
      {"positions[3].pricetot", -3.5},
      {"header.saletotaloffer", 31.5},
      {"header.saletotalin", 31.5}}},
    {"profit of an offer bought for 150 and sold for 200",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 200, "pricebuy": 150}]})",
     {{"header.saletotaloffer", 200},
      {"header.saletotaloutoffer", 150},
      {"header.profitoffer", 50},
      {"header.profitofferpercent", 25}}},
    {"shipping costs reach the header's shipping totals",
     R"({"header": {"taxrateid": 0}, "positions": [
          {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 100},
          {"articletype": 2, "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 5.9}]})",
     {{"header.shippingtotalinoffer", 5.9},
      {"header.shippingtotalinofferincl", 7.02},
      {"header.saletotaloffer", 105.9},
      {"header.saletotalofferincl", 126.02}}},
};

TEST_F(CalcDocuments, HandCheckedDocumentsComeOutAsWorkedOut) {
  // All documents run in the same host one after the other, so an entry must not depend on what an
  // earlier one calculated.
  for (const THandChecked& c : kHandChecked) {
    SCOPED_TRACE(c.Name);
    const TOrderedJson document = Calc(c.Input);
    // The tolerance absorbs the binary representation of decimals but nothing a person would call
    // a difference: an unrounded 5.586 and a rounded 5.59 are still told apart. EXPECT keeps
    // going, so one run lists all wrong fields of a document.
    for (const TExpected& e : c.Expected) EXPECT_NEAR(number_at(document, e.Path), e.Value, 1e-9) << e.Path;
  }
}

TEST_F(CalcDocuments, AGroupOverTwoRatesKeepsOneHiddenVATTotalPerRate) {
  // Entry 4 is the group with 249 at one rate and 2 x 39.9 at the other. The document stays in a
  // local because the totals below point into it.
  const TOrderedJson document = Calc(kHandChecked[4].Input);
  const auto totals = vat_totals(at(document, "positions[0].children"));
  ASSERT_EQ(totals.size(), 2u);
  double vat = 0;
  for (const TOrderedJson* total : totals) {
    // Compared as a whole value, so the total may carry no setting besides this one.
    EXPECT_EQ((*total)["partsettingsid"], 32) << "hidden on the report";
    vat += (*total)["taxamount"].get<double>();
  }
  // The excl side is 328.8 and the incl side 381.7, so the two totals must add up to exactly 52.9.
  // The articles' own VAT, 47.31 + 5.586 = 52.896, would miss that, which shows that the totals
  // hold rounded amounts per rate: 47.31 + 5.59.
  EXPECT_NEAR(number_at(document, "positions[0].pricetotincl"), number_at(document, "positions[0].pricetot") + vat,
              1e-9);
  // The document's own VAT totals, one per rate, at the top.
  EXPECT_EQ(vat_totals(document["positions"]).size(), 2u);
}

TEST_F(CalcDocuments, NothingIsStored) {
  // The counts are taken as a baseline and not assumed to be zero, so rows that setting up the
  // database may create do not disturb the test.
  const int64_t documents = Count("SELECT COUNT(*) FROM sales_sales");
  const int64_t positions = Count("SELECT COUNT(*) FROM sales_pos");
  const TOrderedJson document = Calc(kHandChecked[5].Input);
  // The drawn number is text in the output, hence the comparison with a string. That a number
  // appears at all proves the calculation went through the number circle, which gives the check of
  // nextvalue below its meaning.
  EXPECT_EQ(at(document, "header.salesnumber"), "1000");
  // Only the effect on the database matters here, so the result is dropped; the full calculation
  // must leave as little behind as the field-by-field one.
  Calc(kHandChecked[5].Input, true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales"), documents);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_pos"), positions);
  // The numbers drawn for the calculations are not used up.
  EXPECT_EQ(Count("SELECT nextvalue FROM number_circles WHERE name = 'Auftragsnummer'"), 1000);
  // An empty document is enough to draw a number, and after two earlier calculations it is still
  // the first one. The temporary document lives until the comparison is done, so the reference
  // from at() stays valid.
  EXPECT_EQ(at(Calc("{}"), "header.salesnumber"), "1000");
}

// An unknown currency in the header was once taken and blamed on the first position it reached;
// the reader now names the field against the database's currencies.
TEST_F(CalcDocuments, APositionTheDocumentRefusesIsReportedWithItsPlace) {
  try {
    Calc("{\"header\": {\"curid\": 99},\n \"positions\": [\n  {\"descr\": \"x\", \"articletype\": 1}]}");
    FAIL() << "an unknown currency was taken";
  } catch (const ECalcInputError& e) {
    EXPECT_EQ(e.Path(), "header");
    EXPECT_EQ(e.Line(), 1);
    EXPECT_NE(std::string(e.what()).find("field \"curid\" names no currency: 99"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sales_sales WHERE saletype <> 2"), 0);
}

// A calculation that overflows is refused, naming the position whose own value overflowed first
// (not the group that sums it), in both ways of building; a sum that overflows only above its
// positions is blamed on the group or the header.
TEST_F(CalcDocuments, ANonFiniteResultIsAnErrorNamingThePosition) {
  struct TOverflow {
    const char* Input;
    int Line;
    const char* Path;
  };
  const TOverflow cases[] = {
      {"{\"header\": {\"taxrateid\": 0}, \"positions\": [\n {\"articletype\": 1, \"taxrateid\": 1,"
       " \"amountfactor\": 1, \"amount\": 2, \"price\": 1e308, \"pricesale\": 1e308}]}",
       2, "positions[0]"},
      {"{\"header\": {\"taxrateid\": 0}, \"positions\": [{\"articletype\": 5, \"children\": [\n"
       " {\"articletype\": 1, \"taxrateid\": 3, \"amountfactor\": 1, \"amount\": 1, \"price\": 1},\n"
       " {\"articletype\": 1, \"taxrateid\": 3, \"amountfactor\": 1, \"amount\": 2, \"price\": 1e308,"
       " \"pricesale\": 1e308}]}]}",
       3, "positions[0].children[1]"},
      {"{\"header\": {\"taxrateid\": 0}, \"positions\": [{\"articletype\": 5, \"children\": [\n"
       " {\"articletype\": 1, \"taxrateid\": 3, \"amountfactor\": 1, \"amount\": 1, \"price\": 1.5e308,"
       " \"pricesale\": 1.5e308},\n"
       " {\"articletype\": 1, \"taxrateid\": 3, \"amountfactor\": 1, \"amount\": 1, \"price\": 1.5e308,"
       " \"pricesale\": 1.5e308}]}]}",
       1, "positions[0]"},
  };
  for (const TOverflow& c : cases)
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(c.Input) + (full ? " (--full)" : ""));
      try {
        Calc(c.Input, full);
        ADD_FAILURE() << "an overflow was printed";
      } catch (const ECalcInputError& e) {
        EXPECT_EQ(e.Path(), c.Path);
        EXPECT_EQ(e.Line(), c.Line);
        EXPECT_NE(std::string(e.what()).find("the calculation gives no finite value for"), std::string::npos)
            << e.what();
      }
    }
}

// A document at the nesting limit is built, calculated and printed like any other.
TEST_F(CalcDocuments, ADocumentAtTheNestingLimitIsComputed) {
  std::string input = "{\"header\": {\"taxrateid\": 0}, \"positions\": [";
  for (int level = 1; level < kMaxCalcPositionDepth; ++level) input += "{\"articletype\": 5, \"children\": [";
  input += "{\"articletype\": 1, \"taxrateid\": 1, \"amountfactor\": 1, \"amount\": 2, \"price\": 10}";
  for (int level = 1; level < kMaxCalcPositionDepth; ++level) input += "]}";
  input += "]}";
  for (const bool full : {false, true}) {
    const TOrderedJson document = Calc(input, full);
    EXPECT_DOUBLE_EQ(at(document, "header.saletotaloffer").get<double>(), 20.0);
    std::ostringstream written;
    WriteJson(document, written);
    EXPECT_EQ(written.str(), document.dump(2));
  }
}

// Fields that differ between two runs of the same document: times, and the global record UIDs
// that positions the input gave none get on first use.
bool volatile_field(const std::string& AName) {
  return AName == "creadate" || AName == "lastchangedtsp" || AName == "globalrecuid";
}

// A summing position makes its VAT totals in the order it meets their rates, which differs between
// field by field (the order the edits reached it) and --full (one pass over all its parts); the
// internal position counter follows their places, so it is left out for VAT totals only. Entered
// positions keep theirs.
bool placed_by_calculation(const TOrderedJson& ARecord, const std::string& AName) {
  return AName == "intposno" && ARecord.value("articletype", 0) == 7;
}

// Differences between two calc outputs, as "path: a != b"; numbers compare exactly, Null as 0 (and
// as "" for texts).
// VAT totals are matched by their VAT rate, not by their place among their siblings.
void compare_records(const TOrderedJson& A, const TOrderedJson& B, const std::string& APath,
                     std::vector<std::string>& ADiffs);

void compare_positions(const TOrderedJson& A, const TOrderedJson& B, const std::string& APath,
                       std::vector<std::string>& ADiffs) {
  std::vector<const TOrderedJson*> a_entered, b_entered;
  std::map<int64_t, const TOrderedJson*> a_vat, b_vat;
  for (const auto& p : A)
    (p["articletype"] == 7 ? (void)a_vat.emplace(p["taxrateid"].get<int64_t>(), &p) : a_entered.push_back(&p));
  for (const auto& p : B)
    (p["articletype"] == 7 ? (void)b_vat.emplace(p["taxrateid"].get<int64_t>(), &p) : b_entered.push_back(&p));
  if (a_entered.size() != b_entered.size()) {
    ADiffs.push_back(APath + ": " + std::to_string(a_entered.size()) + " != " + std::to_string(b_entered.size()) +
                     " positions");
    return;
  }
  for (size_t i = 0; i < a_entered.size(); ++i)
    compare_records(*a_entered[i], *b_entered[i], APath + "[" + std::to_string(i) + "]", ADiffs);
  for (const auto& [rate, p] : a_vat) {
    auto other = b_vat.find(rate);
    if (other == b_vat.end())
      ADiffs.push_back(APath + ": VAT total of rate " + std::to_string(rate) + " only in the first");
    else
      compare_records(*p, *other->second, APath + "{VAT " + std::to_string(rate) + "}", ADiffs);
  }
  for (const auto& [rate, p] : b_vat)
    if (!a_vat.count(rate))
      ADiffs.push_back(APath + ": VAT total of rate " + std::to_string(rate) + " only in the second");
}

void compare_records(const TOrderedJson& A, const TOrderedJson& B, const std::string& APath,
                     std::vector<std::string>& ADiffs) {
  for (const auto& [name, a] : A.items()) {
    if (volatile_field(name) || placed_by_calculation(A, name)) continue;
    const TOrderedJson& b = B.at(name);
    if (name == "children") {
      compare_positions(a, b, APath + ".children", ADiffs);
      continue;
    }
    const bool a_number = a.is_number() || a.is_null(), b_number = b.is_number() || b.is_null();
    if (a_number && b_number && (a.is_number() || b.is_number())) {
      const double x = a.is_null() ? 0.0 : a.get<double>(), y = b.is_null() ? 0.0 : b.get<double>();
      if (x != y) ADiffs.push_back(APath + "." + name + ": " + a.dump() + " != " + b.dump());
    } else if (a != b && !(a.is_null() && b == "") && !(b.is_null() && a == "")) {
      ADiffs.push_back(APath + "." + name + ": " + a.dump() + " != " + b.dump());
    }
  }
}

// Whether two calc outputs agree in the header and every position; when not, the message counts
// the differences and lists the first 20.
::testing::AssertionResult same_documents(const TOrderedJson& A, const TOrderedJson& B) {
  std::vector<std::string> diffs;
  compare_records(A["header"], B["header"], "header", diffs);
  compare_positions(A["positions"], B["positions"], "positions", diffs);
  if (diffs.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << diffs.size() << " differences:";
  // The head line carries the full count, so the cut-off at 20 hides no information about how far
  // the documents are apart.
  for (size_t i = 0; i < diffs.size() && i < 20; ++i) failure << "\n  " << diffs[i];
  return failure;
}

// A generated document of the calculation tests in calc's format. The positions keep their own VAT
// rates, except on every seventh seed, where the document has one rate for all; every fifth is a
// VAT-free sale. The sale unit price is given after the offer price, on the same side (the side of
// the document's VAT mode), and on every other priced position 10 % above it: field by field an
// edit of the offer price sets the sale price too, under calculation locks nothing does.
TOrderedJson generated_document(uint32_t ASeed) {
  test::TGeneratorOptions options;
  options.Positions = 10 + static_cast<int32_t>(ASeed % 4) * 10;
  options.InclusiveBase = ASeed % 2 == 0;
  options.VATRateIDs = ASeed % 3 == 0 ? std::vector<int64_t>{1, 2, 3} : std::vector<int64_t>{1, 2};
  const test::TDocumentPlan plan = test::TSalesDocumentGenerator(ASeed, options).Generate();
  auto value_json = [](const Variant& AValue) -> TOrderedJson {
    switch (AValue.Type()) {
      case varInt64: return AValue.AsInt64Raw();
      case varDouble: return AValue.AsDoubleRaw();
      case varBoolean: return AValue.AsBooleanRaw();
      default: return AValue.AsString();
    }
  };
  int priced = 0;
  std::function<TOrderedJson(const test::TPositionPlan&)> position = [&](const test::TPositionPlan& APlan) {
    TOrderedJson p = TOrderedJson::object();
    p["articletype"] = static_cast<int>(APlan.Type);
    if (APlan.Settings.Bits() != 0) p["partsettingsid"] = APlan.Settings.Bits();
    for (const auto& [name, value] : APlan.Values) {
      p[name] = value_json(value);
      if (name != "price" && name != "priceincl") continue;
      double sale = value.AsDouble();
      if (++priced % 2 == 0) sale = std::round(sale * 110) / 100;
      p[name == "price" ? "pricesale" : "pricesaleincl"] = sale;
    }
    if (!APlan.Childs.empty()) {
      p["children"] = TOrderedJson::array();
      for (const auto& child : APlan.Childs) p["children"].push_back(position(child));
    }
    return p;
  };
  TOrderedJson header = TOrderedJson::object();
  for (const auto& [name, value] : plan.Header) header[name] = value_json(value);
  header["taxrateid"] = ASeed % 7 == 0 ? 2 : 0;
  if (ASeed % 5 == 0) header["novatforsale"] = true;
  TOrderedJson document = TOrderedJson::object();
  document["header"] = std::move(header);
  document["positions"] = TOrderedJson::array();
  for (const auto& plan_position : plan.Positions) document["positions"].push_back(position(plan_position));
  return document;
}

TEST_F(CalcDocuments, FieldByFieldAndFullRecalculationAgreeOnGeneratedDocuments) {
  // Each of the seed-dependent options (VAT mode, two or three rates, size, VAT-free sale, one
  // rate for the whole document) occurs among the first 20.
  constexpr uint32_t kDocuments = 20;
  // Starts at 1, since seed 0 is divisible by everything and would switch on all the options at
  // once.
  for (uint32_t seed = 1; seed <= kDocuments; ++seed) {
    // Serialised once, so both runs parse the very same text. The indented form goes into the
    // trace and can be saved as an input file to repeat a failing seed.
    const std::string input = generated_document(seed).dump(1);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + input);
    const TOrderedJson edited = Calc(input);
    // Runs in the same host right after the first calculation, so it also depends on that one
    // having left nothing behind.
    const TOrderedJson full = Calc(input, true);
    EXPECT_TRUE(same_documents(edited, full));
  }
}

// The examples a person starts from still give the outputs stored beside them.
TEST_F(CalcDocuments, TheExamplesGiveTheirStoredOutputs) {
  const fs::path dir = fs::path(QX_SOURCE_DIR) / "examples" / "calc";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path input = entry.path();
    // Skips the stored outputs, which end in .json too: "a.out.json" has the stem "a.out" with the
    // extension ".out", whereas the stem of "a.json" has none.
    if (input.extension() != ".json" || input.stem().extension() == ".out") continue;
    fs::path output = input;
    // Replaces only the last extension, so "a.json" becomes "a.out.json", the form that the filter
    // above skips.
    output.replace_extension(".out.json");
    SCOPED_TRACE(input.filename().string());
    // Ends the whole test, so an example added without its output is noticed even when the others
    // are right.
    ASSERT_TRUE(fs::exists(output)) << output;
    std::ifstream in(input), out(output);
    std::stringstream text;
    text << in.rdbuf();
    const TOrderedJson expected = TOrderedJson::parse(out);
    const TOrderedJson computed = Calc(text.str());
    // The stored output goes first, so its fields decide what is compared: a field newly added to
    // the calculation does not break old examples, while one that has disappeared throws.
    EXPECT_TRUE(same_documents(expected, computed));
    ++checked;
  }
  // Without a lower bound, an empty directory would let the test pass with nothing checked.
  EXPECT_GE(checked, 3);
}

// calc writes the document position by position as it reads it; the text is the one the whole
// document written at once gives, for nested, empty and generated documents.
TEST_F(CalcDocuments, TheDocumentWrittenAsItIsReadIsTheWholeDocumentsText) {
  std::vector<std::string> inputs = {
      "{\"header\": {}, \"positions\": []}",
      "{\"header\": {\"taxrateid\": 0}, \"positions\": [{\"articletype\": 5, \"children\": [{\"articletype\": 5},"
      " {\"articletype\": 1, \"taxrateid\": 1, \"amount\": 2, \"price\": 10}]}, {\"articletype\": 8}]}",
      generated_document(3).dump(),
      generated_document(8).dump(),
  };
  for (const std::string& text : inputs) {
    SCOPED_TRACE(text);
    const TCalcDocument input = ParseCalcDocument(text, "test.json", HeaderSchema(*Context), PositionSchema(*Context),
                                                  LoadCalcReferences(*Context));
    for (const bool full : {false, true}) {
      int emitted = 0;
      ComputeCalcDocument(*Context, modules_dir(), input, full, [&](IZOKSalesItem& AInstance) {
        std::ostringstream streamed;
        WriteDocumentJson(*Context, AInstance, streamed);
        EXPECT_EQ(streamed.str(), DocumentToJson(*Context, AInstance).dump(2));
        ++emitted;
      });
      EXPECT_EQ(emitted, 1);
    }
  }
}

}  // namespace
}  // namespace qx::app
