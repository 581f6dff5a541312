/*
 * Runs the commands that edit a sales document or report supplier news about one of its positions,
 * and shows what the order module and the workflow engine did in response. The commands that cause
 * changes share one pattern: note the highest task id, make the change, wait until the engine is
 * idle, then list the tasks with a higher id. That order matters, because a task started before
 * the mark or still running at the end would be missing or incomplete in the report. Results are
 * collected as JSON first and then either dumped or printed as text. Database reads hold the
 * database's mutex.
 */
#include "reaction_commands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "calc_command.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/services/article_stock_notify.h"
#include "host/services/sales_functions.h"
#include "host/services/workflow.h"
#include "host/string_data.h"
#include "host/text.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"
#include "services/workflow_engine_stand_in.h"

namespace qx::app {

namespace {

// The order module's notifier on the article stock side.
constexpr const char* kOrderStockNotifier = "{252C547C-7F70-40F0-BD76-AB9075D81B29}";

// What the reactions to an edit keep up to date, in the order shown.
constexpr const char* kReactionFields[] = {"salesopyphaseid", "offerresponsetypeid", "salesopyweighting",
                                           "salesopyweightedamount", "offersuccessstate"};

std::string text(const TStringData& AText) { return StringDataToStr(AText, false); }

// Negative zero compares equal to 0 and is replaced by plain 0.0, so it prints as "0.00" and not
// as "-0.00".
std::string amount(double AValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", AValue == 0 ? 0.0 : AValue);
  return buffer;
}

// A value that does not convert falls back to MinDateTime, which counts as no date here and gives
// an empty text.
std::string date_text(const Variant& AValue) {
  const TDateTime date = VarToDateTimeDef(AValue, MinDateTime);
  return IsDateSet(date) ? DateTimeToISO(date) : "";
}

// Throws instead of returning null, so callers use the result unchecked. They fetch it before they
// change the document, so a missing engine stops them early.
IntfPtr<IExtFuncPluginWorkFlow> workflow_engine(THostContext& AHost) {
  IntfPtr<IExtFuncPluginWorkFlow> engine =
      Supports<IExtFuncPluginWorkFlow>(AHost.Plugins().Get_ExtFuncByIID(IExtFuncPluginWorkFlow::IID));
  if (!engine) throw Exception("the workflow engine is not running");
  return engine;
}

// The mark for tasks_after: tasks logged later get higher ids. An empty table gives 0, which
// tasks_after takes as "all".
int64_t last_task_id(THostContext& AHost) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT COALESCE(MAX(id), 0) FROM workflow_tasks");
  const int64_t id = st.Step() ? st.ColumnInt64(0) : 0;
  // Database hands out the statement by reference, so it lives on after this function. In SQLite a
  // SELECT that was not reset can keep its read transaction open, hence the reset after the single
  // step.
  st.Reset();
  return id;
}

// The tasks logged after AAfterID (all when 0) with their actions' log, oldest first.
TOrderedJson tasks_after(THostContext& AHost, int64_t AAfterID) {
  TOrderedJson tasks = TOrderedJson::array();
  db::Database& database = AHost.Database();
  // Held across both queries, so the tasks and their action logs are read as one piece. Callers
  // must have left their own locked block before calling.
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare(
      "SELECT id, runnumber, workflowident, state, message, environment, startdate FROM workflow_tasks WHERE id > ? "
      "ORDER BY id");
  st.Bind(1, Variant(static_cast<long long>(AAfterID)));
  while (st.Step())
    tasks.push_back({{"task", st.ColumnInt64(0)},
                     {"run", VarToIntDef(st.Column(1), 0)},
                     {"workflow", VarToStr(st.Column(2))},
                     {"state", VarToStr(st.Column(3))},
                     {"message", VarToStr(st.Column(4))},
                     {"environment", VarToStr(st.Column(5))},
                     {"started", date_text(st.Column(6))},
                     {"actions", TOrderedJson::array()}});
  // The task rows are read to the end and the statement is reset before the log query starts, so
  // the two never interleave.
  st.Reset();
  db::Statement& log = database.Prepare(
      "SELECT actionorder, actionident, state, message, (SELECT descr FROM sales_salesprocessfunctions f WHERE "
      "f.globalrecuid = l.actionident) FROM workflow_tasklog l WHERE taskid = ? ORDER BY actionorder, id");
  // One prepared statement serves all tasks. SQLite refuses to bind a statement that is still
  // being stepped, so the reset at the end of each round is what makes the next Bind possible.
  for (TOrderedJson& task : tasks) {
    log.Bind(1, Variant(static_cast<long long>(task["task"].get<int64_t>())));
    while (log.Step())
      task["actions"].push_back({{"order", VarToIntDef(log.Column(0), 0)},
                                 {"action", VarToStr(log.Column(1))},
                                 {"caption", VarToStr(log.Column(4))},
                                 {"state", VarToStr(log.Column(2))},
                                 {"log", VarToStr(log.Column(3))}});
    log.Reset();
  }
  return tasks;
}

// Expects the shape that tasks_after builds; a missing key or another value type would make get
// throw. A task without a workflow name was started for a single action, as RunWorkflowRun does.
void print_tasks(const TOrderedJson& ATasks, const std::string& AIndent, std::ostream& AOut) {
  for (const TOrderedJson& task : ATasks) {
    const std::string workflow = task["workflow"].get<std::string>();
    AOut << AIndent << "task " << task["task"].get<int64_t>() << " (run " << task["run"].get<int64_t>() << ") "
         << (workflow.empty() ? "of one action" : "of workflow " + workflow) << ": "
         << task["state"].get<std::string>();
    if (!task["message"].get<std::string>().empty()) AOut << " - " << task["message"].get<std::string>();
    AOut << "\n";
    for (const TOrderedJson& action : task["actions"]) {
      const std::string caption = action["caption"].get<std::string>();
      // The caption is preferred and put in quotes; without one the action's identifier is shown.
      // An action logged without a state is shown as "raised".
      AOut << AIndent << "  " << action["order"].get<int64_t>() << ". "
           << (caption.empty() ? action["action"].get<std::string>() : "\"" + caption + "\"") << ": "
           << (action["state"].get<std::string>().empty() ? "raised" : action["state"].get<std::string>()) << "\n";
      const std::string log = action["log"].get<std::string>();
      // Splits the log at line breaks so that each line gets the indent. For "a\nb" the rounds
      // take the ranges 0 to 1 and 2 to 3, then start is 4 and the loop ends. A trailing line
      // break adds no blank line, and an empty log prints nothing.
      size_t start = 0;
      while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        AOut << AIndent << "     " << log.substr(start, end - start) << "\n";
        start = end + 1;
      }
    }
  }
}

