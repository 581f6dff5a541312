// Loading and saving 100,000 rows of the width of "sales_positions" (every field of its schema)
// through host record sets, against raw prepared SQLite statements for the same rows in one
// transaction. Each record-set benchmark reports its time as a ratio to the raw one
// ("x_raw"); the goal is a ratio of at most 2.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/recordset.h"
#include "host_context.h"

namespace {

using namespace qx;

// Shared by both sides: the number of rows built, the reservation in the raw load, the rows/s
// counter and the row check after a record-set load all rest on this value.
constexpr int kRows = 100000;
constexpr const char* kSchema = "sales_positions";

// Seconds per iteration of each finished benchmark, by name.
std::map<std::string, double>& timings() {
  // One map for the whole run: record() fills it as each benchmark ends, and main() reads it for
  // the closing summary.
  static std::map<std::string, double> t;
  return t;
}

struct TBenchField {
  std::string Name;
  TQXFieldType Type;
};

// The fields of the schema except the key, and one row of values for them.
struct TBenchData {
  std::vector<TBenchField> Fields;
  // Rows[r][c] is the value for Fields[c]; the insert code on both sides relies on this shared
  // order.
  std::vector<std::vector<Variant>> Rows;
  std::string Table;
};

const TBenchData& bench_data() {
  // Built once, on the first call, and then shared read-only, so both sides store identical
  // values. Names and types are copied into d, so nothing refers to the local registry afterwards.
  static const TBenchData data = [] {
    TBenchData d;
    db::TSchemaRegistry registry;
    const db::TSchemaItem& schema = registry.SchemaOrFail(kSchema);
    d.Table = schema.TableName();
    for (const auto& f : schema.Fields())
      if (!f->IsKey()) d.Fields.push_back({f->Name(), f->FieldType()});
    d.Rows.resize(kRows);
    for (int r = 0; r < kRows; ++r) {
      auto& row = d.Rows[static_cast<size_t>(r)];
      row.reserve(d.Fields.size());
      for (size_t c = 0; c < d.Fields.size(); ++c) {
        // Makes values repeatable and varied by row and column. Row 2, column 3 gives n = 65: the
        // text "text 65", the float 0.65, the boolean false, the integer 65, or the date 45000 +
        // 65/7, about 45009.29.
        const long long n = static_cast<long long>(r) * 31 + static_cast<long long>(c);
        switch (d.Fields[c].Type) {
          case ftString:
          case ftMemo:
          case ftGuid: row.push_back(Variant("text " + std::to_string(n))); break;
          case ftDateTime:
          case ftDate: row.push_back(Variant(TDateTime(45000.0 + static_cast<double>(n % 1000) / 7.0))); break;
          case ftFloat:
          case ftCurrency: row.push_back(Variant(static_cast<double>(n) / 100.0)); break;
          case ftBoolean: row.push_back(Variant(n % 2 == 0)); break;
          default: row.push_back(Variant(n % 1000)); break;
        }
      }
    }
    return d;
  }();
  return data;
}

void record(benchmark::State& AState, const std::string& AName, double ASeconds, const char* ABaseline) {
  const double per_iteration = ASeconds / static_cast<double>(AState.iterations());
  timings()[AName] = per_iteration;
  // kIsRate divides this total by the time the library measured itself, not by ASeconds, so the
  // rate and the ratio below come from different clocks.
  AState.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(AState.iterations()),
                                                 benchmark::Counter::kIsRate);
  // Checks with count() first because operator[] would insert a zero for a baseline that has not
  // run, and the ratio would divide by it. When a filter leaves the baseline out, no ratio is
  // reported.
  if (ABaseline && timings().count(ABaseline)) {
    const double ratio = per_iteration / timings()[ABaseline];
    AState.counters["x_raw"] = ratio;
    char label[64];
    std::snprintf(label, sizeof label, "%.2fx raw SQLite", ratio);
    AState.SetLabel(label);
  }
}

