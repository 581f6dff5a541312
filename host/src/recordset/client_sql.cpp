#include "host/client_sql.h"

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host_context.h"
#include "recordset/filter_sql.h"
#include "recordset/sql_values.h"

namespace qx {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void TClientSQLFields::AddField(const std::string& AFieldName, const Variant& AValue) {
  for (auto& item : FItems)
    if (same_name(item.first, AFieldName)) {
      item.second = AValue;
      return;
    }
  FItems.emplace_back(AFieldName, AValue);
}

const std::string& TClientSQLFields::FieldName(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("field index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)].first;
}

const Variant& TClientSQLFields::Value(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("field index " + std::to_string(AIndex) + " out of range");
  return FItems[static_cast<size_t>(AIndex)].second;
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
  const db::TSchemaItem& schema = ctx.Schema().SchemaOrFail(FSchemaName);
  const std::string table = db::QuoteIdentifier(schema.TableName());

  // The values converted to their fields' types. Pseudo-fields and the key are not stored; a name
  // the schema does not know stops the command before anything is written.
  std::vector<std::pair<const db::TSchemaField*, Variant>> values;
  if (FKind != csqlDelete) {
    for (int32_t i = 0; i < FFields.Count(); ++i) {
      const std::string& name = FFields.FieldName(i);
      if (name.starts_with("@")) continue;
      const db::TSchemaField* field = schema.FindField(name);
      if (!field)
        throw EDatabaseError("table '" + FSchemaName + "' has no field '" + name + "'; nothing was written");
      if (field->IsKey()) continue;
      values.emplace_back(field, db::CoerceToFieldType(field->FieldType(), FFields.Value(i), field->Name()));
    }
  }
  // Every write stamps "lastchangedtsp"; an insert also "creadate" unless the command gives one.
  const Variant now(Now());
  auto position_of = [&](const char* AName) -> int {
    for (size_t i = 0; i < values.size(); ++i)
      if (same_name(values[i].first->Name(), AName)) return static_cast<int>(i);
    return -1;
  };
  const bool writes = FKind == csqlInsert || (FKind == csqlUpdate && !values.empty());
  if (const db::TSchemaField* f = schema.FindField("lastchangedtsp"); f && writes) {
    if (int pos = position_of("lastchangedtsp"); pos >= 0) values.erase(values.begin() + pos);
    values.emplace_back(f, now);
  }
  if (const db::TSchemaField* f = schema.FindField("creadate"); f && FKind == csqlInsert) {
    int pos = position_of("creadate");
    if (pos < 0)
      values.emplace_back(f, now);
    else if (values[static_cast<size_t>(pos)].second.IsClear())
      values[static_cast<size_t>(pos)].second = now;
  }

  std::string sql;
  std::vector<Variant> params;
  switch (FKind) {
    case csqlInsert: {
      std::string columns, marks;
      for (const auto& [field, value] : values) {
        columns += (columns.empty() ? "" : ", ") + db::QuoteIdentifier(field->Name());
        if (!marks.empty()) marks += ", ";
        recordset::AppendValue(marks, params, value);
      }
      sql = "INSERT INTO " + table + (columns.empty() ? std::string(" DEFAULT VALUES")
                                                      : " (" + columns + ") VALUES (" + marks + ")");
      break;
    }
    case csqlUpdate: {
      if (values.empty()) return 0;
      sql = "UPDATE " + table + " SET ";
      for (size_t i = 0; i < values.size(); ++i) {
        sql += (i ? ", " : "") + db::QuoteIdentifier(values[i].first->Name()) + " = ";
        recordset::AppendValue(sql, params, values[i].second);
      }
      break;
    }
    case csqlDelete:
      sql = "DELETE FROM " + table;
      break;
    default:
      throw EDatabaseError("unknown command kind " + std::to_string(FKind) + " on table '" + FSchemaName + "'");
  }
  if (FKind != csqlInsert) {
    std::string where;
    if (recordset::AppendFilterCondition(FFilters.get(), schema, ctx.Schema(), where, params)) sql += " WHERE " + where;
  }

  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare(sql);
  for (size_t i = 0; i < params.size(); ++i) st.Bind(static_cast<int>(i) + 1, params[i]);
  st.Run();
  const int32_t changed = database.Changes();
  if (FKind == csqlInsert) ANewID = database.LastInsertRowID();
  if (changed > 0) database.NoteTableChanged(schema.TableName());
  return changed;
}

}  // namespace qx
