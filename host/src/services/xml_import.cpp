/*
 * Appends import items to a container; AddItem returns the new item's zero-based index, so the
 * first call gives 0.
 */
#include "host/services/xml_import.h"

namespace qx {

TQXXMLImportContainer::TQXXMLImportContainer(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXXMLImportContainer::~TQXXMLImportContainer() = default;

int TQXXMLImportContainer::AddItem(const TQXXMLImportItem& AValue) {
  FItems.push_back(AValue);
  return static_cast<int>(FItems.size()) - 1;
}

}  // namespace qx
