#include "model/sales_item.h"

#include <gtest/gtest.h>

#include "host/datetime.h"
#include "support/model_test_host.h"
#include "support/position_entry.h"

namespace qx {
namespace {

using test::ArticleValues;
using test::Enter;
using test::TModelTestHost;

double Value(TCustomDBPersistentObject* AObject, const char* AName) {
  return AObject->GetValueByName(AName)->AsFloat();
}

// The header's own money fields (not the position totals) keep their local-currency twins at the
// document's exchange-rate date, also when only the date changes.
TEST(SalesItem, HeaderMoneyTwinsFollowANewExchangeRateDate) {
  TModelTestHost host;
  // A second rate of the US-Dollar (1 EUR = 1.25 USD) beside the seed's 1.08.
  const int64_t later = host.Insert(
      "currency_rates", {{"curid", Variant(2)}, {"ratedate", Variant(EncodeDate(2025, 1, 1))}, {"rate", 1.25}});
  auto order = host.NewOrder();
  order->GetValueByName("curid")->SetAsInt64(2);
  order->GetValueByName("currexdateid")->SetAsInt64(1);
  auto values = ArticleValues(1, 2, "price", 100);
  values.push_back({"pricebuy", Variant(60.0)});
  Enter(order->Positions(), optArticel, values);
  Enter(order->Positions(), optShippingCoast, ArticleValues(1, 1, "price", 10));
  ASSERT_DOUBLE_EQ(Value(order.get(), "profitoffer"), 90);
  ASSERT_NEAR(Value(order.get(), "profitoffer_lc"), 90 / 1.08, 1e-9);

  order->GetValueByName("currexdateid")->SetAsInt64(later);
  // The position totals' twins moved to the new rate; so do the header's own.
  EXPECT_NEAR(Value(order.get(), "saletotaloffer_lc"), 210 / 1.25, 0.006);
  struct TRow {
    const char* Field;
    double Value;
  };
  const TRow rows[] = {{"profitoffer", 90}, {"shippingtotalinoffer", 10}, {"shippingtotalinofferincl", 11.9}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Field);
    EXPECT_NEAR(Value(order.get(), row.Field), row.Value, 1e-9);
    EXPECT_NEAR(Value(order.get(), (std::string(row.Field) + "_lc").c_str()), row.Value / 1.25, 1e-9);
  }
}

}  // namespace
}  // namespace qx