// AText as a value of a field of type AType; throws Exception naming the field when it does not
// fit. An empty text is Null.
Variant field_value(const std::string& AField, TQXFieldType AType, const std::string& AText) {
  // Comes before the switch, so "FIELD=" clears a field of any type, text fields included.
  if (AText.empty()) return Variant::Null();
  // Never returns, but has the return type Variant so that a case can write "return refuse(...)"
  // and end there.
  auto refuse = [&](const char* AWhat) -> Variant {
    throw Exception("sales_sales." + AField + ": '" + AText + "' is not " + AWhat);
  };
  switch (FieldTypeValueType(AType)) {
    case varInt64: {
      long long value = 0;
      // from_chars stops at the first character that does not fit, so the end has to be compared
      // too: "12x" reads 12 but leaves x and is refused. Leading blanks and a plus sign are
      // refused as well, and a number too large for the type sets ec.
      auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
      if (ec != std::errc() || end != AText.data() + AText.size()) return refuse("a whole number");
      // A number can be well formed and still be wrong for this field; the fault text says why,
      // and an empty one means the value may be used.
      if (const std::string fault = WholeNumberMeaningFault("sales_sales", AField, value); !fault.empty())
        throw Exception("sales_sales." + AField + " " + fault);
      return Variant(value);
    }
    case varDouble: {
      double value = 0;
      // Reads the same in every locale: "8.5" and "1e3" are numbers, while "8,5" stops at the
      // comma and is refused.
      auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
      // "nan" and "inf" read as numbers but are no amount or percentage to store.
      if (ec != std::errc() || end != AText.data() + AText.size() || !std::isfinite(value)) return refuse("a number");
      return Variant(value);
    }
    case varBoolean:
      if (AText == "true" || AText == "1") return Variant(true);
      if (AText == "false" || AText == "0") return Variant(false);
      return refuse("true or false");
    case varDate: {
      TDateTime date;
      if (!TryISOToDateTime(AText, date)) return refuse("a date (2024-05-31 or 2024-05-31T10:30:00)");
      return Variant(date);
    }
    // Types without a case of their own take the text as it was typed.
    default: return Variant(AText);
  }
}

