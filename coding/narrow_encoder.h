#pragma once
// The encoders' loop for 32-bit x86. The loop of stream_encoder.h keeps a
// 64-bit accumulator, which i686 holds in a register pair; 64-bit locals also
// make the compiler realign the stack, which takes the frame pointer, so that
// six general registers remain. Here the common step (a group whose codes take
// at most 32 bits, nearly every group of a natural frame) keeps the pending
// bits in one 32-bit register and the loop has no 64-bit local at all; long
// groups and the end of the room go through out-of-line steps with the 64-bit
// writer. Same stream as EncodeStream; built natively as well
// (ORVX_NARROW_CODERS) so that the tests check it there.

#include <cstddef>
#include <cstdint>

#include "coding/bit_io.h"
#include "coding/code_tables.h"
#include "coding/stream_encoder.h"

namespace coding {
namespace narrow {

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

// The group at p (its bytes, or residuals) when its codes take more than 32
// bits; stores 4 bytes at out for each symbol.
template <class Group>
[[gnu::noinline]] void PutLongGroup(WriterState* w, const CodeArrays* c, const uint8_t* p) {
  unsigned s[Group::kSymbols];
  Group::Symbols(p, s);
  uint64_t acc = w->pending;
  unsigned n = w->n;
  uint8_t* out = w->out;
  for (int i = 0; i < Group::kSymbols; ++i) {
    const int k = Group::kTable[i];
    const unsigned len = c->lengths[k][s[i]];
    acc = (acc << len) | c->codes[k][s[i]];
    n += len;
    StoreLE32(out, uint32_t(acc >> ((n - 32) & 63)));
    out += (n >> 5) * 4;
    n &= 31;
  }
  *w = WriterState{uint32_t(acc), n, out};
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
    uint8_t residuals[Group::kBytes];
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

// PutLongGroup from the common step's state (pending bits, bits written from
// base); returns the new state, the pending bits in the low half.
template <class Group>
[[gnu::noinline]] uint64_t PutLongGroupAt(uint32_t pending, size_t pos, uint8_t* base,
                                          const CodeArrays* c, const uint8_t* p) {
  WriterState w{pending, unsigned(pos) & 31, base + pos / 32 * 4};
  PutLongGroup<Group>(&w, c, p);
  return uint64_t(size_t(w.out - base) * 8 + w.n) << 32 | w.pending;
}

template <class Group>
uint8_t* EncodeStreamNarrow(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                            uint8_t* dst, uint8_t* dst_end, const Group& group) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kBlock = 1024;  // groups whose residuals are formed at once
  if (size_t(src_end - src) < Group::kBytes || dst_end - dst < 4) return nullptr;
  StoreLE32(dst, Group::Word0(src));
  uint8_t* out = dst + 4;
  size_t groups = size_t(src_end - src) / Group::kBytes - 1;
  const uint8_t* cur = src + Group::kBytes;

  CodeArrays c;
  for (int k = 0; k < 3; ++k) {
    for (int s = 0; s < 256; ++s) {
      const unsigned len = t.table[k].lengths[s];
      c.codes[k][s] = len == 0 ? 0 : t.table[k].codes[s] >> (32 - len);
      c.lengths[k][s] = uint8_t(len);
    }
  }
  uint8_t residuals[Group::kLeft ? kBlock * Group::kBytes : 1];

  // The bits written after word 0, so that one value gives both where the
  // pending word goes and how many of its bits are pending.
  uint8_t* const base = out;
  uint32_t pending = 0;
  size_t pos = 0;
  while (groups > 0) {
    // A group emits at most kSymbols words; each store touches 4 bytes.
    size_t safe = size_t(dst_end - (base + pos / 32 * 4)) / (4 * kSymbols);
    if (safe == 0) break;
    if (safe > groups) safe = groups;
    if (safe > kBlock) safe = kBlock;
    groups -= safe;
    const uint8_t* p = cur;
    if constexpr (Group::kLeft) {
      group.Residuals(cur, safe * Group::kBytes, residuals);
      p = residuals;
    }
    cur += safe * Group::kBytes;
    for (const uint8_t* p_end = p + safe * Group::kBytes; p != p_end; p += Group::kBytes) {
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
        const uint64_t state = PutLongGroupAt<Group>(pending, pos, base, &c, p);
        pending = uint32_t(state);
        pos = size_t(state >> 32);
      }
    }
  }
  return PutTail<Group>(WriterState{pending, unsigned(pos) & 31, base + pos / 32 * 4}, &c, cur,
                        groups, dst_end, group);
}

}  // namespace narrow
}  // namespace coding
