#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "host/ext_func.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/order_exchange.h"
#include "host/sales_item.h"
#include "host/variant.h"

namespace qx {
class THostContext;
namespace db {
class TSchemaItem;
}
}  // namespace qx

namespace qx::app {

using TOrderedJson = nlohmann::ordered_json;

// The order module as qxhost reaches it: its ext-function interface, found through the host's
// plug-in registry. Raises when the module is not running (naming the modules folder and, when it
// failed, the reason).
class TSalesModuleAccess {
 public:
  TSalesModuleAccess(THostContext& AHost, const std::string& AModulesDir);

  IExtFuncPluginSales& Sales() { return *FSales; }
  // A new sales instance; the caller holds the only reference.
  IntfPtr<IZOKSalesItem> NewInstance();
  // The seeded order process ("Auftrag"); raises when the database has none.
  int64_t OrderProcessID();

 private:
  IntfPtr<IExtFuncPluginSales> FSales;
};

// The schema of the header table ("sales_sales") and of the position table ("sales_positions").
const db::TSchemaItem& HeaderSchema(THostContext& AHost);
const db::TSchemaItem& PositionSchema(THostContext& AHost);

// A field value as calc's JSON shows it: null, true/false, a whole number, a number, a text, or a
// date-time as ISO text ("2024-05-01T10:30:00"), by the field's type.
TOrderedJson FieldValueToJson(TQXFieldType AType, const Variant& AValue);
// Every field of ASchema in schema order with the record's values (null where it holds none).
TOrderedJson RecordToJson(const db::TSchemaItem& ASchema, IQXDataRecord& ARecord);
// The document of AInstance in calc's output format: {"header": {...}, "positions": [...]}, each
// position with its "children", in tree order, the calculation's VAT-total positions included.
TOrderedJson DocumentToJson(THostContext& AHost, IZOKSalesItem& AInstance);

// The document (in calc's output format) as an indented tree of positions (number, description,
// amount, unit price, totals excl. and incl. VAT) with the header totals and the VAT per rate.
void PrintDocument(const TOrderedJson& ADocument, std::ostream& AOut);

// The header's value of AField through its named value list (Null when none is loaded).
Variant HeaderValue(IZOKSalesItem& AInstance, const std::string& AField);
void SetHeaderValue(IZOKSalesItem& AInstance, const std::string& AField, const Variant& AValue);
// A position's value of AField through its details.
Variant PartValue(IOrderPart& APart, const std::string& AField);
void SetPartValue(IOrderPart& APart, const std::string& AField, const Variant& AValue);

}  // namespace qx::app
