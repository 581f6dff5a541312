/*
 * Turns the embedded table and seed files into schema objects in memory, and brings a database
 * file into line with them. The constructors read the table files first and the seed files after
 * them, because each seed is checked against its schema. CreateOrUpgrade then works through the
 * loaded schemas in one transaction: tables and missing columns, indexes, views, seed rows and
 * last the stamps in the file's header. CheckFileFormat reads those stamps to refuse files of
 * other programs or of a newer format. The conversion functions carry values between field types
 * and the few column types SQLite stores.
 */
#include "db/schema_registry.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "db/database.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/text.h"
#include "recordset/sql_values.h"

// Defined by the embedding step of the build: (file name, contents) of host/schema/tables and
// host/schema/seed.
const std::vector<std::pair<const char*, const char*>>& qx_embedded_schema_tables();
const std::vector<std::pair<const char*, const char*>>& qx_embedded_schema_seed();

namespace qx::db {
namespace {

// Schemas whose rows live in a table of another name.
const std::map<std::string, std::string> kPhysicalTables = {{"sales_positions", "sales_pos"}};

// An empty cell means NULL, so an empty text needs a mark of its own: a cell of two quote
// characters.
const char* const kEmptyTextCell = "\"\"";

struct TTypeName {
  const char* Name;
  TQXFieldType Type;
};
// The type names a table file may use, in the exact spelling and case that FieldTypeFromName
// compares with.
const TTypeName kTypeNames[] = {
    {"string", ftString},     {"smallint", ftSmallint},   {"integer", ftInteger},   {"word", ftWord},
    {"boolean", ftBoolean},   {"float", ftFloat},         {"date", ftDate},         {"time", ftTime},
    {"datetime", ftDateTime}, {"autoinc", ftAutoInc},     {"largeint", ftLargeint}, {"memo", ftMemo},
    {"currency", ftCurrency}, {"timestamp", ftTimeStamp}, {"longword", ftLongWord}, {"shortint", ftShortint},
    {"byte", ftByte},         {"guid", ftGuid},           {"blob", ftBlob},
};

// The many field types fall into these few kinds, which decide the column type, how a seed cell is
// read and how values are converted both ways.
enum TStorageKind { skText, skInteger, skBoolean, skFloat, skDate, skBlob };

// Blobs are told by the field type itself, before the value type is asked for. A value type
// without a case of its own counts as text.
TStorageKind storage_kind(TQXFieldType AType) {
  if (AType == ftBlob) return skBlob;
  switch (FieldTypeValueType(AType)) {
    case varInt64: return skInteger;
    case varBoolean: return skBoolean;
    case varDouble: return skFloat;
    case varDate: return skDate;
    default: return skText;
  }
}

// Keeps empty parts, so cells hold their positions: "a,,b" gives three parts, "a," gives two, and
// an empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    parts.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// The data lines of a table or seed file: (line number, cells); comments and blank lines skipped.
std::vector<std::pair<int, std::vector<std::string>>> data_lines(const std::string& AText) {
  std::vector<std::pair<int, std::vector<std::string>>> lines;
  int no = 0;
  for (std::string line : split(AText, '\n')) {
    // Counted before any line is skipped, so that error messages give the line number an editor
    // shows.
    ++no;
    // Files with Windows line ends would otherwise carry the carriage return into their last cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // A line of nothing but blanks and tabs is skipped as well, so it cannot stand for a row of
    // empty cells.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // The line is not trimmed: a tab at its end stands for one more, empty cell.
    lines.emplace_back(no, split(line, '\t'));
  }
  return lines;
}

// Being marked as never returning, it lets the callers go on without a return or an else after it.
[[noreturn]] void fail_at(const std::string& AFile, int ALine, const std::string& AText) {
  throw Exception("schema file " + AFile + ":" + std::to_string(ALine) + ": " + AText);
}

// A seed cell as the value to store for a field of type AType.
Variant seed_value(const std::string& ACell, TQXFieldType AType, const std::string& AFile, int ALine,
                   const std::string& AField) {
  // Comes before any parsing, so an empty cell is NULL for a field of any type.
  if (ACell.empty()) return Variant::Null();
  TStorageKind kind = storage_kind(AType);
  if (ACell == kEmptyTextCell) {
    if (kind != skText) fail_at(AFile, ALine, "empty text given for the non-text field " + AField);
    return Variant(std::string());
  }
  switch (kind) {
    case skBoolean:
      if (ACell != "0" && ACell != "1") fail_at(AFile, ALine, "boolean " + AField + " must be 0 or 1");
      return Variant(ACell == "1");
    case skInteger: {
      long long v = 0;
      auto [end, ec] = std::from_chars(ACell.data(), ACell.data() + ACell.size(), v);
      // Parsing must use up the whole cell: "12a" stops at the "a" and is refused, and a number
      // too large for the type comes back with an error code.
      if (ec != std::errc() || end != ACell.data() + ACell.size())
        fail_at(AFile, ALine, "'" + ACell + "' is not an integer (" + AField + ")");
      return Variant(v);
    }
    case skFloat: {
      double v = 0;
      // from_chars ignores the locale, so the decimal sign is a point on every machine; "1,5"
      // stops at the comma and is refused.
      auto [end, ec] = std::from_chars(ACell.data(), ACell.data() + ACell.size(), v);
      if (ec != std::errc() || end != ACell.data() + ACell.size())
        fail_at(AFile, ALine, "'" + ACell + "' is not a number (" + AField + ")");
      return Variant(v);
    }
    case skDate: {
      TDateTime d;
      if (!TryISOToDateTime(ACell, d)) fail_at(AFile, ALine, "'" + ACell + "' is not a date (" + AField + ")");
      return Variant(d);
    }
    // Text and blob cells are stored as they stand in the file.
    default: return Variant(ACell);
  }
}

}  // namespace

// The comparison minds the case. An unknown name gives ftUnknown, which LoadTableFile reports with
// its line.
TQXFieldType FieldTypeFromName(std::string_view ATypeName) {
  for (const auto& t : kTypeNames)
    if (ATypeName == t.Name) return t.Type;
  return ftUnknown;
}

// Booleans share INTEGER with whole numbers, and dates share REAL with floats. The column
// therefore does not tell them apart, and FromStoredValue needs the field type to turn a value
// back.
const char* ColumnTypeOf(TQXFieldType AType) {
  switch (storage_kind(AType)) {
    case skInteger:
    case skBoolean: return "INTEGER";
    case skFloat:
    case skDate: return "REAL";
    case skBlob: return "BLOB";
    default: return "TEXT";
  }
}

// Brings a value to the kind its field stores. A value already of that type is returned as it is;
// a clear one becomes NULL.
Variant CoerceToFieldType(TQXFieldType AType, const Variant& AValue, std::string_view AFieldName) {
  if (AValue.IsClear()) return Variant::Null();
  try {
    switch (storage_kind(AType)) {
      case skBoolean:
        if (AValue.Type() == varBoolean) return AValue;
        return Variant(AValue.AsBoolean());
      case skInteger:
        if (AValue.Type() == varInt64) return AValue;
        return Variant(static_cast<long long>(AValue.AsInt64()));
      case skFloat:
        if (AValue.Type() == varDouble) return AValue;
        return Variant(AValue.AsDouble());
      case skDate: {
        // A date gives up its number directly; a value of another type has to be converted to a
        // date first, and that may fail.
        TDateTime d = AValue.Type() == varDate ? TDateTime(AValue.AsDoubleRaw()) : AValue.AsDateTime();
        // A date that is not set is stored as NULL, not as the number that stands for it in
        // memory.
        if (!IsDateSet(d)) return Variant::Null();
        return Variant(d);
      }
      // Text and blob fields both end here and hold strings.
      default:
        if (AValue.Type() == varString) return AValue;
        return Variant(AValue.AsString());
    }
  } catch (const EConvertError& e) {
    // The conversion does not know which field it works for, so the name is put in front of its
    // message here.
    throw EConvertError("field '" + std::string(AFieldName) + "': " + e.Message());
  }
}

// The way back from a column to the field's type. Unlike CoerceToFieldType it lets no conversion
// error out: a stored value that does not fit its field is returned as it is, so the row can still
// be read.
Variant FromStoredValue(TQXFieldType AType, Variant AStored) {
  switch (AStored.Type()) {
    case varNull: return AStored;
    case varInt64:
      // SQLite returned an integer, which may stand for several types: a 1 becomes true in a
      // boolean field, 1.0 in a float field and day 1 in a date field.
      switch (storage_kind(AType)) {
        case skInteger: return AStored;
        case skBoolean: return Variant(AStored.AsInt64Raw() != 0);
        case skFloat: return Variant(static_cast<double>(AStored.AsInt64Raw()));
        case skDate: return Variant(TDateTime(static_cast<double>(AStored.AsInt64Raw())));
        default: return Variant(AStored.AsString());
      }
    case varDouble:
      switch (storage_kind(AType)) {
        case skFloat: return AStored;
        case skDate: return Variant(TDateTime(AStored.AsDoubleRaw()));
        case skText: return Variant(AStored.AsString());
        // A fractional number in an integer, boolean or blob field has no direct reading and goes
        // to the general conversion below.
        default: break;
      }
      break;
    case varString:
      // A string in a field of another kind, such as "12" in an integer field, goes to the general
      // conversion below.
      if (storage_kind(AType) == skText || storage_kind(AType) == skBlob) return AStored;
      break;
    default: return AStored;
  }
  try {
    // The empty field name does no harm, because the error text that would carry it is dropped in
    // the catch.
    return CoerceToFieldType(AType, AStored, {});
  } catch (const EConvertError&) {
    return AStored;
  }
}

TSchemaField::TSchemaField(std::string AName, int32_t AIndex, TQXFieldType AType)
    : FName(std::move(AName)), FIndex(AIndex), FType(AType) {}

TSchemaItem::TSchemaItem(std::string AName, std::string ATableName)
    : FName(std::move(AName)),
      FTableName(std::move(ATableName)),
      FIndexByName(std::make_shared<std::unordered_map<std::string, int32_t>>()),
      FFilters(new TQXFilterList) {}

// Appends a field and records its position. The name index is shared with clones while the field
// list is copied, so fields must be added before the item is cloned; otherwise a clone's index
// would point past its own list.
void TSchemaItem::AddField(IntfPtr<TSchemaField> AField) {
  auto map = std::const_pointer_cast<std::unordered_map<std::string, int32_t>>(FIndexByName);
  // The size before the append is the new field's position: the third field gets 2. emplace keeps
  // the first entry of a repeated name, so callers rule out duplicates beforehand.
  map->emplace(LowerCase(AField->Name()), static_cast<int32_t>(FFields.size()));
  // A plain pointer into FFields, which keeps the field alive.
  if (AField->IsKey()) FKeyField = AField.get();
  FFields.push_back(std::move(AField));
}

// Names are compared in lower case. The result is null for an unknown name and stays owned by the
// item.
TSchemaField* TSchemaItem::FindField(std::string_view AFieldName) const {
  auto it = FIndexByName->find(LowerCase(AFieldName));
  return it == FIndexByName->end() ? nullptr : FFields[static_cast<size_t>(it->second)].get();
}

// For callers that cannot go on without the field: an unknown name throws and names the table too.
TSchemaField& TSchemaItem::FieldOrFail(std::string_view AFieldName) const {
  TSchemaField* f = FindField(AFieldName);
  if (!f) throw EDatabaseError("unknown field '" + std::string(AFieldName) + "' of table '" + FName + "'");
  return *f;
}

// An index out of range, negative ones included, gives an empty pointer instead of an error.
IntfPtr<IDBFieldSchemaField> TSchemaItem::Get_Field(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FFields.size())) return {};
  return IntfPtr<IDBFieldSchemaField>(FFields[static_cast<size_t>(AIndex)].get());
}

