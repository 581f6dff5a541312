#include "host/client_sql.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/text.h"
#include "host_context.h"
#include "recordset/filter_sql.h"
#include "services/sql_delete_cascade.h"

namespace qx {
namespace {

// A hash of a name that ignores case: ASCII letters hash as their lower-case form (so do a few
// other characters, which only makes the comparison behind the hash decide).
uint32_t name_hash(std::string_view AName) {
  constexpr uint64_t kCaseBits = 0x2020202020202020ull;
  const size_t n = AName.size();
  const char* p = AName.data();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  auto mix = [&](uint64_t AWord) {
    h = (h ^ (AWord | kCaseBits)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      mix(w);
    }
    if (i < n) {
      // The last eight bytes, overlapping the word before.
      uint64_t w;
      std::memcpy(&w, p + n - 8, 8);
      mix(w);
    }
  } else {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(static_cast<uint8_t>(p[i]) | 0x20) << (8 * i);
    mix(w);
  }
  return static_cast<uint32_t>(h);
}

// What a command of one shape (schema, kind, field names as added) writes, worked out once: the
// fields it stores, the order of its parameters and its text. Commands of the same shape share it.
struct TCommandPlan {
  // Holds the schema, so that its address (part of the key) is not reused while the plan is kept.
  IntfPtr<db::TSchemaItem> Schema;
  TClientSQLKind Kind = csqlInsert;
  uint64_t Hash = 0;
  std::vector<std::string> Names;  // as the command added them; none for a delete
  // The same names one after the other, and where each ends, so that a command whose names lie
  // one after the other is matched by one comparison.
  std::string NameBytes;
  std::vector<uint32_t> NameEnds;
  // The stored fields, by the first place of their name: the item holding the name's last value
  // and the schema field.
  std::vector<std::pair<int32_t, const db::TSchemaField*>> Stored;
  // The parameters in marker order: an index into Stored, or kNow.
  static constexpr int32_t kNow = -1;
  std::vector<int32_t> Params;
  // The stored field whose clear value is replaced by now ("creadate" given to an insert), or -1.
  int32_t NowIfClear = -1;
  std::string SQL;  // without the filter condition
  db::StatementHint Hint;
  // The last filter condition used with this plan and the whole text with it.
  std::string LastWhere;
  std::string LastWhereSQL;
  db::StatementHint WhereHint;
};

uint64_t plan_hash(const db::TSchemaItem* ASchema, TClientSQLKind AKind) {
  return reinterpret_cast<uintptr_t>(ASchema) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(AKind);
}
uint64_t plan_hash_add(uint64_t AHash, uint32_t ANameHash) { return (AHash ^ ANameHash) * 0x100000001B3ull; }

// ANames: the command's field names as added (none for a delete), with their hashes.
std::shared_ptr<TCommandPlan> build_plan(db::TSchemaItem& ASchema, const std::string& ASchemaName, TClientSQLKind AKind,
                                         const std::vector<std::pair<std::string_view, uint32_t>>& ANames,
                                         uint64_t AHash) {
  auto plan = std::make_shared<TCommandPlan>();
  plan->Schema = IntfPtr<db::TSchemaItem>(&ASchema);
  plan->Kind = AKind;
  plan->Hash = AHash;
  // Pseudo-fields and the key are not stored; a name the schema does not know stops the command
  // before anything is written. A name added again gives its first place its value.
  std::vector<std::pair<std::string_view, uint32_t>> first_places;  // (name, its item) in order
  for (size_t i = 0; i < ANames.size(); ++i) {
    const std::string_view name = ANames[i].first;
    plan->Names.emplace_back(name);
    plan->NameBytes += name;
    plan->NameEnds.push_back(static_cast<uint32_t>(plan->NameBytes.size()));
    bool again = false;
    for (auto& [seen, item] : first_places)
      if (SameText(seen, name)) {
        item = static_cast<uint32_t>(i);
        again = true;
        break;
      }
    if (!again) first_places.emplace_back(name, static_cast<uint32_t>(i));
  }
  for (const auto& [name, item] : first_places) {
    if (name.starts_with("@")) continue;
    const db::TSchemaField* field = ASchema.FindField(name);
    if (!field)
      throw EDatabaseError("table '" + ASchemaName + "' has no field '" + std::string(name) + "'; nothing was written");
    if (field->IsKey()) continue;
    plan->Stored.emplace_back(static_cast<int32_t>(item), field);
  }
  // Every write stamps "lastchangedtsp"; an insert also "creadate" unless the command gives one.
  auto stored_position = [&](const char* AName) -> int32_t {
    for (size_t i = 0; i < plan->Stored.size(); ++i)
      if (SameText(plan->Stored[i].second->Name(), AName)) return static_cast<int32_t>(i);
    return -1;
  };
  std::vector<const db::TSchemaField*> columns;
  for (size_t i = 0; i < plan->Stored.size(); ++i) {
    plan->Params.push_back(static_cast<int32_t>(i));
    columns.push_back(plan->Stored[i].second);
  }
  const bool writes = AKind == csqlInsert || (AKind == csqlUpdate && !plan->Stored.empty());
  if (const db::TSchemaField* f = ASchema.FindField("lastchangedtsp"); f && writes) {
    if (int32_t pos = stored_position("lastchangedtsp"); pos >= 0) {
      plan->Params.erase(plan->Params.begin() + pos);
      columns.erase(columns.begin() + pos);
    }
    plan->Params.push_back(TCommandPlan::kNow);
    columns.push_back(f);
  }
  if (const db::TSchemaField* f = ASchema.FindField("creadate"); f && AKind == csqlInsert) {
    if (int32_t pos = stored_position("creadate"); pos < 0) {
      plan->Params.push_back(TCommandPlan::kNow);
      columns.push_back(f);
    } else {
      plan->NowIfClear = pos;
    }
  }

  const std::string table = db::QuoteIdentifier(ASchema.TableName());
  std::string& sql = plan->SQL;
  switch (AKind) {
    case csqlInsert: {
      if (columns.empty()) {
        sql = "INSERT INTO " + table + " DEFAULT VALUES";
        break;
      }
      std::string marks;
      sql = "INSERT INTO " + table + " (";
      for (size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + db::QuoteIdentifier(columns[i]->Name());
        marks += i ? ", ?" : "?";
      }
      sql += ") VALUES (" + marks + ")";
      break;
    }
    case csqlUpdate:
      sql = "UPDATE " + table + " SET ";
      for (size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + db::QuoteIdentifier(columns[i]->Name()) + " = ?";
      break;
    case csqlDelete: sql = "DELETE FROM " + table; break;
    default: throw EDatabaseError("unknown command kind " + std::to_string(AKind) + " on table '" + ASchemaName + "'");
  }
  return plan;
}

// The plans of the commands run on this thread, most recently used first; a few are kept.
constexpr size_t kPlansKept = 32;

// Whether the command's names (ACount, ANameAt(i) the i-th as added; ABytes all of them when they
// lie one after the other from its start, else empty) are the plan's.
template <class FNameAt>
bool same_names(const TCommandPlan& APlan, size_t ACount, const FNameAt& ANameAt, std::string_view ABytes,
                const std::vector<uint32_t>* AEnds) {
  if (AEnds && ABytes.size() == APlan.NameBytes.size())
    return *AEnds == APlan.NameEnds && std::memcmp(ABytes.data(), APlan.NameBytes.data(), ABytes.size()) == 0;
  for (size_t n = 0; n < ACount; ++n)
    if (APlan.Names[n] != ANameAt(n).first) return false;
  return true;
}

// The plan of a command: ACount names (none for a delete), ANameAt(i) the i-th name as added and
// AHash the shape's hash over them; ABytes and AEnds as for same_names (AEnds null when the names
// do not lie one after the other).
template <class FNameAt>
std::shared_ptr<TCommandPlan> plan_for(db::TSchemaItem& ASchema, const std::string& ASchemaName, TClientSQLKind AKind,
                                       size_t ACount, const FNameAt& ANameAt, uint64_t AHash, std::string_view ABytes,
                                       const std::vector<uint32_t>* AEnds) {
  thread_local std::vector<std::shared_ptr<TCommandPlan>> plans;
  for (size_t i = 0; i < plans.size(); ++i) {
    const TCommandPlan& p = *plans[i];
    if (p.Hash != AHash || p.Kind != AKind || p.Schema.get() != &ASchema || p.Names.size() != ACount) continue;
    if (!same_names(p, ACount, ANameAt, ABytes, AEnds)) continue;
    if (i > 0)
      std::rotate(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(i),
                  plans.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return plans.front();
  }
  std::vector<std::pair<std::string_view, uint32_t>> names;
  names.reserve(ACount);
  for (size_t n = 0; n < ACount; ++n) names.push_back(ANameAt(n));
  std::shared_ptr<TCommandPlan> plan = build_plan(ASchema, ASchemaName, AKind, names, AHash);
  if (plans.size() >= kPlansKept) plans.pop_back();
  plans.insert(plans.begin(), plan);
  return plan;
}

// Whether AValue is stored as it is in a field of type AType: what CoerceToFieldType would answer
// unchanged, or a clear value, which is stored as Null either way.
bool stored_as_is(TQXFieldType AType, const Variant& AValue) {
  if (AValue.IsClear()) return true;
  const TVarType natural = FieldTypeValueType(AType);
  if (AValue.Type() != natural) return false;
  return natural != varDate || IsDateSet(TDateTime(AValue.AsDoubleRaw()));
}

}  // namespace

void TClientSQLFields::AddField(const std::string& AFieldName, const Variant& AValue) {
  AddField(AFieldName, name_hash(AFieldName), AValue);
}

uint32_t TClientSQLFields::NameHash(std::string_view AFieldName) { return name_hash(AFieldName); }

void TClientSQLFields::Reserve(int32_t ACount) {
  if (ACount <= 0) return;
  FItems.reserve(static_cast<size_t>(ACount));
  FNames.reserve(static_cast<size_t>(ACount) * 24);
}

void TClientSQLFields::Clear() {
  FNames.clear();
  FItems.clear();
  FFolded = 0;
  FNameCopies.clear();
}

void TClientSQLFields::Fold() const {
  if (FFolded == FItems.size()) return;
  std::vector<TItem> folded;
  folded.reserve(FItems.size());
  size_t size = 16;
  while (size < 2 * FItems.size()) size <<= 1;
  std::vector<int32_t> slots(size, -1);  // folded items by name hash
  const size_t mask = size - 1;
  for (TItem& item : FItems) {
    size_t s = item.Hash & mask;
    for (; slots[s] >= 0; s = (s + 1) & mask) {
      const TItem& f = folded[static_cast<size_t>(slots[s])];
      if (f.Hash == item.Hash &&
          SameText({FNames.data() + f.NameStart, f.NameLength}, {FNames.data() + item.NameStart, item.NameLength}))
        break;
    }
    if (slots[s] >= 0) {
      folded[static_cast<size_t>(slots[s])].Value = std::move(item.Value);
    } else {
      slots[s] = static_cast<int32_t>(folded.size());
      folded.push_back(std::move(item));
    }
  }
  if (folded.size() != FItems.size()) FNameCopies.clear();
  FItems = std::move(folded);
  FFolded = FItems.size();
}

int32_t TClientSQLFields::Count() const {
  Fold();
  return static_cast<int32_t>(FItems.size());
}

const std::string& TClientSQLFields::FieldName(int32_t AIndex) const {
  Fold();
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FItems.size()))
    throw EListError("field index " + std::to_string(AIndex) + " out of range");
  if (FNameCopies.size() < FItems.size()) {
    FNameCopies.reserve(FItems.capacity());
    for (size_t i = FNameCopies.size(); i < FItems.size(); ++i) FNameCopies.emplace_back(NameOf(i));
  }
  return FNameCopies[static_cast<size_t>(AIndex)];
}

const Variant& TClientSQLFields::Value(int32_t AIndex) const {
  Fold();
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FItems.size()))
    throw EListError("field index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)].Value;
}

