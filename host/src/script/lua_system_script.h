#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/main_interface.h"
#include "host/named_variant_list.h"
#include "host/variant.h"

struct lua_State;
struct lua_Debug;

namespace qx {

class TSystemScriptRegistry;

// What one script may use at most: the memory its state holds and the virtual-machine instructions
// one load or one call may run. A script over a limit fails with an error naming the limit.
struct TLuaScriptLimits {
  size_t MaxMemory = 64u << 20;
  int64_t MaxInstructions = 200'000'000;
};

// One system script in Lua 5.4: the file of a script namespace, loaded once; its global functions
// are the namespace's methods. A method is called with the values of a parameter list by position;
// an interface argument that is a data record (IQXDataRecord) arrives as an object whose fields
// read and write by name (rec.title, rec["salesnumber"]; an unknown name is an error), a sales
// function item (ISalesFunctionItem) as a table of its fields (item.Identifier, item.Caption, ...).
// A record object is usable only during the call it was passed to. Values cross as nil, booleans,
// integers, numbers and strings; a date-time is the host's day number.
//
// The script runs without os, io, package, debug, load, loadfile, dofile and string.dump: it works
// on what it is given and nothing else. Errors, syntax or run time, raise Exception with the
// script's file, line and message ("scripts/Sales.lua:12: no field 'titel'"). Calls are serialised;
// any thread. A call may set off another one of the same script on its thread (a field it writes
// runs a field-change hook); the inner call runs within the outer one's instruction limit.
class QXHOST_API TLuaSystemScript {
 public:
  // Reads and runs the chunk AText (AFileName names it in messages). Raises Exception on a syntax
  // error, a run-time error of the chunk, or a limit.
  TLuaSystemScript(const std::string& AFileName, const std::string& AText, TLuaScriptLimits ALimits = {});
  ~TLuaSystemScript();
  TLuaSystemScript(const TLuaSystemScript&) = delete;
  TLuaSystemScript& operator=(const TLuaSystemScript&) = delete;

  // Reads the file; raises Exception naming it when it cannot be read.
  static std::unique_ptr<TLuaSystemScript> FromFile(const std::string& AFileName, TLuaScriptLimits ALimits = {});

  const std::string& FileName() const { return FFileName; }
  // The global functions the chunk defined, in name order, with their number of parameters.
  struct TFunction {
    std::string Name;
    int32_t ParamCount = 0;
  };
  const std::vector<TFunction>& Functions() const { return FFunctions; }
  bool HasFunction(const std::string& AName) const;

  // Runs the function with AParams by position; answers its first result (Empty for none).
  Variant Call(const std::string& AName, const TNamedVariantList& AParams, const TScriptInterfaceArgs& AInterfaces);

 private:
  static void* Allocate(void* AUserData, void* APointer, size_t AOldSize, size_t ANewSize);
  static void CountHook(lua_State* L, lua_Debug* AR);
  // Runs the function on top of the stack with ANArgs arguments under the limits; raises on error.
  void ProtectedCall(int ANArgs, int ANResults);

  std::string FFileName;
  TLuaScriptLimits FLimits;
  size_t FMemoryUsed = 0;
  int64_t FInstructions = 0;
  // Calls under way on this state: the outer one and those its field writes set off.
  int32_t FCallDepth = 0;
  lua_State* L = nullptr;
  std::vector<TFunction> FFunctions;
  // Recursive: a field the script writes may call it again on the same thread.
  std::recursive_mutex FLock;
};

// Loads the system scripts of ADir into ARegistry: each "NAMESPACE.lua" there is the script of
// that namespace, its global functions installed as methods. A method with two parameters is
// listed with the parameter types ("DIQXDataRecordEx", "Integer") - the head of a sales function's
// script method - and one with three as ("TSalesFunctionItem", "DIQXDataRecordEx", "Integer"), the
// head of the sales hooks; others as "Variant" per parameter. A missing folder loads nothing.
// Raises Exception naming the file when a script cannot be loaded; scripts loaded before stay.
// Answers the files loaded.
QXHOST_API std::vector<std::string> LoadLuaSystemScripts(TSystemScriptRegistry& ARegistry, const std::string& ADir,
                                                         TLuaScriptLimits ALimits = {});

}  // namespace qx