IntfPtr<IDBFieldSchemaField> TSchemaItem::Get_FieldByName(const std::string& AFieldName) {
  return IntfPtr<IDBFieldSchemaField>(FindField(AFieldName));
}

// The copy shares the field objects and the name index with the original, but has its own field
// list and, from the constructor, a new filter list. Filters of the original are not carried over.
IntfPtr<TSchemaItem> TSchemaItem::CloneItem() const {
  IntfPtr<TSchemaItem> c(new TSchemaItem(FName, FTableName));
  c->FCaption = FCaption;
  c->FFormDesignerTable = FFormDesignerTable;
  c->FScriptNamespace = FScriptNamespace;
  c->FViewSelect = FViewSelect;
  c->FFields = FFields;
  c->FIndexByName = FIndexByName;
  // Stays valid in the copy, because its field list holds the very same field objects.
  c->FKeyField = FKeyField;
  return c;
}

// The temporary from CloneItem lives until the returned pointer has been made from it.
IntfPtr<IDBFieldSchemaItem> TSchemaItem::Clone() { return IntfPtr<IDBFieldSchemaItem>(CloneItem().get()); }

TSchemaRegistry::TSchemaRegistry() {
  // Tables come first, since LoadSeedFile looks up the schema its rows belong to.
  for (const auto& [name, text] : qx_embedded_schema_tables()) LoadTableFile(name, text);
  for (const auto& [name, text] : qx_embedded_schema_seed()) LoadSeedFile(name, text);
}

