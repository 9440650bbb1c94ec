// Replays one fuzz target's seed corpus and its regression inputs through the target, in the
// ordinary builds: a loader that crashes, hangs or breaks a promise on any of them fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Feeds every file of `dir` (sorted by name) through the target; gives how many there were.
int ReplayFolder(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    std::fprintf(stderr, "replaying %s\n", f.c_str());  // an abort ends the process before any trace
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());  // exactly the bytes, as the fuzzer gives them
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  }
  return static_cast<int>(files.size());
}

TEST(ZV_FUZZ_SUITE, SeedCorpus) { EXPECT_GT(ReplayFolder(ZV_FUZZ_SEED_DIR), 0) << "no seeds in " << ZV_FUZZ_SEED_DIR; }

TEST(ZV_FUZZ_SUITE, Regressions) { ReplayFolder(ZV_FUZZ_REGRESSION_DIR); }

}  // namespace