// A snapshot of the reaction fields, taken before and after a change so that the two can be
// compared field by field. A missing or unreadable value counts as 0.
TOrderedJson reaction_state(IZOKSalesItem& AInstance) {
  TOrderedJson state = TOrderedJson::object();
  for (const char* field : kReactionFields) {
    const Variant value = HeaderValue(AInstance, field);
    // These two may have fractions and are stored as floating point. The others are stored as
    // whole numbers, which shown and the phase caption lookup in RunSet rely on.
    if (std::string(field) == "salesopyweighting" || std::string(field) == "salesopyweightedamount")
      state[field] = VarToFloatDef(value, 0.0);
    else
      state[field] = VarToIntDef(value, 0);
  }
  return state;
}

// The weighted amount keeps its two decimals as money. Other floating point values lose trailing
// zeros: "12.50" becomes "12.5", and "50.00" loses both zeros and the point and stays "50",
// because the loop ends with the point and leaves the zeros before it alone. Whole numbers are
// dumped as they are.
std::string shown(const char* AField, const TOrderedJson& AValue) {
  if (std::string(AField) == "salesopyweightedamount") return amount(AValue.get<double>());
  if (AValue.is_number_float()) {
    std::string text = amount(AValue.get<double>());
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
      const bool dot = text.back() == '.';
      text.pop_back();
      if (dot) break;
    }
    return text;
  }
  return AValue.dump();
}

}  // namespace

// Works in three stages: split the assignments, convert all values against the schema, then set
// and save them on one loaded document. A malformed assignment throws EUsageError before a host is
// opened; an unknown field, a key or an unfitting value returns 1 before the document is loaded.
int RunSet(const THostOptions& AOptions, int64_t AID, const std::vector<std::string>& AAssignments, bool AJson,
           std::ostream& AOut, std::ostream& AErr) {
  std::vector<std::pair<std::string, std::string>> assignments;
  for (const std::string& assignment : AAssignments) {
    // Only the first equals sign separates, so "title=a=b" sets title to "a=b". "title=" gives an
    // empty text, which field_value turns into Null, and "=x" is refused because the sign is at
    // index 0.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
      throw EUsageError("FIELD=VALUE: '" + assignment + "' names no field");
    assignments.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
  }
  if (assignments.empty()) throw EUsageError("FIELD=VALUE: name at least one field");

  auto host = OpenScriptedHost(AOptions);
  // Every value is checked against the header's schema before anything is written.
  const db::TSchemaItem& schema = HeaderSchema(*host);
  std::vector<std::pair<std::string, Variant>> values;
  for (const auto& [field, value_text] : assignments) {
    const db::TSchemaField* schema_field = schema.FindField(field);
    if (!schema_field) {
      AErr << "qxhost: set: sales_sales has no field '" << field << "'; nothing was written\n";
      return 1;
    }
    // The key identifies the row that is being edited, so changing it here would point the save at
    // another document.
    if (schema_field->IsKey() || schema_field->FieldType() == ftAutoInc) {
      AErr << "qxhost: set: sales_sales." << field << " is the document's key and cannot be set; nothing was written\n";
      return 1;
    }
    try {
      values.emplace_back(field, field_value(field, schema_field->FieldType(), value_text));
    } catch (const Exception& e) {
      AErr << "qxhost: set: " << e.what() << "; nothing was written\n";
      return 1;
    }
  }

  const std::string dir = ModulesDirOf(AOptions);
  // Locals are destroyed in reverse order, so the document instance and the engine are released
  // before the module access, and that before the host. Keep the declarations in this order.
  TSalesModuleAccess module(*host, dir);
  IntfPtr<IZOKSalesItem> instance = LoadStoredDocument(*host, module, AID, AErr);
  if (!instance) return 1;
  IntfPtr<IExtFuncPluginWorkFlow> engine = workflow_engine(*host);
  // Both marks are taken before the first value is set, since setting a field may already cause
  // reactions.
  const int64_t tasks_before = last_task_id(*host);
  const TOrderedJson before = reaction_state(*instance);
  TOrderedJson written = TOrderedJson::object();
  for (const auto& [field, value] : values) {
    SetHeaderValue(*instance, field, value);
    // Read back from the document instead of echoing the input, so the report shows what the field
    // holds right after it was set. If a field is named twice, the later value replaces the
    // earlier one here too.
    written[field] = FieldValueToJson(schema.FindField(field)->FieldType(), HeaderValue(*instance, field));
  }
  instance->Do_Save();
  // Taken from the instance right after the save and before waiting, so it shows the reactions in
  // the document itself; what the workflows do is reported through their tasks.
  const TOrderedJson after = reaction_state(*instance);
  // Without the wait, tasks_after could list tasks that are still running, or miss their log
  // lines.
  engine->Do_WaitIdle();
  const TOrderedJson tasks = tasks_after(*host, tasks_before);

  TOrderedJson result = {{"id", AID}, {"written", written}, {"before", before}, {"after", after}, {"workflows", tasks}};
  if (AJson) {
    AOut << result.dump(2) << "\n";
    return 0;
  }
  AOut << "set on document " << AID << ":";
  for (auto it = written.begin(); it != written.end(); ++it) AOut << " " << it.key() << "=" << it.value().dump();
  AOut << "\n";
  for (const char* field : kReactionFields) {
    // Compares the stored values, not the shortened texts, so a change too small to show still
    // counts as one.
    const bool changed = before[field] != after[field];
    AOut << "  " << field << ": " << shown(field, before[field]) << " -> " << shown(field, after[field]);
    if (std::string(field) == "salesopyphaseid")
      AOut << " \"" << PhaseCaption(*host, after[field].get<int64_t>()) << "\"";
    AOut << (changed ? "" : " (unchanged)") << "\n";
  }
  if (tasks.empty()) AOut << "  no workflow started\n";
  print_tasks(tasks, "  ", AOut);
  return 0;
}