// Takes the files from the caller instead of the embedded ones, in the same order and with the
// same checks.
TSchemaRegistry::TSchemaRegistry(const TFiles& ATableFiles, const TFiles& ASeedFiles) {
  for (const auto& [name, text] : ATableFiles) LoadTableFile(name, text);
  for (const auto& [name, text] : ASeedFiles) LoadSeedFile(name, text);
}

TSchemaRegistry::~TSchemaRegistry() = default;

// Reads one table file line by line. The first data line makes the item; later ones are directives
// or fields. The item joins the registry only at the end, so a file that fails leaves no half-read
// schema behind.
void TSchemaRegistry::LoadTableFile(const std::string& AFileName, const std::string& AText) {
  IntfPtr<TSchemaItem> item;
  for (auto& [no, cells] : data_lines(AText)) {
    if (!item) {
      if (cells.size() != 3 || cells[0] != "@table") fail_at(AFileName, no, "first line must be @table, name, caption");
      std::string name = cells[1];
      CheckIdentifier(name);
      // The schema name and the table name can differ: sales_positions keeps its rows in
      // sales_pos. Without an entry in the map both are the same.
      auto phys = kPhysicalTables.find(name);
      std::string table = phys == kPhysicalTables.end() ? name : phys->second;
      item = IntfPtr<TSchemaItem>(new TSchemaItem(name, table));
      item->FCaption = cells[2];
      // The default, which an @formdesigner line further down may replace.
      item->FFormDesignerTable = name;
      continue;
    }
    if (cells[0] == "@view") {
      // The blank after SELECT is part of the test. CreateOrRenewView puts this text straight
      // behind CREATE VIEW ... AS.
      if (cells.size() != 2 || !cells[1].starts_with("SELECT "))
        fail_at(AFileName, no, "@view needs exactly one value, a SELECT");
      item->FViewSelect = cells[1];
      continue;
    }
    if (cells[0] == "@formdesigner" || cells[0] == "@script_namespace") {
      if (cells.size() != 2 || cells[1].empty()) fail_at(AFileName, no, cells[0] + " needs exactly one value");
      (cells[0] == "@formdesigner" ? item->FFormDesignerTable : item->FScriptNamespace) = cells[1];
      continue;
    }
    // Keeps a misspelt directive from being taken for a field line.
    if (cells[0].starts_with("@")) fail_at(AFileName, no, "unknown directive " + cells[0]);
    if (cells.size() != 4) fail_at(AFileName, no, "a field line needs name, type, flags and caption");
    const std::string& fname = cells[0];
    try {
      CheckIdentifier(fname);
    } catch (const EDatabaseError& e) {
      // CheckIdentifier knows nothing of files, so its error is raised again with the file and
      // line.
      fail_at(AFileName, no, e.Message());
    }
    // The lookup ignores case, as SQLite does with column names, so "Name" after "name" is refused
    // here and not when the table is created.
    if (item->FindField(fname)) fail_at(AFileName, no, "field " + fname + " defined twice");
    TQXFieldType type = FieldTypeFromName(cells[1]);
    if (type == ftUnknown) fail_at(AFileName, no, "unknown type '" + cells[1] + "'");
    IntfPtr<TSchemaField> field(new TSchemaField(fname, static_cast<int32_t>(item->FFields.size()), type));
    field->FCaption = cells[3];
    // A single dash stands for no flags. An empty cell would be split into one empty flag and
    // refused as unknown.
    if (cells[2] != "-") {
      // For example "visible,ref=customers" sets FVisible and makes customers the referenced
      // schema. A "ref=" with nothing behind it is an unknown flag.
      for (const std::string& flag : split(cells[2], ',')) {
        if (flag == "key")
          field->FKey = true;
        else if (flag == "visible")
          field->FVisible = true;
        else if (flag == "shown")
          field->FShown = true;
        else if (flag == "nocopy")
          field->FNoCopy = true;
        else if (flag == "indexed")
          field->FIndexed = true;
        else if (flag.starts_with("ref=") && flag.size() > 4)
          field->FReferenceSchema = flag.substr(4);
        else
          fail_at(AFileName, no, "unknown flag '" + flag + "'");
      }
    }
    // Tested before AddField, which would replace the first key without a word.
    if (field->FKey && item->FKeyField) fail_at(AFileName, no, "a second key field");
    // CreateTable writes the key as an integer primary key that counts up, whatever its type says,
    // so no other type may claim to be the key.
    if (field->FKey && (type != ftAutoInc || LowerCase(fname) != "id"))
      fail_at(AFileName, no, "the key must be id of type autoinc");
    item->AddField(std::move(field));
  }
  if (!item) fail_at(AFileName, 1, "no @table line");
  // Views need a key field as well, and ApplySeed relies on the key being there.
  if (!item->FKeyField) fail_at(AFileName, 1, "table " + item->Name() + " has no key field");
  std::string key = LowerCase(item->Name());
  if (FSchemas.count(key)) fail_at(AFileName, 1, "table " + item->Name() + " defined twice");
  // Has to come before the move below, which empties the local pointer; the object itself stays
  // where it is, so the plain pointer remains valid.
  FByTableName[LowerCase(item->TableName())] = item.get();
  FSchemas.emplace(key, std::move(item));
}

