/*
 * Keeps callable methods per script namespace and runs them by name, logging each call that finds
 * its method. FScripts and the Methods maps are keyed by lower-case names, so lookups have to pass
 * through LowerCase. FindMethod is the shared gate for HasMethod, ParamTypes and Call: it treats
 * an uncompiled script as having no methods. FLock guards both the scripts and the log, but Call
 * releases it before the method body runs.
 */
#include "main/system_script_registry.h"

#include <algorithm>
#include <cctype>

#include "host/exceptions.h"
#include "host/text.h"

namespace qx {

void TSystemScriptRegistry::RegisterMethod(const std::string& ANamespace, const std::string& AName,
                                           std::vector<std::string> AParamTypes, TMethod AMethod) {
  if (AName.empty()) throw Exception("a system script method needs a name (namespace \"" + ANamespace + "\")");
  std::lock_guard lock(FLock);
  // A new namespace starts out compiled through TScript's default. An existing one keeps its flag,
  // so adding a method to an uncompiled script does not make it callable.
  auto& script = FScripts[LowerCase(ANamespace)];
  // The key is lower-case while Name keeps the given spelling, which MethodNamesWithParamTypes
  // answers.
  script.Methods[LowerCase(AName)] = TMethodEntry{AName, std::move(AParamTypes), std::move(AMethod)};
}

bool TSystemScriptRegistry::UnregisterMethod(const std::string& ANamespace, const std::string& AName) {
  std::lock_guard lock(FLock);
  auto it = FScripts.find(LowerCase(ANamespace));
  // The script itself stays, even when its last method goes, so HasScript still answers true.
  return it != FScripts.end() && it->second.Methods.erase(LowerCase(AName)) > 0;
}

void TSystemScriptRegistry::AddScript(const std::string& ANamespace, bool ACompiled) {
  std::lock_guard lock(FLock);
  // try_emplace leaves an existing script alone, with its methods and its Compiled flag; ACompiled
  // counts for a new one.
  auto [it, inserted] = FScripts.try_emplace(LowerCase(ANamespace));
  if (inserted) it->second.Compiled = ACompiled;
}

void TSystemScriptRegistry::SetCompiled(const std::string& ANamespace, bool ACompiled) {
  std::lock_guard lock(FLock);
  // Creates the script when the namespace has none.
  FScripts[LowerCase(ANamespace)].Compiled = ACompiled;
}

void TSystemScriptRegistry::Clear() {
  std::lock_guard lock(FLock);
  FScripts.clear();
  FCalls.clear();
}

bool TSystemScriptRegistry::HasScript(const std::string& ANamespace) const {
  std::lock_guard lock(FLock);
  return FScripts.count(LowerCase(ANamespace)) != 0;
}

bool TSystemScriptRegistry::IsCompiled(const std::string& ANamespace) const {
  std::lock_guard lock(FLock);
  auto it = FScripts.find(LowerCase(ANamespace));
  return it != FScripts.end() && it->second.Compiled;
}

// The caller must hold FLock and finish with the pointer before releasing it, as it points into
// the map and removing the method would leave it dangling.
const TSystemScriptRegistry::TMethodEntry* TSystemScriptRegistry::FindMethod(const std::string& ANamespace,
                                                                             const std::string& AName) const {
  auto it = FScripts.find(LowerCase(ANamespace));
  if (it == FScripts.end() || !it->second.Compiled) return nullptr;
  auto m = it->second.Methods.find(LowerCase(AName));
  return m == it->second.Methods.end() ? nullptr : &m->second;
}

bool TSystemScriptRegistry::HasMethod(const std::string& ANamespace, const std::string& AName) const {
  std::lock_guard lock(FLock);
  return FindMethod(ANamespace, AName) != nullptr;
}

std::vector<std::string> TSystemScriptRegistry::ParamTypes(const std::string& ANamespace,
                                                           const std::string& AName) const {
  std::lock_guard lock(FLock);
  const TMethodEntry* m = FindMethod(ANamespace, AName);
  // An empty list can also mean a method without parameters; HasMethod tells the two apart.
  return m ? m->ParamTypes : std::vector<std::string>{};
}

std::vector<std::string> TSystemScriptRegistry::MethodNamesWithParamTypes(
    const std::string& ANamespace, const std::vector<std::string>& AParamTypes) const {
  std::lock_guard lock(FLock);
  std::vector<std::string> names;
  auto it = FScripts.find(LowerCase(ANamespace));
  if (it == FScripts.end() || !it->second.Compiled) return names;
  for (const auto& [key, m] : it->second.Methods) {
    // The sizes must match before std::equal runs, because it reads AParamTypes for as many
    // elements as m.ParamTypes has.
    if (m.ParamTypes.size() != AParamTypes.size()) continue;
    bool same = std::equal(m.ParamTypes.begin(), m.ParamTypes.end(), AParamTypes.begin(),
                           [](const std::string& a, const std::string& b) { return LowerCase(a) == LowerCase(b); });
    if (same) names.push_back(m.Name);
  }
  return names;
}

Variant TSystemScriptRegistry::Call(const std::string& ANamespace, const std::string& AName, TNamedVariantList& AParams,
                                    const TScriptInterfaceArgs& AInterfaces) {
  TMethod method;
  {
    std::lock_guard lock(FLock);
    const TMethodEntry* m = FindMethod(ANamespace, AName);
    if (!m) throw Exception("system script \"" + ANamespace + "\" has no method \"" + AName + "\"");
    // The entry is filled before the method runs, so it shows the parameters without the method's
    // changes, and a call whose method throws is still logged. An unknown method throws above and
    // leaves no entry.
    TCall call{ANamespace, AName, {}, {}};
    call.Params.Assign(AParams);
    for (const auto& [position, intf] : AInterfaces) call.Interfaces.emplace_back(position, intf.get());
    FCalls.push_back(std::move(call));
    // Copying the callable lets it run after the lock is released, even if another thread replaces
    // or removes the method meanwhile.
    method = m->Method;
  }
  // A method registered without a body can be called and answers an empty Variant.
  return method ? method(AParams, AInterfaces) : Variant();
}

std::vector<TSystemScriptRegistry::TCall> TSystemScriptRegistry::Calls() const {
  std::lock_guard lock(FLock);
  return FCalls;
}

void TSystemScriptRegistry::ClearCalls() {
  std::lock_guard lock(FLock);
  FCalls.clear();
}

}  // namespace qx
