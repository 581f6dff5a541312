// A document of 10,000 positions with 80 named values each, as persistent objects: set every
// value, save the new tree, load it back, change every value of the loaded tree and save it
// again. Prints the time per object of each step, the memory per object, and the ratio of save
// and load to raw prepared SQLite statements writing and reading the same rows (the re-save also
// to raw updates of every field). Aims: save and load within 2x of raw SQLite; under 4 KB per
// object.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "components/custom_qx_db_persistent_storage.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/client_sql.h"
#include "host/transaction.h"
#include "host_context.h"

namespace {
// Live heap bytes, counted by the global allocation functions of this program.
std::atomic<long long> g_live_bytes{0};
}  // namespace

// Counts malloc_usable_size, the block's real size, which may exceed ASize, so that operator
// delete can subtract the same figure from the pointer alone. A request of zero bytes becomes one,
// because malloc(0) may return null and would be taken for a failure. Code that calls malloc
// directly is not counted. Relaxed order is enough, since the counter is only a sum and guards no
// other data.
void* operator new(size_t ASize) {
  void* p = std::malloc(ASize ? ASize : 1);
  if (!p) throw std::bad_alloc();
  g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void* operator new[](size_t ASize) { return ::operator new(ASize); }
// Goes through the throwing form, so a block is counted once, and turns its bad_alloc into the
// null result that nothrow callers expect.
void* operator new(size_t ASize, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(ASize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t ASize, const std::nothrow_t&) noexcept { return ::operator new(ASize, std::nothrow); }
// The size has to be read before free, as the block may not be touched afterwards. The other
// delete forms end here; the sized ones ignore their size, since the counter works with usable
// sizes and not requested ones.
void operator delete(void* APointer) noexcept {
  if (!APointer) return;
  g_live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(APointer)), std::memory_order_relaxed);
  std::free(APointer);
}
void operator delete[](void* APointer) noexcept { ::operator delete(APointer); }
void operator delete(void* APointer, size_t) noexcept { ::operator delete(APointer); }
void operator delete[](void* APointer, size_t) noexcept { ::operator delete(APointer); }

namespace {

using namespace qx;

constexpr int kTopLevel = 1000;
constexpr int kChildrenEach = 9;
// Each top-level position counts with its children: 1000 * (1 + 9) = 10,000. The static root and
// the header are not included.
constexpr int kObjects = kTopLevel * (1 + kChildrenEach);
// Loops run to this count over TBenchData's Names and Types, so "sales_positions" must offer at
// least this many fields besides its key and the two links.
constexpr int kFields = 80;

// The document model: a header with a static root of positions, positions nested two levels.
class TBenchPosition : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TBenchPosition, TCustomDBPersistentObjectClass)

 public:
  using TCustomQXDBPersistentObject::TCustomQXDBPersistentObject;
  // A nested position's owner is another position, yet its "salesid" must name the document, so
  // the owner of that field is the root of the tree. The direct parent is what "parentposid" is
  // for.
  TCustomDBPersistentObject* GetStorageParentFieldOwner() override { return GetRootObject(); }
};
// constinit makes the compiler reject an initializer that would run at program start, so the class
// data cannot depend on the order in which source files are initialized.
constinit const TCustomDBPersistentObjectClass TBenchPosition::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TBenchPosition>(
        "TBenchPosition", &TCustomQXDBPersistentObject::ClassInfo,
        {.StorageName = "sales_positions", .StorageParentField = "salesid", .StorageParentTreeField = "parentposid"});

// The root that holds the top-level positions. It is a static child and its ClassInfo names no
// storage, unlike those of the header and the positions; its child class tells what its children
// are.
class TBenchPositions : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TBenchPositions, TCustomDBPersistentObjectClass)

 public:
  using TCustomQXDBPersistentObject::TCustomQXDBPersistentObject;
  bool IsStaticChild() override { return true; }
  const TCustomPersistentObjectClass& GetChildClass() const override { return TBenchPosition::ClassInfo; }
};
constinit const TCustomDBPersistentObjectClass TBenchPositions::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TBenchPositions>("TBenchPositions", &TCustomQXDBPersistentObject::ClassInfo);

class TBenchHeader : public TCustomQXDBPersistentObject {
  QX_PERSISTENT_CLASS(TBenchHeader, TCustomDBPersistentObjectClass)

