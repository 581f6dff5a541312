/*
 * Lists the sales functions of the order module, runs one of them on a stored document, and lists
 * the recorded deliveries. A run looks the function up in the document's own process, notes phase,
 * dates, version and stock state, lets the module work, and reads the same values again from the
 * same instance. Files are matched to the run by delivery ids above the highest one known before
 * it. Each command can print its result as JSON or as text.
 */
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "calc_command.h"
#include "commands.h"
#include "db/database.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/services/sales_functions.h"
#include "host/string_data.h"
#include "host_context.h"
#include "sales_documents.h"
#include "services/html_report.h"

namespace qx::app {

namespace {

// The position in the array is the ordinal, here and in the three tables below. A name inserted in
// the wrong place would mislabel those after it without any error.
constexpr const char* kKinds[] = {"spfNone", "spfReportCRMDelivery", "spfBill", "spfScript", "spfReport"};
constexpr const char* kRules[] = {"sumOnlyUp",     "sumOnlyDown",     "sumSameOrUp",
                                  "sumSameOrDown", "sumNotSameLevel", "sumAllways"};
constexpr const char* kStockModes[] = {"ssumNoChange",         "ssumAllwaysBookBackStock", "ssumAllwaysReserveStock",
                                       "ssumAllwaysBookStock", "ssumReserveIfNotBooked",   "ssumBookBackIfNotBooked"};
constexpr const char* kModifiers[] = {"dmNone", "dmEndOfWeek", "dmEndOfMonth", "dmEndOfYear"};

// The name of an ordinal of a table above; the number itself when it is out of range.
template <size_t N>
std::string name_of(const char* const (&ANames)[N], int32_t AValue) {
  // The sign is tested before the cast, which would turn a negative value into a huge index. N
  // comes from the array itself: for kModifiers, with four names, 2 gives "dmEndOfMonth" and 4
  // gives "4".
  return AValue >= 0 && static_cast<size_t>(AValue) < N ? ANames[AValue] : std::to_string(AValue);
}

std::string text(const TStringData& AText) { return StringDataToStr(AText, false); }

// Supplies both output formats of RunFunctions. The text output reads these keys by name, so a key
// renamed here has to be renamed there as well. The phase caption is looked up in the host; the
// rest comes from the item.
TOrderedJson function_json(THostContext& AHost, ISalesFunctionItem& AItem) {
  const int64_t phase = AItem.Get_SalesProcessPhaseID();
  return {{"identifier", text(AItem.Get_Identifier())},
          {"caption", text(AItem.Get_Caption())},
          {"process", AItem.Get_SalesProcessID()},
          {"kind", name_of(kKinds, AItem.Get_ProcessesFunction())},
          {"target_phase", phase},
          {"target_phase_caption", PhaseCaption(AHost, phase)},
          {"phase_rule", name_of(kRules, AItem.Get_SalesPhaseUpdateMode())},
          {"execute_date_field", text(AItem.Get_ExecuteDateFieldName())},
          {"valid_to_field", text(AItem.Get_ValidToFieldName())},
          {"valid_to_days", AItem.Get_ValidToDayOffset()},
          {"valid_to_modifier", name_of(kModifiers, AItem.Get_ValidToDateModifier())},
          {"override_dates", AItem.Get_OverrideDateFields()},
          {"version_field", text(AItem.Get_VersionCounterField())},
          {"stock_mode", name_of(kStockModes, AItem.Get_StockStateUpdateMode())},
          {"delivery_address_field", text(AItem.Get_DeliveryAddressFieldName())},
          {"script_method", text(AItem.Get_SystemScriptMethodName())}};
}

// An empty text stands for an unset date. RunProcess prints it as "-", and in the JSON output it
// stays empty.
std::string date_text(const Variant& AValue) {
  const TDateTime date = VarToDateTimeDef(AValue, MinDateTime);
  return IsDateSet(date) ? DateTimeToISO(date) : "";
}

// Marks the point before a run. On an empty table MAX gives null, which COALESCE makes 0, so that
// every positive id recorded later counts as new.
int64_t last_delivery_id(THostContext& AHost) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT COALESCE(MAX(id), 0) FROM crm_deliveries");
  const int64_t id = st.Step() ? st.ColumnInt64(0) : 0;
  st.Reset();
  return id;
}

// AAfterID itself is excluded: with 12 as the last known id, rows 13 and 14 give two names, in the
// order of their ids. Without new deliveries the list is empty.
std::vector<std::string> delivered_files(THostContext& AHost, int64_t AAfterID) {
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT filename FROM crm_deliveries WHERE id > ? ORDER BY id");
  st.Bind(1, Variant(static_cast<long long>(AAfterID)));
  std::vector<std::string> files;
  while (st.Step()) files.push_back(VarToStr(st.Column(0)));
  st.Reset();
  return files;
}

}  // namespace

