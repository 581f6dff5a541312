/*
 * Pins down how start parameters are split, found and replaced. Each test fills its own list
 * through the one-string form of Add and reads it back by name or index.
 */
#include "settings/start_parameters.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx {
namespace {

TEST(TStartParameters, LookupByNameAndValue) {
  TStartParameters params;
  params.Add("SYNCDB");
  params.Add("RECALC_SUBSCRIPTIONS=CHILDBILLS");
  // Only the first equals sign separates, so the value is "a=b".
  params.Add("FORMULA=a=b");
  params.Add("EMPTY=");

  // "syncdb" and "SYNC" must miss, which rules out matching by other case or by prefix. "SYNCDB",
  // "EMPTY" and "NOSUCH" all have the value "", so only the index tells given from missing.
  struct Row {
    const char* name;
    int index;
    const char* value;
  } rows[] = {
      {"SYNCDB", 0, ""},     {"syncdb", -1, ""}, {"RECALC_SUBSCRIPTIONS", 1, "CHILDBILLS"},
      {"FORMULA", 2, "a=b"}, {"EMPTY", 3, ""},   {"NOSUCH", -1, ""},
      {"SYNC", -1, ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(params.IndexOf(r.name), r.index) << r.name;
    EXPECT_EQ(params.ValueOf(r.name), r.value) << r.name;
  }
}

TEST(TStartParameters, AbsentWhenNotGiven) {
  TStartParameters params;
  EXPECT_EQ(params.IndexOf("SYNCDB"), -1);
  EXPECT_FALSE(params.Has("SYNCDB"));
  EXPECT_THROW(params.Name(0), EListError);
}

TEST(TStartParameters, ValueKeepsItsCaseAndALaterValueReplaces) {
  TStartParameters params;
  params.Add("RECALC_SUBSCRIPTIONS=childbills");
  EXPECT_NE(params.ValueOf("RECALC_SUBSCRIPTIONS"), "CHILDBILLS");
  params.Add("RECALC_SUBSCRIPTIONS=CHILDBILLS");
  // The second Add replaced the entry and did not append one.
  EXPECT_EQ(params.Count(), 1);
  EXPECT_EQ(params.ValueOf("RECALC_SUBSCRIPTIONS"), "CHILDBILLS");
}

TEST(TStartParameters, ParameterWithoutNameIsRejected) {
  TStartParameters params;
  // A name of blanks alone counts as empty, as "  =x" shows.
  for (const char* bad : {"", "=VALUE", "  =x"}) EXPECT_THROW(params.Add(std::string_view(bad)), Exception) << bad;
  EXPECT_EQ(params.Count(), 0);
}

}  // namespace
}  // namespace qx