 public:
  // The positions root is created with the header, so a header has it as child 0 before anything
  // is loaded or added. Positions(), and the resave benchmark's GetChild(0), rely on that place.
  TBenchHeader(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AIndex)
      : TCustomQXDBPersistentObject(AOwner, AStorage, AIndex) {
    TBenchPositions::Create(this, nullptr, -1);
  }
  const TCustomPersistentObjectClass& GetChildClass() const override { return TCustomPersistentObject::ClassInfo; }
  // The cast is unchecked: it holds only while the constructor's TBenchPositions stays the first
  // child.
  TBenchPositions* Positions() { return static_cast<TBenchPositions*>(GetChild(0)); }
};
constinit const TCustomDBPersistentObjectClass TBenchHeader::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TBenchHeader>("TBenchHeader", &TCustomQXDBPersistentObject::ClassInfo,
                                                     {.StorageName = "sales_sales"});

// The 80 fields set on every position (the first 80 of "sales_positions" besides key and links) and
// their values, made once.
struct TBenchData {
  // Names and Types run in parallel: index f means the same field in both and in each row of
  // Values.
  std::vector<std::string> Names;
  std::vector<TQXFieldType> Types;
  // Objects are numbered in build order, a parent directly before its children: top-level position
  // t is object t * 10 and its children are t * 10 + 1 to t * 10 + 9.
  std::vector<std::vector<Variant>> Values;  // [object][field]
  std::string CreateTableSQL;
};

// Derives a value from its place alone, so that a run can be repeated exactly. Object 2, field 3,
// round 0 gives n = 65: "text 65", true, the date 45065.25, 32.75 or 65, by type. The next round
// raises n by one, which changes the value in every branch: the boolean flips and the date moves
// even where n % 1000 wraps to 0.
Variant value_of(TQXFieldType AType, int AObject, int AField, int ARound) {
  const long long n = static_cast<long long>(AObject) * 31 + AField + ARound;
  switch (AType) {
    case ftString:
    case ftMemo:
    case ftGuid: return Variant("text " + std::to_string(n));
    case ftBoolean: return Variant((n & 1) != 0);
    case ftDate:
    case ftDateTime:
    case ftTimeStamp: return Variant(TDateTime(45000.0 + static_cast<double>(n % 1000) + 0.25));
    case ftFloat:
    // The result always ends in .25 or .75, so it is never a whole number and is exact in binary.
    case ftCurrency: return Variant(static_cast<double>(n) * 0.5 + 0.25);
    default: return Variant(n);
  }
}

// Built on the first call and kept for the whole run. Benchmarks call it, or something that does,
// before their timed part, so that making 800,000 values is not charged to a step.
const TBenchData& bench_data() {
  static const TBenchData data = [] {
    TBenchData d;
    db::TSchemaRegistry registry;
    const db::TSchemaItem& schema = registry.SchemaOrFail("sales_positions");
    for (const auto& f : schema.Fields()) {
      // Key and links are left out because each writer sets them itself from the ids it gets while
      // inserting.
      if (f->IsKey() || f->Name() == "salesid" || f->Name() == "parentposid") continue;
      if (static_cast<int>(d.Names.size()) == kFields) break;
      d.Names.push_back(f->Name());
      d.Types.push_back(f->FieldType());
    }
    d.Values.resize(kObjects);
    for (int o = 0; o < kObjects; ++o)
      for (int f = 0; f < kFields; ++f) d.Values[static_cast<size_t>(o)].push_back(value_of(d.Types[f], o, f, 0));
    return d;
  }();
  return data;
}

// Seconds per iteration of each finished step, by name.
std::map<std::string, double>& timings() {
  // Indexing this map with a name that is absent adds it with 0, so a reader that wants to know
  // whether a step ran has to ask count() first.
  static std::map<std::string, double> t;
  return t;
}
// Set by BM_SetFields and BM_LoadTree; the last iteration's figure stays and main prints it. Both
// remain 0 when those benchmarks are filtered out.
long long g_bytes_after_set = 0;
long long g_bytes_loaded = 0;

// The fastest iteration of a step counts: the machine may be busy with other work.
double g_fastest = 0;

