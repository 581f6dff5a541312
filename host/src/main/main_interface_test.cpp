/*
 * Tests the main interface the way a module sees it: the host side is set up on the TMainInterface
 * object, and the answers are read through an IMainInterface reference to that object. Each test
 * builds its own instance without a host context, so there is no schema and the values start at
 * their defaults. Small counted classes stand in for category sets and data records.
 */
#include "main/main_interface.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx {
namespace {

class TTestCategorySet : public TInterfacedObject<IQXFieldCategorySet> {
 public:
  explicit TTestCategorySet(std::string AIdentifier) : FIdentifier(std::move(AIdentifier)) {}
  std::string Get_Identifier() override { return FIdentifier; }
  IntfPtr<IQXFieldCategoryList> Get_Categories() override { return nullptr; }

 private:
  std::string FIdentifier;
};

// Adds nothing to the base: the tests need just its address and its reference count.
class TTestRecord : public TInterfacedObject<IInterface> {};

// Calls through this reference use the default arguments declared in IMainInterface, not those of
// the class.
IMainInterface& AsInterface(TMainInterface& AMain) { return AMain; }

TEST(TMainInterface, StartParametersThroughTheInterface) {
  TMainInterface main;
  IMainInterface& intf = AsInterface(main);
  EXPECT_EQ(intf.Get_StartParamIndex("SYNCDB"), -1);
  main.StartParameters().Add("RECALC_SUBSCRIPTIONS=CHILDBILLS");
  main.StartParameters().Add("SYNCDB");
  EXPECT_GE(intf.Get_StartParamIndex("SYNCDB"), 0);
  EXPECT_EQ(intf.Get_StartParamValue("RECALC_SUBSCRIPTIONS"), "CHILDBILLS");
  // A parameter without a value and a missing one both read as empty; Get_StartParamIndex tells
  // them apart, with -1 for the missing one.
  EXPECT_EQ(intf.Get_StartParamValue("SYNCDB"), "");
  EXPECT_EQ(intf.Get_StartParamValue("MISSING"), "");
}

TEST(TMainInterface, SystemScriptCallGetsACopyAndTheInterfaces) {
  TMainInterface main;
  IInterface* seen = nullptr;
  main.SystemScripts().RegisterMethod("Sales", "DoSalesAfterBillCreated", {"DIQXDataRecordEx", "DIQXDataRecordEx"},
                                      [&](TNamedVariantList& params, const TScriptInterfaceArgs& intfs) {
                                        // Writes into the list it receives; the check that the
                                        // caller's value 0 is still empty shows it was a copy.
                                        params.SetValue(0, Variant("changed"));
                                        // Takes the second pair passed, {1, bill}, and keeps a raw
                                        // pointer for comparing addresses.
                                        seen = intfs.at(1).second.get();
                                        return Variant(1);
                                      });
  IMainInterface& intf = AsInterface(main);
  IntfPtr<IInterface> order(new TTestRecord), bill(new TTestRecord);
  TNamedVariantList params;
  params.Add(Variant());
  params.Add(Variant());
  ASSERT_TRUE(intf.Do_FindSystemScriptMethod("Sales", "DoSalesAfterBillCreated"));
  EXPECT_EQ(intf.Do_RunSystemScriptMethod("Sales", "DoSalesAfterBillCreated", params, {{0, order}, {1, bill}}),
            Variant(1));
  EXPECT_TRUE(params.Value(0).IsEmpty());
  EXPECT_EQ(seen, bill.get());
  auto calls = main.SystemScripts().Calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].Interfaces.size(), 2u);
  EXPECT_EQ(calls[0].Interfaces[0].second, order.get());
  // _AddRef answers the new count: one for the variable order plus the one just added makes 2. A
  // reference kept by the call log would make it 3.
  EXPECT_EQ(order->_AddRef(), 2);  // the log took no reference
  // Gives back the reference added for the check; otherwise the record would never be freed.
  order->_Release();
  EXPECT_THROW(intf.Do_RunSystemScriptMethod("Sales", "Missing", params), Exception);
}

