/*
 * Checks the script registry through its public methods, with a fresh registry in each test. Small
 * methods, some without a body, are registered and then looked up, called or filtered by parameter
 * types. The tests fix that names ignore case, that an uncompiled script hides its methods, and
 * that the log keeps parameters as they were before the call.
 */
#include "main/system_script_registry.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx {
namespace {

const std::vector<std::string> kRecordInteger = {"DIQXDataRecordEx", "Integer"};

TEST(TSystemScriptRegistry, CallsRunTheMethodAndAreLogged) {
  TSystemScriptRegistry scripts;
  scripts.RegisterMethod("Sales", "DoSalesPostSave", {"DIQXDataRecordEx", "Integer", "String"},
                         [](TNamedVariantList& params, const TScriptInterfaceArgs&) {
                           // This writes to the caller's list, so the test expects 42 in params
                           // but still 0 in the log.
                           params.SetValue(1, Variant(42));  // a var parameter
                           return Variant(true);
                         });
  TNamedVariantList params;
  params.Add(Variant(7));
  params.Add(Variant(0));
  params.Add(Variant("pricetotal"));
  EXPECT_TRUE(scripts.HasMethod("sales", "dosalespostsave"));
  EXPECT_EQ(scripts.Call("Sales", "DoSalesPostSave", params), Variant(true));
  EXPECT_EQ(params.Value(1), Variant(42));

  auto calls = scripts.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Namespace, "Sales");
  EXPECT_EQ(calls[0].Method, "DoSalesPostSave");
  ASSERT_EQ(calls[0].Params.Count(), 3);
  EXPECT_EQ(calls[0].Params.Value(1), Variant(0));  // as passed in
  EXPECT_EQ(calls[0].Params.Value(2), Variant("pricetotal"));
}

TEST(TSystemScriptRegistry, MissingOrUncompiledMethodsAreNotFound) {
  TSystemScriptRegistry scripts;
  // No body is needed, since the calls in this test fail at the lookup.
  scripts.RegisterMethod("Sales", "DoFieldValueChanged", {"DIQXDataRecordEx", "Integer", "Integer", "Boolean"},
                         nullptr);
  TNamedVariantList params;
  EXPECT_FALSE(scripts.HasMethod("Sales", "NoSuchMethod"));
  EXPECT_FALSE(scripts.HasMethod("Bill", "DoFieldValueChanged"));
  EXPECT_FALSE(scripts.HasScript("Bill"));
  EXPECT_THROW(scripts.Call("Sales", "NoSuchMethod", params), Exception);

  // The script and its method stay registered; clearing the flag is enough to make the lookup
  // fail.
  scripts.SetCompiled("Sales", false);
  EXPECT_TRUE(scripts.HasScript("Sales"));
  EXPECT_FALSE(scripts.IsCompiled("Sales"));
  EXPECT_FALSE(scripts.HasMethod("Sales", "DoFieldValueChanged"));
  EXPECT_THROW(scripts.Call("Sales", "DoFieldValueChanged", params), Exception);
  // Both failed calls threw before anything was logged.
  EXPECT_TRUE(scripts.Calls().empty());
}

TEST(TSystemScriptRegistry, MethodNamesWithExactlyTheseParameterTypes) {
  TSystemScriptRegistry scripts;
  scripts.RegisterMethod("Sales", "MarkPaid", {"DIQXDataRecordEx", "Integer"}, nullptr);
  // The lower-case type names must still match kRecordInteger. This method is registered second
  // yet expected first, because the answer follows the lower-case names: "archive" sorts before
  // "markpaid".
  scripts.RegisterMethod("Sales", "Archive", {"diqxdatarecordex", "integer"}, nullptr);
  scripts.RegisterMethod("Sales", "TooMany", {"DIQXDataRecordEx", "Integer", "Integer"}, nullptr);
  scripts.RegisterMethod("Sales", "WrongType", {"DIQXDataRecordEx", "String"}, nullptr);
  scripts.RegisterMethod("Sales", "NoParams", {}, nullptr);
  EXPECT_EQ(scripts.MethodNamesWithParamTypes("Sales", kRecordInteger),
            (std::vector<std::string>{"Archive", "MarkPaid"}));
  EXPECT_TRUE(scripts.MethodNamesWithParamTypes("Other", kRecordInteger).empty());
  scripts.SetCompiled("Sales", false);
  EXPECT_TRUE(scripts.MethodNamesWithParamTypes("Sales", kRecordInteger).empty());
}

}  // namespace
}  // namespace qx
