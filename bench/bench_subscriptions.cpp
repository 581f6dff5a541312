// The subscription bill run: stored monthly subscriptions of 5 positions each, 12 periods due, all
// billed by one CreatePedingBills run through the order module's sales instance and bill helper
// (each bill one unit of work with its order's moved dates). Prints bills per second, the time per
// bill beside a plain bill of an order of the same size (loaded, billed by its bill function,
// saved) in the same run on the same file (aim: at most 1.5x), the resident memory at a quarter and
// at the end of the run (it stays flat: nothing grows with the documents billed), and an
// established ERP's 42-83 ms per subscription invoice beside ours. QX_SUB_BENCH_ORDERS sets the
// number of subscriptions (default 10,000, 120,000 bills: one to five minutes, by the machine and
// its load; 1,000 for a quick figure).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dm_plugin_subscriptions_main.h"
#include "host/recordset.h"
#include "host/services/crm.h"
#include "host_context.h"
#include "model/sales_item.h"
#include "module/dm_zok_sales_main.h"
#include "module/order_module_registration.h"
#include "plugin/plugin_host.h"
#include "services/sales_item_instance.h"
#include "services/stand_ins.h"
#include "stored_orders_bench.h"
#include "subscriptions_module_registration.h"

namespace {

using namespace qx;
namespace fs = std::filesystem;

const int kSubscriptions = bench::CountFromEnvironment("QX_SUB_BENCH_ORDERS", 10000);
// The plain bills compared with: enough for a steady figure.
const int kPlainOrders = kSubscriptions < 500 ? kSubscriptions : 500;
constexpr int kPositions = 5;
constexpr int kPeriods = 12;
constexpr const char* kOrderBillUID = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Both modules running in a host on a file: kSubscriptions monthly subscriptions from 1 January
// 2024 (process 2, type 1) and kPlainOrders orders (process 1), each of kPositions articles.
struct TSubscriptionsHost {
  fs::path File;
  std::unique_ptr<THostContext> Context;
  IntfPtr<IClientPlugin> Orders;
  IntfPtr<IClientPlugin> Subscriptions;
  std::vector<int64_t> PlainOrders;

  TSubscriptionsHost() {
    File = bench::BenchFile("subscriptions");
    Context = bench::OpenBenchHost(File);
    if (!SubscriptionsModuleRegistered()) RegisterSubscriptionsModule();
    RegisterStandIns(*Context);
    Orders = Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateOrderModulePlugin(nullptr)));
    Subscriptions = Supports<IClientPlugin>(IntfPtr<IInterface>::Take(CreateSubscriptionsModulePlugin(nullptr)));
    Context->Plugins().RegisterPlugin(Orders, "orders");
    Context->Plugins().RegisterPlugin(Subscriptions, "subscriptions");
    Context->Plugins().Start();
    for (int o = 0; o < kSubscriptions; ++o) Store(2, true);
    for (int o = 0; o < kPlainOrders; ++o) PlainOrders.push_back(Store(1, false));
  }
  ~TSubscriptionsHost() {
    Context->Plugins().Shutdown();
    Orders = nullptr;
    Subscriptions = nullptr;
    bench::CloseBenchHost(Context, File);
  }
  TdmZOKSalesMain& OrderModule() { return *static_cast<TdmZOKSalesMain*>(Orders->Get_DataModule(0)); }
  TdmPluginSubscriptionsMain& SubscriptionsModule() {
    return *static_cast<TdmPluginSubscriptionsMain*>(Subscriptions->Get_DataModule(0));
  }

  int64_t Store(int64_t AProcess, bool ASubscription) {
    IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(OrderModule()));
    const int64_t id = instance->Do_CreateNew(AProcess, stOrder);
    TSalesItem* item = instance->ActiveSalesItem();
    item->GetValueByName("title")->SetAsString("Abo " + std::to_string(id));
    item->GetValueByName("customerid")->SetAsVariant(Variant(1LL));
    bench::AddArticles(*instance->Get_OrderPositions(), kPositions, "Leistung");
    if (ASubscription) {
      item->GetValueByName("subscriptiontypeid")->SetAsVariant(Variant(1LL));
      item->GetValueByName("subscriptionstart")->SetAsVariant(Variant(EncodeDate(2024, 1, 1)));
      SubscriptionsModule().RecalcSubscription(instance->Get_OrderHeader().get(), false);
    }
    instance->Do_Save();
    return id;
  }
};