// Reads a seed file: the first data line names the table, the second the fields, the rest are
// rows. Nothing is written to a database here; ApplySeed does that later from the stored cells.
void TSchemaRegistry::LoadSeedFile(const std::string& AFileName, const std::string& AText) {
  TSeedTable seed;
  seed.FileName = AFileName;
  for (auto& [no, cells] : data_lines(AText)) {
    if (seed.Table.empty()) {
      if (cells.size() < 2 || cells[0] != "@table") fail_at(AFileName, no, "first line must be @table, name");
      seed.Table = cells[1];
      continue;
    }
    if (seed.Fields.empty()) {
      seed.Fields = cells;
      continue;
    }
    // A row must have as many cells as there are fields, so an empty last cell still needs its
    // tab.
    if (cells.size() != seed.Fields.size())
      fail_at(AFileName, no,
              std::to_string(cells.size()) + " cells for " + std::to_string(seed.Fields.size()) + " fields");
    // The line number travels with the cells, so that a later error can still point to the file.
    seed.Rows.emplace_back(no, std::move(cells));
  }
  if (seed.Table.empty()) fail_at(AFileName, 1, "no @table line");
  // The name may be the schema's or the table's, as FindSchema tries both.
  TSchemaItem* schema = FindSchema(seed.Table);
  if (!schema) fail_at(AFileName, 1, "unknown table '" + seed.Table + "'");
  if (schema->IsView()) fail_at(AFileName, 1, "'" + seed.Table + "' is a view: its rows come from its tables");
  bool has_id = false;
  for (const std::string& f : seed.Fields) {
    if (!schema->FindField(f)) fail_at(AFileName, 1, "unknown field '" + f + "' of table '" + seed.Table + "'");
    if (schema->FindField(f) == schema->KeyField()) has_id = true;
  }
  // ApplySeed tells by the id whether a row is already there; without it each start would insert
  // the rows again.
  if (!seed.Rows.empty() && !has_id) fail_at(AFileName, 1, "seed rows need their id");
  // Every cell is checked now, so a bad file fails when the host starts, not half way through a seed.
  for (const auto& [no, cells] : seed.Rows)
    for (size_t i = 0; i < cells.size(); ++i) {
      TSchemaField* f = schema->FindField(seed.Fields[i]);
      // Converted only to check it and to test the id; the value is not kept, and ApplySeed
      // converts the cell again.
      Variant v = seed_value(cells[i], f->FieldType(), AFileName, no, f->Name());
      if (f == schema->KeyField() && v.IsNull()) fail_at(AFileName, no, "a seed row without id");
    }
  FSeeds.push_back(std::move(seed));
}

