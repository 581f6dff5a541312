/*
 * Builds a CLI11 parser from the command table that Commands() returns, runs the one command the
 * user named and turns its outcome into an exit code. add_command and add_arguments register the
 * table's entries and bind their arguments to slots in TParsedArguments. After parsing, main
 * copies the chosen command's slots into a TCommandCall and hands it to that command's Handler.
 * The exit code is 0 for success, 1 for a failed command and 2 for a command line that could not
 * be understood.
 */
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

#include "commands.h"
#include "host/exceptions.h"
#include "host/zok_lang.h"

namespace {

using namespace qx::app;

constexpr const char* kDescription =
    "qxhost: the host server of the order-management modules. It keeps its data in one SQLite\n"
    "database, loads the module libraries and offers their main jobs on the command line.";

// The parser's place for what the user gives a command: values and flags by command and argument.
struct TParsedArguments {
  // CLI11 keeps references to these entries and writes to them while parsing. std::map never moves
  // its elements, so a reference stays good while later commands add entries; a container that
  // relocates its elements would break this.
  std::map<std::string, std::string> Values;
  std::map<std::string, std::vector<std::string>> Lists;
  std::map<std::string, bool> Flags;
};

// Two commands may share an argument name, so the command is part of the key: the argument --x of
// "settings get" is kept under "settings get --x".
std::string key_of(const TCommand& ACommand, const std::string& AArgument) { return ACommand.Name + " " + AArgument; }

// The subcommand of ACommand's name below AApp: "settings get" is "get" of the group "settings",
// which is made on first use.
CLI::App* add_command(CLI::App& AApp, const TCommand& ACommand, std::map<std::string, CLI::App*>& AGroups) {
  const size_t space = ACommand.Name.find(' ');
  if (space == std::string::npos) return AApp.add_subcommand(ACommand.Name, ACommand.Description);
  const std::string group_name = ACommand.Name.substr(0, space);
  // A reference into the map, so the assignment below is remembered: the first command of a group
  // finds null and makes the group, the later ones find it.
  CLI::App*& group = AGroups[group_name];
  if (!group) {
    group = AApp.add_subcommand(group_name, "");
    group->require_subcommand(1);
  }
  // The group describes itself by its commands' synopses.
  std::string description = group->get_description();
  group->description(description + (description.empty() ? "" : ", ") + ACommand.Synopsis);
  // For "settings get" the space is at index 8, so the group is "settings" and the subcommand is
  // the text from index 9, "get".
  return group->add_subcommand(ACommand.Name.substr(space + 1), ACommand.Description);
}

// The shape of the table entry decides the kind of argument: a leading "--" makes an option, and
// an option without a ValueName is a flag. Everything else is positional and required unless
// marked Optional. AParsed must outlive the parse, since its entries are the targets.
void add_arguments(CLI::App& ASub, const TCommand& ACommand, TParsedArguments& AParsed) {
  for (const TCommandArgument& argument : ACommand.Arguments) {
    if (argument.Repeated && argument.Name.starts_with("--")) {
      // Each occurrence takes exactly one value, so "--x a b" leaves b for a positional argument,
      // while "--x a --x b" collects both.
      ASub.add_option(argument.Name, AParsed.Lists[key_of(ACommand, argument.Name)], argument.Help)
          ->type_name(argument.ValueName)
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else if (argument.Name.starts_with("--") && !argument.ValueName.empty()) {
      ASub.add_option(argument.Name, AParsed.Values[key_of(ACommand, argument.Name)], argument.Help)
          ->type_name(argument.ValueName);
    } else if (argument.Name.starts_with("--")) {
      ASub.add_flag(argument.Name, AParsed.Flags[key_of(ACommand, argument.Name)], argument.Help);
    } else if (argument.Repeated) {
      CLI::Option* option =
          ASub.add_option(argument.Name, AParsed.Lists[key_of(ACommand, argument.Name)], argument.Help);
      if (!argument.Optional) option->required();
    } else {
      CLI::Option* option =
          ASub.add_option(argument.Name, AParsed.Values[key_of(ACommand, argument.Name)], argument.Help);
      if (!argument.Optional) option->required();
    }
  }
}

// The command the user named, or nullptr.
const TCommand* parsed_command(const std::map<const TCommand*, CLI::App*>& ASubs) {
  // For a grouped command the map holds the inner subcommand, not its group, so the result is the
  // full table entry.
  for (const auto& [command, sub] : ASubs)
    if (sub->parsed()) return command;
  return nullptr;
}

// The message CLI11 gives for options nobody declared ("The following argument was not expected:
// --x"), for the long options in AArgs that neither the host nor the command given declares;
// ADefault when there are none.
std::string unknown_options_text(CLI::App& AApp, const std::map<const TCommand*, CLI::App*>& ASubs, int AArgc,
                                 char** AArgv, const std::string& ADefault) {
  std::vector<std::string> unknown;
  for (int i = 1; i < AArgc; ++i) {
    const std::string arg = AArgv[i];
    // What follows a bare "--" is positional by convention, even when it begins with dashes.
    if (arg == "--") break;
    if (!arg.starts_with("--")) continue;
    // "--bogus=1" is looked up as "--bogus" but reported as the user typed it.
    const std::string name = arg.substr(0, arg.find('='));
    bool known = AApp.get_option_no_throw(name) != nullptr;
    for (const auto& [command, sub] : ASubs) known = known || (sub->parsed() && sub->get_option_no_throw(name));
    if (!known) unknown.push_back(arg);
  }
  if (unknown.empty()) return ADefault;
  std::string text =
      unknown.size() == 1 ? "The following argument was not expected:" : "The following arguments were not expected:";
  for (const std::string& arg : unknown) text += " " + arg;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "qxhost");
  app.require_subcommand(1);
  // Lets host options such as --db also stand after the command. Subcommands inherit this setting
  // when they are created, so it has to come before add_command.
  app.fallthrough();

  THostOptions options;
  std::string lang = "de";
  app.add_option("--db", options.DatabasePath, "database file (made by init)")
      ->capture_default_str();
  app.add_option("--lang", lang, "language of the modules' texts")
      ->check(CLI::IsMember({"de", "en", "fr", "it"}))
      ->capture_default_str();
  app.add_option("--param", options.Parameters, "start parameter NAME or NAME=VALUE (repeatable)")
      ->type_name("NAME[=VALUE]")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--modules", options.ModulesDir,
                 "folder of the module libraries (default: " + DefaultModulesDir() + ")");
  app.add_option("--scripts", options.ScriptsDir,
                 "folder of the system scripts, NAMESPACE.lua each (default: the setting Host ScriptFolder, else "
                 "'scripts' beside the database)")
      ->type_name("DIR");
  app.add_flag("--quiet", options.Quiet, "show no progress display");

