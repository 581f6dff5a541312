#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/named_variant_list.h"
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
  // The set-typed option (bit n = member n) and the seven Boolean options of a source.
  uint32_t Options = 0;
  std::array<bool, 7> BoolOptions{};
};

class TReportingPlugin;
class TQXCustomRecordSet;

// The data a report of a delivery is printed from: values by name, integer lists by name and data
// sources (a record of a record set).
struct TReportInstanceData {
  struct TDataSource {
    std::string Name;
    TQXCustomRecordSet* RecordSet = nullptr;  // not owned
    int32_t RecNo = -1;
  };
  TNamedVariantList Values;
  std::vector<std::pair<std::string, std::vector<int64_t>>> IntegerLists;
  std::vector<TDataSource> DataSources;
};

// A delivery preset of the CRM: how a report reaches its recipient. ID 0 or less: none.
struct TCRMDeliveryPreset {
  int64_t ID = 0;
  std::string Identifier;
  std::string Caption;
  std::string Channel;
};

// The object through which the CRM reports back during a delivery; modules derive their own.
// Events left empty are not called.
class QXHOST_API TCRMAddressDeliveryCallBackClient {
 public:
  virtual ~TCRMAddressDeliveryCallBackClient();
  // The report of a recipient was printed to AFileName.
  std::function<void(TCRMAddressDeliveryCallBackClient& Sender, const std::string& AFileName)> OnAddFileFromReport;
  // The document ADocumentID of the document administration holds what was sent.
  std::function<void(TCRMAddressDeliveryCallBackClient& Sender, int64_t ADocumentID)> OnDocumentCreated;
  // The delivery is done.
  std::function<void(TCRMAddressDeliveryCallBackClient& Sender)> OnDeliveryDone;

  // The host's AddFileFromReport: keeps the printed file with the document administration, in the
  // name of AReportingPlugin's source, and answers the document's id.
  int64_t AddFileFromReport(TReportingPlugin* AReportingPlugin, const std::string& AFileName);
  int64_t LastDocumentID() const { return FLastDocumentID; }

 private:
  int64_t FLastDocumentID = 0;
};

// A delivery the CRM made for a template container: its options, preset, recipients and subject.
// Execute prints the report for each recipient as an HTML file in the host's output folder (its
// queries restricted by the template container's custom filter, with the number of the template
// source of ReportTemplateIdentifier, 0 when it has none, and the recipient's values as engine
// variables and instance data), records the delivery in "crm_deliveries" and reports back through
// the call-back client.
class QXHOST_API TCRMDelivery {
 public:
  TCRMDelivery(TReportingPlugin* ATemplateContainer, TCRMAddressDeliveryCallBackClient* AClient);

  bool Interactive = false;
  bool Option2 = false;
  std::string ReportTemplateIdentifier;
  std::string Caption;
  std::string Subject;

  void ApplyPreset(const TCRMDeliveryPreset& APreset) { FPreset = APreset; }
  const TCRMDeliveryPreset& Preset() const { return FPreset; }
  void AddRecipient(int64_t AAddressID, TReportInstanceData AData, bool AFlag);
  // True when every recipient got the report. The files written are in FilesWritten.
  bool Execute();
  const std::vector<std::string>& FilesWritten() const { return FFilesWritten; }

 private:
  struct TRecipient {
    int64_t AddressID = 0;
    TReportInstanceData Data;
    bool Flag = false;
  };
  TReportingPlugin* FTemplateContainer;
  TCRMAddressDeliveryCallBackClient* FClient;
  TCRMDeliveryPreset FPreset;
  std::vector<TRecipient> FRecipients;
  std::vector<std::string> FFilesWritten;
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

  // A delivery of a report of ATemplateContainer reporting back through AClient (neither owned).
  std::unique_ptr<TCRMDelivery> CreateDelivery(TReportingPlugin* ATemplateContainer,
                                               TCRMAddressDeliveryCallBackClient* AClient);
  // The preset AAddressID defines for the function AFunctionIdent; ID 0 when none.
  TCRMDeliveryPreset GetAddressDeliveryPreset(int64_t AAddressID, const std::string& AFunctionIdent);
  // The preset of that identifier; ID 0 when none.
  TCRMDeliveryPreset GetDeliveryPreset(const std::string& AIdentifier);

  // Tells the CRM that sales processes of type AProcessType belong to this module and are shown as
  // ACaption. A type announced again takes the new caption.
  void AnnounceSalesProcessType(int32_t AProcessType, int32_t AValue, const std::string& ACaption);
  // The offer success state of an offer response type (0 neutral, 1 positive, 2 negative): the one
  // set with SetOfferSuccessState, else the "successstate" of the type in "crm_responsetypes"; 0
  // for a type the CRM does not know.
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
