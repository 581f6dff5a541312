/*
 * Checks the details of a sales document at two levels: what the handler declares, and the JSON
 * answer built from it. Both tests start a host first, because the handler is found by table name
 * while the order module is loaded.
 */
#include "services/zok_rest_api_database_sales_table_detail_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rest/table_details.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

TEST(SalesRestDetailsTest, TheSalesTableDeclaresPositionsAndChildDocuments) {
  test::TSalesServicesTestHost host;
  // The upper-case name must find the handler registered for "sales_sales".
  auto handler = CreateDetailHandler("SALES_SALES");
  ASSERT_NE(handler, nullptr);
  std::vector<std::string> details;
  for (const TZOKRestAPITableDetail& d : handler->Details()) {
    // Joining the fields into one text lets a single comparison cover their values and the order
    // of declaration.
    details.push_back(d.DetailName + " " + d.TableReference + " " + d.LinkFieldName + " " + d.OrderFieldName);
    EXPECT_EQ(d.Handlers, nullptr);
    EXPECT_EQ(d.LastText, "");
  }
  EXPECT_EQ(details, (std::vector<std::string>{"sales_positions @table:sales_pos salesid posno",
                                               "child_sales @table:sales_sales parentsalesid salesnumber"}));
  // Being a detail of the sales table does not give the positions a handler of their own.
  EXPECT_EQ(CreateDetailHandler("sales_positions"), nullptr);
}

TEST(SalesRestDetailsTest, TheAnswerHoldsTheRecordAndItsDetailRowsInOrder) {
  test::TSalesServicesTestHost host;
  const int64_t order = host.Insert("sales_sales", {{"title", Variant("order")}});
  const auto id = [](int64_t AID) { return Variant(static_cast<long long>(AID)); };
  // Positions and bills are inserted in descending order, so rows returned in insertion order
  // would fail the checks below.
  host.Insert("sales_positions", {{"salesid", id(order)}, {"posno", Variant("2")}, {"descr", Variant("second")}});
  host.Insert("sales_positions", {{"salesid", id(order)}, {"posno", Variant("1")}, {"descr", Variant("first")}});
  host.Insert("sales_sales", {{"parentsalesid", id(order)}, {"salesnumber", Variant("R2")}});
  host.Insert("sales_sales", {{"parentsalesid", id(order)}, {"salesnumber", Variant("R1")}});

  const nlohmann::ordered_json answer = AnswerTableDetails(host.Context(), "sales_sales", order);
  EXPECT_EQ(answer["record"]["title"], "order");
  std::vector<std::string> positions, bills;
  for (const auto& row : answer["details"]["sales_positions"]) positions.push_back(row["descr"]);
  for (const auto& row : answer["details"]["child_sales"]) bills.push_back(row["salesnumber"]);
  EXPECT_EQ(positions, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(bills, (std::vector<std::string>{"R1", "R2"}));
  // An unknown id answers null, not a record with empty details.
  EXPECT_TRUE(AnswerTableDetails(host.Context(), "sales_sales", 999999).is_null());
}

}  // namespace
}  // namespace qx
