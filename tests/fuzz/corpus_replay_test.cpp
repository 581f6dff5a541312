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

TEST(FuzzCorpus, EveryCalcInputOfTheCorpusIsReadOrRefused) {
  const fs::path dir = fs::path(QX_FUZZ_CORPUS_DIR) / "calc_input";
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++replayed;
  }
  EXPECT_GE(replayed, 10);
}

}  // namespace
