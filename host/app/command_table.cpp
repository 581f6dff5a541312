/*
 * Holds the table of the program's commands and the small functions that connect each entry to the
 * code doing the work. An entry ties a command's name, usage line and help texts to a run
 * function; that function takes the parsed TCommandCall, fetches arguments by name, converts ids
 * to numbers and returns the exit code of the Run function it calls. The names used for fetching
 * must match those in the table to the letter, because TCommandCall::Value answers an unknown name
 * with an empty string and no error. Ids and numbers that do not parse raise EUsageError before
 * the command's work begins.
 */
#include <charconv>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "commands.h"
#include "reaction_commands.h"

namespace qx::app {

namespace {

// modules and demo list every module; a failed one is named in that list.
int report_module_failure(TCommandCall& ACall, int ARC) {
  // The list is written to Out and the hint to Err, which are buffered apart; flushing first keeps
  // the hint behind the list it points to when both reach one terminal. The exit code passes
  // through unchanged.
  ACall.Out.flush();
  if (ARC != 0) ACall.Err << "qxhost: a module failed; the list above gives its file and the reason\n";
  return ARC;
}

// The sample orders are stored only after a successful init, as they need the database it sets up;
// a failed init returns its own code and skips them.
int run_init(TCommandCall& ACall) {
  const int rc = RunInit(ACall.Options, ACall.Out);
  if (rc != 0 || !ACall.Flag("--subscription-orders")) return rc;
  return SeedSubscriptionOrders(ACall.Options, ACall.Out);
}
// RunModules is evaluated as an argument, so it has finished writing its list before
// report_module_failure flushes and adds the hint.
int run_modules(TCommandCall& ACall) {
  return report_module_failure(ACall, RunModules(ACall.Options, ACall.Flag("--json"), ACall.Out));
}
int run_settings_get(TCommandCall& ACall) {
  return RunSettingsGet(ACall.Options, ACall.Value("SECTION"), ACall.Value("KEY"), ACall.Flag("--json"), ACall.Out,
                        ACall.Err);
}
int run_settings_set(TCommandCall& ACall) {
  return RunSettingsSet(ACall.Options, ACall.Value("SECTION"), ACall.Value("KEY"), ACall.Value("VALUE"), ACall.Out);
}
// In is handed on because FILE may be "-" for standard input; telling the two apart is left to
// RunCalc.
int run_calc(TCommandCall& ACall) {
  return RunCalc(ACall.Options, ACall.Value("FILE"), ACall.Flag("--full"), ACall.In, ACall.Out);
}
// The id is parsed while the arguments are evaluated, so a bad one throws before RunShow is
// entered.
int run_show(TCommandCall& ACall) {
  return RunShow(ACall.Options, ParseDocumentID(ACall.Value("ID"), "ID"), ACall.Flag("--json"), ACall.Out, ACall.Err);
}
int run_check(TCommandCall& ACall) {
  // 0 tells RunCheck to check the whole database. ParseDocumentID refuses a typed 0, so "check 0"
  // is a usage error and does not turn into a full check; the same holds for "check --repair 0",
  // which would otherwise clear placeholders everywhere.
  const int64_t id = ACall.Has("ID") ? ParseDocumentID(ACall.Value("ID"), "ID") : 0;
  return RunCheck(ACall.Options, id, ACall.Flag("--repair"), ACall.Flag("--json"), ACall.Out);
}
int run_create(TCommandCall& ACall) { return RunCreate(ACall.Options, ACall.Value("FILE"), ACall.In, ACall.Out); }
int run_list(TCommandCall& ACall) {
  // Both filters are 0 when left out. Has is asked first because ParseDocumentID would reject the
  // empty string that Value gives for a missing option.
  const int64_t process = ACall.Has("--process") ? ParseDocumentID(ACall.Value("--process"), "--process") : 0;
  const int64_t phase = ACall.Has("--phase") ? ParseDocumentID(ACall.Value("--phase"), "--phase") : 0;
  return RunList(ACall.Options, process, phase, ACall.Flag("--json"), ACall.Out);
}
int run_delete(TCommandCall& ACall) {
  return RunDelete(ACall.Options, ParseDocumentID(ACall.Value("ID"), "ID"), ACall.Out, ACall.Err);
}
// TABLE is passed on as typed; only the id is checked at this point.
int run_rest_detail(TCommandCall& ACall) {
  return RunRestDetail(ACall.Options, ACall.Value("TABLE"), ParseDocumentID(ACall.Value("ID"), "ID"),
                       ACall.Flag("--json"), ACall.Out, ACall.Err);
}
// As in run_list, 0 stands for a filter left out and cannot be typed.
int run_functions(TCommandCall& ACall) {
  const int64_t process = ACall.Has("--process") ? ParseDocumentID(ACall.Value("--process"), "--process") : 0;
  return RunFunctions(ACall.Options, process, ACall.Flag("--json"), ACall.Out);
}
// FUNCTION may be an identifier or a caption and is not resolved here. The date and the preset
// travel as text, empty when left out, which is how RunProcess learns that none was given.
int run_process(TCommandCall& ACall) {
  return RunProcess(ACall.Options, ParseDocumentID(ACall.Value("ID"), "ID"), ACall.Value("FUNCTION"),
                    ACall.Value("--date"), ACall.Value("--deliver"), ACall.Flag("--json"), ACall.Out, ACall.Err);
}
// ID is optional here: left out, it becomes 0, and the list is not limited to one document.
int run_deliveries(TCommandCall& ACall) {
  const int64_t id = ACall.Has("ID") ? ParseDocumentID(ACall.Value("ID"), "ID") : 0;
  return RunDeliveries(ACall.Options, id, ACall.Flag("--json"), ACall.Out);
}
// Only ORDER_ID is converted. The payment term, though an id too, goes on as text like the date
// and the preset, so that an empty string can stand for the default; an empty FUNCTION likewise
// asks for the process's bill function.
int run_bill(TCommandCall& ACall) {
  return RunBill(ACall.Options, ParseDocumentID(ACall.Value("ORDER_ID"), "ORDER_ID"), ACall.Value("FUNCTION"),
                 ACall.Value("--date"), ACall.Value("--payment-term"), ACall.Value("--deliver"), ACall.Flag("--json"),
                 ACall.Out, ACall.Err);
}
int run_bills(TCommandCall& ACall) {
  const int64_t order = ACall.Has("--order") ? ParseDocumentID(ACall.Value("--order"), "--order") : 0;
  return RunBills(ACall.Options, order, ACall.Flag("--open"), ACall.Flag("--json"), ACall.Out);
}
// Shares RunBillEvent with run_bill_delete; the bool chooses between them, false for paid and true
// for delete. Swapping it would delete a bill that was meant to be marked paid.
int run_bill_paid(TCommandCall& ACall) {
  return RunBillEvent(ACall.Options, ParseDocumentID(ACall.Value("BILL_ID"), "BILL_ID"), false, ACall.Value("--date"),
                      ACall.Out, ACall.Err);
}
// The date is empty because this command takes none.
int run_bill_delete(TCommandCall& ACall) {
  return RunBillEvent(ACall.Options, ParseDocumentID(ACall.Value("BILL_ID"), "BILL_ID"), true, "", ACall.Out,
                      ACall.Err);
}
int run_subscriptions_list(TCommandCall& ACall) {
  return RunSubscriptionsList(ACall.Options, ACall.Value("--due"), ACall.Flag("--json"), ACall.Out);
}
// --order may be repeated, so its values are gathered in Lists and not in Values. They are handed
// on as gathered, without going through ParseDocumentID here.
int run_subscriptions_bill(TCommandCall& ACall) {
  return RunSubscriptionsBill(ACall.Options, ACall.Value("--until"), ACall.Value("--bill-date"), ACall.Lists["--order"],
                              ACall.Out, ACall.Err);
}
// "FIELD=VALUE" is the literal name of the repeatable argument in the table, not a pattern. Each
// item is still unsplit, such as "title=New", when RunSet receives it.
int run_set(TCommandCall& ACall) {
  return RunSet(ACall.Options, ParseDocumentID(ACall.Value("ID"), "ID"), ACall.Lists["FIELD=VALUE"],
                ACall.Flag("--json"), ACall.Out, ACall.Err);
}
// POSITION_UID may be a global UID or an id, so it cannot go through ParseDocumentID. Dates and
// price are passed as text, because an empty one has a meaning of its own: no date, or an
// unchanged price.
int run_supplier_notify(TCommandCall& ACall) {
  return RunSupplierNotify(ACall.Options, ACall.Value("POSITION_UID"), ACall.Value("--ordered"),
                           ACall.Value("--confirmed"), ACall.Value("--shipped"), ACall.Value("--price"),
                           ACall.Flag("--json"), ACall.Out, ACall.Err);
}
int run_workflows(TCommandCall& ACall) { return RunWorkflows(ACall.Options, ACall.Flag("--json"), ACall.Out); }
// ACTION comes first on the command line and in the call, before the document's id, the reverse of
// run_process.
int run_workflow_run(TCommandCall& ACall) {
  return RunWorkflowRun(ACall.Options, ACall.Value("ACTION"), ParseDocumentID(ACall.Value("ID"), "ID"),
                        ACall.Flag("--json"), ACall.Out, ACall.Err);
}
// Like run_modules, the demo lists the modules itself, so a failure gets the same closing hint.
int run_demo(TCommandCall& ACall) { return report_module_failure(ACall, RunDemo(ACall.Options, ACall.Out)); }
int run_test_writer(TCommandCall& ACall) {
  // The seed is parsed here and not by ParseDocumentID, because 0 is a valid seed and the unsigned
  // type reaches beyond the largest int64_t.
  uint64_t seed = 0;
  const std::string& text = ACall.Value("SEED");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
  // from_chars stops at the first character that does not fit, so the end has to be compared as
  // well: "12x" reads 12 without an error but leaves the x over.
  if (ec != std::errc() || end != text.data() + text.size())
    throw EUsageError("SEED: '" + text + "' is not a whole number");
  // 0 when left out, meaning no limit on the rounds. ParseDocumentID serves here as a parser for
  // any positive whole number.
  const int64_t rounds = ACall.Has("ROUNDS") ? ParseDocumentID(ACall.Value("ROUNDS"), "ROUNDS") : 0;
  return RunTestWriter(ACall.Options, seed, rounds, ACall.Flag("--bills"), ACall.Out);
}

}  // namespace

// Looks the name up without inserting it. An argument left out and one given as an empty string
// look the same to the caller, so code that must tell them apart asks Has first.
const std::string& TCommandCall::Value(const std::string& AName) const {
  // Static, because the method returns a reference, which must outlive the call even when the name
  // is not found.
  static const std::string kNone;
  auto it = Values.find(AName);
  return it == Values.end() ? kNone : it->second;
}

// The table is built on the first call and shared from then on; a function-local static is
// initialised once, even with several threads, so the returned reference stays valid until the
// program ends.
const std::vector<TCommand>& Commands() {
  // In an argument's entry, true in third place marks one that may be left out, the fourth value
  // is the placeholder shown for an option's value, and true in fifth place marks a repeatable
  // one, read from Lists. A new argument needs its entry here and a matching fetch in the run
  // function.
  static const std::vector<TCommand> kCommands = {
      {"init",
       "init [--subscription-orders]",
       "create or upgrade the database and seed a working configuration; remove abandoned placeholders",
       {{"--subscription-orders", "also store three sample subscription orders once (needs the module libraries)"}},
       run_init},
      {"modules",
       "modules [--json]",
       "load the module libraries, run their life cycle and show their state",
       {{"--json", "print the result as JSON"}},
       run_modules},
      {"settings get",
       "settings get SECTION KEY [--json]",
       "print the value of SECTION KEY",
       {{"SECTION", "section"}, {"KEY", "key"}, {"--json", "print it as JSON"}},
       run_settings_get},
      {"settings set",
       "settings set SECTION KEY VALUE",
       "store VALUE under SECTION KEY",
       {{"SECTION", "section"}, {"KEY", "key"}, {"VALUE", "value"}},
       run_settings_set},
      {"calc",
       "calc FILE [--full]",
       "compute a sales document given as JSON, store nothing, print every field",
       {{"FILE", "the document as JSON (- reads standard input)"},
        {"--full", "build the tree under calculation locks, then recalculate it in full"}},
       run_calc},
      {"show",
       "show ID [--json]",
       "show a stored sales document as a tree with its totals",
       {{"ID", "the document's id"}, {"--json", "print it in the format of calc's output"}},
       run_show},
      {"check",
       "check [ID] [--repair] [--json]",
       "check the database and its sales documents; exit code 1 when anything is wrong",
       {{"ID", "check only this document (the file's integrity check runs in any case)", true},
        {"--repair", "remove abandoned placeholders (no positions, untouched for a day) and give their numbers back"},
        {"--json", "print the findings as JSON"}},
       run_check},
      {"create",
       "create FILE",
       "store a sales document given as JSON (calc's format) as a new order; print its id and number",
       {{"FILE", "the document as JSON (- reads standard input)"}},
       run_create},
      {"list",
       "list [--process ID] [--phase ID] [--json]",
       "list the stored sales documents: id, number, title, process, phase and totals",
       {{"--process", "only the documents of this sales process", false, "ID"},
        {"--phase", "only the documents in this phase", false, "ID"},
        {"--json", "print the list as JSON"}},
       run_list},
      {"delete",
       "delete ID",
       "delete a stored sales document with its positions, detail records, child documents and bookings; a "
       "registered bill and an order with bills are refused (bill-delete takes a bill back)",
       {{"ID", "the document's id"}},
       run_delete},
      {"rest-detail",
       "rest-detail TABLE ID [--json]",
       "print what the REST interface answers for a record with its details (TABLE: sales_sales)",
       {{"TABLE", "the table, sales_sales"}, {"ID", "the record's id"}, {"--json", "print the answer as JSON"}},
       run_rest_detail},
      {"functions",
       "functions [--process ID] [--json]",
       "list the sales functions of every process: kind, target phase and rule, dates, stock mode",
       {{"--process", "only the functions of this sales process", false, "ID"}, {"--json", "print the list as JSON"}},
       run_functions},
      {"process",
       "process ID FUNCTION [--date DATE] [--deliver PRESET] [--json]",
       "run a sales function on a stored document and show what it changed",
       {{"ID", "the document's id"},
        {"FUNCTION", "the function's identifier or caption"},
        {"--date", "the process date (2024-05-31 or 2024-05-31T10:30:00); default: now", false, "DATE"},
        {"--deliver", "deliver the report of a report-for-delivery function with this preset (-: the address's own)",
         false, "PRESET"},
        {"--json", "print the changes as JSON"}},
       run_process},
      {"deliveries",
       "deliveries [ID] [--json]",
       "list the deliveries the CRM made: recipient, preset, subject, file and document",
       {{"ID", "only the deliveries of this sales document", true}, {"--json", "print the list as JSON"}},
       run_deliveries},
      {"bill",
       "bill ORDER_ID [FUNCTION] [--date DATE] [--payment-term ID] [--deliver PRESET] [--json]",
       "make and save a bill of an order and show its number, totals and the billed share of the order",
       {{"ORDER_ID", "the order's id"},
        {"FUNCTION", "the bill function's identifier or caption; default: the process's bill function", true},
        {"--date", "the bill date (2024-05-31); default: today", false, "DATE"},
        {"--payment-term", "the payment term (bill_paymentterms id); default: the default term", false, "ID"},
        {"--deliver",
         "deliver the bill through the CRM with this delivery preset (its identifier; - for the one the bill "
         "address defines for the bill function)",
         false, "PRESET"},
        {"--json", "print the bill as JSON"}},
       run_bill},
      {"bills",
       "bills [--order ID] [--open] [--json]",
       "list the bill administration's bills: number, order, date, due date, amount, paid state",
       {{"--order", "only the bills of this order", false, "ID"},
        {"--open", "only the bills not paid yet"},
        {"--json", "print the list as JSON"}},
       run_bills},
      {"bill-paid",
       "bill-paid BILL_ID [--date DATE]",
       "mark a bill paid in the bill administration and show what the order's reaction changed",
       {{"BILL_ID", "the bill's id in bill_list"},
        {"--date", "the paid date (2024-05-31); default: today; - clears the payment", false, "DATE"}},
       run_bill_paid},
      {"bill-delete",
       "bill-delete BILL_ID",
       "delete a bill in the bill administration; the order gives back what it billed",
       {{"BILL_ID", "the bill's id in bill_list"}},
       run_bill_delete},
      {"subscriptions list",
       "subscriptions list [--due DATE] [--json]",
       "list the subscription orders: type, start, quit, next period, next bill date, paid-to and end",
       {{"--due", "only those whose next bill is due on this date (2024-05-31)", false, "DATE"},
        {"--json", "print the list as JSON"}},
       run_subscriptions_list},
      {"subscriptions bill",
       "subscriptions bill --until DATE [--bill-date DATE] [--order ID]...",
       "bill every subscription period due until DATE; a second run with the same date bills nothing",
       {{"--until", "bill the periods whose bill is due on or before this date (2024-05-31)", false, "DATE"},
        {"--bill-date", "the date of the bills (2024-05-31); default: today", false, "DATE"},
        {"--order", "only this subscription order (repeatable)", false, "ID", true}},
       run_subscriptions_bill},
      {"set",
       "set ID FIELD=VALUE... [--json]",
       "write header fields of a stored document as an edit would, save, and show what the reactions changed",
       {{"ID", "the document's id"},
        {"FIELD=VALUE", "a header field and its value (empty: none); dates as 2024-05-31", false, "", true},
        {"--json", "print the changes as JSON"}},
       run_set},
      {"supplier-notify",
       "supplier-notify POSITION_UID [--ordered DATE] [--confirmed DATE] [--shipped DATE] [--price P] [--json]",
       "report a supplier order's state for a position as the purchasing side would; show position and phase",
       {{"POSITION_UID", "the position's global UID (globalrecuid), or its id"},
        {"--ordered", "the date the supplier was ordered from; none when left out", false, "DATE"},
        {"--confirmed", "the ship date the supplier confirmed; none when left out", false, "DATE"},
        {"--shipped", "the date the supplier shipped; none when left out", false, "DATE"},
        {"--price", "the buy price excl. VAT in the document's currency; unchanged when left out", false, "P"},
        {"--json", "print the result as JSON"}},
       run_supplier_notify},
      {"workflows",
       "workflows [--json]",
       "list the workflow definitions and the tasks run with their log",
       {{"--json", "print the list as JSON"}},
       run_workflows},
      {"workflow run",
       "workflow run ACTION ID [--json]",
       "run one workflow action (a sales function) on a stored document as the workflow engine would",
       {{"ACTION", "the action's identifier or caption"},
        {"ID", "the document's id"},
        {"--json", "print the task as JSON"}},
       run_workflow_run},
      {"demo",
       "demo",
       "a short guided run on a fresh database: init, modules and an order made, shown, copied, processed and "
       "billed",
       {},
       run_demo},
      {"test-writer",
       "test-writer SEED [ROUNDS] [--bills]",
       "for the crash test: store, edit and delete orders in a loop until killed",
       {{"SEED", "seed of the random choices"},
        {"ROUNDS", "stop after this many rounds", true},
        {"--bills", "bill stored orders, pay and delete bills instead"}},
       run_test_writer,
       true},
  };
  return kCommands;
}

// Converts the text of an id, or of another positive number, and throws EUsageError with AArgument
// in front, so the user sees which argument was wrong. The result is at least 1, which leaves 0
// free for callers to mean "not given".
int64_t ParseDocumentID(const std::string& AText, const std::string& AArgument) {
  int64_t id = 0;
  const char* first = AText.data();
  const char* last = first + AText.size();
  // from_chars takes neither leading blanks nor a plus sign, so " 5" and "+5" are refused.
  auto [end, ec] = std::from_chars(first, last, id);
  // Tested before the range, so that text with something left over is called no number at all:
  // "12x" and "99999999999999999999x" both end up here.
  if (AText.empty() || end != last || ec == std::errc::invalid_argument)
    throw EUsageError(AArgument + ": '" + AText + "' is not a whole number");
  // "-5" and "0" parse well and fail on id <= 0. "99999999999999999999" is made of digits only but
  // does not fit into int64_t; from_chars reports that as result_out_of_range and leaves id at 0.
  if (ec == std::errc::result_out_of_range || id <= 0)
    throw EUsageError(AArgument + ": " + AText + " is out of range (1 to " +
                      std::to_string(std::numeric_limits<int64_t>::max()) + ")");
  return id;
}

}  // namespace qx::app
