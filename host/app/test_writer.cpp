#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/services/bill_client.h"
#include "host/string_data.h"
#include "host/transaction.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

constexpr const char* kTemplateCaption = "Standardauftrag";
// The seeded bill function of the order process.
constexpr const char* kBillFunction = "{AC641AAB-E7EA-496E-A36D-6A3E8538944B}";
// Where the bill writer notes the numbers of the bills it deleted, one row each.
constexpr const char* kDeletedBillsSection = "qxhost test-writer";
constexpr const char* kDeletedBillsKey = "deleted bill number";
// The seeded VAT rates: 19 %, 7 % and 0 %.
constexpr int64_t kVATRateIDs[] = {1, 2, 3};

class TWriter {
 public:
  TWriter(THostContext& AHost, TSalesModuleAccess& AModule, uint64_t ASeed)
      : FHost(AHost),
        FModule(AModule),
        FRandom(ASeed),
        FProcess(AModule.OrderProcessID()),
        FTemplate(AModule.Sales().Get_SalesTemplateIDByCaption(kTemplateCaption)) {}

  // One step, chosen at random: a new order, an order from the template, an edit of a stored
  // order, a new order deleted after its save, a new order deleted unsaved.
  void Step() {
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2: new_order(false); break;
      case 3: from_template(); break;
      case 4:
      case 5:
      case 6: edit_order(); break;
      case 7:
      case 8: new_order(true); break;
      default: abandoned_on_purpose(); break;
    }
  }

 private:
  int pick(int AFrom, int ATo) { return std::uniform_int_distribution<int>(AFrom, ATo)(FRandom); }

  void add_article(IOrderPart& AParent) {
    IntfPtr<IOrderPart> part = AParent.Get_Childs()->Do_Add();
    part->Set_OrderPartType(optArticel);
    part->Set_Title(StrToStringData("Artikel " + std::to_string(pick(1, 999))));
    part->Set_VATRateID(kVATRateIDs[pick(0, 2)]);
    part->Set_AmountFactor(1);
    part->Set_AmountFactorOrdered(1);
    const double amount = pick(1, 20);
    part->Set_Amount(amount);
    part->Set_AmountOrdered(amount);
    part->Set_PcsPriceExcl(pick(100, 99999) / 100.0);
  }

  void add_positions(IOrderPart& ARoot) {
    const int articles = pick(1, 4);
    for (int i = 0; i < articles; ++i) add_article(ARoot);
    if (pick(0, 2) == 0) {
      IntfPtr<IOrderPart> group = ARoot.Get_Childs()->Do_Add();
      group->Set_OrderPartType(optOrganisationalGroup);
      group->Set_Title(StrToStringData("Gruppe"));
      for (int i = pick(1, 3); i > 0; --i) add_article(*group);
    }
    if (pick(0, 3) == 0) {
      IntfPtr<IOrderPart> discount = ARoot.Get_Childs()->Do_Add();
      discount->Set_OrderPartType(optDiscount);
      discount->Set_Title(StrToStringData("Rabatt"));
      discount->Set_Amount(-pick(1, 10));
      discount->Set_AmountOrdered(discount->Get_Amount());
    }
  }

  void new_order(bool ADeleteAfterSave) {
    IntfPtr<IZOKSalesItem> writer = FModule.NewInstance();
    if (writer->Do_CreateNew(FProcess) <= 0) throw Exception("the order module made no document");
    SetHeaderValue(*writer, "taxrateid", Variant(0));
    add_positions(*writer->Get_OrderPositions());
    if (!writer->Do_Save()) throw Exception("the order was not saved");
    if (ADeleteAfterSave) writer->Do_Delete();
  }

  void from_template() {
    if (FTemplate <= 0) return new_order(false);
    IntfPtr<IZOKSalesItem> writer = FModule.NewInstance();
    if (writer->Do_CreateByTemplate(FTemplate) <= 0)
      throw Exception("the order module made no order from the template");
    SetHeaderValue(*writer, "taxrateid", Variant(0));
    add_positions(*writer->Get_OrderPositions());
    if (!writer->Do_Save()) throw Exception("the order was not saved");
  }

  void edit_order() {
    std::vector<int64_t> ids;
    {
      db::Database& database = FHost.Database();
      std::lock_guard lock(database.Mutex());
      db::Statement& st = database.Prepare("SELECT id FROM " + db::QuoteIdentifier(HeaderSchema(FHost).TableName()) +
                                           " WHERE saletype = 0 ORDER BY id");
      while (st.Step()) ids.push_back(st.ColumnInt64(0));
      st.Reset();
    }
    if (ids.empty()) return new_order(false);
    IntfPtr<IZOKSalesItem> writer = FModule.NewInstance();
    if (!writer->Do_Load(ids[static_cast<size_t>(pick(0, static_cast<int>(ids.size()) - 1))])) return;
    IntfPtr<IOrderPart> root = writer->Get_OrderPositions();
    IntfPtr<IOrderPartList> list = root->Get_Childs();
    std::vector<IntfPtr<IOrderPart>> articles;
    for (int32_t i = 0; list && i < list->Get_Count(); ++i)
      if (IntfPtr<IOrderPart> part = list->Get_Item(i); part && part->Get_OrderPartType() == optArticel)
        articles.push_back(part);
    if (articles.empty() || pick(0, 2) == 0) {
      add_article(*root);
    } else {
      IOrderPart& part = *articles[static_cast<size_t>(pick(0, static_cast<int>(articles.size()) - 1))];
      const double amount = pick(1, 20);
      part.Set_Amount(amount);
      part.Set_AmountOrdered(amount);
      part.Set_PcsPriceExcl(pick(100, 99999) / 100.0);
    }
    if (!writer->Do_Save()) throw Exception("the order was not saved");
  }

  // What the demo does with its last order: made and deleted unsaved, its number given back.
  void abandoned_on_purpose() {
    IntfPtr<IZOKSalesItem> writer = FModule.NewInstance();
    if (writer->Do_CreateNew(FProcess) <= 0) throw Exception("the order module made no document");
    writer->Do_Delete();
  }

  THostContext& FHost;
  TSalesModuleAccess& FModule;
  std::mt19937_64 FRandom;
  int64_t FProcess;
  int64_t FTemplate;
};

