// The recording stand-ins that a module's data module places: what they were told can be read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/services/crm.h"
#include "host/services/look_and_feel.h"
#include "host/services/server_commands.h"
#include "services/liquidity_forecast_stand_in.h"
#include "services/workload_stand_in.h"

namespace qx {
namespace {

TEST(CRMPlugin, AnnouncementsAreHostWideAndATypeAnnouncedAgainTakesTheNewCaption) {
  // The announcements are static and outlive a plug-in object. Clearing them at both ends keeps
  // this test and others from seeing each other's entries.
  TCRMPlugin::ResetCRM();
  TCRMPlugin orders(nullptr, nullptr), subscriptions(nullptr, nullptr);
  orders.AnnounceSalesProcessType(2, 0, "Auftrag");
  subscriptions.AnnounceSalesProcessType(3, 0, "Abo");
  // The second announcement of type 2 replaces the caption in place: the list still has two
  // entries and type 2 stays first.
  orders.AnnounceSalesProcessType(2, 0, "Order");

  auto types = TCRMPlugin::AnnouncedSalesProcessTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].ProcessType, 2);
  EXPECT_EQ(types[0].Caption, "Order");
  EXPECT_EQ(types[1].Caption, "Abo");
  // The call log, in contrast, belongs to the plug-in object and keeps both of its announcements,
  // the replaced one included.
  ASSERT_EQ(orders.CallsOf("AnnounceSalesProcessType").size(), 2u);
  EXPECT_EQ(orders.CallsOf("AnnounceSalesProcessType")[1].Args.ValueByName("Caption").AsString(), "Order");

  TCRMPlugin::SetOfferSuccessState(5, 1);
  // Read through an object that took no part in setting it, as the state is shared. Offer 6 was
  // not set and gives 0.
  EXPECT_EQ(subscriptions.GetOfferSuccessState(5), 1);
  EXPECT_EQ(subscriptions.GetOfferSuccessState(6), 0);
  TCRMPlugin::ResetCRM();
  EXPECT_TRUE(TCRMPlugin::AnnouncedSalesProcessTypes().empty());
}

TEST(ServerCommands, APublisherHandsTheRequestToItsHandlerAndErrorsToTheSender) {
  TExtFuncBaseServerPublisher publisher(nullptr, nullptr);
  std::string text, file;
  int32_t data = 0;
  // Without a handler a request counts as successful.
  EXPECT_TRUE(publisher.ReceiveClientRequest("in", 0, text, data, file));

  // The handler's last argument becomes the result of ReceiveClientRequest, and the texts and
  // numbers it sets reach the sender's variables. For "in" with 1 that makes "in!", 2 and false.
  publisher.SetOnClientRequest([](TExtFuncBaseServerPublisher*, const std::string& AInData, int32_t AInCommandData,
                                  std::string& AOutText, int32_t& AOutData, std::string&, bool& AResult) {
    if (AInCommandData == 9) throw Exception("refused");
    AOutText = AInData + "!";
    AOutData = AInCommandData + 1;
    AResult = false;
  });
  EXPECT_FALSE(publisher.ReceiveClientRequest("in", 1, text, data, file));
  EXPECT_EQ(text, "in!");
  EXPECT_EQ(data, 2);
  // The publisher lets the handler's exception through to the sender instead of turning it into a
  // false result.
  EXPECT_THROW(publisher.ReceiveClientRequest("in", 9, text, data, file), Exception);
  // All three requests are logged, including the one without a handler and the one that threw.
  EXPECT_EQ(publisher.CallsOf("ClientRequest").size(), 3u);

  TQXMUSServerSendCommand command(nullptr, nullptr);
  // Command 0 is sent and recorded like any other number, not taken as "nothing set".
  command.SetCommandData(0);
  command.Send();
  command.SetCommandData(4);
  command.Send();
  EXPECT_EQ(command.SentCommands(), (std::vector<int32_t>{0, 4}));
}

