/*
 * Takes a database file through a nine-step sales demonstration and prints what each step did.
 * RunDemo drives it: it seeds the database, checks the modules, then lends one open host to
 * RunOrderDemo for the steps that build, reload, copy and delete an order. Only the id of that
 * order and the options pass on in memory to the billing steps; all else travels through the
 * database file, so the steps depend on their order. A failing step ends the run by an exception
 * or a nonzero return code.
 */
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

#include "commands.h"
#include "db/database.h"
#include "host/exceptions.h"
#include "host/string_data.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "reaction_commands.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

// The template is found by this caption, not by an id; RunOrderDemo throws when the database has
// none of that name.
constexpr const char* kTemplateCaption = "Standardauftrag";
// Key of the row that circle_state reads from number_circles, and the name shown in the printed
// text.
constexpr const char* kNumberCircle = "Auftragsnummer";

// One article line of the demo order.
struct TDemoArticle {
  // Number and Title point to string literals, which lets the table be constexpr and leaves
  // nothing to free.
  const char* Number;
  const char* Title;
  // Entered twice by add_article, as the plain amount and as the ordered amount.
  double Amount;
  double Price;
  // The id of a rate, not a percentage: the step's text speaks of 19 % and 7 %, while the table
  // holds 1 and 2.
  int64_t VATRateID;
};

// Before discount and VAT the lines come to 1 x 249.00 + 2 x 189.00 + 3 x 39.90 = 746.70, of which
// 627.00 fall under rate 1 and 119.70 under rate 2. Two rates are needed to show an order with
// mixed VAT.
constexpr TDemoArticle kFurniture[] = {
    {"A-1001", "Schreibtisch", 1, 249.00, 1},
    {"A-1002", "Bürostuhl", 2, 189.00, 1},
    {"A-1003", "Fachbuch Büroorganisation", 3, 39.90, 2},
};

// Creates the part inside AParent's child list, so its place in the tree is fixed from the start.
// The returned part can be filled further, as the discount is, or serve as parent in turn, as the
// group does.
IntfPtr<IOrderPart> add_part(IOrderPart& AParent, TOrderPartType AType, const std::string& ATitle) {
  IntfPtr<IOrderPart> part = AParent.Get_Childs()->Do_Add();
  part->Set_OrderPartType(AType);
  part->Set_Title(StrToStringData(ATitle));
  return part;
}

// The VAT rate first: a position computes its prices with the rate it has when they are set.
void add_article(IOrderPart& AParent, const TDemoArticle& AArticle) {
  IntfPtr<IOrderPart> part = add_part(AParent, optArticel, AArticle.Title);
  part->Set_ArticleNumber(StrToStringData(AArticle.Number));
  part->Set_VATRateID(AArticle.VATRateID);
  // Factor and amount exist in a plain and an ordered version, and both get equal values here.
  // They are in place before the price, which comes last.
  part->Set_AmountFactor(1);
  part->Set_AmountFactorOrdered(1);
  part->Set_Amount(AArticle.Amount);
  part->Set_AmountOrdered(AArticle.Amount);
  part->Set_PcsPriceExcl(AArticle.Price);
}

// The copy's header takes the source's values except the document's identity and number.
bool copied_header_field(const std::string& AName) {
  // The comparison is exact, so a field counts as the document's own only in this lower-case
  // spelling. "title" passes and is copied; "salesnumber" is refused, so the copy keeps the number
  // it drew when it was created.
  static const char* const kOwn[] = {"id",       "globalrecuid",   "sourceglobalrecuid", "creadate",
                                     "creaid",   "lastchangedtsp", "lastchangedid",      "salesnumber",
                                     "saletype", "intsalesversion"};
  if (AName.empty() || AName[0] == '@') return false;
  for (const char* own : kOwn)
    if (AName == own) return false;
  return true;
}

