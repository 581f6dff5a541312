#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/export.h"
#include "host/services/reporting.h"

namespace qx {

class THostContext;
class TQXRecordSet;

// Runs the report query AQuery: asks AFilter (when set) to restrict it, then opens the rows of the
// query's schema that match the conditions the filter added to the schema's entry in the field
// schema, in key order. Those conditions are taken off the entry again, also when the filter or
// the query fails, so that every query starts unrestricted; one query collects at a time, and the
// filter runs holding AHost's database (it may read it; other threads' queries wait). Raises
// EDatabaseError for an unknown schema or a condition on an unknown field; the filter's errors
// pass on.
QXHOST_API std::unique_ptr<TQXRecordSet> RunReportQuery(THostContext& AHost, IReportItemQueryItem* AQuery,
                                                        const TReportQueryFilter& AFilter);

// The host's report printer for sales documents: writes the stored document ASalesID of
// "sales_sales" as one self-contained HTML file (header, the positions as a tree with amount, unit
// price and totals, the document's totals and the VAT per rate) in the language ALanguage
// ("German", "English", ...; German for others) into AHost's output folder, and answers the file's
// path. The file is named after the report, the document and a running number, so earlier reports
// stay. Raises Exception when there is no such document or the file cannot be written.
//
// A report printed for a plug-in (AFilter set: the custom filter of the reporting plug-in or bill
// client it belongs to) also runs its queries through RunReportQuery: "Company" on "adresses" (the
// name of its first row is printed as the company) and, for a bill, "ParentOrder" on "sales_sales"
// with data name "ParentOrderBill" (the numbers of its rows, at most ten, are printed as the order
// the bill belongs to). Unrestricted, a query gives every row of its table, as a report template
// would. A report printed for no plug-in runs no queries.
QXHOST_API std::string WriteSalesReportHTML(THostContext& AHost, int64_t ASalesID, const std::string& ACaption,
                                            const std::string& ALanguage, const TReportQueryFilter& AFilter = {});

// Prints the report ACaption of document ASalesID with WriteSalesReportHTML, keeps the file with
// the document administration and links it to the document as a resource "ORDER". Answers the
// file's path.
QXHOST_API std::string PrintSalesReport(THostContext& AHost, int64_t ASalesID, const std::string& ACaption,
                                        const std::string& AReportIdent);

}  // namespace qx
