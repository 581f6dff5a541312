// Fuzz target: the Lua system-script reader on any bytes, under small limits. Whatever the bytes,
// loading the script and calling each function it defines either works or raises Exception; any
// other exception, a crash, a leak, a hang beyond the instruction limit or undefined behaviour is a
// find.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/exceptions.h"
#include "script/lua_system_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace qx;
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  TLuaScriptLimits limits;
  limits.MaxMemory = 8u << 20;
  limits.MaxInstructions = 200'000;
  try {
    TLuaSystemScript script("fuzz.lua", text, limits);
    TNamedVariantList params;
    params.Add(Variant(1));
    params.Add(Variant("text"));
    int called = 0;
    for (const TLuaSystemScript::TFunction& function : script.Functions()) {
      if (++called > 8) break;
      try {
        script.Call(function.Name, params, {});
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