// A copy of every entered position below ASource (the calculation makes the VAT totals anew),
// through the positions' neutral form.
void copy_positions(IOrderPart& ASource, IOrderPart& ATarget) {
  IntfPtr<IOrderPartList> list = ASource.Get_Childs();
  // A part without a child list ends the recursion here, as the null test stops the loop before
  // its first round.
  for (int32_t i = 0; list && i < list->Get_Count(); ++i) {
    IntfPtr<IOrderPart> from = list->Get_Item(i);
    // Skipping the total also skips whatever lies beneath it, as the recursive call further down
    // is not reached.
    if (from->Get_OrderPartType() == optVirtualVATTotal) continue;
    // One new part is added for each source part, in list order, and its type is set before the
    // other fields.
    IntfPtr<IOrderPart> to = ATarget.Get_Childs()->Do_Add();
    to->Set_OrderPartType(from->Get_OrderPartType());
    to->Set_OrderPartSettings(from->Get_OrderPartSettings());
    to->Set_Title(from->Get_Title());
    to->Set_ArticleNumber(from->Get_ArticleNumber());
    to->Set_Description(from->Get_Description());
    to->Set_UnitCaption(from->Get_UnitCaption());
    to->Set_ArticleDBID(from->Get_ArticleDBID());
    // Only a position's own VAT rate is copied: the effective one may be the document's.
    to->Set_VATRateID(VarToIntDef(PartValue(*from, "taxrateid"), 0));
    to->Set_AmountFactor(from->Get_AmountFactor());
    to->Set_AmountFactorOrdered(from->Get_AmountFactorOrdered());
    to->Set_Amount(from->Get_Amount());
    to->Set_AmountOrdered(from->Get_AmountOrdered());
    // The prices follow the VAT rate and the amounts, the same order add_article keeps. Moved
    // above the rate, they would be computed with whatever rate the new position has until then.
    to->Set_PcsBuyPriceExcl(from->Get_PcsBuyPriceExcl());
    to->Set_PcsPriceExcl(from->Get_PcsPriceExcl());
    // The new part becomes the target for the children, which rebuilds the nesting: a group with
    // three articles gives a group with three articles, not four parts side by side.
    copy_positions(*from, *to);
  }
}

// A snapshot of the number circle. The defaults, 0 and an empty text, are also what a missing row
// yields.
struct TCircleState {
  int64_t NextValue = 0;
  std::string Returned;
};

// Reads the row anew on each call and caches nothing. That is what makes the calls before the
// copy, after it and after its deletion comparable.
TCircleState circle_state(THostContext& AHost) {
  db::Database& database = AHost.Database();
  // Held until the function returns, so it covers the statement from Prepare to Reset.
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT nextvalue, returned FROM number_circles WHERE name = ?");
  st.Bind(1, Variant(kNumberCircle));
  TCircleState state;
  if (st.Step()) {
    state.NextValue = st.ColumnInt64(0);
    state.Returned = VarToStr(st.Column(1));
  }
  st.Reset();
  // The given-back numbers are stored one per line; commas keep them on a single line of output.
  // "1003\n1004" is shown as "1003,1004".
  for (char& c : state.Returned)
    if (c == '\n') c = ',';
  return state;
}

// With a next value of 1005 and 1004 given back, the text reads "next value 1005, given back and
// not yet drawn again: 1004". An empty list is spelled out as "none".
std::string describe(const TCircleState& AState) {
  return "next value " + std::to_string(AState.NextValue) +
         ", given back and not yet drawn again: " + (AState.Returned.empty() ? "none" : AState.Returned);
}

// Two fixed decimals, so 746.7 prints as 746.70. The fallback of 0 prints as 0.00 instead of
// raising an error.
std::string money(const Variant& AValue) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(2);
  out << VarToFloatDef(AValue, 0);
  return out.str();
}

std::string number_of(IZOKSalesItem& AInstance) { return VarToStr(HeaderValue(AInstance, "salesnumber")); }

}  // namespace