TSubscriptionsHost& bench_host() {
  static TSubscriptionsHost host;
  return host;
}

// Reads the resident memory at a quarter of the run and counts the bills.
class TMemoryProbe : public TInterfacedObject<ISubscriptionBillCreatorCallBack> {
 public:
  void Do_Progress(int32_t ARecordIndex, int32_t ARecordCount) override {
    if (ARecordIndex == ARecordCount / 4) AtQuarter = resident_mb();
  }
  void Do_BeforeCreateBill(IZOKSalesItem* ASalesItem) override { ++Bills; }
  void Do_DocumentFailed(int64_t ASalesDBID, const TStringData& AReason) override { ++Failures; }
  double AtQuarter = 0;
  int64_t Bills = 0;
  int64_t Failures = 0;
};

double g_run = 0, g_plain = 0, g_quarter_mb = 0, g_end_mb = 0;
int64_t g_bills = 0;

void BM_SubscriptionBillRun(benchmark::State& state) {
  TSubscriptionsHost& host = bench_host();
  TQXRecordSet orders(nullptr);
  orders.SetSchemaName("sales_sales");
  orders.SetSelectFields("id,subscriptionnextbill");
  orders.SetOrderBy("id");
  orders.SetOnCustomFilter([&](TQXCustomRecordSet* Sender) {
    Sender->GetActiveSchema()->AddFilter("saletype", Variant(0), fmEQ, flAnd);
    host.SubscriptionsModule().AddSubscriptionSalesProcessesFilter(Sender->GetActiveSchema()->Get_Filters());
  });
  IntfPtr<TMemoryProbe> probe(new TMemoryProbe());
  IntfPtr<TSortedIntegerList> bills(new TSortedIntegerList());
  for (auto _ : state) {
    orders.Open();
    const auto start = std::chrono::steady_clock::now();
    // Twelve monthly periods from 1 January 2024 are due on 1 December 2024.
    host.SubscriptionsModule().CreatePedingBills(&orders, EncodeDate(2024, 12, 1), EncodeDate(2024, 12, 1), false,
                                                 probe.get(), bills.get());
    g_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_bills = bills->Get_Count();
  g_quarter_mb = probe->AtQuarter;
  g_end_mb = resident_mb();
  state.counters["bills"] = static_cast<double>(g_bills);
  state.counters["failures"] = static_cast<double>(probe->Failures);
  state.counters["ms_per_bill"] = g_bills ? g_run * 1e3 / g_bills : 0;
  state.counters["bills_per_s"] = g_run > 0 ? g_bills / g_run : 0;
}
BENCHMARK(BM_SubscriptionBillRun)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainBillOfTheSameSize(benchmark::State& state) {
  TSubscriptionsHost& host = bench_host();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t id : host.PlainOrders) {
      IntfPtr<TSalesItemInstance> instance(new TSalesItemInstance(host.OrderModule()));
      instance->Do_Load(id);
      instance->Do_ProcessSalesFunction(StrToStringData(kOrderBillUID), EncodeDate(2024, 12, 1), true);
    }
    g_plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_bill"] = g_plain * 1e3 / kPlainOrders;
  const double ours = g_bills ? g_run / g_bills : 0;
  state.counters["ratio"] = g_plain > 0 ? ours / (g_plain / kPlainOrders) : 0;
}
BENCHMARK(BM_PlainBillOfTheSameSize)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bills > 0 && g_plain > 0) {
    const double ours = g_run * 1e3 / g_bills;
    const double plain = g_plain * 1e3 / kPlainOrders;
    std::printf(
        "subscription bill run: %d subscriptions of %d positions, %lld bills (%d periods each) in %.1f s: %.0f "
        "bills/s, "
        "%.3f ms per bill (a plain bill of the same size %.3f ms, ratio %.2fx, aim <= 1.5x); resident memory %.1f MB "
        "at a quarter of the run, %.1f MB at its end; an established ERP: 42-83 ms per subscription invoice\n",
        kSubscriptions, kPositions, static_cast<long long>(g_bills), kPeriods, g_run, g_bills / g_run, ours, plain,
        ours / plain, g_quarter_mb, g_end_mb);
  }
  return 0;
}