  TParsedArguments parsed;
  std::map<std::string, CLI::App*> groups;
  std::map<const TCommand*, CLI::App*> subs;
  // subs keeps the address of each element as its key, so the table must stay in place until the
  // handler has run.
  for (const TCommand& command : Commands()) {
    CLI::App* sub = add_command(app, command, groups);
    if (command.Hidden) sub->group("");
    add_arguments(*sub, command, parsed);
    subs.emplace(&command, sub);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI::Success derives from CLI::ParseError, so this handler has to come first; otherwise a
    // request for help would be reported as an error.
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    // A mistyped command reads better as such than as "a subcommand is required".
    for (const auto& arg : app.remaining())
      if (!arg.starts_with("-")) {
        std::cerr << "qxhost: unknown command '" << arg << "' (see qxhost --help)\n";
        return 2;
      }
    std::string help = "qxhost";
    for (const auto& [command, sub] : subs)
      if (sub->parsed()) help += " " + command->Name;
    // An unknown option is named before the argument it left missing ("show --bogus" is about
    // --bogus, not about the missing ID), as when nothing is missing.
    std::string message = e.what();
    // Only a missing argument gets the second look; other parse errors keep CLI11's own message.
    if (dynamic_cast<const CLI::RequiredError*>(&e)) message = unknown_options_text(app, subs, argc, argv, message);
    std::cerr << "qxhost: " << message << " (see " << help << " --help)\n";
    return 2;
  }

  const TCommand* command = parsed_command(subs);
  if (!command) {
    std::cerr << "qxhost: no command given (see qxhost --help)\n";
    return 2;
  }
  try {
    options.Language = qx::TZOKLang::LanguageNames()[static_cast<size_t>(qx::TZOKLang::LanguageIndexOf(lang))];
    TCommandCall call{options, {}, {}, std::cin, std::cout, std::cerr};
    for (const TCommandArgument& argument : command->Arguments) {
      const std::string key = key_of(*command, argument.Name);
      if (argument.Repeated) {
        // Copied even when empty, so a handler finds an entry for each repeated argument of its
        // command.
        call.Lists[argument.Name] = parsed.Lists[key];
      } else if (argument.Name.starts_with("--") && argument.ValueName.empty()) {
        if (parsed.Flags[key]) call.Flags.insert(argument.Name);
      } else if (CLI::App* sub = subs.at(command); sub->count(argument.Name) > 0) {
        call.Values[argument.Name] = parsed.Values[key];
      }
    }
    const int rc = command->Handler(call);
    // Any nonzero result becomes 1, so that 2 keeps its meaning of a usage error.
    return rc == 0 ? 0 : 1;
  } catch (const EUsageError& e) {
    // Puts what the handler has already printed ahead of the error line.
    std::cout.flush();
    std::cerr << "qxhost: " << command->Name << ": " << e.what() << " (see qxhost " << command->Name << " --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "qxhost: " << e.what() << "\n";
    return 1;
  }
}
