#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/plugin_client.h"

namespace qx {

// A delivery source a module offers to the CRM's deliveries (a report sent to addresses).
struct TCRMDeliverySource {
  std::string Caption;
  std::string Identifier;
  std::string TemplateIdentifier;
  std::string ReportingPluginIdentifier;
  std::string TableName;
  bool HasRecipientVariables = false;
};

// A sales process type a module announced to the CRM, with its caption in the language of the
// announcement.
struct TCRMSalesProcessType {
  int32_t ProcessType = 0;
  int32_t Value = 0;
  std::string Caption;
};

// The CRM plug-in client on a data module: the module's delivery sources, the announcement of the
// module's sales process type and the offer success state of a response type. The CRM itself is
// host-wide: what one client announces, every client sees. Calls are logged.
class QXHOST_API TCRMPlugin : public TPluginClientBase {
 public:
  TCRMPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TCRMPlugin() override;

  void ClearDeliverySources();
  int AddDeliverySource(const TCRMDeliverySource& ASource);
  std::vector<TCRMDeliverySource> DeliverySources() const;

  // Tells the CRM that sales processes of type AProcessType belong to this module and are shown as
  // ACaption. A type announced again takes the new caption.
  void AnnounceSalesProcessType(int32_t AProcessType, int32_t AValue, const std::string& ACaption);
  // The offer success state of an offer response type (0 neutral, 1 positive, 2 negative); 0 for a
  // type the CRM does not know.
  int32_t GetOfferSuccessState(int64_t AResponseTypeID);

  // The host-wide CRM state.
  static std::vector<TCRMSalesProcessType> AnnouncedSalesProcessTypes();
  static void SetOfferSuccessState(int64_t AResponseTypeID, int32_t AState);
  // Forgets announcements and success states (between tests).
  static void ResetCRM();

 private:
  mutable std::mutex FSourcesLock;
  std::vector<TCRMDeliverySource> FDeliverySources;
};

}  // namespace qx
