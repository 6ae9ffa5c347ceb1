#pragma once
// The encoders' loop for i686 (32-bit x86). The loop of
// coding/stream_encoder.h keeps a 64-bit accumulator, which i686 holds in a
// register pair; 64-bit locals also make the compiler realign the stack,
// which takes the frame pointer, so that six general registers remain. Here
// the step keeps the pending bits in one 32-bit register and the loop has no
// 64-bit local at all: a group whose codes take at most 32 bits (nearly every
// group of a natural frame) is merged and written at once, a longer one
// written a symbol at a time (each code at most 31 bits) in the same loop. In
// blocks of long codes (noisy frames), where that choice would mispredict
// about as often as not, each group is written in two parts that nearly
// always fit. Only the end of the room goes through an
// out-of-line step with the 64-bit writer. On CPUs with BMI2 the loop over
// groups whose symbols are plain bytes runs in assembler (CodeGroupsBMI2).
// Same stream as coding::EncodeStream; built on x86-64 as well, so that the
// tests check it there, in every form.

#include <cstddef>
#include <cstdint>

#include "coding/bit_io.h"
#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/x86/sse2_loops.h"

namespace coding {
namespace i686 {

// The writer between groups: the newest n bits of `pending` (its low bits)
// are pending, n < 32, the bits above them are anything; `out` is where the
// word they begin goes.
struct WriterState {
  uint32_t pending;
  unsigned n;
  uint8_t* out;
};

// Codes right-aligned and their lengths, per table.
struct CodeArrays {
  uint32_t codes[3][256];
  uint8_t lengths[3][256];
};

// Out of line, once a call, so that the coding loop's frame stays plain (a
// vectorized fill inlined there could have the compiler realign the stack,
// which takes the frame pointer). Static: files built
// with vector flags include this header too, and their copy must never stand
// in for that of a plain file.
[[gnu::noinline]] static void BuildCodeArrays(const EncodeTables& t, CodeArrays* c) {
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < 256; ++s) {
      const unsigned len = t.table[k].lengths[s];
      c->codes[k][s] = len == 0 ? 0 : t.table[k].codes[s] >> (32 - len);
      c->lengths[k][s] = uint8_t(len);
    }
  }
}

