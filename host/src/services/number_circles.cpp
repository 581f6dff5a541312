/*
 * Hands out numbers from named counters kept in the table number_circles and takes unused ones
 * back. TNumberCirclesPlugin is the calling side: it logs the call, converts the strings and
 * forwards to the service it finds, while TNumberCirclesService does the work. Each draw or return
 * reads the circle's row, changes it in memory and writes it back within one unit of work, so the
 * steps commit together. Returned numbers are given out again, lowest first, before the counter
 * moves, and both operations keep returned values below the counter.
 */
#include <algorithm>
#include <charconv>
#include <limits>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/datetime.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "recordset/unit_of_work.h"
#include "services/number_circles_stand_in.h"
#include "services/scoped_statement.h"

namespace qx {
namespace {

constexpr const char* kTable = "number_circles";

// What the table holds for one circle.
struct TCircleRow {
  bool Exists = false;
  int64_t ID = 0;
  int64_t NextValue = 1;
  std::vector<int64_t> Returned;  // ascending, without duplicates
};

std::vector<int64_t> parse_returned(const std::string& AText) {
  std::vector<int64_t> values;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string::npos) end = AText.size();
    int64_t value = 0;
    const char* first = AText.data() + start;
    const char* last = AText.data() + end;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && ptr == last && value > 0) values.push_back(value);
    start = end + 1;
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// An empty list is stored as null, which read_circle takes as no returned numbers.
Variant returned_text(const std::vector<int64_t>& AValues) {
  if (AValues.empty()) return Variant::Null();
  std::string text;
  for (int64_t v : AValues) {
    if (!text.empty()) text += '\n';
    text += std::to_string(v);
  }
  return Variant(text);
}

TCircleRow read_circle(db::Database& ADatabase, const std::string& AName) {
  TScopedStatement query(ADatabase,
                         "SELECT id, nextvalue, returned FROM number_circles WHERE name = ? ORDER BY id LIMIT 1",
                         {Variant(AName)});
  TCircleRow row;
  if (query.Step()) {
    row.Exists = true;
    row.ID = query.ColumnInt64(0);
    // A counter that is null or below 1 starts at 1, so only positive numbers are drawn.
    row.NextValue = query.ColumnIsNull(1) ? 1 : std::max<int64_t>(1, query.ColumnInt64(1));
    if (!query.ColumnIsNull(2)) row.Returned = parse_returned(query.Column(2).AsString());
  }
  return row;
}

// Inserts the row on a circle's first draw, so a circle needs no setup. The caller must hold a
// unit of work around read and write, or two writers could draw the same number.
void write_circle(db::Database& ADatabase, const std::string& AName, const TCircleRow& ARow) {
  const Variant now(Now().Value);
  if (ARow.Exists) {
    TScopedStatement update(ADatabase,
                            "UPDATE number_circles SET nextvalue = ?, returned = ?, lastchangedtsp = ? WHERE id = ?",
                            {IntValue(ARow.NextValue), returned_text(ARow.Returned), now, IntValue(ARow.ID)});
    update.Run();
  } else {
    TScopedStatement insert(
        ADatabase,
        "INSERT INTO number_circles (globalrecuid, creadate, lastchangedtsp, name, nextvalue, returned) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {Variant(GUIDToString(CreateGUID())), now, now, Variant(AName), IntValue(ARow.NextValue),
         returned_text(ARow.Returned)});
    insert.Run();
  }
  ADatabase.NoteTableChanged(kTable);
}

// The stored row of ARecord (a record of schema ASchemaName) gets ANumber in AFieldName, so that
// a number is always either in its circle or on a row: a writer that dies after the draw leaves
// the number on its row, where a repair finds it and gives it back. A record not stored yet (no
// id), or a schema or field the registry does not know, is left alone.
void stamp_record(THostContext& AContext, const std::string& ASchemaName, const std::string& AFieldName,
                  IQXDataRecord* ARecord, const std::string& ANumber) {
  if (!ARecord) return;
  const db::TSchemaItem* schema = AContext.Schema().FindSchema(ASchemaName);
  if (!schema || !schema->KeyField() || !schema->FindField(AFieldName)) return;
  const int32_t index = ARecord->Get_FieldIndex(StrToStringData(schema->KeyField()->Name()));
  if (index < 0) return;
  int64_t id = 0;
  if (!TryVarToInt(VariantDataToVariant(ARecord->Get_Value(index)), id) || id <= 0) return;
  db::Database& database = AContext.Database();
  {
    // Table and column names cannot be bound as parameters, so they are quoted into the text; the
    // registry has confirmed them above. The values are bound.
    TScopedStatement update(database,
                            "UPDATE " + db::QuoteIdentifier(schema->TableName()) + " SET " +
                                db::QuoteIdentifier(AFieldName) + " = ? WHERE " +
                                db::QuoteIdentifier(schema->KeyField()->Name()) + " = ?",
                            {Variant(ANumber), IntValue(id)});
    update.Run();
  }
  database.NoteTableChanged(schema->TableName());
}

}  // namespace

TQXNumberCircleClient::TQXNumberCircleClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXNumberCircleClient::~TQXNumberCircleClient() = default;

int TQXNumberCircleClient::AddNumberCircle(const TQXNumberCircle& AValue) {
  FCircles.push_back(AValue);
  return static_cast<int>(FCircles.size()) - 1;
}

TNumberCirclesPlugin::TNumberCirclesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginNumberCircles::IID) {}
TNumberCirclesPlugin::~TNumberCirclesPlugin() = default;

