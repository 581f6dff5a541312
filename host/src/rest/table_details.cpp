/*
 * Builds the JSON answer for one table record together with its detail rows, meaning rows of other
 * tables that link to it by its ID. Detail handlers are made by factories kept in a process-wide
 * map under one mutex, so a factory must be registered before an answer can include its details.
 * Answering reads the record first, then asks a new handler for its detail list and runs one query
 * per entry. Both reads go through the same row reader, which turns database values into JSON by
 * schema field.
 */
#include "rest/table_details.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/rest_detail.h"
#include "host/text.h"
#include "host_context.h"

namespace qx {

namespace {

// Built on first use, like the map below, so registration also works from static initializers of
// other source files, whatever their order.
std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, TZOKRestAPITableDetailHandlerFactory>& factories() {
  static std::map<std::string, TZOKRestAPITableDetailHandlerFactory> map;
  return map;
}

constexpr std::string_view kTablePrefix = "@table:";

// Types not listed, Null among them, become JSON null. A date that can't be converted is written
// as MinDateTime.
nlohmann::ordered_json value_json(const Variant& AValue) {
  switch (AValue.Type()) {
    case varBoolean: return AValue.AsBooleanRaw();
    case varInt64: return AValue.AsInt64Raw();
    case varDouble: return AValue.AsDoubleRaw();
    case varString: return VarToStr(AValue);
    case varDate: return DateTimeToISO(VarToDateTimeDef(AValue, MinDateTime));
    default: return nullptr;
  }
}

// The rows of ASchema whose AWhereField equals AValue (ordered by AOrderField, then the key), every
// field of the schema by name.
std::vector<nlohmann::ordered_json> rows_of(db::Database& ADatabase, const db::TSchemaItem& ASchema,
                                            const std::string& AWhereField, int64_t AValue,
                                            const std::string& AOrderField) {
  // Identifiers can't be bound as parameters, so they are quoted into the text; only the value is
  // bound.
  const std::string key = db::QuoteIdentifier(ASchema.KeyField()->Name());
  std::string sql = "SELECT * FROM " + db::QuoteIdentifier(ASchema.TableName()) + " WHERE " +
                    db::QuoteIdentifier(AWhereField) + " = ? ORDER BY ";
  // The key breaks ties, so rows with equal order values keep a stable order: an order field Pos
  // with key ID sorts by Pos, then ID, and an empty order field sorts by ID alone.
  sql += AOrderField.empty() ? key : db::QuoteIdentifier(AOrderField) + ", " + key;
  std::vector<nlohmann::ordered_json> rows;
  // Held until the rows are read and the statement is reset, since the statement belongs to the
  // database object and is only borrowed here.
  std::lock_guard lock(ADatabase.Mutex());
  db::Statement& st = ADatabase.Prepare(sql);
  st.Bind(1, Variant(static_cast<long long>(AValue)));
  // Names are matched to values by position, so this list must have the column order of SELECT *.
  const std::vector<std::string> columns = ADatabase.TableColumns(ASchema.TableName());
  while (st.Step()) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
      // A table column that the schema doesn't know is left out of the row.
      const db::TSchemaField* field = ASchema.FindField(columns[i]);
      if (!field) continue;
      row[field->Name()] =
          value_json(db::CoerceToFieldType(field->FieldType(), st.Column(static_cast<int>(i)), field->Name()));
    }
    rows.push_back(std::move(row));
  }
  st.Reset();
  return rows;
}

}  // namespace

TZOKRestAPIDatabaseCustomTableDetailHandler::TZOKRestAPIDatabaseCustomTableDetailHandler(std::string ATableName)
    : FTableName(std::move(ATableName)) {}
TZOKRestAPIDatabaseCustomTableDetailHandler::~TZOKRestAPIDatabaseCustomTableDetailHandler() = default;

const std::vector<TZOKRestAPITableDetail>& TZOKRestAPIDatabaseCustomTableDetailHandler::Details() {
  if (!FInitialized) {
    // Set before the call, so an InitDetails that itself calls Details() doesn't recurse.
    FInitialized = true;
    InitDetails();
  }
  return FDetails;
}

void TZOKRestAPIDatabaseCustomTableDetailHandler::InitDetails() {}

void TZOKRestAPIDatabaseCustomTableDetailHandler::AddDetail(const std::string& ADetailName,
                                                            const std::string& ATableReference,
                                                            const std::string& ALinkFieldName,
                                                            const std::string& AOrderFieldName, const void* AHandlers,
                                                            const std::string& ALastText) {
  FDetails.push_back({ADetailName, ATableReference, ALinkFieldName, AOrderFieldName, AHandlers, ALastText});
}

void RegisterDetailHandler(const std::string& ATableName, TZOKRestAPITableDetailHandlerFactory AFactory) {
  // The key is lower-cased, so table names match in any case; registering a table again replaces
  // its factory.
  std::lock_guard lock(registry_lock());
  factories()[LowerCase(ATableName)] = std::move(AFactory);
}

void UnregisterDetailHandler(const std::string& ATableName) {
  std::lock_guard lock(registry_lock());
  factories().erase(LowerCase(ATableName));
}

std::unique_ptr<TZOKRestAPIDatabaseCustomTableDetailHandler> CreateDetailHandler(const std::string& ATableName) {
  TZOKRestAPITableDetailHandlerFactory factory;
  {
    std::lock_guard lock(registry_lock());
    auto it = factories().find(LowerCase(ATableName));
    if (it == factories().end()) return nullptr;
    // Copied so that it runs after the lock is released: a factory may then use the registry
    // itself, and a concurrent unregister can't destroy it during the call.
    factory = it->second;
  }
  return factory(ATableName);
}

// Gives JSON null when no record has the ID. A table without a handler still gets its record, with
// an empty details object.
nlohmann::ordered_json AnswerTableDetails(THostContext& AContext, const std::string& ATableName, int64_t AID) {
  const db::TSchemaItem& schema = AContext.Schema().SchemaOrFail(ATableName);
  std::vector<nlohmann::ordered_json> record =
      rows_of(AContext.Database(), schema, schema.KeyField()->Name(), AID, std::string());
  if (record.empty()) return nullptr;
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  if (auto handler = CreateDetailHandler(ATableName)) {
    for (const TZOKRestAPITableDetail& detail : handler->Details()) {
      if (!detail.TableReference.starts_with(kTablePrefix))
        throw EDatabaseError("detail '" + detail.DetailName + "' of table '" + ATableName +
                             "' names no table: " + detail.TableReference);
      // Strips the prefix, so "@table:Items" looks up Items.
      const db::TSchemaItem& target = AContext.Schema().SchemaOrFail(detail.TableReference.substr(kTablePrefix.size()));
      // Checked before the names go into SQL. An empty order field passes because rows_of then
      // sorts by key.
      for (const std::string& field : {detail.LinkFieldName, detail.OrderFieldName})
        if (!field.empty() && !target.FindField(field))
          throw EDatabaseError("unknown field '" + field + "' of table '" + target.TableName() + "'");
      // Starts as an array so that a detail without rows reads as [] and not null.
      nlohmann::ordered_json rows = nlohmann::ordered_json::array();
      for (auto& row : rows_of(AContext.Database(), target, detail.LinkFieldName, AID, detail.OrderFieldName))
        rows.push_back(std::move(row));
      details[detail.DetailName] = std::move(rows);
    }
  }
  return {{"table", schema.Name()}, {"id", AID}, {"record", std::move(record.front())}, {"details", details}};
}

}  // namespace qx
