/*
 * Checks the VAT service as a module sees it, through the client plug-in and over the seeded rates
 * of a fresh in-memory database.
 */
#include <gtest/gtest.h>

#include "host_context.h"
#include "services/fibu_stand_in.h"

namespace qx {
namespace {

TEST(FibuService, AnswersVATRatesAndCaptionsFromItsTable) {
  THostContext context(":memory:");
  context.CreateOrUpgradeDatabase(true);
  TFibuPlugin client(nullptr, nullptr);
  // Asked before the registration on purpose: the same client must find the service afterwards, so
  // a miss may not be remembered.
  EXPECT_FALSE(client.GetFibu());
  RegisterFibuService(context);
  IntfPtr<IExtFuncPluginFibu> fibu = client.GetFibu();
  ASSERT_TRUE(fibu);
  struct TRow {
    int64_t ID;
    double Rate;
    const char* Caption;
  };
  // IDs 9 and -1 have no row and give rate 0 with an empty caption; ID 3 is a real rate of 0 and
  // has one.
  const TRow rows[] = {{1, 19, "19 %"}, {2, 7, "7 %"}, {3, 0, "0 %"}, {9, 0, ""}, {-1, 0, ""}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.ID);
    EXPECT_EQ(fibu->Get_VATRate(row.ID), row.Rate);
    EXPECT_EQ(StringDataToStr(fibu->Get_VATRateCaption(row.ID, true, false)), row.Caption);
  }
  EXPECT_EQ(fibu->Get_VATRateIDByRate(19, true, true), 1);
  EXPECT_EQ(fibu->Get_VATRateIDByRate(7, true, true), 2);
  EXPECT_EQ(fibu->Get_VATRateIDByRate(16, true, true), -1);
}

}  // namespace
}  // namespace qx
