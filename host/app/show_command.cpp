/*
 * Shows one stored sales document, as JSON or as a column-aligned position tree with totals, VAT
 * per rate and billing state. RunShow drives it: it checks the header row, collects the cut-off
 * positions, starts the modules, loads the document and turns it into one ordered JSON value.
 * AddBillsToJson extends that value before either kind of output, so the printing functions work
 * from JSON alone and make no database calls. Which money columns appear is settled once in
 * PrintDocument by picking a TDocumentSide, whose field names are then looked up in the header and
 * in the positions.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "db/database.h"
#include "host/exceptions.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

// Column widths in characters. The amount column has no constant: its 9 is written out in
// print_position, PrintDocument and PrintBilledShares, and the rule and label widths are sums that
// include it.
constexpr int kPosWidth = 6;
constexpr int kTextWidth = 36;
constexpr int kNumberWidth = 13;

// A missing field, a null and a text give 0.0, so callers can compare and divide without checking
// for the field first.
double number(const TOrderedJson& AValues, const char* AField) {
  auto it = AValues.find(AField);
  return it != AValues.end() && it->is_number() ? it->get<double>() : 0.0;
}
// Gives an empty string for a missing field and for a value that is no text; a number is not
// converted.
std::string text(const TOrderedJson& AValues, const char* AField) {
  auto it = AValues.find(AField);
  return it != AValues.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Characters, not bytes, of UTF-8 text.
size_t width(const std::string& AText) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: "Büro" has five bytes but
  // a width of 4.
  for (unsigned char c : AText)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
std::string fit(std::string AText, size_t AWidth) {
  if (width(AText) > AWidth) {
    std::string cut;
    size_t n = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(AText[i]);
      // The limit is tested only at the first byte of a character, so a multi-byte character is
      // copied whole or not at all.
      if ((c & 0xC0) != 0x80 && ++n > AWidth - 1) break;
      cut += AText[i];
    }
    AText = cut + "~";
  }
  return AText + std::string(AWidth - width(AText), ' ');
}
// Text wider than the column comes back uncut: a large figure pushes the line out of alignment
// rather than losing digits.
std::string right(const std::string& AText, int AWidth) {
  const size_t w = width(AText);
  return w >= static_cast<size_t>(AWidth) ? AText : std::string(AWidth - w, ' ') + AText;
}

std::string money(double AValue) {
  char buffer[64];
  // Negative zero also compares equal to 0 and is replaced, since printf would write it as
  // "-0.00".
  std::snprintf(buffer, sizeof buffer, "%.2f", AValue == 0 ? 0.0 : AValue);
  return buffer;
}
// "2", "1.5", "0.125".
std::string quantity(double AValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", AValue == 0 ? 0.0 : AValue);
  std::string s = buffer;
  while (s.back() == '0') s.pop_back();
  // The decimal point stops the loop above, so zeros before it stay: 10 goes from "10.000" to
  // "10." and then to "10".
  if (s.back() == '.') s.pop_back();
  return s;
}


// Writes one line for the position and then calls itself for the children one level deeper, which
// gives the tree order. The article type decides which figures are filled in; a figure left empty
// becomes a blank column.
void print_position(const TOrderedJson& APosition, const TDocumentSide& ASide, int ADepth, std::ostream& AOut) {
  const int64_t type =
      APosition.value("articletype", TOrderedJson(0)).is_number_integer() ? APosition["articletype"].get<int64_t>() : 0;
  // VAT totals are left out of the tree because PrintDocument lists them by rate under the totals.
  if (type == optVirtualVATTotal) return;
  std::string amount, unit_price, total, total_incl;
  // A discount's amount is a percentage and has no unit price. Groups, subtotals and text blocks
  // show neither amount nor unit price.
  if (type == optDiscount) {
    amount = quantity(number(APosition, ASide.Amount)) + " %";
  } else if (type != optOrganisationalGroup && type != optSubTotal && type != optTextBlock) {
    amount = quantity(number(APosition, ASide.Amount));
    unit_price = money(number(APosition, ASide.UnitPrice));
  }
  if (type != optTextBlock) {
    total = money(number(APosition, ASide.Total));
    total_incl = money(number(APosition, ASide.TotalIncl));
  }
  std::string line = fit(text(APosition, "posno"), kPosWidth);
  // The indent is part of the description column, so a deep position loses the end of its text
  // while its figures stay in line.
  const std::string description = std::string(2 * ADepth, ' ') + text(APosition, "descr");
  // A text block has no figures: its text may take the whole line.
  if (type == optTextBlock)
    line += description;
  else
    line += fit(description, kTextWidth) + right(amount, 9) + right(unit_price, kNumberWidth) +
            right(total, kNumberWidth) + right(total_incl, kNumberWidth);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  AOut << line << "\n";
  if (auto children = APosition.find("children"); children != APosition.end())
    for (const auto& child : *children) print_position(child, ASide, ADepth + 1, AOut);
}

// The bill_list rows AWhere selects (bound to AID), as show lists them.
TOrderedJson bill_list_rows(THostContext& AHost, const char* AWhere, int64_t AID) {
  TOrderedJson list = TOrderedJson::array();
  db::Database& database = AHost.Database();
  // Held until the function returns, so the statement is bound, stepped and reset without another
  // holder of this mutex coming in between.
  std::lock_guard lock(database.Mutex());
  // AWhere is pasted into the SQL, so it has to be a fixed condition containing ?1, as both
  // callers pass; only AID is bound. The inner SELECT finds the bill's own document: the lowest id
  // among the sales rows that carry this bill id and have the bill's order as parent. Without such
  // a row "document" becomes 0.
  db::Statement& st = database.Prepare(
      std::string("SELECT b.id, b.billnumber, b.salesid, b.title, b.billdate, b.duedate, b.amountincl, b.vatamount, "
                  "b.payed, b.payeddate, (SELECT s.id FROM sales_sales s WHERE s.billid = b.id AND s.parentsalesid = "
                  "b.salesid ORDER BY s.id LIMIT 1) FROM bill_list b WHERE ") +
      AWhere + " ORDER BY b.id");
  st.Bind(1, Variant(static_cast<long long>(AID)));
  // Keeps the first ten characters of the ISO text, the day. An unset date becomes null, which the
  // printing code tests with is_string() and shows as "-".
  auto date = [](const Variant& AValue) -> TOrderedJson {
    const TDateTime value = VarToDateTimeDef(AValue, MinDateTime);
    return IsDateSet(value) ? TOrderedJson(DateTimeToISO(DateOf(value)).substr(0, 10)) : TOrderedJson(nullptr);
  };
  while (st.Step())
    list.push_back({{"id", st.ColumnInt64(0)},
                    {"number", VarToIntDef(st.Column(1), 0)},
                    {"order", VarToIntDef(st.Column(2), 0)},
                    {"document", VarToIntDef(st.Column(10), 0)},
                    {"title", VarToStr(st.Column(3))},
                    {"date", date(st.Column(4))},
                    {"due", date(st.Column(5))},
                    {"amount_incl", VarToFloatDef(st.Column(6), 0.0)},
                    {"vat", VarToFloatDef(st.Column(7), 0.0)},
                    {"paid", VarToIntDef(st.Column(8), 0) != 0},
                    {"paid_date", date(st.Column(9))}});
  // Prepare returned a reference, so the statement lives on after this function and is not reset
  // by leaving it.
  st.Reset();
  return list;
}

// The positions that charge something, with their depth, in tree order.
void billable_positions(const TOrderedJson& APositions, int ADepth,
                        std::vector<std::pair<const TOrderedJson*, int>>& AOut) {
  for (const auto& position : APositions) {
    const int64_t type =
        position.value("articletype", TOrderedJson(0)).is_number_integer() ? position["articletype"].get<int64_t>() : 0;
    // Skipping a position here also skips whatever hangs beneath it.
    if (type == optVirtualVATTotal || type == optTextBlock) continue;
    // Stores pointers into APositions, so the document must stay alive and unchanged for as long
    // as AOut is used.
    AOut.emplace_back(&position, ADepth);
    if (auto children = position.find("children"); children != position.end())
      billable_positions(*children, ADepth + 1, AOut);
  }
}

const char* kind_of(int64_t ASaleType) {
  switch (ASaleType) {
    case stOrder:
    // The value of kPlaceholderSaleType, which a header keeps until its first save; one that is
    // shown anyway is called an order.
    case -2: return "order";
    case stBill: return "bill";
    case stTemplate: return "template";
    default: return "document";
  }
}

}  // namespace

// ADocument must have "header" and "positions", and the header a "saletype": operator[] on a const
// JSON value cannot add a missing key, and reading one that way is undefined.
void PrintDocument(const TOrderedJson& ADocument, std::ostream& AOut) {
  const TOrderedJson& header = ADocument["header"];
  const TOrderedJson& positions = ADocument["positions"];
  // One non-zero total is enough to count as ordered. If both are 0, the offered quantities and
  // prices are shown.
  const bool ordered = number(header, "saletotalin") != 0 || number(header, "saletotalinincl") != 0;
  const int64_t sale_type = header["saletype"].is_number_integer() ? header["saletype"].get<int64_t>() : 0;
  const auto bill = ADocument.find("bill");
  // A bill document that got no "bill" entry from AddBillsToJson is not treated as a bill here: it
  // shows the ordered or offered side and the header's own number.
  const bool is_bill = sale_type == stBill && bill != ADocument.end() && bill->is_object();
  // The view shows what a bill charges; of another document the ordered side when anything is
  // ordered, else the offered one.
  const TDocumentSide& side = is_bill ? kBilledSide : ordered ? kOrderedSide : kOfferedSide;
  const std::string number_text =
      is_bill ? std::to_string(bill->value("number", int64_t{0})) : text(header, "salesnumber");
  const std::string title = text(header, "title");
  AOut << kind_of(sale_type) << (number_text.empty() ? "" : " " + number_text)
       << (title.empty() ? "" : " \"" + title + "\"") << " (id " << header.value("id", TOrderedJson(0)).dump() << ", "
       << side.Caption << (is_bill ? " amounts)\n" : " quantities)\n");
  // "paid" needs both the flag and a payment date; otherwise the bill reads "open".
  if (is_bill) {
    const TOrderedJson& row = *bill;
    AOut << "bill " << row.value("id", int64_t{0}) << " of order " << row.value("order", int64_t{0}) << ", dated "
         << (row["date"].is_string() ? row["date"].get<std::string>() : "-") << ", due "
         << (row["due"].is_string() ? row["due"].get<std::string>() : "-") << ", "
         << (row.value("paid", false) && row["paid_date"].is_string() ? "paid " + row["paid_date"].get<std::string>()
                                                                      : std::string("open"))
         << "\n";
  }
  // 6 + 36 + 9 + 3 * 13 = 90 characters, the full width of the heading line.
  const std::string rule(kPosWidth + kTextWidth + 9 + 3 * kNumberWidth, '-');
  AOut << fit("Pos", kPosWidth) << fit("Description", kTextWidth) << right("Amount", 9)
       << right("Unit price", kNumberWidth) << right("Total excl.", kNumberWidth) << right("Total incl.", kNumberWidth)
       << "\n"
       << rule << "\n";
  for (const auto& position : positions) print_position(position, side, 0, AOut);
  AOut << rule << "\n";
  // Spans the columns up to and including the unit price, 64 characters, so the first figure after
  // a label stands under "Total excl." and the second under "Total incl.".
  const int label = kPosWidth + kTextWidth + 9 + kNumberWidth;
  AOut << fit("Total", label) << right(money(number(header, side.HeaderTotal)), kNumberWidth)
       << right(money(number(header, side.HeaderTotalIncl)), kNumberWidth) << "\n";
  // The VAT per rate, highest rate first: the VAT totals the calculation keeps at the top of the tree.
  std::vector<const TOrderedJson*> rates;
  for (const auto& position : positions)
    if (position["articletype"].is_number_integer() && position["articletype"].get<int64_t>() == optVirtualVATTotal)
      rates.push_back(&position);
  // Rates that compare equal keep their tree order, and a position without a numeric "taxrate"
  // sorts as 0.
  std::stable_sort(rates.begin(), rates.end(), [](const TOrderedJson* A, const TOrderedJson* B) {
    return number(*A, "taxrate") > number(*B, "taxrate");
  });
  for (const TOrderedJson* rate : rates) {
    const TOrderedJson& position = *rate;
    const std::string caption = text(position, "descr").empty() ? "no rate" : text(position, "descr");
    // The VAT position's total is the amount the tax is charged on, and its tax field is the VAT
    // itself, both taken from the chosen side.
    AOut << fit("  VAT " + caption + " of " + money(number(position, side.Total)), label)
         << right(money(number(position, side.Tax)), kNumberWidth) << "\n";
  }
  // Read from the header, not added up from the lines per rate above.
  AOut << fit("  VAT", label) << right(money(number(header, side.HeaderVAT)), kNumberWidth) << "\n";
}

// Neither key is added when no row is found; PrintDocument and PrintBilledShares decide by its
// presence what to show.
void AddBillsToJson(THostContext& AHost, TOrderedJson& ADocument) {
  const TOrderedJson& header = ADocument["header"];
  const int64_t id = header.value("id", TOrderedJson(0)).is_number_integer() ? header["id"].get<int64_t>() : 0;
  const int64_t sale_type = header["saletype"].is_number_integer() ? header["saletype"].get<int64_t>() : 0;
  if (sale_type == stBill) {
    const int64_t bill_id = header["billid"].is_number_integer() ? header["billid"].get<int64_t>() : 0;
    TOrderedJson rows = bill_list_rows(AHost, "b.id = ?1", bill_id);
    // An ordered_json object keeps its members in a vector, so adding a key can move them: the
    // header reference must not be used after this. The same holds for "bills" below.
    if (!rows.empty()) ADocument["bill"] = rows[0];
    return;
  }
  TOrderedJson rows = bill_list_rows(AHost, "b.salesid = ?1", id);
  if (!rows.empty()) ADocument["bills"] = std::move(rows);
}

void PrintBilledShares(const TOrderedJson& ADocument, std::ostream& AOut) {
  const auto bills = ADocument.find("bills");
  if (bills == ADocument.end() || bills->empty()) return;
  const TOrderedJson& header = ADocument["header"];
  // Both sums come from the order's header; the amounts of the listed bills are not added up here.
  const double total = number(header, "saletotalinincl"), billed = number(header, "pricetotbilledincl");
  char percent[32];
  // A total of 0 gives "0.0" and avoids the division. With 50 billed of 200 the text is "25.0".
  std::snprintf(percent, sizeof percent, "%.1f", total == 0 ? 0.0 : billed * 100 / total);
  AOut << "\nBills: " << money(billed) << " of " << money(total) << " incl. VAT billed (" << percent << " %)\n";
  for (const auto& bill : *bills) {
    AOut << "  bill " << bill.value("id", int64_t{0}) << "  number " << bill.value("number", int64_t{0}) << "  "
         << (bill["date"].is_string() ? bill["date"].get<std::string>() : "-") << "  due "
         << (bill["due"].is_string() ? bill["due"].get<std::string>() : "-") << "  "
         << right(money(number(bill, "amount_incl")), 10) << "  "
         << (bill.value("paid", false) && bill["paid_date"].is_string() ? "paid " + bill["paid_date"].get<std::string>()
                                                                        : std::string("open"))
         << "  \"" << text(bill, "title") << "\" (document " << bill.value("document", int64_t{0}) << ")\n";
  }
  AOut << "\n"
       << fit("Pos", kPosWidth) << fit("Billed of each position", kTextWidth) << right("Total incl.", kNumberWidth)
       << right("Billed incl.", kNumberWidth) << right("Billed", 9) << "\n";
  std::vector<std::pair<const TOrderedJson*, int>> positions;
  billable_positions(ADocument["positions"], 0, positions);
  for (const auto& [position, depth] : positions) {
    const double sale = number(*position, "pricetotsaleincl"), done = number(*position, "pricetotbilledincl");
    // The buffer is used again, this time with the percent sign inside. A position with a total of
    // 0 leaves the column blank, as the line below tests sale once more.
    std::snprintf(percent, sizeof percent, "%.1f %%", sale == 0 ? 0.0 : done * 100 / sale);
    std::string line = fit(text(*position, "posno"), kPosWidth) +
                       fit(std::string(2 * depth, ' ') + text(*position, "descr"), kTextWidth) +
                       right(money(sale), kNumberWidth) + right(money(done), kNumberWidth) +
                       right(sale == 0 ? "" : percent, 9);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    AOut << line << "\n";
  }
}

// Returns 0 only when the document was shown completely; an unknown id, a placeholder and a
// document with cut-off positions give 1.
int RunShow(const THostOptions& AOptions, int64_t AID, bool AJson, std::ostream& AOut, std::ostream& AErr) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  // Decided from the stored rows before a module is started, so these early returns have nothing
  // to shut down.
  switch (FindStoredDocument(*host, AID)) {
    case TStoredDocument::Missing: AErr << "qxhost: there is no sales document with id " << AID << "\n"; return 1;
    case TStoredDocument::Placeholder:
      AErr << "qxhost: id " << AID
           << " is a document still being created (a header without positions, never saved), not an order"
              " (qxhost check --repair removes it once it is a day old)\n";
      return 1;
    case TStoredDocument::Document: break;
  }
  // Found before the module loads the tree, which leaves out what it cannot hang in.
  const std::vector<TCutOffPosition> cut_off = CutOffPositions(*host, AID);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  int rc = 0;
  {
    // The inner block releases the sales instance and the module interface before
    // Plugins().Shutdown(), so neither is still held when the modules go down.
    TSalesModuleAccess module(*host, dir);
    IntfPtr<IZOKSalesItem> instance = module.NewInstance();
    if (!instance->Do_Load(AID)) {
      AErr << "qxhost: there is no sales document with id " << AID << "\n";
      // Sets the result instead of returning, so that the shutdown below still runs.
      rc = 1;
    } else {
      TOrderedJson document = DocumentToJson(*host, *instance);
      AddBillsToJson(*host, document);
      if (AJson) {
        AOut << document.dump(2) << "\n";
      } else {
        PrintDocument(document, AOut);
        PrintBilledShares(document, AOut);
      }
    }
  }
  host->Plugins().Shutdown();
  if (rc == 0 && !cut_off.empty()) {
    // Writes out the document first, so that the damage messages follow it when both streams end
    // in the same terminal.
    AOut.flush();
    for (const TCutOffPosition& position : cut_off)
      AErr << "qxhost: document " << AID << " is damaged: position " << position.ID
           << (position.Title.empty() ? "" : " \"" + position.Title + "\"") << " is not shown: " << position.Reason
           << (position.Below > 0 ? " (and " + std::to_string(position.Below) +
                                        (position.Below == 1 ? " position" : " positions") + " below it)"
                                  : "")
           << "\n";
    AErr << "qxhost: the document is shown without them; qxhost check " << AID << " lists the damage\n";
    // The document has been printed, but the exit code still tells a calling script that it is
    // incomplete.
    rc = 1;
  }
  return rc;
}

}  // namespace qx::app
