#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/string_data.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

constexpr const char* kTemplateCaption = "Standardauftrag";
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

}  // namespace

int RunTestWriter(const THostOptions& AOptions, uint64_t ASeed, int64_t ARounds, std::ostream& AOut) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadWrite);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  int64_t done = 0;
  {
    TSalesModuleAccess module(*host, dir);
    TWriter writer(*host, module, ASeed);
    for (; ARounds <= 0 || done < ARounds; ++done) {
      writer.Step();
      // Tells a watching test that start-up and the first round are over: a kill from now on lands
      // among writes, whatever the machine's load.
      if (done == 0) AOut << "writing" << std::endl;
    }
  }
  host->Plugins().Shutdown();
  AOut << done << " rounds written\n";
  return 0;
}

}  // namespace qx::app