// Under callgrind (--collect-atstart=no) only the timed work is counted, so that instruction
// counts of a step and its raw SQLite floor compare like the times.
template <class F>
double timed(F&& AWork) {
  // The clock starts before the first toggle and stops after the second, so the toggles lie inside
  // the measured time; without the callgrind header they expand to nothing.
  auto start = std::chrono::steady_clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  AWork();
  CALLGRIND_TOGGLE_COLLECT;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Zero stands for "no iteration yet", which is why record must clear it before the next
  // benchmark starts.
  if (g_fastest == 0 || seconds < g_fastest) g_fastest = seconds;
  return seconds;
}

// Closes a benchmark: stores its fastest iteration under AName and clears g_fastest for the next.
// Call it once, after the loop. ASeconds is the sum over all iterations, so us_per_object is a
// mean: 0.5 s over 5 iterations is 0.1 s each, or 10 us for each of 10,000 objects. The library's
// own time column also contains the untimed preparation in the loop.
void record(benchmark::State& state, const std::string& AName, double ASeconds) {
  timings()[AName] = g_fastest;
  g_fastest = 0;
  state.counters["us_per_object"] = ASeconds / static_cast<double>(state.iterations()) * 1e6 / kObjects;
  state.counters["fastest_us_per_object"] = timings()[AName] * 1e6 / kObjects;
}

