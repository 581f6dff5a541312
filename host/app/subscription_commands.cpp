// qxhost subscriptions list / bill and the sample subscription orders of init and demo.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "db/database.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/ext_func.h"
#include "host/recordset.h"
#include "host/services/subscriptions.h"
#include "host/string_data.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "main/progress_display.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"
#include "settings/global_settings.h"

namespace qx::app {

namespace {

// Used only to explain a missing module; the running one is found by its interface id.
constexpr const char* kSubscriptionModuleFile = "libSubscriptionServerModule.so";
// Set once init stored the sample subscription orders, so that a second init stores none.
constexpr const char* kSampleSection = "SUBSCRIPTIONS";
constexpr const char* kSampleKey = "SAMPLEORDERS";

// The day as "2024-05-31", or an empty text when no date is set. The list keeps that empty text in
// its JSON, and or_dash turns it into "-" for the printed form.
std::string day_text(const Variant& AValue) {
  const TDateTime date = VarToDateTimeDef(AValue, MinDateTime);
  return IsDateSet(date) ? DateTimeToISO(DateOf(date)).substr(0, 10) : "";
}

// Drops any time of day, so later comparisons work with whole days. AOption only names the source
// of a bad text in the message.
TDateTime parse_date(const std::string& AText, const std::string& AOption) {
  TDateTime date;
  if (!TryISOToDateTime(AText, date)) throw EUsageError(AOption + ": '" + AText + "' is not a date (2024-05-31)");
  return DateOf(date);
}

// The subscriptions module of a started host; raises naming the library when it is not running.
IntfPtr<ISubscriptionsModule> subscriptions_module(THostContext& AHost, const std::string& AModulesDir) {
  IntfPtr<ISubscriptionsModule> module =
      Supports<ISubscriptionsModule>(AHost.Plugins().Get_ExtFuncByIID(IExtFuncPluginSubscriptions::IID));
  if (module) return module;
  // A module that the plug-in host knows as failed is reported with its own reason; what remains
  // is reported as not loaded, with the folder that was searched.
  auto info = AHost.Plugins().TryFindModuleByFileName(kSubscriptionModuleFile);
  if (info && info->State == pmsFailed) throw Exception("the subscriptions module failed: " + info->Message);
  throw Exception(std::string("the subscriptions module is not loaded: there is no ") + kSubscriptionModuleFile +
                  " in " + AModulesDir + " (build it with ./run build, or name the folder with --modules)");
}

// The subscription documents: orders of the processes of type 3, by id; only those due on ADue
// when it is set.
TOrderedJson subscription_rows(THostContext& AHost, TDateTime ADue) {
  TOrderedJson list = TOrderedJson::array();
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  // The LEFT JOIN keeps subscriptions without a known type in the list. The last column counts the
  // child documents that carry a subscription type themselves, shown as "bills". A saletype of
  // NULL counts as 0.
  db::Statement& st = database.Prepare(
      "SELECT s.id, s.salesnumber, s.title, s.subscriptiontypeid, t.periodtype, t.\"interval\", "
      "s.subscriptionstart, s.subscriptionquitdate, s.subscriptionbillperiodstart, s.subscriptionbillperiodfinish, "
      "s.subscriptionnextbill, s.subscriptionperiodstart, s.subscriptionperiodfinish, s.subscriptionpayedtodate, "
      "s.subscriptionend, (SELECT COUNT(*) FROM sales_sales b WHERE b.parentsalesid = s.id AND "
      "COALESCE(b.subscriptiontypeid, 0) > 0) FROM sales_sales s LEFT JOIN subscriptions_subscriptiontypes t ON "
      "t.id = s.subscriptiontypeid WHERE COALESCE(s.saletype, 0) = 0 AND s.salesopyprocessid IN (SELECT id FROM "
      "crm_salesopyprocesses WHERE salesprocesstype = 3) AND (?1 = 0 OR (s.subscriptionnextbill IS NOT NULL AND "
      "s.subscriptionnextbill < ?2)) ORDER BY s.id");
  // Switches the due filter: with 0 the first half of the OR is true for each row and ?2 has no
  // effect.
  st.Bind(1, Variant(IsDateSet(ADue) ? 1 : 0));
  // One day is added and the SQL compares with "less than", so a next bill at any time on the due
  // day is included: for 2024-05-31 the bound is 2024-06-01 00:00, and 2024-05-31 14:00 passes.
  st.Bind(2, Variant(ADue.Value + 1));
  // Indexed by the stored periodtype, so the order of the names is fixed: 0 is daily, 4 is yearly.
  static const char* const kPeriods[] = {"daily", "weekly", "monthly", "quarterly", "yearly"};
  while (st.Step()) {
    // Without a type the value is -1, which falls outside the table and leaves the period text
    // empty.
    const int64_t period = VarToIntDef(st.Column(4), -1);
    const int64_t interval = VarToIntDef(st.Column(5), 1);
    std::string type = period >= 0 && period <= 4 ? kPeriods[period] : "";
    // An interval of 1 is not written out; monthly with an interval of 3 becomes "monthly x3".
    if (!type.empty() && interval > 1) type += " x" + std::to_string(interval);
    // Columns are read by their place in the SELECT, so adding or moving one there means
    // renumbering here.
    list.push_back({{"id", st.ColumnInt64(0)},
                    {"number", VarToStr(st.Column(1))},
                    {"title", VarToStr(st.Column(2))},
                    {"type", VarToIntDef(st.Column(3), 0)},
                    {"period", type},
                    {"start", day_text(st.Column(6))},
                    {"quit", day_text(st.Column(7))},
                    {"next_period_start", day_text(st.Column(8))},
                    {"next_period_finish", day_text(st.Column(9))},
                    {"next_bill", day_text(st.Column(10))},
                    {"billed_from", day_text(st.Column(11))},
                    {"billed_to", day_text(st.Column(12))},
                    {"paid_to", day_text(st.Column(13))},
                    {"end", day_text(st.Column(14))},
                    {"bills", VarToIntDef(st.Column(15), 0)}});
  }
  st.Reset();
  return list;
}

// AValue must be a JSON text, since get raises on null; subscription_rows therefore stores empty
// texts and no nulls in the fields passed here.
std::string or_dash(const TOrderedJson& AValue) {
  const std::string text = AValue.get<std::string>();
  return text.empty() ? "-" : text;
}

// What the bill run reports while it runs: a bar on a terminal (documents done, bills made, time
// left), otherwise one line per document; and the summary at the end.
class TBillRunReport : public TInterfacedObject<ISubscriptionBillCreatorCallBack> {
 public:
  // Keeps the host, the record set and the stream by reference. They must outlive the report,
  // because its destructor may still write a line or close the bar.
  TBillRunReport(THostContext& AHost, TQXCustomRecordSet& AOrders, std::ostream& AOut)
      : FHost(AHost),
        FOrders(AOrders),
        FOut(AOut),
        FBar(AHost.MainInterface().Progress().Mode() == TProgressDisplay::pmBar),
        FStarted(std::chrono::steady_clock::now()) {
    if (FBar) FHandle = FHost.MainInterface().Do_OpenProgress("subscription bills");
  }
  // Closes the bar and writes the last document's line even when the run ends in an exception.
  // After an explicit Finish it finds no document and no handle and does nothing.
  ~TBillRunReport() override { Finish(); }

