#include "host/services/number_circles.h"

namespace qx {

TQXNumberCircleClient::TQXNumberCircleClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXNumberCircleClient::~TQXNumberCircleClient() = default;

int TQXNumberCircleClient::AddNumberCircle(const TQXNumberCircle& AValue) {
  FCircles.push_back(AValue);
  return static_cast<int>(FCircles.size()) - 1;
}

TNumberCirclesPlugin::TNumberCirclesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TNumberCirclesPlugin::~TNumberCirclesPlugin() = default;

}  // namespace qx