// The bill administration's side: bills made of stored orders, paid, unpaid and deleted.
class TBillWriter {
 public:
  TBillWriter(THostContext& AHost, TSalesModuleAccess& AModule, uint64_t ASeed)
      : FHost(AHost), FModule(AModule), FRandom(ASeed) {
    FAdmin = Supports<IExtFuncPluginBillAdmin>(AHost.Plugins().Get_ExtFuncByIID(IExtFuncPluginBillAdmin::IID));
    if (!FAdmin) throw Exception("the bill administration is not available");
  }

  // One step, chosen at random: a bill of an order not billed in full (half, the rest or all of
  // it), a bill paid or its payment cleared, a bill deleted.
  void Step() {
    switch (pick(0, 5)) {
      case 0:
      case 1:
      case 2: bill(); break;
      case 3:
      case 4: pay(); break;
      default: remove(); break;
    }
  }

 private:
  int pick(int AFrom, int ATo) { return std::uniform_int_distribution<int>(AFrom, ATo)(FRandom); }

  std::vector<int64_t> ids(const std::string& ASQL) {
    std::vector<int64_t> found;
    db::Database& database = FHost.Database();
    std::lock_guard lock(database.Mutex());
    db::Statement& st = database.Prepare(ASQL);
    while (st.Step()) found.push_back(st.ColumnInt64(0));
    st.Reset();
    return found;
  }
  int64_t any_of(const std::vector<int64_t>& AIDs) {
    return AIDs.empty() ? 0 : AIDs[static_cast<size_t>(pick(0, static_cast<int>(AIDs.size()) - 1))];
  }

  void bill() {
    const int64_t order =
        any_of(ids("SELECT id FROM sales_sales WHERE saletype = 0 AND ROUND(COALESCE(pricetotbilledincl, 0) * "
                   "100) <> ROUND(COALESCE(saletotalinincl, 0) * 100) ORDER BY id"));
    if (order <= 0) return;
    IntfPtr<IZOKSalesItem> writer = FModule.NewInstance();
    if (!writer->Do_Load(order)) return;
    // The order writer's orders have no customer; a bill needs one. Saved with the bill.
    if (VarToIntDef(HeaderValue(*writer, "customerid"), 0) <= 0) SetHeaderValue(*writer, "customerid", Variant(1));
    IntfPtr<ISalesBillHelper> helper = writer->Get_BillHelper();
    if (!helper->Do_CreateBill(kBillFunction)) throw Exception("the order's process has no bill function");
    static const int64_t kTerms[] = {1, 2, 3};
    helper->Set_PaymentTermID(kTerms[pick(0, 2)]);
    int64_t bill_id = 0;
    if (!helper->Do_SaveBill(bill_id, false, {}, false)) throw Exception("the bill was not saved");
  }

  void pay() {
    const int64_t bill = any_of(ids("SELECT id FROM bill_list ORDER BY id"));
    if (bill > 0) FAdmin->Do_SetBillPayed(bill, pick(0, 3) == 0 ? MinDateTime : EncodeDate(2024, 6, pick(1, 28)));
  }

  // The bill's number is noted in the settings in the same unit of work, so that the crash test
  // tells a number taken by a deletion from a lost one.
  void remove() {
    const int64_t bill = any_of(ids("SELECT id FROM bill_list ORDER BY id"));
    if (bill <= 0) return;
    db::Database& database = FHost.Database();
    THostTransaction unit;
    {
      std::lock_guard lock(database.Mutex());
      db::Statement& st = database.Prepare(
          "INSERT INTO settings (section, \"key\", value) SELECT ?, ?, billnumber FROM bill_list WHERE id = ?");
      st.Bind(1, Variant(kDeletedBillsSection));
      st.Bind(2, Variant(kDeletedBillsKey));
      st.Bind(3, Variant(static_cast<long long>(bill)));
      st.Run();
    }
    if (!FAdmin->Do_DeleteBill(bill)) throw Exception("the bill was not deleted");
    unit.Commit();
  }

  THostContext& FHost;
  TSalesModuleAccess& FModule;
  std::mt19937_64 FRandom;
  IntfPtr<IExtFuncPluginBillAdmin> FAdmin;
};

}  // namespace

int RunTestWriter(const THostOptions& AOptions, uint64_t ASeed, int64_t ARounds, bool ABills, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  int64_t done = 0;
  {
    TSalesModuleAccess module(*host, dir);
    // Tells a watching test after the first round that start-up is over: a kill from then on lands
    // among writes, whatever the machine's load.
    auto run = [&](auto& AWriter) {
      for (; ARounds <= 0 || done < ARounds; ++done) {
        AWriter.Step();
        if (done == 0) AOut << "writing" << std::endl;
      }
    };
    if (ABills) {
      TBillWriter writer(*host, module, ASeed);
      run(writer);
    } else {
      TWriter writer(*host, module, ASeed);
      run(writer);
    }
  }
  host->Plugins().Shutdown();
  AOut << done << " rounds written\n";
  return 0;
}

}  // namespace qx::app