  // A call announces the next document, which is also the moment the previous one is known to be
  // done. That is why its line is written here and not when its bills were made.
  void Do_Progress(int32_t ARecordIndex, int32_t ARecordCount) override {
    EndDocument();
    FCount = ARecordCount;
    ++FDocuments;
    // The callback gets only a row index, so the id comes from the record set the run works
    // through; it has to be the same one, in the same order.
    FCurrentID = FOrders.GetDBIDByRecNo(ARecordIndex);
    FIndex = ARecordIndex;
    DrawBar();
  }
  // Called before the bill exists, so the bill is counted in advance; Do_DocumentFailed takes it
  // back if making it fails.
  void Do_BeforeCreateBill(IZOKSalesItem* ASalesItem) override {
    const std::string period = day_text(HeaderValue(*ASalesItem, "subscriptionbillperiodstart")) + " to " +
                               day_text(HeaderValue(*ASalesItem, "subscriptionbillperiodfinish"));
    FCurrentPeriods.push_back(period);
    ++FBills;
    // A document many periods behind moves the count of bills while it is billed.
    DrawBar();
  }
  void Do_DocumentFailed(int64_t ASalesDBID, const TStringData& AReason) override {
    // Added before the document's line is written, because EndDocument takes the reason from the
    // last entry.
    FFailures.push_back({ASalesDBID, StringDataToStr(AReason, false)});
    // The period of a bill that failed was not billed.
    if (FCurrentID == ASalesDBID && !FCurrentPeriods.empty() && FailedDuringBill(AReason)) {
      FCurrentPeriods.pop_back();
      --FBills;
    }
    FCurrentID = ASalesDBID;
    FCurrentFailed = true;
  }

