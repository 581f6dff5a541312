/*
 * Checks the database file and its sales documents and prints the result as text or JSON. RunCheck
 * opens the host and passes one TCheckReport through the functions here; the checks among them
 * append a TFinding for what is wrong, so the order of the calls is the order of the printed
 * findings. An AID of 0 stands for the whole database, a larger one limits the document checks to
 * that id. A repair has to come before the counting and the document checks, which then see the
 * tables as it leaves them. problems_of turns the findings into the printed number and the exit
 * code.
 */
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/datetime.h"
#include "host_context.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

// A header total may differ from the sum of its per-rate totals by the rounding of each rate.
constexpr double kCent = 0.01;

// Something wrong in the database, or a repair done.
struct TFinding {
  std::string Kind;  // "integrity", "position without document", ...
  // 0 when the finding belongs to no single document: file damage, or a number shared by several
  // orders.
  int64_t Document = 0;
  // 0 when the finding concerns a whole document or none; for positions without a document it is
  // the lowest id of the group.
  int64_t Position = 0;
  std::string Message;
  // A repaired finding is still printed, but problems_of leaves it out, so it does not raise the
  // exit code.
  bool Repaired = false;
};

// What check found and did.
struct TCheckReport {
  std::vector<std::string> Integrity;  // SQLite's answer; {"ok"} when the file is whole
  int64_t Documents = 0;
  // Includes positions whose document is gone, because count() tests salesid alone and does not
  // join the headers.
  int64_t Positions = 0;
  std::vector<TFinding> Findings;
  std::vector<int64_t> BeingCreated;  // young placeholders: left alone
};

// Table names are joined into the SQL text, since SQL has no parameters for identifiers; hence the
// quoting.
std::string quoted(const db::TSchemaItem& ASchema) { return db::QuoteIdentifier(ASchema.TableName()); }

// A negative zero compares equal to 0 and is replaced, as it would otherwise print as "-0.00".
std::string money(double AValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", AValue == 0 ? 0.0 : AValue);
  return buffer;
}

// NULL counts as 0. check_totals depends on this: SUM gives NULL for a document without per-rate
// totals, and its header is then compared with 0.
double number_of(db::Statement& AStatement, int AColumn) {
  return AStatement.ColumnIsNull(AColumn) ? 0.0 : VarToFloatDef(AStatement.Column(AColumn), 0.0);
}

// Runs ASQL with AID bound to ?1 (when the statement uses it) and hands every row to ARow.
template <class TRow>
void each_row(db::Database& ADatabase, const std::string& ASQL, int64_t AID, TRow&& ARow) {
  // The mutex is held until the last row is handled, so ARow runs under it; the callbacks here
  // only collect results into the report or local variables.
  std::lock_guard lock(ADatabase.Mutex());
  db::Statement& st = ADatabase.Prepare(ASQL);
  // Callers put ?1 into their SQL under this same test, AID > 0. The two must stay in step, or a
  // parameter is bound that the statement lacks, or one is left unbound.
  if (AID > 0) st.Bind(1, Variant(static_cast<long long>(AID)));
  while (st.Step()) ARow(st);
  st.Reset();
}

// SQLite answers "ok" in a single row for a whole file and otherwise one row per fault. Each of
// those rows becomes a finding, so one damaged file can count as many problems.
void check_integrity(db::Database& ADatabase, TCheckReport& AReport) {
  each_row(ADatabase, "PRAGMA integrity_check", 0,
           [&](db::Statement& AStatement) { AReport.Integrity.push_back(VarToStr(AStatement.Column(0))); });
  if (AReport.Integrity.size() == 1 && AReport.Integrity[0] == "ok") return;
  for (const std::string& line : AReport.Integrity)
    AReport.Findings.push_back({"integrity", 0, 0, "the database file is damaged: " + line});
}

