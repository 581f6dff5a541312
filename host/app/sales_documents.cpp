/*
 * Reads sales documents through the order module and from the database, and turns their values
 * into JSON. TSalesModuleAccess finds the module's sales interface and makes instances from it;
 * LoadStoredDocument fills such an instance once FindStoredDocument has seen a real document under
 * the id. DocumentToJson then walks the loaded instance, its values passing through
 * TRecordValueReader and FieldValueToJson. CutOffPositions and RemoveAbandonedPlaceholders work on
 * the tables by SQL instead, without the module. The functions that query share one database
 * connection object, so each statement is prepared, stepped and reset while the database's mutex
 * is held.
 */
#include "sales_documents.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/data_record.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/named_variant_list.h"
#include "host/services/number_circles.h"
#include "host/string_data.h"
#include "host/transaction.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "services/number_circles_stand_in.h"

namespace qx::app {

namespace {

constexpr const char* kOrderModuleFile = "libOrderServerModule.so";
// A lookup key, not display text: OrderProcessID finds the process by this caption and throws when
// it gets no id for it.
constexpr const char* kOrderProcessCaption = "Auftrag";

// A position with its "children", in tree order; walks the tree with a stack of the positions whose
// children are being read, so that a deep document does not recurse.
TOrderedJson position_to_json(TRecordValueReader& AReader, IOrderPart& APart) {
  // One position whose children are still being read. Next is the index of the child to open next,
  // and a null List makes the position a leaf.
  struct TOpen {
    TOrderedJson Position;
    TOrderedJson Children = TOrderedJson::array();
    IntfPtr<IOrderPartList> List;
    int32_t Next = 0;
  };
  auto open_part = [&](IOrderPart& APosition) {
    IntfPtr<IQXDataRecord> record = Supports<IQXDataRecord>(&APosition);
    if (!record) throw Exception("a position of the document answers no data record");
    TOpen open;
    open.Position = AReader.ToJson(*record);
    open.List = APosition.Get_Childs();
    return open;
  };
  // The back of the stack is the position being read and the entries below it are its ancestors,
  // so the stack is as deep as the current branch, not as large as the document.
  std::vector<TOpen> stack;
  stack.push_back(open_part(APart));
  for (;;) {
    TOpen& top = stack.back();
    if (top.List && top.Next < top.List->Get_Count()) {
      // Next advances before the child is tested, so a null child is skipped rather than asked for
      // again. The push may move the stack's elements, which leaves top dangling; the loop
      // therefore goes straight on and takes the back anew.
      if (IntfPtr<IOrderPart> child = top.List->Get_Item(top.Next++)) stack.push_back(open_part(*child));
      continue;
    }
    // Reached when the children are through. The key is added last, so "children" follows the
    // position's own fields in the ordered object.
    top.Position["children"] = std::move(top.Children);
    TOrderedJson done = std::move(top.Position);
    stack.pop_back();
    if (stack.empty()) return done;
    // A finished position goes into its parent's array, which is now at the back. For A with
    // children B and C, B is appended, then C, and only then is A returned.
    stack.back().Children.push_back(std::move(done));
  }
}

std::string table_of(const db::TSchemaItem& ASchema) { return db::QuoteIdentifier(ASchema.TableName()); }

// A position row as the tree check needs it.
struct TPositionLink {
  int64_t SalesID = 0;
  // 0 also stands for a Null parent; 0 or less means a position at the top of its document.
  int64_t ParentID = 0;
  std::string Title;
};

}  // namespace

// Answers with one query: no row is Missing, and a row counts as Placeholder only when it has the
// placeholder sale type and no position refers to it. A placeholder type with positions, or a Null
// type, is a Document.
TStoredDocument FindStoredDocument(THostContext& AHost, int64_t AID) {
  db::Database& database = AHost.Database();
  const std::string headers = table_of(HeaderSchema(AHost));
  const std::string positions = table_of(PositionSchema(AHost));
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT saletype, EXISTS (SELECT 1 FROM " + positions +
                                       " WHERE salesid = ?1) FROM " + headers + " WHERE id = ?1");
  st.Bind(1, Variant(static_cast<long long>(AID)));
  TStoredDocument found = TStoredDocument::Missing;
  if (st.Step())
    found = !st.ColumnIsNull(0) && st.ColumnInt64(0) == kPlaceholderSaleType && st.ColumnInt64(1) == 0
                ? TStoredDocument::Placeholder
                : TStoredDocument::Document;
  st.Reset();
  return found;
}

IntfPtr<IZOKSalesItem> LoadStoredDocument(THostContext& AHost, TSalesModuleAccess& AModule, int64_t AID,
                                          std::ostream& AErr) {
  IntfPtr<IZOKSalesItem> instance = AModule.NewInstance();
  // The row is checked first, so a placeholder is refused with the same message as an id that does
  // not exist, and Do_Load is not called for either.
  if (FindStoredDocument(AHost, AID) != TStoredDocument::Document || !instance->Do_Load(AID)) {
    AErr << "qxhost: there is no sales document with id " << AID << "\n";
    return nullptr;
  }
  return instance;
}

// Gives an empty text for an id of 0 or less, for an unknown phase and for a phase whose caption
// is empty; callers cannot tell these apart.
std::string PhaseCaption(THostContext& AHost, int64_t APhaseID) {
  if (APhaseID <= 0) return "";
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  db::Statement& st = database.Prepare("SELECT descr FROM sales_crm_salesopyprocessesphases WHERE id = ?");
  st.Bind(1, Variant(static_cast<long long>(APhaseID)));
  std::string caption = st.Step() ? VarToStr(st.Column(0)) : "";
  st.Reset();
  return caption;
}

// Finds the positions that cannot reach the top of their document through their parents. From each
// position not yet judged it walks upwards until it meets the top, a break or a position already
// judged, then gives the whole chain that outcome, so no position is walked twice. ASalesID of 0
// or less checks all documents. Example: 3 has the missing parent 9, 4 hangs below 3 and 5 below
// 4; the result is one entry for position 3 with Below 2.
std::vector<TCutOffPosition> CutOffPositions(THostContext& AHost, int64_t ASalesID) {
  db::Database& database = AHost.Database();
  std::unordered_map<int64_t, TPositionLink> links;
  std::vector<int64_t> order;
  {
    std::lock_guard lock(database.Mutex());
    // Rows without a document (salesid 0 or less) are favourites, not positions of a document.
    db::Statement& st =
        database.Prepare("SELECT id, salesid, parentposid, descr FROM " + table_of(PositionSchema(AHost)) +
                         (ASalesID > 0 ? " WHERE salesid = ?" : " WHERE salesid > 0") + " ORDER BY salesid, id");
    if (ASalesID > 0) st.Bind(1, Variant(static_cast<long long>(ASalesID)));
    while (st.Step()) {
      const int64_t id = st.ColumnInt64(0);
      links[id] = {st.ColumnInt64(1), st.ColumnIsNull(2) ? 0 : st.ColumnInt64(2), VarToStr(st.Column(3))};
      order.push_back(id);
    }
    st.Reset();
  }
  // 0: not looked at, 1: on the chain being walked, 2: reaches the top, 3: cut off.
  std::unordered_map<int64_t, int> state;
  // Keyed by position id, so the entries come out in id order, which the stable sort at the end
  // keeps within each document.
  std::map<int64_t, TCutOffPosition> breaks;
  std::unordered_map<int64_t, int64_t> break_of;  // cut-off position -> the break above it
  std::vector<int64_t> chain;
  for (const int64_t start : order) {
    if (state[start] != 0) continue;
    chain.clear();
    int64_t current = start;
    int outcome = 2;
    int64_t cut_at = 0;
    for (;;) {
      // Marked before the parent is looked at, so that a position which is its own parent is
      // already recognised as a loop.
      state[current] = 1;
      chain.push_back(current);
      const TPositionLink& link = links[current];
      if (link.ParentID <= 0) break;
      auto parent = links.find(link.ParentID);
      std::string reason;
      // With one document read, links holds only its rows, so a missing parent needs a query to
      // tell a foreign row from a deleted one. The lock of the first query has been released by
      // now and is taken again just for this lookup.
      if (parent == links.end() && ASalesID > 0) {
        // Limited to one document: the parent may still be a row of another one.
        std::lock_guard lock(database.Mutex());
        db::Statement& st =
            database.Prepare("SELECT salesid FROM " + table_of(PositionSchema(AHost)) + " WHERE id = ?");
        st.Bind(1, Variant(static_cast<long long>(link.ParentID)));
        reason = st.Step() ? "its parent position " + std::to_string(link.ParentID) + " belongs to document " +
                                 std::to_string(st.ColumnInt64(0))
                           : "its parent position " + std::to_string(link.ParentID) + " does not exist";
        st.Reset();
      } else if (parent == links.end()) {
        reason = "its parent position " + std::to_string(link.ParentID) + " does not exist";
      } else if (parent->second.SalesID != link.SalesID) {
        reason = "its parent position " + std::to_string(link.ParentID) + " belongs to document " +
                 std::to_string(parent->second.SalesID);
      } else if (state[link.ParentID] == 1) {
        reason = "its parent positions run in a loop";
      }
      if (!reason.empty()) {
        outcome = 3;
        cut_at = current;
        // The last value, Below, starts at 0 and is counted up as chains that end at this break
        // are settled, including those of later walks.
        breaks[current] = {current, link.SalesID, link.ParentID, link.Title, reason, 0};
        break;
      }
      // Only 0, 2 or 3 is possible here, as 1 was caught as a loop. A judged parent passes on its
      // outcome and, when cut off, its break; with 0 the walk moves up to it.
      const int known = state[link.ParentID];
      if (known == 2 || known == 3) {
        outcome = known;
        if (known == 3) cut_at = break_of.at(link.ParentID);
        break;
      }
      current = link.ParentID;
    }
    for (const int64_t id : chain) {
      state[id] = outcome;
      if (outcome == 3) {
        break_of[id] = cut_at;
        if (id != cut_at) ++breaks[cut_at].Below;
      }
    }
  }
  std::vector<TCutOffPosition> result;
  for (auto& [id, cut] : breaks) result.push_back(std::move(cut));
  std::stable_sort(result.begin(), result.end(),
                   [](const TCutOffPosition& A, const TCutOffPosition& B) { return A.SalesID < B.SalesID; });
  return result;
}

// Deletes placeholder headers without positions that are old enough, only AID when it is above 0,
// and gives their numbers back where possible. Selection, deletes and number returns sit in one
// transaction, committed only after all of them went through without an exception.
std::vector<TRemovedPlaceholder> RemoveAbandonedPlaceholders(THostContext& AHost, int64_t AID) {
  db::Database& database = AHost.Database();
  if (!database.TableExists(HeaderSchema(AHost).TableName())) return {};
  const std::string headers = table_of(HeaderSchema(AHost));
  const std::string positions = table_of(PositionSchema(AHost));
  // A TDateTime counts days with the time as the fraction, so the age in days is subtracted
  // directly.
  const double before = Now().Value - kAbandonedAfterDays;
  THostTransaction unit;
  std::vector<TRemovedPlaceholder> removed;
  {
    std::lock_guard lock(database.Mutex());
    // The last change counts, else the creation date; a row with neither is taken as 0 and so as
    // old. The rows are collected first, so that no delete runs while this query is still being
    // stepped.
    db::Statement& st = database.Prepare("SELECT id, salesnumber FROM " + headers +
                                         " h WHERE saletype = ?1 AND COALESCE(lastchangedtsp, creadate, 0) <= ?2" +
                                         (AID > 0 ? " AND id = ?3" : "") + " AND NOT EXISTS (SELECT 1 FROM " +
                                         positions + " p WHERE p.salesid = h.id) ORDER BY id");
    st.Bind(1, Variant(static_cast<long long>(kPlaceholderSaleType)));
    st.Bind(2, Variant(before));
    if (AID > 0) st.Bind(3, Variant(static_cast<long long>(AID)));
    while (st.Step()) removed.push_back({st.ColumnInt64(0), st.ColumnIsNull(1) ? "" : VarToStr(st.Column(1)), false});
    st.Reset();
  }
  if (removed.empty()) return removed;
  IntfPtr<TNumberCirclesService> circles(new TNumberCirclesService(AHost));
  for (TRemovedPlaceholder& placeholder : removed) {
    {
      std::lock_guard lock(database.Mutex());
      db::Statement& st = database.Prepare("DELETE FROM " + headers + " WHERE id = ?");
      st.Bind(1, Variant(static_cast<long long>(placeholder.ID)));
      st.Run();
      st.Reset();
    }
    // The circle hands out its counter value as the number's text.
    int32_t counter = 0;
    const std::string& number = placeholder.Number;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), counter);
    // The whole text must be a positive number within int32: "1042" is given back, while "1042-A",
    // an empty text or an overflowing number is not. The row is deleted either way and
    // NumberGivenBack stays false.
    if (ec == std::errc() && end == number.data() + number.size() && counter > 0)
      placeholder.NumberGivenBack = circles->Do_ResetNumber(StrToStringData(kOrderNumberCircle), counter);
  }
  // The deletes went out as plain SQL, so the change of the header table is noted here, once for
  // all rows.
  database.NoteTableChanged(HeaderSchema(AHost).TableName());
  unit.Commit();
  return removed;
}

