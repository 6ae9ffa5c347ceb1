#pragma once
// Little-endian loads and stores for the coders (x86 targets only).

#include <bit>
#include <cstdint>
#include <cstring>

namespace coding {

static_assert(std::endian::native == std::endian::little, "the coders store words in host order");

// Always inlined: files built with vector flags use them too, and an
// out-of-line copy of theirs could be linked into plain code.
[[gnu::always_inline]] inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

[[gnu::always_inline]] inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

[[gnu::always_inline]] inline void StoreLE32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace coding
