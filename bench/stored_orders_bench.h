// What the benchmarks of whole sales jobs share: the order module in a host on a file with stored
// orders, and raw SQLite on the same file.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/services/crm.h"
#include "host_context.h"
#include "model/sales_item.h"
#include "module/dm_zok_sales_main.h"
#include "module/order_module_registration.h"
#include "plugin/plugin_host.h"
#include "services/sales_item_instance.h"
#include "services/stand_ins.h"

namespace qx::bench {

namespace fs = std::filesystem;

// The database file of the benchmark AName below the temporary folder, one of an earlier run
// removed.
inline fs::path BenchFile(const std::string& AName) {
  fs::path file = fs::temp_directory_path() / ("qx_bench_" + AName + "_" + std::to_string(::getpid()) + ".sqlite");
  fs::remove(file);
  return file;
}

// A host on AFile with the current schema, made the current host, with the CRM reset and the order
// module registered; the caller registers the stand-ins and starts its plug-ins.
inline std::unique_ptr<THostContext> OpenBenchHost(const fs::path& AFile) {
  auto context = std::make_unique<THostContext>(AFile.string());
  THostContext::SetCurrent(context.get());
  context->CreateOrUpgradeDatabase(true);
  TCRMPlugin::ResetCRM();
  if (!OrderModuleRegistered()) RegisterOrderModule();
  return context;
}

// Closes the host AContext (its plug-ins shut down and let go) and removes AFile with its log files.
inline void CloseBenchHost(std::unique_ptr<THostContext>& AContext, const fs::path& AFile) {
  THostContext::SetCurrent(nullptr);
  AContext.reset();
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(AFile.string() + suffix, ec);
}

// Adds APositions articles below ARoot in one update, titled ATitle and their number: VAT rates 1
// and 2 by turns, 1 to 3 pieces, unit prices from 10.00 up.
inline void AddArticles(IOrderPart& ARoot, int APositions, const std::string& ATitle) {
  ARoot.Do_BeginUpdate();
  for (int p = 0; p < APositions; ++p) {
    IntfPtr<IOrderPart> part = ARoot.Get_Childs()->Do_Add();
    part->Set_OrderPartType(optArticel);
    part->Set_Title(StrToStringData(ATitle + " " + std::to_string(p)));
    part->Set_VATRateID(1 + p % 2);
    part->Set_Amount(1 + p % 3);
    part->Set_AmountOrdered(1 + p % 3);
    part->Set_PcsPriceExcl(10.0 + p);
  }
  ARoot.Do_EndUpdate();
}

// The whole number in the environment variable AName; ADefault when it is not set or not above 0.
inline int CountFromEnvironment(const char* AName, int ADefault) {
  const char* text = std::getenv(AName);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : ADefault;
}

// The shortest time in seconds of ARuns runs of AWork.
template <class F>
double FastestOf(int ARuns, F&& AWork) {
  double best = 0;
  for (int r = 0; r < ARuns; ++r) {
    const auto start = std::chrono::steady_clock::now();
    AWork();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r == 0 || seconds < best) best = seconds;
  }
  return best;
}

// The order module running in a host on a database file (named after AName), with AOrders orders of
// APositions articles stored, each for customer 1.
struct TStoredOrdersHost {
  fs::path File;
  std::unique_ptr<THostContext> Context;
  IntfPtr<IClientPlugin> Plugin;
  std::vector<int64_t> Orders;

  TStoredOrdersHost(const std::string& AName, int AOrders, int APositions) {
    File = BenchFile(AName);
    Context = OpenBenchHost(File);
    RegisterStandIns(*Context);
    Plugin = Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateOrderModulePlugin(nullptr)));
    Context->Plugins().RegisterPlugin(Plugin, "orders");
    Context->Plugins().Start();
    for (int o = 0; o < AOrders; ++o) {
      IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(Module()));
      Orders.push_back(instance->Do_CreateNew(1, stOrder));
      instance->ActiveSalesItem()->GetValueByName("title")->SetAsString("Bestellung " + std::to_string(o));
      instance->ActiveSalesItem()->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
      AddArticles(*instance->Get_OrderPositions(), APositions, "Artikel");
      instance->Do_Save();
    }
  }
  ~TStoredOrdersHost() {
    Context->Plugins().Shutdown();
    Plugin = nullptr;
    CloseBenchHost(Context, File);
  }
  TdmZOKSalesMain& Module() { return *static_cast<TdmZOKSalesMain*>(Plugin->Get_DataModule(0)); }
};

// Raw SQLite on its own connection to the same file, with the statements that read every row of a
// document and write each back with every column; they are finalized with the connection.
struct TRawConnectionBase {
  sqlite3* Handle = nullptr;
  // The host's own settings for its file: write-ahead log, synchronous NORMAL.
  explicit TRawConnectionBase(const std::string& AFile) {
    sqlite3_open(AFile.c_str(), &Handle);
    sqlite3_exec(Handle, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  }
  ~TRawConnectionBase() {
    for (auto& [name, st] : Selects) sqlite3_finalize(st);
    for (auto& [name, st] : Updates) sqlite3_finalize(st);
    sqlite3_close(Handle);
  }

  // Reads and writes back with every column the header row and the position rows of order
  // ASalesID, in one transaction.
  void RoundTripOrder(int64_t ASalesID) {
    sqlite3_exec(Handle, "BEGIN", nullptr, nullptr, nullptr);
    RoundTrip("sales_sales", "id", ASalesID);
    RoundTrip("sales_pos", "salesid", ASalesID);
    sqlite3_exec(Handle, "COMMIT", nullptr, nullptr, nullptr);
  }

  // Reads and writes back every row of ATable with AWhere = ASalesID.
  void RoundTrip(const std::string& ATable, const char* AWhere, int64_t ASalesID) {
    sqlite3_stmt*& select = Selects[ATable];
    if (!select)
      sqlite3_prepare_v2(Handle, ("SELECT * FROM " + ATable + " WHERE " + AWhere + " = ?").c_str(), -1, &select,
                         nullptr);
    sqlite3_stmt*& update = Updates[ATable];
    const int columns = sqlite3_column_count(select);
    if (!update) {
      std::string sets;
      for (int c = 1; c < columns; ++c)
        sets += std::string(sets.empty() ? "" : ", ") + "\"" + sqlite3_column_name(select, c) + "\" = ?";
      sqlite3_prepare_v2(Handle, ("UPDATE " + ATable + " SET " + sets + " WHERE id = ?").c_str(), -1, &update, nullptr);
    }
    sqlite3_bind_int64(select, 1, ASalesID);
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 1; c < columns; ++c) sqlite3_bind_value(update, c, sqlite3_column_value(select, c));
      sqlite3_bind_int64(update, columns, sqlite3_column_int64(select, 0));
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_reset(select);
  }
  std::map<std::string, sqlite3_stmt*> Selects, Updates;
};

}  // namespace qx::bench
