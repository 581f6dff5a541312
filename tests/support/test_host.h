#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin.h"
#include "host/variant.h"
#include "services/stand_ins.h"

namespace qx {

class THostContext;
class TMainInterface;
namespace db {
class Database;
}

namespace test {

// Which modules a test host runs: none (the host and its stand-ins alone), one made in the test's
// own process from the module's code, or the module libraries the build made, loaded as qxhost
// loads them.
enum class TTestModules { None, InProcess, Libraries };

struct TTestHostOptions {
  // ":memory:" gives each host a private database; a file lets a test open the same database again.
  std::string DatabasePath = ":memory:";
  // The seed configuration (number circles, processes, currencies, ...) in the new tables.
  bool Seed = true;
  // The stand-ins qxhost offers (RegisterStandIns), but those named in LeaveOut; the CRM stand-in's
  // announcements are cleared.
  bool StandIns = true;
  std::vector<std::string> LeaveOut{};
  // Given to the host before any module is loaded; an empty language keeps the host's default.
  std::vector<std::string> StartParameters{};
  std::string Language{};
  TTestModules Modules = TTestModules::None;
  // For InProcess: makes the module's plug-in object (registered as "InProcessName").
  std::function<IntfPtr<IClientPlugin>()> InProcessModule{};
  std::string InProcessName = "orders";
  // For Libraries: the file names to load from ModulesDir(), in order; empty loads every library
  // of the folder.
  std::vector<std::string> Libraries{};
};

// The one host for tests: a THostContext over its own database (tables created, seeded on
// request), made the current host context while it lives, with qxhost's stand-ins, a bare data
// module that hands out the host's settings, main interface and field schema (the owner to give
// storages and host components), and the modules asked for, started. Also the small SQL reads
// tests check stored rows with. One per test; not shared between threads.
class TTestHost {
 public:
  explicit TTestHost(TTestHostOptions AOptions = {});
  virtual ~TTestHost();
  TTestHost(const TTestHost&) = delete;
  TTestHost& operator=(const TTestHost&) = delete;

  THostContext& Context() { return *FContext; }
  db::Database& Database();
  TMainInterface& MainInterface();
  TPluginBaseDataModule& DataModule() { return *FDataModule; }
  // The in-process module's plug-in object (null unless the host runs one).
  const IntfPtr<IClientPlugin>& InProcessPlugin() const { return FPlugin; }
  // The stand-ins registered (all null when the options left them out).
  TStandIns StandIns;

  // The folder the build puts module libraries into: $QX_MODULES_DIR, else "modules".
  static std::string ModulesDir();

  // Rows of a physical table, optionally restricted by "field = value" pairs (values bound).
  int64_t CountRows(const std::string& ATable, const std::vector<std::pair<std::string, Variant>>& AWhere = {});
  // A cell of the row with that id (Null when there is no such row).
  Variant Cell(const std::string& ATable, int64_t AID, const std::string& AField);
  // The ids of a table's rows in id order, optionally restricted as in CountRows.
  std::vector<int64_t> IDs(const std::string& ATable, const std::vector<std::pair<std::string, Variant>>& AWhere = {});
  // The first column of the first row of a query written by the test, as an integer (a NULL cell
  // reads 0) or as text; ANoRow when the query gives no row.
  int64_t QueryInt(const std::string& ASQL, int64_t ANoRow = -1);
  std::string QueryText(const std::string& ASQL, const std::string& ANoRow = "<none>");
  // Writes a row straight into ATable (as another program would have left it) through the host's
  // one-shot insert and answers its id.
  int64_t Insert(const char* ATable, std::initializer_list<std::pair<const char*, Variant>> AFields);

 private:
  std::unique_ptr<THostContext> FContext;
  THostContext* FPrevious;
  std::unique_ptr<TPluginBaseDataModule> FDataModule;
  IntfPtr<IClientPlugin> FPlugin;
  bool FStarted = false;
};

}  // namespace test
}  // namespace qx
