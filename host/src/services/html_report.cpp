/*
 * Turns a stored sales document into a self-contained HTML file and runs the filtered queries a
 * plug-in's report may need. WriteSalesReportHTML reads header and positions under the database
 * mutex, builds the position tree in local vectors, sums the VAT per rate, renders everything into
 * a string stream and writes it under a file name not yet taken. With a filter set, query_texts
 * goes through RunReportQuery, where the filter puts its conditions on shared schema entries; a
 * process-wide lock and a private copy of the conditions keep queries apart. PrintSalesReport
 * writes the file first and then hands it to the document administration.
 */
#include "services/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/order_exchange.h"
#include "host/recordset.h"
#include "host/scope_guard.h"
#include "host/services/doc_admin.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/scoped_statement.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kVATTotalType = optVirtualVATTotal;

// The printed labels of one language. kGerman and kEnglish fill it by position, so a new member
// needs a text at the same place in both, or the labels after it shift.
struct TTexts {
  const char* Document;
  const char* Number;
  const char* Date;
  const char* Customer;
  const char* Pos;
  const char* Description;
  const char* Amount;
  const char* UnitPrice;
  const char* TotalExcl;
  const char* TotalIncl;
  const char* Total;
  const char* VAT;
  // A pattern for format(), not a plain label: the first %s takes the rate, the second the net
  // amount, and %% prints a percent sign.
  const char* VATOf;
  const char* Company;
  const char* ForOrder;
};

constexpr TTexts kGerman{"Auftrag",     "Nummer",       "Datum",         "Kunde", "Pos.",  "Bezeichnung",       "Menge",
                         "Einzelpreis", "Gesamt netto", "Gesamt brutto", "Summe", "MwSt.", "MwSt. %s%% auf %s", "Firma",
                         "Zu Auftrag"};
constexpr TTexts kEnglish{"Order",       "Number", "Date",           "Customer",    "Pos.",
                          "Description", "Amount", "Unit price",     "Total excl.", "Total incl.",
                          "Total",       "VAT",    "VAT %s%% of %s", "Company",     "For order"};

struct TPosition {
  int64_t ID = 0;
  int64_t ParentID = 0;
  std::string Number;
  std::string Title;
  int32_t Type = 0;
  double Amount = 0, UnitPrice = 0, Total = 0, TotalIncl = 0, Rate = 0, Tax = 0;
  std::vector<size_t> Children;
};

// Makes text fit for element content and quoted attributes. The input is read once, so the & of an
// entity just written is not escaped again.
std::string escape(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string money(double AValue) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", std::round(AValue * 100.0) / 100.0 + 0.0);
  return text;
}

std::string number(double AValue) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", AValue);
  return text;
}