  // Ends the report of the document looked at last, and the bar.
  void Finish() {
    // Comes first because the last document has no following Do_Progress call to end it.
    EndDocument();
    if (FHandle >= 0) {
      // The bar ends full: every document listed was looked at.
      FIndex = FCount;
      DrawBar();
      FHost.MainInterface().Do_CloseProgress(FHandle);
    }
    // Marks the bar as closed, so a second call does not close the same handle again.
    FHandle = -1;
  }
  int64_t Documents() const { return FDocuments; }
  int64_t Bills() const { return FBills; }
  const std::vector<std::pair<int64_t, std::string>>& Failures() const { return FFailures; }

 private:
  // Tells a failure while making a bill from others by the words "could not be" in the reason. The
  // count of bills in the progress report thus depends on the wording of the module's messages.
  static bool FailedDuringBill(const TStringData& AReason) {
    const std::string text = StringDataToStr(AReason, false);
    return text.find("could not be") != std::string::npos;
  }
  // The bar: documents done of the total, bills made, time left (from the documents done so far).
  void DrawBar() {
    // Does nothing without a bar, so callers need not ask for the mode first.
    if (!FBar) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
    char text[96];
    // The time left is the average per finished document times those remaining: 10 seconds for 4
    // of 20 gives 10 / 4 * 16 = 40. It is left out at the start, when there is no average yet, and
    // at the end.
    if (FIndex > 0 && FIndex < FCount)
      std::snprintf(text, sizeof text, "%lld bills, about %.0f s left", static_cast<long long>(FBills),
                    elapsed / FIndex * (FCount - FIndex));
    else
      std::snprintf(text, sizeof text, "%lld bills", static_cast<long long>(FBills));
    FHost.MainInterface().Do_StepProgress(FHandle, FIndex, FCount, text);
  }
  // Writes the line only when there is no bar, but clears the state of the document in both modes.
  // With several bills only the first and last period are named, joined by " ... ".
  void EndDocument() {
    if (!FBar && (FCurrentID != 0)) {
      FOut << "document " << FCurrentID << ": ";
      if (FCurrentPeriods.empty())
        FOut << "no bill";
      else
        FOut << FCurrentPeriods.size() << (FCurrentPeriods.size() == 1 ? " bill (" : " bills (")
             << FCurrentPeriods.front() << (FCurrentPeriods.size() > 1 ? " ... " + FCurrentPeriods.back() : "") << ")";
      if (FCurrentFailed) FOut << ", failed: " << FFailures.back().second;
      FOut << "\n";
    }
    FCurrentID = 0;
    FCurrentPeriods.clear();
    FCurrentFailed = false;
  }

