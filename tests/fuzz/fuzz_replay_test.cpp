// Every input the fuzzers found a fault with (tests/fixtures/fuzz/<target>/)
// and every seed of their corpora, replayed through the fuzzed entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

using Entry = const char* (*)(const uint8_t*, size_t);

// Each name is also the subdirectory searched under both roots. An entry returns null when the
// input passes, otherwise a text naming the problem. A target added here needs at least one seed
// file, or SeedCorporaPass fails.
const struct {
  const char* target;
  Entry entry;
} kTargets[] = {
    {"decompress", fuzz::FuzzDecompress}, {"compress", fuzz::FuzzCompress},
    {"avi", fuzz::FuzzAviFile},           {"negotiate", fuzz::FuzzNegotiate},
    {"decode", fuzz::FuzzDecode},         {"stream", fuzz::FuzzStreamInput},
};

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  // A missing directory counts as empty, since iterating over it would throw; the caller decides
  // whether that is an error.
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  // Directory order is unspecified, so sorting keeps the replay order the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

void ReplayAll(const fs::path& root, bool must_exist) {
  for (const auto& t : kTargets) {
    const std::vector<fs::path> files = FilesIn(root / t.target);
    if (must_exist) {
      EXPECT_FALSE(files.empty()) << root / t.target;
    }
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      std::ifstream f(file, std::ios::binary);
      // The extra parentheses stop this from being parsed as a function declaration.
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                       std::istreambuf_iterator<char>());
      const char* problem = t.entry(bytes.data(), bytes.size());
      // The text is streamed only on failure, when it is not null, and the loop goes on to the
      // next file.
      EXPECT_EQ(problem, nullptr) << problem;
    }
  }
}

// A target may have no fixtures yet, so empty directories are accepted here.
TEST(FuzzFixtures, FoundFaultsStayFixed) { ReplayAll(ORVX_FIXTURE_DIR, false); }

TEST(FuzzFixtures, SeedCorporaPass) { ReplayAll(ORVX_CORPUS_DIR, true); }

}  // namespace
