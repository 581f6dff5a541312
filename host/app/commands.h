#pragma once

#include <iosfwd>
#include <string>
#include <vector>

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

// The folder next to the build tree that module libraries are built into: $QX_MODULES_DIR when
// set, else <folder of the executable>/../../modules.
std::string DefaultModulesDir();

}  // namespace qx::app
