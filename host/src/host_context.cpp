/*
 * Builds the services a host process runs on, wires them together by raw pointer, and keeps the
 * process-wide pointer to the current context. The database comes first because the settings are
 * built on it. Folders are worked out on request from the settings or the database path, and the
 * scripts found there go into the main interface's registry.
 */
#include "host_context.h"

#include <atomic>
#include <filesystem>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "main/main_interface.h"
#include "plugin/plugin_host.h"
#include "script/lua_system_script.h"
#include "settings/global_settings.h"

namespace qx {
namespace {
std::atomic<THostContext*> g_current_context{nullptr};
}  // namespace

THostContext::THostContext(const std::string& APath) : THostContext(APath, db::TOpenMode::Create) {}

THostContext::THostContext(const std::string& APath, db::TOpenMode AMode) : FMainThreadID(std::this_thread::get_id()) {
  FDatabase = std::make_unique<db::Database>(APath, AMode);
  db::CheckFileFormat(*FDatabase);
  FDatabase->UseWriteAheadLog();
  FSchema = std::make_unique<db::TSchemaRegistry>();
  // The context owns the registry; this reference keeps interface users from freeing it.
  FSchema->_AddRef();
  FSettings = std::make_unique<TGlobalSettings>(*FDatabase);
  FMainInterface = std::make_unique<TMainInterface>();
  FPlugins = std::make_unique<TPluginHost>();
  FMainInterface->SetDBFieldSchema(FSchema.get());
  FMainInterface->SetPluginLoader(FPlugins.get());
  FPlugins->SetServices({FSettings.get(), FMainInterface.get(), FSchema.get()});
  THostContext* none = nullptr;
  // Takes effect just when no context is current, so a second context built meanwhile leaves the
  // first in place and needs SetCurrent to replace it.
  g_current_context.compare_exchange_strong(none, this);
}

THostContext::~THostContext() {
  THostContext* self = this;
  // Clears the pointer just when it names this context, and does so before the services go, so
  // TryCurrent no longer answers a context being torn down.
  g_current_context.compare_exchange_strong(self, nullptr);
  // Reverse order of construction: the plug-in host was given raw pointers to the settings, main
  // interface and schema, so it goes before them.
  FPlugins.reset();
  FMainInterface.reset();
  FSettings.reset();
  FSchema.reset();
  FDatabase.reset();
}

THostContext& THostContext::Current() {
  THostContext* c = g_current_context.load();
  if (!c) throw Exception("no host context is running");
  return *c;
}

THostContext* THostContext::TryCurrent() { return g_current_context.load(); }

void THostContext::SetCurrent(THostContext* AContext) { g_current_context.store(AContext); }

namespace {

// The folder beside the database file that holds ASubFolder.
std::string beside_database(const db::Database& ADatabase, const char* ASubFolder) {
  const std::string& path = ADatabase.Path();
  // "data/app.db" gives "data/output" for "output"; an in-memory database has no folder, so the
  // relative name is answered.
  if (path.empty() || path == ":memory:") return ASubFolder;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return (folder / ASubFolder).string();
}

}  // namespace

std::string THostContext::OutputFolder() {
  const std::string folder = FSettings->ReadString("Host", "OutputFolder");
  return folder.empty() ? beside_database(*FDatabase, "output") : folder;
}

std::string THostContext::ScriptFolder() {
  if (!FScriptFolder.empty()) return FScriptFolder;
  const std::string folder = FSettings->ReadString("Host", "ScriptFolder");
  return folder.empty() ? beside_database(*FDatabase, "scripts") : folder;
}

std::vector<std::string> THostContext::LoadSystemScripts() {
  return LoadLuaSystemScripts(FMainInterface->SystemScripts(), ScriptFolder());
}

void THostContext::CreateOrUpgradeDatabase(bool ASeed) { FSchema->CreateOrUpgrade(*FDatabase, ASeed); }

}  // namespace qx