// Turns the option texts into values and leaves the work to NotifySupplierOnHost. All texts are
// checked before the host is opened, so a usage error touches no database.
int RunSupplierNotify(const THostOptions& AOptions, const std::string& APositionUID, const std::string& AOrdered,
                      const std::string& AConfirmed, const std::string& AShipped, const std::string& APrice, bool AJson,
                      std::ostream& AOut, std::ostream& AErr) {
  // An empty text means the option was not given and leaves MinDateTime, the value for "no date".
  auto date_of = [](const std::string& AText, const char* AOption) {
    TDateTime date = MinDateTime;
    if (!AText.empty() && !TryISOToDateTime(AText, date))
      throw EUsageError(std::string(AOption) + ": '" + AText + "' is not a date (2024-05-31)");
    return date;
  };
  const TDateTime ordered = date_of(AOrdered, "--ordered");
  const TDateTime confirmed = date_of(AConfirmed, "--confirmed");
  const TDateTime shipped = date_of(AShipped, "--shipped");
  // Stays 0 when no price is given. The separate flag passed below tells a missing price from a
  // real price of 0.
  double price = 0.0;
  if (!APrice.empty()) {
    auto [end, ec] = std::from_chars(APrice.data(), APrice.data() + APrice.size(), price);
    if (ec != std::errc() || end != APrice.data() + APrice.size() || !std::isfinite(price))
      throw EUsageError("--price: '" + APrice + "' is not a number");
  }
  auto host = OpenScriptedHost(AOptions);
  TSalesModuleAccess module(*host, ModulesDirOf(AOptions));
  return NotifySupplierOnHost(*host, module, APositionUID, ordered, confirmed, shipped, !APrice.empty(), price, AJson,
                              AOut, AErr);
}

