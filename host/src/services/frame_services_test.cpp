// The recording stand-ins that a module's data module places: what they were told can be read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/services/crm.h"
#include "host/services/look_and_feel.h"
#include "host/services/server_commands.h"

namespace qx {
namespace {

TEST(CRMPlugin, AnnouncementsAreHostWideAndATypeAnnouncedAgainTakesTheNewCaption) {
  TCRMPlugin::ResetCRM();
  TCRMPlugin orders(nullptr, nullptr), subscriptions(nullptr, nullptr);
  orders.AnnounceSalesProcessType(2, 0, "Auftrag");
  subscriptions.AnnounceSalesProcessType(3, 0, "Abo");
  orders.AnnounceSalesProcessType(2, 0, "Order");

  auto types = TCRMPlugin::AnnouncedSalesProcessTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].ProcessType, 2);
  EXPECT_EQ(types[0].Caption, "Order");
  EXPECT_EQ(types[1].Caption, "Abo");
  ASSERT_EQ(orders.CallsOf("AnnounceSalesProcessType").size(), 2u);
  EXPECT_EQ(orders.CallsOf("AnnounceSalesProcessType")[1].Args.ValueByName("Caption").AsString(), "Order");

  TCRMPlugin::SetOfferSuccessState(5, 1);
  EXPECT_EQ(subscriptions.GetOfferSuccessState(5), 1);
  EXPECT_EQ(subscriptions.GetOfferSuccessState(6), 0);
  TCRMPlugin::ResetCRM();
  EXPECT_TRUE(TCRMPlugin::AnnouncedSalesProcessTypes().empty());
}

TEST(ServerCommands, APublisherHandsTheRequestToItsHandlerAndErrorsToTheSender) {
  TExtFuncBaseServerPublisher publisher(nullptr, nullptr);
  std::string text, file;
  int32_t data = 0;
  EXPECT_TRUE(publisher.ReceiveClientRequest("in", 0, text, data, file));

  publisher.SetOnClientRequest([](TExtFuncBaseServerPublisher*, const std::string& AInData,
                                  int32_t AInCommandData, std::string& AOutText, int32_t& AOutData,
                                  std::string&, bool& AResult) {
    if (AInCommandData == 9) throw Exception("refused");
    AOutText = AInData + "!";
    AOutData = AInCommandData + 1;
    AResult = false;
  });
  EXPECT_FALSE(publisher.ReceiveClientRequest("in", 1, text, data, file));
  EXPECT_EQ(text, "in!");
  EXPECT_EQ(data, 2);
  EXPECT_THROW(publisher.ReceiveClientRequest("in", 9, text, data, file), Exception);
  EXPECT_EQ(publisher.CallsOf("ClientRequest").size(), 3u);

  TQXMUSServerSendCommand command(nullptr, nullptr);
  command.SetCommandData(0);
  command.Send();
  command.SetCommandData(4);
  command.Send();
  EXPECT_EQ(command.SentCommands(), (std::vector<int32_t>{0, 4}));
}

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
  TRootLookAndFeel::AddChangeListener(&a);
  TRootLookAndFeel::NotifyChanged();
  TRootLookAndFeel::RemoveChangeListener(&a);
  TRootLookAndFeel::NotifyChanged();
  TRootLookAndFeel::RemoveChangeListener(&b);
  EXPECT_EQ(a.Changes, 1);
  EXPECT_EQ(b.Changes, 2);
  EXPECT_FALSE(TRootLookAndFeel::IsChangeListener(&b));
  EXPECT_FALSE(TRootLookAndFeel::HasSkinPainter());
}

}  // namespace
}  // namespace qx