// Counts the change notices it gets, which shows how often it is registered.
class TListener : public TInterfacedObject<IcxLookAndFeelNotificationListener> {
 public:
  void* GetObject() override { return this; }
  void RootLookAndFeelChanged() override { ++Changes; }
  void RootLookAndFeelDestroying() override {}
  int Changes = 0;
};

TEST(RootLookAndFeel, ChangesReachTheListenersUntilTheyLeave) {
  TListener a, b;
  TRootLookAndFeel::AddChangeListener(&a);
  TRootLookAndFeel::AddChangeListener(&b);
  // Adding a listener twice must have no effect: a gets one notice from the first call, and a
  // single removal is enough to silence it.
  TRootLookAndFeel::AddChangeListener(&a);
  TRootLookAndFeel::NotifyChanged();
  TRootLookAndFeel::RemoveChangeListener(&a);
  TRootLookAndFeel::NotifyChanged();
  // The listeners live on the stack, so they have to leave the static list before the test
  // returns.
  TRootLookAndFeel::RemoveChangeListener(&b);
  EXPECT_EQ(a.Changes, 1);
  EXPECT_EQ(b.Changes, 2);
  EXPECT_FALSE(TRootLookAndFeel::IsChangeListener(&b));
  EXPECT_FALSE(TRootLookAndFeel::HasSkinPainter());
}

// A published document record; answers only what the stand-ins read.
class TWorkLoadSource : public TInterfacedObject<IWorkLoadSourceItem> {
 public:
  TWorkLoadSource(int64_t ADBID, std::vector<std::string> AUIDs) : FDBID(ADBID), FUIDs(std::move(AUIDs)) {}
  TStringData Get_WorkLoadDisplayName() override { return StrToStringData(""); }
  TVariantData Get_ValueByName(const TStringData&) override { return VarToVariantData(Variant::Null()); }
  IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadParent() override { return {}; }
  // Hands out a counted reference to itself, so the object has to live on the heap, as it does
  // when TWorkLoadKind makes it.
  IntfPtr<IWorkLoadSourceItem> Get_WorkLoadSourceItem() override { return IntfPtr<IWorkLoadSourceItem>(this); }
  IntfPtr<IWorkLoadSourceDataItem> Get_WorkLoadChild(int32_t) override { return {}; }
  int32_t Get_ChildCount() override { return 0; }
  TStringData Get_WorkLoadKeyFieldName() override { return StrToStringData("salespositionid"); }
  int64_t Get_DBID() override { return FDBID; }
  int32_t Get_UIDCount() override { return static_cast<int32_t>(FUIDs.size()); }
  // Throws for an index outside the list, so a reader that ignores Get_UIDCount fails loudly.
  TStringData Get_UID(int32_t AIndex) override { return StrToStringData(FUIDs.at(AIndex)); }
  void Do_RepublishWorkLoad() override {}

 private:
  int64_t FDBID;
  std::vector<std::string> FUIDs;
};

// The liquidity counterpart of TWorkLoadSource: it carries one calculation type UID and a storage
// name in place of a list of UIDs.
class TLiquiditySource : public TInterfacedObject<ILiquidityForecastSourceItem> {
 public:
  TLiquiditySource(int64_t ADBID, std::string ACalcTypeUID) : FDBID(ADBID), FCalcTypeUID(std::move(ACalcTypeUID)) {}
  TStringData Get_LiquidityDisplayName() override { return StrToStringData(""); }
  TVariantData Get_ValueByName(const TStringData&) override { return VarToVariantData(Variant::Null()); }
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityParent() override { return {}; }
  IntfPtr<ILiquidityForecastSourceItem> Get_LiquiditySourceItem() override {
    return IntfPtr<ILiquidityForecastSourceItem>(this);
  }
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChild(int32_t) override { return {}; }
  int32_t Get_ChildCount() override { return 0; }
  IntfPtr<ILiquidityForecastSourceDataItem> Get_LiquidityChildByName(const TStringData&) override { return {}; }
  TStringData Get_LiquidityKeyFieldName() override { return StrToStringData("salespositionid"); }
  int64_t Get_DBID() override { return FDBID; }
  TStringData Get_CalcTypeUID() override { return StrToStringData(FCalcTypeUID); }
  TStringData Get_StorageName() override { return StrToStringData("sales_positions"); }
  void Do_RepublishLiquidity() override {}