// Finds the position, sends the supplier news through the order module's stock notifier and
// reports what was stored. It takes an open host and module so that RunReactionsDemo can call it
// repeatedly on its own. APositionUID may be a global UID or a plain position id.
int NotifySupplierOnHost(THostContext& AHost, TSalesModuleAccess& AModule, const std::string& APositionUID,
                         TDateTime AOrdered, TDateTime AConfirmed, TDateTime AShipped, bool AHasPrice, double APrice,
                         bool AJson, std::ostream& AOut, std::ostream& AErr) {
  THostContext* host = &AHost;
  TSalesModuleAccess& module = AModule;
  TZOKSupplierNotification notification;
  notification.SupplierOrderDate = AOrdered;
  notification.SupplierConfirmedShipDate = AConfirmed;
  notification.SupplierShipDate = AShipped;
  const double price = APrice;
  int64_t position_id = 0, sales_id = 0, tax_rate_id = 0, currency_id = 0;
  double tax_rate = 0.0;
  std::string position_uid = APositionUID;
  std::string uid_given;
  {
    db::Database& database = host->Database();
    std::lock_guard lock(database.Mutex());
    // A position id stands for its position. A position or document without a global UID gets one
    // first, as the purchasing side gives them when it reads them for its supplier order.
    auto give_uid = [&](const char* ATable, int64_t AID) {
      // The mutex is already held by the enclosing block, and the statements that found the row
      // were reset before this runs. The new UID is returned so that the caller can go on with it
      // without reading it again.
      std::string uid = GUIDToString(CreateGUID());
      db::Transaction unit(database);
      db::Statement& update = database.Prepare(std::string("UPDATE ") + ATable + " SET globalrecuid = ? WHERE id = ?");
      update.Bind(1, Variant(uid));
      update.Bind(2, Variant(static_cast<long long>(AID)));
      update.Run();
      update.Reset();
      database.NoteTableChanged(ATable);
      unit.Commit();
      return uid;
    };
    int64_t by_id = 0;
    // Only a text that is a number from start to end is taken as an id: "17" looks up position 17,
    // while a UID that merely begins with digits leaves characters over and is used as a UID.
    auto [end, ec] = std::from_chars(APositionUID.data(), APositionUID.data() + APositionUID.size(), by_id);
    if (ec == std::errc() && end == APositionUID.data() + APositionUID.size() && by_id > 0) {
      db::Statement& st = database.Prepare("SELECT globalrecuid FROM sales_pos WHERE id = ? AND salesid > 0");
      st.Bind(1, Variant(static_cast<long long>(by_id)));
      const bool found = st.Step();
      // Copied into a string before the reset, because the row's columns are no longer available
      // after it.
      position_uid = found ? VarToStr(st.Column(0)) : "";
      st.Reset();
      // uid_given stays empty unless a UID is made here; the text output uses it to tell the user
      // about the new one.
      if (found && position_uid.empty()) uid_given = position_uid = give_uid("sales_pos", by_id);
    }
    {
      // The notification names the document by its global UID, so the document needs one before
      // the lookup below reads it. The new UID is not kept here, because that lookup fetches it
      // from the table.
      db::Statement& st = database.Prepare(
          "SELECT s.id FROM sales_pos p JOIN sales_sales s ON s.id = p.salesid WHERE p.globalrecuid = ? AND "
          "p.salesid > 0 AND COALESCE(s.globalrecuid, '') = ''");
      st.Bind(1, Variant(position_uid));
      const int64_t without_uid = st.Step() ? st.ColumnInt64(0) : 0;
      st.Reset();
      if (without_uid > 0) give_uid("sales_sales", without_uid);
    }
    // Reads what the notification needs in one row: the document's UID for SourceIdent, and the
    // tax rate and currency that go with the buy price.
    db::Statement& st = database.Prepare(
        "SELECT p.id, p.salesid, s.globalrecuid, p.taxrateid, p.taxrate, s.curid FROM sales_pos p JOIN sales_sales s "
        "ON s.id = p.salesid WHERE p.globalrecuid = ? AND p.salesid > 0");
    st.Bind(1, Variant(position_uid));
    if (st.Step()) {
      position_id = st.ColumnInt64(0);
      sales_id = st.ColumnInt64(1);
      notification.SourceIdent = VarToStr(st.Column(2));
      tax_rate_id = VarToIntDef(st.Column(3), 0);
      tax_rate = VarToFloatDef(st.Column(4), 0.0);
      currency_id = VarToIntDef(st.Column(5), 0);
    }
    st.Reset();
  }
  // Still 0 when the lookup gave no row.
  if (position_id <= 0) {
    AErr << "qxhost: supplier-notify: no position of a sales document has the global UID or id '" << APositionUID
         << "'; nothing changed\n";
    return 1;
  }
  notification.ItemIdent = position_uid;
  notification.HasValidBuyPrice = AHasPrice;
  notification.BuyPriceExcl = price;
  // The tax rate is a percentage: a net price of 10 at a rate of 20 gives 12. Without a price both
  // amounts are 0 and HasValidBuyPrice is false.
  notification.BuyPriceIncl = price * (1.0 + tax_rate / 100.0);
  notification.TaxRateID = tax_rate_id;
  notification.CurrencyID = currency_id;

  IntfPtr<IExtFuncPluginWorkFlow> engine = workflow_engine(*host);
  IntfPtr<IZOKSalesItem> instance = module.NewInstance();
  instance->Do_Load(sales_id);
  // Read before the notification is sent; afterwards the old phase could no longer be found out.
  const int64_t phase_before = VarToIntDef(HeaderValue(*instance, "salesopyphaseid"), 0);
  const int64_t tasks_before = last_task_id(*host);
  TGUID notifier;
  TryStringToGUID(kOrderStockNotifier, notifier);
  // A result of 0 is taken to mean that no listener took the news, and the command then ends with
  // an error.
  if (TZOKArticleStockNotifyClient::NotifySupplier(notifier, notification) == 0) {
    AErr << "qxhost: supplier-notify: no module listens to the order management's stock notifier\n";
    return 1;
  }
  // The phase the document has after the save, before its workflows changed anything.
  instance->Do_Load(sales_id);
  // The listener works on the stored document and not through this instance, so the instance had
  // to be loaded again to see the new phase.
  const int64_t phase_after = VarToIntDef(HeaderValue(*instance, "salesopyphaseid"), 0);
  engine->Do_WaitIdle();
  const TOrderedJson tasks = tasks_after(*host, tasks_before);

  // Read from the table after the engine is idle, so the report shows what was really stored and
  // not what was sent.
  TOrderedJson position = TOrderedJson::object();
  {
    db::Database& database = host->Database();
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare(
        "SELECT supplierordered, supplierconfirmedshipdate, suppliershipdate, pricebuy, pricebuyincl, descr FROM "
        "sales_pos WHERE id = ?");
    st.Bind(1, Variant(static_cast<long long>(position_id)));
    if (st.Step())
      position = {{"id", position_id},
                  {"descr", VarToStr(st.Column(5))},
                  {"supplierordered", date_text(st.Column(0))},
                  {"supplierconfirmedshipdate", date_text(st.Column(1))},
                  {"suppliershipdate", date_text(st.Column(2))},
                  {"pricebuy", VarToFloatDef(st.Column(3), 0.0)},
                  {"pricebuyincl", VarToFloatDef(st.Column(4), 0.0)}};
    st.Reset();
  }
  position["globalrecuid"] = position_uid;
  TOrderedJson result = {{"document", sales_id},
                         {"position", position},
                         {"phase_before", phase_before},
                         {"phase_after", phase_after},
                         {"workflows", tasks}};
  if (AJson) {
    AOut << result.dump(2) << "\n";
    return 0;
  }
  // A date that is not set comes from date_text as an empty text and is shown as a dash.
  auto or_dash = [](const TOrderedJson& AValue) {
    const std::string value = AValue.get<std::string>();
    return value.empty() ? std::string("-") : value;
  };
  if (!uid_given.empty()) AOut << "position " << position_id << " got the global UID " << uid_given << "\n";
  AOut << "supplier news for position " << position_id << " \"" << position["descr"].get<std::string>()
       << "\" of document " << sales_id << "\n"
       << "  ordered " << or_dash(position["supplierordered"]) << ", confirmed "
       << or_dash(position["supplierconfirmedshipdate"]) << ", shipped " << or_dash(position["suppliershipdate"])
       << "\n"
       << "  buy price " << amount(position["pricebuy"].get<double>()) << " (incl. "
       << amount(position["pricebuyincl"].get<double>()) << ")\n"
       << "  phase: " << phase_before << " \"" << PhaseCaption(*host, phase_before) << "\" -> " << phase_after << " \""
       << PhaseCaption(*host, phase_after) << "\"" << (phase_before == phase_after ? " (unchanged)" : "") << "\n";
  if (tasks.empty()) AOut << "  no workflow started\n";
  print_tasks(tasks, "  ", AOut);
  return 0;
}