// A schema name wins over a table name. With sales_positions stored in sales_pos, both names lead
// to the same item, in any case of letters. The registry keeps ownership.
TSchemaItem* TSchemaRegistry::FindSchema(std::string_view ASchemaName) const {
  std::string key = LowerCase(ASchemaName);
  auto it = FSchemas.find(key);
  if (it != FSchemas.end()) return it->second.get();
  auto t = FByTableName.find(key);
  return t == FByTableName.end() ? nullptr : t->second;
}

TSchemaItem& TSchemaRegistry::SchemaOrFail(std::string_view ASchemaName) const {
  TSchemaItem* s = FindSchema(ASchemaName);
  if (!s) throw EDatabaseError("unknown table '" + std::string(ASchemaName) + "'");
  return *s;
}

std::vector<TSchemaItem*> TSchemaRegistry::Schemas() const {
  std::vector<TSchemaItem*> list;
  for (const auto& [name, item] : FSchemas) list.push_back(item.get());
  return list;
}

void TSchemaRegistry::CreateTable(Database& ADatabase, TSchemaItem& ASchema) {
  std::string sql = "CREATE TABLE " + QuoteIdentifier(ASchema.TableName()) + " (";
  bool first = true;
  for (const auto& f : ASchema.Fields()) {
    if (!first) sql += ", ";
    first = false;
    sql += QuoteIdentifier(f->Name());
    // The key's column type is fixed here, while other fields get theirs from ColumnTypeOf: fields
    // id and name give "id" INTEGER PRIMARY KEY AUTOINCREMENT, "name" TEXT.
    sql += f->IsKey() ? " INTEGER PRIMARY KEY AUTOINCREMENT" : std::string(" ") + ColumnTypeOf(f->FieldType());
  }
  sql += ")";
  ADatabase.Exec(sql);
}

