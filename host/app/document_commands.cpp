/*
 * Creates, lists and deletes stored sales documents and shows the details registered for a table's
 * record. Creating and deleting go through the order module, so its own rules apply; listing reads
 * the tables directly and starts no module. Each command opens its own host, read-only where it
 * just looks. Whatever a message needs from an instance is copied out before the modules shut
 * down, and a refusal appears as a return value of 1 or as an exception.
 */
#include <cstdio>
#include <istream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "calc_command.h"
#include "calc_input.h"
#include "commands.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/transaction.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "rest/table_details.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

// SQL has no placeholders for table names, so they go into the statement text, taken from the
// schema and quoted.
std::string table_of(const db::TSchemaItem& ASchema) { return db::QuoteIdentifier(ASchema.TableName()); }

// Only the id is bound; table and field become part of the text as quoted identifiers. A table the
// schema doesn't know is refused by SchemaOrFail. The function takes the database lock itself, so
// it is called without holding it.
int64_t count_rows(THostContext& AHost, const std::string& ATable, const std::string& ALinkField, int64_t AID) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT COUNT(*) FROM " + table_of(AHost.Schema().SchemaOrFail(ATable)) +
                                       " WHERE " + db::QuoteIdentifier(ALinkField) + " = ?");
  st.Bind(1, Variant(static_cast<long long>(AID)));
  const int64_t n = st.Step() ? st.ColumnInt64(0) : 0;
  st.Reset();
  return n;
}

// The bill administration's bill (its "bill_list" id) that the stored document AID is, or 0 when it
// is none.
int64_t registered_bill_of(THostContext& AHost, int64_t AID) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  // The inner join asks for both halves: the document must carry a bill id, and that bill must
  // exist in bill_list. A null id or one without a matching bill gives no row and therefore 0.
  db::Statement& st =
      database.Prepare("SELECT b.id FROM " + table_of(AHost.Schema().SchemaOrFail("bill_list")) + " b JOIN " +
                       table_of(AHost.Schema().SchemaOrFail("sales_sales")) + " s ON s.billid = b.id WHERE s.id = ?");
  st.Bind(1, Variant(static_cast<long long>(AID)));
  const int64_t id = st.Step() ? st.ColumnInt64(0) : 0;
  st.Reset();
  return id;
}

// The given-back numbers of the order number circle, as stored.
std::string returned_numbers(THostContext& AHost) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT returned FROM number_circles WHERE name = ?");
  st.Bind(1, Variant(std::string(kOrderNumberCircle)));
  // A missing circle reads as an empty text. RunDelete compares two such readings, so without the
  // row it sees no change.
  std::string value = st.Step() ? VarToStr(st.Column(0)) : std::string();
  st.Reset();
  return value;
}

// Only exactly 1 takes the singular: "1 bill", but "0 bills" and "2 bills".
std::string plural(int64_t ACount, const char* AOne, const char* AMany) {
  return std::to_string(ACount) + " " + (ACount == 1 ? AOne : AMany);
}

// Callers pass -1 for a document without a type, which ends in the default like every other value
// not named here.
const char* sale_type_name(int64_t AType) {
  switch (AType) {
    case stOrder: return "order";
    case stBill: return "bill";
    case stTemplate: return "template";
    default: return "document";
  }
}

// At most AChars characters of the UTF-8 text AText, padded to that width with spaces.
std::string column(const std::string& AText, size_t AChars) {
  // The width formats of printf count bytes, which would shift columns after an umlaut. Counted
  // here are characters: "Bürostuhl" has 10 bytes but 9 characters, so at width 16 it gets 7
  // spaces.
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < AText.size(); ++i) {
    // In UTF-8 the bytes that continue a character have the form 10xxxxxx. Of the two bytes of
    // "ü", C3 and BC, just C3 counts.
    const bool starts_char = (static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80;
    // The cut falls before a character, never inside one. With "Büro" at width 3, B, ü and r raise
    // the count to 3 and the o stops the loop; bytes continuing the third character would still
    // have been copied.
    if (starts_char && chars++ == AChars) break;
    out += AText[i];
  }
  // After a cut the count is one above AChars, because the increment ran before the break. The
  // test keeps that case away from the unsigned subtraction, which would wrap to a huge number.
  if (chars < AChars) out.append(AChars - chars, ' ');
  return out;
}

