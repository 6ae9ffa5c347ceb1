#pragma once
// The bit writer shared by the eight encoders, as a template over the sample
// group (coding/encode_groups.h): how many bytes a group takes, how its
// symbols follow from the input, which tables they use, and what word 0
// holds. This is the coding loop of the reference encoders and of x86-64;
// i686 has its own (coding/i686/encode_loop.h).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/bitstream.h"
#include "coding/code_tables.h"

namespace coding {

// Stores v as word `index` (4 bytes each) from base. The compiler forms the
// address ahead of the branch that leads here, with an extra instruction in
// the hottest loop; on x86-64 the store takes it as its operand.
[[gnu::always_inline]] inline void StoreWord(uint8_t* base, uint64_t index, uint32_t v) {
#if defined(__x86_64__)
  __asm__("movl %k0, (%1,%2,4)" : : "r"(v), "r"(base), "r"(index) : "memory");
#else
  StoreLE32(base + index * 4, v);
#endif
}

// Groups whose residuals are formed at once.
constexpr size_t kEncodeBlock = 1024;

// The coding loop's part of an encoder's scratch area: per table the codes
// right-aligned and their lengths, and both in one entry; a block of
// residuals (of groups of up to 4 bytes).
struct EncodeLoopScratch {
  uint64_t packed[3][256];
  uint32_t codes[3][256];
  uint8_t lengths[3][256];
  alignas(16) uint8_t residuals[kEncodeBlock * 4];
};
static_assert(sizeof(EncodeLoopScratch) <= kEncodeLoopScratchBytes);

// Group requirements:
//   static constexpr size_t kBytes;         input bytes per group (3 or 4)
//   static constexpr int kSymbols;          3 or 4
//   static constexpr int kTable[kSymbols];  table index 0..2 of each symbol
//   static constexpr bool kLeft;            code left-prediction residuals
//   static void Residuals(const uint8_t* cur, size_t n, uint8_t* out);  when kLeft
//   static uint32_t Word0(const uint8_t* first);
//   static void Symbols(const uint8_t* g, unsigned out[kSymbols]);  from the
//       group's bytes at g (its residuals when kLeft), read bytewise: the
//       byte loads take fewer instructions than splitting a loaded word
//   optionally static constexpr bool kByteSymbols and int kSymbolAt[4]: the
//       symbols are the bytes at these offsets of g (the i686 loop's step
//       for CPUs with BMI2 reads them so)
// `group` is passed to Residuals, for groups whose residuals depend on more
// than the bytes before them (a stride, the frame start).
template <class Group>
uint8_t* EncodeStream(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                      uint8_t* dst, uint8_t* dst_end, uint8_t* scratch,
                      const Group& group = Group()) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kBlock = kEncodeBlock;
  if (size_t(src_end - src) < Group::kBytes || dst_end - dst < 4) return nullptr;
  StoreLE32(dst, Group::Word0(src));
  uint8_t* out = dst + 4;
  size_t groups = size_t(src_end - src) / Group::kBytes - 1;
  const uint8_t* cur = src + Group::kBytes;

  // Per table, for the loop: the codes right-aligned and their lengths, in
  // separate arrays (two loads take fewer instructions than splitting one
  // entry). For the tail: both in one entry, the code above bit 7 and the
  // length in bits 0..6 (bits 5 and 6 zero), so that the entry serves as its
  // own shift count.
  EncodeLoopScratch& area = *reinterpret_cast<EncodeLoopScratch*>(scratch);
  uint64_t(*const packed)[256] = area.packed;
  uint32_t(*const codes)[256] = area.codes;
  uint8_t(*const lengths)[256] = area.lengths;
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < 256; ++s) {
      const unsigned len = t.table[k].lengths[s];
      codes[k][s] = len == 0 ? 0 : t.table[k].codes[s] >> (32 - len);
      lengths[k][s] = uint8_t(len);
      packed[k][s] = uint64_t(codes[k][s]) << 7 | len;
    }
  }
  // Residuals of a block.
  uint8_t* const residuals = area.residuals;
  auto block_source = [&](size_t count) -> const uint8_t* {
    if constexpr (Group::kLeft) {
      group.Residuals(cur, count * Group::kBytes, residuals);
      return residuals;
    }
    (void)count;
    return cur;
  };

  // Every step stores the oldest pending word and keeps it only when it is
  // complete (otherwise the store is overwritten later).
  uint64_t acc = 0;
  unsigned n = 0;
  while (groups > 0) {
    // A group emits at most kSymbols words; each store touches 4 bytes.
    size_t safe = size_t(dst_end - out) / (4 * kSymbols);
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    if (safe > kBlock) safe = kBlock;
    groups -= safe;
    const uint8_t* p = block_source(safe);
    cur += safe * Group::kBytes;
    // The common step counts the bits written since `base` instead of keeping
    // `out` and n: the word being filled is word bits / 32 from base, and a
    // completed one is the low 32 bits of acc >> (bits % 32). Fewer
    // operations per group than advancing `out` and masking n.
    uint8_t* const base = out;
    uint64_t bits = n;
    for (const uint8_t* p_end = p + safe * Group::kBytes; p != p_end; p += Group::kBytes) {
      unsigned s[kSymbols];
      Group::Symbols(p, s);
      // Short groups (nearly all of a natural frame) are merged and written in
      // one step. The loops over a group's symbols must unroll (-O2 keeps
      // them rolled).
      uint32_t merged = codes[Group::kTable[0]][s[0]];
      size_t total = lengths[Group::kTable[0]][s[0]];
#pragma GCC unroll 4
      for (int i = 1; i < kSymbols; ++i) {
        const unsigned len = lengths[Group::kTable[i]][s[i]];
        merged = (merged << len) | codes[Group::kTable[i]][s[i]];
        total += len;
      }
      if (__builtin_expect(total <= 32, 1)) {
        const uint64_t word = bits >> 5;
        bits += total;
        acc = (acc << total) | merged;
        StoreWord(base, word, uint32_t(acc >> (bits & 31)));
      } else {
        // A long group (most groups of a noisy frame): the same step once
        // per symbol, each at most 31 bits, in the loop with its state in
        // registers.
#pragma GCC unroll 4
        for (int i = 0; i < kSymbols; ++i) {
          const unsigned len = lengths[Group::kTable[i]][s[i]];
          const uint64_t word = bits >> 5;
          bits += len;
          acc = (acc << len) | codes[Group::kTable[i]][s[i]];
          StoreWord(base, word, uint32_t(acc >> (bits & 31)));
        }
      }
    }
    out = base + (bits >> 5) * 4;
    n = unsigned(bits & 31);
  }

  // Near the end of the room: exact checks, a word is stored only when it is
  // complete and fits.
  for (; groups > 0; --groups) {
    const uint8_t* p = block_source(1);
    cur += Group::kBytes;
    unsigned s[kSymbols];
    Group::Symbols(p, s);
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

// The coding loop above as the fused RGB encoders (coding/fused_rgb_group.h)
// take it; coding/i686/encode_loop.h has the i686 one.
struct StreamLoop {
  template <class Group>
  static uint8_t* Encode(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                         uint8_t* dst, uint8_t* dst_end, uint8_t* scratch, const Group& group) {
    return EncodeStream<Group>(t, src, src_end, dst, dst_end, scratch, group);
  }
};

}  // namespace coding
