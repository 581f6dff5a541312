#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace qx {
class THostContext;
namespace db {
enum class TOpenMode : int;
}
}  // namespace qx

namespace qx::app {

// What the global options of qxhost set up for a command.
struct THostOptions {
  std::string DatabasePath = "qxhost.sqlite";
  // "German", "English", "French" or "Italian".
  std::string Language = "German";
  // "NAME" or "NAME=VALUE", in the order given.
  std::vector<std::string> Parameters;
  std::string ModulesDir;
  bool Quiet = false;
};

// The commands of qxhost. Each writes its result to AOut and answers the exit code; errors raise
// (the caller prints them on standard error and exits non-zero).

// Creates or upgrades the database and seeds it; prints what changed.
int RunInit(const THostOptions& AOptions, std::ostream& AOut);
// Loads the module libraries of the modules folder, runs their life cycle and prints each module's
// state (as JSON with AJson). Answers 1 when a module failed.
int RunModules(const THostOptions& AOptions, bool AJson, std::ostream& AOut);
// Prints the value; answers 1 (with a message on AErr) when the key is missing.
int RunSettingsGet(const THostOptions& AOptions, const std::string& ASection, const std::string& AKey,
                   std::ostream& AOut, std::ostream& AErr);
int RunSettingsSet(const THostOptions& AOptions, const std::string& ASection, const std::string& AKey,
                   const std::string& AValue, std::ostream& AOut);
// init and modules on the database, with a short explanation of each step.
int RunDemo(const THostOptions& AOptions, std::ostream& AOut);

// Computes the sales document of the calc JSON file AFile ("-": AIn) without storing it and prints
// it as JSON: built by editing one field at a time, or with AFull under a calculation lock and
// recalculated once at the end. Input errors raise, naming the source, line and position.
int RunCalc(const THostOptions& AOptions, const std::string& AFile, bool AFull, std::istream& AIn,
            std::ostream& AOut);
// Prints the stored sales document AID as a tree with its totals (as calc's JSON with AJson);
// answers 1 (with a message on AErr) when there is none.
int RunShow(const THostOptions& AOptions, int64_t AID, bool AJson, std::ostream& AOut, std::ostream& AErr);
// The guided run of the order module's main job on a host whose modules are running: an order
// from the template, saved, reloaded and shown; a copy made and deleted, its number given back.
int RunOrderDemo(THostContext& AHost, const std::string& AModulesDir, std::ostream& AOut);

// The host for one command, its database opened as AMode says (db/database.h): Create for init
// alone, ReadWrite for commands that store, ReadOnly for those that only read, PrivateCopy for one
// that writes what it must not keep. In every mode but Create the database must exist and be
// initialised, so a mistyped path is reported instead of leaving an empty file behind; ":memory:"
// is refused there, since it is new and empty at each opening.
std::unique_ptr<THostContext> OpenHost(const THostOptions& AOptions, db::TOpenMode AMode);
// The same, Create with AMayCreate and ReadWrite without.
std::unique_ptr<THostContext> OpenHost(const THostOptions& AOptions, bool AMayCreate);
// Offers the host's stand-ins for the plug-ins the modules call (number circles, currencies,
// accounting, article sources, workload, liquidity forecast, translations), then loads the module
// libraries of ADir (when it holds any) and runs their life cycle. False when ADir holds none.
bool StartModules(THostContext& AHost, const std::string& ADir);
// The modules folder of the options (DefaultModulesDir when none is given).
std::string ModulesDirOf(const THostOptions& AOptions);

// The folder next to the build tree that module libraries are built into: $QX_MODULES_DIR when
// set, else <folder of the executable>/../../modules.
std::string DefaultModulesDir();

}  // namespace qx::app