// Used for an id that fails the first check and for one that the module then cannot load, so both
// read the same to the user.
void no_document(std::ostream& AErr, int64_t AID) {
  AErr << "qxhost: there is no sales document with id " << AID << "\n";
}

}  // namespace

// The input is read before the database is opened and parsed before the modules start, so a faulty
// file costs little and changes nothing. Failures leave as exceptions; 0 is the only return value.
int RunCreate(const THostOptions& AOptions, const std::string& AFile, std::istream& AIn, std::ostream& AOut) {
  std::string source;
  const std::string text = ReadCalcInput(AFile, AIn, source);
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  // Checked whole before anything is stored or a module starts.
  const TCalcDocument input =
      ParseCalcDocument(text, source, HeaderSchema(*host), PositionSchema(*host), LoadCalcReferences(*host));
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  int64_t id = 0;
  std::string number;
  {
    TSalesModuleAccess module(*host, dir);
    const int64_t process = module.OrderProcessID();
    // The new header row and its number are kept only with the saved document: a refusal while the
    // document is built undoes both.
    THostTransaction unit;
    // Made after the transaction object and therefore released before it, also when an exception
    // leaves the block.
    IntfPtr<IZOKSalesItem> instance = module.NewInstance();
    id = instance->Do_CreateNew(process);
    if (id <= 0) throw Exception("the order module made no document");
    BuildCalcDocument(*instance, input, false);
    if (!instance->Do_Save()) throw Exception("the order module did not save the document");
    // Copied into a variable outside the block, as the instance is gone by the time the message is
    // printed.
    number = VarToStr(HeaderValue(*instance, "salesnumber"));
    unit.Commit();
  }
  host->Plugins().Shutdown();
  AOut << "created order " << (number.empty() ? "without number" : number) << " (id " << id << ")\n";
  return 0;
}