// Needs a host whose modules are already started, as RunDemo does it. Failures are thrown, so 0 is
// the only return value. AOrderID may be null, and it is written just before the return: after an
// exception the caller's variable still has its old value.
int RunOrderDemo(THostContext& AHost, const std::string& AModulesDir, std::ostream& AOut, int64_t* AOrderID) {
  // Declared before the document instances made from it, so that it is destroyed after them.
  TSalesModuleAccess module(AHost, AModulesDir);
  IExtFuncPluginSales& sales = module.Sales();
  const int64_t template_id = sales.Get_SalesTemplateIDByCaption(kTemplateCaption);
  if (template_id <= 0) throw Exception(std::string("the database has no sales template \"") + kTemplateCaption + "\"");

  AOut << "Step 3 of 9: an order from the template \"" << kTemplateCaption << "\": a group of furniture (19 % VAT)\n"
       << "and books (7 %), a text block, a sub-total and a discount of 5 %, then saved.\n\n";
  // Lives outside the block because the writing instance is released at the block's end, while the
  // id is still needed to load the order again and to report it.
  int64_t id = 0;
  {
    IntfPtr<IZOKSalesItem> writer = module.NewInstance();
    id = writer->Do_CreateByTemplate(template_id);
    if (id <= 0) throw Exception("the order module made no order from the template");
    SetHeaderValue(*writer, "title", Variant("Büroausstattung Müller"));
    // The customer: its delivery preset sends the delivery note of step 6.
    SetHeaderValue(*writer, "customerid", Variant(1));
    // Every position keeps its own VAT rate (no rate for the whole document).
    SetHeaderValue(*writer, "taxrateid", Variant(0));
    // Four parts go directly below the root, in the order they are to appear: group, text block,
    // sub-total, discount. The articles hang below the group instead.
    IntfPtr<IOrderPart> root = writer->Get_OrderPositions();
    IntfPtr<IOrderPart> group = add_part(*root, optOrganisationalGroup, "Arbeitsplatz");
    for (const TDemoArticle& article : kFurniture) add_article(*group, article);
    add_part(*root, optTextBlock, "Lieferung frei Haus, Aufbau inbegriffen");
    add_part(*root, optSubTotal, "Zwischensumme");
    IntfPtr<IOrderPart> discount = add_part(*root, optDiscount, "Treuerabatt 5 %");
    // The 5 % discount is entered as a negative amount, on the plain and the ordered side alike.
    discount->Set_Amount(-5);
    discount->Set_AmountOrdered(-5);
    if (!writer->Do_Save()) throw Exception("the order was not saved");
    AOut << "  saved order " << number_of(*writer) << " with id " << id << "\n\n";
  }

  AOut << "Step 4 of 9: the order loaded again in a second sales instance (qxhost show " << id << " prints it too)\n\n";
  // A fresh instance shows what was really stored, not what the writer still held in memory. It
  // stays open as the source of the copy in step 5.
  IntfPtr<IZOKSalesItem> reader = module.NewInstance();
  if (!reader->Do_Load(id)) throw Exception("the saved order " + std::to_string(id) + " was not found again");
  PrintDocument(DocumentToJson(AHost, *reader), AOut);

  AOut << "\nStep 5 of 9: a copy of the order made and deleted; its number goes back to the number circle.\n\n";
  AOut << "  number circle \"" << kNumberCircle << "\" before the copy: " << describe(circle_state(AHost)) << "\n";
  IntfPtr<IZOKSalesItem> copy = module.NewInstance();
  // Creation already gives the copy its own id and number. The header loop below must therefore
  // leave those fields alone, which copied_header_field sees to.
  const int64_t copy_id = copy->Do_CreateNew(module.OrderProcessID());
  {
    IntfPtr<INamedVariantListData> from = Supports<INamedVariantListData>(reader->Get_OrderHeader());
    IntfPtr<INamedVariantListData> to = Supports<INamedVariantListData>(copy->Get_OrderHeader());
    // Values are carried over by field name, not by index, so the two headers need not list their
    // fields in the same order.
    for (int32_t i = 0; i < from->Get_Count(); ++i) {
      const std::string name = StringDataToStr(from->Get_Name(i));
      if (copied_header_field(name)) to->Set_ValueByNameStr(name, from->Get_Value(i));
    }
    // The positions come after the header because a position without a rate of its own may take
    // the document's, which the header brings along.
    copy_positions(*reader->Get_OrderPositions(), *copy->Get_OrderPositions());
  }
  if (!copy->Do_Save()) throw Exception("the copy was not saved");
  // Taken from the header while the copy still exists; the message and the deletion come
  // afterwards.
  const std::string copy_number = number_of(*copy);
  AOut << "  saved the copy as order " << copy_number << " with id " << copy_id << ", total incl. VAT "
       << money(HeaderValue(*copy, "saletotalinincl"))
       << " (the original: " << money(HeaderValue(*reader, "saletotalinincl")) << ")\n";
  AOut << "  number circle after the copy: " << describe(circle_state(AHost)) << "\n";
  copy->Do_Delete();
  AOut << "  deleted the copy; number circle now: " << describe(circle_state(AHost)) << "\n";
  // A further order serves only to show which number is drawn next. Its number is printed before
  // Do_Delete, and it is never saved.
  IntfPtr<IZOKSalesItem> next = module.NewInstance();
  next->Do_CreateNew(module.OrderProcessID());
  AOut << "  the next new order draws number " << number_of(*next) << " again";
  next->Do_Delete();
  AOut << " (made and deleted again here)\n";
  if (AOrderID) *AOrderID = id;
  return 0;
}