TEST(TMainInterface, ProgressStepsAreRecordedAndQuietRunsStayAvailable) {
  TMainInterface main;
  main.SetProgressDisplay(std::make_unique<TProgressDisplay>(nullptr, TProgressDisplay::pmQuiet));
  IMainInterface& intf = AsInterface(main);
  EXPECT_TRUE(intf.Get_ProgressAvailable());
  int32_t handle = intf.Do_OpenProgress("", 0, 0, true);
  // Starts as true so that the later check proves the step wrote false, rather than finding an
  // untouched value.
  bool abort = true;
  intf.Do_StepProgress(handle, 1, 2, "eins", &abort);
  // Leaves out the abort pointer, which covers the null case.
  intf.Do_StepProgress(handle, 2, 2, "zwei");
  intf.Do_CloseProgress(handle);
  EXPECT_FALSE(abort);
  auto records = main.Progress().Records();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].Steps.size(), 2u);
  EXPECT_EQ(records[0].Steps[1].Text, "zwei");
  EXPECT_TRUE(records[0].Closed);
  // Availability is a switch of its own: the quiet display above left it true, and just this call
  // turns it off.
  main.SetProgressAvailable(false);
  EXPECT_FALSE(intf.Get_ProgressAvailable());
}

TEST(TMainInterface, HostValuesDefaultAndCanBeSet) {
  TMainInterface main;
  IMainInterface& intf = AsInterface(main);
  EXPECT_FALSE(intf.Get_Connection());
  EXPECT_EQ(intf.Get_ApplicationKind(), 0);
  EXPECT_FALSE(intf.GetGlobalFullSlowSearch());
  EXPECT_EQ(intf.Get_SourceCopyCondition(), 0);
  EXPECT_EQ(intf.Get_CurrentUserID(), 0);
  EXPECT_EQ(intf.Get_DBFieldSchema(), nullptr);
  // No schema is set, so the lookup ends with an empty namespace instead of raising.
  EXPECT_EQ(intf.Get_TableScriptNamespace("sales_sales"), "");

  main.SetServerConnection(true, false);
  // A connection that exists but is inactive differs from having none, so both the pointer and
  // Get_Active are checked.
  ASSERT_TRUE(intf.Get_Connection());
  EXPECT_FALSE(intf.Get_Connection()->Get_Active());
  main.SetServerConnection(true, true);
  // Fetches the connection anew, since the second SetServerConnection put another object in place
  // of the first.
  EXPECT_TRUE(intf.Get_Connection()->Get_Active());
  main.SetApplicationKind(3);
  main.SetGlobalFullSlowSearch(true);
  main.SetSourceCopyCondition(2);
  main.SetCurrentUserID(42);
  EXPECT_EQ(intf.Get_ApplicationKind(), 3);
  EXPECT_TRUE(intf.GetGlobalFullSlowSearch());
  EXPECT_EQ(intf.Get_SourceCopyCondition(), 2);
  EXPECT_EQ(intf.Get_CurrentUserID(), 42);

  intf.Do_CopySourceDependentData("sales_sales", 5, 9, 0);
  ASSERT_EQ(main.SourceDataCopies().size(), 1u);
  // 5 is the source and 9 the new record; the request is recorded with its arguments and can be
  // read back.
  EXPECT_EQ(main.SourceDataCopies()[0].NewDBID, 9);
}

TEST(TMainInterface, FieldCategorySetsByIdentifier) {
  TMainInterface main;
  IMainInterface& intf = AsInterface(main);
  const std::string id = "{0710AC19-F11B-4B36-8758-4D6C22815CD7}";
  EXPECT_FALSE(intf.Get_FieldCategorySet(id));
  main.RegisterFieldCategorySet(IntfPtr<IQXFieldCategorySet>(new TTestCategorySet(id)));
  // The same identifier with its letters in lower case must find the set registered in upper case.
  auto set = intf.Get_FieldCategorySet("{0710ac19-f11b-4b36-8758-4d6c22815cd7}");
  ASSERT_TRUE(set);
  // Lower-casing applies to the map key alone; the set itself keeps the spelling it was built
  // with.
  EXPECT_EQ(set->Get_Identifier(), id);
  EXPECT_TRUE(main.UnregisterFieldCategorySet(id));
  EXPECT_FALSE(intf.Get_FieldCategorySet(id));
}

}  // namespace
}  // namespace qx
