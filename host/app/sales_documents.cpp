#include "sales_documents.h"

#include <cmath>
#include <map>
#include <vector>

#include "db/schema_registry.h"
#include "host/data_record.h"
#include "host/datetime.h"
#include "host/exceptions.h"
#include "host/named_variant_list.h"
#include "host/string_data.h"
#include "host_context.h"
#include "plugin/plugin_host.h"

namespace qx::app {

namespace {

constexpr const char* kOrderModuleFile = "libOrderServerModule.so";
constexpr const char* kOrderProcessCaption = "Auftrag";

// A position with its "children", in tree order; walks the tree with a stack of the positions whose
// children are being read, so that a deep document does not recurse.
TOrderedJson position_to_json(const db::TSchemaItem& ASchema, IOrderPart& APart) {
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
    open.Position = RecordToJson(ASchema, *record);
    open.List = APosition.Get_Childs();
    return open;
  };
  std::vector<TOpen> stack;
  stack.push_back(open_part(APart));
  for (;;) {
    TOpen& top = stack.back();
    if (top.List && top.Next < top.List->Get_Count()) {
      if (IntfPtr<IOrderPart> child = top.List->Get_Item(top.Next++)) stack.push_back(open_part(*child));
      continue;
    }
    top.Position["children"] = std::move(top.Children);
    TOrderedJson done = std::move(top.Position);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().Children.push_back(std::move(done));
  }
}

}  // namespace

TSalesModuleAccess::TSalesModuleAccess(THostContext& AHost, const std::string& AModulesDir) {
  FSales = FindExtFunc<IExtFuncPluginSales>(&AHost.Plugins());
  if (FSales) return;
  auto module = AHost.Plugins().TryFindModuleByFileName(kOrderModuleFile);
  if (module && module->State == pmsFailed)
    throw Exception(std::string("the order module failed: ") + module->Message);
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

TOrderedJson FieldValueToJson(TQXFieldType AType, const Variant& AValue) {
  if (AValue.IsClear()) return nullptr;
  switch (FieldTypeValueType(AType)) {
    case varBoolean:
      return VarToBoolDef(AValue, false);
    case varInt64: {
      int64_t value = 0;
      if (TryVarToInt(AValue, value)) return value;
      break;
    }
    case varDouble: {
      double value = 0;
      if (TryVarToFloat(AValue, value) && std::isfinite(value)) return value;
      break;
    }
    case varDate: {
      const TDateTime date = VarToDateTimeDef(AValue, MinDateTime);
      return date.Value <= MinDateTime.Value ? TOrderedJson(nullptr) : TOrderedJson(DateTimeToISO(date));
    }
    default:
      break;
  }
  // Texts, and values that do not fit their field's type, as they are.
  switch (AValue.Type()) {
    case varBoolean:
      return AValue.AsBooleanRaw();
    case varInt64:
      return AValue.AsInt64Raw();
    case varDouble:
      return std::isfinite(AValue.AsDoubleRaw()) ? TOrderedJson(AValue.AsDoubleRaw()) : TOrderedJson(nullptr);
    default:
      return AValue.AsString();
  }
}

TOrderedJson RecordToJson(const db::TSchemaItem& ASchema, IQXDataRecord& ARecord) {
  // Read by index, so that reading creates no field the record lacks.
  std::map<std::string, Variant> values;
  for (int32_t i = 0; i < ARecord.Get_FieldCount(); ++i)
    values.emplace(StringDataToStr(ARecord.Get_FieldName(i)), VariantDataToVariant(ARecord.Get_Value(i)));
  TOrderedJson record = TOrderedJson::object();
  for (const auto& field : ASchema.Fields()) {
    auto value = values.find(field->Name());
    record[field->Name()] =
        FieldValueToJson(field->FieldType(), value == values.end() ? Variant::Null() : value->second);
  }
  return record;
}

TOrderedJson DocumentToJson(THostContext& AHost, IZOKSalesItem& AInstance) {
  IntfPtr<IQXTreeDataRecord> header = AInstance.Get_OrderHeader();
  IntfPtr<IOrderPart> root = AInstance.Get_OrderPositions();
  if (!header || !root) throw Exception("no sales document is loaded");
  TOrderedJson document = TOrderedJson::object();
  document["header"] = RecordToJson(HeaderSchema(AHost), *header);
  TOrderedJson positions = TOrderedJson::array();
  const db::TSchemaItem& schema = PositionSchema(AHost);
  if (IntfPtr<IOrderPartList> list = Supports<IOrderPartList>(root))
    for (int32_t i = 0; i < list->Get_Count(); ++i)
      if (IntfPtr<IOrderPart> part = list->Get_Item(i)) positions.push_back(position_to_json(schema, *part));
  document["positions"] = std::move(positions);
  return document;
}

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

void SetPartValue(IOrderPart& APart, const std::string& AField, const Variant& AValue) {
  IntfPtr<INamedVariantListData> values = APart.Get_Details();
  if (!values) throw Exception("a position of the document has no details");
  values->Set_ValueByNameStr(AField, VarToVariantData(AValue));
}

}  // namespace qx::app
