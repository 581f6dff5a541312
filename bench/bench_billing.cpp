// 1,000 stored orders of 20 positions each, every one billed in full: loaded through a sales
// instance, its bill function run (the bill made as a copy of the order with its billed shares,
// registered with the bill administration with its number and bookings, stored below the order,
// the function's steps run on the order) and the order saved. Prints the time per bill and the
// ratio to raw prepared SQLite statements writing the same rows (the bill's header and position
// rows as copies of the order's, its bill_list row, the order's rows written back), in the same
// run on the same file; an established ERP takes 0.8-1.5 s to turn such an order into an invoice,
// printed beside ours. Aim: within 3x of raw SQLite, and a bill among the last tenth of the orders
// costing what one among the first tenth does (no work that grows with the stored orders or
// bills). Each order can be billed once, so each benchmark runs once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "stored_orders_bench.h"

namespace {

using namespace qx;
namespace fs = std::filesystem;

// QX_BILL_BENCH_ORDERS overrides the number of orders (for a quick look at how it scales).
const int kOrders = bench::CountFromEnvironment("QX_BILL_BENCH_ORDERS", 1000);
constexpr int kPositions = 20;
constexpr const char* kBillUID = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";

bench::TStoredOrdersHost& bench_host() {
  static bench::TStoredOrdersHost host("billing", kOrders, kPositions);
  return host;
}

// Raw SQLite on its own connection to the same file: each order's header row and position rows
// read with every column, then written back with every column, one transaction per order.
struct TRawConnection : bench::TRawConnectionBase {
  using TRawConnectionBase::TRawConnectionBase;
  // Inserts a copy (without its id) of every row of ATable with AWhere = ASalesID.
  void Copy(const std::string& ATable, const char* AWhere, int64_t ASalesID) {
    sqlite3_stmt*& select = Selects[ATable];
    if (!select)
      sqlite3_prepare_v2(Handle, ("SELECT * FROM " + ATable + " WHERE " + AWhere + " = ?").c_str(), -1, &select,
                         nullptr);
    sqlite3_stmt*& insert = Inserts[ATable];
    const int columns = sqlite3_column_count(select);
    if (!insert) {
      std::string names, marks;
      for (int c = 1; c < columns; ++c) {
        names += std::string(names.empty() ? "" : ", ") + "\"" + sqlite3_column_name(select, c) + "\"";
        marks += std::string(marks.empty() ? "" : ", ") + "?";
      }
      sqlite3_prepare_v2(Handle, ("INSERT INTO " + ATable + " (" + names + ") VALUES (" + marks + ")").c_str(), -1,
                         &insert, nullptr);
    }
    // Read first: the copies would match the query again.
    std::vector<std::vector<sqlite3_value*>> rows;
    sqlite3_bind_int64(select, 1, ASalesID);
    while (sqlite3_step(select) == SQLITE_ROW) {
      rows.emplace_back();
      for (int c = 1; c < columns; ++c) rows.back().push_back(sqlite3_value_dup(sqlite3_column_value(select, c)));
    }
    sqlite3_reset(select);
    for (std::vector<sqlite3_value*>& row : rows) {
      for (int c = 1; c < columns; ++c) sqlite3_bind_value(insert, c, row[static_cast<size_t>(c - 1)]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      for (sqlite3_value* value : row) sqlite3_value_free(value);
    }
  }
  void Order(int64_t ASalesID) {
    sqlite3_exec(Handle, "BEGIN", nullptr, nullptr, nullptr);
    Copy("sales_sales", "id", ASalesID);
    Copy("sales_pos", "salesid", ASalesID);
    Copy("bill_list", "id", 1);
    RoundTrip("sales_sales", "id", ASalesID);
    RoundTrip("sales_pos", "salesid", ASalesID);
    sqlite3_exec(Handle, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TRawConnection() {
    for (auto& [name, st] : Inserts) sqlite3_finalize(st);
  }
  std::map<std::string, sqlite3_stmt*> Inserts;
};

double g_ours = 0, g_raw = 0;
// The mean time of a bill among the first and among the last tenth of the orders: a bill must not
// cost more as the stored orders and bills grow.
double g_first_tenth = 0, g_last_tenth = 0;

void BM_LoadBillSave(benchmark::State& state) {
  bench::TStoredOrdersHost& host = bench_host();
  TdmZOKSalesMain& module = host.Module();
  auto run = [&] {
    const size_t tenth = std::max<size_t>(1, host.Orders.size() / 10);
    double first = 0, last = 0;
    for (size_t i = 0; i < host.Orders.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(module));
      instance->Do_Load(host.Orders[i]);
      instance->Do_ProcessSalesFunction(StrToStringData(kBillUID), EncodeDate(2024, 2, 10), true);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (i < tenth) first += seconds;
      if (i >= host.Orders.size() - tenth) last += seconds;
    }
    g_first_tenth = first / static_cast<double>(tenth);
    g_last_tenth = last / static_cast<double>(tenth);
  };
  for (auto _ : state) g_ours = bench::FastestOf(1, run);
  state.counters["ms_per_bill"] = g_ours * 1e3 / kOrders;
}
BENCHMARK(BM_LoadBillSave)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RawSQLiteReadWrite(benchmark::State& state) {
  bench::TStoredOrdersHost& host = bench_host();
  TRawConnection raw(host.File.string());
  auto run = [&] {
    for (int64_t id : host.Orders) raw.Order(id);
  };
  for (auto _ : state) g_raw = bench::FastestOf(1, run);
  state.counters["ms_per_bill"] = g_raw * 1e3 / kOrders;
  state.counters["ratio"] = g_raw > 0 ? g_ours / g_raw : 0;
}
BENCHMARK(BM_RawSQLiteReadWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_raw > 0)
    std::printf(
        "bill of an order of %d positions (create, save, bill function, order saved): %.3f ms (raw SQLite %.3f ms, "
        "ratio %.1fx, aim <= 3x); an established ERP: 0.8-1.5 s to turn such an order into an invoice\n",
        kPositions, g_ours * 1e3 / kOrders, g_raw * 1e3 / kOrders, g_ours / g_raw);
  if (g_first_tenth > 0)
    std::printf("bill among the first tenth of %d stored orders: %.3f ms, among the last tenth: %.3f ms (%.2fx)\n",
                kOrders, g_first_tenth * 1e3, g_last_tenth * 1e3, g_last_tenth / g_first_tenth);
  return 0;
}