// Lists the stored workflows with their actions, then every logged task. It only reads, so it
// opens the database read-only and needs neither the module access nor the engine.
int RunWorkflows(const THostOptions& AOptions, bool AJson, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  TOrderedJson workflows = TOrderedJson::array();
  {
    db::Database& database = host->Database();
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare("SELECT id, identifier, descr FROM workflow_workflows ORDER BY id");
    while (st.Step())
      workflows.push_back({{"id", st.ColumnInt64(0)},
                           {"identifier", VarToStr(st.Column(1))},
                           {"caption", VarToStr(st.Column(2))},
                           {"actions", TOrderedJson::array()}});
    st.Reset();
    // Run once per workflow after the list is complete; each round binds the workflow's id, reads
    // its actions in order and resets the statement for the next one.
    db::Statement& actions = database.Prepare(
        "SELECT actionorder, actionident, params, (SELECT descr FROM sales_salesprocessfunctions f WHERE "
        "f.globalrecuid = a.actionident) FROM workflow_actions a WHERE workflowid = ? ORDER BY actionorder, id");
    for (TOrderedJson& workflow : workflows) {
      actions.Bind(1, Variant(static_cast<long long>(workflow["id"].get<int64_t>())));
      while (actions.Step())
        workflow["actions"].push_back({{"order", VarToIntDef(actions.Column(0), 0)},
                                       {"action", VarToStr(actions.Column(1))},
                                       {"caption", VarToStr(actions.Column(3))},
                                       {"params", VarToStr(actions.Column(2))}});
      actions.Reset();
    }
  }
  // The block above has released the mutex, which tasks_after locks itself. The mark 0 asks for
  // all tasks.
  const TOrderedJson tasks = tasks_after(*host, 0);
  if (AJson) {
    AOut << TOrderedJson{{"workflows", workflows}, {"tasks", tasks}}.dump(2) << "\n";
    return 0;
  }
  if (workflows.empty()) AOut << "no workflows\n";
  for (const TOrderedJson& workflow : workflows) {
    AOut << "workflow " << workflow["identifier"].get<std::string>() << "  \"" << workflow["caption"].get<std::string>()
         << "\"\n";
    for (const TOrderedJson& action : workflow["actions"])
      AOut << "  " << action["order"].get<int64_t>() << ". " << action["action"].get<std::string>() << " \""
           << action["caption"].get<std::string>() << "\"  " << action["params"].get<std::string>() << "\n";
  }
  // Gives "1 task run:", "3 tasks run:" or, with nothing to list, "0 tasks run" without a colon.
  AOut << tasks.size() << (tasks.size() == 1 ? " task run" : " tasks run") << (tasks.empty() ? "" : ":") << "\n";
  print_tasks(tasks, "", AOut);
  return 0;
}

