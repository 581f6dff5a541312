#include "host/services/field_categories.h"

namespace qx {

TQXFieldCategories::TQXFieldCategories(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXFieldCategories::~TQXFieldCategories() = default;

}  // namespace qx
