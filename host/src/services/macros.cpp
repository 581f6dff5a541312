/*
 * Sets up the macros component with an empty plugin interface id.
 */
#include "host/services/macros.h"

namespace qx {

TQXMacros::TQXMacros(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXMacros::~TQXMacros() = default;

}  // namespace qx