// Either finds the sales interface or throws, so the other methods use FSales without a check. A
// module that failed is reported with its own message, apart from the case where none was found.
TSalesModuleAccess::TSalesModuleAccess(THostContext& AHost, const std::string& AModulesDir) {
  FSales = FindExtFunc<IExtFuncPluginSales>(&AHost.Plugins());
  if (FSales) return;
  auto module = AHost.Plugins().TryFindModuleByFileName(kOrderModuleFile);
  if (module && module->State == pmsFailed) throw Exception(std::string("the order module failed: ") + module->Message);
  throw Exception(std::string("the order module is not loaded: there is no ") + kOrderModuleFile + " in " +
                  AModulesDir + " (build it with ./run build, or name the folder with --modules)");
}

IntfPtr<IZOKSalesItem> TSalesModuleAccess::NewInstance() {
  IntfPtr<IZOKSalesItem> instance = FSales->Do_CreateSalesItem();
  if (!instance) throw Exception("the order module made no sales instance");
  return instance;
}

int64_t TSalesModuleAccess::OrderProcessID() {
  const int64_t id = FSales->Get_SalesProcessIDByCaption(kOrderProcessCaption);
  if (id <= 0)
    throw Exception(std::string("the database has no sales process \"") + kOrderProcessCaption +
                    "\" (run qxhost init on it)");
  return id;
}

