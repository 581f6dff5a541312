/*
 * Fills the texts of the sales module that depend on the language. A language change first runs
 * the base module's part, then rebuilds the list of article sources and the pick-lists of the
 * field schemas, both from captions read through siLang. Pick-lists come from two places: the
 * visible fields of sales_sales, filtered by type, and the name tables below, whose positions are
 * the stored numbers. Both end up as value=caption text set on a schema field.
 */
#include <initializer_list>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/field_schema.h"
#include "host/order_exchange.h"
#include "host/services/article_source.h"
#include "host/zok_lang.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

namespace {

// An order part type a person adds from the article selection: its value, its enumeration name
// (the catalogue entry of its caption) and its icon in the global image list.
struct TArticleSourceRow {
  TOrderPartType OrderPartType;
  // Serves twice: as the key of the caption and, with the prefix ZOKSales., as the identifier of
  // the source. Changing it changes both.
  const char* Name;
  int32_t ImageIndex;
};

// Every order part type except optUnknown and optVirtualVATTotal, in ordinal order.
const TArticleSourceRow kArticleSources[] = {
    {optArticel, "optArticel", 89},
    {optShippingCoast, "optShippingCoast", 90},
    {optPaymentFee, "optPaymentFee", 91},
    {optDiscount, "optDiscount", 92},
    {optOrganisationalGroup, "optOrganisationalGroup", 93},
    {optSubTotal, "optSubTotal", 124},
    {optTextBlock, "optTextBlock", 170},
    {optArticleOption, "optArticleOption", 185},
};

// Enumeration value names in ordinal order; each is also the catalogue entry of its caption.
using TNames = std::initializer_list<const char*>;
// The position in the list becomes the value in the pick-list: spfNone is 0, spfBill is 2. A name
// inserted in the middle would give stored numbers a different caption, so the order has to follow
// the enumeration.
const TNames kSalesProcessesFunction = {"spfNone", "spfReportCRMDelivery", "spfBill", "spfScript", "spfReport"};
// Shared by two fields, the phase update of the function itself and the one for a paid bill.
const TNames kSalesPhaseUpdateMode = {"sumOnlyUp",     "sumOnlyDown",     "sumSameOrUp",
                                      "sumSameOrDown", "sumNotSameLevel", "sumAllways"};
const TNames kVATCalcMode = {"vcmVATExclIsBase", "vcmVATInclIsBase"};
// The host's article stock state: 0 booked back into stock, 1 no part in stock handling,
// 2 reserved, 3 booked out of stock.
const TNames kArticleStockState = {"astUnBooked", "astStockIrrelevant", "astReserved", "astBooked"};
const TNames kStockStateUpdateMode = {"ssumNoChange",         "ssumAllwaysBookBackStock", "ssumAllwaysReserveStock",
                                      "ssumAllwaysBookStock", "ssumReserveIfNotBooked",   "ssumBookBackIfNotBooked"};
const TNames kMenuViewLevel = {"spfmvlAuto", "spfmvlForceSmallWithText", "spfmvlForceBigWithText", "spfmvlForceSmall"};
const TNames kPriceDisplayMode = {"spdmAuto", "spdmInclUST", "spdmExclUST", "spdmUSTTotal", "spdmUSTDetail"};
const TNames kDateModifier = {"dmNone", "dmEndOfWeek", "dmEndOfMonth", "dmEndOfYear"};

constexpr const char* kFunctionsSchema = "sales_salesprocessfunctions";
constexpr const char* kSalesSchema = "sales_sales";
constexpr const char* kPositionsSchema = "sales_positions";

bool is_date_type(TQXFieldType AType) { return AType == ftDate || AType == ftDateTime || AType == ftTimeStamp; }

// Decides which fields are offered as a version counter. A type not listed here is left out of
// that pick-list.
bool is_numeric_type(TQXFieldType AType) {
  switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte: return true;
    default: return false;
  }
}

// Builds the pick-list text: "value=caption" lines separated by line breaks.
class TPickList {
 public:
  // Value and caption go in as they are, so neither may contain a line break. An entry holds at
  // least the equals sign, so the text is empty before the first one and at no later time.
  void Add(const std::string& AValue, const std::string& ACaption) {
    if (!FText.empty()) FText += '\n';
    FText += AValue + "=" + ACaption;
  }
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

}  // namespace

// The base call has to come first, because both fill methods read their captions through siLang.
// They store finished text, which is why a new language means filling everything again.
void TdmZOKSalesMain::SetLanguage(const std::string& ALanguage) {
  TPluginBaseDataModule::SetLanguage(ALanguage);
  FillArticleSources();
  FillFieldPickLists();
}