 private:
  int64_t FDBID;
  std::string FCalcTypeUID;
};

// What differs between the two recording stand-ins: their types and the item fields they read.
struct TWorkLoadKind {
  using TService = TWorkLoadService;
  // Two UIDs, for example "{A}" and "{A}2", so that a service which records only the first one
  // fails ExpectRead.
  static IntfPtr<IWorkLoadSourceItem> Source(int64_t ADBID, const std::string& AUID) {
    return IntfPtr<IWorkLoadSourceItem>(new TWorkLoadSource(ADBID, {AUID, AUID + "2"}));
  }
  static void ExpectRead(const TWorkLoadPublishedItem& AItem, int64_t ADBID, const std::string& AUID) {
    EXPECT_EQ(AItem.KeyFieldName, "salespositionid");
    EXPECT_EQ(AItem.DBID, ADBID);
    EXPECT_EQ(AItem.UIDs, (std::vector<std::string>{AUID, AUID + "2"}));
  }
};

// Has the same member names as TWorkLoadKind, because the typed tests reach both kinds through
// TypeParam and would not compile otherwise.
struct TLiquidityKind {
  using TService = TLiquidityForecastService;
  static IntfPtr<ILiquidityForecastSourceItem> Source(int64_t ADBID, const std::string& AUID) {
    return IntfPtr<ILiquidityForecastSourceItem>(new TLiquiditySource(ADBID, AUID));
  }
  static void ExpectRead(const TLiquidityForecastPublishedItem& AItem, int64_t ADBID, const std::string& AUID) {
    EXPECT_EQ(AItem.KeyFieldName, "salespositionid");
    EXPECT_EQ(AItem.DBID, ADBID);
    EXPECT_EQ(AItem.CalcTypeUID, AUID);
    EXPECT_EQ(AItem.StorageName, "sales_positions");
  }
};

template <class TKind>
class RecordingPublicationService : public ::testing::Test {
 protected:
  using TService = typename TKind::TService;

  // Builds a list with the single entry "salesid", the form in which a run's key values are
  // passed.
  static IntfPtr<INamedVariantListData> KeyValues(int64_t ASalesID) {
    auto* list = new TNamedVariantList;
    list->Add(Variant(ASalesID), "salesid");
    return IntfPtr<INamedVariantListData>(new TNamedVariantListData(list, true));
  }

  // A new service for each test, held by a counted pointer so that a test can release it early.
  IntfPtr<TService> FService{new TService};
};

using TRecordingKinds = ::testing::Types<TWorkLoadKind, TLiquidityKind>;
// Each typed test below runs once for every kind in the list, with a fixture of its own.
TYPED_TEST_SUITE(RecordingPublicationService, TRecordingKinds);