// Raw SQLite: the same rows through prepared statements on a connection of its own.
struct TRawDatabase {
  sqlite3* Handle = nullptr;
  TRawDatabase() {
    sqlite3_open(":memory:", &Handle);
    Exec(CreateTableSQL());
  }
  ~TRawDatabase() { sqlite3_close(Handle); }
  void Exec(const std::string& ASQL) { sqlite3_exec(Handle, ASQL.c_str(), nullptr, nullptr, nullptr); }
  // Lets a temporary in-memory host create its schema and copies the table's CREATE statement from
  // it, so the raw table has the same columns without a second definition to maintain. Only the
  // table's own statement is read, not separately created indexes.
  static std::string CreateTableSQL() {
    THostContext ctx(":memory:");
    ctx.CreateOrUpgradeDatabase(false);
    // "sales_pos" is the table in the database; the storage classes and record sets reach it by
    // the schema name "sales_positions".
    auto& st = ctx.Database().Prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'sales_pos'");
    std::string sql = st.Step() ? VarToStr(st.Column(0)) : std::string();
    // Ends the query before ctx, and with it the database, goes away.
    st.Reset();
    return sql;
  }
  static void Bind(sqlite3_stmt* AStmt, int AIndex, const Variant& AValue) {
    switch (AValue.Type()) {
      case varBoolean: sqlite3_bind_int64(AStmt, AIndex, AValue.AsBooleanRaw() ? 1 : 0); break;
      case varInt64: sqlite3_bind_int64(AStmt, AIndex, AValue.AsInt64Raw()); break;
      case varDouble:
      case varDate: sqlite3_bind_double(AStmt, AIndex, AValue.AsDoubleRaw()); break;
      case varString: {
        std::string_view s = AValue.AsStringRaw();
        // SQLITE_STATIC makes SQLite keep the pointer and not a copy, so AValue must stay alive
        // and unchanged until the statement has been stepped. Callers bind from vectors that
        // outlive the step.
        sqlite3_bind_text(AStmt, AIndex, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        break;
      }
      default: sqlite3_bind_null(AStmt, AIndex);
    }
  }
  // Writes the rows in the order build creates the objects, so row o carries the values of object
  // o. All inserts share one transaction; otherwise each would commit on its own.
  void Save(int64_t ASalesID) {
    const TBenchData& d = bench_data();
    std::string columns = "salesid, parentposid", marks = "?, ?";
    for (const auto& n : d.Names) {
      columns += ", \"" + n + "\"";
      marks += ", ?";
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Handle, ("INSERT INTO sales_pos (" + columns + ") VALUES (" + marks + ")").c_str(), -1, &st,
                       nullptr);
    Exec("BEGIN");
    int o = 0;
    for (int t = 0; t < kTopLevel; ++t) {
      int64_t parent = 0;
      for (int c = 0; c <= kChildrenEach; ++c, ++o) {
        sqlite3_bind_int64(st, 1, ASalesID);
        // A top-level position has parent 0; its children carry the row id that its insert has
        // just produced, so the parent must be written first.
        sqlite3_bind_int64(st, 2, c == 0 ? 0 : parent);
        const auto& values = d.Values[static_cast<size_t>(o)];
        // Parameters count from 1 and the two links take 1 and 2, so field 0 binds to 3 and field
        // 79 to 82.
        for (int f = 0; f < kFields; ++f) Bind(st, f + 3, values[static_cast<size_t>(f)]);
        sqlite3_step(st);
        // A stepped statement must be reset before it accepts new bindings.
        sqlite3_reset(st);
        if (c == 0) parent = sqlite3_last_insert_rowid(Handle);
      }
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
  }
  // Writes every field of every row again with AValues ([row][field]), rows in id order.
  [[gnu::noinline]] void Update(const std::vector<std::vector<Variant>>& AValues) {
    const TBenchData& d = bench_data();
    std::string sets;
    for (const auto& n : d.Names) sets += (sets.empty() ? "\"" : ", \"") + n + "\" = ?";
    // The ids are collected and the query finalized before the first update, so no read is open on
    // the table while it is written. Rows were inserted in object order, so the r-th id belongs to
    // object r.
    std::vector<int64_t> ids;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Handle, "SELECT id FROM sales_pos ORDER BY id", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(Handle, ("UPDATE sales_pos SET " + sets + " WHERE id = ?").c_str(), -1, &st, nullptr);
    Exec("BEGIN");
    // Stops at the shorter of the two lists, so surplus rows keep their values and surplus values
    // are ignored.
    for (size_t r = 0; r < ids.size() && r < AValues.size(); ++r) {
      for (int f = 0; f < kFields; ++f) Bind(st, f + 1, AValues[r][static_cast<size_t>(f)]);
      // The id follows the 80 field values, as parameter 81.
      sqlite3_bind_int64(st, kFields + 1, ids[r]);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
  }
  // Turns every cell into a Variant and keeps all rows until the end, so that the floor includes
  // building values in memory and not only stepping through the result. It reads all columns, the
  // key and links among them, and answers the number of rows.
  size_t Load(int64_t ASalesID) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Handle, "SELECT * FROM sales_pos WHERE salesid = ? ORDER BY id", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, ASalesID);
    const int n = sqlite3_column_count(st);
    std::vector<std::vector<Variant>> rows;
    rows.reserve(kObjects);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto& cells = rows.emplace_back();
      cells.reserve(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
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
    return rows.size();
  }
};

// The in-memory host the persistent objects run on.
struct THost {
  THostContext Context{":memory:"};
  THost() {
    // The context is made current before the schema is created and stays so while the host lives.
    // The destructor body runs before Context is destroyed, so the current pointer never refers to
    // a dead context. Only one THost should exist at a time.
    THostContext::SetCurrent(&Context);
    Context.CreateOrUpgradeDatabase(false);
  }
  ~THost() { THostContext::SetCurrent(nullptr); }
  // Empties both tables, so that each timed save inserts into a database of the same size.
  void Clear() {
    Context.Database().Exec("DELETE FROM sales_pos");
    Context.Database().Exec("DELETE FROM sales_sales");
  }
};

// Resolves the names to ids once, so that the resave loop does not look up a string for each of
// its 800,000 values.
std::vector<TFieldNameID> field_ids() {
  std::vector<TFieldNameID> ids;
  for (const auto& n : bench_data().Names) ids.push_back(TFieldNameTable::Intern(n));
  return ids;
}

// Builds the tree and sets every field by name, as the model does.
TPersistentObjectPtr<TBenchHeader> build(TCustomQXDBPersistentStorage* AStorage) {
  const TBenchData& d = bench_data();
  // Only the header is given the storage; the objects below it are created with null and belong to
  // their owner. The storage must outlive the returned tree.
  TPersistentObjectPtr<TBenchHeader> header(TBenchHeader::Create(nullptr, AStorage, -1));
  header->GetValueByName("title")->SetAsString("bench");
  int o = 0;
  for (int t = 0; t < kTopLevel; ++t) {
    TCustomPersistentObject* parent = header->Positions();
    for (int c = 0; c <= kChildrenEach; ++c, ++o) {
      TBenchPosition* p = TBenchPosition::Create(parent, nullptr, -1);
      const auto& values = d.Values[static_cast<size_t>(o)];
      for (int f = 0; f < kFields; ++f)
        p->GetValueByName(d.Names[static_cast<size_t>(f)])->SetAsVariant(values[static_cast<size_t>(f)]);
      // The first object of each group goes below the positions root; from then on it is the
      // parent, so the next nine become its children.
      if (c == 0) parent = p;
    }
  }
  return header;
}

// Builds the tree, saves it and answers its header's DBID.
int64_t store_tree() {
  // Declared before the header, so the tree is destroyed first and its storage after it.
  TCustomQXDBPersistentStorage storage(nullptr);
  auto header = build(&storage);
  storage.Save(header.get(), false);
  return header->DBID();
}

// Counts everything below AObject at any depth, but not AObject itself. For a loaded header that
// is the positions root and 10,000 positions, 10,001 in all.
int count_positions(TCustomPersistentObject* AObject) {
  int n = 0;
  for (TCustomPersistentObject* c : AObject->Childs().Raw()) n += 1 + count_positions(c);
  return n;
}

void BM_SaveRawSQLite(benchmark::State& state) {
  bench_data();
  TRawDatabase raw;
  double seconds = 0;
  for (auto _ : state) {
    // Outside the timed part: the measured work is inserting into an empty table, not clearing it.
    raw.Exec("DELETE FROM sales_pos");
    seconds += timed([&] { raw.Save(1); });
  }
  record(state, "save_raw", seconds);
}

// The floor of a re-save: every field of every row updated through one prepared statement.
void BM_ResaveRawSQLite(benchmark::State& state) {
  const TBenchData& d = bench_data();
  TRawDatabase raw;
  raw.Save(1);
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    // The stored rows hold round 0, so counting starts at 1 and every update writes values that
    // differ from the stored ones.
    ++round;
    std::vector<std::vector<Variant>> values(kObjects);
    for (int o = 0; o < kObjects; ++o)
      for (int f = 0; f < kFields; ++f) values[static_cast<size_t>(o)].push_back(value_of(d.Types[f], o, f, round));
    seconds += timed([&] { raw.Update(values); });
  }
  record(state, "resave_raw", seconds);
}

void BM_LoadRawSQLite(benchmark::State& state) {
  TRawDatabase raw;
  raw.Save(1);
  double seconds = 0;
  size_t rows = 0;
  for (auto _ : state) seconds += timed([&] { rows = raw.Load(1); });
  // Guards the figure: a load that found too few rows would look fast and spoil the ratio.
  if (rows != kObjects) state.SkipWithError("raw load did not read every row");
  record(state, "load_raw", seconds);
}

void BM_SetFields(benchmark::State& state) {
  bench_data();
  THost host;
  TCustomQXDBPersistentStorage storage(nullptr);
  double seconds = 0;
  for (auto _ : state) {
    // Declared outside the timed work, so the tree is still alive when the live bytes are read and
    // its destruction is not timed.
    TPersistentObjectPtr<TBenchHeader> header;
    long long before = g_live_bytes.load();
    seconds += timed([&] { header = build(&storage); });
    g_bytes_after_set = g_live_bytes.load() - before;
  }
  record(state, "set", seconds);
}

void BM_SaveNewTree(benchmark::State& state) {
  bench_data();
  THost host;
  double seconds = 0;
  for (auto _ : state) {
    // Each iteration needs empty tables and a newly built tree, since this step measures inserts;
    // a tree saved before already has its rows. Only the Save call is timed.
    host.Clear();
    TCustomQXDBPersistentStorage storage(nullptr);
    auto header = build(&storage);
    seconds += timed([&] { storage.Save(header.get(), false); });
    if (header->SavePending()) state.SkipWithError("the tree was not saved");
  }
  record(state, "save", seconds);
}

void BM_LoadTree(benchmark::State& state) {
  bench_data();
  THost host;
  const int64_t id = store_tree();
  double seconds = 0;
  int positions = 0;
  for (auto _ : state) {
    TCustomQXDBPersistentStorage storage(nullptr);
    TPersistentObjectPtr<TCustomDBPersistentObject> header;
    seconds += timed([&] { header.reset(storage.CreateAndLoad(TBenchHeader::ClassInfo, id, {})); });
    // Takes off the static positions root, which is no position.
    positions = count_positions(header.get()) - 1;
    // Memory is measured by what destroying the tree gives back. Buffers used only during the
    // load, and whatever the storage itself keeps, stay out of the figure.
    long long before_free = g_live_bytes.load();
    header.reset();
    g_bytes_loaded = before_free - g_live_bytes.load();
  }
  if (positions != kObjects) state.SkipWithError("the load did not build every position");
  record(state, "load", seconds);
}

void BM_ResaveChangedTree(benchmark::State& state) {
  bench_data();
  THost host;
  const int64_t id = store_tree();
  const std::vector<TFieldNameID> ids = field_ids();
  const TBenchData& d = bench_data();
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    TCustomQXDBPersistentStorage storage(nullptr);
    // The tree is loaded anew in each round, so the save starts from objects that came from the
    // database, with the values of the round before.
    TPersistentObjectPtr<TCustomDBPersistentObject> header(storage.CreateAndLoad(TBenchHeader::ClassInfo, id, {}));
    ++round;
    int o = 0;
    // Walks the tree without recursion, starting at the positions root. A node's children are
    // listed together when it is popped, so the list holds all 1,000 top-level positions first and
    // then the children of the last of them.
    std::vector<TCustomPersistentObject*> stack{header->GetChild(0)};
    std::vector<TCustomDBPersistentObject*> positions;
    while (!stack.empty()) {
      TCustomPersistentObject* n = stack.back();
      stack.pop_back();
      for (TCustomPersistentObject* c : n->Childs().Raw()) {
        positions.push_back(c->AsDBPersistentObject());
        stack.push_back(c);
      }
    }
    // Here o numbers the positions in the order of that walk, not in build order. Computing and
    // setting the values stays outside the timed part.
    for (TCustomDBPersistentObject* p : positions) {
      for (int f = 0; f < kFields; ++f)
        p->GetValueByName(ids[static_cast<size_t>(f)])->SetAsVariant(value_of(d.Types[f], o, f, round));
      ++o;
    }
    seconds += timed([&] { storage.Save(header.get(), false); });
    if (header->SavePending()) state.SkipWithError("the tree was not saved");
  }
  record(state, "resave", seconds);
}

