#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/exceptions.h"

namespace qx {
class THostContext;
namespace db {
enum class TOpenMode : int;
}
}  // namespace qx

namespace qx::app {

// A command line qxhost cannot run as given (a malformed argument, a missing value): reported with
// exit code 2, like the command line parser's own refusals.
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// What the global options of qxhost set up for a command.
struct THostOptions {
  std::string DatabasePath = "qxhost.sqlite";
  // "German", "English", "French" or "Italian".
  std::string Language = "German";
  // "NAME" or "NAME=VALUE", in the order given.
  std::vector<std::string> Parameters;
  std::string ModulesDir;
  // The folder of the system scripts (--scripts); empty: the host's setting or default.
  std::string ScriptsDir;
  bool Quiet = false;
};

// One argument of a command: a positional value ("ID") or a flag ("--json").
struct TCommandArgument {
  std::string Name;
  std::string Help;
  bool Optional = false;  // a positional value that may be left out; flags always may
  // For a flag that takes a value ("--process ID"): the value's name; empty for a plain flag. The
  // value given is in TCommandCall::Values under the flag's name.
  std::string ValueName;
  // A flag with a value that may be given more than once ("--order ID"...), or a last positional
  // that takes every value left ("FIELD=VALUE..."): every value given is in TCommandCall::Lists
  // under the argument's name, in the order given.
  bool Repeated = false;
};

// What a command's handler is given: the global options, the arguments as the user typed them and
// the standard streams.
struct TCommandCall {
  THostOptions Options;
  std::map<std::string, std::string> Values;  // positional values given, by argument name
  std::set<std::string> Flags;                // flags given ("--json")
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  std::map<std::string, std::vector<std::string>> Lists{};  // values of repeated arguments, by name