// Yields one finding per missing document, however many positions name it. In a check of the whole
// database, positions whose salesid is NULL, 0 or less are passed over, as they name no document.
void check_positions_without_document(THostContext& AHost, int64_t AID, TCheckReport& AReport) {
  // The map sorts the findings by document; the query's ORDER BY sorts the ids within each vector,
  // which makes ids.front() the lowest.
  std::map<int64_t, std::vector<int64_t>> orphans;
  each_row(AHost.Database(),
           "SELECT p.salesid, p.id FROM " + quoted(PositionSchema(AHost)) + " p WHERE " +
               (AID > 0 ? "p.salesid = ?1" : "p.salesid > 0") + " AND NOT EXISTS (SELECT 1 FROM " +
               quoted(HeaderSchema(AHost)) + " h WHERE h.id = p.salesid) ORDER BY p.salesid, p.id",
           AID,
           [&](db::Statement& AStatement) { orphans[AStatement.ColumnInt64(0)].push_back(AStatement.ColumnInt64(1)); });
  for (const auto& [document, ids] : orphans) {
    std::string list;
    // Twelve orphans show their first ten ids and then ", ...", while the count in front of the
    // list still says 12.
    for (size_t i = 0; i < ids.size() && i < 10; ++i) list += (i ? ", " : "") + std::to_string(ids[i]);
    if (ids.size() > 10) list += ", ...";
    AReport.Findings.push_back({"position without document", document, ids.front(),
                                std::to_string(ids.size()) + (ids.size() == 1 ? " position" : " positions") +
                                    " of document " + std::to_string(document) + ", which does not exist (position " +
                                    list + ")"});
  }
}

// CutOffPositions finds the positions and supplies the reason. Those underneath a cut-off position
// appear in its message as a number, Below.
void check_positions_without_parent(THostContext& AHost, int64_t AID, TCheckReport& AReport) {
  for (const TCutOffPosition& position : CutOffPositions(AHost, AID))
    AReport.Findings.push_back(
        {"position without parent", position.SalesID, position.ID,
         "position " + std::to_string(position.ID) + (position.Title.empty() ? "" : " \"" + position.Title + "\"") +
             " of document " + std::to_string(position.SalesID) + " is cut off from it: " + position.Reason +
             (position.Below > 0 ? " (and " + std::to_string(position.Below) +
                                       (position.Below == 1 ? " position" : " positions") + " below it)"
                                 : "")});
}