// The host's own floor for the two write paths the storage uses, for the same rows: one TClientSQL
// insert per row, and a record set writing every changed cell and saving each row.
void BM_SaveClientSQLOnly(benchmark::State& state) {
  const TBenchData& d = bench_data();
  THost host;
  double seconds = 0;
  for (auto _ : state) {
    host.Clear();
    seconds += timed([&] {
      // Opening the transaction and committing it are both timed, as BEGIN and COMMIT are in the
      // raw save.
      THostTransaction transaction;
      int o = 0;
      for (int t = 0; t < kTopLevel; ++t) {
        int64_t parent = 0;
        for (int c = 0; c <= kChildrenEach; ++c, ++o) {
          // A new command is set up for each row, so its construction and the adding of 82 fields
          // by name are part of this floor; the raw save prepares its statement once.
          TClientSQL sql(nullptr);
          sql.SetSchemaName("sales_positions");
          sql.SetCommandKind(csqlInsert);
          sql.GetFields()->AddField("salesid", Variant(1));
          sql.GetFields()->AddField("parentposid", Variant(static_cast<long long>(c == 0 ? 0 : parent)));
          for (int f = 0; f < kFields; ++f)
            sql.GetFields()->AddField(d.Names[static_cast<size_t>(f)],
                                      d.Values[static_cast<size_t>(o)][static_cast<size_t>(f)]);
          int64_t id = 0;
          // Fills id with the new row's key, which the group's children need as "parentposid".
          sql.ExecuteSQL(id);
          if (c == 0) parent = id;
        }
      }
      transaction.Commit();
    });
  }
  record(state, "save_clientsql", seconds);
}

