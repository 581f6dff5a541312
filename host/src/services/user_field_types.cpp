/*
 * Collects the field type classes a plug-in offers, in order; AddFieldType answers the zero-based
 * position of the new entry.
 */
#include "host/services/user_field_types.h"

namespace qx {

TQXUserFieldTypeClassClient::TQXUserFieldTypeClassClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXUserFieldTypeClassClient::~TQXUserFieldTypeClassClient() = default;

int TQXUserFieldTypeClassClient::AddFieldType(const TQXUserFieldTypeClass& AValue) {
  FTypes.push_back(AValue);
  return static_cast<int>(FTypes.size()) - 1;
}

}  // namespace qx
