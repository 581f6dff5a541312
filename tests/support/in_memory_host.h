#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "host/variant.h"

namespace qx {

class THostContext;
class TMainInterface;
namespace db {
class Database;
}

// A host for tests: a private SQLite ":memory:" database with every table of the schema (seeded on
// request), made the current host context while it lives, and a data module that hands out the
// host's settings, main interface and field schema (the owner storages and components reach the
// host through). One per test; not shared between threads.
class TInMemoryHost {
 public:
  explicit TInMemoryHost(bool ASeed = false);
  ~TInMemoryHost();
  TInMemoryHost(const TInMemoryHost&) = delete;
  TInMemoryHost& operator=(const TInMemoryHost&) = delete;

  THostContext& Context() { return *FContext; }
  db::Database& Database();
  TMainInterface& MainInterface();
  // The owner to give storages and host components.
  TPluginBaseDataModule& DataModule() { return *FDataModule; }

  // Rows of a physical table, optionally restricted by "field = value" pairs (values bound).
  int64_t CountRows(const std::string& ATable, const std::vector<std::pair<std::string, Variant>>& AWhere = {});
  // A cell of the row with that id (empty when there is no such row).
  Variant Cell(const std::string& ATable, int64_t AID, const std::string& AField);
  // The ids of a table's rows in id order, optionally restricted as in CountRows.
  std::vector<int64_t> IDs(const std::string& ATable, const std::vector<std::pair<std::string, Variant>>& AWhere = {});

 private:
  std::unique_ptr<THostContext> FContext;
  THostContext* FPrevious;
  std::unique_ptr<TPluginBaseDataModule> FDataModule;
};

}  // namespace qx
