// The position calculation of sales documents:
// - a full recalculation (FullReCalcWithParents of the position tree and the header's renewal) of
//   documents with nested groups, running sub-totals, percentage discounts and three VAT rates, per
//   position, beside two plain loops over a flat array computing the same line totals and per-rate
//   VAT sums: one rounding as the model does (RoundHalfToEven, decided on the decimal form), one rounding
//   arithmetically; both ratios are printed;
// - the full recalculation per position of flat documents from 1,000 to 100,000 positions, as a
//   ratio in one run (aim: within 1.15x), and from 20,000 (already out of the last-level cache) to
//   100,000;
// - the full recalculation of a document inside a host transaction against the same outside one
//   (aim: within 1.5x; the currency answers are kept inside transactions too);
// - building a document field by field as calc and scripts do (each article added in its own update
//   bracket, then its fields written one by one), flat and in 20 groups at two rates, at 200, 2,000
//   and 20,000 positions in one run: per position at 20,000 against per position at 200 (aim: within
//   1.5x) and against building it under calculation locks plus one full recalculation (aim: within
//   3x);
// - adding positions one by one through IOrderPart inside Do_BeginUpdate/Do_EndUpdate, per
//   position;
// - editing one price of a 10,000-position document, per edit, as a fraction of a full
//   recalculation of the same document, flat (aim: at most 1 %), with the positions in 100
//   groups (aim: at most 0.5 %), and flat with a running sub-total after every 100 positions and
//   a 3 % discount after every tenth sub-total.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "db/database.h"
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
// Rounds to cents as arithmetic does (not decided on the decimal form): the fastest rounding there is.
inline double round_arithmetic(double AValue) { return std::nearbyint(AValue * 100) / 100; }

template <double (*Round)(double, int32_t)>
double plain_loop(const std::vector<TPlainLine>& ALines, std::vector<double>& ATotals);

double round_half_even_2(double AValue, int32_t) { return RoundHalfToEven(AValue, 2); }
double round_arithmetic_2(double AValue, int32_t) { return round_arithmetic(AValue); }

