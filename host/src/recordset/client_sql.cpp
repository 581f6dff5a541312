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

namespace qx {
namespace {

// A hash of a name that ignores case: ASCII letters hash as their lower-case form (so do a few
// other characters, which only makes the comparison behind the hash decide).
uint32_t name_hash(std::string_view AName) {
  constexpr uint64_t kCaseBits = 0x2020202020202020ull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ AName.size();
  size_t i = 0;
  for (; i + 8 <= AName.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, AName.data() + i, 8);
    h = (h ^ (w | kCaseBits)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < AName.size()) {
    uint64_t w = 0;
    std::memcpy(&w, AName.data() + i, AName.size() - i);
    h = (h ^ (w | (kCaseBits >> (8 * (8 - (AName.size() - i)))))) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return static_cast<uint32_t>(h);
}

// Whether AValue is stored as it is in a field of type AType: what CoerceToFieldType would answer
// unchanged, or a clear value, which is stored as Null either way.
bool stored_as_is(TQXFieldType AType, const Variant& AValue) {
  if (AValue.IsClear()) return true;
  const TVarType natural = FieldTypeValueType(AType);
  if (AValue.Type() != natural) return false;
  return natural != varDate || IsDateSet(TDateTime(AValue.AsDoubleRaw()));
}

// Up to this many fields a command's fields are searched one by one.
constexpr size_t kLinearFields = 8;

// What a command of one shape (schema, kind, field names in order) writes, worked out once: the
// fields it stores, the order of its parameters and its text. Commands of the same shape share it.
struct TCommandPlan {
  // Holds the schema, so that its address (part of the key) is not reused while the plan is kept.
  IntfPtr<db::TSchemaItem> Schema;
  TClientSQLKind Kind = csqlInsert;
  uint64_t Hash = 0;
  std::vector<std::string> Names;  // as the command gave them; none for a delete
  // The stored fields in the command's order: the command's item and its schema field.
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

uint64_t plan_hash(const db::TSchemaItem* ASchema, TClientSQLKind AKind, const std::vector<uint32_t>& ANameHashes) {
  uint64_t h = reinterpret_cast<uintptr_t>(ASchema) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(AKind);
  for (uint32_t n : ANameHashes) h = (h ^ n) * 0x100000001B3ull;
  return h;
}

std::shared_ptr<TCommandPlan> build_plan(db::TSchemaItem& ASchema, const std::string& ASchemaName, TClientSQLKind AKind,
                                         const TClientSQLFields& AFields, uint64_t AHash) {
  auto plan = std::make_shared<TCommandPlan>();
  plan->Schema = IntfPtr<db::TSchemaItem>(&ASchema);
  plan->Kind = AKind;
  plan->Hash = AHash;
  // Pseudo-fields and the key are not stored; a name the schema does not know stops the command
  // before anything is written.
  if (AKind != csqlDelete) {
    plan->Names.reserve(static_cast<size_t>(AFields.Count()));
    for (int32_t i = 0; i < AFields.Count(); ++i) {
      const std::string& name = AFields.FieldName(i);
      plan->Names.push_back(name);
      if (name.starts_with("@")) continue;
      const db::TSchemaField* field = ASchema.FindField(name);
      if (!field)
        throw EDatabaseError("table '" + ASchemaName + "' has no field '" + name + "'; nothing was written");
      if (field->IsKey()) continue;
      plan->Stored.emplace_back(i, field);
    }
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
      for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + db::QuoteIdentifier(columns[i]->Name()) + " = ?";
      break;
    case csqlDelete:
      sql = "DELETE FROM " + table;
      break;
    default:
      throw EDatabaseError("unknown command kind " + std::to_string(AKind) + " on table '" + ASchemaName + "'");
  }
  return plan;
}

// The plans of the commands run on this thread, most recently used first; a few are kept.
constexpr size_t kPlansKept = 32;

std::shared_ptr<TCommandPlan> plan_for(db::TSchemaItem& ASchema, const std::string& ASchemaName, TClientSQLKind AKind,
                                       const TClientSQLFields& AFields, const std::vector<std::string_view>& ANames,
                                       const std::vector<uint32_t>& AHashes) {
  thread_local std::vector<std::shared_ptr<TCommandPlan>> plans;
  const uint64_t hash = plan_hash(&ASchema, AKind, AHashes);
  for (size_t i = 0; i < plans.size(); ++i) {
    const TCommandPlan& p = *plans[i];
    if (p.Hash != hash || p.Kind != AKind || p.Schema.get() != &ASchema || p.Names.size() != ANames.size()) continue;
    bool same = true;
    for (size_t n = 0; n < ANames.size() && same; ++n) same = p.Names[n] == ANames[n];
    if (!same) continue;
    if (i > 0) std::rotate(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(i), plans.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return plans.front();
  }
  std::shared_ptr<TCommandPlan> plan = build_plan(ASchema, ASchemaName, AKind, AFields, hash);
  if (plans.size() >= kPlansKept) plans.pop_back();
  plans.insert(plans.begin(), plan);
  return plan;
}

}  // namespace

void TClientSQLFields::AddField(const std::string& AFieldName, const Variant& AValue) {
  const uint32_t hash = name_hash(AFieldName);
  if (int32_t i = Find(AFieldName, hash); i >= 0) {
    FItems[static_cast<size_t>(i)].Value = AValue;
    return;
  }
  FItems.push_back({static_cast<uint32_t>(FNames.size()), static_cast<uint32_t>(AFieldName.size()), hash, AValue});
  FNames += AFieldName;
  if (FSlots.empty() && FItems.size() <= kLinearFields) return;
  if (FSlots.size() < 2 * FItems.size())
    Rehash(4 * FItems.size());
  else
    Place(static_cast<int32_t>(FItems.size()) - 1);
}

void TClientSQLFields::Reserve(int32_t ACount) {
  if (ACount <= 0) return;
  const size_t count = static_cast<size_t>(ACount);
  FItems.reserve(count);
  FNames.reserve(count * 16);
  if (count > kLinearFields && FSlots.size() < 2 * count) Rehash(2 * count);
}

void TClientSQLFields::Rehash(size_t AAtLeast) {
  size_t size = 16;
  while (size < AAtLeast) size <<= 1;
  FSlots.assign(size, -1);
  for (size_t i = 0; i < FItems.size(); ++i) Place(static_cast<int32_t>(i));
}

int32_t TClientSQLFields::Find(std::string_view AFieldName, uint32_t AHash) const {
  if (FSlots.empty()) {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].Hash == AHash && SameText(NameOf(i), AFieldName)) return static_cast<int32_t>(i);
    return -1;
  }
  const size_t mask = FSlots.size() - 1;
  for (size_t s = AHash & mask;; s = (s + 1) & mask) {
    const int32_t i = FSlots[s];
    if (i < 0) return -1;
    if (FItems[static_cast<size_t>(i)].Hash == AHash && SameText(NameOf(static_cast<size_t>(i)), AFieldName)) return i;
  }
}

void TClientSQLFields::Place(int32_t AIndex) {
  const size_t mask = FSlots.size() - 1;
  size_t s = FItems[static_cast<size_t>(AIndex)].Hash & mask;
  while (FSlots[s] >= 0) s = (s + 1) & mask;
  FSlots[s] = AIndex;
}

const std::string& TClientSQLFields::FieldName(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("field index " + std::to_string(AIndex) + " out of range");
  if (FNameCopies.size() < FItems.size()) {
    FNameCopies.reserve(FItems.capacity());
    for (size_t i = FNameCopies.size(); i < FItems.size(); ++i) FNameCopies.emplace_back(NameOf(i));
  }
  return FNameCopies[static_cast<size_t>(AIndex)];
}

const Variant& TClientSQLFields::Value(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("field index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)].Value;
}

TClientSQL::TClientSQL(TComponent* AOwner)
    : TComponent(AOwner), FContext(THostContext::TryCurrent()), FFilters(new TQXFilterList) {}

TClientSQL::~TClientSQL() = default;

int32_t TClientSQL::ExecuteSQL() {
  int64_t id = 0;
  return ExecuteSQL(id);
}

int32_t TClientSQL::ExecuteSQL(int64_t& ANewID) {
  ANewID = 0;
  THostContext& ctx = FContext ? *FContext : THostContext::Current();
  db::Database& database = ctx.Database();
  db::TSchemaItem& schema = ctx.Schema().SchemaOrFail(FSchemaName);
  std::vector<std::string_view> names;
  std::vector<uint32_t> hashes;
  if (FKind != csqlDelete) {
    names.reserve(FFields.FItems.size());
    hashes.reserve(FFields.FItems.size());
    for (size_t i = 0; i < FFields.FItems.size(); ++i) {
      names.push_back(FFields.NameOf(i));
      hashes.push_back(FFields.FItems[i].Hash);
    }
  }
  const std::shared_ptr<TCommandPlan> plan = plan_for(schema, FSchemaName, FKind, FFields, names, hashes);

  // The values in their fields' types, in the command's order: a value of its field's own type as
  // it is, others converted.
  const Variant now(Now());
  std::vector<Variant> converted;
  converted.reserve(plan->Stored.size());
  std::vector<const Variant*> values;
  values.reserve(plan->Stored.size());
  for (const auto& [item, field] : plan->Stored) {
    const Variant& value = FFields.FItems[static_cast<size_t>(item)].Value;
    if (stored_as_is(field->FieldType(), value)) {
      values.push_back(&value);
    } else {
      converted.push_back(db::CoerceToFieldType(field->FieldType(), value, field->Name()));
      values.push_back(&converted.back());
    }
  }
  if (FKind == csqlUpdate && plan->Stored.empty()) return 0;
  if (plan->NowIfClear >= 0 && values[static_cast<size_t>(plan->NowIfClear)]->IsClear())
    values[static_cast<size_t>(plan->NowIfClear)] = &now;

  std::string where;
  std::vector<Variant> filter_params;
  if (FKind != csqlInsert)
    recordset::AppendFilterCondition(FFilters.get(), schema, ctx.Schema(), where, filter_params);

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