// Can be run on each start, as existing indexes are left alone. The name is made of table and
// field: field name of sales_pos gives sales_pos_name_idx.
void TSchemaRegistry::CreateIndexes(Database& ADatabase, TSchemaItem& ASchema) {
  for (const auto& f : ASchema.Fields()) {
    if (!f->IsIndexed()) continue;
    ADatabase.Exec("CREATE INDEX IF NOT EXISTS " + QuoteIdentifier(ASchema.TableName() + "_" + f->Name() + "_idx") +
                   " ON " + QuoteIdentifier(ASchema.TableName()) + " (" + QuoteIdentifier(f->Name()) + ")");
  }
}

// Returns true if the view was made or replaced. SQLite keeps the text a view was created with, so
// comparing it with the wanted text shows whether the definition has changed.
bool TSchemaRegistry::CreateOrRenewView(Database& ADatabase, TSchemaItem& ASchema) {
  const std::string wanted = "CREATE VIEW " + QuoteIdentifier(ASchema.TableName()) + " AS " + ASchema.ViewSelect();
  std::string stored;
  bool exists = false;
  {
    auto& st = ADatabase.Prepare("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?");
    st.Bind(1, Variant(ASchema.TableName()));
    if (st.Step()) {
      exists = true;
      stored = st.Column(0).AsString();
    }
    // Ends the read of sqlite_master; SQLite refuses to drop a view while a statement is still
    // reading.
    st.Reset();
  }
  if (exists && stored == wanted) return false;
  if (exists) ADatabase.Exec("DROP VIEW " + QuoteIdentifier(ASchema.TableName()));
  ADatabase.Exec(wanted);
  return true;
}

