#include "host/services/translations.h"

namespace qx {

TTranslationsPlugin::TTranslationsPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TTranslationsPlugin::~TTranslationsPlugin() = default;

}  // namespace qx