  THostContext& FHost;
  TQXCustomRecordSet& FOrders;
  std::ostream& FOut;
  bool FBar;
  // -1 while no bar is open.
  int32_t FHandle = -1;
  std::chrono::steady_clock::time_point FStarted;
  int32_t FCount = 0;
  // Row index of the current document, which equals the number of documents finished before it;
  // Finish sets it to FCount.
  int32_t FIndex = 0;
  int64_t FDocuments = 0;
  int64_t FBills = 0;
  // 0 when no document is waiting for its line.
  int64_t FCurrentID = 0;
  bool FCurrentFailed = false;
  // The periods of the bills begun for the current document, in the order they were begun; their
  // number is the bill count in its line.
  std::vector<std::string> FCurrentPeriods;
  // Document id and reason of the failures in the order reported, kept for the messages after the
  // run.
  std::vector<std::pair<int64_t, std::string>> FFailures;
};

// One sample article line.
struct TSampleArticle {
  const char* Number;
  const char* Title;
  double Amount;
  double Price;
  int64_t VATRateID;
};

// One sample subscription order.
struct TSampleSubscription {
  const char* Title;
  int64_t CustomerID;
  int64_t TypeID;
  const char* Start;
  std::vector<TSampleArticle> Articles;
};

// Customers, subscription types and the VAT rate are given by fixed ids, so the database must
// already hold customers 1 and 2, types 1 to 3 and VAT rate 1. The list is built on the first call
// and the returned reference stays valid until the program ends.
const std::vector<TSampleSubscription>& sample_subscriptions() {
  static const std::vector<TSampleSubscription> kSamples = {
      {"Wartungsvertrag Büro",
       1,
       1,
       "2024-01-31",
       {{"A-1004", "Montage", 2, 45.00, 1}, {"A-1005", "Kabelset", 1, 19.90, 1}}},
      {"Zubehör-Abo", 2, 2, "2024-01-01", {{"A-1005", "Kabelset", 2, 19.90, 1}}},
      {"Softwarepflege", 1, 3, "2024-02-29", {{"A-1004", "Montage", 10, 45.00, 1}}},
  };
  return kSamples;
}

}  // namespace

// Reads straight from the tables and starts no modules, so a read-only database is enough. A bad
// --due date raises before the database is opened, and an empty one lists all subscriptions.
int RunSubscriptionsList(const THostOptions& AOptions, const std::string& ADue, bool AJson, std::ostream& AOut) {
  const TDateTime due = ADue.empty() ? MinDateTime : parse_date(ADue, "--due");
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  TOrderedJson list = subscription_rows(*host, due);
  if (AJson) {
    AOut << list.dump(2) << "\n";
    return 0;
  }
  for (const TOrderedJson& s : list) {
    AOut << "subscription " << s["id"].get<int64_t>() << "  number " << or_dash(s["number"]) << "  \""
         << s["title"].get<std::string>() << "\"  type " << s["type"].get<int64_t>() << " (" << or_dash(s["period"])
         << ")\n"
         << "  start " << or_dash(s["start"]) << "  quit " << or_dash(s["quit"]) << "  end " << or_dash(s["end"])
         << "\n"
         << "  next period " << or_dash(s["next_period_start"]) << " to " << or_dash(s["next_period_finish"])
         << ", next bill " << or_dash(s["next_bill"]) << "  paid to " << or_dash(s["paid_to"]) << "  bills "
         << s["bills"].get<int64_t>() << "\n";
  }
  AOut << list.size() << (list.size() == 1 ? " subscription" : " subscriptions") << "\n";
  return 0;
}

// Works in stages: check the arguments, start the host, select the orders, refuse the run if a
// named order is not among them, then bill. Returns 1 for a refused run and when at least one
// document failed.
int RunSubscriptionsBill(const THostOptions& AOptions, const std::string& AUntil, const std::string& ABillDate,
                         const std::vector<std::string>& AOrders, std::ostream& AOut, std::ostream& AErr) {
  if (AUntil.empty()) throw EUsageError("--until DATE is required: the date up to which bills are due");
  const TDateTime until = parse_date(AUntil, "--until");
  const TDateTime bill_date = ABillDate.empty() ? DateOf(Now()) : parse_date(ABillDate, "--bill-date");
  std::string order_list;
  // Builds the text for the fmIn filter from parsed numbers, so it holds only ids and commas:
  // orders 12 and 15 give "12,15".
  for (const std::string& order : AOrders)
    order_list += (order_list.empty() ? "" : ",") + std::to_string(ParseDocumentID(order, "--order"));

  auto host = OpenScriptedHost(AOptions);
  const std::string dir = ModulesDirOf(AOptions);
  // Not used again by name; making it raises when the order module is not running, which ends the
  // command before anything is billed.
  TSalesModuleAccess sales(*host, dir);
  IntfPtr<ISubscriptionsModule> module = subscriptions_module(*host, dir);

  TQXRecordSet orders(nullptr);
  orders.SetSchemaName("sales_sales");
  orders.SetSelectFields("id,subscriptionnextbill");
  orders.SetOrderBy("id");
  orders.SetOptions({rsoDisableSelectRecordAfterOpen});
  // The conditions are joined with AND: saletype 0, the processes the module counts as
  // subscriptions and, if given, the named ids. The lambda holds references to module and
  // order_list, which are declared before orders and so are destroyed after it.
  orders.SetOnCustomFilter([&](TQXCustomRecordSet* Sender) {
    IDBSchemaFilters* filters = Sender->GetActiveSchema()->Get_Filters();
    filters->AddFilter("saletype", Variant(0), fmEQ, flAnd);
    module->Do_AddSubscriptionSalesProcessesFilter(filters);
    if (!order_list.empty()) filters->AddFilter("id", Variant(order_list), fmIn, flAnd);
  });
  orders.Open();
  // Each named order must be a subscription order (naming one twice bills it once).
  bool refused = false;
  // The record set is already filtered, so an id without a row either does not exist or is no
  // subscription order. The loop goes through all names first so that each wrong one is reported,
  // and one is enough to bill nothing.
  for (const std::string& order : AOrders)
    if (orders.GetRecNoByDBID(ParseDocumentID(order, "--order")) < 0) {
      AErr << "qxhost: order " << order << " is no subscription order\n";
      refused = true;
    }
  if (refused) return 1;

  IntfPtr<TBillRunReport> report(new TBillRunReport(*host, orders, AOut));
  IntfPtr<TSortedIntegerList> new_bills(new TSortedIntegerList());
  module->Do_CreatePedingBills(&orders, until, bill_date, false, report.get(), new_bills.get());
  // Called here so that the last document's line and the end of the bar come before the summary;
  // the destructor would run only after it.
  report->Finish();
  // The number of bills made comes from the list the module filled, not from the running count of
  // the report.
  AOut << report->Documents() << (report->Documents() == 1 ? " document, " : " documents, ") << new_bills->Get_Count()
       << (new_bills->Get_Count() == 1 ? " bill" : " bills") << " made (due until " << DateTimeToISO(until)
       << ", dated " << DateTimeToISO(bill_date) << "), " << report->Failures().size()
       << (report->Failures().size() == 1 ? " failure" : " failures") << "\n";
  for (const auto& [id, reason] : report->Failures())
    AErr << "qxhost: subscription " << id << " failed: " << reason << "\n";
  return report->Failures().empty() ? 0 : 1;
}

int SeedSubscriptionOrders(const THostOptions& AOptions, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  auto& settings = host->Settings();
  // A value other than 0 means the samples are already stored, and the function ends before any
  // module is started.
  if (settings.ReadInt64(kSampleSection, kSampleKey, 0) != 0) return 0;
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  TSalesModuleAccess sales(*host, dir);
  IntfPtr<ISubscriptionsModule> module = subscriptions_module(*host, dir);
  IntfPtr<IIntegerListData> processes = module->Get_SubscriptionSalesProcesses();
  if (!processes || processes->Get_Count() == 0) throw Exception("the database has no subscription sales process");
  for (const TSampleSubscription& sample : sample_subscriptions()) {
    IntfPtr<IZOKSalesItem> instance = sales.NewInstance();
    // Each sample uses the first subscription process; the check above makes sure there is one.
    const int64_t id = instance->Do_CreateNew(processes->Get_Item(0));
    SetHeaderValue(*instance, "title", Variant(sample.Title));
    SetHeaderValue(*instance, "customerid", Variant(static_cast<long long>(sample.CustomerID)));
    SetHeaderValue(*instance, "subscriptiontypeid", Variant(static_cast<long long>(sample.TypeID)));
    SetHeaderValue(*instance, "subscriptionstart", Variant(parse_date(sample.Start, "start")));
    IntfPtr<IOrderPart> root = instance->Get_OrderPositions();
    for (const TSampleArticle& article : sample.Articles) {
      IntfPtr<IOrderPart> part = root->Get_Childs()->Do_Add();
      part->Set_OrderPartType(optArticel);
      part->Set_Title(StrToStringData(article.Title));
      part->Set_ArticleNumber(StrToStringData(article.Number));
      part->Set_VATRateID(article.VATRateID);
      // Factors and amounts are set for the offered and the ordered side alike, so the sample
      // counts as ordered and not merely as offered.
      part->Set_AmountFactor(1);
      part->Set_AmountFactorOrdered(1);
      part->Set_Amount(article.Amount);
      part->Set_AmountOrdered(article.Amount);
      part->Set_PcsPriceExcl(article.Price);
    }
    // A refused save becomes an exception, which ends the seeding before the marker is written.
    if (!instance->Do_Save())
      throw Exception("the sample subscription \"" + std::string(sample.Title) + "\" was not stored");
    AOut << "stored subscription order " << id << " \"" << sample.Title << "\" from " << sample.Start << "\n";
  }
  // The documents' periods and next bill dates, worked out by the subscriptions module.
  module->Do_RecalcAll(false);
  // Written last: if something raises on the way, the marker stays unset and the next call starts
  // again with the first sample.
  settings.WriteInt64(kSampleSection, kSampleKey, 1);
  return 0;
}

}  // namespace qx::app
