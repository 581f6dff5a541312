/*
 * Turns a stored sales document into a bill, marks a bill paid or unpaid or deletes it, and lists
 * bills from the bill_list table. The writing commands check their arguments first, then open a
 * scripted host and leave the change itself to the module's bill helper or the bill
 * administration. What they print is largely read back through SQL, so the output shows what was
 * stored. The SQL helpers hold the database mutex from preparing a statement to resetting it, and
 * bill_rows supplies the rows for the three commands. A malformed date raises EUsageError, while a
 * missing record or a refused change goes to the error stream with result 1.
 */
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

#include "commands.h"
#include "db/database.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/services/bill_client.h"
#include "host/services/sales_functions.h"
#include "host/string_data.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

std::string text(const TStringData& AText) { return StringDataToStr(AText, false); }

// Gives the date as the ten characters YYYY-MM-DD with the time of day dropped. A value that is no
// date falls back to MinDateTime, which counts as not set and gives an empty text, so an unpaid
// bill has an empty paid_date.
std::string date_text(const Variant& AValue) {
  const TDateTime date = VarToDateTimeDef(AValue, MinDateTime);
  return IsDateSet(date) ? DateTimeToISO(DateOf(date)).substr(0, 10) : "";
}

double float_value(const Variant& AValue) { return VarToFloatDef(AValue, 0.0); }

// Negative zero compares equal to 0 and is replaced by plain 0.0, as it would otherwise print as
// "-0.00". A text longer than the buffer is cut at 63 characters instead of overrunning it.
std::string amount(double AValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", AValue == 0 ? 0.0 : AValue);
  return buffer;
}

// The rows of bill_list (with the id of the bill document below the order), of one order or all,
// open ones only with AOpenOnly.
TOrderedJson bill_rows(THostContext& AHost, int64_t AOrderID, bool AOpenOnly, int64_t ABillID = 0) {
  TOrderedJson list = TOrderedJson::array();
  db::Database& database = AHost.Database();
  // The statement belongs to the database and is only borrowed by reference, so the lock must
  // cover binding, stepping and the reset.
  std::lock_guard lock(database.Mutex());
  // Each filter has a value that switches it off: 0 or less for the order and the bill, 0 for open
  // only. Order 0 with bill 17 gives just bill 17, but a bill id of 0 gives every bill, so a
  // caller after one bill must pass an id above 0. A NULL in payed counts as open. The subselect
  // takes the lowest id among the order's child documents carrying this bill; without one,
  // "document" is 0.
  db::Statement& st = database.Prepare(
      "SELECT b.id, b.billnumber, b.salesid, b.title, b.billdate, b.duedate, b.amountincl, b.vatamount, b.payed, "
      "b.payeddate, b.paymenttermid, b.paydiscount, b.billident, (SELECT s.id FROM sales_sales s WHERE s.billid = "
      "b.id AND s.parentsalesid = b.salesid ORDER BY s.id LIMIT 1) FROM bill_list b WHERE (?1 <= 0 OR b.salesid = "
      "?1) AND (?2 = 0 OR COALESCE(b.payed, 0) = 0) AND (?3 <= 0 OR b.id = ?3) ORDER BY b.id");
  st.Bind(1, Variant(static_cast<long long>(AOrderID)));
  st.Bind(2, Variant(AOpenOnly ? 1 : 0));
  st.Bind(3, Variant(static_cast<long long>(ABillID)));
  while (st.Step())
    list.push_back({{"id", st.ColumnInt64(0)},
                    {"number", VarToIntDef(st.Column(1), 0)},
                    {"order", VarToIntDef(st.Column(2), 0)},
                    {"document", VarToIntDef(st.Column(13), 0)},
                    {"title", VarToStr(st.Column(3))},
                    {"date", date_text(st.Column(4))},
                    {"due", date_text(st.Column(5))},
                    {"amount_incl", float_value(st.Column(6))},
                    {"vat", float_value(st.Column(7))},
                    {"paid", VarToIntDef(st.Column(8), 0) != 0},
                    {"paid_date", date_text(st.Column(9))},
                    {"payment_term", VarToIntDef(st.Column(10), 0)},
                    {"pay_discount", float_value(st.Column(11))},
                    {"function", VarToStr(st.Column(12))}});
  st.Reset();
  return list;
}

