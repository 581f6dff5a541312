/*
 * Turns the command line into one call of a Run function and its answer into the exit code. CLI11
 * fills the local variables while parsing; after that the language code is translated and the
 * subcommand that was parsed decides which function is called. Exceptions from the commands end
 * here as a message on standard error and exit code 1, while an unknown command gives 2.
 */
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "host/exceptions.h"
#include "host/zok_lang.h"

namespace {

constexpr const char* kDescription =
    "qxhost: the host server of the order-management modules. It keeps its data in one SQLite\n"
    "database, loads the module libraries and offers their main jobs on the command line.";

}  // namespace

int main(int argc, char** argv) {
  using namespace qx::app;
  CLI::App app(kDescription, "qxhost");
  app.require_subcommand(1);
  // Lets global options follow the subcommand, as in "qxhost init --db x.sqlite". Subcommands
  // inherit this when they are created, so it has to be set before they are added.
  app.fallthrough();

  THostOptions options;
  // The short code is kept apart from options.Language, which holds the full name the host
  // expects; it is translated after parsing.
  std::string lang = "de";
  app.add_option("--db", options.DatabasePath, "database file (\":memory:\" for a throw-away one)")
      ->capture_default_str();
  app.add_option("--lang", lang, "language of the modules' texts")
      ->check(CLI::IsMember({"de", "en", "fr", "it"}))
      ->capture_default_str();
  // Each --param takes exactly one value, so in "--param A=1 init" the word init is still read as
  // the command. TakeAll keeps the values of repeated options instead of rejecting them.
  app.add_option("--param", options.Parameters, "start parameter NAME or NAME=VALUE (repeatable)")
      ->type_name("NAME[=VALUE]")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Left empty when not given; ModulesDirOf then falls back to the folder named in this help text.
  app.add_option("--modules", options.ModulesDir,
                 "folder of the module libraries (default: " + DefaultModulesDir() + ")");
  app.add_flag("--quiet", options.Quiet, "show no progress display");

  auto* init = app.add_subcommand("init", "create or upgrade the database and seed a working configuration");
  auto* modules =
      app.add_subcommand("modules", "load the module libraries, run their life cycle and show their state");
  bool json = false;
  modules->add_flag("--json", json, "print the result as JSON");
  auto* settings = app.add_subcommand("settings", "read or write a global setting");
  settings->require_subcommand(1);
  // Shared by get and set, which works because settings accepts exactly one of the two per call.
  std::string section, key, value;
  auto* get = settings->add_subcommand("get", "print the value of SECTION KEY");
  get->add_option("SECTION", section, "section")->required();
  get->add_option("KEY", key, "key")->required();
  auto* set = settings->add_subcommand("set", "store VALUE under SECTION KEY");
  set->add_option("SECTION", section, "section")->required();
  set->add_option("KEY", key, "key")->required();
  set->add_option("VALUE", value, "value")->required();
  auto* demo = app.add_subcommand(
      "demo", "a short guided run on a fresh database: init, modules and an order made, shown, copied and deleted");
  auto* calc = app.add_subcommand("calc", "compute a sales document given as JSON, store nothing, print every field");
  std::string calc_file;
  bool calc_full = false;
  calc->add_option("FILE", calc_file, "the document as JSON (- reads standard input)")->required();
  calc->add_flag("--full", calc_full, "build the tree under calculation locks, then recalculate it in full");
  auto* show = app.add_subcommand("show", "show a stored sales document as a tree with its totals");
  int64_t show_id = 0;
  bool show_json = false;
  show->add_option("ID", show_id, "the document's id")->required();
  show->add_flag("--json", show_json, "print it in the format of calc's output");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A mistyped command reads better as such than as "a subcommand is required".
    for (const auto& arg : app.remaining())
      if (!arg.starts_with("-")) {
        std::cerr << "qxhost: unknown command '" << arg << "' (see qxhost --help)\n";
        return 2;
      }
    // A request for help arrives here too, as CLI11 signals it by an exception; exit prints the
    // text and answers 0 for it.
    return app.exit(e);
  }

  try {
    // The index needs no check of its own, because IsMember has already limited lang to four
    // codes.
    options.Language =
        qx::TZOKLang::LanguageNames()[static_cast<size_t>(qx::TZOKLang::LanguageIndexOf(lang))];
    if (init->parsed()) return RunInit(options, std::cout);
    if (modules->parsed() || demo->parsed()) {
      const int rc = modules->parsed() ? RunModules(options, json, std::cout) : RunDemo(options, std::cout);
      // Brings the module list out before the message on standard error, which refers to "the list
      // above".
      std::cout.flush();
      if (rc != 0) std::cerr << "qxhost: a module failed; the list above gives its file and the reason\n";
      return rc;
    }
    if (calc->parsed()) return RunCalc(options, calc_file, calc_full, std::cin, std::cout);
    if (show->parsed()) return RunShow(options, show_id, show_json, std::cout, std::cerr);
    if (get->parsed()) return RunSettingsGet(options, section, key, std::cout, std::cerr);
    if (set->parsed()) return RunSettingsSet(options, section, key, value, std::cout);
  } catch (const std::exception& e) {
    // Output written before the failure should appear ahead of the error message.
    std::cout.flush();
    std::cerr << "qxhost: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "qxhost: no command given (see --help)\n";
  return 2;
}
