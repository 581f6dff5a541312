#include "host/services/form_designer.h"

namespace qx {

TQXFormDesignerClient::TQXFormDesignerClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXFormDesignerClient::~TQXFormDesignerClient() = default;

}  // namespace qx