const db::TSchemaItem& HeaderSchema(THostContext& AHost) { return AHost.Schema().SchemaOrFail("sales_sales"); }
const db::TSchemaItem& PositionSchema(THostContext& AHost) { return AHost.Schema().SchemaOrFail("sales_positions"); }

// Converts by the field's declared type first. A value that does not convert leaves the first
// switch and is written by its own type instead: a text that is no number in an integer field
// stays a text rather than being lost. Booleans are the exception, as they fall back to false.
TOrderedJson FieldValueToJson(TQXFieldType AType, const Variant& AValue) {
  if (AValue.IsClear()) return nullptr;
  switch (FieldTypeValueType(AType)) {
    case varBoolean: return VarToBoolDef(AValue, false);
    case varInt64: {
      int64_t value = 0;
      if (TryVarToInt(AValue, value)) return value;
      break;
    }
    case varDouble: {
      double value = 0;
      // Infinity and NaN have no form in JSON; they drop to the second switch, which writes them
      // as null.
      if (TryVarToFloat(AValue, value) && std::isfinite(value)) return value;
      break;
    }
    case varDate: {
      const TDateTime date = VarToDateTimeDef(AValue, MinDateTime);
      // MinDateTime stands for "no date", so it and anything before it, including a value that is
      // no date, becomes null.
      return date.Value <= MinDateTime.Value ? TOrderedJson(nullptr) : TOrderedJson(DateTimeToISO(date));
    }
    default: break;
  }
  // Texts, and values that do not fit their field's type, as they are.
  switch (AValue.Type()) {
    case varBoolean: return AValue.AsBooleanRaw();
    case varInt64: return AValue.AsInt64Raw();
    case varDouble:
      return std::isfinite(AValue.AsDoubleRaw()) ? TOrderedJson(AValue.AsDoubleRaw()) : TOrderedJson(nullptr);
    default: return AValue.AsString();
  }
}