// Inserts the seed rows whose id is not in the table yet. Existing rows are never touched, so
// changes made to them survive the next start; a seeded row that was deleted comes back.
void TSchemaRegistry::ApplySeed(Database& ADatabase, const TSeedTable& ASeed) {
  TSchemaItem& schema = SchemaOrFail(ASeed.Table);
  std::string table = QuoteIdentifier(schema.TableName());
  std::vector<TSchemaField*> fields;
  // FindField cannot return null here, since LoadSeedFile has checked each name.
  for (const std::string& f : ASeed.Fields) fields.push_back(schema.FindField(f));
  // Rows without stamps get the time of seeding, as every other write does.
  std::vector<TSchemaField*> stamps;
  for (const char* stamp : {"creadate", "lastchangedtsp"}) {
    TSchemaField* f = schema.FindField(stamp);
    // A stamp that the seed file gives itself is left out, or its column would be listed twice.
    if (f && std::find(fields.begin(), fields.end(), f) == fields.end()) stamps.push_back(f);
  }
  std::string columns;
  for (TSchemaField* f : fields) columns += (columns.empty() ? "" : ", ") + QuoteIdentifier(f->Name());
  for (TSchemaField* f : stamps) columns += ", " + QuoteIdentifier(f->Name());
  const std::string key = QuoteIdentifier(schema.KeyField()->Name());
  const std::string exists_sql = "SELECT 1 FROM " + table + " WHERE " + key + " = ?";
  // The position of the id among the cells. Rows are accepted only with an id field, so the
  // position is valid whenever the loop below uses it.
  size_t key_pos = static_cast<size_t>(std::find(fields.begin(), fields.end(), schema.KeyField()) - fields.begin());
  bool inserted = false;
  // Taken once, so all the rows this call inserts carry the same time.
  TDateTime now = Now();
  for (const auto& [no, cells] : ASeed.Rows) {
    std::vector<Variant> values;
    for (size_t i = 0; i < cells.size(); ++i)
      values.push_back(seed_value(cells[i], fields[i]->FieldType(), ASeed.FileName, no, fields[i]->Name()));
    auto& exists = ADatabase.Prepare(exists_sql);
    exists.Bind(1, values[key_pos]);
    bool found = exists.Step();
    exists.Reset();
    if (found) continue;
    // Appended in the order in which the stamp columns follow the fields in the column list; the
    // two orders must agree.
    for (size_t i = 0; i < stamps.size(); ++i) values.push_back(Variant(now));
    std::string marks;
    std::vector<Variant> params;
    for (const Variant& v : values) {
      if (!marks.empty()) marks += ", ";
      recordset::AppendValue(marks, params, v);
    }
    auto& insert = ADatabase.Prepare("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")");
    int p = 1;
    // Binds what AppendValue collected in params, not the values themselves, so the numbering
    // follows the marks it wrote.
    for (const Variant& v : params) insert.Bind(p++, v);
    insert.Run();
    inserted = true;
  }
  if (inserted) ADatabase.NoteTableChanged(schema.TableName());
}

// Brings the file to the current schemas and can be repeated on a file that is already up to date.
// It only adds: columns without a field and tables without a schema stay. All of it is one
// transaction, so an error on the way leaves the file as it was.
void TSchemaRegistry::CreateOrUpgrade(Database& ADatabase, bool ASeed) {
  // Collected here and noted after the commit, so that schema changes that were rolled back are
  // not announced. A table with several new columns appears several times, which only raises its
  // count more often.
  std::vector<std::string> changed;
  {
    Transaction tx(ADatabase);
    for (const auto& [name, schema] : FSchemas) {
      if (schema->IsView()) continue;
      if (!ADatabase.TableExists(schema->TableName())) {
        CreateTable(ADatabase, *schema);
        changed.push_back(schema->TableName());
        // A table made just now has all its columns, so the comparison below is for older tables
        // only.
        continue;
      }
      std::set<std::string> have;
      // Lower case on both sides, because SQLite would refuse a second column that differs only in
      // case.
      for (const std::string& c : ADatabase.TableColumns(schema->TableName())) have.insert(LowerCase(c));
      for (const auto& f : schema->Fields()) {
        if (have.count(LowerCase(f->Name()))) continue;
        ADatabase.Exec("ALTER TABLE " + QuoteIdentifier(schema->TableName()) + " ADD COLUMN " +
                       QuoteIdentifier(f->Name()) + " " + ColumnTypeOf(f->FieldType()));
        changed.push_back(schema->TableName());
      }
    }
    // New fields may be indexed ones: the indexes follow the columns. Views follow the tables
    // they read.
    for (const auto& [name, schema] : FSchemas)
      if (!schema->IsView()) CreateIndexes(ADatabase, *schema);
    for (const auto& [name, schema] : FSchemas)
      if (schema->IsView() && CreateOrRenewView(ADatabase, *schema)) changed.push_back(schema->TableName());
    // After the tables and columns, since the rows may fill fields that were added a moment ago.
    if (ASeed)
      for (const TSeedTable& seed : FSeeds) ApplySeed(ADatabase, seed);
    // Written only if it differs, so a file already stamped is not written to for this.
    if (ADatabase.HeaderValue("application_id") != kApplicationID)
      ADatabase.Exec("PRAGMA application_id = " + std::to_string(kApplicationID));
    // The format is raised but never lowered.
    if (ADatabase.HeaderValue("user_version") < kFileFormat)
      ADatabase.Exec("PRAGMA user_version = " + std::to_string(kFileFormat));
    tx.Commit();
  }
  for (const std::string& t : changed) ADatabase.NoteTableChanged(t);
}

