#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/client_sql.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/services/article_source.h"
#include "host/services/sql_delete_notify.h"
#include "support/sales_services_test_host.h"

namespace qx {
namespace {

// Cuts each wide character down to one char, which is enough for the ASCII table and field names
// used here. A null pointer gives an empty string.
std::string narrow(const wchar_t* AText) {
  std::string out;
  for (; AText && *AText; ++AText) out += static_cast<char>(*AText);
  return out;
}

// A delete notification of one table in one phase that records what the handler asks of it.
class TRecordingDeleteNotify : public TInterfacedObject<IQXSQLDeleteNotify> {
 public:
  // The UIDs double as the deleted rows: their number is the row count, and without any the
  // handler has nothing to read.
  TRecordingDeleteNotify(std::string ATable, bool ADeclaring, std::vector<std::string> AUIDs = {})
      : FTable(std::move(ATable)), FDeclaring(ADeclaring), FUIDs(std::move(AUIDs)) {}
  bool Get_IsTable(const wchar_t* ATableName) override { return narrow(ATableName) == FTable; }
  bool Get_IsDeclaring() override { return FDeclaring; }
  void Do_Acknowledge() override { Calls.push_back("acknowledge"); }
  void Do_AddDependentTable(const wchar_t* ATableName, const wchar_t* ALinkFieldName) override {
    Calls.push_back(narrow(ATableName) + "." + narrow(ALinkFieldName));
  }
  int32_t Get_RowCount() override { return static_cast<int32_t>(FUIDs.size()); }
  // Returns the UID whichever field is asked for, so the logged field name is what proves that the
  // right one was read. An index past the end throws through at().
  TStringData Get_RowValue(int32_t AIndex, const wchar_t* AFieldName) override {
    Calls.push_back("read " + narrow(AFieldName));
    return StrToStringData(FUIDs.at(static_cast<size_t>(AIndex)));
  }
  // One list for all kinds of calls, so a test can check the order between declaring tables and
  // reading rows.
  std::vector<std::string> Calls;

 private:
  std::string FTable;
  bool FDeclaring;
  std::vector<std::string> FUIDs;
};

class SalesDeleteNotifyTest : public ::testing::Test {
 protected:
  std::vector<std::string> Handle(const std::string& ATable, bool ADeclaring, std::vector<std::string> AUIDs = {}) {
    // The event is released when this function returns, so the calls are handed back as a copy.
    IntfPtr<TRecordingDeleteNotify> event(new TRecordingDeleteNotify(ATable, ADeclaring, std::move(AUIDs)));
    Host.Module().QXSQLDeleteNotifyListenerExecute(Host.Module().QXSQLDeleteNotifyListener, event.get());
    return event->Calls;
  }
  // Nothing resets the recorded calls, so the result covers everything since the test began.
  std::vector<std::string> StockNotices() {
    std::vector<std::string> uids;
    for (const auto& call : Host.Module().QXArticleSourceClient->CallsOf("NotifyLinkedStockItemDeleted"))
      uids.push_back(VarToStr(call.Args.ValueByName("PositionUID")));
    return uids;
  }
  int64_t Rows(const std::string& ATable) { return Host.Count("SELECT COUNT(*) FROM " + ATable); }
  // Deletes row AID of ASchema through a record set, as a storage does.
  void DeleteThroughRecordSet(const std::string& ASchema, int64_t AID) {
    TQXRecordSet set(nullptr);
    set.SetSchemaName(ASchema);
    set.GetFilters()->AddFilter("id", Variant(static_cast<long long>(AID)));
    set.Open();
    // A failing ASSERT returns from the enclosing function, which GoogleTest allows only where the
    // return type is void. It also keeps DeleteRecord from running on an empty set.
    ASSERT_EQ(set.GetRecordCount(), 1);
    set.DeleteRecord(0, false, -1);
  }
  // A parent id of 0 puts the position at the top level of its document.
  int64_t Position(int64_t ASalesID, int64_t AParentID, const char* AUID) {
    return Host.Insert("sales_positions", {{"salesid", Variant(static_cast<long long>(ASalesID))},
                                           {"parentposid", Variant(static_cast<long long>(AParentID))},
                                           {"globalrecuid", Variant(std::string(AUID))}});
  }

