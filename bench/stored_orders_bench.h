// What the benchmarks of whole sales jobs share: the order module in a host on a file with stored
// orders, and raw SQLite on the same file.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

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

// The order module running in a host on a database file (named after AName), with AOrders orders of
// APositions articles stored, each for customer 1.
struct TStoredOrdersHost {
  fs::path File;
  std::unique_ptr<THostContext> Context;
  IntfPtr<IClientPlugin> Plugin;
  std::vector<int64_t> Orders;

  TStoredOrdersHost(const std::string& AName, int AOrders, int APositions) {
    File = fs::temp_directory_path() / ("qx_bench_" + AName + "_" + std::to_string(::getpid()) + ".sqlite");
    fs::remove(File);
    Context = std::make_unique<THostContext>(File.string());
    THostContext::SetCurrent(Context.get());
    Context->CreateOrUpgradeDatabase(true);
    TCRMPlugin::ResetCRM();
    if (!OrderModuleRegistered()) RegisterOrderModule();
    RegisterStandIns(*Context);
    Plugin = Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateOrderModulePlugin(nullptr)));
    Context->Plugins().RegisterPlugin(Plugin, "orders");
    Context->Plugins().Start();
    for (int o = 0; o < AOrders; ++o) {
      IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(Module()));
      Orders.push_back(instance->Do_CreateNew(1, stOrder));
      instance->ActiveSalesItem()->GetValueByName("title")->SetAsString("Bestellung " + std::to_string(o));
      instance->ActiveSalesItem()->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
      IntfPtr<IOrderPart> root = instance->Get_OrderPositions();
      root->Do_BeginUpdate();
      for (int p = 0; p < APositions; ++p) {
        IntfPtr<IOrderPart> part = root->Get_Childs()->Do_Add();
        part->Set_OrderPartType(optArticel);
        part->Set_Title(StrToStringData("Artikel " + std::to_string(p)));
        part->Set_VATRateID(1 + p % 2);
        part->Set_Amount(1 + p % 3);
        part->Set_AmountOrdered(1 + p % 3);
        part->Set_PcsPriceExcl(10.0 + p);
      }
      root->Do_EndUpdate();
      instance->Do_Save();
    }
  }
  ~TStoredOrdersHost() {
    Context->Plugins().Shutdown();
    Plugin = nullptr;
    THostContext::SetCurrent(nullptr);
    Context.reset();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(File.string() + suffix, ec);
  }
  TdmZOKSalesMain& Module() { return *static_cast<TdmZOKSalesMain*>(Plugin->Get_DataModule(0)); }
};

// Raw SQLite on its own connection to the same file, with the statements that read every row of a
// document and write each back with every column.
struct TRawConnectionBase {
  sqlite3* Handle = nullptr;
  // The host's own settings for its file: write-ahead log, synchronous NORMAL.
  explicit TRawConnectionBase(const std::string& AFile) {
    sqlite3_open(AFile.c_str(), &Handle);
    sqlite3_exec(Handle, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  }
  ~TRawConnectionBase() { sqlite3_close(Handle); }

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
