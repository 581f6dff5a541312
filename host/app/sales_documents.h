#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// Reads records of one schema field by field: ForEach calls AEach(index, value) for every field
// of the schema in its order (index into its Fields()) with the record's value as FieldValueToJson
// gives it, null where the record holds none (of two values of one name, the first counts).
// Reading creates no field the record lacks. Made once for many records of the schema.
class TRecordValueReader {
 public:
  explicit TRecordValueReader(const db::TSchemaItem& ASchema);
  void ForEach(IQXDataRecord& ARecord, const std::function<void(size_t, TOrderedJson&&)>& AEach);
  // Every field of the schema in schema order with the record's values (null where it holds none).
  TOrderedJson ToJson(IQXDataRecord& ARecord);

 private:
  const db::TSchemaItem& FSchema;
  std::unordered_map<std::string_view, size_t> FIndexOf;
  // The record being read: its value per schema field, and whether it had one.
  std::vector<Variant> FValues;
  std::vector<uint8_t> FFound;
};
// TRecordValueReader(ASchema).ToJson(ARecord), for a single record.
TOrderedJson RecordToJson(const db::TSchemaItem& ASchema, IQXDataRecord& ARecord);
// Appends a value that is not an array or object to AOut exactly as its dump() would write it,
// without making a text for each number.
void AppendJsonScalar(const TOrderedJson& AValue, std::string& AOut);
// The document of AInstance in calc's output format: {"header": {...}, "positions": [...]}, each
// position with its "children", in tree order, the calculation's VAT-total positions included.
TOrderedJson DocumentToJson(THostContext& AHost, IZOKSalesItem& AInstance);

// What the order module stores in "saletype" of a new header row until the document is first saved.
// Such a row without positions is a placeholder: a document still being created, never an order.
constexpr int64_t kPlaceholderSaleType = -2;
// The number circle of orders.
constexpr const char* kOrderNumberCircle = "Auftragsnummer";
// How long a placeholder stays untouched before it counts as abandoned (its writer died): a day.
constexpr double kAbandonedAfterDays = 1.0;

// The fields of one side of a document, offered or ordered: the positions' quantity, unit price,
// totals and VAT, and the header's totals and VAT of that side.
struct TDocumentSide {
  const char* Caption;
  const char* Amount;
  const char* UnitPrice;
  const char* Total;
  const char* TotalIncl;
  const char* Tax;
  const char* HeaderTotal;
  const char* HeaderTotalIncl;
  const char* HeaderVAT;
};
// clang-format off
constexpr TDocumentSide kOfferedSide{"offered", "amount", "price", "pricetot", "pricetotincl", "taxamount",
                                     "saletotaloffer", "saletotalofferincl", "totaloffervatamount"};
constexpr TDocumentSide kOrderedSide{"ordered", "amountorder", "pricesale", "pricetotsale", "pricetotsaleincl",
                                     "taxamountsale", "saletotalin", "saletotalinincl", "totalsalevatamount"};
// What a bill charges: the ordered quantities and unit prices, the billed share of the totals.
constexpr TDocumentSide kBilledSide{"billed", "amountorder", "pricesale", "pricetotbilled", "pricetotbilledincl",
                                    "taxamountbilled", "pricetotbilled", "pricetotbilledincl", "totalbilledvatamount"};
// clang-format on

// What the header table holds about a document.
enum class TStoredDocument { Missing, Placeholder, Document };
TStoredDocument FindStoredDocument(THostContext& AHost, int64_t AID);
// A new instance of AModule with the stored document AID loaded. Null, with "there is no sales
// document with id AID" written to AErr, when the header table holds no such document (none, or a
// placeholder) or the instance cannot load it.
IntfPtr<IZOKSalesItem> LoadStoredDocument(THostContext& AHost, TSalesModuleAccess& AModule, int64_t AID,
                                          std::ostream& AErr);
// The caption of the sales phase APhaseID; empty for none (0 or less) and for a phase the table
// does not hold.
std::string PhaseCaption(THostContext& AHost, int64_t APhaseID);

// A position of a document that its tree does not reach from the top: its parent is missing,
// belongs to another document, or its parent chain runs in a loop. Only the position where the
// chain breaks is listed; Below counts the positions cut off beneath it.
struct TCutOffPosition {
  int64_t ID = 0;
  int64_t SalesID = 0;
  int64_t ParentID = 0;
  std::string Title;
  std::string Reason;  // "parent position 9 does not exist", ...
  int64_t Below = 0;
};
// The cut-off positions of document ASalesID (all documents when 0), by document and id.
std::vector<TCutOffPosition> CutOffPositions(THostContext& AHost, int64_t ASalesID);

// A placeholder header removed because it was abandoned, with the number it carried.
struct TRemovedPlaceholder {
  int64_t ID = 0;
  std::string Number;  // empty when it had none
  bool NumberGivenBack = false;
};
// Removes the abandoned placeholders (no positions, untouched for kAbandonedAfterDays) of document
// AID (all when 0) and gives their numbers back to the order number circle, in one unit of work.
std::vector<TRemovedPlaceholder> RemoveAbandonedPlaceholders(THostContext& AHost, int64_t AID);

// The document (in calc's output format) as an indented tree of positions (number, description,
// amount, unit price, totals excl. and incl. VAT) with the header totals and the VAT per rate. A
// bill shows what it charges (kBilledSide) under its number in the bill administration when
// ADocument carries its "bill" (see AddBillsToJson).
void PrintDocument(const TOrderedJson& ADocument, std::ostream& AOut);
// Adds to ADocument (DocumentToJson's form) what the bill administration knows: for an order its
// "bills" (id, number, document, date, due date, amounts, paid state; only when it has any), for a
// bill document its "bill" with the order it belongs to.
void AddBillsToJson(THostContext& AHost, TOrderedJson& ADocument);
// The bills of an order and what is billed of each of its positions, below PrintDocument's view;
// nothing for a document without bills.
void PrintBilledShares(const TOrderedJson& ADocument, std::ostream& AOut);

// The header's value of AField through its named value list (Null when none is loaded).
Variant HeaderValue(IZOKSalesItem& AInstance, const std::string& AField);
void SetHeaderValue(IZOKSalesItem& AInstance, const std::string& AField, const Variant& AValue);
// A position's value of AField through its details.
Variant PartValue(IOrderPart& APart, const std::string& AField);
void SetPartValue(IOrderPart& APart, const std::string& AField, const Variant& AValue);

}  // namespace qx::app