// The CRM's last delivery of bill document ADocument: preset, address and file.
TOrderedJson delivery_of(THostContext& AHost, int64_t ADocument) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  // The highest delivery id counts as the last one. The LEFT JOIN keeps a delivery whose preset
  // row no longer exists, where an inner join would drop it.
  db::Statement& st = database.Prepare(
      "SELECT p.identifier, d.addressid, d.filename FROM crm_deliveries d LEFT JOIN crm_deliverypresets p ON p.id = "
      "d.presetid WHERE d.recordid = ? AND d.tableident = 'sales_sales' ORDER BY d.id DESC LIMIT 1");
  st.Bind(1, Variant(static_cast<long long>(ADocument)));
  // Stays an empty object when the document has no delivery, so callers read its fields with
  // defaults.
  TOrderedJson delivery = TOrderedJson::object();
  if (st.Step())
    delivery = {{"preset", VarToStr(st.Column(0))},
                {"address", VarToIntDef(st.Column(1), 0)},
                {"file", VarToStr(st.Column(2))}};
  st.Reset();
  return delivery;
}

// Whether bill_paymentterms holds the term AID.
bool payment_term_exists(THostContext& AHost, int64_t AID) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT 1 FROM bill_paymentterms WHERE id = ?");
  st.Bind(1, Variant(static_cast<long long>(AID)));
  const bool found = st.Step();
  st.Reset();
  return found;
}

}  // namespace