template <double (*Round)(double, int32_t)>
double plain_loop(const std::vector<TPlainLine>& ALines, std::vector<double>& ATotals) {
  static const double kRates[3] = {19, 7, 16};
  double vat[3][4] = {};
  double sum = 0;
  for (const TPlainLine& line : ALines) {
    const double q = line.Amount * line.Factor;
    const double tot = Round(line.Price * q, 2), tot_incl = Round(q * line.PriceIncl, 2);
    const double sale = Round(line.Price * q, 2), sale_incl = Round(q * line.PriceIncl, 2);
    const double buy = Round(q * line.PriceBuy, 2), buy_offer = Round(q * line.PriceBuy, 2);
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

template <double (*Round)(double, int32_t)>
double plain_loop_seconds(int64_t ACount) {
  const std::vector<TPlainLine> lines = plain_lines(ACount);
  int repeats = 0;
  double total = 0;
  volatile double sink = 0;
  while (total < 0.05) {
    std::vector<double> totals;
    total += seconds_of([&] { sink = sink + plain_loop<Round>(lines, totals); });
    ++repeats;
  }
  return total / repeats;
}

// The fastest of ARuns runs of AFunc, in seconds.
template <class F>
double best_of(int ARuns, F&& AFunc) {
  double best = 1e9;
  for (int run = 0; run < ARuns; ++run) best = std::min(best, seconds_of(AFunc));
  return best;
}

// The fastest of three runs of AFunc, in seconds.
template <class F>
double best_of_three(F&& AFunc) {
  return best_of(3, AFunc);
}

void full_recalculation(TSalesItem* AOrder) {
  AOrder->Positions()->FullReCalcWithParents();
  AOrder->PositionsReCalculated();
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
  state.SetItemsProcessed(state.iterations() * state.range(0));
  const double full = best_of_three([&] { full_recalculation(order.get()); });
  const double plain = plain_loop_seconds<round_half_even_2>(state.range(0));
  const double plain_arithmetic = plain_loop_seconds<round_arithmetic_2>(state.range(0));
  state.counters["ns_per_position"] = full * 1e9 / static_cast<double>(state.range(0));
  state.counters["plain_ns_per_position"] = plain * 1e9 / static_cast<double>(state.range(0));
  state.counters["plain_arith_ns_per_position"] = plain_arithmetic * 1e9 / static_cast<double>(state.range(0));
  state.counters["ratio_to_plain_loop"] = full / plain;
  state.counters["ratio_to_plain_arith_loop"] = full / plain_arithmetic;
}
BENCHMARK(BM_FullReCalculation)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A flat document (no groups) of N generated positions, built under locks and recalculated once.
TPersistentObjectPtr<TSalesItem> flat_document(test::TModelTestHost& AHost, int32_t APositions) {
  auto order = AHost.NewOrder();
  test::TGeneratorOptions options = DocumentOptions(APositions);
  options.MaxDepth = 0;
  test::BuildLockedThenRecalculate(order.get(), test::TSalesDocumentGenerator(11, options).Generate());
  return order;
}

// The full recalculation per position of flat documents of 1,000, 20,000 and 100,000 positions, in
// one run. The 1,000 fit in the last-level cache and the 20,000 do not (a position holds about
// 4.5 KB): 100,000 against 20,000 shows what grows with the document once it is out of the cache.
void BM_FullReCalculationFlatScaling(benchmark::State& state) {
  TBenchHost bench;
  auto small = flat_document(bench.Host, 1000);
  auto middle = flat_document(bench.Host, 20000);
  auto large = flat_document(bench.Host, 100000);
  // The first full recalculations after a build still settle the document (the VAT totals made by
  // the first are recalculated as children by the next, the layout renewed after their moves): all
  // are settled first, and the small one, which takes milliseconds, is timed more often.
  for (int run = 0; run < 2; ++run) {
    full_recalculation(small.get());
    full_recalculation(middle.get());
    full_recalculation(large.get());
  }
  double per_small = 0, per_middle = 0, per_large = 0;
  for (auto _ : state) {
    per_small = best_of(30, [&] { full_recalculation(small.get()); }) / 1000;
    per_middle = best_of(5, [&] { full_recalculation(middle.get()); }) / 20000;
    per_large = best_of(3, [&] { full_recalculation(large.get()); }) / 100000;
  }
  state.counters["ns_per_position_1000"] = per_small * 1e9;
  state.counters["ns_per_position_20000"] = per_middle * 1e9;
  state.counters["ns_per_position_100000"] = per_large * 1e9;
  state.counters["ratio_100000_to_1000"] = per_large / per_small;
  state.counters["ratio_100000_to_20000"] = per_large / per_middle;
}
BENCHMARK(BM_FullReCalculationFlatScaling)->Unit(benchmark::kMillisecond)->Iterations(1);

// The full recalculation of a 10,000-position document inside a host transaction (where calc,
// saving and bill runs work) against the same outside one.
void BM_FullReCalculationInTransaction(benchmark::State& state) {
  TBenchHost bench;
  auto order = bench.Host.NewOrder();
  test::BuildLockedThenRecalculate(order.get(), test::TSalesDocumentGenerator(42, DocumentOptions(10000)).Generate());
  double outside = 0, inside = 0;
  for (auto _ : state) {
    outside = best_of_three([&] { full_recalculation(order.get()); });
    db::Transaction transaction(bench.Host.Context().Database());
    inside = best_of_three([&] { full_recalculation(order.get()); });
    transaction.Rollback();
  }
  state.counters["outside_ms"] = outside * 1e3;
  state.counters["inside_ms"] = inside * 1e3;
  state.counters["ratio_inside_to_outside"] = inside / outside;
}
BENCHMARK(BM_FullReCalculationInTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);

// The plan of a document as the field-by-field benchmark builds it: N articles of two units at
// 12.50, flat at one VAT rate, or in 20 groups at two rates.
test::TDocumentPlan entry_plan(int32_t APositions, bool AGrouped) {
  test::TDocumentPlan plan;
  plan.Header.push_back({"ustcalctype", Variant(0)});
  auto article = [](int32_t i, bool AGrouped) {
    test::TPositionPlan p;
    p.Values = {{"taxrateid", Variant(static_cast<long long>(AGrouped ? 1 + i % 2 : 1))},
                {"amount", Variant(2.0)},
                {"amountfactor", Variant(1.0)},
                {"amountorder", Variant(2.0)},
                {"amountfactororder", Variant(1.0)},
                {"price", Variant(12.5)},
                {"pricesale", Variant(12.5)}};
    return p;
  };
  if (!AGrouped) {
    for (int32_t i = 0; i < APositions; ++i) plan.Positions.push_back(article(i, false));
    return plan;
  }
  for (int32_t g = 0; g < 20; ++g) {
    test::TPositionPlan group;
    group.Type = optOrganisationalGroup;
    for (int32_t i = 0; i < APositions / 20; ++i) group.Childs.push_back(article(g * (APositions / 20) + i, true));
    plan.Positions.push_back(group);
  }
  return plan;
}

// Builds the plan field by field: each position added with its kind in its own update bracket (which
// calculates it), then its values written one at a time, each calculating it with its owners.
void build_field_by_field(TSalesItem* AOrder, const test::TDocumentPlan& APlan) {
  for (const auto& [name, value] : APlan.Header) AOrder->GetValueByName(name)->SetAsVariant(value);
  std::function<void(TSalesPositionItem*, const test::TPositionPlan&)> add = [&](TSalesPositionItem* AParent,
                                                                                 const test::TPositionPlan& APlan) {
    IntfPtr<IOrderPart> part = AParent->AsOrderPartList()->Do_Add();
    // The new position is the last child until its bracket's end aligns its owner's children.
    TSalesPositionItem* position = AsSalesPosition(AParent->GetChild(AParent->ChildCount() - 1));
    part->Do_BeginUpdate();
    part->Set_OrderPartType(APlan.Type);
    part->Do_EndUpdate();
    for (const auto& [name, value] : APlan.Values) position->GetValueByName(name)->SetAsVariant(value);
    for (const test::TPositionPlan& child : APlan.Childs) add(position, child);
  };
  for (const test::TPositionPlan& plan : APlan.Positions) add(AOrder->Positions(), plan);
}

// Seconds per position of building the plan of APositions field by field (arg 1: grouped), the
// best of a few builds of small documents.
double field_by_field_per_position(int32_t APositions, bool AGrouped, bool ALocked) {
  const test::TDocumentPlan plan = entry_plan(APositions, AGrouped);
  const int builds = std::max(1, 20000 / APositions);
  double best = 1e9;
  for (int b = 0; b < std::min(builds, 5); ++b) {
    TBenchHost bench;
    auto order = bench.Host.NewOrder();
    double seconds = seconds_of([&] {
      if (ALocked)
        test::BuildLockedThenRecalculate(order.get(), plan);
      else
        build_field_by_field(order.get(), plan);
    });
    best = std::min(best, seconds);
  }
  return best / APositions;
}

// The field-by-field build at 200, 2,000 and 20,000 positions (arg: 0 flat, 1 in 20 groups), in one
// run, with the locked build plus one full recalculation of the 20,000 as the baseline.
void BM_FieldByFieldBuild(benchmark::State& state) {
  const bool grouped = state.range(0) == 1;
  double at200 = 0, at2000 = 0, at20000 = 0, locked = 0;
  for (auto _ : state) {
    at200 = field_by_field_per_position(200, grouped, false);
    at2000 = field_by_field_per_position(2000, grouped, false);
    at20000 = field_by_field_per_position(20000, grouped, false);
    locked = field_by_field_per_position(20000, grouped, true);
  }
  state.counters["us_per_position_200"] = at200 * 1e6;
  state.counters["us_per_position_2000"] = at2000 * 1e6;
  state.counters["us_per_position_20000"] = at20000 * 1e6;
  state.counters["locked_plus_full_us_per_position_20000"] = locked * 1e6;
  state.counters["ratio_20000_to_200"] = at20000 / at200;
  state.counters["ratio_to_locked_plus_full"] = at20000 / locked;
}
BENCHMARK(BM_FieldByFieldBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// Edits one price of a 10,000-position document; arg 0: flat, arg 1: the positions in 100 groups,
// arg 2: flat with sub-totals and discounts.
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
  const bool sub_totals = state.range(0) == 2;
  for (int32_t g = 0; g < 100; ++g) {
    test::TPositionPlan group;
    group.Type = optOrganisationalGroup;
    for (int32_t i = 0; i < 100; ++i) (grouped ? group.Childs : plan.Positions).push_back(article(g * 100 + i));
    if (grouped) plan.Positions.push_back(group);
    if (sub_totals) {
      test::TPositionPlan sub_total;
      sub_total.Type = optSubTotal;
      plan.Positions.push_back(sub_total);
      if (g % 10 == 9) {
        test::TPositionPlan discount;
        discount.Type = optDiscount;
        discount.Values = {{"amount", Variant(-3.0)}, {"amountorder", Variant(-3.0)}};
        plan.Positions.push_back(discount);
      }
    }
  }
  test::BuildLockedThenRecalculate(order.get(), plan);
  // Both sides of the ratio are the fastest of a few runs, so that a busy machine moves neither.
  const double full = best_of_three([&] { full_recalculation(order.get()); });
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
BENCHMARK(BM_EditOnePrice)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

BENCHMARK_MAIN();
