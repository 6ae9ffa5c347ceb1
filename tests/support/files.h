#pragma once
// Files and folders for tests that run programs over files: whole files read
// and written, and a fresh folder per test that stays for a look when the
// test failed.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The bytes of a file; empty when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> b;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
  }
  return b;
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Writes `b` as the whole file; the test fails when it cannot.
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!b.empty()) {
    EXPECT_EQ(fwrite(b.data(), 1, b.size(), f), b.size()) << path;
  }
  EXPECT_EQ(fclose(f), 0) << path;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A new folder in the test's temporary folder, named `stem` and a unique
// suffix.
inline std::string MakeTempDir(const std::string& stem) {
  std::string pattern = ::testing::TempDir() + stem + "_XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
  return pattern;
}

// A fresh folder for one test, removed at the end when the test passed.
class TempFolder {
 public:
  TempFolder(const std::string& prefix, const std::string& name)
      : path_(MakeTempDir(prefix + name)) {}
  ~TempFolder() {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