// Bills document AID with one of its process's bill functions and reports the new bill with the
// order's billed share. Returns 0 when billed and 1 when something is missing or refused. An empty
// ADate, AFunction or APaymentTerm leaves that choice to the defaults; an empty ADeliverPreset
// means no delivery.
int RunBill(const THostOptions& AOptions, int64_t AID, const std::string& AFunction, const std::string& ADate,
            const std::string& APaymentTerm, const std::string& ADeliverPreset, bool AJson, std::ostream& AOut,
            std::ostream& AErr) {
  TDateTime bill_date = MinDateTime;
  if (!ADate.empty() && !TryISOToDateTime(ADate, bill_date))
    throw EUsageError("--date: '" + ADate + "' is not a date (2024-05-31)");
  const int64_t payment_term = APaymentTerm.empty() ? 0 : ParseDocumentID(APaymentTerm, "--payment-term");

  // Locals are destroyed in reverse order, so the document is let go before the module access, and
  // that before the host. Keep the declarations in this order.
  auto host = OpenScriptedHost(AOptions);
  // An unknown term would bill the whole order under it.
  if (payment_term > 0 && !payment_term_exists(*host, payment_term)) {
    AErr << "qxhost: --payment-term: there is no payment term " << payment_term << " in bill_paymentterms\n";
    return 1;
  }
  const std::string dir = ModulesDirOf(AOptions);
  TSalesModuleAccess module(*host, dir);
  IntfPtr<IZOKSalesItem> instance = LoadStoredDocument(*host, module, AID, AErr);
  if (!instance) return 1;
  const int64_t process_id = VarToIntDef(HeaderValue(*instance, "salesopyprocessid"), 0);
  ISalesProcessFunctions* catalogue = module.Sales().Get_SalesProcessFunctions();
  ISalesFunctions* functions = catalogue ? catalogue->Get_BySalesProcessID(process_id) : nullptr;
  std::string ident;
  // Takes the first bill function in catalogue order whose identifier or caption equals AFunction,
  // or simply the first bill function when AFunction is empty. With bill functions A and B, no
  // name picks A and the name B picks B. A missing catalogue or process list skips the loop and
  // ends in the message below.
  for (int32_t i = 0; functions && i < functions->Get_Count() && ident.empty(); ++i) {
    ISalesFunctionItem* item = functions->Get_Item(i);
    if (item->Get_ProcessesFunction() != spfBill) continue;
    if (AFunction.empty() || text(item->Get_Identifier()) == AFunction || text(item->Get_Caption()) == AFunction)
      ident = text(item->Get_Identifier());
  }
  if (ident.empty()) {
    AErr << "qxhost: process " << process_id << " of document " << AID << " has no bill function"
         << (AFunction.empty() ? "" : " '" + AFunction + "'") << "\n";
    return 1;
  }
  IntfPtr<ISalesBillHelper> helper = instance->Get_BillHelper();
  // Without a given date the helper keeps its own. The date is set before the bill is created, the
  // payment term between creating and saving.
  if (IsDateSet(bill_date)) helper->Set_BillDate(DateOf(bill_date));
  int64_t bill_id = 0;
  const bool deliver = !ADeliverPreset.empty();
  try {
    helper->Do_CreateBill(ident.c_str());
    if (payment_term > 0) helper->Set_PaymentTermID(payment_term);
    // A preset of "-" asks for delivery with an empty preset name, unlike an empty argument, which
    // asks for none. The call fills bill_id, which the read-back below depends on.
    if (!helper->Do_SaveBill(bill_id, deliver, StrToStringData(ADeliverPreset == "-" ? "" : ADeliverPreset), false)) {
      AErr << "qxhost: document " << AID << " was billed, but the CRM did not report the bill's delivery back: the "
           << "bill was deleted again\n";
      return 1;
    }
  } catch (const Exception& e) {
    AErr << "qxhost: document " << AID << " was not billed: " << e.what() << "\n";
    return 1;
  }
  const double total = VarToFloatDef(HeaderValue(*instance, "saletotalinincl"), 0.0);
  const double billed = VarToFloatDef(HeaderValue(*instance, "pricetotbilledincl"), 0.0);
  TOrderedJson rows = bill_rows(*host, 0, false, bill_id);
  TOrderedJson result = rows.empty() ? TOrderedJson::object() : rows[0];
  result["order_total_incl"] = total;
  result["order_billed_incl"] = billed;
  // An order total of 0 would divide by zero, so it reports 0 percent. With 50 billed of 200 the
  // result is 25.
  result["order_billed_percent"] = total == 0 ? 0.0 : billed * 100 / total;
  if (deliver) result["delivery"] = delivery_of(*host, result.value("document", int64_t{0}));
  if (AJson) {
    AOut << result.dump(2) << "\n";
    return 0;
  }
  AOut << "bill " << bill_id << " number " << result.value("number", 0) << " \"" << result.value("title", "")
       << "\" (document " << result.value("document", 0) << ")\n"
       << "  amount " << amount(result.value("amount_incl", 0.0)) << " incl. VAT, VAT "
       << amount(result.value("vat", 0.0)) << ", due " << result.value("due", "") << "\n"
       << "  order " << AID << ": " << amount(billed) << " of " << amount(total) << " billed\n";
  if (deliver) {
    // This may be the empty object when no delivery row was found, so the defaults print blanks
    // and address 0.
    const TOrderedJson& delivery = result["delivery"];
    AOut << "  delivered with preset \"" << delivery.value("preset", "") << "\" to address "
         << delivery.value("address", int64_t{0}) << ": " << delivery.value("file", "") << "\n";
  }
  return 0;
}

namespace {

// The bill administration of a started host; raises when there is none.
IntfPtr<IExtFuncPluginBillAdmin> bill_admin(THostContext& AHost) {
  // Both an absent function and one without this interface end as null here and raise below.
  IntfPtr<IExtFuncPluginBillAdmin> admin =
      Supports<IExtFuncPluginBillAdmin>(AHost.Plugins().Get_ExtFuncByIID(IExtFuncPluginBillAdmin::IID));
  if (!admin) throw Exception("the bill administration is not available");
  return admin;
}

// The order's phase and billed amount, for showing what a bill event changed.
std::pair<int64_t, double> order_state(THostContext& AHost, int64_t AOrderID) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT salesopyphaseid, pricetotbilledincl FROM sales_sales WHERE id = ?");
  st.Bind(1, Variant(static_cast<long long>(AOrderID)));
  // An order that is not found reports phase 0 and 0.0 billed instead of failing.
  std::pair<int64_t, double> state{0, 0.0};
  if (st.Step()) state = {VarToIntDef(st.Column(0), 0), float_value(st.Column(1))};
  st.Reset();
  return state;
}

}  // namespace