IntfPtr<IExtFuncPluginNumberCircles> TNumberCirclesPlugin::GetNumberCircles() {
  return GetPluginAs<IExtFuncPluginNumberCircles>();
}

// ANumber and ACounterValue are set only on success; with no service or a refused draw they keep
// the caller's values.
bool TNumberCirclesPlugin::GetNextNumber(const TQXNumberCircle& ACircle, IQXDataRecord* ARecord, int32_t AOptions,
                                         std::string& ANumber, int32_t& ACounterValue) {
  TNamedVariantList args;
  args.Add(Variant(ACircle.Caption), "ACircle");
  args.Add(Variant(AOptions), "AOptions");
  LogCall("GetNextNumber", args);
  IntfPtr<IExtFuncPluginNumberCircles> circles = GetNumberCircles();
  if (!circles) return false;
  TStringData number;
  int32_t counter = 0;
  if (!circles->Do_GetNextNumber(StrToStringData(ACircle.Caption), StrToStringData(ACircle.TableName),
                                 StrToStringData(ACircle.FieldName), ARecord, AOptions, number, counter))
    return false;
  ANumber = StringDataToStr(number);
  ACounterValue = counter;
  return true;
}

bool TNumberCirclesPlugin::ResetNumber(const TQXNumberCircle& ACircle, int32_t ACounterValue) {
  TNamedVariantList args;
  args.Add(Variant(ACircle.Caption), "ACircle");
  args.Add(Variant(ACounterValue), "ACounterValue");
  LogCall("ResetNumber", args);
  IntfPtr<IExtFuncPluginNumberCircles> circles = GetNumberCircles();
  return circles && circles->Do_ResetNumber(StrToStringData(ACircle.Caption), ACounterValue);
}

TNumberCirclesService::TNumberCirclesService(THostContext& AContext) : FContext(AContext) {}
TNumberCirclesService::~TNumberCirclesService() = default;

bool TNumberCirclesService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginNumberCircles>::DoQueryInterface(AIID, AObj);
}

bool TNumberCirclesService::Do_GetNextNumber(const TStringData& ACaption, const TStringData& ATableName,
                                             const TStringData& AFieldName, IQXDataRecord* ARecord, int32_t AOptions,
                                             TStringData& ANumber, int32_t& ACounterValue) {
  const std::string name = StringDataToStr(ACaption);
  if (name.empty()) return false;
  db::Database& database = FContext.Database();
  // The unit of work a THostTransaction opens, on this service's database: BEGIN IMMEDIATE takes
  // the write lock before the row is read.
  recordset::TUnitOfWork unit(database);
  TCircleRow row = read_circle(database, name);
  int64_t value = 0;
  // With 3 and 7 returned and the counter at 9, successive draws give 3, 7, 9 and 10.
  if (!row.Returned.empty()) {
    value = row.Returned.front();
    row.Returned.erase(row.Returned.begin());
  } else {
    value = row.NextValue;
    // The value must fit the int32_t ACounterValue. The return comes before any write, so the
    // circle stays as it was.
    if (value >= std::numeric_limits<int32_t>::max()) return false;
    row.NextValue = value + 1;
  }
  // Counter and stamped row are written in the same unit, so either both are stored or neither is.
  write_circle(database, name, row);
  stamp_record(FContext, StringDataToStr(ATableName), StringDataToStr(AFieldName), ARecord, std::to_string(value));
  unit.Commit();
  // Set after the commit, so a draw that fails to commit answers no number.
  ANumber = StrToStringData(std::to_string(value));
  ACounterValue = static_cast<int32_t>(value);
  return true;
}

bool TNumberCirclesService::Do_ResetNumber(const TStringData& ACaption, int32_t ACounterValue) {
  const std::string name = StringDataToStr(ACaption);
  if (name.empty() || ACounterValue <= 0) return false;
  db::Database& database = FContext.Database();
  recordset::TUnitOfWork unit(database);
  TCircleRow row = read_circle(database, name);
  const int64_t value = ACounterValue;
  // Refuses a number that was never drawn: there is no circle yet, or the value is at or above the
  // counter. One already given back is refused next, as a second entry would hand the same number
  // to two records.
  if (!row.Exists || value >= row.NextValue) return false;
  if (std::binary_search(row.Returned.begin(), row.Returned.end(), value)) return false;
  if (value == row.NextValue - 1) {
    // The last number drawn: the counter steps back, together with the given-back values right
    // below it.
    row.NextValue = value;
    // With the counter at 10 and 5, 7 and 8 returned, giving back 9 sets the counter to 9; 8 and 7
    // then drop off the list and the counter ends at 7. 5 stays listed, since 6 has not been given
    // back.
    while (!row.Returned.empty() && row.Returned.back() == row.NextValue - 1) {
      row.Returned.pop_back();
      --row.NextValue;
    }
  } else {
    // Inserted in place, because a draw takes the front as the lowest and the search above needs
    // the list sorted.
    row.Returned.insert(std::lower_bound(row.Returned.begin(), row.Returned.end(), value), value);
  }
  write_circle(database, name, row);
  unit.Commit();
  return true;
}

// The caller gets the same object that is registered with the host.
IntfPtr<TNumberCirclesService> RegisterNumberCirclesService(THostContext& AContext) {
  IntfPtr<TNumberCirclesService> service(new TNumberCirclesService(AContext));
  AContext.Plugins().RegisterService("number circles", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
