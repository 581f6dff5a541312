/*
 * Holds two plug-in clients for the traffic between server and client. Send records the command
 * data in a list that SentCommands copies out, and logs it with the client identifier.
 * ReceiveClientRequest logs an incoming request and hands it to the callback, if one is set.
 */
#include "host/services/server_commands.h"

namespace qx {

TQXMUSServerSendCommand::TQXMUSServerSendCommand(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXMUSServerSendCommand::~TQXMUSServerSendCommand() = default;

// An identifier set on this object wins over the one of the client plug-in; without either the
// answer is a null GUID.
TGUID TQXMUSServerSendCommand::ClientIdentifier() const {
  if (!FClientIdentifier.IsNull()) return FClientIdentifier;
  if (PluginModule() && PluginModule()->ClientPlugin()) return PluginModule()->ClientPlugin()->ClientIdentifier();
  return {};
}

void TQXMUSServerSendCommand::Send() {
  {
    // The inner scope releases the lock before the call is logged.
    std::lock_guard lock(FSentLock);
    FSent.push_back(FCommandData);
  }
  TNamedVariantList args;
  args.Add(GUIDToString(ClientIdentifier()), "ClientIdentifier");
  args.Add(FCommandData, "CommandData");
  LogCall("Send", args);
}

std::vector<int32_t> TQXMUSServerSendCommand::SentCommands() const {
  std::lock_guard lock(FSentLock);
  return FSent;
}

TExtFuncBaseServerPublisher::TExtFuncBaseServerPublisher(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TExtFuncBaseServerPublisher::~TExtFuncBaseServerPublisher() = default;

bool TExtFuncBaseServerPublisher::ReceiveClientRequest(const std::string& AInData, int32_t AInCommandData,
                                                       std::string& AOutCommandText, int32_t& AOutCommandData,
                                                       std::string& OutDataFile) {
  TNamedVariantList args;
  args.Add(AInCommandData, "InCommandData");
  LogCall("ClientRequest", args);
  // Without a callback the request counts as successful and the out parameters stay as the caller
  // passed them.
  bool result = true;
  if (FOnClientRequest)
    FOnClientRequest(this, AInData, AInCommandData, AOutCommandText, AOutCommandData, OutDataFile, result);
  return result;
}

}  // namespace qx