// The groups at `cur` near the end of the room, each word stored only when it
// is complete and fits, then the last partial word. Returns the stream's end,
// or nullptr when it does not fit.
template <class Group>
[[gnu::noinline]] uint8_t* PutTail(WriterState w, const CodeArrays* c, const uint8_t* cur,
                                   size_t groups, uint8_t* dst_end, const Group& group) {
  uint64_t acc = w.pending;
  unsigned n = w.n;
  uint8_t* out = w.out;
  for (; groups > 0; --groups, cur += Group::kBytes) {
    // Room for a vector beyond the group: the compiler cannot tell that the
    // vector loops of a group's Residuals never run for one group.
    uint8_t residuals[64];
    const uint8_t* p = cur;
    if constexpr (Group::kLeft) {
      group.Residuals(cur, Group::kBytes, residuals);
      p = residuals;
    }
    unsigned s[Group::kSymbols];
    Group::Symbols(p, s);
    for (int i = 0; i < Group::kSymbols; ++i) {
      const int k = Group::kTable[i];
      const unsigned len = c->lengths[k][s[i]];
      acc = (acc << len) | c->codes[k][s[i]];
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

// Stores v as word `index` (4 bytes each) from base, with base and index as
// the store's operands.
[[gnu::always_inline]] inline void StoreWordAt(uint8_t* base, size_t index, uint32_t v) {
  __asm__("movl %k0, (%1,%2,4)" : : "r"(v), "r"(base), "r"(index) : "memory");
}

// Groups whose symbols are bytes of the group (of its residuals when kLeft)
// say so with kByteSymbols and name their offsets in kSymbolAt; the step in
// assembler below reads them. Decorrelating RGB groups (kDecorrelate) get
// there when their left residuals B G R [A] are made B-G G R-G [A] first.
template <class Group>
concept ByteSymbols = requires {
  requires Group::kByteSymbols;
  Group::kSymbolAt[0];
};

template <class Group>
constexpr bool Decorrelates() {
  if constexpr (requires { Group::kDecorrelate; }) return Group::kDecorrelate;
  return false;
}

// Residuals of decorrelating RGB groups (kPixel bytes, B G R [A]) at r, n
// bytes of whole pixels, made B-G G R-G [A] in place. Only the step for CPUs
// with BMI2 takes it, so the SSE2 loop is always there.
template <size_t kPixel>
static void SymbolBytes(uint8_t* r, size_t n) {
  size_t i = sse2::DecorrelateResiduals(r, n, int(kPixel));
  for (; i < n; i += kPixel) {
    r[i] = uint8_t(r[i] - r[i + 1]);
    r[i + 2] = uint8_t(r[i + 2] - r[i + 1]);
  }
}

// The step over the groups from p to p_end, for CPUs with BMI2, written out
// because the compiler keeps the bit count or the pending bits in memory
// whatever the C++ form. The seven general registers hold the group pointer,
// the tables, the bit count, the group's total length, the merged codes, a
// symbol and a length; the pending bits, read and written once a group, live
// on the stack with `base` and `p_end`. The bit count thus advances once a
// group. The shifts by a register (SHLX, SHRX) take their count modulo 32
// from any register and leave their source, so that no register is held for
// CL and no copy is made for a shift. A group whose codes take 32 bits or
// more is written a symbol at a time by the same write (the pending bits must
// shift by fewer than 32 for (pending << total) | merged to keep the right
// bits, and every code takes at most 31), out of the loop's straight path and
// back to its top; `pos` and `pending` as in EncodeStream. With kPairs two
// groups are merged and written as one while their codes fit 31 bits, and a
// pair that does not is coded one group at a time: one write (the part of the
// step that does not depend on the symbols) for two groups. The text
// assembles for x86-64 too (pointer-sized operands, 32-bit values through
// %k), where the tests run it.
// How the step takes the groups of a block.
enum class StepMode { kGroups, kPairs, kHalves };

template <class Group, StepMode kMode>
[[gnu::always_inline]] inline void CodeGroupsBMI2(const CodeArrays* c, const uint8_t* p,
                                                  const uint8_t* p_end, uint8_t* base,
                                                  size_t* pos_io, uint32_t* pending_io) {
  constexpr auto code = [](int i) { return Group::kTable[i < Group::kSymbols ? i : 0] * 1024; };
  constexpr auto len = [](int i) {
    return 3072 + Group::kTable[i < Group::kSymbols ? i : 0] * 256;
  };
  constexpr auto at = [](int i) { return Group::kSymbolAt[i < Group::kSymbols ? i : 0]; };
  static_assert(offsetof(CodeArrays, codes) == 0 && offsetof(CodeArrays, lengths) == 3072);
  uintptr_t pos = *pos_io, pending = *pending_io;
  uintptr_t m, s, l, total;
  // One group's codes at offset d from p merged into m, their length summed
  // in total (ORVX_MERGE(0, d) continues a merge).
  // clang-format off
#define ORVX_MERGE_FIRST(d)                              \
  "movzbl %c[o0]+" d "(%[p]), %k[s]\n\t"                 \
  "mov %c[c0](%[tbl],%[s],4), %k[m]\n\t"                 \
  "movzbl %c[l0](%[tbl],%[s]), %k[total]\n\t"
#define ORVX_MERGE(i, d)                                 \
  "movzbl %c[o" #i "]+" d "(%[p]), %k[s]\n\t"            \
  "movzbl %c[l" #i "](%[tbl],%[s]), %k[l]\n\t"           \
  "add %[l], %[total]\n\t"                               \
  "shlx %k[l], %k[m], %k[m]\n\t"                         \
  "or %c[c" #i "](%[tbl],%[s],4), %k[m]\n\t"
#define ORVX_MERGE_REST(d)                               \
  ORVX_MERGE(1, d) ORVX_MERGE(2, d)                      \
  ".if %c[symbols] == 4\n\t" ORVX_MERGE(3, d) ".endif\n\t"
  // The codes in m (total < 32 bits) after the pending bits: the new pending
  // bits, and the word at pos / 32: the pending bits (doubled, then shifted
  // by 31 - n), then the first 32 - n bits of the merged codes.
#define ORVX_WRITE                                       \
  "mov %[pending], %[s]\n\t"                             \
  "lea (%[s],%[s]), %k[l]\n\t"                           \
  "shlx %k[total], %k[s], %k[s]\n\t"                     \
  "or %k[m], %k[s]\n\t"                                  \
  "mov %[s], %[pending]\n\t"                             \
  "mov %[pos], %[s]\n\t"                                 \
  "not %k[s]\n\t"                                        \
  "shlx %k[s], %k[l], %k[l]\n\t"                         \
  "mov %[pos], %[s]\n\t"                                 \
  "shr $5, %[s]\n\t"                                     \
  "add %[total], %[pos]\n\t"                             \
  "shrx %k[pos], %k[m], %k[m]\n\t"                       \
  "or %k[m], %k[l]\n\t"                                  \
  "mov %[base], %[m]\n\t"                                \
  "mov %k[l], (%[m],%[s],4)\n\t"
  // The group at p on its own; a long one goes to label 8.
#define ORVX_ONE_GROUP                                   \
  ORVX_MERGE_FIRST("0") ORVX_MERGE_REST("0")             \
  "cmp $31, %[total]\n\t"                                \
  "ja 8f\n\t"                                            \
  ORVX_WRITE                                             \
  "add %[bytes], %[p]\n\t"
  // Symbol i of the group at p written on its own.
#define ORVX_ONE_SYMBOL(i)                               \
  "movzbl %c[o" #i "](%[p]), %k[s]\n\t"                 \
  "mov %c[c" #i "](%[tbl],%[s],4), %k[m]\n\t"           \
  "movzbl %c[l" #i "](%[tbl],%[s]), %k[total]\n\t"      \
  ORVX_WRITE
  // Symbols i and i + 1 of the group at p merged into m, their length in total.
#define ORVX_MERGE_TWO(i, j)                             \
  "movzbl %c[o" #i "](%[p]), %k[s]\n\t"                 \
  "mov %c[c" #i "](%[tbl],%[s],4), %k[m]\n\t"           \
  "movzbl %c[l" #i "](%[tbl],%[s]), %k[total]\n\t"      \
  ORVX_MERGE(j, "0")
  // clang-format on
  // As an integer: p_end less two groups may lie before the block.
  const uintptr_t last_pair = uintptr_t(p_end) - 2 * Group::kBytes;
  __asm__ volatile(
      ".p2align 4\n"
      "1:\n\t"
      ".if %c[mode] == 1\n\t"
      "cmp %[last_pair], %[p]\n\t"
      "ja 3f\n\t"
      // Two groups merged as one while their codes fit 31 bits.
      ORVX_MERGE_FIRST("0")
      ORVX_MERGE_REST("0")
      ORVX_MERGE(0, "%c[bytes]")
      ORVX_MERGE_REST("%c[bytes]")
      "cmp $31, %[total]\n\t"
      "ja 2f\n\t"
      ORVX_WRITE
      "add $2*%c[bytes], %[p]\n\t"
      "jmp 1b\n"
      // Or one at a time.
      "2:\n\t"
      ORVX_ONE_GROUP
      ORVX_ONE_GROUP
      "jmp 1b\n"
      // The last group of an odd count.
      "3:\n\t"
      "cmp %[end], %[p]\n\t"
      "je 9f\n\t"
      ORVX_ONE_GROUP
      ".elseif %c[mode] == 2\n\t"
      // Each group in two writes, of symbols 0 and 1 and of the rest, each
      // while its codes fit 31 bits, or else a symbol at a time.
      ORVX_MERGE_TWO(0, 1)
      "cmp $31, %[total]\n\t"
      "ja 5f\n\t"
      ORVX_WRITE
      "4:\n\t"
      ".if %c[symbols] == 4\n\t"
      ORVX_MERGE_TWO(2, 3)
      "cmp $31, %[total]\n\t"
      "ja 6f\n\t"
      ORVX_WRITE
      ".else\n\t"
      ORVX_ONE_SYMBOL(2)
      ".endif\n\t"
      "7:\n\t"
      "add %[bytes], %[p]\n\t"
      "cmp %[end], %[p]\n\t"
      "jne 1b\n\t"
      "jmp 9f\n"
      "5:\n\t"
      ORVX_ONE_SYMBOL(0)
      ORVX_ONE_SYMBOL(1)
      "jmp 4b\n"
      "6:\n\t"
      ORVX_ONE_SYMBOL(2)
      ".if %c[symbols] == 4\n\t" ORVX_ONE_SYMBOL(3) ".endif\n\t"
      "jmp 7b\n\t"
      ".else\n\t"
      ORVX_ONE_GROUP
      "cmp %[end], %[p]\n\t"
      "jne 1b\n\t"
      ".endif\n\t"
      "jmp 9f\n"
      // A long group.
      "8:\n\t"
      ORVX_ONE_SYMBOL(0)
      ORVX_ONE_SYMBOL(1)
      ORVX_ONE_SYMBOL(2)
      ".if %c[symbols] == 4\n\t" ORVX_ONE_SYMBOL(3) ".endif\n\t"
      "add %[bytes], %[p]\n\t"
      "cmp %[end], %[p]\n\t"
      "jne 1b\n"
      "9:"
      : [p] "+r"(p), [pos] "+r"(pos), [pending] "+m"(pending), [m] "=&r"(m), [s] "=&r"(s),
        [l] "=&r"(l), [total] "=&r"(total)
      : [tbl] "r"(c), [base] "m"(base), [end] "m"(p_end), [last_pair] "m"(last_pair),
        [mode] "i"(int(kMode)), [bytes] "i"(Group::kBytes), [symbols] "i"(Group::kSymbols), [o0] "i"(at(0)),
        [o1] "i"(at(1)), [o2] "i"(at(2)), [o3] "i"(at(3)), [c0] "i"(code(0)), [c1] "i"(code(1)),
        [c2] "i"(code(2)), [c3] "i"(code(3)), [l0] "i"(len(0)), [l1] "i"(len(1)),
        [l2] "i"(len(2)), [l3] "i"(len(3))
      : "cc", "memory");
#undef ORVX_MERGE_TWO
#undef ORVX_ONE_SYMBOL
#undef ORVX_ONE_GROUP
#undef ORVX_WRITE
#undef ORVX_MERGE_REST
#undef ORVX_MERGE
#undef ORVX_MERGE_FIRST
  *pos_io = pos;
  *pending_io = uint32_t(pending);
}

// The write of the C++ step: `total` (1 to 32) bits of codes in `merged`
// after the pending bits. The word that fills up: the n pending bits, then
// the first 32 - n bits of the codes; stored whether or not it is complete
// (an incomplete one is stored again later). Shift counts modulo 32 straight
// from the bit counts: 31 - n is ~pos, and (n + total) % 32 the new count.
[[gnu::always_inline]] inline void WriteCodes(uint8_t* base, size_t& pos, uint32_t& pending,
                                              uint32_t merged, unsigned total) {
  const uint32_t shifted = pending << 1;
  const size_t word = pos / 32;
  const uint32_t high = shifted << (~unsigned(pos) & 31);
  pos += total;
  StoreWordAt(base, word, high | merged >> (unsigned(pos) & 31));
  pending = (shifted << (total - 1)) | merged;
}

// group.Residuals out of line: a form with aligned buffers or vector spills
// realigns the stack, which would take a register from the coding loop.
template <class Group>
[[gnu::noinline]] void FormResiduals(const Group& group, const uint8_t* cur, size_t n,
                                     uint8_t* out) {
  group.Residuals(cur, n, out);
}

// Groups whose residuals are formed at once.
constexpr size_t kLoopBlock = 1024;

// The loop's part of an encoder's scratch area: the code arrays and a block
// of residuals (of groups of up to 4 bytes).
struct LoopScratch {
  CodeArrays arrays;
  alignas(16) uint8_t residuals[kLoopBlock * 4];
};
static_assert(sizeof(LoopScratch) <= kEncodeLoopScratchBytes);

// As coding::EncodeStream, with the same Group; kBMI2: the common step of
// groups with byte symbols in assembler (CodeGroupsBMI2), for CPUs with BMI2.
template <class Group, bool kBMI2>
uint8_t* EncodeStream(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                      uint8_t* dst, uint8_t* dst_end, uint8_t* scratch,
                      const Group& group = Group()) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kBlock = kLoopBlock;
  if (size_t(src_end - src) < Group::kBytes || dst_end - dst < 4) return nullptr;
  StoreLE32(dst, Group::Word0(src));
  uint8_t* out = dst + 4;
  size_t groups = size_t(src_end - src) / Group::kBytes - 1;
  const uint8_t* cur = src + Group::kBytes;

  LoopScratch& area = *reinterpret_cast<LoopScratch*>(scratch);
  CodeArrays& c = area.arrays;
  BuildCodeArrays(t, &c);
  uint8_t* const residuals = area.residuals;

  // The bits written after word 0, so that one value gives both where the
  // pending word goes and how many of its bits are pending.
  uint8_t* const base = out;
  uint32_t pending = 0;
  size_t pos = 0;
  // The BMI2 step takes two groups at once while their codes nearly always
  // fit 31 bits (a pair that does not is coded again one group at a time,
  // after a mispredicted branch): natural frames average 10 to 12 bits a
  // group, noisy ones more. Chosen per block from the block before.
  // Blocks of long codes (over 24 bits a group, where a group's codes cross
  // 32 bits about as often as not, and that branch would mispredict) write
  // each group in two parts instead, which nearly always fit.
  constexpr size_t kPairBits = 12;
  constexpr size_t kHalfBits = 24;
  StepMode mode = StepMode::kGroups;
  while (groups > 0) {
    // A group emits at most kSymbols words; each store touches 4 bytes.
    size_t safe = size_t(dst_end - (base + pos / 32 * 4)) / (4 * kSymbols);
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    if (safe > kBlock) safe = kBlock;
    groups -= safe;
    const uint8_t* p = cur;
    if constexpr (Group::kLeft) {
      FormResiduals(group, cur, safe * Group::kBytes, residuals);
      p = residuals;
    }
    cur += safe * Group::kBytes;
    const uint8_t* const p_end = p + safe * Group::kBytes;
    if constexpr (kBMI2 && ByteSymbols<Group>) {
      constexpr bool kDecorrelate = Decorrelates<Group>();
      if constexpr (kDecorrelate) SymbolBytes<Group::kBytes>(residuals, safe * Group::kBytes);
      const size_t block_start = pos;
      if (mode == StepMode::kPairs) {
        CodeGroupsBMI2<Group, StepMode::kPairs>(&c, p, p_end, base, &pos, &pending);
      } else if (mode == StepMode::kHalves) {
        CodeGroupsBMI2<Group, StepMode::kHalves>(&c, p, p_end, base, &pos, &pending);
      } else {
        CodeGroupsBMI2<Group, StepMode::kGroups>(&c, p, p_end, base, &pos, &pending);
      }
      const size_t block_bits = pos - block_start;
      mode = block_bits <= kPairBits * safe  ? StepMode::kPairs
             : block_bits > kHalfBits * safe ? StepMode::kHalves
                                             : StepMode::kGroups;
      continue;
    }
    const size_t block_start = pos;
    if (mode == StepMode::kHalves) {
      for (; p != p_end; p += Group::kBytes) {
        unsigned s[kSymbols];
        Group::Symbols(p, s);
        // Symbols 0 and 1, then the rest.
        constexpr int kSplit = 2;
        uint32_t first = c.codes[Group::kTable[0]][s[0]];
        unsigned first_bits = c.lengths[Group::kTable[0]][s[0]];
        {
          const unsigned len = c.lengths[Group::kTable[1]][s[1]];
          first = (first << len) | c.codes[Group::kTable[1]][s[1]];
          first_bits += len;
        }
        uint32_t second = c.codes[Group::kTable[kSplit]][s[kSplit]];
        unsigned second_bits = c.lengths[Group::kTable[kSplit]][s[kSplit]];
#pragma GCC unroll 4
        for (int i = kSplit + 1; i < kSymbols; ++i) {
          const unsigned len = c.lengths[Group::kTable[i]][s[i]];
          second = (second << len) | c.codes[Group::kTable[i]][s[i]];
          second_bits += len;
        }
        if (__builtin_expect(first_bits <= 32 && second_bits <= 32, 1)) {
          WriteCodes(base, pos, pending, first, first_bits);
          WriteCodes(base, pos, pending, second, second_bits);
        } else {
          const uint8_t* q = p;
          __asm__("" : "+r"(q), "+r"(pending), "+r"(pos));
          Group::Symbols(q, s);
#pragma GCC unroll 4
          for (int i = 0; i < kSymbols; ++i) {
            WriteCodes(base, pos, pending, c.codes[Group::kTable[i]][s[i]],
                       c.lengths[Group::kTable[i]][s[i]]);
          }
        }
      }
      mode = pos - block_start > kHalfBits * safe ? StepMode::kHalves : StepMode::kGroups;
      continue;
    }
    for (; p != p_end; p += Group::kBytes) {
      unsigned s[kSymbols];
      Group::Symbols(p, s);
      uint32_t merged = c.codes[Group::kTable[0]][s[0]];
      unsigned total = c.lengths[Group::kTable[0]][s[0]];
#pragma GCC unroll 4
      for (int i = 1; i < kSymbols; ++i) {
        const unsigned len = c.lengths[Group::kTable[i]][s[i]];
        merged = (merged << len) | c.codes[Group::kTable[i]][s[i]];
        total += len;
      }
      if (__builtin_expect(total <= 32, 1)) {
        // The word that fills up: the n pending bits, then the first 32 - n
        // bits of the group's codes; stored whether or not it is complete
        // (an incomplete one is stored again later). The group's codes go
        // below the pending bits (every group has a bit per symbol, so total
        // >= 3 and the shifts stay below 32).
        // Shift counts modulo 32 straight from the bit counts: 31 - n is
        // ~pos, and (n + total) % 32 the new count.
        const uint32_t shifted = pending << 1;
        const size_t word = pos / 32;
        const uint32_t high = shifted << (~unsigned(pos) & 31);
        pos += total;
        StoreWordAt(base, word, high | merged >> (unsigned(pos) & 31));
        pending = (shifted << (total - 1)) | merged;
      } else {
        // A long group: the same write once per symbol, in the loop. Its
        // symbols are read again, and the state taken, through values the
        // compiler cannot tell are the same: otherwise it keeps the common
        // step's symbols and lookups for this path, or begins this path's
        // first write ahead of the branch, in memory, at a cost to every
        // group.
        const uint8_t* q = p;
        __asm__("" : "+r"(q), "+r"(pending), "+r"(pos));
        Group::Symbols(q, s);
#pragma GCC unroll 4
        for (int i = 0; i < kSymbols; ++i) {
          const unsigned len = c.lengths[Group::kTable[i]][s[i]];
          const uint32_t code = c.codes[Group::kTable[i]][s[i]];
          const uint32_t shifted = pending << 1;
          const size_t word = pos / 32;
          const uint32_t high = shifted << (~unsigned(pos) & 31);
          pos += len;
          StoreWordAt(base, word, high | code >> (unsigned(pos) & 31));
          pending = (shifted << (len - 1)) | code;
        }
      }
    }
    mode = pos - block_start > kHalfBits * safe ? StepMode::kHalves : StepMode::kGroups;
  }
  return PutTail<Group>(WriterState{pending, unsigned(pos) & 31, base + pos / 32 * 4}, &c, cur,
                        groups, dst_end, group);
}

// The loop above as the fused RGB encoders (coding/fused_rgb_group.h) take it.
template <bool kBMI2>
struct EncodeLoop {
  template <class Group>
  static uint8_t* Encode(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                         uint8_t* dst, uint8_t* dst_end, uint8_t* scratch, const Group& group) {
    return EncodeStream<Group, kBMI2>(t, src, src_end, dst, dst_end, scratch, group);
  }
};

}  // namespace i686
}  // namespace coding