// Builds the name index once and sizes the buffers to the schema, so that one reader can serve
// many records without setting them up again.
TRecordValueReader::TRecordValueReader(const db::TSchemaItem& ASchema)
    : FSchema(ASchema), FValues(ASchema.Fields().size()), FFound(ASchema.Fields().size()) {
  const auto& fields = ASchema.Fields();
  for (size_t i = 0; i < fields.size(); ++i) FIndexOf.emplace(fields[i]->Name(), i);
}

// Calls AEach once per schema field, in schema order, whatever the record's order. With the schema
// A, B, C and a record holding B, X, A, it passes A, B and null for C, and X is dropped. The
// buffers belong to the reader, so AEach must not start another ForEach on it.
void TRecordValueReader::ForEach(IQXDataRecord& ARecord, const std::function<void(size_t, TOrderedJson&&)>& AEach) {
  // Read by index, so that reading creates no field the record lacks.
  std::fill(FFound.begin(), FFound.end(), 0);
  for (int32_t i = 0; i < ARecord.Get_FieldCount(); ++i) {
    const TStringData name = ARecord.Get_FieldName(i);
    if (!name) continue;
    const auto at = FIndexOf.find(std::string_view(name->Get_Data(), name->Get_Length()));
    // When a record has the same name twice, the first value counts.
    if (at == FIndexOf.end() || FFound[at->second]) continue;
    FValues[at->second] = VariantDataToVariant(ARecord.Get_Value(i));
    FFound[at->second] = 1;
  }
  const auto& fields = FSchema.Fields();
  for (size_t i = 0; i < fields.size(); ++i)
    AEach(i, FieldValueToJson(fields[i]->FieldType(), FFound[i] ? FValues[i] : Variant::Null()));
}

