#pragma once
// The bit writer shared by the eight encoders, as a template over the sample
// group: how many bytes a group takes, which symbols it yields with which
// tables, and what word 0 holds.

#include <cstddef>
#include <cstdint>

#include "coding/bit_io.h"
#include "coding/code_tables.h"

namespace coding {

// Group requirements:
//   static constexpr size_t kBytes;        input bytes per group
//   static constexpr int kSymbols;         3 or 4
//   static constexpr int kTable[kSymbols]; table index 0..2 of each symbol
//   static uint32_t Word0(const uint8_t* first);
//   static void Symbols(const uint8_t* prev, const uint8_t* cur, uint8_t out[kSymbols]);
template <class Group>
uint8_t* EncodeStream(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                      uint8_t* dst_end) {
  constexpr int kSymbols = Group::kSymbols;
  if (size_t(src_end - src) < Group::kBytes || dst_end - dst < 4) return nullptr;
  StoreLE32(dst, Group::Word0(src));
  uint8_t* out = dst + 4;
  size_t groups = size_t(src_end - src) / Group::kBytes - 1;
  const uint8_t* cur = src + Group::kBytes;

  // Pending bits left-aligned in `acc`, n < 32 of them between groups. Every
  // step stores the top word and keeps it only when it is complete.
  uint64_t acc = 0;
  unsigned n = 0;
  auto put_one = [&](uint32_t code, unsigned len) {
    acc |= (uint64_t(code) << 32) >> n;
    n += len;
    StoreLE32(out, uint32_t(acc >> 32));
    const unsigned full = n & 32;
    out += full >> 3;
    acc <<= full;
    n -= full;
  };

  while (groups > 0) {
    // A group emits at most kSymbols words; each store touches 4 bytes.
    size_t safe = size_t(dst_end - out) / (4 * kSymbols);
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    groups -= safe;
    for (const uint8_t* block_end = cur + safe * Group::kBytes; cur != block_end; cur += Group::kBytes) {
      uint8_t s[kSymbols];
      Group::Symbols(cur - Group::kBytes, cur, s);
      uint32_t code[kSymbols];
      unsigned len[kSymbols];
      for (int i = 0; i < kSymbols; ++i) {
        const EncodeTable& e = t.table[Group::kTable[i]];
        code[i] = e.codes[s[i]];
        len[i] = e.lengths[s[i]];
      }
      // Short groups (the common case) are merged first and written in one step.
      uint64_t merged = 0;
      unsigned total = 0;
      for (int i = 0; i < kSymbols; ++i) {
        merged |= (uint64_t(code[i]) << 32) >> (total & 63);
        total += len[i];
      }
      if (__builtin_expect(total <= 32, 1)) {
        acc |= merged >> n;
        n += total;
        StoreLE32(out, uint32_t(acc >> 32));
        const unsigned full = n & 32;
        out += full >> 3;
        acc <<= full;
        n -= full;
      } else {
        for (int i = 0; i < kSymbols; ++i) put_one(code[i], len[i]);
      }
    }
  }

  // Near the end of the room: exact checks, a word is stored only when it is
  // complete and fits.
  for (; groups > 0; --groups, cur += Group::kBytes) {
    uint8_t s[kSymbols];
    Group::Symbols(cur - Group::kBytes, cur, s);
    for (int i = 0; i < kSymbols; ++i) {
      const EncodeTable& e = t.table[Group::kTable[i]];
      acc |= (uint64_t(e.codes[s[i]]) << 32) >> n;
      n += e.lengths[s[i]];
      if (n >= 32) {
        if (dst_end - out < 4) return nullptr;
        StoreLE32(out, uint32_t(acc >> 32));
        out += 4;
        acc <<= 32;
        n -= 32;
      }
    }
  }
  if (n > 0) {
    if (dst_end - out < 4) return nullptr;
    StoreLE32(out, uint32_t(acc >> 32));
    out += 4;
  }
  return out;
}

}  // namespace coding