  test::TSalesServicesTestHost Host;
};

TEST_F(SalesDeleteNotifyTest, EachTableDeclaresItsDependentTablesInOrderWhileDeclaring) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"sales_sales",
       {"sales_positions.salesid", "sales_salesdetailrecords.salesid", "sales_sales.parentsalesid",
        "fibu_bookings.salesid"}},
      {"sales_pos", {"sales_pos.parentposid", "workload_workload.salespositionid", "read globalrecuid"}},
      {"crm_salesopyprocesses", {"sales_salesprocessfunctions.salesopyprocessid"}},
      {"articles", {}},
  };
  for (const auto& [table, expected] : cases) {
    // Only sales_pos gets a row, since its branch alone reads one. Its expected list ends with the
    // read, so the tables must be declared first.
    EXPECT_EQ(Handle(table, true, table == "sales_pos" ? std::vector<std::string>{"{P1}"} : std::vector<std::string>{}),
              expected)
        << table;
    // The other phase only acknowledges; a table the module does not know is left alone.
    EXPECT_EQ(Handle(table, false),
              table == "articles" ? std::vector<std::string>{} : std::vector<std::string>{"acknowledge"})
        << table;
  }
  // One notice after the whole loop shows that neither the other tables nor the acknowledging
  // phase sends any.
  EXPECT_EQ(StockNotices(), std::vector<std::string>{"{P1}"});
}

TEST_F(SalesDeleteNotifyTest, DeletingAnOrderTakesItsTreeDetailsBillsAndBookingsAndNothingElse) {
  const int64_t order = Host.Insert("sales_sales", {{"title", Variant("order")}});
  const int64_t other = Host.Insert("sales_sales", {{"title", Variant("other")}});
  // Linked to the order only through parentsalesid. Its position "{B}" must therefore go by two
  // steps, from order to bill and from bill to position.
  const int64_t bill = Host.Insert("sales_sales", {{"parentsalesid", Variant(static_cast<long long>(order))}});
  const int64_t group = Position(order, 0, "{G}");
  const int64_t child = Position(order, group, "{C}");
  Position(bill, 0, "{B}");
  const int64_t kept = Position(other, 0, "{K}");
  Host.Insert("workload_workload", {{"salespositionid", Variant(static_cast<long long>(child))}});
  // The counterpart that must survive: it belongs to the position of the other order, and the
  // bookings below have such a pair as well.
  Host.Insert("workload_workload", {{"salespositionid", Variant(static_cast<long long>(kept))}});
  Host.Insert("sales_salesdetailrecords", {{"salesid", Variant(static_cast<long long>(order))}});
  Host.Insert("fibu_bookings", {{"salesid", Variant(static_cast<long long>(order))}});
  Host.Insert("fibu_bookings", {{"salesid", Variant(static_cast<long long>(other))}});

  DeleteThroughRecordSet("sales_sales", order);

  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM sales_sales WHERE id IN (" + std::to_string(order) + ", " +
                       std::to_string(bill) + ")"),
            0);
  // Selects an id, not a count, so this compares the surviving row itself. The next line proves
  // that it is the only one.
  EXPECT_EQ(Host.Count("SELECT id FROM sales_pos"), kept) << "only the other order's position is left";
  EXPECT_EQ(Rows("sales_pos"), 1);
  EXPECT_EQ(Rows("workload_workload"), 1);
  EXPECT_EQ(Rows("sales_salesdetailrecords"), 0);
  EXPECT_EQ(Host.Count("SELECT salesid FROM fibu_bookings"), other);
  EXPECT_EQ(Rows("fibu_bookings"), 1);
  std::vector<std::string> notices = StockNotices();
  // Sorted because the test does not fix the order in which the deleted positions are reported.
  std::sort(notices.begin(), notices.end());
  EXPECT_EQ(notices, (std::vector<std::string>{"{B}", "{C}", "{G}"}));
}

