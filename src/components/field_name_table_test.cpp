/*
 * Checks the process-wide name table through its static functions, first from one thread and then
 * from four at once. Interned names outlive the test that added them, so the expectations compare
 * identities with each other and never with fixed numbers.
 */
#include "components/field_name_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qx {
namespace {

TEST(FieldNameTable, NamesDifferingInCaseShareOneIdentity) {
  TFieldNameID id = TFieldNameTable::Intern("PriceTotIncl");
  EXPECT_EQ(TFieldNameTable::Intern("pricetotincl"), id);
  EXPECT_EQ(TFieldNameTable::Find("PRICETOTINCL"), id);
  EXPECT_EQ(TFieldNameTable::Name(id), "PriceTotIncl") << "the first spelling is kept";
  EXPECT_NE(TFieldNameTable::Intern("pricetotincl_lc"), id);
  EXPECT_EQ(TFieldNameTable::Find("never-interned-name"), kNoFieldName);
  EXPECT_EQ(TFieldNameTable::Name(kNoFieldName), "");
}

TEST(FieldNameTable, ThreadsInterningTheSameNamesAgree) {
  constexpr int kNames = 3000;
  std::vector<std::vector<TFieldNameID>> ids(4, std::vector<TFieldNameID>(kNames));
  std::vector<std::thread> threads;
  // Each thread writes only its own presized row of ids, which leaves the table as the state they
  // contend for.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) ids[t][i] = TFieldNameTable::Intern("thread_field_" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(ids[t], ids[0]);
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(TFieldNameTable::Name(ids[0][i]), "thread_field_" + std::to_string(i));
}

}  // namespace
}  // namespace qx