TOrderedJson TRecordValueReader::ToJson(IQXDataRecord& ARecord) {
  TOrderedJson record = TOrderedJson::object();
  // The schema's names are distinct: they are appended without the object's linear search for
  // an existing key.
  auto& fields = record.get_ref<TOrderedJson::object_t&>();
  fields.reserve(FSchema.Fields().size());
  ForEach(ARecord, [&](size_t AIndex, TOrderedJson&& AValue) {
    // The library's ordered object is a vector of key and value pairs; this appends to that vector
    // directly. A repeated name would end up in the object twice.
    fields.TOrderedJson::object_t::Container::emplace_back(FSchema.Fields()[AIndex]->Name(), std::move(AValue));
  });
  return record;
}

// Sets up a reader, with its name index, for a single record; for many records of one schema keep
// one reader, as DocumentToJson does for the positions.
TOrderedJson RecordToJson(const db::TSchemaItem& ASchema, IQXDataRecord& ARecord) {
  return TRecordValueReader(ASchema).ToJson(ARecord);
}

// Appends to AOut without building a string for each number. The buffer has ample room: an int64
// takes at most 20 characters and the shortest form of a double about 24.
void AppendJsonScalar(const TOrderedJson& AValue, std::string& AOut) {
  char buffer[64];
  switch (AValue.type()) {
    case TOrderedJson::value_t::null: AOut += "null"; return;
    case TOrderedJson::value_t::boolean: AOut += AValue.get<bool>() ? "true" : "false"; return;
    case TOrderedJson::value_t::number_integer: {
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, AValue.get<int64_t>());
      // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
      AOut.append(buffer, static_cast<size_t>(written.ptr - buffer));
      return;
    }
    case TOrderedJson::value_t::number_unsigned: {
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, AValue.get<uint64_t>());
      AOut.append(buffer, static_cast<size_t>(written.ptr - buffer));
      return;
    }
    case TOrderedJson::value_t::number_float: {
      const double value = AValue.get<double>();
      // The library's to_chars expects a finite number; null is also what its dump() writes for
      // the others.
      if (!std::isfinite(value)) {
        AOut += "null";
        return;
      }
      // The library's own shortest form, the one its dump() writes ("12.0" for a whole number).
      char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
      AOut.append(buffer, static_cast<size_t>(end - buffer));
      return;
    }
    default: AOut += AValue.dump();  // texts (escaped as dump() does), and anything else
  }
}