// Raw SQLite: one connection, the same table, one prepared statement, one transaction.
struct TRawDatabase {
  // A ":memory:" database belongs to its connection, so each instance starts empty and its rows
  // vanish on close.
  sqlite3* Handle = nullptr;
  TRawDatabase() {
    sqlite3_open(":memory:", &Handle);
    const TBenchData& d = bench_data();
    std::string sql = "CREATE TABLE \"" + d.Table + "\" (id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& f : d.Fields) sql += ", \"" + f.Name + "\" " + db::ColumnTypeOf(f.Type);
    sql += ")";
    sqlite3_exec(Handle, sql.c_str(), nullptr, nullptr, nullptr);
  }
  ~TRawDatabase() { sqlite3_close(Handle); }
  void Exec(const char* ASQL) { sqlite3_exec(Handle, ASQL, nullptr, nullptr, nullptr); }

  // Names each field but not id, which SQLite then assigns. Two fields a and b give the column
  // list ("a", "b") and the marks (?, ?).
  void Insert() {
    const TBenchData& d = bench_data();
    std::string sql = "INSERT INTO \"" + d.Table + "\" (", marks;
    for (size_t c = 0; c < d.Fields.size(); ++c) {
      sql += (c ? ", \"" : "\"") + d.Fields[c].Name + "\"";
      marks += c ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Handle, sql.c_str(), -1, &st, nullptr);
    // Without the explicit transaction each step would commit on its own, and the baseline would
    // measure commits rather than inserts.
    Exec("BEGIN");
    for (const auto& row : d.Rows) {
      for (size_t c = 0; c < row.size(); ++c) {
        const Variant& v = row[c];
        // SQLite numbers parameters from 1, while the row vector counts from 0.
        const int p = static_cast<int>(c) + 1;
        switch (v.Type()) {
          case varInt64: sqlite3_bind_int64(st, p, v.AsInt64Raw()); break;
          case varBoolean: sqlite3_bind_int64(st, p, v.AsBooleanRaw() ? 1 : 0); break;
          case varDouble:
          case varDate: sqlite3_bind_double(st, p, v.AsDoubleRaw()); break;
          case varString: {
            auto s = v.AsStringRaw();
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must
            // stay unchanged in memory until the step for this row has run.
            sqlite3_bind_text(st, p, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
            break;
          }
          default: sqlite3_bind_null(st, p); break;
        }
      }
      sqlite3_step(st);
      // Readies the statement for the next row. Bindings survive a reset, but every parameter is
      // bound again, nulls included, so no value carries over.
      sqlite3_reset(st);
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
  }

  // Reads every row into memory: a flat vector of cells.
  size_t Load() {
    const TBenchData& d = bench_data();
    std::string sql = "SELECT id";
    for (const auto& f : d.Fields) sql += ", \"" + f.Name + "\"";
    sql += " FROM \"" + d.Table + "\" ORDER BY id";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Handle, sql.c_str(), -1, &st, nullptr);
    // One more than the number of fields, because id is selected first.
    const int n = sqlite3_column_count(st);
    std::vector<Variant> cells;
    cells.reserve(static_cast<size_t>(kRows) * static_cast<size_t>(n));
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        // Follows the storage class of each cell, not the field type, so a boolean stored as an
        // integer comes back as an integer Variant.
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: cells.emplace_back(static_cast<long long>(sqlite3_column_int64(st, c))); break;
          case SQLITE_FLOAT: cells.emplace_back(sqlite3_column_double(st, c)); break;
          case SQLITE_TEXT:
            cells.emplace_back(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                static_cast<size_t>(sqlite3_column_bytes(st, c))));
            break;
          default: cells.push_back(Variant::Null()); break;
        }
      }
    }
    sqlite3_finalize(st);
    // Counts cells, not rows: rows times columns.
    return cells.size();
  }
};

// The host side: an in-memory host with the schema's tables.
struct THost {
  THostContext Context{":memory:"};
  THost() { Context.CreateOrUpgradeDatabase(false); }
  void Clear() { Context.Database().Exec("DELETE FROM \"" + bench_data().Table + "\""); }