// Deletes bill ABillID or sets its payment date, then prints the order's billed amount and phase
// before and after. ADate is checked even when deleting, though only a payment uses it.
int RunBillEvent(const THostOptions& AOptions, int64_t ABillID, bool ADelete, const std::string& ADate,
                 std::ostream& AOut, std::ostream& AErr) {
  // An empty ADate means paid today, a date means paid on that day, and "-" becomes MinDateTime,
  // which clears the payment.
  TDateTime paid = DateOf(Now());
  if (!ADate.empty() && ADate != "-" && !TryISOToDateTime(ADate, paid))
    throw EUsageError("--date: '" + ADate + "' is not a date (2024-05-31, or - to clear the payment)");
  if (ADate == "-") paid = MinDateTime;
  auto host = OpenScriptedHost(AOptions);
  const std::string dir = ModulesDirOf(AOptions);
  // Read before the change, because the order id is needed for both states and a deleted bill
  // could no longer supply its number for the message.
  TOrderedJson rows = bill_rows(*host, 0, false, ABillID);
  if (rows.empty()) {
    AErr << "qxhost: there is no bill with id " << ABillID << " in bill_list\n";
    return 1;
  }
  const int64_t order = rows[0]["order"].get<int64_t>();
  const auto before = order_state(*host, order);
  // Fetched outside the try block, so a missing bill administration leaves this function as an
  // exception rather than as result 1.
  IntfPtr<IExtFuncPluginBillAdmin> admin = bill_admin(*host);
  try {
    if (ADelete)
      admin->Do_DeleteBill(ABillID);
    else
      admin->Do_SetBillPayed(ABillID, IsDateSet(paid) ? DateOf(paid) : MinDateTime);
  } catch (const Exception& e) {
    AErr << "qxhost: bill " << ABillID << " was not " << (ADelete ? "deleted" : "changed") << ": " << e.what() << "\n";
    return 1;
  }
  const auto after = order_state(*host, order);
  if (ADelete)
    AOut << "deleted bill " << ABillID << " (number " << rows[0]["number"].get<int64_t>() << ")\n";
  else if (IsDateSet(paid))
    AOut << "bill " << ABillID << " paid on " << date_text(Variant(paid)) << "\n";
  else
    AOut << "bill " << ABillID << " unpaid again\n";
  AOut << "  order " << order << ": billed " << amount(before.second) << " -> " << amount(after.second) << ", phase "
       << before.first << " -> " << after.first << "\n";
  return 0;
}

// Lists the bills of one order, or of all orders when AOrderID is 0 or less. It only queries the
// table, so a read-only host is enough and no modules are started here. JSON output is the bare
// array, empty when nothing matches; the text form ends with a count.
int RunBills(const THostOptions& AOptions, int64_t AOrderID, bool AOpenOnly, bool AJson, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  TOrderedJson list = bill_rows(*host, AOrderID, AOpenOnly);
  if (AJson) {
    AOut << list.dump(2) << "\n";
    return 0;
  }
  for (const TOrderedJson& b : list)
    AOut << "bill " << b["id"].get<int64_t>() << "  number " << b["number"].get<int64_t>() << "  order "
         << b["order"].get<int64_t>() << "  " << b["date"].get<std::string>() << "  due " << b["due"].get<std::string>()
         << "  " << amount(b["amount_incl"].get<double>()) << "  "
         << (b["paid"].get<bool>() ? "paid " + b["paid_date"].get<std::string>() : std::string("open")) << "  \""
         << b["title"].get<std::string>() << "\"\n";
  AOut << list.size() << (list.size() == 1 ? " bill" : " bills") << "\n";
  return 0;
}

}  // namespace qx::app