  bool Has(const std::string& AName) const { return Values.count(AName) > 0; }
  const std::string& Value(const std::string& AName) const;
  bool Flag(const std::string& AName) const { return Flags.count(AName) > 0; }
};

// One command of qxhost. The handler answers 0 (success) or 1 (refused input, failed operation);
// it raises EUsageError for a command line it cannot run (exit code 2) and any other error for a
// failed operation (exit code 1).
struct TCommand {
  std::string Name;  // "show"; a word pair ("settings get") is a command of a command group
  std::string Synopsis;
  std::string Description;
  std::vector<TCommandArgument> Arguments;  // positionals in their order, flags start with "--"
  int (*Handler)(TCommandCall&);
  bool Hidden = false;  // left out of --help (test tools)
};

// Every command of qxhost, in the order --help lists them.
const std::vector<TCommand>& Commands();

// A document id given on the command line: a whole number from 1 to the largest 64-bit id.
// Raises EUsageError naming AArgument otherwise (nothing is clamped).
int64_t ParseDocumentID(const std::string& AText, const std::string& AArgument);

// The commands of qxhost. Each writes its result to AOut and answers the exit code; errors raise
// (the caller prints them on standard error and exits non-zero).

// Creates or upgrades the database and seeds it; prints what changed.
int RunInit(const THostOptions& AOptions, std::ostream& AOut);
// Loads the module libraries of the modules folder, runs their life cycle and prints each module's
// state (as JSON with AJson). Answers 1 when a module failed.
int RunModules(const THostOptions& AOptions, bool AJson, std::ostream& AOut);
// Prints the value (with AJson as {"section", "key", "value"}); answers 1 (with a message on AErr)
// when the key is missing.
int RunSettingsGet(const THostOptions& AOptions, const std::string& ASection, const std::string& AKey, bool AJson,
                   std::ostream& AOut, std::ostream& AErr);
int RunSettingsSet(const THostOptions& AOptions, const std::string& ASection, const std::string& AKey,
                   const std::string& AValue, std::ostream& AOut);
// init and modules on the database, an order made, shown, copied and deleted, then confirmed and
// delivered through its sales functions, with a short explanation of each step.
int RunDemo(const THostOptions& AOptions, std::ostream& AOut);

// Computes the sales document of the calc JSON file AFile ("-": AIn) without storing it and prints
// it as JSON: built by editing one field at a time, or with AFull under a calculation lock and
// recalculated once at the end. Input errors raise, naming the source, line and position.
int RunCalc(const THostOptions& AOptions, const std::string& AFile, bool AFull, std::istream& AIn, std::ostream& AOut);
// Prints the stored sales document AID as a tree with its totals (as calc's JSON with AJson);
// answers 1 (with a message on AErr) when there is none, when AID is a document still being
// created (a placeholder header), or when positions of the document are cut off from it (their
// parent is missing): the damage is named, and what can be shown is shown.
int RunShow(const THostOptions& AOptions, int64_t AID, bool AJson, std::ostream& AOut, std::ostream& AErr);
// Checks the database: SQLite's integrity check, positions without their document or parent,
// header totals against the positions, placeholder headers left behind by writers that died, and
// numbers carried twice. AID (above 0) limits the document checks to that document. With ARepair
// abandoned placeholders are removed and their numbers given back. Prints the findings (as JSON
// with AJson) and answers 1 when anything is wrong that was not repaired, else 0.
int RunCheck(const THostOptions& AOptions, int64_t AID, bool ARepair, bool AJson, std::ostream& AOut);
// Stores the sales document of the calc JSON file AFile ("-": AIn) as a new order through the order
// module's sales instance and prints its id and number. Input the reader or the module refuses
// raises (naming the source, line and position) and stores nothing: no row, no number drawn.
int RunCreate(const THostOptions& AOptions, const std::string& AFile, std::istream& AIn, std::ostream& AOut);
// Lists the stored sales documents (placeholders of documents still being created left out), by id:
// id, number, title, process, phase and totals; AProcessID / APhaseID above 0 keep only those of that
// process or phase. As JSON with AJson.
int RunList(const THostOptions& AOptions, int64_t AProcessID, int64_t APhaseID, bool AJson, std::ostream& AOut);
// Deletes the stored sales document AID through the order module's sales instance (its positions,
// detail records, child documents and bookings go with it) and prints what went. Answers 1 (with a
// message on AErr) when there is no such document or AID is a placeholder.
int RunDelete(const THostOptions& AOptions, int64_t AID, std::ostream& AOut, std::ostream& AErr);
// Prints what the REST interface answers for record AID of ATable with the details its registered
// handler declares (as the answer's JSON with AJson). Answers 1 (with a message on AErr) when the
// table has no such record.
int RunRestDetail(const THostOptions& AOptions, const std::string& ATable, int64_t AID, bool AJson, std::ostream& AOut,
                  std::ostream& AErr);
// A writer for the crash test: until it is killed (or ARounds rounds are done when above 0) it
// stores new orders, edits stored ones and deletes fresh ones through the order module, each
// step chosen by a random generator seeded with ASeed. With ABills it works the bill
// administration's side instead: bills made of stored orders, paid, unpaid and deleted (the
// numbers of deleted bills noted in the settings, section "qxhost test-writer").
int RunTestWriter(const THostOptions& AOptions, uint64_t ASeed, int64_t ARounds, bool ABills, std::ostream& AOut);
// The guided run of the order module's main job on a host whose modules are running: an order
// from the template, saved, reloaded and shown; a copy made and deleted, its number given back.
// AOrderID, when given, receives the id of the order that stays.
int RunOrderDemo(THostContext& AHost, const std::string& AModulesDir, std::ostream& AOut, int64_t* AOrderID = nullptr);

// Lists the deliveries the CRM made (of sales document AID when above 0): recipient, preset, subject
// with its macros resolved, the file sent and the record it belongs to; as JSON with AJson.
int RunDeliveries(const THostOptions& AOptions, int64_t AID, bool AJson, std::ostream& AOut);
// Lists the sales-function catalogue (of process AProcessID when above 0), as JSON with AJson.
int RunFunctions(const THostOptions& AOptions, int64_t AProcessID, bool AJson, std::ostream& AOut);
// Runs the function AFunction (identifier or caption) of document AID's process on it and prints
// what changed: phase, the function's date fields, version, stock state and the files written.
// ADate (ISO) is the process date, now when empty; ADeliverPreset non-empty delivers a report for
// delivery with that preset ("-": the preset the address defines for the function). Answers 1 with
// the message on AErr for a missing document or an unknown function (listing the process's
// functions); errors of the run raise.
int RunProcess(const THostOptions& AOptions, int64_t AID, const std::string& AFunction, const std::string& ADate,
               const std::string& ADeliverPreset, bool AJson, std::ostream& AOut, std::ostream& AErr);

// Makes and saves a bill of order AID with the bill function AFunction of its process
// (identifier or caption; the first bill function when empty), dated ADate (ISO; today when
// empty) with payment term APaymentTerm when given, and prints the bill's id, number, totals and
// the billed share of the order; as JSON with AJson. With ADeliverPreset the bill is delivered
// through the CRM with that preset ("-": the bill address's preset for the function). Answers 1
// with the message on AErr for a missing document, a process without that bill function or a
// refused bill (nothing stored), and for a delivery the CRM did not report back (the bill deleted
// again).
int RunBill(const THostOptions& AOptions, int64_t AID, const std::string& AFunction, const std::string& ADate,
            const std::string& APaymentTerm, const std::string& ADeliverPreset, bool AJson, std::ostream& AOut,
            std::ostream& AErr);
// Lists the bill administration's bills (of order AOrderID when above 0; unpaid ones only with
// AOpenOnly): number, order, dates, amount and paid state; as JSON with AJson.
int RunBills(const THostOptions& AOptions, int64_t AOrderID, bool AOpenOnly, bool AJson, std::ostream& AOut);

// Raises the bill administration's event on bill ABillID: its deletion (ADelete) or its payment
// on ADate (ISO; today when empty; "-" clears the payment), and prints what the order's reaction
// changed (billed amount, phase). Answers 1 with the message on AErr for an unknown bill or a
// failed reaction (then nothing changed).
int RunBillEvent(const THostOptions& AOptions, int64_t ABillID, bool ADelete, const std::string& ADate,
                 std::ostream& AOut, std::ostream& AErr);

// Lists the subscription documents (orders of the processes of type 3): type, start, quit, next
// period, next bill date, paid-to date and end; only those due on ADue (ISO) when given. As JSON
// with AJson.
int RunSubscriptionsList(const THostOptions& AOptions, const std::string& ADue, bool AJson, std::ostream& AOut);
// The due-bill run: every period of the subscription documents (AOrders only, when given) whose bill
// is due on AUntil is billed, dated ABillDate (today when empty), through the subscriptions module.
// Shows a progress bar on a terminal, else one line per document, then a summary; a failed document
// is named with its reason on AErr and answers 1, the others are billed all the same. An order of
// AOrders that is no subscription order bills nothing and answers 1.
int RunSubscriptionsBill(const THostOptions& AOptions, const std::string& AUntil, const std::string& ABillDate,
                         const std::vector<std::string>& AOrders, std::ostream& AOut, std::ostream& AErr);
// Stores the sample subscription orders (monthly, quarterly, yearly) through the modules, once per
// database, and works out their periods; prints what it stored. Needs the module libraries.
int SeedSubscriptionOrders(const THostOptions& AOptions, std::ostream& AOut);

// The host for one command, its database opened as AMode says (db/database.h): Create for init
// alone, ReadWrite for commands that store, ReadOnly for those that only read, PrivateCopy for one
// that writes what it must not keep. In every mode but Create the database must exist and be
// initialised, so a mistyped path is reported instead of leaving an empty file behind; ":memory:"
// is refused there, since it is new and empty at each opening.
std::unique_ptr<THostContext> OpenHost(const THostOptions& AOptions, db::TOpenMode AMode);
// Offers the host's stand-ins for the plug-ins the modules call (number circles, currencies,
// accounting, article sources, workload, liquidity forecast, translations), then loads the module
// libraries of ADir (when it holds any) and runs their life cycle. False when ADir holds none.
bool StartModules(THostContext& AHost, const std::string& ADir);
// The host for a command that runs sales functions: the database opened for writing, the system
// scripts of the options' script folder (or the configured one) loaded, the modules started.
std::unique_ptr<THostContext> OpenScriptedHost(const THostOptions& AOptions);
// The modules folder of the options (DefaultModulesDir when none is given).
std::string ModulesDirOf(const THostOptions& AOptions);

// The folder next to the build tree that module libraries are built into: $QX_MODULES_DIR when
// set, else <folder of the executable>/../../modules.
std::string DefaultModulesDir();

}  // namespace qx::app
