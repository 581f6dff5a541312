#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"

namespace qx {

// The multi-user send command on a data module: sends command data to the other servers of the
// server group that run the same plug-in (addressed by the plug-in's client identifier). This host
// runs alone, so a sent command reaches no other server; it is recorded.
class QXHOST_API TQXMUSServerSendCommand : public TPluginClientBase {
 public:
  TQXMUSServerSendCommand(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXMUSServerSendCommand() override;

  // The identifier the command is addressed with; the module's client identifier unless set.
  TGUID ClientIdentifier() const;
  void SetClientIdentifier(const TGUID& AIdentifier) { FClientIdentifier = AIdentifier; }
  int32_t CommandData() const { return FCommandData; }
  void SetCommandData(int32_t AValue) { FCommandData = AValue; }
  void Send();
  // The command data of every Send, oldest first.
  std::vector<int32_t> SentCommands() const;

 private:
  TGUID FClientIdentifier;
  int32_t FCommandData = 0;
  mutable std::mutex FSentLock;
  std::vector<int32_t> FSent;
};

// The receiving end of commands other servers send to this plug-in: raises ClientRequest with the
// data that came in. The handler may fill the out values and the result; errors it raises reach
// the sender.
class QXHOST_API TExtFuncBaseServerPublisher : public TPluginClientBase {
 public:
  using TClientRequestEvent = std::function<void(TExtFuncBaseServerPublisher* Sender, const std::string& AInData,
                                                 int32_t AInCommandData, std::string& AOutCommandText,
                                                 int32_t& AOutCommandData, std::string& OutDataFile, bool& AResult)>;

  TExtFuncBaseServerPublisher(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TExtFuncBaseServerPublisher() override;

  void SetOnClientRequest(TClientRequestEvent AEvent) { FOnClientRequest = std::move(AEvent); }

  // Delivers a command to this server: calls ClientRequest (nothing when none is set) with the out
  // values as the caller passes them and answers AResult, which starts true.
  bool ReceiveClientRequest(const std::string& AInData, int32_t AInCommandData, std::string& AOutCommandText,
                            int32_t& AOutCommandData, std::string& OutDataFile);

 private:
  TClientRequestEvent FOnClientRequest;
};

}  // namespace qx
