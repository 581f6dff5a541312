/*
 * Keeps two lists for the script host, variables that scripts see globally and binding modules,
 * and lets several threads use them. Both lists share FLock, which each list operation holds for
 * its whole run, so a search and the change based on it form one step. Variable names are matched
 * with SameText, module names by exact comparison. Readers get copies, so a caller can walk a
 * result while another thread registers or removes entries.
 */
#include "host/script_registry.h"

#include <algorithm>
#include <utility>

#include "host/exceptions.h"
#include "host/text.h"

namespace qx {

TScriptRegistry& TScriptRegistry::Global() {
  // The local static is built on the first call, and C++ makes concurrent first calls wait until
  // it is ready.
  static TScriptRegistry registry;
  return registry;
}

TScriptRegistry::TScriptRegistry() = default;
TScriptRegistry::~TScriptRegistry() = default;

void TScriptRegistry::RegisterGlobalVariable(const std::string& AName, const std::string& ATypeName,
                                             IInterface* AValue) {
  // The name is checked before the lock is taken, so a refused call leaves the list as it was.
  if (AName.empty()) throw Exception("A script variable needs a name");
  std::lock_guard lock(FLock);
  for (auto& v : FVariables) {
    if (SameText(v.Name, AName)) {
      // Registering a known name again overwrites the whole entry in its old position, spelling
      // included, so a name differing only in case never appears twice.
      v = {AName, ATypeName, AValue};
      return;
    }
  }
  FVariables.push_back({AName, ATypeName, AValue});
}

bool TScriptRegistry::UnregisterGlobalVariable(const std::string& AName) {
  std::lock_guard lock(FLock);
  auto it = std::find_if(FVariables.begin(), FVariables.end(), [&](auto& v) { return SameText(v.Name, AName); });
  if (it == FVariables.end()) return false;
  FVariables.erase(it);
  return true;
}

bool TScriptRegistry::UnregisterGlobalVariable(const std::string& AName, IInterface* AValue) {
  std::lock_guard lock(FLock);
  // The value must match as well, so an owner that was replaced under the same name gets false and
  // leaves its successor in place.
  auto it = std::find_if(FVariables.begin(), FVariables.end(),
                         [&](auto& v) { return SameText(v.Name, AName) && v.Value == AValue; });
  if (it == FVariables.end()) return false;
  FVariables.erase(it);
  return true;
}

std::optional<TScriptGlobalVariable> TScriptRegistry::TryFindGlobalVariable(const std::string& AName) const {
  std::lock_guard lock(FLock);
  for (auto& v : FVariables)
    if (SameText(v.Name, AName)) return v;
  return std::nullopt;
}

std::vector<TScriptGlobalVariable> TScriptRegistry::GlobalVariables() const {
  std::lock_guard lock(FLock);
  return FVariables;
}

void TScriptRegistry::AddRTTIModule(TScriptRTTIModule AModule) {
  std::lock_guard lock(FLock);
  // A duplicate class name raises instead of replacing, unlike variables, and the list keeps the
  // module added first.
  for (auto& m : FModules)
    if (m.ClassName == AModule.ClassName)
      throw Exception("The script binding module " + AModule.ClassName + " is registered already");
  FModules.push_back(std::move(AModule));
}

bool TScriptRegistry::RemoveRTTIModule(const std::string& AClassName) {
  std::lock_guard lock(FLock);
  auto it = std::find_if(FModules.begin(), FModules.end(), [&](auto& m) { return m.ClassName == AClassName; });
  if (it == FModules.end()) return false;
  FModules.erase(it);
  return true;
}

std::vector<std::string> TScriptRegistry::RTTIModuleNames() const {
  std::lock_guard lock(FLock);
  std::vector<std::string> names;
  for (auto& m : FModules) names.push_back(m.ClassName);
  return names;
}

std::vector<TScriptRTTIModule> TScriptRegistry::RTTIModules() const {
  std::lock_guard lock(FLock);
  return FModules;
}

}  // namespace qx
