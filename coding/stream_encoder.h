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
// Internal linkage: files built with vector flags include this header too,
// and each must keep the copies built with its own flags.
namespace {

// Groups whose residuals are formed at once.
constexpr size_t kEncodeBlock = 1024;

// The coding loop's part of an encoder's scratch area: per table the codes
// left-aligned in 64 bits (the loop) and right-aligned (the tail), and their
// lengths; a block of residuals (of groups of up to 4 bytes).
struct EncodeLoopScratch {
  uint64_t left[3][256];
  uint32_t codes[3][256];
  uint8_t lengths[3][256];
  alignas(16) uint8_t residuals[kEncodeBlock * 4];
};
static_assert(sizeof(EncodeLoopScratch) <= kEncodeLoopScratchBytes);

// Stores v as word `index` (4 bytes each) from base. The compiler forms the
// address ahead of the branch that leads here, with an extra instruction in
// the hottest loop; on x86-64 the store takes it as its operand.
[[gnu::always_inline]] inline void StoreWord(uint8_t* base, uint64_t index, uint32_t v) {
#if defined(__x86_64__)
  // The word as the output (rather than all memory), so that locals the
  // loop reaches by reference stay in registers.
  __asm__("movl %k1, (%2,%3,4)"
          : "=m"(*reinterpret_cast<uint32_t*>(base + index * 4))
          : "r"(v), "r"(base), "r"(index));
#else
  StoreLE32(base + index * 4, v);
#endif
}

[[gnu::always_inline]] inline void StoreLE64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The loop's writer: `cur` holds the word being filled in its upper 32 bits,
// its n = bits % 32 written bits from bit 63 down and zeros below; the word is
// word bits / 32 from base. Put appends the t < 64 bits at the top of `ml`
// (zeros below them) with no branch: the 64 bits from the word being filled
// (cur's bits, then ml's) go out as two words by one store, the bits of ml
// that pass them as a third word, and the new word being filled is one of the
// three. A word not yet complete is stored anyway and stored again later, so
// a step touches 12 bytes from its word whatever it writes.
[[gnu::always_inline]] inline void Put(uint8_t* base, uint64_t& bits, uint64_t& cur, uint64_t ml,
                                       unsigned t) {
  const unsigned n = unsigned(bits) & 31;
  uint8_t* const at = base + (bits >> 5) * 4;
  const uint64_t x = cur | (ml >> n);
  // The last n bits of ml (those past x) from bit 31 down.
  const uint64_t z = ml << (32 - n);
  StoreLE64(at, x << 32 | x >> 32);
  StoreLE32(at + 8, uint32_t(z));
  const unsigned nt = n + t;
  bits += t;
  cur = nt >= 64 ? z << 32 : x << (nt & 32);
}

// The codes of the group at g merged at the top of 64 bits into ml, each
// shifted by the lengths before it; returns their total length (ml holds them
// all only when it is below 64).
template <class Group>
[[gnu::always_inline]] inline unsigned Merge(const uint64_t (*left)[256],
                                             const uint8_t (*lengths)[256], const uint8_t* g,
                                             uint64_t& ml) {
  unsigned s[Group::kSymbols];
  Group::Symbols(g, s);
  ml = left[Group::kTable[0]][s[0]];
  unsigned total = lengths[Group::kTable[0]][s[0]];
  // The loop must unroll (-O2 keeps it rolled).
#pragma GCC unroll 4
  for (int i = 1; i < Group::kSymbols; ++i) {
    ml |= left[Group::kTable[i]][s[i]] >> (total & 63);
    total += lengths[Group::kTable[i]][s[i]];
  }
  return total;
}

// The writer of short codes: the pending bits right-aligned in acc, the
// `total` (1 to 32) bits of `merged` shifted in below them, and the word that
// fills up stored whether or not it is complete (word bits / 32 from base).
[[gnu::always_inline]] inline void PutShort(uint8_t* base, uint64_t& bits, uint64_t& acc,
                                            uint32_t merged, unsigned total) {
  const uint64_t at = bits >> 5;
  bits += total;
  acc = (acc << total) | merged;
  StoreWord(base, at, uint32_t(acc >> (bits & 31)));
}

// The codes of the group at g right-aligned in merged (all of them when their
// total, returned, is at most 32).
template <class Group>
[[gnu::always_inline]] inline unsigned MergeShort(const uint32_t (*codes)[256],
                                                  const uint8_t (*lengths)[256], const uint8_t* g,
                                                  uint32_t& merged) {
  unsigned s[Group::kSymbols];
  Group::Symbols(g, s);
  merged = codes[Group::kTable[0]][s[0]];
  unsigned total = lengths[Group::kTable[0]][s[0]];
#pragma GCC unroll 4
  for (int i = 1; i < Group::kSymbols; ++i) {
    const unsigned len = lengths[Group::kTable[i]][s[i]];
    merged = (merged << len) | codes[Group::kTable[i]][s[i]];
    total += len;
  }
  return total;
}

// The group at g with PutShort: at once when its codes fit 32 bits, else a
// symbol at a time.
template <class Group>
[[gnu::always_inline]] inline void ShortGroup(const uint32_t (*codes)[256],
                                              const uint8_t (*lengths)[256], const uint8_t* g,
                                              uint8_t* base, uint64_t& bits, uint64_t& acc) {
  uint32_t merged;
  const unsigned total = MergeShort<Group>(codes, lengths, g, merged);
  if (__builtin_expect(total <= 32, 1)) {
    PutShort(base, bits, acc, merged, total);
    return;
  }
  unsigned s[Group::kSymbols];
  Group::Symbols(g, s);
#pragma GCC unroll 4
  for (int i = 0; i < Group::kSymbols; ++i) {
    PutShort(base, bits, acc, codes[Group::kTable[i]][s[i]], lengths[Group::kTable[i]][s[i]]);
  }
}

// The group at g with Put: at once when its codes take fewer than 64 bits,
// else (at most kSymbols * 31) a symbol at a time.
template <class Group>
[[gnu::always_inline]] inline void LongGroup(const uint64_t (*left)[256],
                                             const uint8_t (*lengths)[256], const uint8_t* g,
                                             uint8_t* base, uint64_t& bits, uint64_t& word) {
  uint64_t ml;
  const unsigned total = Merge<Group>(left, lengths, g, ml);
  if (__builtin_expect(total < 64, 1)) {
    Put(base, bits, word, ml, total);
    return;
  }
  // The symbols read again through a pointer the compiler cannot tell is g:
  // otherwise it keeps the common step's lookups for this path, in memory, at
  // a cost to every group.
  const uint8_t* q = g;
  __asm__("" : "+r"(q));
  unsigned s[Group::kSymbols];
  Group::Symbols(q, s);
#pragma GCC unroll 4
  for (int i = 0; i < Group::kSymbols; ++i) {
    Put(base, bits, word, left[Group::kTable[i]][s[i]], lengths[Group::kTable[i]][s[i]]);
  }
}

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