// A process or phase id of 0 or less means no filter; with both given, a document must match both.
// Text and JSON are made from the same list, so the two formats cannot disagree about a document.
int RunList(const THostOptions& AOptions, int64_t AProcessID, int64_t APhaseID, bool AJson, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  const std::string headers = table_of(HeaderSchema(*host));
  const std::string positions = table_of(PositionSchema(*host));
  // Process and phase are joined from the left: a document whose process or phase has no row stays
  // in the list, just without the name.
  const std::string processes = table_of(host->Schema().SchemaOrFail("crm_salesopyprocesses"));
  const std::string phases = table_of(host->Schema().SchemaOrFail("sales_crm_salesopyprocessesphases"));
  // A placeholder (a new document's header row never saved) is no document.
  std::string sql =
      "SELECT s.id, s.salesnumber, s.title, s.saletype, s.salesopyprocessid, p.descr, s.salesopyphaseid, h.descr, "
      "s.saletotalin, s.saletotalinincl, s.saletotaloffer, s.saletotalofferincl FROM " +
      headers + " s LEFT JOIN " + processes + " p ON p.id = s.salesopyprocessid LEFT JOIN " + phases +
      " h ON h.id = s.salesopyphaseid WHERE NOT (s.saletype IS NOT NULL AND s.saletype = ?1 AND NOT EXISTS (SELECT 1 "
      "FROM " +
      positions + " x WHERE x.salesid = s.id))";
  // The numbered placeholders keep the two filters independent. With a phase alone the text
  // contains ?1 and ?3, and the binding below follows the same conditions, so each value still
  // reaches its own place.
  if (AProcessID > 0) sql += " AND s.salesopyprocessid = ?2";
  if (APhaseID > 0) sql += " AND s.salesopyphaseid = ?3";
  sql += " ORDER BY s.id";

  TOrderedJson list = TOrderedJson::array();
  {
    db::Database& database = host->Database();
    // Held only while the rows are read; formatting and output happen after the block.
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare(sql);
    // Hides rows of this type that have no position. The null test in the query matters for
    // documents without a type: comparing null gives null, its negation is null again, and the row
    // would vanish from the list.
    st.Bind(1, Variant(static_cast<long long>(kPlaceholderSaleType)));
    if (AProcessID > 0) st.Bind(2, Variant(static_cast<long long>(AProcessID)));
    if (APhaseID > 0) st.Bind(3, Variant(static_cast<long long>(APhaseID)));
    while (st.Step()) {
      // An offer with 0 on both ordered totals and 100.00 offered is listed as "offered" with
      // 100.00. One ordered total other than 0 is enough to switch both figures to the ordered
      // side.
      const double in = VarToFloatDef(st.Column(8), 0), in_incl = VarToFloatDef(st.Column(9), 0);
      // The ordered side when anything is ordered, else the offered one (as show does).
      const bool ordered = in != 0 || in_incl != 0;
      list.push_back({{"id", st.ColumnInt64(0)},
                      {"number", VarToStr(st.Column(1))},
                      {"title", VarToStr(st.Column(2))},
                      {"type", sale_type_name(VarToIntDef(st.Column(3), -1))},
                      {"process", VarToIntDef(st.Column(4), 0)},
                      {"process_name", VarToStr(st.Column(5))},
                      {"phase", VarToIntDef(st.Column(6), 0)},
                      {"phase_name", VarToStr(st.Column(7))},
                      {"totals", ordered ? "ordered" : "offered"},
                      {"total", ordered ? in : VarToFloatDef(st.Column(10), 0)},
                      {"total_incl", ordered ? in_incl : VarToFloatDef(st.Column(11), 0)}});
    }
    st.Reset();
  }
  if (AJson) {
    WriteJson(list, AOut);
    AOut << "\n";
    return 0;
  }
  char line[512];
  // The widths 6, 10, 30, 16, 16, 12 and 12 have to agree with those used for the rows below.
  // Plain printf padding suffices here, since the headings are pure ASCII. The line takes 109
  // bytes of the 512.
  std::snprintf(line, sizeof line, "%-6s %-10s %-30s %-16s %-16s %12s %12s\n", "ID", "Number", "Title", "Process",
                "Phase", "Total excl.", "Total incl.");
  AOut << line;
  for (const TOrderedJson& d : list) {
    // Name and id share one column of 16 characters, and column() cuts what goes beyond.
    const std::string process =
        d["process_name"].get<std::string>() + " (" + std::to_string(d["process"].get<int64_t>()) + ")";
    const std::string phase =
        d["phase_name"].get<std::string>() + " (" + std::to_string(d["phase"].get<int64_t>()) + ")";
    // The buffer is reused for the two amounts alone; the texts before them are padded by
    // column(), which counts characters.
    std::snprintf(line, sizeof line, " %12.2f %12.2f\n", d["total"].get<double>(), d["total_incl"].get<double>());
    AOut << column(std::to_string(d["id"].get<int64_t>()), 6) << " " << column(d["number"].get<std::string>(), 10)
         << " " << column(d["title"].get<std::string>(), 30) << " " << column(process, 16) << " " << column(phase, 16)
         << line;
  }
  AOut << plural(static_cast<int64_t>(list.size()), "document", "documents") << "\n";
  return 0;
}