// An AID of 0 or less lists the deliveries of all tables; a positive one limits the list to that
// sales document.
int RunDeliveries(const THostOptions& AOptions, int64_t AID, bool AJson, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  TOrderedJson list = TOrderedJson::array();
  {
    db::Database& database = host->Database();
    std::lock_guard lock(database.Mutex());
    // ?1 occurs three times but is bound once. For 5 the first test fails, so the row must name
    // sales_sales and record 5; the table is part of the test because other tables can have a
    // record 5 too. The left joins keep deliveries whose address or preset has no row.
    db::Statement& st = database.Prepare(
        "SELECT d.id, d.creadate, d.addressid, a.name, d.presetid, p.descr, d.subject, d.filename, d.tableident, "
        "d.recordid, d.reportident FROM crm_deliveries d LEFT JOIN adresses a ON a.id = d.addressid LEFT JOIN "
        "crm_deliverypresets p ON p.id = d.presetid WHERE ?1 <= 0 OR (d.tableident = 'sales_sales' AND d.recordid = "
        "?1) ORDER BY d.id");
    st.Bind(1, Variant(static_cast<long long>(AID)));
    while (st.Step())
      list.push_back({{"id", st.ColumnInt64(0)},
                      {"date", date_text(st.Column(1))},
                      {"address", VarToIntDef(st.Column(2), 0)},
                      {"address_name", VarToStr(st.Column(3))},
                      {"preset", VarToIntDef(st.Column(4), 0)},
                      {"preset_name", VarToStr(st.Column(5))},
                      {"subject", VarToStr(st.Column(6))},
                      {"file", VarToStr(st.Column(7))},
                      {"table", VarToStr(st.Column(8))},
                      {"record", VarToIntDef(st.Column(9), 0)},
                      {"report", VarToStr(st.Column(10))}});
    st.Reset();
  }
  // Reached after the block above has released the lock, with every row already in the list.
  if (AJson) {
    WriteJson(list, AOut);
    AOut << "\n";
    return 0;
  }
  for (const TOrderedJson& d : list)
    AOut << "delivery " << d["id"].get<int64_t>() << "  " << d["date"].get<std::string>() << "  "
         << d["table"].get<std::string>() << " " << d["record"].get<int64_t>() << "\n"
         << "  to " << d["address_name"].get<std::string>() << " (address " << d["address"].get<int64_t>()
         << "), preset " << d["preset_name"].get<std::string>() << " (" << d["preset"].get<int64_t>() << ")\n"
         << "  subject \"" << d["subject"].get<std::string>() << "\"\n"
         << "  file " << d["file"].get<std::string>() << "\n";
  AOut << list.size() << (list.size() == 1 ? " delivery" : " deliveries") << "\n";
  return 0;
}

// Needs the modules started, as the catalogue comes from the order module and not from a query
// here. An AProcessID of 0 or less lists the functions of all processes.
int RunFunctions(const THostOptions& AOptions, int64_t AProcessID, bool AJson, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  TSalesModuleAccess module(*host, dir);
  // The catalogue and what it hands out are plain pointers that are not released here. They are
  // used only while the module access object above is alive.
  ISalesProcessFunctions* catalogue = module.Sales().Get_SalesProcessFunctions();
  TOrderedJson list = TOrderedJson::array();
  // Two levels: the catalogue holds one list per process, and each list holds its functions. A
  // null at either level or a null item is passed over, so it leaves the output shorter but does
  // not stop it.
  for (int32_t p = 0; catalogue && p < catalogue->Get_Count(); ++p) {
    ISalesFunctions* functions = catalogue->Get_Item(p);
    for (int32_t f = 0; functions && f < functions->Get_Count(); ++f) {
      ISalesFunctionItem* item = functions->Get_Item(f);
      // The filter asks the item for its process id; p is merely a position in the catalogue.
      if (item && (AProcessID <= 0 || item->Get_SalesProcessID() == AProcessID))
        list.push_back(function_json(*host, *item));
    }
  }
  if (AJson) {
    AOut << list.dump(2) << "\n";
    return 0;
  }
  // Concerns the text output only, since JSON has already returned with an empty array.
  if (list.empty()) {
    AOut << "no sales functions" << (AProcessID > 0 ? " for process " + std::to_string(AProcessID) : "") << "\n";
    return 0;
  }
  for (const auto& f : list) {
    AOut << f["identifier"].get<std::string>() << "  " << f["caption"].get<std::string>() << "\n"
         << "    process " << f["process"].get<int64_t>() << ", " << f["kind"].get<std::string>();
    // A phase id of 0 or less means that the function has no target phase, so the rule for
    // changing it is left out too.
    if (f["target_phase"].get<int64_t>() > 0)
      AOut << ", to phase " << f["target_phase"].get<int64_t>() << " \"" << f["target_phase_caption"].get<std::string>()
           << "\" when " << f["phase_rule"].get<std::string>();
    AOut << ", stock " << f["stock_mode"].get<std::string>() << "\n";
    if (!f["execute_date_field"].get<std::string>().empty())
      AOut << "    date field " << f["execute_date_field"].get<std::string>() << "\n";
    // With 14 days and dmEndOfMonth the line ends in "= date + 14 days, dmEndOfMonth". Without a
    // field to receive the date, offset and modifier are not shown.
    if (!f["valid_to_field"].get<std::string>().empty())
      AOut << "    valid to " << f["valid_to_field"].get<std::string>() << " = date + " << f["valid_to_days"].dump()
           << " days, " << f["valid_to_modifier"].get<std::string>() << "\n";
    if (!f["version_field"].get<std::string>().empty())
      AOut << "    version counter " << f["version_field"].get<std::string>() << "\n";
    if (!f["script_method"].get<std::string>().empty())
      AOut << "    script method " << f["script_method"].get<std::string>() << "\n";
  }
  return 0;
}

