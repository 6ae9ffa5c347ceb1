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
//   static constexpr size_t kBytes;        input bytes per group (3 or 4)
//   static constexpr int kSymbols;         3 or 4
//   static constexpr int kTable[kSymbols]; table index 0..2 of each symbol
//   static uint32_t Word0(const uint8_t* first);
//   static uint32_t Load(const uint8_t* group);   the group's bytes, first in bits 0..7;
//                                                 may read the byte before a group
//                                                 other than the first
//   static uint32_t LoadFirst(const uint8_t* src); the same for group 0
//   static void Symbols(uint32_t prev, uint32_t cur, unsigned out[kSymbols]);
// The writer between groups: the newest n bits of `acc` (its low bits) are
// pending, n < 32; `out` is where the oldest pending word goes.
struct BitWriterState {
  uint64_t acc;
  unsigned n;
  uint8_t* out;
};

// Writes packed entries one at a time. Each step stores 4 bytes at `out`.
// Out of line, so that the common path keeps its state in registers.
[[gnu::noinline]] inline void PutEach(BitWriterState* w, uint64_t e0, uint64_t e1, uint64_t e2, uint64_t e3,
                                      int count) {
  const uint64_t e[4] = {e0, e1, e2, e3};
  uint64_t acc = w->acc;
  unsigned n = w->n;
  uint8_t* out = w->out;
  for (int i = 0; i < count; ++i) {
    acc = (acc << (e[i] & 63)) | (e[i] >> 7);
    n += unsigned(e[i] & 63);
    StoreLE32(out, uint32_t(acc >> ((n - 32) & 63)));
    out += (n >> 5) * 4;
    n &= 31;
  }
  *w = BitWriterState{acc, n, out};
}

template <class Group>
uint8_t* EncodeStream(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                      uint8_t* dst_end) {
  constexpr int kSymbols = Group::kSymbols;
  if (size_t(src_end - src) < Group::kBytes || dst_end - dst < 4) return nullptr;
  StoreLE32(dst, Group::Word0(src));
  uint8_t* out = dst + 4;
  size_t groups = size_t(src_end - src) / Group::kBytes - 1;
  const uint8_t* cur = src + Group::kBytes;
  uint32_t prev = Group::LoadFirst(src);

  // Per table: the code right-aligned above bit 7 and its length in bits
  // 0..6 (bits 5 and 6 zero), so that one load gives both, the entry serves as
  // its own shift count, and the lengths of a group add up without carrying
  // into the codes.
  uint64_t packed[3][256];
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < 256; ++s) {
      const unsigned len = t.table[k].lengths[s];
      packed[k][s] = len == 0 ? 0 : uint64_t(t.table[k].codes[s] >> (32 - len)) << 7 | len;
    }
  }

  // Every step stores the oldest pending word and keeps it only when it is
  // complete (otherwise the store is overwritten later).
  uint64_t acc = 0;
  unsigned n = 0;
  while (groups > 0) {
    // A group emits at most kSymbols words; each store touches 4 bytes.
    size_t safe = size_t(dst_end - out) / (4 * kSymbols);
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    groups -= safe;
    for (const uint8_t* block_end = cur + safe * Group::kBytes; cur != block_end; cur += Group::kBytes) {
      const uint32_t word = Group::Load(cur);
      unsigned s[kSymbols];
      Group::Symbols(prev, word, s);
      prev = word;
      uint64_t e[kSymbols];
      for (int i = 0; i < kSymbols; ++i) e[i] = packed[Group::kTable[i]][s[i]];
      // Short groups (nearly all of a natural frame) are merged and written in
      // one step.
      uint64_t merged = e[0] >> 7;
      uint64_t lengths = e[0];
      for (int i = 1; i < kSymbols; ++i) {
        merged = (merged << (e[i] & 63)) | (e[i] >> 7);
        lengths += e[i];
      }
      const unsigned total = unsigned(lengths & 127);
      if (__builtin_expect(total <= 32, 1)) {
        acc = (acc << total) | merged;
        n += total;
        StoreLE32(out, uint32_t(acc >> ((n - 32) & 63)));
        out += (n >> 5) * 4;
        n &= 31;
      } else {
        BitWriterState w{acc, n, out};
        PutEach(&w, e[0], e[1], e[2], kSymbols == 4 ? e[kSymbols - 1] : 0, kSymbols);
        acc = w.acc;
        n = w.n;
        out = w.out;
      }
    }
  }

  // Near the end of the room: exact checks, a word is stored only when it is
  // complete and fits.
  for (; groups > 0; --groups, cur += Group::kBytes) {
    const uint32_t word = Group::Load(cur);
    unsigned s[kSymbols];
    Group::Symbols(prev, word, s);
    prev = word;
    for (int i = 0; i < kSymbols; ++i) {
      const uint64_t e = packed[Group::kTable[i]][s[i]];
      acc = (acc << (e & 63)) | (e >> 7);
      n += unsigned(e & 63);
      if (n >= 32) {
        if (dst_end - out < 4) return nullptr;
        n -= 32;
        StoreLE32(out, uint32_t(acc >> n));
        out += 4;
      }
    }
  }
  if (n > 0) {
    if (dst_end - out < 4) return nullptr;
    StoreLE32(out, uint32_t(acc << (32 - n)));
    out += 4;
  }
  return out;
}

}  // namespace coding
