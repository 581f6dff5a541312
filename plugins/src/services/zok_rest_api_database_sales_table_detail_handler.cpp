/*
 * Declares the rows that belong to a sales record, giving the table, link field and sort field of
 * each detail.
 */
#include "services/zok_rest_api_database_sales_table_detail_handler.h"

namespace qx {

void TZOKRestAPIDatabaseSalesTableDetailHandler::InitDetails() {
  TZOKRestAPIDatabaseCustomTableDetailHandler::InitDetails();
  AddDetail("sales_positions", "@table:sales_pos", "salesid", "posno", nullptr, "");
  AddDetail("child_sales", "@table:sales_sales", "parentsalesid", "salesnumber", nullptr, "");
}

}  // namespace qx
