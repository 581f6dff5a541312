#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/export.h"

namespace qx {

namespace db {
class Database;
class TSchemaRegistry;
enum class TOpenMode : int;
}  // namespace db
class TGlobalSettings;
class TMainInterface;
class TPluginHost;
class TScriptEngine;

// The running host's shared services: the database, its schema registry, the settings, the main
// interface and the module registry. One context is current per process (the qxhost run, or a
// test's in-memory host); host components created without an explicit context use it.
class QXHOST_API THostContext {
 public:
  // Opens (or creates) the database at APath (":memory:" for a private in-memory one), loads the
  // schema registry from the embedded table definitions and makes this context current when none
  // is. Tables are not created here: see CreateOrUpgradeDatabase.
  explicit THostContext(const std::string& APath);
  // The same with the database opened as AMode says (db::TOpenMode). A file the host must not use
  // is refused (db::CheckFileFormat) before anything is written; with Create the file is then
  // switched to the write-ahead log.
  THostContext(const std::string& APath, db::TOpenMode AMode);
  ~THostContext();
  THostContext(const THostContext&) = delete;
  THostContext& operator=(const THostContext&) = delete;

  // The current context; raises Exception when no host runs.
  static THostContext& Current();
  static THostContext* TryCurrent();
  static void SetCurrent(THostContext* AContext);

  db::Database& Database() { return *FDatabase; }
  db::TSchemaRegistry& Schema() { return *FSchema; }
  TGlobalSettings& Settings() { return *FSettings; }
  TMainInterface& MainInterface() { return *FMainInterface; }
  TPluginHost& Plugins() { return *FPlugins; }

  // Where the host writes what it makes for people (reports): the setting "Host"/"OutputFolder",
  // else the folder "output" beside the database file (in the current folder for ":memory:").
  std::string OutputFolder();
  // Where the system scripts are: the folder set with SetScriptFolder (qxhost --scripts), else the
  // setting "Host"/"ScriptFolder", else the folder "scripts" beside the database file.
  std::string ScriptFolder();
  void SetScriptFolder(const std::string& AFolder) { FScriptFolder = AFolder; }
  // Installs the Lua system scripts of ScriptFolder (one file per script namespace, NAMESPACE.lua)
  // with the main interface and answers the files loaded. Raises Exception naming the file of a
  // script that does not load.
  std::vector<std::string> LoadSystemScripts();

  // Creates missing tables and columns from the schema and applies the seed rows whose ids are
  // missing; running it again changes nothing.
  void CreateOrUpgradeDatabase(bool ASeed = true);

  std::thread::id MainThreadID() const { return FMainThreadID; }
  bool IsMainThread() const { return std::this_thread::get_id() == FMainThreadID; }

 private:
  std::unique_ptr<db::Database> FDatabase;
  std::unique_ptr<db::TSchemaRegistry> FSchema;
  std::unique_ptr<TGlobalSettings> FSettings;
  std::unique_ptr<TMainInterface> FMainInterface;
  std::unique_ptr<TPluginHost> FPlugins;
  std::thread::id FMainThreadID;
  std::string FScriptFolder;
};

}  // namespace qx