// Needs an instance with a document loaded and throws otherwise. The result has "header" and
// "positions", the latter an array even when the document has no positions.
TOrderedJson DocumentToJson(THostContext& AHost, IZOKSalesItem& AInstance) {
  IntfPtr<IQXTreeDataRecord> header = AInstance.Get_OrderHeader();
  IntfPtr<IOrderPart> root = AInstance.Get_OrderPositions();
  if (!header || !root) throw Exception("no sales document is loaded");
  TOrderedJson document = TOrderedJson::object();
  document["header"] = RecordToJson(HeaderSchema(AHost), *header);
  TOrderedJson positions = TOrderedJson::array();
  TRecordValueReader reader(PositionSchema(AHost));
  // The root is only the container of the top positions and is not written itself; each part in
  // its list becomes one tree with nested "children".
  if (IntfPtr<IOrderPartList> list = Supports<IOrderPartList>(root))
    for (int32_t i = 0; i < list->Get_Count(); ++i)
      if (IntfPtr<IOrderPart> part = list->Get_Item(i)) positions.push_back(position_to_json(reader, *part));
  document["positions"] = std::move(positions);
  return document;
}

// Reading is lenient where SetHeaderValue is strict: without a header this answers Null, while
// writing throws, so that an edit cannot vanish unnoticed. PartValue and SetPartValue follow the
// same rule.
Variant HeaderValue(IZOKSalesItem& AInstance, const std::string& AField) {
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(AInstance.Get_OrderHeader());
  return values ? VariantDataToVariant(values->Get_ValueByName(StrToStringData(AField))) : Variant::Null();
}

void SetHeaderValue(IZOKSalesItem& AInstance, const std::string& AField, const Variant& AValue) {
  IntfPtr<INamedVariantListData> values = Supports<INamedVariantListData>(AInstance.Get_OrderHeader());
  if (!values) throw Exception("no sales document is loaded");
  values->Set_ValueByNameStr(AField, VarToVariantData(AValue));
}

Variant PartValue(IOrderPart& APart, const std::string& AField) {
  IntfPtr<INamedVariantListData> values = APart.Get_Details();
  return values ? VariantDataToVariant(values->Get_ValueByName(StrToStringData(AField))) : Variant::Null();
}

// Changes only the position in memory; nothing here saves the document.
void SetPartValue(IOrderPart& APart, const std::string& AField, const Variant& AValue) {
  IntfPtr<INamedVariantListData> values = APart.Get_Details();
  if (!values) throw Exception("a position of the document has no details");
  values->Set_ValueByNameStr(AField, VarToVariantData(AValue));
}

}  // namespace qx::app
