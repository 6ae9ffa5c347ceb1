#pragma once
// The bit reader and symbol lookup shared by the eight decoders, as a template
// over the output group: which tables its symbols use and how they become
// output bytes.

#include <cstddef>
#include <cstdint>

#include "coding/bit_io.h"
#include "coding/code_tables.h"

namespace coding {

// Upcoming stream bits, first in bit 63. `count` of them are known valid (at
// least 32 after a refill); the bits below are further stream bits or zeros.
// `pos` is the input offset of the next word to append, at stream position
// read position + count.
struct BitReader {
  uint64_t buf;
  unsigned count;
  size_t pos;

  // Appends whole words; needs pos + 8 <= input size.
  void Refill(const uint8_t* src) { Append(LoadLE64(src + pos)); }

  // The same for any pos: missing bytes read as zeros.
  void RefillCareful(const uint8_t* src, size_t size) {
    uint8_t tmp[8] = {};
    if (pos < size) {
      const size_t avail = size - pos < 8 ? size - pos : 8;
      for (size_t i = 0; i < avail; ++i) tmp[i] = src[pos + i];
    }
    Append(LoadLE64(tmp));
  }

  void Append(uint64_t two_words) {
    const uint64_t bits = (two_words << 32) | (two_words >> 32);  // stream order
    buf |= bits >> count;
    const unsigned words = (63 - count) >> 5;
    pos += words * 4;
    count += words * 32;
  }

  // Decodes one symbol; needs count >= the code's length (any code: 31).
  unsigned Decode(const DecodeTable& t) {
    const uint16_t e = t.fast[buf >> (64 - kDecodeFastBits)];
    unsigned sym, len;
    if (__builtin_expect(e >> 8 != 0, 1)) {
      sym = e & 0xFF;
      len = e >> 8;
    } else {
      sym = BitScanLookup(t.scan, uint32_t(buf >> 32));
      len = t.lengths[sym];
    }
    buf <<= len;
    count -= len;
    return sym;
  }
};

// Group requirements:
//   static constexpr size_t kBytes;          output bytes per group
//   static constexpr int kSymbols;           3 or 4
//   static constexpr int kTable[kSymbols];   table index 0..2 of each symbol
//   struct State;                            carried from group to group
//   static State Start(const uint8_t word0[4], uint8_t* first);  writes group 0
//   static void Put(State&, const unsigned sym[kSymbols], uint8_t* out);
template <class Group>
void DecodeStream(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  constexpr int kSymbols = Group::kSymbols;
  const size_t size = size_t(src_end - src);
  size_t groups = size_t(dst_end - dst) / Group::kBytes;
  if (groups == 0) return;
  uint8_t word0[4] = {};
  for (size_t i = 0; i < 4 && i < size; ++i) word0[i] = src[i];
  typename Group::State state = Group::Start(word0, dst);
  uint8_t* out = dst + Group::kBytes;
  --groups;

  BitReader r{0, 0, 4};
  auto group = [&](auto refill) {
    unsigned sym[kSymbols];
    for (int i = 0; i < kSymbols; ++i) {
      refill();
      sym[i] = r.Decode(t.table[Group::kTable[i]]);
    }
    Group::Put(state, sym, out);
    out += Group::kBytes;
  };

  while (groups > 0) {
    // A group appends at most one word per symbol; each refill reads 8 bytes.
    size_t safe = size >= r.pos + 4 ? (size - r.pos - 4) / (4 * kSymbols) : 0;
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    groups -= safe;
    for (size_t g = 0; g < safe; ++g) group([&] { r.Refill(src); });
  }
  for (; groups > 0; --groups) group([&] { r.RefillCareful(src, size); });
}

}  // namespace coding