// The header's totals of each side against the per-rate totals the calculation keeps at the top of
// the tree (the VAT totals that show prints): the total excl. VAT is their sum, the VAT the sum of
// their VAT, and the total incl. VAT the one plus the other.
void check_totals(THostContext& AHost, int64_t AID, TCheckReport& AReport) {
  // The query and the column offsets are both derived from this array, so its length can change
  // without touching either.
  static const TDocumentSide kSides[] = {kOfferedSide, kOrderedSide};
  std::string header_fields, sums;
  for (const TDocumentSide& side : kSides) {
    // Three columns a side, in the order total, total incl. VAT, VAT; the reading loop's offsets
    // 1, 2 and 3 rely on it.
    header_fields += std::string(", h.") + side.HeaderTotal + ", h." + side.HeaderTotalIncl + ", h." + side.HeaderVAT;
    // A NULL parentposid counts as the top of the tree. The CASE has no ELSE, so other positions
    // give NULL, which SUM ignores.
    sums += std::string(", SUM(CASE WHEN p.articletype = ") + std::to_string(optVirtualVATTotal) +
            " AND COALESCE(p.parentposid, 0) <= 0 THEN p." + side.Total +
            " END), SUM(CASE WHEN p.articletype = " + std::to_string(optVirtualVATTotal) +
            " AND COALESCE(p.parentposid, 0) <= 0 THEN p." + side.Tax + " END)";
  }
  // The LEFT JOIN keeps headers without positions. HAVING drops just the placeholders among them,
  // which check_placeholders handles.
  const std::string sql =
      "SELECT h.id" + header_fields + sums + ", SUM(CASE WHEN p.articletype = " + std::to_string(optVirtualVATTotal) +
      " AND COALESCE(p.parentposid, 0) <= 0 THEN 1 ELSE 0 END), COUNT(p.id) FROM " + quoted(HeaderSchema(AHost)) +
      " h LEFT JOIN " + quoted(PositionSchema(AHost)) + " p ON p.salesid = h.id" + (AID > 0 ? " WHERE h.id = ?1" : "") +
      " GROUP BY h.id HAVING NOT (COALESCE(h.saletype, 0) = " + std::to_string(kPlaceholderSaleType) +
      " AND COUNT(p.id) = 0) ORDER BY h.id";
  each_row(AHost.Database(), sql, AID, [&](db::Statement& AStatement) {
    const int64_t id = AStatement.ColumnInt64(0);
    const int sides = static_cast<int>(std::size(kSides));
    // With two sides the row holds the id in column 0, header fields in 1 to 6, sums in 7 to 10,
    // the number of per-rate totals in 11 and the number of positions in 12, which is not read.
    const double rates = number_of(AStatement, 1 + 5 * sides);
    // Half a cent for each rate and half a cent for the header: two rates allow 0.01 × 3 / 2 =
    // 0.015. The 1e-9 absorbs binary floating-point error when a difference lies right on the
    // limit.
    const double tolerance = kCent * (rates + 1) / 2 + 1e-9;
    for (int i = 0; i < sides; ++i) {
      const TDocumentSide& side = kSides[i];
      const double total = number_of(AStatement, 1 + 3 * i);
      const double total_incl = number_of(AStatement, 2 + 3 * i);
      const double vat = number_of(AStatement, 3 + 3 * i);
      const double rate_total = number_of(AStatement, 1 + 3 * sides + 2 * i);
      const double rate_vat = number_of(AStatement, 2 + 3 * sides + 2 * i);
      auto report = [&](const char* AField, double AStored, double AExpected, const std::string& AFrom) {
        if (std::fabs(AStored - AExpected) <= tolerance) return;
        AReport.Findings.push_back({"header totals", id, 0,
                                    "document " + std::to_string(id) + ": the " + side.Caption + " total \"" + AField +
                                        "\" is " + money(AStored) + ", " + AFrom + " give " + money(AExpected)});
      };
      report(side.HeaderTotal, total, rate_total, "its positions' per-rate totals");
      report(side.HeaderVAT, vat, rate_vat, "its positions' per-rate VAT amounts");
      // Compared with the header's own stored fields. With 100.00, 19.00 and 119.00 stored and
      // per-rate totals of 110.00, the total is reported but this sum is not, since 100 + 19 is
      // 119.
      report(side.HeaderTotalIncl, total_incl, total + vat,
             std::string("\"") + side.HeaderTotal + "\" and \"" + side.HeaderVAT + "\"");
    }
  });
}

// Parts the placeholders without positions by age: young ones go to BeingCreated, the others
// become findings. Those a repair has removed no longer turn up here, so what is found counts as a
// problem.
void check_placeholders(THostContext& AHost, int64_t AID, TCheckReport& AReport) {
  const double before = Now().Value - kAbandonedAfterDays;
  each_row(
      AHost.Database(),
      "SELECT h.id, h.salesnumber, COALESCE(h.lastchangedtsp, h.creadate, 0) FROM " + quoted(HeaderSchema(AHost)) +
          " h WHERE h.saletype = " + std::to_string(kPlaceholderSaleType) + (AID > 0 ? " AND h.id = ?1" : "") +
          " AND NOT EXISTS (SELECT 1 FROM " + quoted(PositionSchema(AHost)) +
          " p WHERE p.salesid = h.id) ORDER BY h.id",
      AID, [&](db::Statement& AStatement) {
        const int64_t id = AStatement.ColumnInt64(0);
        const std::string number = AStatement.ColumnIsNull(1) ? "" : VarToStr(AStatement.Column(1));
        // A header with neither time reads as 0, long past the limit, and counts as abandoned; so
        // does one exactly at the limit.
        if (number_of(AStatement, 2) > before) {
          AReport.BeingCreated.push_back(id);
          return;
        }
        AReport.Findings.push_back(
            {"abandoned placeholder", id, 0,
             "document " + std::to_string(id) + " was never saved: a header without positions, untouched for a day" +
                 (number.empty() ? "" : ", holding number " + number) + " (qxhost check --repair removes it)"});
      });
}