  void Save() {
    const TBenchData& d = bench_data();
    TQXRecordSet rs(nullptr);
    rs.SetHostContext(&Context);
    rs.SetSchemaName(kSchema);
    rs.SetOptions({rsoOpenEmpty});
    rs.Open();
    std::vector<int32_t> index;
    // Resolves names to indexes once, so that the loop over all rows needs no lookup by name.
    // index[c] matches row[c] since both follow d.Fields.
    for (const auto& f : d.Fields) index.push_back(rs.GetFieldIndex(f.Name));
    // Opened before the first row and ended after the last, so one change spans the whole save.
    TManualStoreChange change(rs);
    for (const auto& row : d.Rows) {
      const int32_t rec = rs.AddRecord(false, true, true, true);
      for (size_t c = 0; c < row.size(); ++c) rs.ValueByIndex(rec, index[c], true).SetAsVariant(row[c]);
      rs.PostEditRecord(rec);
      rs.SaveRecordNumber(rec, false, false);
    }
    change.End();
  }

  // Uses a new record set on each call, so no iteration profits from records an earlier one holds.
  int32_t Load() {
    TQXRecordSet rs(nullptr);
    rs.SetHostContext(&Context);
    rs.SetSchemaName(kSchema);
    rs.Open();
    return rs.GetRecordCount();
  }
};

// Takes the work by reference and runs it once; the steady clock keeps system time adjustments out
// of the result.
template <class F>
double timed(F&& AWork) {
  auto start = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveRawSQLite(benchmark::State& state) {
  bench_data();
  TRawDatabase raw;
  double seconds = 0;
  for (auto _ : state) {
    // Emptying the table stays out of the library's time; the seconds sum leaves it out anyway, as
    // timed() wraps only the insert.
    state.PauseTiming();
    raw.Exec("DELETE FROM sales_pos");
    state.ResumeTiming();
    seconds += timed([&] { raw.Insert(); });
  }
  record(state, "save_raw", seconds, nullptr);
}

void BM_SaveRecordSet(benchmark::State& state) {
  // Builds the rows ahead of the loop even when a filter runs this benchmark alone, since the
  // THost constructor does not ask for them.
  bench_data();
  THost host;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    host.Clear();
    state.ResumeTiming();
    seconds += timed([&] { host.Save(); });
  }
  record(state, "save_recordset", seconds, "save_raw");
}

void BM_LoadRawSQLite(benchmark::State& state) {
  TRawDatabase raw;
  // Filled once before the loop, as loading leaves the table unchanged.
  raw.Insert();
  double seconds = 0;
  size_t cells = 0;
  for (auto _ : state) seconds += timed([&] { cells = raw.Load(); });
  // Keeps the compiler from dropping the result as unused.
  benchmark::DoNotOptimize(cells);
  record(state, "load_raw", seconds, nullptr);
}

void BM_LoadRecordSet(benchmark::State& state) {
  THost host;
  host.Save();
  double seconds = 0;
  int32_t rows = 0;
  for (auto _ : state) seconds += timed([&] { rows = host.Load(); });
  if (rows != kRows) state.SkipWithError("record set did not load every row");
  record(state, "load_recordset", seconds, "load_raw");
}

// Benchmarks run in order of registration, so each raw one must stay ahead of its record-set
// partner, or record() finds no baseline.
BENCHMARK(BM_SaveRawSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveRecordSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadRawSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadRecordSet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = timings();
  for (const char* kind : {"save", "load"}) {
    // These keys must match the names passed to record(): "save" gives "save_raw" and
    // "save_recordset". A pair that a filter left incomplete prints nothing.
    const std::string raw = std::string(kind) + "_raw", rs = std::string(kind) + "_recordset";
    if (t.count(raw) && t.count(rs))
      std::printf("%s %d rows of %s: record set %.1f ms, raw SQLite %.1f ms, ratio %.2f\n", kind, kRows, kSchema,
                  t[rs] * 1000.0, t[raw] * 1000.0, t[rs] / t[raw]);
  }
  return 0;
}