void BM_ResaveRecordSetOnly(benchmark::State& state) {
  const TBenchData& d = bench_data();
  THost host;
  {
    // The block ends the tree and its storage before the record sets open, so only the stored rows
    // remain.
    TCustomQXDBPersistentStorage storage(nullptr);
    auto header = build(&storage);
    storage.Save(header.get(), false);
  }
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    TQXRecordSet rs(nullptr);
    rs.SetSchemaName("sales_positions");
    // Opened without a filter: the table holds this one document, so the set has all 10,000 rows.
    // Opening, resolving the field indexes and making the values are not timed; only setting the
    // cells and saving the rows are.
    rs.Open();
    std::vector<int32_t> index;
    for (const auto& n : d.Names) index.push_back(rs.GetFieldIndex(n));
    ++round;
    std::vector<std::vector<Variant>> values(static_cast<size_t>(rs.GetRecordCount()));
    for (int r = 0; r < rs.GetRecordCount(); ++r)
      for (int f = 0; f < kFields; ++f) values[static_cast<size_t>(r)].push_back(value_of(d.Types[f], r, f, round));
    seconds += timed([&] {
      THostTransaction transaction;
      for (int r = 0; r < rs.GetRecordCount(); ++r) {
        // Each row has a bracket of its own: its 80 cells are set, the row is saved by its number,
        // and only then does the bracket end.
        TManualStoreChange change(rs);
        for (int f = 0; f < kFields; ++f)
          rs.ValueByIndex(r, index[static_cast<size_t>(f)], true)
              .SetAsVariant(values[static_cast<size_t>(r)][static_cast<size_t>(f)]);
        rs.SaveRecordNumber(r, false, false);
        change.End();
      }
      transaction.Commit();
    });
  }
  record(state, "resave_recordset", seconds);
}

