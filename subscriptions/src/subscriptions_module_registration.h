#pragma once

#include "host/interface.h"
#include "host/plugin.h"

namespace qx {

// The subscriptions module's identifier.
inline constexpr TGUID kSubscriptionsModuleGUID = TGUID::FromString("{796AD266-44C1-4402-8E6C-ABC07867EDA6}");

// Makes the module's registrations (its plug-in class list, then TdmPluginSubscriptionsMain in it);
// registering twice without unregistering raises.
void RegisterSubscriptionsModule();
// Undoes them in reverse order; nothing when the module is not registered.
void UnregisterSubscriptionsModule();
bool SubscriptionsModuleRegistered();

// What InitProc answers: a new plug-in object for kSubscriptionsModuleGUID with AInstance and the
// plug-in class list (one reference, taken over by the host), or null after a failure, whose
// reason the loader reads with TakeInitProcError. Raises nothing.
IInterface* CreateSubscriptionsModulePlugin(void* AInstance) noexcept;

}  // namespace qx
