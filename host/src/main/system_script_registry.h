#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/main_interface.h"
#include "host/named_variant_list.h"
#include "host/variant.h"

namespace qx {

// The host's system scripts: per script namespace (the one the schema assigns to a table, "Sales"
// for "sales_sales") a set of methods with their parameter type names, and whether the namespace's
// script is compiled. Until the script engine lands, methods are C++ callables installed by the
// host or by tests; every call is logged. Namespaces and method names compare case-insensitively.
class QXHOST_API TSystemScriptRegistry {
 public:
  // A method body; it may change the entries of AParams (var parameters) and answers the result.
  // AInterfaces holds the arguments that are interfaces, by position in AParams.
  using TMethod = std::function<Variant(TNamedVariantList& AParams, const TScriptInterfaceArgs& AInterfaces)>;

  struct TCall {
    std::string Namespace;
    std::string Method;
    // The values as passed in.
    TNamedVariantList Params;
    // The interface arguments by position, for identity checks only: the log holds no reference.
    std::vector<std::pair<int32_t, IInterface*>> Interfaces;
  };

  // Installs (or replaces) a method; creates the namespace's script, compiled, when it is new.
  void RegisterMethod(const std::string& ANamespace, const std::string& AName, std::vector<std::string> AParamTypes,
                      TMethod AMethod);
  // Removes a method; answers whether it was there.
  bool UnregisterMethod(const std::string& ANamespace, const std::string& AName);
  // Creates an empty script for the namespace if it has none.
  void AddScript(const std::string& ANamespace, bool ACompiled = true);
  void SetCompiled(const std::string& ANamespace, bool ACompiled);
  void Clear();

  bool HasScript(const std::string& ANamespace) const;
  bool IsCompiled(const std::string& ANamespace) const;
  // False when the namespace has no compiled script or the script no such method.
  bool HasMethod(const std::string& ANamespace, const std::string& AName) const;
  // The parameter type names of a method (empty when missing).
  std::vector<std::string> ParamTypes(const std::string& ANamespace, const std::string& AName) const;
  // The methods whose parameter types are exactly AParamTypes (type names compare
  // case-insensitively), in name order.
  std::vector<std::string> MethodNamesWithParamTypes(const std::string& ANamespace,
                                                     const std::vector<std::string>& AParamTypes) const;

  // Runs a method with AParams and answers its result; the call is logged first. Raises Exception
  // naming namespace and method when HasMethod is false. An exception of the method passes on.
  Variant Call(const std::string& ANamespace, const std::string& AName, TNamedVariantList& AParams,
               const TScriptInterfaceArgs& AInterfaces = {});

  std::vector<TCall> Calls() const;
  void ClearCalls();

 private:
  struct TMethodEntry {
    std::string Name;
    std::vector<std::string> ParamTypes;
    TMethod Method;
  };
  struct TScript {
    bool Compiled = true;
    std::map<std::string, TMethodEntry> Methods;  // by lower-case name
  };
  const TMethodEntry* FindMethod(const std::string& ANamespace, const std::string& AName) const;
  mutable std::recursive_mutex FLock;
  std::map<std::string, TScript> FScripts;  // by lower-case namespace
  std::vector<TCall> FCalls;
};

}  // namespace qx