// ADeliverPreset has three cases: empty runs the function without delivery, "-" delivers without
// naming a preset, and any other text is passed on as the preset. Wrong arguments are thrown
// before the host is opened; an unknown document or function returns 1.
int RunProcess(const THostOptions& AOptions, int64_t AID, const std::string& AFunction, const std::string& ADate,
               const std::string& ADeliverPreset, bool AJson, std::ostream& AOut, std::ostream& AErr) {
  // Stays at MinDateTime when no date is given and is handed to the module like that. A text that
  // cannot be read as a date stops the command here.
  TDateTime process_date = MinDateTime;
  if (!ADate.empty() && !TryISOToDateTime(ADate, process_date))
    throw EUsageError("--date: '" + ADate + "' is not a date (2024-05-31 or 2024-05-31T10:30:00)");
  if (AFunction.empty()) throw EUsageError("FUNCTION: name a function by its identifier or caption");

  auto host = OpenScriptedHost(AOptions);
  const std::string dir = ModulesDirOf(AOptions);
  TSalesModuleAccess module(*host, dir);
  IntfPtr<IZOKSalesItem> instance = LoadStoredDocument(*host, module, AID, AErr);
  if (!instance) return 1;
  // Only functions of the document's own process can be run. Without a process the id is 0 and the
  // search is made with that.
  const int64_t process_id = VarToIntDef(HeaderValue(*instance, "salesopyprocessid"), 0);
  ISalesProcessFunctions* catalogue = module.Sales().Get_SalesProcessFunctions();
  ISalesFunctions* functions = catalogue ? catalogue->Get_BySalesProcessID(process_id) : nullptr;
  ISalesFunctionItem* function = nullptr;
  // The first pass compares identifiers, the second captions, so an identifier wins even over an
  // equal caption earlier in the list. Among equal captions the first item is taken. The
  // comparison is exact, including upper and lower case.
  for (int pass = 0; pass < 2 && !function; ++pass)
    for (int32_t i = 0; functions && i < functions->Get_Count() && !function; ++i) {
      ISalesFunctionItem* item = functions->Get_Item(i);
      if (text(pass == 0 ? item->Get_Identifier() : item->Get_Caption()) == AFunction) function = item;
    }
  if (!function) {
    AErr << "qxhost: process " << process_id << " of document " << AID << " has no function '" << AFunction << "'";
    // The null test has to come first: a process without a list of functions gets the same answer
    // as one with an empty list, and the loop below can rely on the pointer.
    if (!functions || functions->Get_Count() == 0) {
      AErr << "; it has no functions at all\n";
    } else {
      AErr << "; its functions are:\n";
      for (int32_t i = 0; i < functions->Get_Count(); ++i)
        AErr << "  " << text(functions->Get_Item(i)->Get_Identifier()) << "  "
             << text(functions->Get_Item(i)->Get_Caption()) << "\n";
    }
    return 1;
  }
  // The catalogue item is valid until the next reload: what is needed of it is read now.
  const std::string ident = text(function->Get_Identifier());
  const std::string caption = text(function->Get_Caption());
  // Kept for the time after the run, when a report function still has its report to print.
  const TSalesProcessesFunction kind = function->Get_ProcessesFunction();
  std::vector<std::string> date_fields;
  // Leaves zero to two names, the execution date before the valid-to date. The order matters, as
  // the dates in TState are matched to these names by index.
  for (const std::string& field : {text(function->Get_ExecuteDateFieldName()), text(function->Get_ValidToFieldName())})
    if (!field.empty()) date_fields.push_back(field);
  // Empty when the function keeps no version counter; snapshot and output then leave the version
  // out.
  const std::string version_field = text(function->Get_VersionCounterField());

  // What is compared before and after the run. Dates has one entry per name in date_fields, at the
  // same index, and Version stays null when there is no version field.
  struct TState {
    int64_t Phase;
    std::vector<std::string> Dates;
    Variant Version;
    int64_t Stock;
  };
  // Captures by reference and reads the header of the live instance at each call. Calling the same
  // lambda twice guarantees that both sides contain the same fields in the same order.
  auto state = [&] {
    TState s{VarToIntDef(HeaderValue(*instance, "salesopyphaseid"), 0),
             {},
             Variant::Null(),
             VarToIntDef(HeaderValue(*instance, "stockstateid"), 0)};
    for (const std::string& field : date_fields) s.Dates.push_back(date_text(HeaderValue(*instance, field)));
    if (!version_field.empty()) s.Version = HeaderValue(*instance, version_field);
    return s;
  };
  // This snapshot and the delivery id below must be taken before the function runs; later they
  // would already contain its effects, and the output would show no change and no files.
  const TState before = state();
  const int64_t last_delivery = last_delivery_id(*host);
  const bool deliver = !ADeliverPreset.empty();
  // The function is passed by its identifier even if the user named it by caption, so the search
  // above has settled which one is meant. "-" has done its work in the deliver flag and is
  // replaced by an empty preset name.
  instance->Do_ProcessSalesFunction(StrToStringData(ident), process_date, true, deliver,
                                    StrToStringData(ADeliverPreset == "-" ? "" : ADeliverPreset));
  const TState after = state();
  // Only deliveries recorded since the earlier reading are included, not older ones of the same
  // document.
  std::vector<std::string> files = delivered_files(*host, last_delivery);
  // A report function prints its report here: the host's reporting side, not the module, makes it.
  if (kind == spfReport) files.push_back(PrintSalesReport(*host, AID, caption, ident));

  // Carries phases and stock states as plain ids; the captions of the phases are added only in the
  // text output.
  TOrderedJson result = {{"id", AID},
                         {"function", ident},
                         {"caption", caption},
                         {"phase_before", before.Phase},
                         {"phase_after", after.Phase},
                         {"stock_before", before.Stock},
                         {"stock_after", after.Stock}};
  // Keyed by field name and created as an object, so a function without date fields yields {}
  // rather than null. If both settings name the same field, there is a single entry for it.
  TOrderedJson dates = TOrderedJson::object();
  for (size_t i = 0; i < date_fields.size(); ++i)
    dates[date_fields[i]] = {{"before", before.Dates[i]}, {"after", after.Dates[i]}};
  result["dates"] = dates;
  if (!version_field.empty())
    result["version"] = {
        {"field", version_field}, {"before", VarToIntDef(before.Version, 0)}, {"after", VarToIntDef(after.Version, 0)}};
  result["files"] = files;
  if (AJson) {
    AOut << result.dump(2) << "\n";
    return 0;
  }
  AOut << "ran \"" << caption << "\" (" << ident << ") on document " << AID << "\n";
  // The phase is printed even when it is the same on both sides, with "(unchanged)" added, since a
  // function's phase rule may leave the document where it was.
  AOut << "  phase: " << before.Phase << " \"" << PhaseCaption(*host, before.Phase) << "\" -> " << after.Phase << " \""
       << PhaseCaption(*host, after.Phase) << "\"" << (before.Phase == after.Phase ? " (unchanged)" : "") << "\n";
  // Goes by index through the names and both snapshots. A date set by the run for the first time
  // shows as "-" on the left and its value on the right.
  for (size_t i = 0; i < date_fields.size(); ++i)
    AOut << "  " << date_fields[i] << ": " << (before.Dates[i].empty() ? "-" : before.Dates[i]) << " -> "
         << (after.Dates[i].empty() ? "-" : after.Dates[i]) << "\n";
  if (!version_field.empty())
    AOut << "  version (" << version_field << "): " << VarToIntDef(before.Version, 0) << " -> "
         << VarToIntDef(after.Version, 0) << "\n";
  AOut << "  stock state: " << before.Stock << " -> " << after.Stock << "\n";
  for (const std::string& file : files) AOut << "  file written: " << file << "\n";
  return 0;
}

}  // namespace qx::app