// Starts one action on one document outside any workflow. The document and the action are checked
// first, so a wrong id or name starts nothing. The exit code follows the task's final state.
int RunWorkflowRun(const THostOptions& AOptions, const std::string& AAction, int64_t AID, bool AJson,
                   std::ostream& AOut, std::ostream& AErr) {
  auto host = OpenScriptedHost(AOptions);
  const std::string dir = ModulesDirOf(AOptions);
  TSalesModuleAccess module(*host, dir);
  if (FindStoredDocument(*host, AID) != TStoredDocument::Document) {
    AErr << "qxhost: there is no sales document with id " << AID << "\n";
    return 1;
  }
  // The action of that identifier, or the one captioned so.
  std::string action = AAction;
  bool found = false;
  std::vector<TQXWorkFlowAction> actions = TQXWorkFlowActionClient::AllActions();
  // The first pass compares identifiers and the second captions, so an identifier wins over an
  // equal caption wherever it stands in the list. Of several actions with the same caption the
  // first is taken.
  for (int pass = 0; pass < 2 && !found; ++pass)
    for (const TQXWorkFlowAction& a : actions)
      if ((pass == 0 ? a.Identifier : a.Caption) == AAction) {
        // The engine is called with the identifier, also when the user gave the caption.
        action = a.Identifier;
        found = true;
        break;
      }
  if (!found) {
    AErr << "qxhost: workflow run: no module offers the action '" << AAction << "'; the actions are:\n";
    for (const TQXWorkFlowAction& a : actions) AErr << "  " << a.Identifier << "  " << a.Caption << "\n";
    return 1;
  }
  IntfPtr<IExtFuncPluginWorkFlow> engine = workflow_engine(*host);
  IntfPtr<IQXWorkFlowTaskEnvironment> environment = engine->Do_CreateTaskEnvironment();
  // Gives the action its document: the id is put into the task environment under a variable name,
  // and the configuration below refers to that name.
  environment->Do_AddValue("SALESID_FOCUSED", Variant(static_cast<long long>(AID)), "Ausgewählter Auftrag",
                           "INT@SALES_SALES.ID", true);
  TNamedVariantList config;
  // Holds the name of the variable, not the id, so this text must match the name added to the
  // environment above.
  config.Add(Variant(std::string("SALESID_FOCUSED")), "SourceDBIDVar");
  config.Add(Variant(false), "ExecuteDeliveryVar");
  const int64_t tasks_before = last_task_id(*host);
  engine->Do_RunAction(action, config, environment.get());
  engine->Do_WaitIdle();
  const TOrderedJson tasks = tasks_after(*host, tasks_before);
  // The newest task decides. No task at all also counts as a failure, because the action then left
  // nothing that shows it ran; tasks.empty() has to be tested first, as back() needs an element.
  const bool failed = tasks.empty() || tasks.back()["state"].get<std::string>() != "done";
  if (AJson) {
    AOut << TOrderedJson{{"id", AID}, {"action", action}, {"tasks", tasks}}.dump(2) << "\n";
  } else {
    AOut << "ran action " << action << " on document " << AID << "\n";
    print_tasks(tasks, "  ", AOut);
  }
  // The tasks are printed before this in either format, so a failed run still shows its log; the
  // error goes to AErr and leaves JSON on AOut intact.
  if (failed) {
    AErr << "qxhost: workflow run: the task failed"
         << (tasks.empty() ? std::string() : ": " + tasks.back()["message"].get<std::string>()) << "\n";
    return 1;
  }
  return 0;
}