// Fills the first %s with A and every later one with B: "VAT %s%% of %s" with 19 and 100.00 gives
// "VAT 19% of 100.00".
std::string format(const char* APattern, const std::string& A, const std::string& B) {
  std::string out;
  int argument = 0;
  for (const char* p = APattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += argument++ == 0 ? A : B;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Prints a position and then, depth first, its children, each level indented by 1.5em more; the
// class stops at depth5 while the indent keeps growing. The recursion relies on the caller having
// broken loops in Children, since nothing here would stop it.
void print_rows(const std::vector<TPosition>& APositions, size_t AIndex, int ADepth, std::ostream& AOut) {
  const TPosition& p = APositions[AIndex];
  AOut << "<tr class=\"depth" << std::min(ADepth, 5) << "\"><td>" << escape(p.Number)
       << "</td><td style=\"padding-left:" << ADepth * 1.5 << "em\">" << escape(p.Title) << "</td><td class=\"n\">"
       << number(p.Amount) << "</td><td class=\"n\">" << money(p.UnitPrice) << "</td><td class=\"n\">" << money(p.Total)
       << "</td><td class=\"n\">" << money(p.TotalIncl) << "</td></tr>\n";
  for (size_t child : p.Children) print_rows(APositions, child, ADepth + 1, AOut);
}

// Keeps letters, digits and hyphens and turns every other byte into an underscore, so "Bill 7/A"
// becomes Bill_7_A and no path separator gets into the file name. The cast matters because isalnum
// is undefined for negative char values.
std::string safe_name(const std::string& AText) {
  std::string out;
  for (char c : AText) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return out.empty() ? "report" : out.substr(0, 40);
}

// Filter handlers collect their conditions on the shared schema entries: one report query at a
// time, in every host of the process.
std::mutex report_query_lock;

// The printed text of the rows the query delivers: AFieldName of each that has one, at most AMax
// of them, then AMore when there are more.
std::string query_texts(THostContext& AHost, const char* ASchemaName, const char* AName, const char* ADataName,
                        const char* AFieldName, int32_t AMax, const char* AMore, const TReportQueryFilter& AFilter) {
  IntfPtr<IReportItemQueryItem> query(new TReportItemQuery(ASchemaName, AName, ADataName));
  std::unique_ptr<TQXRecordSet> rows = RunReportQuery(AHost, query.get(), AFilter);
  std::string text;
  int32_t printed = 0;
  for (int32_t i = 0; i < rows->GetRecordCount(); ++i) {
    const std::string value = VarToStr(rows->ValueByName(i, AFieldName).GetAsVariant());
    if (value.empty()) continue;
    // Tested before the value is appended, so AMore shows only if a further non-empty value
    // exists: with AMax 10, ten numbers print alone and the eleventh adds ", ...".
    if (printed++ == AMax) return text + AMore;
    text += (text.empty() ? "" : ", ") + value;
  }
  return text;
}

}  // namespace

std::unique_ptr<TQXRecordSet> RunReportQuery(THostContext& AHost, IReportItemQueryItem* AQuery,
                                             const TReportQueryFilter& AFilter) {
  const std::string schema_name = AQuery->Get_SchemaName();
  const db::TSchemaItem* entry = AHost.Schema().FindSchema(schema_name);
  if (!entry) throw EDatabaseError("report query " + AQuery->Get_Name() + ": the schema has no table " + schema_name);
  IntfPtr<TQXFilterList> conditions(new TQXFilterList);
  {
    // The database before the report lock, as a report printed inside a unit of work (a bill
    // delivered as it is made) holds them: a filter that reads the database (a setting) under the
    // report lock would otherwise wait for such a report, and it for the filter.
    std::lock_guard db_lock(AHost.Database().Mutex());
    std::lock_guard lock(report_query_lock);
    TQXFilterList* shared = entry->Filters();
    // Conditions already on the entry do not belong to this query. With 2 there and 1 added by the
    // filter, the copy holds 3, loses its first 2 and keeps the 1, while take_off cuts the shared
    // list back to 2.
    const int32_t before = shared->Count();
    // Declared after the locks, so it runs before they are released, also when the filter throws.
    TScopeExit take_off([&] {
      while (shared->Count() > before) shared->Delete(shared->Count() - 1);
    });
    if (AFilter) AFilter(AQuery);
    conditions->Assign(*shared);
    for (int32_t i = 0; i < before; ++i) conditions->Delete(0);
  }
  auto rows = std::make_unique<TQXRecordSet>(nullptr);
  rows->SetSchemaName(schema_name);
  if (const db::TSchemaField* key = entry->KeyField()) rows->SetOrderBy(key->Name());
  // The handler holds its own reference to the copied conditions, so they outlive this function
  // and the rows can be opened after both locks are gone.
  rows->SetOnCustomFilter([conditions](TQXCustomRecordSet* Sender) {
    if (auto* list = dynamic_cast<TQXFilterList*>(Sender->GetActiveSchema()->Get_Filters())) list->Assign(*conditions);
  });
  rows->Open();
  return rows;
}

std::string WriteSalesReportHTML(THostContext& AHost, int64_t ASalesID, const std::string& ACaption,
                                 const std::string& ALanguage, const TReportQueryFilter& AFilter) {
  const TTexts& texts = ALanguage == "English" ? kEnglish : kGerman;
  db::Database& database = AHost.Database();
  const db::TSchemaItem* positions_schema = AHost.Schema().FindSchema("sales_positions");
  if (!positions_schema) throw Exception("report: the schema has no table sales_positions");

  std::string number_text, title, customer;
  TDateTime date = MinDateTime;
  double total = 0, total_incl = 0, vat = 0;
  bool billed = false;
  std::vector<TPosition> positions;
  // The calculation's VAT totals per rate; those at the top of the tree are the document's.
  std::vector<TPosition> vat_totals;
  {
    // Header and positions are read under one hold of the mutex, so no thread that respects it can
    // change the document between the two. The hold ends with the block, before the report queries
    // below take their own locks.
    std::lock_guard lock(database.Mutex());
    TScopedStatement header(database,
                            "SELECT s.salesnumber, s.title, a.name, s.creadate, s.saletotalin, s.saletotalinincl, "
                            "s.totalsalevatamount, s.saletotaloffer, s.saletotalofferincl, s.totaloffervatamount, "
                            "s.saletype, s.pricetotbilled, s.pricetotbilledincl, s.totalbilledvatamount "
                            "FROM sales_sales s LEFT JOIN adresses a ON a.id = s.customerid WHERE s.id = ?",
                            {IntValue(ASalesID)});
    if (!header.Step()) throw Exception("report: there is no sales document with id " + std::to_string(ASalesID));
    number_text = VarToStr(header.Column(0));
    title = VarToStr(header.Column(1));
    customer = VarToStr(header.Column(2));
    date = VarToDateTimeDef(header.Column(3), MinDateTime);
    total = VarToFloatDef(header.Column(4), 0);
    total_incl = VarToFloatDef(header.Column(5), 0);
    vat = VarToFloatDef(header.Column(6), 0);
    // A bill prints what it charges.
    billed = VarToIntDef(header.Column(10), 0) == stBill;
    // The three foot amounts come from the same source: the billed columns for a bill, else the
    // sale columns, else the offer columns if both sale totals are 0. An order with sale totals of
    // 0 and an offer of 100.00 net thus prints 100.00.
    if (billed) {
      total = VarToFloatDef(header.Column(11), 0);
      total_incl = VarToFloatDef(header.Column(12), 0);
      vat = VarToFloatDef(header.Column(13), 0);
    } else if (total == 0 && total_incl == 0) {
      total = VarToFloatDef(header.Column(7), 0);
      total_incl = VarToFloatDef(header.Column(8), 0);
      vat = VarToFloatDef(header.Column(9), 0);
    }
    TScopedStatement rows(
        database,
        "SELECT id, parentposid, posno, descr, articletype, amount, pricesale, pricetotsale, "
        "pricetotsaleincl, taxrate, taxamountsale, pricetotbilled, pricetotbilledincl, taxamountbilled "
        "FROM " +
            db::QuoteIdentifier(positions_schema->TableName()) + " WHERE salesid = ? ORDER BY intposno, id",
        {IntValue(ASalesID)});
    while (rows.Step()) {
      TPosition p;
      p.ID = rows.ColumnInt64(0);
      p.ParentID = VarToIntDef(rows.Column(1), 0);
      p.Number = VarToStr(rows.Column(2));
      p.Title = VarToStr(rows.Column(3));
      p.Type = static_cast<int32_t>(VarToIntDef(rows.Column(4), 0));
      p.Amount = VarToFloatDef(rows.Column(5), 0);
      p.UnitPrice = VarToFloatDef(rows.Column(6), 0);
      p.Total = VarToFloatDef(rows.Column(7), 0);
      p.TotalIncl = VarToFloatDef(rows.Column(8), 0);
      p.Rate = VarToFloatDef(rows.Column(9), 0);
      p.Tax = VarToFloatDef(rows.Column(10), 0);
      if (billed) {
        p.Total = VarToFloatDef(rows.Column(11), 0);
        p.TotalIncl = VarToFloatDef(rows.Column(12), 0);
        p.Tax = VarToFloatDef(rows.Column(13), 0);
      }
      if (p.Type == kVATTotalType)
        vat_totals.push_back(std::move(p));
      else
        positions.push_back(std::move(p));
    }
  }

  std::string company, parent_orders;
  if (AFilter) {
    // A template prints the first company it is given.
    company = query_texts(AHost, "adresses", "Company", "Company", "name", 1, "", AFilter);
    if (billed)
      parent_orders =
          query_texts(AHost, "sales_sales", "ParentOrder", "ParentOrderBill", "salesnumber", 10, ", ...", AFilter);
  }

  std::map<int64_t, size_t> by_id;
  for (size_t i = 0; i < positions.size(); ++i) by_id[positions[i].ID] = i;
  std::vector<size_t> roots;
  // Rows are visited in query order, so roots and children keep it. With ids 10, 11 (parent 10)
  // and 12 (parent 99, not among the positions), 10 and 12 become roots and 11 goes below 10. A
  // row naming itself as parent is a root too.
  for (size_t i = 0; i < positions.size(); ++i) {
    auto parent = by_id.find(positions[i].ParentID);
    if (parent == by_id.end() || parent->second == i)
      roots.push_back(i);
    else
      positions[parent->second].Children.push_back(i);
  }
  // A row whose parent chain loops is reached from no root: list it at the top.
  std::vector<bool> reached(positions.size(), false);
  std::vector<size_t> stack(roots.begin(), roots.end());
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    if (reached[i]) continue;
    reached[i] = true;
    for (size_t child : positions[i].Children) stack.push_back(child);
  }
  for (size_t i = 0; i < positions.size(); ++i)
    if (!reached[i]) {
      // Rows hanging below a loop are unreached as well, and each is listed on its own. Dropping
      // the children keeps print_rows from running round the loop and from printing a row twice.
      positions[i].Children.clear();
      roots.push_back(i);
    }

  // Highest rate first; the pair is net amount and tax. Two top rows at 19 with 100.00 and 50.00
  // net and 19.00 and 9.50 tax make one line: 28.50 on 150.00. A VAT total whose parent is a
  // position is left out.
  std::map<double, std::pair<double, double>, std::greater<>> rates;
  for (const TPosition& p : vat_totals)
    if (!by_id.count(p.ParentID)) {
      rates[p.Rate].first += p.Total;
      rates[p.Rate].second += p.Tax;
    }

  std::ostringstream html;
  const std::string heading = ACaption + (number_text.empty() ? "" : " " + number_text);
  html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << escape(heading) << "</title>\n"
       << "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
          "td,th{padding:.2em .6em;border-bottom:1px solid #ddd}th{text-align:left}.n{text-align:right}"
          "tfoot td{font-weight:bold}</style></head><body>\n"
       << "<h1>" << escape(heading) << "</h1>\n<table class=\"header\">\n";
  if (!company.empty()) html << "<tr><th>" << texts.Company << "</th><td>" << escape(company) << "</td></tr>\n";
  html << "<tr><th>" << texts.Document << "</th><td>" << escape(title) << "</td></tr>\n"
       << "<tr><th>" << texts.Number << "</th><td>" << escape(number_text) << "</td></tr>\n"
       << "<tr><th>" << texts.Customer << "</th><td>" << escape(customer) << "</td></tr>\n";
  if (!parent_orders.empty())
    html << "<tr><th>" << texts.ForOrder << "</th><td>" << escape(parent_orders) << "</td></tr>\n";
  html << "<tr><th>" << texts.Date << "</th><td>" << (IsDateSet(date) ? DateTimeToISO(date).substr(0, 10) : "")
       << "</td></tr>\n</table>\n<table class=\"positions\">\n<thead><tr><th>" << texts.Pos << "</th><th>"
       << texts.Description << "</th><th class=\"n\">" << texts.Amount << "</th><th class=\"n\">" << texts.UnitPrice
       << "</th><th class=\"n\">" << texts.TotalExcl << "</th><th class=\"n\">" << texts.TotalIncl
       << "</th></tr></thead>\n<tbody>\n";
  for (size_t root : roots) print_rows(positions, root, 0, html);
  html << "</tbody>\n<tfoot><tr><td></td><td>" << texts.Total << "</td><td></td><td></td><td class=\"n\">"
       << money(total) << "</td><td class=\"n\">" << money(total_incl) << "</td></tr>\n";
  for (const auto& [rate, amounts] : rates)
    html << "<tr class=\"vat\"><td></td><td>" << escape(format(texts.VATOf, number(rate), money(amounts.first)))
         << "</td><td></td><td></td><td></td><td class=\"n\">" << money(amounts.second) << "</td></tr>\n";
  html << "<tr><td></td><td>" << texts.VAT << "</td><td></td><td></td><td></td><td class=\"n\">" << money(vat)
       << "</td></tr>\n</tfoot>\n</table>\n</body></html>\n";

  const fs::path folder = AHost.OutputFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Exception("report: cannot create the output folder " + folder.string() + ": " + ec.message());
  const std::string stem = safe_name(ACaption) + "-" + std::to_string(ASalesID);
  fs::path file;
  // Takes the first free number: with -1 and -2 present, the file ends in -3.html.
  for (int i = 1;; ++i) {
    file = folder / (stem + "-" + std::to_string(i) + ".html");
    if (!fs::exists(file, ec)) break;
  }
  std::ofstream out(file, std::ios::binary);
  out << html.str();
  // Closing flushes the buffer, so the check after it also catches a write that fails only now, as
  // well as a file that could not be opened.
  out.close();
  if (!out) throw Exception("report: cannot write " + file.string());
  return file.string();
}

// The file must exist before AddFile is given its path, and the link needs the document id AddFile
// answers. If either call throws, the HTML file stays in the output folder.
std::string PrintSalesReport(THostContext& AHost, int64_t ASalesID, const std::string& ACaption,
                             const std::string& AReportIdent) {
  const std::string file = WriteSalesReportHTML(AHost, ASalesID, ACaption, AHost.Plugins().Language());
  TDocAdminPlugin docs(nullptr, nullptr);
  const int64_t document = docs.AddFile(file, ACaption, AReportIdent);
  docs.AddRessourceLink("ORDER", document, ASalesID);
  return file;
}

}  // namespace qx
