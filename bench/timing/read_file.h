// Whole-file reading for the timing tools, which use no benchmark library
// and build for Windows too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace timing {

// Reads the whole file at path into out; false when it cannot be opened,
// is empty or reads short.
inline bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out->resize(size_t(n > 0 ? n : 0));
  const bool ok = n > 0 && std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

}  // namespace timing
