// The position calculation of sales documents with 1,000, 10,000 and 100,000 positions (nested
// groups, running sub-totals, percentage discounts, three VAT rates):
// - a full recalculation (FullReCalcWithParents of the position tree and the header's renewal),
//   per position, beside a plain loop over a flat array computing the same line totals and per-rate
//   VAT sums, as a ratio;
// - adding positions one by one through IOrderPart inside Do_BeginUpdate/Do_EndUpdate, per
//   position;
// - editing one price of a 10,000-position document, per edit, as a fraction of a full
//   recalculation of the same document, flat and with the positions in 100 groups.
// Aims: full recalculation within 20x of the plain loop and flat per position; adding linear; one
// edit under 25 % of a full recalculation flat, under 5 % in 100 groups.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "host/rounding.h"
#include "support/model_test_host.h"
#include "support/sales_document_generator.h"

namespace qx {
namespace {

test::TGeneratorOptions DocumentOptions(int32_t APositions) {
  test::TGeneratorOptions options;
  options.Positions = APositions;
  options.VATRateIDs = {1, 2, 4};
  options.Options = false;
  options.MaxDepth = 2;
  return options;
}

struct TBenchHost {
  test::TModelTestHost Host;
  TBenchHost() {
    Host.Context().Database().Exec("INSERT INTO fibu_vatrates (id, caption, rate) VALUES (4, '16 %', 16)");
  }
};

template <class F>
double seconds_of(F&& AFunc) {
  const auto start = std::chrono::steady_clock::now();
  AFunc();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same line totals and per-rate VAT sums over a flat array: the fastest form of the work.
struct TPlainLine {
  double Amount, Factor, Price, PriceIncl, PriceBuy;
  int32_t Rate;
};
double plain_loop(const std::vector<TPlainLine>& ALines, std::vector<double>& ATotals) {
  static const double kRates[3] = {19, 7, 16};
  double vat[3][4] = {};
  double sum = 0;
  for (const TPlainLine& line : ALines) {
    const double q = line.Amount * line.Factor;
    const double tot = RoundHalfToEven(line.Price * q, 2), tot_incl = RoundHalfToEven(q * line.PriceIncl, 2);
    const double sale = RoundHalfToEven(line.Price * q, 2), sale_incl = RoundHalfToEven(q * line.PriceIncl, 2);
    const double buy = RoundHalfToEven(q * line.PriceBuy, 2), buy_offer = RoundHalfToEven(q * line.PriceBuy, 2);
    const double rate = kRates[line.Rate];
    vat[line.Rate][0] += tot;
    vat[line.Rate][1] += rate * (tot / 100);
    vat[line.Rate][2] += sale;
    vat[line.Rate][3] += rate * (sale / 100);
    sum += tot_incl + sale_incl + buy + buy_offer;
  }
  for (auto& r : vat) ATotals.insert(ATotals.end(), std::begin(r), std::end(r));
  return sum;
}

std::vector<TPlainLine> plain_lines(int64_t ACount) {
  std::vector<TPlainLine> lines;
  for (int64_t i = 0; i < ACount; ++i)
    lines.push_back({static_cast<double>(i % 7 + 1), 1.0, (i % 997) / 10.0 + 0.01, (i % 997) / 8.4, (i % 313) / 10.0,
                     static_cast<int32_t>(i % 3)});
  return lines;
}

double plain_loop_seconds(int64_t ACount) {
  const std::vector<TPlainLine> lines = plain_lines(ACount);
  int repeats = 0;
  double total = 0;
  volatile double sink = 0;
  while (total < 0.05) {
    std::vector<double> totals;
    total += seconds_of([&] { sink = sink + plain_loop(lines, totals); });
    ++repeats;
  }
  return total / repeats;
}

void BM_FullReCalculation(benchmark::State& state) {
  TBenchHost bench;
  auto order = bench.Host.NewOrder();
  test::BuildLockedThenRecalculate(order.get(),
                                   test::TSalesDocumentGenerator(42, DocumentOptions(state.range(0))).Generate());
  for (auto _ : state) {
    order->Positions()->FullReCalcWithParents();
    order->PositionsReCalculated();
  }
  const double per_position = state.iterations() ? 0 : 0;
  (void)per_position;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  const double full = seconds_of([&] {
    order->Positions()->FullReCalcWithParents();
    order->PositionsReCalculated();
  });
  const double plain = plain_loop_seconds(state.range(0));
  state.counters["ns_per_position"] = full * 1e9 / static_cast<double>(state.range(0));
  state.counters["plain_ns_per_position"] = plain * 1e9 / static_cast<double>(state.range(0));
  state.counters["ratio_to_plain_loop"] = full / plain;
}
BENCHMARK(BM_FullReCalculation)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Adds flat articles through the root's order-part list, each inside its own update bracket, the
// whole run inside the root's bracket.
void BM_AddPositions(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TBenchHost bench;
    auto order = bench.Host.NewOrder();
    TSalesPositionCollection* root = order->Positions();
    state.ResumeTiming();
    root->AsOrderPart()->Do_BeginUpdate();
    for (int64_t i = 0; i < state.range(0); ++i) {
      IntfPtr<IOrderPart> part = root->AsOrderPartList()->Do_Add();
      part->Do_BeginUpdate();
      part->Set_OrderPartType(optArticel);
      part->Set_VATRateID(1 + i % 2);
      part->Set_Amount(static_cast<double>(i % 5 + 1));
      part->Set_AmountFactor(1);
      part->Set_AmountOrdered(static_cast<double>(i % 5 + 1));
      part->Set_AmountFactorOrdered(1);
      part->Set_PcsPriceExcl((i % 997) / 10.0 + 0.01);
      part->Do_EndUpdate();
    }
    root->AsOrderPart()->Do_EndUpdate();
    state.PauseTiming();
    order.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddPositions)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Edits one price of a 10,000-position document; arg 0: flat, arg 1: the positions in 100 groups.
void BM_EditOnePrice(benchmark::State& state) {
  TBenchHost bench;
  auto order = bench.Host.NewOrder();
  test::TDocumentPlan plan;
  plan.Header.push_back({"ustcalctype", Variant(0)});
  test::TSalesDocumentGenerator generator(7, DocumentOptions(1));
  auto article = [](int32_t i) {
    test::TPositionPlan p;
    p.Values = {{"taxrateid", Variant(static_cast<long long>(1 + i % 3 == 3 ? 4 : 1 + i % 3))},
                {"amount", Variant(1.0 + i % 4)},
                {"amountfactor", Variant(1.0)},
                {"amountorder", Variant(1.0 + i % 4)},
                {"amountfactororder", Variant(1.0)},
                {"price", Variant((i % 997) / 10.0 + 0.01)}};
    return p;
  };
  const bool grouped = state.range(0) == 1;
  for (int32_t g = 0; g < 100; ++g) {
    test::TPositionPlan group;
    group.Type = optOrganisationalGroup;
    for (int32_t i = 0; i < 100; ++i) (grouped ? group.Childs : plan.Positions).push_back(article(g * 100 + i));
    if (grouped) plan.Positions.push_back(group);
  }
  test::BuildLockedThenRecalculate(order.get(), plan);
  // Both sides of the ratio are the fastest of a few runs, so that a busy machine moves neither.
  double full = 1e9;
  for (int run = 0; run < 3; ++run)
    full = std::min(full, seconds_of([&] {
                      order->Positions()->FullReCalcWithParents();
                      order->PositionsReCalculated();
                    }));
  TCustomPersistentObject* container = grouped ? order->Positions()->GetChild(50) : order->Positions();
  TSalesPositionItem* edited = AsSalesPosition(container->GetChild(50));
  double price = 10;
  for (auto _ : state) {
    price = price == 10 ? 11 : 10;
    edited->GetValueByName("price")->SetAsFloat(price);
  }
  double per_edit = 1e9;
  for (int run = 0; run < 3; ++run) {
    const int edits = 20;
    per_edit = std::min(per_edit, seconds_of([&] {
                                    for (int i = 0; i < edits; ++i) edited->GetValueByName("price")->SetAsFloat(12 + i);
                                  }) / edits);
  }
  state.counters["full_recalc_ms"] = full * 1e3;
  state.counters["edit_fraction_of_full"] = per_edit / full;
}
BENCHMARK(BM_EditOnePrice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

BENCHMARK_MAIN();