TYPED_TEST(RecordingPublicationService, ARunKeepsItsKeyValuesBracketAndItemsInOrder) {
  // The base class depends on the template parameter, so its members are found only when named
  // through this.
  auto& service = *this->FService;
  // The temporary key values are released at the end of this statement, so the batch must hold on
  // to them by itself to answer the checks below.
  auto batch = service.Do_CreatePublishBatch(this->KeyValues(41).get());
  ASSERT_TRUE(batch);
  IntfPtr<INamedVariantListData> keys = batch->Get_KeyValues();
  ASSERT_EQ(keys->Get_Count(), 1);
  EXPECT_EQ(StringDataToStr(keys->Get_Name(0)), "salesid");
  EXPECT_EQ(VariantDataToVariant(keys->Get_Value(0)).AsInt64(), 41);

  batch->Do_BeginPublish();
  service.Do_PublishSourceItem(TypeParam::Source(7, "{A}").get(), batch.get());
  service.Do_PublishSourceItem(TypeParam::Source(8, "{B}").get(), batch.get());
  // A missing item and, on the next line, a missing batch are both ignored, which is why two items
  // and not four are expected.
  service.Do_PublishSourceItem(nullptr, batch.get());
  service.Do_PublishSourceItem(TypeParam::Source(9, "{C}").get(), nullptr);
  // Taken between begin and end, so it shows a run that is already listed while it is still open.
  auto open = service.Publications();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0].Begun);
  EXPECT_FALSE(open[0].Ended);
  batch->Do_EndPublish();

  auto runs = service.Publications();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Ended);
  EXPECT_EQ(runs[0].KeyValues.Name(0), "salesid");
  EXPECT_EQ(runs[0].KeyValues.Value(0).AsInt64(), 41);
  ASSERT_EQ(runs[0].Items.size(), 2u);
  // Items keep the order of publishing. Their sources were temporaries, so what is compared here
  // are the fields the service noted down.
  TypeParam::ExpectRead(runs[0].Items[0], 7, "{A}");
  TypeParam::ExpectRead(runs[0].Items[1], 8, "{B}");

  // No key values make a run without any.
  service.Do_CreatePublishBatch(nullptr);
  // The returned batch was dropped at once, yet its run stays on record: creating a batch is what
  // adds the run.
  ASSERT_EQ(service.Publications().size(), 2u);
  EXPECT_EQ(service.Publications()[1].KeyValues.Count(), 0);
}

TYPED_TEST(RecordingPublicationService, ItemsForAnotherServicesBatchAreNotRecorded) {
  using TService = typename TestFixture::TService;
  IntfPtr<TService> other(new TService);
  auto foreign = other->Do_CreatePublishBatch(this->KeyValues(1).get());
  // The batch is valid but was made by another service. Neither service may record the item, so
  // the other one keeps its run with no items.
  this->FService->Do_PublishSourceItem(TypeParam::Source(7, "{A}").get(), foreign.get());
  EXPECT_TRUE(this->FService->Publications().empty());
  ASSERT_EQ(other->Publications().size(), 1u);
  EXPECT_TRUE(other->Publications()[0].Items.empty());
}

TYPED_TEST(RecordingPublicationService, ClearingForgetsRunsButNotRemovalsAndHeldBatchesStayUsable) {
  auto& service = *this->FService;
  auto batch = service.Do_CreatePublishBatch(this->KeyValues(41).get());
  service.Do_RemoveSources(this->KeyValues(41).get());
  // A removal without key values counts as well, which makes two.
  service.Do_RemoveSources(nullptr);
  EXPECT_EQ(service.RemovalCount(), 2);

  service.ClearPublications();
  EXPECT_TRUE(service.Publications().empty());
  EXPECT_EQ(service.RemovalCount(), 2);
  batch->Do_BeginPublish();
  // The batch was made before the clearing. Using it is allowed but must not bring its forgotten
  // run back.
  service.Do_PublishSourceItem(TypeParam::Source(7, "{A}").get(), batch.get());
  EXPECT_TRUE(service.Publications().empty());

  // A batch its caller still holds outlives the service that made it.
  this->FService = nullptr;
  // The fixture's reference is gone, so the local name service must not be used from here on. The
  // batch still ends its run and answers its key value 41 without it.
  batch->Do_EndPublish();
  EXPECT_EQ(VariantDataToVariant(batch->Get_KeyValues()->Get_Value(0)).AsInt64(), 41);
}

}  // namespace
}  // namespace qx
