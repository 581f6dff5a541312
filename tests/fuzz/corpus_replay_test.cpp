// Every input of the fuzz targets' corpora (the seeds and the finds that became test cases) runs
// through its target in the normal test build too, so a fixed find stays fixed without clang.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

namespace {

namespace fs = std::filesystem;

// QX_FUZZ_TARGET names the target this binary is linked with, and its corpus folder.
TEST(FuzzCorpus, EveryInputOfTheCorpusIsReadOrRefused) {
  const fs::path dir = fs::path(QX_FUZZ_CORPUS_DIR) / QX_FUZZ_TARGET;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++replayed;
  }
  EXPECT_GE(replayed, QX_FUZZ_MIN_INPUTS);
}

}  // namespace
