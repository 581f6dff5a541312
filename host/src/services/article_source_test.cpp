#include "host/services/article_source.h"

#include <gtest/gtest.h>

#include "host/services/order_part.h"
#include "host_context.h"

namespace qx {
namespace {

// Records what an article source hands over.
class TRecordingCallBack : public TInterfacedObject<IQXArticleSourceCallBack> {
 public:
  int64_t Get_SalesPhaseID() override { return 0; }
  int64_t Get_SalesProcessID() override { return 0; }
  void Do_AddPositions(IOrderPartList* AOrderParts, bool ACancel) override {
    Cancelled = ACancel;
    Titles.clear();
    for (int32_t i = 0; i < AOrderParts->Get_Count(); ++i)
      Titles.push_back(StringDataToStr(AOrderParts->Get_Item(i)->Get_Title()));
  }
  TStringData Get_StorageName() override { return StrToStringData("sales_positions"); }
  TStringData Get_FieldName(int32_t AFieldIndex) override { return {}; }
  bool Cancelled = false;
  std::vector<std::string> Titles;
};

class ArticleSourceTest : public ::testing::Test {
 protected:
  ArticleSourceTest() : Context(":memory:") {
    Context.CreateOrUpgradeDatabase(true);
    Table = RegisterArticleSourceService(Context);
  }
  THostContext Context;
  IntfPtr<TQXArticleTableSource> Table;
  TQXArticleSourceClient Client{nullptr, nullptr};
};

TEST_F(ArticleSourceTest, SelectionHandsOverTheNamedArticles) {
  IntfPtr<IQXArticleSource> source = Client.ByIdent("QXArticles");
  ASSERT_TRUE(source);
  EXPECT_FALSE(Client.ByIdent("ZOKSales.optArticel"));
  IntfPtr<TRecordingCallBack> callback(new TRecordingCallBack);
  Table->SetSelection({"A-1001", "A-1003"});
  EXPECT_TRUE(source->Do_SelectArticles(1, false, false, 0, 0, callback.get(), nullptr));
  EXPECT_FALSE(callback->Cancelled);
  EXPECT_EQ(callback->Titles, (std::vector<std::string>{"Schreibtisch", "Fachbuch"}));
  Table->SetSelection({});
  EXPECT_FALSE(source->Do_SelectArticles(1, false, false, 0, 0, callback.get(), nullptr));
  EXPECT_TRUE(callback->Cancelled);
  EXPECT_EQ(Table->SelectionCount(), 2);
}

TEST_F(ArticleSourceTest, SearchByNumberFillsThePart) {
  IntfPtr<TQXOrderPart> part(new TQXOrderPart);
  ASSERT_TRUE(Client.SearchArticleByNumber("A-1003", 1, 3, part.get()));
  EXPECT_EQ(StringDataToStr(part->Get_Title()), "Fachbuch");
  EXPECT_EQ(part->Get_ArticleDBID(), 3);
  EXPECT_EQ(part->Get_Amount(), 3);
  EXPECT_EQ(part->Get_PcsPriceExcl(), 39.90);
  EXPECT_DOUBLE_EQ(part->Get_PcsPrice(), 42.69);
  EXPECT_EQ(part->Get_VATRateID(), 2);
  EXPECT_EQ(part->Get_VatRate(), 7);
  EXPECT_EQ(StringDataToStr(part->Get_UnitCaption()), "Stk");
  EXPECT_EQ(StringDataToStr(part->Get_ArticelSourceIdent()), "QXArticles");
  EXPECT_FALSE(Client.SearchArticleByNumber("X-9", 1, 1, part.get()));
  EXPECT_EQ(Client.CallsOf("SearchArticleByNumber").size(), 2u);
}

TEST(QXOrderPartList, SortMovesOneKindLastKeepingTheOrder) {
  IntfPtr<TQXOrderPartList> list(new TQXOrderPartList);
  const TOrderPartType types[] = {optShippingCoast, optArticel, optPaymentFee, optShippingCoast, optDiscount};
  for (size_t i = 0; i < std::size(types); ++i) {
    TQXOrderPart* part = list->Add();
    part->Set_OrderPartType(types[i]);
    part->Set_Tag(static_cast<intptr_t>(i));
  }
  list->Do_Sort(smShippingLast);
  std::vector<intptr_t> order;
  for (int32_t i = 0; i < list->Get_Count(); ++i) order.push_back(list->Get_Item(i)->Get_Tag());
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 2, 4, 0, 3}));
  EXPECT_FALSE(list->Get_Item(9));
  EXPECT_EQ(list->Get_Last()->Get_Tag(), 3);
}

}  // namespace
}  // namespace qx
