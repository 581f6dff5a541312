#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"

namespace qx {

// The script a binding module registers its enumerations, classes and method heads with; declared
// by the script engine.
class IScriptBindingTarget;

// A global variable every script sees: its script type (a wrapper class name such as
// "DIExtFuncPluginSales") and the interface it holds.
struct TScriptGlobalVariable {
  std::string Name;
  std::string TypeName;
  IInterface* Value = nullptr;
};

// A script binding module: for each script the engine creates, it registers its enumerations,
// classes and method heads with that script. Modules append their binding modules at load and
// remove them at unload; the engine runs every listed one for each new script.
struct TScriptRTTIModule {
  std::string ClassName;
  std::function<void(IScriptBindingTarget& AScript)> Register;
};

// The script engine's process-wide registry: the global variables and the list of binding
// modules. Safe to use from any thread. Values are not reference counted: whoever registers a
// variable unregisters it before its value goes away.
class QXHOST_API TScriptRegistry {
 public:
  // The registry of the process.
  static TScriptRegistry& Global();

  TScriptRegistry();
  ~TScriptRegistry();
  TScriptRegistry(const TScriptRegistry&) = delete;
  TScriptRegistry& operator=(const TScriptRegistry&) = delete;

  // Adds the variable, or replaces an earlier one of the same name (names compare
  // case-insensitively, as in scripts). Raises Exception for an empty name.
  void RegisterGlobalVariable(const std::string& AName, const std::string& ATypeName, IInterface* AValue);
  // Removes the variable; answers whether it was there.
  bool UnregisterGlobalVariable(const std::string& AName);
  // Removes the variable only while it still holds AValue (nobody registered it anew since).
  bool UnregisterGlobalVariable(const std::string& AName, IInterface* AValue);
  std::optional<TScriptGlobalVariable> TryFindGlobalVariable(const std::string& AName) const;
  std::vector<TScriptGlobalVariable> GlobalVariables() const;

  // Appends a binding module; raises Exception when one of that class name is listed already.
  void AddRTTIModule(TScriptRTTIModule AModule);
  // Removes the binding module of that class name; answers whether it was listed.
  bool RemoveRTTIModule(const std::string& AClassName);
  // The class names of the listed binding modules, in the order they were appended.
  std::vector<std::string> RTTIModuleNames() const;
  // A copy of the listed binding modules, in order (what the engine runs for a new script).
  std::vector<TScriptRTTIModule> RTTIModules() const;

 private:
  mutable std::mutex FLock;
  std::vector<TScriptGlobalVariable> FVariables;
  std::vector<TScriptRTTIModule> FModules;
};

}  // namespace qx
