// The libFuzzer entry of one target; ORVX_FUZZ_ENTRY names its function.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* problem = fuzz::ORVX_FUZZ_ENTRY(data, size)) {
    std::fprintf(stderr, "orvx fuzz: %s\n", problem);
    std::abort();
  }
  return 0;
}