// Numbers carried by two orders, and numbers the order circle holds as given back while an order
// carries them (the circle would hand them out again).
void check_numbers(THostContext& AHost, int64_t AID, TCheckReport& AReport) {
  db::Database& database = AHost.Database();
  const std::string headers = quoted(HeaderSchema(AHost));
  // A NULL sale type is taken as 0, an order. Placeholders are included because they can already
  // hold a number.
  const std::string orders = "COALESCE(saletype, 0) IN (0, " + std::to_string(kPlaceholderSaleType) + ")";
  // With an AID the search narrows to the number that document carries, but still groups the
  // orders sharing it, so the duplicate shows. A missing document makes the subquery NULL, which
  // matches nothing.
  each_row(database,
           "SELECT salesnumber, GROUP_CONCAT(id, ', ') FROM " + headers + " WHERE " + orders +
               " AND COALESCE(salesnumber, '') <> ''" +
               (AID > 0 ? " AND salesnumber = (SELECT salesnumber FROM " + headers + " WHERE id = ?1)" : "") +
               " GROUP BY salesnumber HAVING COUNT(*) > 1 ORDER BY MIN(id)",
           AID, [&](db::Statement& AStatement) {
             AReport.Findings.push_back({"number twice", 0, 0,
                                         "number " + VarToStr(AStatement.Column(0)) + " is carried by the orders " +
                                             VarToStr(AStatement.Column(1))});
           });
  // Querying a table that does not exist would fail, and without it there are no returned numbers
  // to compare.
  if (!database.TableExists("number_circles")) return;
  std::set<std::string> returned;
  {
    // The enclosing block releases the mutex before each_row locks it again below.
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare("SELECT returned FROM number_circles WHERE name = ?");
    st.Bind(1, Variant(kOrderNumberCircle));
    if (st.Step() && !st.ColumnIsNull(0)) {
      const std::string text = VarToStr(st.Column(0));
      size_t start = 0;
      // Splits at either line-end character. "A1\r\nA2" gives A1, then an empty piece between \r
      // and \n, which end > start skips, then A2.
      while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) returned.insert(text.substr(start, end - start));
        start = end + 1;
      }
    }
    st.Reset();
  }
  if (returned.empty()) return;
  each_row(database,
           "SELECT id, salesnumber FROM " + headers + " WHERE " + orders + " AND COALESCE(salesnumber, '') <> ''" +
               (AID > 0 ? " AND id = ?1" : "") + " ORDER BY id",
           AID, [&](db::Statement& AStatement) {
             const std::string number = VarToStr(AStatement.Column(1));
             if (returned.count(number))
               AReport.Findings.push_back(
                   {"number given back", AStatement.ColumnInt64(0), 0,
                    "number " + number + " of document " + std::to_string(AStatement.ColumnInt64(0)) +
                        " is given back to the circle \"" + kOrderNumberCircle + "\", which would hand it out again"});
           });
}

// Both counts are scalar subqueries, so there is exactly one row; ?1 stands in it twice but is
// bound once.
void count(THostContext& AHost, int64_t AID, TCheckReport& AReport) {
  each_row(AHost.Database(),
           "SELECT (SELECT COUNT(*) FROM " + quoted(HeaderSchema(AHost)) + (AID > 0 ? " WHERE id = ?1" : "") +
               "), (SELECT COUNT(*) FROM " + quoted(PositionSchema(AHost)) +
               (AID > 0 ? " WHERE salesid = ?1" : " WHERE salesid > 0") + ")",
           AID, [&](db::Statement& AStatement) {
             AReport.Documents = AStatement.ColumnInt64(0);
             AReport.Positions = AStatement.ColumnInt64(1);
           });
}

int problems_of(const TCheckReport& AReport) {
  int problems = 0;
  for (const TFinding& finding : AReport.Findings)
    if (!finding.Repaired) ++problems;
  return problems;
}

