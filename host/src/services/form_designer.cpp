/*
 * Collects form designer identifiers in order of addition, duplicates included; AddItem returns
 * the new entry's zero-based position.
 */
#include "host/services/form_designer.h"

namespace qx {

TQXFormDesignerClient::TQXFormDesignerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXFormDesignerClient::~TQXFormDesignerClient() = default;

int TQXFormDesignerClient::AddItem(const std::string& AIdentifier) {
  FItems.push_back(AIdentifier);
  return static_cast<int>(FItems.size()) - 1;
}

}  // namespace qx
