#pragma once

#include <string>
#include <vector>

#include "host/interface.h"
#include "host/plugin.h"

namespace qx {

// The order module's identifier.
inline constexpr TGUID kOrderModuleGUID = TGUID::FromString("{C4BE0188-FE3A-47E7-B34D-63569B3CBC95}");

// One registration the module makes with the host when its library is loaded, and the step that
// undoes it when the library is unloaded.
struct TModuleRegistrationStep {
  const char* Name;
  void (*Register)();
  void (*Unregister)();
};

// The module's registrations, in the order they are made; they are undone in reverse order.
const std::vector<TModuleRegistrationStep>& OrderModuleRegistrationSteps();

// Makes every registration in order. When one raises, the ones made before it are undone (in
// reverse order) and the error passes on. Registering twice without unregistering raises.
void RegisterOrderModule();
// Undoes every registration in reverse order; nothing when the module is not registered.
void UnregisterOrderModule();
bool OrderModuleRegistered();

// The module's plug-in class list, handed to the plug-in object; holds TdmZOKSalesMain while the
// module is registered, and is empty otherwise.
const TClassList& OrderModulePluginClasses();

// What InitProc answers: a new plug-in object for kOrderModuleGUID with AInstance and the plug-in
// class list (one reference, taken over by the host), or null after a failure, whose reason the
// loader reads with TakeInitProcError. Raises nothing.
IInterface* CreateOrderModulePlugin(void* AInstance) noexcept;

}  // namespace qx