void print_text(const THostOptions& AOptions, int64_t AID, const TCheckReport& AReport, std::ostream& AOut) {
  AOut << "checked " << (AID > 0 ? "document " + std::to_string(AID) + " of " : std::string()) << "database "
       << AOptions.DatabasePath << ": " << AReport.Documents
       << (AReport.Documents == 1 ? " document, " : " documents, ") << AReport.Positions
       << (AReport.Positions == 1 ? " position" : " positions") << "\n";
  const bool whole = AReport.Integrity.size() == 1 && AReport.Integrity[0] == "ok";
  AOut << "  integrity check: " << (whole ? "ok" : "failed") << "\n";
  for (const TFinding& finding : AReport.Findings)
    AOut << (finding.Repaired ? "  repaired: " : "  problem: ") << finding.Message << "\n";
  // These ids are not findings and do not affect the exit code.
  if (!AReport.BeingCreated.empty()) {
    AOut << "  being created (less than a day old, left alone):";
    for (const int64_t id : AReport.BeingCreated) AOut << " " << id;
    AOut << "\n";
  }
  const int problems = problems_of(AReport);
  AOut << (problems == 0 ? std::string("no problems found")
                         : std::to_string(problems) + (problems == 1 ? " problem found" : " problems found"))
       << "\n";
}

void print_json(const THostOptions& AOptions, int64_t AID, const TCheckReport& AReport, std::ostream& AOut) {
  // Created as an array explicitly, so that a run without findings prints [] and not null.
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const TFinding& finding : AReport.Findings)
    findings.push_back({{"kind", finding.Kind},
                        {"document", finding.Document},
                        {"position", finding.Position},
                        {"message", finding.Message},
                        {"repaired", finding.Repaired}});
  nlohmann::ordered_json out = {{"database", AOptions.DatabasePath},
                                {"document", AID > 0 ? nlohmann::ordered_json(AID) : nlohmann::ordered_json(nullptr)},
                                {"documents", AReport.Documents},
                                {"positions", AReport.Positions},
                                {"integrity", AReport.Integrity},
                                {"findings", findings},
                                {"being_created", AReport.BeingCreated},
                                {"problems", problems_of(AReport)}};
  AOut << out.dump(2) << "\n";
}

}  // namespace

// Returns 0 when no unrepaired finding is left, otherwise 1; an id that neither a header nor a
// position carries throws instead.
int RunCheck(const THostOptions& AOptions, int64_t AID, bool ARepair, bool AJson, std::ostream& AOut) {
  // Only a repair changes the file.
  auto host = OpenHost(AOptions, ARepair ? db::TOpenMode::ReadWrite : db::TOpenMode::ReadOnly);
  TCheckReport report;
  if (AID > 0) {
    // An id without a header is still accepted when positions refer to it, because
    // check_positions_without_document exists to report just those.
    bool named = FindStoredDocument(*host, AID) != TStoredDocument::Missing;
    if (!named)
      each_row(host->Database(), "SELECT 1 FROM " + quoted(PositionSchema(*host)) + " WHERE salesid = ?1 LIMIT 1", AID,
               [&](db::Statement&) { named = true; });
    if (!named) throw Exception("there is no sales document with id " + std::to_string(AID));
  }
  // Covers the whole file whatever AID is, and runs ahead of the repair, so it describes the file
  // before this run changes it.
  check_integrity(host->Database(), report);
  if (ARepair)
    for (const TRemovedPlaceholder& removed : RemoveAbandonedPlaceholders(*host, AID))
      report.Findings.push_back(
          {"abandoned placeholder", removed.ID, 0,
           "removed document " + std::to_string(removed.ID) + ", never saved and untouched for a day" +
               (removed.Number.empty()    ? ""
                : removed.NumberGivenBack ? ", its number " + removed.Number + " given back to the circle"
                                          : ", its number " + removed.Number + " was not the circle's to take back"),
           true});
  count(*host, AID, report);
  check_positions_without_document(*host, AID, report);
  check_positions_without_parent(*host, AID, report);
  check_totals(*host, AID, report);
  check_placeholders(*host, AID, report);
  check_numbers(*host, AID, report);
  if (AJson)
    print_json(AOptions, AID, report, AOut);
  else
    print_text(AOptions, AID, report, AOut);
  return problems_of(report) == 0 ? 0 : 1;
}

}  // namespace qx::app