// The host's floor for loading: a record set on the document's positions.
void BM_LoadRecordSetOnly(benchmark::State& state) {
  bench_data();
  THost host;
  const int64_t id = store_tree();
  double seconds = 0;
  int32_t rows = 0;
  for (auto _ : state) {
    // The record set lives inside the timed work, so creating, opening and destroying it all
    // count. No cell is read one by one here.
    seconds += timed([&] {
      TQXRecordSet rs(nullptr);
      rs.SetSchemaName("sales_positions");
      rs.GetFilters()->AddFilter("salesid", Variant(static_cast<long long>(id)));
      rs.Open();
      rows = rs.GetRecordCount();
    });
  }
  if (rows != kObjects) state.SkipWithError("record set did not load every row");
  record(state, "load_recordset", seconds);
}

// The count is fixed at 5 so that every step takes its fastest from equally many tries; main's
// heading names the 5 as well and has to change with it.
BENCHMARK(BM_LoadRecordSetOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveClientSQLOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResaveRecordSetOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveRawSQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResaveRawSQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadRawSQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetFields)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveNewTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResaveChangedTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = timings();
  // Converts seconds for the whole document to microseconds per object: 0.12 s gives 12. A step
  // left out by a benchmark filter prints 0, and asking count() first avoids adding an empty entry
  // for it.
  auto us = [&](const char* AStep) { return t.count(AStep) ? t[AStep] * 1e6 / kObjects : 0.0; };
  std::printf("\npersistent objects: %d positions x %d fields (fastest of 5 runs per step)\n", kObjects, kFields);
  std::printf("  set    %7.2f us/object\n", us("set"));
  std::printf("  save   %7.2f us/object   raw SQLite %6.2f us/object   ratio %.2f\n", us("save"), us("save_raw"),
              t.count("save_raw") ? t["save"] / t["save_raw"] : 0.0);
  std::printf("  load   %7.2f us/object   raw SQLite %6.2f us/object   ratio %.2f\n", us("load"), us("load_raw"),
              t.count("load_raw") ? t["load"] / t["load_raw"] : 0.0);
  // Set against the raw insert of the same rows; the next line sets the same time against the raw
  // update.
  std::printf("  resave %7.2f us/object   (every field changed, through the record sets)  ratio %.2f\n", us("resave"),
              t.count("save_raw") ? t["resave"] / t["save_raw"] : 0.0);
  std::printf("         raw SQLite update of every field %6.2f us/object   ratio %.2f\n", us("resave_raw"),
              t.count("resave_raw") ? t["resave"] / t["resave_raw"] : 0.0);
  // Answers 0 when either step has not run, which also avoids dividing by a missing floor.
  auto ratio = [&](const char* A, const char* B) { return t.count(A) && t.count(B) ? t[A] / t[B] : 0.0; };
  std::printf(
      "  host floor: TClientSQL insert %.2f us/object (ratio %.2f), record-set row save %.2f us/object (ratio %.2f),\n"
      "              record-set load %.2f us/object (ratio %.2f)\n",
      us("save_clientsql"), ratio("save_clientsql", "save_raw"), us("resave_recordset"),
      ratio("resave_recordset", "save_raw"), us("load_recordset"), ratio("load_recordset", "load_raw"));
  // The header and the positions root are in the byte totals but not in the divisor; spread over
  // 10,000 positions they hardly show.
  std::printf("  memory %7.0f bytes/object after setting, %.0f bytes/object loaded (values, blocks, index)\n",
              static_cast<double>(g_bytes_after_set) / kObjects, static_cast<double>(g_bytes_loaded) / kObjects);
  return 0;
}