// Decides by the header's stamps whether the file may be used. With the host's id the format must
// not be newer than known; another id that is not 0 belongs to another program. Id 0 means no
// stamp, and then the tables decide.
void CheckFileFormat(Database& ADatabase) {
  const std::string& path = ADatabase.Path();
  // One statement, so that the stamp and the tables are read from one state of the file while
  // another process may be initialising it.
  int64_t id = 0, format = 0;
  bool has_settings = false;
  std::vector<std::string> tables;
  {
    std::lock_guard lock(ADatabase.Mutex());
    // The added NULL row gives a result even without tables, so both stamps are read in any case.
    // It sorts first, then settings, then the other names by alphabet. The escaped underscore
    // matters: unescaped it matches any character, and a table like sqliteX would be left out.
    auto& st = ADatabase.Prepare(
        "SELECT (SELECT application_id FROM pragma_application_id), (SELECT user_version FROM pragma_user_version), "
        "name FROM (SELECT NULL AS name UNION ALL SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
        "LIKE 'sqlite\\_%' ESCAPE '\\') ORDER BY name IS NOT NULL, name = 'settings' DESC, name");
    while (st.Step()) {
      id = st.ColumnInt64(0);
      format = st.ColumnInt64(1);
      // The row that exists only to carry the stamps is not a table.
      if (st.ColumnIsNull(2)) continue;
      const std::string name = st.Column(2).AsString();
      if (name == "settings") has_settings = true;
      tables.push_back(name);
    }
    st.Reset();
  }
  if (id == kApplicationID) {
    if (format > kFileFormat)
      throw EDatabaseError("database " + path + " was made by a newer version of qxhost (file format " +
                           std::to_string(format) + "; this version knows up to " + std::to_string(kFileFormat) + ")");
    return;
  }
  if (id != 0) throw EDatabaseError("database " + path + " is not a qxhost database (the file of another program)");
  // Without a stamp, a file is accepted if it has a settings table or no tables at all, as a new
  // file does.
  if (has_settings || tables.empty()) return;
  std::string names;
  // Names at most three tables: a, b, c and d give "a, b, c, ...".
  for (size_t i = 0; i < tables.size() && i < 3; ++i) names += (i ? ", " : "") + tables[i];
  throw EDatabaseError("database " + path + " is not a qxhost database (it holds other tables: " + names +
                       (tables.size() > 3 ? ", ..." : "") + ")");
}

// An unknown name gives an empty pointer, not an error.
IntfPtr<IDBFieldSchemaItem> TSchemaRegistry::GetSchemaByName(const std::string& ASchemaName, bool ACreate) {
  return IntfPtr<IDBFieldSchemaItem>(FindSchema(ASchemaName));
}

// Keeps the text in memory under the lower-case names of schema and field; a later call replaces
// it. The mutex lets several threads set and read lists.
void TSchemaRegistry::SetFieldListData(const std::string& ASchemaName, const std::string& AFieldName,
                                       const std::string& AListText, bool ASave) {
  std::lock_guard lock(FListMutex);
  FFieldLists[{LowerCase(ASchemaName), LowerCase(AFieldName)}] = AListText;
}

std::string TSchemaRegistry::GetFieldListData(const std::string& ASchemaName, const std::string& AFieldName) {
  std::lock_guard lock(FListMutex);
  auto it = FFieldLists.find({LowerCase(ASchemaName), LowerCase(AFieldName)});
  // Returned as a copy made while the lock is held, so a later change cannot touch it. A list
  // never set looks the same as an empty one.
  return it == FFieldLists.end() ? std::string() : it->second;
}

}  // namespace qx::db