// All refusals come before the modules start, so a refused deletion leaves the data as it was. The
// row counts have to be taken before the deletion too, because the closing message reports what
// went with the document.
int RunDelete(const THostOptions& AOptions, int64_t AID, std::ostream& AOut, std::ostream& AErr) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  // Any state other than a real document is answered like an unknown id, so such a row cannot be
  // deleted by this command.
  if (FindStoredDocument(*host, AID) != TStoredDocument::Document) {
    no_document(AErr, AID);
    return 1;
  }
  // A registered bill goes through the bill administration, which gives its share of the order
  // back; an order with registered bills keeps them. Deleting the rows here would leave the bill
  // administration with bills of no document and the order with amounts billed by no bill.
  if (const int64_t bill = registered_bill_of(*host, AID); bill > 0) {
    AErr << "qxhost: document " << AID << " is bill " << bill
         << " of the bill administration; delete it with qxhost bill-delete " << bill << "\n";
    return 1;
  }
  // The test above asks whether the document is itself a bill; this one asks whether bills were
  // made from it. The message gives the command that lists them, so the user can remove them
  // first.
  if (const int64_t bills = count_rows(*host, "bill_list", "salesid", AID); bills > 0) {
    AErr << "qxhost: document " << AID << " has " << plural(bills, "bill", "bills")
         << " in the bill administration; delete them first with qxhost bill-delete (qxhost bills --order " << AID
         << " lists them)\n";
    return 1;
  }
  const int64_t positions = count_rows(*host, "sales_positions", "salesid", AID);
  const int64_t details = count_rows(*host, "sales_salesdetailrecords", "salesid", AID);
  const int64_t children = count_rows(*host, "sales_sales", "parentsalesid", AID);
  const int64_t bookings = count_rows(*host, "fibu_bookings", "salesid", AID);
  // The reading to compare with after the deletion, when it decides which of the two closing lines
  // is true.
  const std::string returned_before = returned_numbers(*host);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  std::string number, kind;
  {
    TSalesModuleAccess module(*host, dir);
    IntfPtr<IZOKSalesItem> instance = module.NewInstance();
    // Loading can still fail although the check above found the row. This return bypasses the
    // shutdown further down and so has to do its own.
    if (!instance->Do_Load(AID)) {
      host->Plugins().Shutdown();
      no_document(AErr, AID);
      return 1;
    }
    // Number and type are read while the document is still there; the message after the deletion
    // relies on them.
    number = VarToStr(HeaderValue(*instance, "salesnumber"));
    kind = sale_type_name(VarToIntDef(HeaderValue(*instance, "saletype"), -1));
    instance->Do_Delete();
  }
  host->Plugins().Shutdown();
  AOut << "deleted " << kind << " " << (number.empty() ? "without number" : number) << " (id " << AID << ") with "
       << plural(positions, "position", "positions") << ", " << plural(details, "detail record", "detail records")
       << ", " << plural(children, "child document", "child documents") << " and "
       << plural(bookings, "booking", "bookings") << "\n";
  // A changed list means that the number was given back: empty before and "1004" afterwards prints
  // the first line. If the list is the same as before, the number is reported as used. A document
  // without number gets neither line.
  if (!number.empty())
    AOut << (returned_numbers(*host) != returned_before
                 ? "  its number went back to the number circle\n"
                 : "  its number stays used (a stored order keeps its number)\n");
  return 0;
}

// An unknown table is a usage error and is thrown, while an unknown record in a known table gives
// a message and 1. A record without any details is a success and returns 0.
int RunRestDetail(const THostOptions& AOptions, const std::string& ATable, int64_t AID, bool AJson, std::ostream& AOut,
                  std::ostream& AErr) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  // Tested before the modules start, so a mistyped name is refused without loading a library.
  if (!host->Schema().FindSchema(ATable)) throw EUsageError("TABLE: unknown table '" + ATable + "'");
  // The handlers are the modules' own: they register while their libraries are loaded.
  StartModules(*host, ModulesDirOf(AOptions));
  // The answer is complete JSON data, which is why the modules can be shut down before it is
  // examined and printed. Null stands for a record that does not exist.
  const TOrderedJson answer = AnswerTableDetails(*host, ATable, AID);
  host->Plugins().Shutdown();
  if (answer.is_null()) {
    AErr << "qxhost: table " << ATable << " has no record with id " << AID << "\n";
    return 1;
  }
  if (AJson) {
    WriteJson(answer, AOut);
    AOut << "\n";
    return 0;
  }
  AOut << answer["table"].get<std::string>() << " " << AID << "\n";
  if (answer["details"].empty()) AOut << "  no details are registered for this table\n";
  for (const auto& [name, rows] : answer["details"].items()) {
    AOut << "  " << name << ": " << plural(static_cast<int64_t>(rows.size()), "row", "rows") << "\n";
    // Rows of different tables have different fields, so of the four names only those that are
    // present and not null are printed. dump() keeps the JSON form: texts appear in quotes,
    // numbers without.
    for (const auto& row : rows) {
      AOut << "    id " << row["id"].dump();
      for (const char* field : {"posno", "salesnumber", "descr", "title"})
        if (row.contains(field) && !row[field].is_null()) AOut << "  " << field << " " << row[field].dump();
      AOut << "\n";
    }
  }
  return 0;
}

}  // namespace qx::app