// Steps 2 to 5 hand a nonzero code on to the caller, while the checked commands of steps 6 to 9
// turn theirs into an exception with the collected error text. The last bill list supplies the
// final return code.
int RunDemo(const THostOptions& AOptions, std::ostream& AOut) {
  // Each step opens the database anew, as its command would, and the order stays for show.
  if (AOptions.DatabasePath == ":memory:" || AOptions.DatabasePath.empty())
    throw Exception(
        "demo needs a database file: each of its steps opens the database anew, and a \":memory:\" "
        "database is new and empty at each opening (give --db FILE; ./run demo uses build/demo.sqlite)");
  const std::string dir = ModulesDirOf(AOptions);
  std::error_code ec;
  // Needed for display only. This overload reports a failure through ec instead of throwing, and
  // the message then shows the directory as it was configured.
  const std::filesystem::path shown = std::filesystem::weakly_canonical(dir, ec);
  AOut << "qxhost demo on " << AOptions.DatabasePath << "\n\n"
       << "Step 1 of 9: create or upgrade the database and seed a working configuration\n"
       << "(sales process with phases, number circle, VAT rates, currencies, payment term, bank account,\n"
       << "articles with stock). Running it again changes nothing.\n\n";
  // The output of the initialisation is caught here rather than shown, since one line of it is
  // enough for the demo.
  std::ostringstream init;
  RunInit(AOptions, init);
  // Its last line sums up what it did.
  std::string line, last;
  // Empty lines do not overwrite the last one found: from "a", "", "b", "" the result is "b".
  std::istringstream lines(init.str());
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  AOut << "  " << last << "\n";
  AOut << "\nStep 2 of 9: load every module library from " << (ec ? dir : shown.string()) << ",\n"
       << "create its data modules and run their life cycle (Init, AfterPluginsLoaded, AfterStartup).\n\n";
  // A copy with the resolved module directory, so that the later commands load their libraries
  // from the same place as step 2.
  THostOptions options = AOptions;
  options.ModulesDir = dir;
  const int rc = RunModules(options, false, AOut);
  if (rc != 0) return rc;
  AOut << "\n";
  auto host = OpenHost(options, db::TOpenMode::ReadWrite);
  StartModules(*host, dir);
  int64_t order_id = 0;
  const int demo_rc = RunOrderDemo(*host, dir, AOut, &order_id);
  // The modules shut down while the host still exists, then the host is closed before later steps
  // open the database again. The result is looked at only afterwards, so a nonzero code gets the
  // same clean-up.
  host->Plugins().Shutdown();
  host.reset();
  if (demo_rc != 0) return demo_rc;

  AOut << "\nStep 6 of 9: the order taken through its sales functions (qxhost functions lists them):\n"
       << "confirmed (phase, dates, version, stock reserved), then its delivery note sent through the CRM\n"
       << "with the customer's delivery preset (stock booked out, the report file kept with the document).\n\n";
  // One stream gathers the error text of the commands in steps 6 to 9 and becomes the message of
  // the exception when one of them fails.
  std::ostringstream errors;
  // Both functions are named by caption. Only the one starting with L gets "-", which RunProcess
  // takes as a request to deliver without naming a preset. Confirming comes first because the
  // delivery note belongs to a confirmed order.
  for (const char* function : {"Auftrag bestätigen", "Lieferschein versenden"}) {
    const int rc = RunProcess(options, order_id, function, "", function[0] == 'L' ? "-" : "", false, AOut, errors);
    if (rc != 0) throw Exception(errors.str());
    AOut << "\n";
  }

  AOut << "Step 7 of 9: documents that react. A supplier's news moves an order to the phase of the\n"
       << "supplier's state; entering phase 6 \"Geliefert\" starts its workflow LIEFERUNG, which sends the\n"
       << "delivery note (qxhost set ID FIELD=VALUE shows the same reactions to an edit).\n\n";
  RunReactionsDemo(options, AOut);
  AOut << "\n";

  AOut << "Step 8 of 9: the order billed in two instalments (qxhost bill): half by the payment term 2, then\n"
       << "the rest by the term 3; the first bill paid (qxhost bill-paid), which moves the order on by the\n"
       << "bill function's rule (qxhost show " << order_id << " lists the bills and what is billed).\n\n";
  // The order of the terms matters: the second bills the rest, so the first must already have
  // billed its half.
  for (const char* term : {"2", "3"}) {
    if (RunBill(options, order_id, "", "", term, "", false, AOut, errors) != 0) throw Exception(errors.str());
    AOut << "\n";
  }
  int64_t first_bill = 0;
  {
    auto reader = OpenHost(options, db::TOpenMode::ReadOnly);
    db::Database& database = reader->Database();
    std::lock_guard lock(database.Mutex());
    // The smallest id is the instalment billed first, for example 7 out of 7 and 8. MIN returns a
    // row even when no bill matches, but with NULL in it, which the conversion turns into 0.
    db::Statement& st = database.Prepare("SELECT MIN(id) FROM bill_list WHERE salesid = ?");
    st.Bind(1, Variant(static_cast<long long>(order_id)));
    if (st.Step()) first_bill = VarToIntDef(st.Column(0), 0);
    st.Reset();
  }
  if (RunBillEvent(options, first_bill, false, "", AOut, errors) != 0) throw Exception(errors.str());
  AOut << "\n";
  RunBills(options, order_id, false, false, AOut);
  AOut << "\n";

  AOut << "Step 9 of 9: subscriptions. Three subscription orders are stored (monthly from 31 January,\n"
       << "quarterly billed 14 days ahead, yearly from 29 February), then the bill run bills every period\n"
       << "due until 31 March 2024: one bill per period, each with its order's dates moved on.\n\n";
  // The second call runs only if the first returned 0, so no bill run starts unless the
  // subscription orders were stored.
  if (SeedSubscriptionOrders(options, AOut) != 0 ||
      RunSubscriptionsBill(options, "2024-03-31", "2024-03-31", {}, AOut, errors) != 0)
    throw Exception(errors.str());
  AOut << "\n";
  RunSubscriptionsList(options, "", false, AOut);
  AOut << "\n";
  return RunBills(options, 0, false, false, AOut);
}

}  // namespace qx::app