// Plays the supplier's side of an order on a real database: it saves an order with one position,
// sends two pieces of news about it and deletes it. It calls the same function as the
// supplier-notify command, so the output is what a user would see.
int RunReactionsDemo(const THostOptions& AOptions, std::ostream& AOut) {
  auto host = OpenScriptedHost(AOptions);
  TSalesModuleAccess module(*host, ModulesDirOf(AOptions));
  // One instance makes the order and deletes it again, so that its number goes back.
  IntfPtr<IZOKSalesItem> order = module.NewInstance();
  // The id is known from here on, but the position gets its row only with the save, so its id is
  // looked up after that.
  const int64_t id = order->Do_CreateNew(module.OrderProcessID());
  SetHeaderValue(*order, "title", Variant(std::string("Regale auf Bestellung")));
  SetHeaderValue(*order, "customerid", Variant(1LL));
  {
    // The inner block releases the reference to the position before the order is saved.
    IntfPtr<IOrderPart> part = order->Get_OrderPositions()->Get_Childs()->Do_Add();
    part->Set_OrderPartType(optArticel);
    part->Set_Title(StrToStringData("Regalbrett"));
    part->Set_VATRateID(1);
    part->Set_Amount(12);
    part->Set_AmountOrdered(12);
    part->Set_PcsPriceExcl(8.5);
    // Planned with the supplier: its supplier dates become the order's.
    SetPartValue(*part, "partsettingsid", Variant(4));
  }
  // A failed save has to stop here, since the rest needs a stored position to notify about.
  if (!order->Do_Save()) throw Exception("the demo's order was not saved");
  const std::string number = VarToStr(HeaderValue(*order, "salesnumber"));
  int64_t position = 0;
  {
    db::Database& database = host->Database();
    std::lock_guard lock(database.Mutex());
    // The order has a single position, so the smallest id is that one.
    db::Statement& st = database.Prepare("SELECT MIN(id) FROM sales_pos WHERE salesid = ?");
    st.Bind(1, Variant(static_cast<long long>(id)));
    if (st.Step()) position = st.ColumnInt64(0);
    st.Reset();
  }
  AOut << "  saved order " << number << " with id " << id
       << ": 12 shelf boards bought from a supplier (planned with the supplier)\n";
  // Each notification's output indented below the command line it stands for.
  auto indented = [&AOut](const std::string& AText) {
    std::istringstream lines(AText);
    for (std::string line; std::getline(lines, line);) AOut << "    " << line << "\n";
  };
  // Holds only what differs between the two notifications; the order date and the price of 5.2 are
  // the same for both and stand in the loop.
  struct TNews {
    TDateTime Shipped;
    bool HasPrice;
  };
  // The first news is that the goods were ordered on 2024-06-03 at 5.2, the second that they
  // shipped on 2024-06-12, without a price. The printed command line leaves out the options that
  // are not set.
  for (const TNews& news : {TNews{MinDateTime, true}, TNews{EncodeDate(2024, 6, 12), false}}) {
    AOut << "  qxhost supplier-notify " << position << " --ordered 2024-06-03"
         << (IsDateSet(news.Shipped) ? " --shipped 2024-06-12" : "") << (news.HasPrice ? " --price 5.2" : "") << "\n";
    // The output is caught in a stream so that it can be indented, and the error text is caught so
    // that it can become the exception's message.
    std::ostringstream shown, errors;
    if (NotifySupplierOnHost(*host, module, std::to_string(position), EncodeDate(2024, 6, 3), MinDateTime, news.Shipped,
                             news.HasPrice, 5.2, false, shown, errors) != 0)
      throw Exception(errors.str());
    indented(shown.str());
  }
  // Uses the instance that made the order, and comes after both notifications, which need the
  // order in the database.
  order->Do_Delete();
  AOut << "  qxhost workflows lists the task. The order is deleted again; its number " << number
       << " goes back to the number circle\n";
  return 0;
}

}  // namespace qx::app
