// 1,000 stored orders of 20 positions each: every order loaded through a sales instance, one header
// field written as an edit would ("salesopyweighting", so that the reactions renew the weighted
// amount and tell the change handlers at every save stage) and the order saved. Prints the time per
// order and the ratio to raw prepared SQLite statements reading the same header and position rows
// and writing them back, in the same run on the same file. Aim: within 3x of raw SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include "host/services/sales_change_handler.h"
#include "model/sales_item.h"
#include "services/sales_item_instance.h"
#include "stored_orders_bench.h"

namespace {

using namespace qx;

constexpr int kOrders = 1000;
constexpr int kPositions = 20;

bench::TStoredOrdersHost& bench_host() {
  static bench::TStoredOrdersHost host("set", kOrders, kPositions);
  return host;
}

double g_ours = 0, g_raw = 0;
int64_t g_heard = 0;

void BM_LoadSetSave(benchmark::State& state) {
  bench::TStoredOrdersHost& host = bench_host();
  TdmZOKSalesMain& module = host.Module();
  // A listener as the subscriptions module registers one: every report reaches it.
  TQXSalesChangeHandlerItem listener;
  listener.Caption = "bench";
  listener.OnSalesItemFieldChanged = [](IQXTreeDataRecord*, const std::string&, TSaveStage) { ++g_heard; };
  const int handle = TQXSalesChangeHandlerClient::RegisterHandler(listener);
  double weighting = 30;
  for (auto _ : state) {
    weighting = weighting == 30 ? 40 : 30;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t id : host.Orders) {
      IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(module));
      instance->Do_Load(id);
      instance->ActiveSalesItem()->GetValueByName("salesopyweighting")->SetAsFloat(weighting);
      instance->Do_Save();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (g_ours == 0 || seconds < g_ours) g_ours = seconds;
  }
  TQXSalesChangeHandlerClient::UnregisterHandler(handle);
  state.counters["ms_per_order"] = g_ours * 1e3 / kOrders;
}
BENCHMARK(BM_LoadSetSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawSQLiteReadWrite(benchmark::State& state) {
  bench::TStoredOrdersHost& host = bench_host();
  bench::TRawConnectionBase raw(host.File.string());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t id : host.Orders) raw.RoundTripOrder(id);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (g_raw == 0 || seconds < g_raw) g_raw = seconds;
  }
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
        "load + set one header field + save with the reactions, an order of %d positions: %.3f ms (raw SQLite "
        "%.3f ms, ratio %.1fx, aim <= 3x); %lld field reports heard\n",
        kPositions, g_ours * 1e3 / kOrders, g_raw * 1e3 / kOrders, g_ours / g_raw, static_cast<long long>(g_heard));
  return 0;
}
