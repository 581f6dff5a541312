// 1,000 stored orders of 20 positions each: every order loaded through a sales instance, its
// confirm function run (dates, version counter, stock reservation, phase, hooks, handlers) and the
// order saved. Prints the time per order and the ratio to raw prepared SQLite statements reading
// the same header and position rows and writing them back, in the same run on the same file; an
// established ERP takes 640-700 ms to create and confirm such an order, printed beside ours.
// Aim: within 3x of raw SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

constexpr int kOrders = 1000;
constexpr int kPositions = 20;
constexpr const char* kConfirmUID = "{45D3D1DD-B9F6-4043-AEEB-C96165677B8B}";

bench::TStoredOrdersHost& bench_host() {
  static bench::TStoredOrdersHost host("sales_functions", kOrders, kPositions);
  return host;
}

double g_ours = 0, g_raw = 0;

void BM_LoadConfirmSave(benchmark::State& state) {
  bench::TStoredOrdersHost& host = bench_host();
  TdmZOKSalesMain& module = host.Module();
  auto run = [&] {
    for (int64_t id : host.Orders) {
      IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(module));
      instance->Do_Load(id);
      instance->Do_ProcessSalesFunction(StrToStringData(kConfirmUID), EncodeDate(2024, 2, 10), true);
    }
  };
  for (auto _ : state) g_ours = bench::FastestOf(1, run);
  state.counters["ms_per_order"] = g_ours * 1e3 / kOrders;
}
BENCHMARK(BM_LoadConfirmSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawSQLiteReadWrite(benchmark::State& state) {
  bench::TStoredOrdersHost& host = bench_host();
  bench::TRawConnectionBase raw(host.File.string());
  auto run = [&] {
    for (int64_t id : host.Orders) raw.RoundTripOrder(id);
  };
  for (auto _ : state) g_raw = bench::FastestOf(1, run);
  state.counters["ms_per_order"] = g_raw * 1e3 / kOrders;
  state.counters["ratio"] = g_raw > 0 ? g_ours / g_raw : 0;
}
BENCHMARK(BM_RawSQLiteReadWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_raw > 0)
    std::printf(
        "load + confirm + save of an order of %d positions: %.3f ms (raw SQLite %.3f ms, ratio %.1fx, aim <= 3x); "
        "an established ERP: 640-700 ms to create and confirm such an order\n",
        kPositions, g_ours * 1e3 / kOrders, g_raw * 1e3 / kOrders, g_ours / g_raw);
  return 0;
}
