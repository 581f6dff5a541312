// Fuzz target: the reader of a workflow action's stored parameters on any bytes. Whatever the
// bytes, it answers a list of entries, each named (a name without "=", ";" or a line break), or
// raises Exception; any other exception, a crash or undefined behaviour is a find.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/exceptions.h"
#include "services/workflow_engine_stand_in.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace qx;
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  try {
    const TNamedVariantList params = ParseWorkFlowActionParams(text);
    for (int i = 0; i < params.Count(); ++i)
      if (params.Name(i).empty() || params.Name(i).find_first_of("=;\n") != std::string::npos) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
