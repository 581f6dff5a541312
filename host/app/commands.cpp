#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "db/database.h"
#include "host/exceptions.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"
#include "services/stand_ins.h"
#include "settings/global_settings.h"
#include "settings/start_parameters.h"

namespace qx::app {

namespace {

namespace fs = std::filesystem;

// An empty path counts as in-memory too, so callers skip the file tests for both spellings.
bool is_memory(const std::string& APath) { return APath == ":memory:" || APath.empty(); }

// One table at one moment; RunInit compares two of these by column name and row count.
struct TTableState {
  std::vector<std::string> Columns;
  int64_t Rows = 0;
};

// The tables of the host's own naming (other tables of the file are left out) with their columns
// and row counts.
std::map<std::string, TTableState> snapshot(db::Database& ADatabase) {
  std::vector<std::string> names;
  {
    // The names are collected first and the lock released, because the loop below calls
    // TableColumns outside it and takes the lock afresh for each count.
    std::lock_guard lock(ADatabase.Mutex());
    auto& st = ADatabase.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (st.Step()) names.push_back(st.Column(0).AsString());
    st.Reset();
  }
  std::map<std::string, TTableState> tables;
  for (const auto& name : names) {
    // SQLite reserves this prefix for its internal tables, such as sqlite_sequence.
    if (name.starts_with("sqlite_")) continue;
    std::string quoted;
    // A table name cannot be bound as a statement parameter, so it goes into the SQL text quoted.
    // A name QuoteIdentifier refuses marks a foreign table, which is skipped rather than failing
    // the snapshot.
    try {
      quoted = db::QuoteIdentifier(name);
    } catch (const EDatabaseError&) {
      continue;
    }
    TTableState state;
    state.Columns = ADatabase.TableColumns(name);
    std::lock_guard lock(ADatabase.Mutex());
    auto& st = ADatabase.Prepare("SELECT COUNT(*) FROM " + quoted);
    if (st.Step()) state.Rows = st.ColumnInt64(0);
    // The count is read after a single Step, so the statement has not run to its end; Reset
    // finishes it before the lock is released.
    st.Reset();
    tables.emplace(name, std::move(state));
  }
  return tables;
}

std::string join(const std::vector<std::string>& AItems, const char* ASeparator) {
  std::string out;
  for (const auto& item : AItems) out += (out.empty() ? "" : ASeparator) + item;
  return out;
}

std::string rows(int64_t ACount) { return std::to_string(ACount) + (ACount == 1 ? " row" : " rows"); }

// weakly_canonical accepts a path whose last parts do not exist, so a missing folder can still be
// named in a message. On an error the text is shown as given.
std::string display_dir(const std::string& ADir) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(ADir, ec);
  return ec ? ADir : canonical.string();
}

// Looks at file names only and stops at the first match. An unreadable folder gives an empty
// iteration through the error code, hence false.
bool has_module_libraries(const std::string& ADir) {
  std::error_code ec;
  if (!fs::is_directory(ADir, ec)) return false;
  for (const auto& e : fs::directory_iterator(ADir, ec)) {
    std::string name = e.path().filename().string();
    // "lib" and ".so" make 6 characters, so a bare "lib.so" does not count while "liba.so" with 7
    // does.
    if (name.size() > 6 && name.starts_with("lib") && name.ends_with(".so")) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<THostContext> OpenHost(const THostOptions& AOptions, db::TOpenMode AMode) {
  const std::string& path = AOptions.DatabasePath;
  const bool create = AMode == db::TOpenMode::Create;
  // Checked before anything is opened, so a bad parameter leaves no file behind.
  TStartParameters parameters;
  for (const auto& p : AOptions.Parameters) parameters.Add(p);
  if (!create && is_memory(path))
    throw Exception(
        "a \":memory:\" database is new and empty at each opening, so only init runs on one; name a "
        "database file with --db");
  if (!create && !fs::exists(path))
    throw Exception("database " + path + " does not exist; create it with: qxhost --db " + path + " init");
  auto host = std::make_unique<THostContext>(path, AMode);
  // An existing file is not enough: without the settings table it counts as not initialised. The
  // host just made is released as the exception leaves.
  if (!create && !host->Database().TableExists("settings"))
    throw Exception("database " + path + " is not initialised; run: qxhost --db " + path + " init");
  TMainInterface& main = host->MainInterface();
  for (int i = 0; i < parameters.Count(); ++i) main.StartParameters().Add(parameters.Name(i), parameters.Value(i));
  main.Progress().SetQuiet(AOptions.Quiet);
  host->Plugins().SetLanguage(AOptions.Language);
  return host;
}

std::unique_ptr<THostContext> OpenScriptedHost(const THostOptions& AOptions) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  // The folder must be set before LoadSystemScripts, which loads from it.
  if (!AOptions.ScriptsDir.empty()) host->SetScriptFolder(AOptions.ScriptsDir);
  host->LoadSystemScripts();
  StartModules(*host, ModulesDirOf(AOptions));
  return host;
}

// True means that libraries were found and started, not that each one succeeded; RunModules reads
// the states for that.
bool StartModules(THostContext& AHost, const std::string& ADir) {
  RegisterStandIns(AHost);
  if (!has_module_libraries(ADir)) return false;
  AHost.Plugins().LoadModules(ADir);
  AHost.Plugins().Start();
  return true;
}

std::string ModulesDirOf(const THostOptions& AOptions) {
  return AOptions.ModulesDir.empty() ? DefaultModulesDir() : AOptions.ModulesDir;
}

std::string DefaultModulesDir() {
  // A variable that is set but empty is treated as unset.
  if (const char* env = std::getenv("QX_MODULES_DIR"); env && *env) return env;
  std::error_code ec;
  // On Linux this link points to the running executable, so the result does not depend on the
  // working directory. If it cannot be read, the relative "modules" is used.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "modules";
  // For /b/host/bin/qxhost the parent is /b/host/bin, and two steps up give /b/modules.
  return (exe.parent_path() / ".." / ".." / "modules").lexically_normal().string();
}

int RunInit(const THostOptions& AOptions, std::ostream& AOut) {
  const std::string& path = AOptions.DatabasePath;
  // Must be read before OpenHost, since opening with Create can make the file itself.
  bool existed = !is_memory(path) && fs::exists(path);
  auto host = OpenHost(AOptions, db::TOpenMode::Create);
  auto before = snapshot(host->Database());
  host->CreateOrUpgradeDatabase(true);
  // Runs before the second snapshot, so the row counts compared below no longer include the
  // removed placeholders.
  const std::vector<TRemovedPlaceholder> removed = RemoveAbandonedPlaceholders(*host, 0);
  auto after = snapshot(host->Database());

  std::vector<std::string> lines;
  int created = 0, columns_added = 0;
  int64_t rows_seeded = 0;
  for (const auto& [name, state] : after) {
    auto old = before.find(name);
    if (old == before.end()) {
      ++created;
      lines.push_back("created table " + name + " (" + std::to_string(state.Columns.size()) + " fields)");
    } else {
      std::vector<std::string> added;
      for (const auto& c : state.Columns)
        if (std::find(old->second.Columns.begin(), old->second.Columns.end(), c) == old->second.Columns.end())
          added.push_back(c);
      if (!added.empty()) {
        columns_added += static_cast<int>(added.size());
        lines.push_back("added to table " + name + ": " + join(added, ", "));
      }
    }
    // Only net growth is reported: 3 rows before and 5 after give "2 rows", a new table counts all
    // its rows, and a table that shrank gets no line.
    int64_t had = old == before.end() ? 0 : old->second.Rows;
    if (state.Rows > had) {
      rows_seeded += state.Rows - had;
      lines.push_back("seeded table " + name + ": " + rows(state.Rows - had));
    }
  }
  for (const TRemovedPlaceholder& placeholder : removed)
    lines.push_back("removed abandoned placeholder " + std::to_string(placeholder.ID) +
                    (placeholder.NumberGivenBack ? " (number " + placeholder.Number + " given back)" : ""));
  AOut << "database " << path << (existed || is_memory(path) ? "" : " (new file)") << "\n";
  for (const auto& l : lines) AOut << "  " << l << "\n";
  // Each created table, added field, seeded row or removed placeholder has left a line, so an
  // empty list means nothing was changed.
  if (lines.empty())
    AOut << "up to date: nothing to do\n";
  else
    AOut << created << " tables created, " << columns_added << " fields added, " << rows(rows_seeded) << " seeded"
         << (removed.empty() ? "" : ", " + std::to_string(removed.size()) + " abandoned placeholders removed") << "\n";
  return 0;
}

int RunModules(const THostOptions& AOptions, bool AJson, std::ostream& AOut) {
  const std::string dir = ModulesDirOf(AOptions);
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  TPluginHost& plugins = host->Plugins();
  const bool any = StartModules(*host, dir);
  // The host's own stand-ins are not module libraries.
  std::vector<TPluginModuleInfo> modules;
  for (auto& m : plugins.Modules())
    if (!m.InProcess) modules.push_back(std::move(m));
  int failed = 0;
  for (const auto& m : modules)
    if (m.State == pmsFailed) ++failed;

  if (AJson) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : modules)
      list.push_back({{"file", m.FileName},
                      {"path", m.Path},
                      {"identifier", m.ModuleGUID.IsNull() ? "" : GUIDToString(m.ModuleGUID)},
                      {"title", m.Title},
                      {"state", PluginModuleStateName(m.State)},
                      {"message", m.Message}});
    AOut << nlohmann::json{{"modules_dir", display_dir(dir)}, {"modules", list}, {"failed", failed}}.dump(2) << "\n";
  } else if (!any) {
    std::error_code ec;
    if (fs::is_directory(dir, ec))
      AOut << "no module libraries in " << display_dir(dir) << ": no module is built yet\n";
    else
      AOut << "no module libraries: the folder " << display_dir(dir) << " does not exist (no module is built yet)\n";
  } else {
    AOut << "modules in " << display_dir(dir) << ":\n";
    for (const auto& m : modules) {
      AOut << "  " << m.FileName << "  " << (m.ModuleGUID.IsNull() ? "-" : GUIDToString(m.ModuleGUID)) << "  "
           << (m.Title.empty() ? "-" : m.Title) << "  " << PluginModuleStateName(m.State) << "\n";
      if (m.State == pmsFailed) AOut << "    reason: " << m.Message << "\n";
    }
    AOut << modules.size() << " modules, " << failed << " failed\n";
  }
  // Runs on every path that reaches here, even with no library loaded. The exit code rests on the
  // count taken earlier, so shutting down cannot alter it.
  plugins.Shutdown();
  return failed > 0 ? 1 : 0;
}

int RunSettingsGet(const THostOptions& AOptions, const std::string& ASection, const std::string& AKey, bool AJson,
                   std::ostream& AOut, std::ostream& AErr) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  auto value = host->Settings().TryReadString(ASection, AKey);
  // Tests presence, not content: an empty value that was found prints as a blank line and answers
  // 0.
  if (!value) {
    AErr << "qxhost: no setting " << ASection << " " << AKey << "\n";
    return 1;
  }
  // ordered_json keeps the keys as written here; the plain json type used by RunModules sorts them
  // by name.
  if (AJson)
    AOut << nlohmann::ordered_json{{"section", ASection}, {"key", AKey}, {"value", *value}}.dump(2) << "\n";
  else
    AOut << *value << "\n";
  return 0;
}

int RunSettingsSet(const THostOptions& AOptions, const std::string& ASection, const std::string& AKey,
                   const std::string& AValue, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  host->Settings().WriteString(ASection, AKey, AValue);
  // Commit follows the write while the host still exists; if either call raises, 0 is not
  // returned.
  host->Settings().Commit();
  return 0;
}

}  // namespace qx::app