TEST_F(SalesDeleteNotifyTest, DeletingAPositionTakesADeepSubTreeWithoutRecursion) {
  const int64_t order = Host.Insert("sales_sales", {{"title", Variant("order")}});
  const int64_t top = Position(order, 0, "{TOP}");
  int64_t parent = top;
  // Each position becomes the parent of the next, giving a chain of 3000 below the top one. A
  // deletion that called itself once per level would nest just as deep.
  for (int level = 0; level < 3000; ++level) parent = Position(order, parent, "{DEEP}");
  // Hangs on the deepest position, so it disappears only if the deletion gets to the end of the
  // chain.
  Host.Insert("workload_workload", {{"salespositionid", Variant(static_cast<long long>(parent))}});
  const int64_t sibling = Position(order, 0, "{SIBLING}");

  // Deletes by a filtered command, where the other tests use a record set, so the dependents must
  // be followed on this path too.
  TClientSQL sql(nullptr);
  sql.SetSchemaName("sales_positions");
  sql.SetCommandKind(csqlDelete);
  sql.GetFilters()->AddFilter("id", Variant(static_cast<long long>(top)));
  sql.ExecuteSQL();

  EXPECT_EQ(Host.Count("SELECT id FROM sales_pos"), sibling);
  EXPECT_EQ(Rows("sales_pos"), 1);
  EXPECT_EQ(Rows("workload_workload"), 0);
  // The top position and its 3000 descendants make 3001 notices, one for each deleted row.
  EXPECT_EQ(Host.Module().QXArticleSourceClient->CallCount("NotifyLinkedStockItemDeleted"), 3001);
  EXPECT_EQ(Rows("sales_sales"), 2) << "the seeded template and the order stay";
}

TEST_F(SalesDeleteNotifyTest, DeletingASalesProcessTakesItsFunctions) {
  const int64_t process = Host.Insert("crm_salesopyprocesses", {{"descr", Variant("Reparatur")}});
  // Counted before the two inserts, so the test holds whatever rows the table starts with.
  const int64_t before = Rows("sales_salesprocessfunctions");
  Host.Insert("sales_salesprocessfunctions", {{"salesopyprocessid", Variant(static_cast<long long>(process))}});
  Host.Insert("sales_salesprocessfunctions", {{"salesopyprocessid", Variant(static_cast<long long>(process))}});
  DeleteThroughRecordSet("crm_salesopyprocesses", process);
  EXPECT_EQ(Rows("sales_salesprocessfunctions"), before);
}

TEST_F(SalesDeleteNotifyTest, AListenerThatRaisesLeavesEverythingAsItWas) {
  const int64_t order = Host.Insert("sales_sales", {{"title", Variant("order")}});
  Position(order, 0, "{P}");
  TQXSQLDeleteNotifyListener refusing(nullptr, nullptr);
  // Stays silent while tables are being declared and throws only in the later phase, for the
  // positions. By then the deletion of the order is under way, so the two counts below show that
  // no part of it remains.
  refusing.SetOnExecute([](TQXSQLDeleteNotifyListener*, IQXSQLDeleteNotify* AEvent) {
    if (AEvent->Get_IsTable(L"sales_positions") && !AEvent->Get_IsDeclaring()) throw Exception("refused");
  });
  EXPECT_THROW(DeleteThroughRecordSet("sales_sales", order), Exception);
  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM sales_sales WHERE id = " + std::to_string(order)), 1);
  EXPECT_EQ(Host.Count("SELECT COUNT(*) FROM sales_pos WHERE salesid = " + std::to_string(order)), 1);
}

}  // namespace
}  // namespace qx