  EncodeLoopScratch& area = *reinterpret_cast<EncodeLoopScratch*>(scratch);
  uint64_t(*const left)[256] = area.left;
  uint32_t(*const codes)[256] = area.codes;
  uint8_t(*const lengths)[256] = area.lengths;
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < 256; ++s) {
      const unsigned len = t.table[k].lengths[s];
      left[k][s] = uint64_t(t.table[k].codes[s]) << 32;
      codes[k][s] = len == 0 ? 0 : t.table[k].codes[s] >> (32 - len);
      lengths[k][s] = uint8_t(len);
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

  uint64_t word = 0;  // the word being filled, as Put keeps it
  unsigned n = 0;
  // The writer by block, chosen from the bits a group of the block before.
  // Natural frames average 10 to 20: a group's codes nearly always fit 32
  // bits, and one write of them takes fewest operations (one of two groups
  // below 9 bits a group). Noisy frames average more, where that test would
  // mispredict about as often as not: up to 10 bits a symbol each group is
  // written in two parts (symbols 0 and 1, and the rest), which nearly always
  // fit 32 bits each; above that Put takes any group below 64 bits.
  // Decorrelated pixels (G first, table 2) take the two parts from 17 bits a
  // group: on noisy RGB captures at 18 to 21 bits a pixel the one write
  // mispredicted often enough to be a third slower, while pixels coded
  // without decorrelation were faster with the one write at those totals.
  enum class Mode { kRuns, kShortPairs, kShort, kHalves, kLong };
  constexpr uint64_t kPairBits = 9;
  constexpr uint64_t kShortBits = Group::kTable[0] == 1 ? 17 : 22;
  constexpr uint64_t kHalfBits = 10 * kSymbols;
  Mode mode = Mode::kShort;
  // Blocks of runs: up to a quarter of a bit a group more than groups of
  // zero symbols (in quarters of a bit).
  uint64_t flat_quarters = 1;
  for (int i = 0; i < kSymbols; ++i) flat_quarters += 4 * lengths[Group::kTable[i]][0];
  while (groups > 0) {
    // A group advances at most kSymbols words; a step touches 12 bytes from
    // the word it begins in.
    const size_t room = size_t(dst_end - out);
    size_t safe = room < 16 ? 0 : (room - 16) / (4 * kSymbols);
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    if (safe > kBlock) safe = kBlock;
    groups -= safe;
    const uint8_t* p = block_source(safe);
    cur += safe * Group::kBytes;
    uint8_t* const base = out;
    uint64_t bits = n;
    const uint8_t* const p_end = p + safe * Group::kBytes;
    if (mode == Mode::kLong) {
      for (; p != p_end; p += Group::kBytes) LongGroup<Group>(left, lengths, p, base, bits, word);
    } else {
      uint64_t acc = (word >> 32) >> (32 - n);
      if (mode == Mode::kHalves) {
        // Each group in two writes while both parts fit 32 bits, otherwise a
        // symbol at a time (its symbols read again as in LongGroup).
        for (; p != p_end; p += Group::kBytes) {
          unsigned sy[kSymbols];
          Group::Symbols(p, sy);
          uint32_t first = codes[Group::kTable[0]][sy[0]];
          unsigned first_bits = lengths[Group::kTable[0]][sy[0]];
          {
            const unsigned len = lengths[Group::kTable[1]][sy[1]];
            first = (first << len) | codes[Group::kTable[1]][sy[1]];
            first_bits += len;
          }
          uint32_t second = codes[Group::kTable[2]][sy[2]];
          unsigned second_bits = lengths[Group::kTable[2]][sy[2]];
#pragma GCC unroll 4
          for (int i = 3; i < kSymbols; ++i) {
            const unsigned len = lengths[Group::kTable[i]][sy[i]];
            second = (second << len) | codes[Group::kTable[i]][sy[i]];
            second_bits += len;
          }
          if (__builtin_expect(first_bits <= 32 && second_bits <= 32, 1)) {
            PutShort(base, bits, acc, first, first_bits);
            PutShort(base, bits, acc, second, second_bits);
          } else {
            const uint8_t* q = p;
            __asm__("" : "+r"(q));
            Group::Symbols(q, sy);
#pragma GCC unroll 4
            for (int i = 0; i < kSymbols; ++i) {
              PutShort(base, bits, acc, codes[Group::kTable[i]][sy[i]],
                       lengths[Group::kTable[i]][sy[i]]);
            }
          }
        }
      } else if (mode == Mode::kRuns) {
        // Flat parts of a picture repeat a pair of groups (of zero residuals)
        // for long runs: a pair the same as the pair before takes that one's
        // codes without a lookup. Elsewhere that test would mispredict, so
        // only blocks of nearly the bits of flat groups take it. The 8 bytes
        // loaded are two groups of 4 bytes, or two of 3 and 2 bytes of the
        // block of residuals that groups of 3 bytes always come from.
        static_assert(Group::kBytes == 4 || Group::kLeft);
        constexpr uint64_t kPairMask = Group::kBytes == 4 ? ~uint64_t(0) : 0xFFFFFFFFFFFFull;
        uint64_t last = 0;
        uint32_t last_codes = 0;
        unsigned last_bits = 0;  // none yet
        for (; p_end - p >= ptrdiff_t(2 * Group::kBytes); p += 2 * Group::kBytes) {
          const uint64_t pair = LoadLE64(p) & kPairMask;
          if (pair == last && last_bits != 0) {
            PutShort(base, bits, acc, last_codes, last_bits);
            continue;
          }
          uint32_t first, second;
          const unsigned first_bits = MergeShort<Group>(codes, lengths, p, first);
          const unsigned second_bits = MergeShort<Group>(codes, lengths, p + Group::kBytes, second);
          if (__builtin_expect(first_bits + second_bits <= 32, 1)) {
            last = pair;
            last_codes = first << (second_bits & 31) | second;
            last_bits = first_bits + second_bits;
            PutShort(base, bits, acc, last_codes, last_bits);
          } else {
            ShortGroup<Group>(codes, lengths, p, base, bits, acc);
            ShortGroup<Group>(codes, lengths, p + Group::kBytes, base, bits, acc);
          }
        }
        if (p != p_end) ShortGroup<Group>(codes, lengths, p, base, bits, acc);
      } else if (mode == Mode::kShortPairs) {
        // Two groups a write while their codes fit 32 bits.
        for (; p_end - p >= ptrdiff_t(2 * Group::kBytes); p += 2 * Group::kBytes) {
          uint32_t first, second;
          const unsigned first_bits = MergeShort<Group>(codes, lengths, p, first);
          const unsigned second_bits = MergeShort<Group>(codes, lengths, p + Group::kBytes, second);
          if (__builtin_expect(first_bits + second_bits <= 32, 1)) {
            PutShort(base, bits, acc, first << (second_bits & 31) | second,
                     first_bits + second_bits);
          } else {
            ShortGroup<Group>(codes, lengths, p, base, bits, acc);
            ShortGroup<Group>(codes, lengths, p + Group::kBytes, base, bits, acc);
          }
        }
        if (p != p_end) ShortGroup<Group>(codes, lengths, p, base, bits, acc);
      } else {
        for (; p != p_end; p += Group::kBytes)
          ShortGroup<Group>(codes, lengths, p, base, bits, acc);
      }
      // The pending bits back at the top of word.
      word = (acc << (63 - (bits & 31))) << 1;
    }
    const uint64_t block_bits = bits - n;
    mode = 4 * block_bits <= flat_quarters * safe ? Mode::kRuns
           : block_bits <= kPairBits * safe       ? Mode::kShortPairs
           : block_bits <= kShortBits * safe      ? Mode::kShort
           : block_bits <= kHalfBits * safe       ? Mode::kHalves
                                                  : Mode::kLong;
    out = base + (bits >> 5) * 4;
    n = unsigned(bits & 31);
  }

  // Near the end of the room: exact checks, a word is stored only when it is
  // complete and fits. The pending bits right-aligned.
  uint64_t acc = (word >> 32) >> (32 - n);
  for (; groups > 0; --groups) {
    const uint8_t* p = block_source(1);
    cur += Group::kBytes;
    unsigned s[kSymbols];
    Group::Symbols(p, s);
    for (int i = 0; i < kSymbols; ++i) {
      const unsigned len = lengths[Group::kTable[i]][s[i]];
      acc = (acc << len) | codes[Group::kTable[i]][s[i]];
      n += len;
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

}  // namespace
}  // namespace coding