TClientSQL::TClientSQL(TComponent* AOwner)
    : TComponent(AOwner), FContext(THostContext::TryCurrent()), FFilters(new TQXFilterList) {}

TClientSQL::~TClientSQL() = default;

void TClientSQL::Clear() {
  FContext = THostContext::TryCurrent();
  FCopyFlag = false;
  FFields.Clear();
  FFilters->Clear();
}

int32_t TClientSQL::ExecuteSQL() {
  int64_t id = 0;
  return ExecuteSQL(id);
}

int32_t TClientSQL::ExecuteSQL(int64_t& ANewID) {
  ANewID = 0;
  THostContext& ctx = FContext ? *FContext : THostContext::Current();
  db::Database& database = ctx.Database();
  db::TSchemaItem& schema = ctx.Schema().SchemaOrFail(FSchemaName);
  // The command runs on its fields as added (see Fold).
  const std::vector<TClientSQLFields::TItem>& items = FFields.FItems;
  const size_t count = FKind == csqlDelete ? 0 : items.size();
  // The names lie one after the other unless a fold merged some (then the items skip names).
  thread_local std::vector<uint32_t> tls_ends;
  std::vector<uint32_t>& ends = tls_ends;
  ends.resize(count);
  uint64_t hash = plan_hash(&schema, FKind);
  bool in_order = true;
  uint32_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    hash = plan_hash_add(hash, items[i].Hash);
    in_order = in_order && items[i].NameStart == end;
    end += items[i].NameLength;
    ends[i] = end;
  }
  const std::string_view bytes =
      in_order && count > 0 ? std::string_view(FFields.FNames).substr(0, ends.back()) : std::string_view();
  auto name_at = [&](size_t AIndex) { return std::make_pair(FFields.NameOf(AIndex), items[AIndex].Hash); };
  const std::shared_ptr<TCommandPlan> plan =
      plan_for(schema, FSchemaName, FKind, count, name_at, hash, bytes, in_order && count > 0 ? &ends : nullptr);

  // The values in their fields' types, in the command's order: a value of its field's own type as
  // it is, others converted (kept apart, so that the values keep their places).
  const Variant now(Now());
  std::vector<Variant> converted;
  std::vector<std::pair<size_t, size_t>> converted_at;  // (place in values, place in converted)
  thread_local std::vector<const Variant*> tls_values;
  std::vector<const Variant*>& values = tls_values;
  values.clear();
  values.reserve(plan->Stored.size());
  for (const auto& [item, field] : plan->Stored) {
    const Variant& value = items[static_cast<size_t>(item)].Value;
    if (stored_as_is(field->FieldType(), value)) {
      values.push_back(&value);
    } else {
      converted_at.emplace_back(values.size(), converted.size());
      converted.push_back(db::CoerceToFieldType(field->FieldType(), value, field->Name()));
      values.push_back(nullptr);
    }
  }
  for (const auto& [place, index] : converted_at) values[place] = &converted[index];
  if (FKind == csqlUpdate && plan->Stored.empty()) return 0;
  if (plan->NowIfClear >= 0 && values[static_cast<size_t>(plan->NowIfClear)]->IsClear())
    values[static_cast<size_t>(plan->NowIfClear)] = &now;

  std::string where;
  std::vector<Variant> filter_params;
  if (FKind != csqlInsert) recordset::AppendFilterCondition(FFilters.get(), schema, ctx.Schema(), where, filter_params);

  // With delete listeners the rows go with the dependent rows they declare.
  if (FKind == csqlDelete && HasSQLDeleteListeners(ctx)) {
    std::vector<int64_t> ids;
    {
      std::lock_guard lock(database.Mutex());
      db::Statement& select = database.Prepare("SELECT " + db::QuoteIdentifier(schema.KeyField()->Name()) + " FROM " +
                                               db::QuoteIdentifier(schema.TableName()) +
                                               (where.empty() ? std::string() : " WHERE " + where));
      int marker = 1;
      for (const Variant& v : filter_params) select.Bind(marker++, v);
      while (select.Step()) ids.push_back(select.ColumnInt64(0));
      select.Reset();
    }
    return DeleteRowsWithDependents(ctx, schema, ids);
  }

  std::lock_guard lock(database.Mutex());
  db::Statement* st = nullptr;
  if (where.empty()) {
    st = &database.Prepare(plan->SQL, plan->Hint);
  } else {
    if (where != plan->LastWhere || plan->LastWhereSQL.empty()) {
      plan->LastWhereSQL = plan->SQL + " WHERE " + where;
      plan->LastWhere = std::move(where);
    }
    st = &database.Prepare(plan->LastWhereSQL, plan->WhereHint);
  }
  int marker = 1;
  for (int32_t p : plan->Params) st->Bind(marker++, p == TCommandPlan::kNow ? now : *values[static_cast<size_t>(p)]);
  for (const Variant& v : filter_params) st->Bind(marker++, v);
  st->Run();
  const int32_t changed = database.Changes();
  if (FKind == csqlInsert) ANewID = database.LastInsertRowID();
  if (changed > 0) database.NoteTableChanged(schema.TableName());
  return changed;
}

}  // namespace qx
