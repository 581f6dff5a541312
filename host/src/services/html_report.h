#pragma once

#include <cstdint>
#include <string>

#include "host/export.h"

namespace qx {

class THostContext;

// The host's report printer for sales documents: writes the stored document ASalesID of
// "sales_sales" as one self-contained HTML file (header, the positions as a tree with amount, unit
// price and totals, the document's totals and the VAT per rate) in the language ALanguage
// ("German", "English", ...; German for others) into AHost's output folder, and answers the file's
// path. The file is named after the report, the document and a running number, so earlier reports
// stay. Raises Exception when there is no such document or the file cannot be written.
QXHOST_API std::string WriteSalesReportHTML(THostContext& AHost, int64_t ASalesID, const std::string& ACaption,
                                            const std::string& ALanguage);

// Prints the report ACaption of document ASalesID with WriteSalesReportHTML, keeps the file with
// the document administration and links it to the document as a resource "ORDER". Answers the
// file's path.
QXHOST_API std::string PrintSalesReport(THostContext& AHost, int64_t ASalesID, const std::string& ACaption,
                                        const std::string& AReportIdent);

}  // namespace qx
