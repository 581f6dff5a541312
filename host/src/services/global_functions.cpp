/*
 * Keeps the global functions given to a component in order of addition; AddFunction returns the
 * new entry's zero-based index.
 */
#include "host/services/global_functions.h"

namespace qx {

TQXGlobalFunctionClient::TQXGlobalFunctionClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXGlobalFunctionClient::~TQXGlobalFunctionClient() = default;

int TQXGlobalFunctionClient::AddFunction(const TQXGlobalFunction& AValue) {
  FFunctions.push_back(AValue);
  return static_cast<int>(FFunctions.size()) - 1;
}

}  // namespace qx