void TdmZOKSalesMain::FillArticleSources() {
  // Clearing first keeps a second language change from adding the eight sources once more.
  QXArticleSourceClient->ClearSources();
  for (const auto& row : kArticleSources)
    QXArticleSourceClient->AddSource(siLang->GetText(row.Name), std::string("ZOKSales.") + row.Name, row.OrderPartType,
                                     row.ImageIndex);
}

void TdmZOKSalesMain::FillFieldPickLists() {
  IDBFieldSchema* schema = GetDBFieldSchema();
  auto text = [this](const char* AIdent) { return siLang->GetText(AIdent); };

  // Fetched once and used by the field lists below. Without this schema there is nothing to choose
  // from, so the method stops before any pick-list is set.
  IntfPtr<IDBFieldSchemaItem> sales = schema->GetSchemaByName(kSalesSchema, true);
  if (!sales) throw Exception(std::string("TdmZOKSalesMain.SetLanguage: the schema ") + kSalesSchema + " is missing");

  // The visible fields of sales_sales that pass AFilter, as "name=caption" lines after AFirstLine.
  auto sales_fields = [&](const std::string& AFirstLine, auto AFilter) {
    // The first line has an empty value and stands for no field chosen, so the list has an entry
    // even when no field passes the filter. The others follow in schema order.
    TPickList list;
    list.Add("", AFirstLine);
    for (int32_t i = 0; i < sales->Get_FieldCount(); ++i) {
      IntfPtr<IDBFieldSchemaField> field = sales->Get_Field(i);
      if (field && field->Get_IsVisible() && AFilter(*field)) list.Add(field->Get_FieldName(), field->Get_Caption());
    }
    return list.Text();
  };
  auto date_fields = [](IDBFieldSchemaField& f) { return is_date_type(f.Get_FieldType()); };
  // Both conditions count: the field must be a reference, and it must point to the schema with
  // exactly this spelling.
  auto address_fields = [](IDBFieldSchemaField& f) {
    return f.Get_IsReferenceField() && f.Get_ReferenceSchemaName() == "adresses";
  };
  auto numeric_fields = [](IDBFieldSchemaField& f) { return is_numeric_type(f.Get_FieldType()); };
  // The values of an enumeration: "ordinal=caption of its name".
  auto enumeration = [&](TNames ANames) {
    // Numbers the names from 0. For kVATCalcMode this gives two lines, 0= with the caption of
    // vcmVATExclIsBase and 1= with that of vcmVATInclIsBase.
    TPickList list;
    int ordinal = 0;
    for (const char* name : ANames) list.Add(std::to_string(ordinal++), text(name));
    return list.Text();
  };
  auto set = [&](const char* ASchemaName, const char* AFieldName, const std::string& AText) {
    schema->SetFieldListData(ASchemaName, AFieldName, AText, true);
  };

  // Built once, since the executed date and the valid-to date offer the same fields under the same
  // first line.
  const std::string dates = sales_fields(text("IDS_FLDNOSET"), date_fields);
  set(kFunctionsSchema, "field_executeddate", dates);
  set(kFunctionsSchema, "field_validtofield", dates);
  set(kFunctionsSchema, "field_deliveryaddress", sales_fields(text("IDS_FLDNOSETDLV"), address_fields));
  set(kFunctionsSchema, "field_correspaddress", sales_fields(text("IDS_FLDNOSETCRA"), address_fields));
  set(kFunctionsSchema, "field_custaccaddress", sales_fields(text("IDS_FLDNOSETCA"), address_fields));
  set(kFunctionsSchema, "field_versioncounter", sales_fields(text("IDS_FLDNOCNTR"), numeric_fields));
  set(kFunctionsSchema, "processfunction", enumeration(kSalesProcessesFunction));
  set(kFunctionsSchema, "salesphaseupdatemode", enumeration(kSalesPhaseUpdateMode));
  set(kFunctionsSchema, "billpayedsalesphaseupdatemode", enumeration(kSalesPhaseUpdateMode));
  set(kSalesSchema, "ustcalctype", enumeration(kVATCalcMode));
  set(kPositionsSchema, "stockstateid", enumeration(kArticleStockState));
  set(kSalesSchema, "stockstateid", enumeration(kArticleStockState));
  set(kFunctionsSchema, "stockstateupdatemodeid", enumeration(kStockStateUpdateMode));
  set(kFunctionsSchema, "menuviewlevel", enumeration(kMenuViewLevel));

  // These captions have keys of their own, so the numbers are written out: 0 without a decision, 1
  // positive, 2 negative.
  TPickList success_states;
  success_states.Add("0", text("IDS_STATENT"));
  success_states.Add("1", text("IDS_STATEYES"));
  success_states.Add("2", text("IDS_STATENO"));
  set(kSalesSchema, "offersuccessstate", success_states.Text());

  set(kPositionsSchema, "pricedisplaymode", enumeration(kPriceDisplayMode));
  set(kFunctionsSchema, "field_validtomodifier", enumeration(kDateModifier));
}

}  // namespace qx
