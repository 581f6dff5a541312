// Fuzz target: the calc input reader and checker on any bytes. Whatever the bytes, the reader
// either answers a document or raises ECalcInputError; any other exception, a crash, a leak or
// undefined behaviour is a find. Built with libFuzzer in the fuzz build and, without it, replayed
// over the seed corpus by the corpus test of the normal test build.

#include <cstddef>
#include <cstdint>
#include <string>

#include "calc_input.h"
#include "db/schema_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace qx;
  static const db::TSchemaRegistry schema;
  // As the seeded tables hold them.
  static const app::TCalcReferences references{{1, 2, 3}, {1, 2}};
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  try {
    const app::TCalcDocument document = app::ParseCalcDocument(text, "fuzz.json", schema.SchemaOrFail("sales_sales"),
                                                               schema.SchemaOrFail("sales_positions"), references);
    for (size_t i = 0; i < document.Positions.size(); ++i) document.PathOf(i);
  } catch (const app::ECalcInputError&) {
  }
  return 0;
}
