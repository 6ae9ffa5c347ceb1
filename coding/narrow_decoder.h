#pragma once
// The run-table decoding loops of 32-bit x86. The loop of stream_decoder.h
// keeps a 64-bit bit buffer, which i686 holds in a register pair and, with
// seven general registers, spills on the chain of lookups. The RGB orders run
// two chains whose state from lookup to lookup is the stream bit position
// (each lookup loads the two 32-bit words that hold the next 32 bits and
// shifts them together, one double shift) and, while no code is longer than a
// lookup, also the next 64 bits in two words. The YUY2 order runs its
// rounds on a byte-swapped copy of the round's input, where a window is one
// load, with the next lookup's index one shift off the previous lookup's
// length; between rounds one chain keeps the 64-bit buffer as two words that
// a double shift advances. Run entries are read as two 32-bit words. Same
// symbols as DecodeWithRuns; built natively as well (ORVX_NARROW_CODERS) so
// that the tests check them there.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/code_tables.h"
#include "coding/stream_decoder.h"

namespace coding {
namespace narrow {

// hi shifted left by s (0..31), the top s bits of lo shifted in.
[[gnu::always_inline]] inline uint32_t ShiftInto(uint32_t hi, uint32_t lo, unsigned s) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__("shldl %%cl, %1, %0" : "+r"(hi) : "r"(lo), "c"(s) : "cc");
  return hi;
#else
  return (hi << s) | (lo >> 1 >> (31 - s));
#endif
}

// The 32 stream bits from `bit` on, first in bit 31; needs bit / 32 * 4 + 8 <=
// input size.
[[gnu::always_inline]] inline uint32_t WindowAt(const uint8_t* src, size_t bit) {
  const uint8_t* p = src + (bit >> 5) * 4;
  return ShiftInto(LoadLE32(p), LoadLE32(p + 4), unsigned(bit) & 31);
}

// The same for any bit: bytes at or past `size` read as zeros.
inline uint32_t WindowCareful(const uint8_t* src, size_t size, size_t bit) {
  uint8_t tmp[8] = {};
  const size_t at = (bit >> 5) * 4;
  for (size_t i = 0; i < 8; ++i) {
    if (at < size && i < size - at) tmp[i] = src[at + i];
  }
  return ShiftInto(LoadLE32(tmp), LoadLE32(tmp + 4), unsigned(bit) & 31);
}

// One run-table lookup: `table` is the phase's table (bytes), q where its
// symbols go (stored as one word: up to 3 bytes after the last are scratch).
template <class Group, class Window>
[[gnu::always_inline]] inline void Lookup(const DecodeTables& t, size_t& bit, const uint8_t*& table,
                                          uint8_t*& q, Window window) {
  const uint8_t* const runs = reinterpret_cast<const uint8_t*>(t.runs.entry);
  const uint32_t w = window(bit);
  const uint8_t* const e = table + (w >> (32 - kRunBits)) * 8;
  const uint32_t control = LoadLE32(e + 4);
  if (__builtin_expect((control >> 29) != 0, 1)) {
    StoreLE32(q, LoadLE32(e));
    q += control >> 29;
    bit += control & 63;
    table = runs + (control & (3u << kRunBits)) * 8;
    return;
  }
  // The next code is longer than the lookup.
  const int pos = int((table - runs) >> (kRunBits + 3));
  const int ch = Group::kTable[pos];
  const unsigned s = BitScanLookup(t.table[ch].scan, w);
  *q++ = uint8_t(s);
  bit += t.table[ch].lengths[s];
  table = runs + size_t((pos + 1) % Group::kSymbols) * (8u << kRunBits);
}

// Where two chains of a round stand between lookups: bit position, the table
// of the phase, where the next symbols go.
struct ChainPair {
  size_t bit_a, bit_b;
  const uint8_t *table_a, *table_b;
  uint8_t *qa, *qb;
};

// Up to `steps` steps of two lookups of each chain, for as long as each code
// falls within its lookup; stops before the first lookup that needs a longer
// code (the caller goes on with Lookup). Here each chain keeps its next 64
// stream bits in two words, hi then lo, renewed from its bit position every
// two lookups, so that its chain of lookups is the table load and one double
// shift: about half that of a position chain (Lookup: two word loads, a
// double shift, the table load). Each of these lookups consumes at most
// kRunBits bits and writes at most 4 symbols (one word); needs
// (bit + 2 * kRunBits * steps) / 32 * 4 + 12 at most the input size for both
// chains' bits.
[[gnu::always_inline]] inline void FastSteps(const uint8_t* src, const uint8_t* runs, ChainPair& c,
                                             size_t steps) {
  size_t bit_a = c.bit_a, bit_b = c.bit_b;
  const uint8_t *table_a = c.table_a, *table_b = c.table_b;
  uint8_t *qa = c.qa, *qb = c.qb;
  uint32_t hi_a = WindowAt(src, bit_a), lo_a = WindowAt(src, bit_a + 32);
  uint32_t hi_b = WindowAt(src, bit_b), lo_b = WindowAt(src, bit_b + 32);
  // One lookup of chain X (a or b); leaves the loop, the chain unchanged,
  // when the code is longer. The first of two lookups keeps lo in step for
  // the second. (Written as a macro: with a struct per chain and a function,
  // GCC keeps more of the chains in memory, 5 % slower.)
#define ORVX_WORD_LOOKUP(X, kFirst)                                       \
  {                                                                       \
    const uint8_t* const e = table_##X + (hi_##X >> (32 - kRunBits)) * 8; \
    const uint32_t control = LoadLE32(e + 4);                             \
    if (control < 1u << 29) break;                                        \
    StoreLE32(q##X, LoadLE32(e));                                         \
    q##X += control >> 29;                                                \
    hi_##X = ShiftInto(hi_##X, lo_##X, control & 31);                     \
    if (kFirst) lo_##X <<= control & 31;                                  \
    bit_##X += control & 63;                                              \
    table_##X = runs + (control & (3u << kRunBits)) * 8;                  \
  }
  for (; steps > 0; --steps) {
    ORVX_WORD_LOOKUP(a, true)
    ORVX_WORD_LOOKUP(b, true)
    ORVX_WORD_LOOKUP(a, false)
    lo_a = WindowAt(src, bit_a + 32);
    ORVX_WORD_LOOKUP(b, false)
    lo_b = WindowAt(src, bit_b + 32);
  }
#undef ORVX_WORD_LOOKUP
  c = ChainPair{bit_a, bit_b, table_a, table_b, qa, qb};
}

// Whole groups out of the symbols decoded so far, in stream order, into the
// job's output; the symbols of a group not yet complete wait in `pending`.
template <class Group>
struct Emitter {
  DecodeJob<Group>& j;
  uint8_t pending[Group::kSymbols] = {};
  size_t npending = 0;

  // Symbols still to decode.
  size_t Need() const { return j.groups * Group::kSymbols - npending; }

  void operator()(const uint8_t* s, size_t n) {
    constexpr size_t kSymbols = Group::kSymbols;
    if (j.groups == 0) return;
    if (npending > 0) {
      while (npending < kSymbols && n > 0) pending[npending++] = *s++, --n;
      if (npending < kSymbols) return;
      Group::PutMany(j.state, pending, 1, j.out);
      j.out += Group::kBytes;
      --j.groups;
      npending = 0;
    }
    size_t put = n / kSymbols;
    if (put > j.groups) put = j.groups;
    Group::PutMany(j.state, s, put, j.out);
    j.out += put * Group::kBytes;
    j.groups -= put;
    s += put * kSymbols;
    n -= put * kSymbols;
    if (j.groups == 0) return;
    while (n > 0) pending[npending++] = *s++, --n;
  }
};

// A 64-bit bit buffer as two 32-bit words, for one chain: upcoming stream
// bits, first in bit 31 of hi, then lo. `count` of them are known valid (at
// least 32 after a refill); the bits below are further stream bits or zeros.
// `pos` is the input offset of the next word to append, at stream position
// read position + count. The same state as BitReader, laid out so that a
// shift of both words takes one double shift (codes are at most 31 bits).
struct PairReader {
  uint32_t hi, lo;
  unsigned count;
  size_t pos;

  // Written as a 64-bit shift by len & 31, which i686 builds as one double
  // shift and one shift without the test for counts of 32 and more; gcc
  // keeps `hi` in a register this way, not with the double shift in asm.
  [[gnu::always_inline]] void Skip(unsigned len) {
    const uint64_t both = (uint64_t(hi) << 32 | lo) << (len & 31);
    hi = uint32_t(both >> 32);
    lo = uint32_t(both);
    count -= len;
  }
  // Appends the words a, b (stream order) at `count`: one word is taken when
  // fewer than 32 bits are known, none otherwise (the bits or-ed in are then
  // those already there).
  [[gnu::always_inline]] void Append(uint32_t a, uint32_t b) {
    const unsigned c = count & 31;
    const uint32_t full = 0u - (count >> 5);  // all ones when count >= 32
    const uint32_t x = a >> c, y = ((a << 1) << (31 - c)) | (b >> c);
    hi |= x & ~full;
    lo |= (x & full) | (y & ~full);
    pos += ~full & 4;
    count |= 32;
  }
  // Needs pos + 8 <= input size.
  [[gnu::always_inline]] void Refill(const uint8_t* src) {
    Append(LoadLE32(src + pos), LoadLE32(src + pos + 4));
  }
  // The same for any pos: missing bytes read as zeros.
  void RefillCareful(const uint8_t* src, size_t size) {
    uint8_t tmp[8] = {};
    for (size_t i = 0; i < 8; ++i) {
      if (pos < size && i < size - pos) tmp[i] = src[pos + i];
    }
    Append(LoadLE32(tmp), LoadLE32(tmp + 4));
  }
};

// One run-table lookup of the single chain; refills every second lookup, with
// kRefillNow right after the load (see RunLookup).
template <class Group, bool kRefillNow, class Refill>
[[gnu::always_inline]] inline void PairLookup(const DecodeTables& t, PairReader& r,
                                              const uint8_t*& table, uint8_t*& q, Refill refill) {
  const uint8_t* const runs = reinterpret_cast<const uint8_t*>(t.runs.entry);
  const uint8_t* const e = table + (r.hi >> (32 - kRunBits)) * 8;
  const uint32_t control = LoadLE32(e + 4);
  if constexpr (kRefillNow) refill(r);
  if (__builtin_expect((control >> 29) != 0, 1)) {
    StoreLE32(q, LoadLE32(e));
    q += control >> 29;
    r.Skip(control & 63);
    table = runs + (control & (3u << kRunBits)) * 8;
    return;
  }
  // The next code is longer than the lookup.
  if constexpr (!kRefillNow) refill(r);
  const int pos = int((table - runs) >> (kRunBits + 3));
  const int ch = Group::kTable[pos];
  const unsigned s = BitScanLookup(t.table[ch].scan, r.hi);
  *q++ = uint8_t(s);
  r.Skip(t.table[ch].lengths[s]);
  refill(r);
  table = runs + size_t((pos + 1) % Group::kSymbols) * (8u << kRunBits);
}

// As DecodeWithRuns: whole chunks of symbols into a small buffer, then whole
// groups out of it, and on long streams rounds of two chains in flight (chain
// B from kRoundBits ahead of the exact chain A, joined where both stood at the
// same bit and phase; see DecodeWithRuns). A chain here is its bit position
// and its phase, so two of them fit the registers; while no code is longer
// than a lookup, both run with their next bits in two words as well
// (FastSteps).
// Rounds here span more bits than DecodeWithRuns': each costs the marks and
// the join, and the chains overlap only while both run. B's room holds a
// symbol per bit of the round; natural frames take 2 to 4 bits a symbol, so
// it stops early only on nearly flat content (A then goes on alone).
constexpr size_t kNarrowRoundBits = 32768;
constexpr size_t kNarrowRoomA = kNarrowRoundBits + 31 * (kMarks + 4) + 16;
constexpr size_t kNarrowRoomB = kNarrowRoundBits;
constexpr uint64_t kNarrowRoundInputBits = 2 * kNarrowRoundBits + 2 * 31 * (kMarks + 4) + 512;

template <class Group>
void DecodeChainsNarrow(DecodeJob<Group> j) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kChunk = 1536;  // symbols, a multiple of 3 and 4
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  const DecodeTables& t = j.t;
  const uint8_t* const runs = reinterpret_cast<const uint8_t*>(t.runs.entry);
  const auto fast = [src](size_t bit) __attribute__((always_inline)) { return WindowAt(src, bit); };
  const auto careful = [src, size](size_t bit) { return WindowCareful(src, size, bit); };

  Emitter<Group> emit{j};

  // When the phases two apart use equal tables (YUY2 with the same U and V
  // code), a chain two phases off is in step.
  uintptr_t twin = 0;
  if constexpr (kSymbols == 4) {
    const auto same = [&t](int x, int y) {
      return x == y || std::memcmp(&t.table[x], &t.table[y], sizeof(t.table[x])) == 0;
    };
    if (same(Group::kTable[0], Group::kTable[2]) && same(Group::kTable[1], Group::kTable[3])) {
      twin = uintptr_t(2) << kRunBits;
    }
  }

  size_t bit = size_t(BitsConsumed(j.r));
  const uint8_t* table = runs;
  // The last bit a window may start at without reading past the input.
  const size_t last_bit = size >= 8 ? (size - 8) / 4 * 32 + 31 : 0;
  uint8_t sym[kNarrowRoomA > kChunk + 16 ? kNarrowRoomA : kChunk + 16];
  uint8_t sym_b[kNarrowRoomB];
  while (j.groups > 0) {
    const size_t need = emit.Need();
    if (need >= 2 * kChunk && size >= 8 && last_bit >= bit + kNarrowRoundInputBits) {
      const size_t b_start = bit + kNarrowRoundBits;
      size_t bit_a = bit, bit_b = b_start;
      const uint8_t *table_a = table, *table_b = runs;
      uint8_t *qa = sym, *qb = sym_b;
      RunMark marks_a[kMarks], marks_b[kMarks];
      auto mark = [runs](size_t at, const uint8_t* phase, size_t count) {
        return RunMark{at, uintptr_t(phase - runs) / 8, count};
      };
      for (int k = 0; k < kMarks; ++k) {
        Lookup<Group>(t, bit_a, table_a, qa, fast);
        marks_b[k] = mark(bit_b, table_b, size_t(qb - sym_b));
        Lookup<Group>(t, bit_b, table_b, qb, fast);
      }
      // B goes on while it has room and input for four more lookups (at most
      // 16 symbols and 124 bits); A's position is checked every two lookups.
      const uint8_t* const b_end = sym_b + kNarrowRoomB - 24;
      auto b_ok = [&] { return qb <= b_end && bit_b + 4 * kMaxCodeLength <= last_bit; };
      bool b_live = b_ok();
      while (b_live && bit_a < b_start) {
        // Steps that keep A below b_start and B within its room and input
        // (each takes at most 2 * kRunBits bits and 8 symbols of a chain).
        size_t steps = (b_start - bit_a) / (2 * kRunBits);
        const size_t room_b = size_t(b_end - qb) / 8;
        const size_t input_b = (last_bit - 4 * kMaxCodeLength - bit_b) / (2 * kRunBits);
        if (steps > room_b) steps = room_b;
        if (steps > input_b) steps = input_b;
        if (steps >= 4) {
          ChainPair c{bit_a, bit_b, table_a, table_b, qa, qb};
          FastSteps(src, runs, c, steps);
          bit_a = c.bit_a, bit_b = c.bit_b;
          table_a = c.table_a, table_b = c.table_b;
          qa = c.qa, qb = c.qb;
        }
        Lookup<Group>(t, bit_a, table_a, qa, fast);
        Lookup<Group>(t, bit_b, table_b, qb, fast);
        Lookup<Group>(t, bit_a, table_a, qa, fast);
        b_live = b_ok();
      }
      while (bit_a < b_start) Lookup<Group>(t, bit_a, table_a, qa, fast);
      for (int k = 0; k < kMarks; ++k) {
        marks_a[k] = mark(bit_a, table_a, size_t(qa - sym));
        Lookup<Group>(t, bit_a, table_a, qa, fast);
        if (b_live) {
          Lookup<Group>(t, bit_b, table_b, qb, fast);
          b_live = b_ok();
        }
      }
      int ia = 0, ib = 0;
      if (FindCommonMark(marks_a, marks_b, &ia, &ib, twin)) {
        emit(sym, marks_a[ia].count);
        emit(sym_b + marks_b[ib].count, size_t(qb - sym_b) - marks_b[ib].count);
        bit = bit_b;
        table = table_b;
      } else {
        emit(sym, size_t(qa - sym));
        bit = bit_a;
        table = table_a;
      }
      continue;
    }
    size_t want = need < kChunk ? need : kChunk;
    // A lookup consumes at most 31 bits and resolves at least one symbol.
    const size_t safe = size >= 8 && last_bit >= bit ? (last_bit - bit) / kMaxCodeLength : 0;
    uint8_t* q = sym;
    if (safe >= 64) {
      if (want > safe) want = safe;
      uint8_t* const q_end = sym + want;
      while (q < q_end) Lookup<Group>(t, bit, table, q, fast);
    } else {
      if (want > 64) want = 64;
      uint8_t* const q_end = sym + want;
      while (q < q_end) Lookup<Group>(t, bit, table, q, careful);
    }
    emit(sym, size_t(q - sym));
  }
}

// Stream bits a two-word reader has consumed, word 0 included.
inline size_t PairConsumed(const PairReader& r) { return r.pos * 8 - r.count; }

// A two-word reader that starts at stream bit `bit`; needs bit / 8 + 12 <=
// input size.
inline PairReader PairReaderAt(const uint8_t* src, size_t bit) {
  const BitReader b = ReaderAt(src, bit);
  return PairReader{uint32_t(b.buf >> 32), uint32_t(b.buf), b.count & 63, b.pos};
}

// A chain of PairLookups: its reader, its phase's table and where its next
// symbols go.
struct PairChain {
  PairReader r;
  const uint8_t* table;
  uint8_t* q;
};

// A chain of the YUY2 rounds: the bit of its next code, counted from the
// start of the round's copy, and the window there, whose first kRunBits bits
// are the next lookup's index.
struct ByteChain {
  size_t bit;
  uint32_t window;
  const uint8_t* table;
  uint8_t* q;
};

// The round's stream bits as bytes in stream order (each 32-bit word byte-
// swapped), so that the window at any bit is one load and two shifts, with
// at least 25 valid bits.
[[gnu::always_inline]] inline uint32_t ByteWindow(const uint8_t* copy, size_t bit) {
  return __builtin_bswap32(LoadLE32(copy + bit / 8)) << (bit & 7);
}

// One lookup of a round's chain. The next window is the window at the
// chain's bit shifted by the lookup's length: one shift on the chain of
// lookups, while the load of that window waits beside it. `base`: the stream
// bit of the copy's first byte, for the codes longer than the lookup.
template <class Group>
[[gnu::always_inline]] inline void ByteLookup(const DecodeTables& t, const uint8_t* src,
                                              const uint8_t* copy, size_t base, ByteChain& c) {
  const uint8_t* const runs = reinterpret_cast<const uint8_t*>(t.runs.entry);
  const uint8_t* const e = c.table + (c.window >> (32 - kRunBits)) * 8;
  const uint32_t w = ByteWindow(copy, c.bit);
  const uint32_t control = LoadLE32(e + 4);
  if (__builtin_expect((control >> 29) != 0, 1)) {
    StoreLE32(c.q, LoadLE32(e));
    c.q += control >> 29;
    c.window = w << (control & 31);  // lengths of a run are at most kRunBits
    c.bit += control & 63;
    c.table = runs + (control & (3u << kRunBits)) * 8;
    return;
  }
  const int pos = int((c.table - runs) >> (kRunBits + 3));
  const int ch = Group::kTable[pos];
  const unsigned s = BitScanLookup(t.table[ch].scan, WindowAt(src, base + c.bit));
  *c.q++ = uint8_t(s);
  c.bit += t.table[ch].lengths[s];
  c.window = ByteWindow(copy, c.bit);
  c.table = runs + size_t((pos + 1) % Group::kSymbols) * (8u << kRunBits);
}

// A YUY2 round's chains and marks, as RunYUY2Round leaves them. Bits are
// stream bits.
struct YUY2Round {
  size_t bit_a, bit_b;
  const uint8_t *table_a, *table_b;
  uint8_t *qa, *qb;
  bool b_live;
  RunMark marks_a[kMarks], marks_b[kMarks];
};

// The lookups of one round from stream bit `start` (A in phase table_a, B
// from start + kNarrowRoundBits in phase 0; see DecodeWithRuns), on a copy of
// the round's input: needs start + kNarrowRoundInputBits <= the last bit a
// window may start at (see DecodeChainsNarrow). A chain's state is its bit in
// the copy, its window and its phase; out of line and calling nothing, so
// that the stack needs no realignment and all general registers serve the
// two chains.
template <class Group>
[[gnu::noinline]] void RunYUY2Round(const DecodeTables& t, const uint8_t* src, size_t start,
                                    const uint8_t* table_a, uint8_t* sym, uint8_t* sym_b,
                                    YUY2Round& out) {
  constexpr size_t kWords = kNarrowRoundInputBits / 32 + 1;
  const uint8_t* const runs = reinterpret_cast<const uint8_t*>(t.runs.entry);
  uint8_t copy[kWords * 4 + 8];
  const size_t base = start / 32 * 32;
  for (size_t i = 0; i < kWords; ++i) {
    StoreLE32(copy + 4 * i, __builtin_bswap32(LoadLE32(src + base / 8 + 4 * i)));
  }
  std::memset(copy + kWords * 4, 0, 8);
  const size_t b_start = start - base + kNarrowRoundBits;
  ByteChain a{start - base, ByteWindow(copy, start - base), table_a, sym};
  ByteChain b{b_start, ByteWindow(copy, b_start), runs, sym_b};
  auto mark = [runs, base](const ByteChain& c, const uint8_t* from) {
    return RunMark{base + c.bit, uintptr_t(c.table - runs) / 8, size_t(c.q - from)};
  };
  for (int k = 0; k < kMarks; ++k) {
    ByteLookup<Group>(t, src, copy, base, a);
    out.marks_b[k] = mark(b, sym_b);
    ByteLookup<Group>(t, src, copy, base, b);
  }
  // B goes on while it has room and copied input for four more lookups (at
  // most 16 symbols and 124 bits); A's position is checked every two lookups.
  const uint8_t* const b_end = sym_b + kNarrowRoomB - 24;
  const size_t b_last = (kWords - 1) * 32 - 4 * kMaxCodeLength;
  bool b_live = b.q <= b_end && b.bit <= b_last;
  while (b_live && a.bit < b_start) {
    ByteLookup<Group>(t, src, copy, base, a);
    ByteLookup<Group>(t, src, copy, base, b);
    ByteLookup<Group>(t, src, copy, base, a);
    ByteLookup<Group>(t, src, copy, base, b);
    b_live = b.q <= b_end && b.bit <= b_last;
  }
  while (a.bit < b_start) ByteLookup<Group>(t, src, copy, base, a);
  for (int k = 0; k < kMarks; ++k) {
    out.marks_a[k] = mark(a, sym);
    ByteLookup<Group>(t, src, copy, base, a);
    if (b_live) {
      ByteLookup<Group>(t, src, copy, base, b);
      b_live = b.q <= b_end && b.bit <= b_last;
    }
  }
  out.bit_a = base + a.bit;
  out.bit_b = base + b.bit;
  out.table_a = a.table;
  out.table_b = b.table;
  out.qa = a.q;
  out.qb = b.q;
  out.b_live = b_live;
}

// The YUY2 order as DecodeWithRuns runs it: rounds of two chains
// (RunYUY2Round), joined on a common mark or by the walk over B's code
// boundaries, two phases off with the chroma symbols swapped back; one chain
// with the two-word reader for the walk and where no round fits.
template <class Group>
void DecodeYUY2ChainsNarrow(DecodeJob<Group> j) {
  constexpr size_t kChunk = 1536;  // symbols, a multiple of 4
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  const DecodeTables& t = j.t;
  const uint8_t* const runs = reinterpret_cast<const uint8_t*>(t.runs.entry);
  const auto fast = [src](PairReader & r) __attribute__((always_inline)) { r.Refill(src); };
  const auto careful = [src, size](PairReader& r) { r.RefillCareful(src, size); };
  Emitter<Group> emit{j};
  // Phases as the marks hold them (table offsets in entries).
  constexpr uintptr_t twin = uintptr_t(2) << kRunBits;
  const bool same_chroma = std::memcmp(&t.table[1], &t.table[2], sizeof(t.table[1])) == 0;
  PairChain a{PairReader{uint32_t(j.r.buf >> 32), uint32_t(j.r.buf), j.r.count & 63, j.r.pos},
              runs, nullptr};
  // The last bit a window may start at without reading past the input.
  const size_t last_bit = size >= 8 ? (size - 8) / 4 * 32 + 31 : 0;
  uint8_t sym[kNarrowRoomA + kWalk + 16];
  uint8_t sym_b[kNarrowRoomB];
  YUY2Round round;
  while (j.groups > 0) {
    const size_t need = emit.Need();
    const size_t start = PairConsumed(a.r);
    if (need >= 2 * kChunk && size >= 8 && last_bit >= start + kNarrowRoundInputBits) {
      RunYUY2Round<Group>(t, src, start, a.table, sym, sym_b, round);
      const RunMark* const marks_a = round.marks_a;
      const RunMark* const marks_b = round.marks_b;
      a.r = PairReaderAt(src, round.bit_a);
      a.table = round.table_a;
      a.q = round.qa;
      // After a join, B's symbols from `k` on follow the true parse, from
      // stream bit `bit` on; `swapped`: two phases off (so far as their codes
      // are codes of both chroma tables).
      const size_t to = size_t(round.qb - sym_b);
      size_t k = 0, bit = 0;
      bool swapped = false;
      // As the walk of DecodeWithRuns: A (chain w, its symbol i in phase
      // (base + i) % 4) decodes on from bit_a while B's code boundaries from
      // its symbol k_b at bit_b on are summed, until both stand at one bit in
      // phases equal or two apart.
      auto walk = [&](PairChain& w, size_t i, size_t base, size_t bit_a, size_t k_b,
                      size_t bit_b) {
        for (;;) {
          const bool step_a = bit_a <= bit_b, step_b = bit_b <= bit_a;
          if (step_a) {
            if (sym + i == w.q) {
              if (w.q >= sym + kNarrowRoomA + kWalk || w.r.pos + 32 > size) break;
              PairLookup<Group, true>(t, w.r, w.table, w.q, fast);
              PairLookup<Group, false>(t, w.r, w.table, w.q, fast);
            }
            bit_a += t.table[Group::kTable[(base + i) % 4]].lengths[sym[i]];
            ++i;
          }
          if (step_b) {
            if (k_b == to) break;
            bit_b += t.table[Group::kTable[k_b % 4]].lengths[sym_b[k_b]];
            ++k_b;
          }
          if (bit_a != bit_b) continue;
          const uintptr_t pa = uintptr_t((base + i) % 4) << kRunBits;
          const uintptr_t pb = uintptr_t(k_b % 4) << kRunBits;
          if (pa == pb || (pa ^ pb) == twin) {
            emit(sym, i);
            k = k_b;
            bit = bit_b;
            swapped = pa != pb && !same_chroma;
            return true;
          }
        }
        emit(sym, size_t(w.q - sym));
        return false;
      };
      bool joined;
      int ia = 0, ib = 0;
      if (FindCommonMark(marks_a, marks_b, &ia, &ib, twin)) {
        emit(sym, marks_a[ia].count);
        k = marks_b[ib].count;
        bit = size_t(marks_b[ib].bit);
        swapped = marks_a[ia].phase != marks_b[ib].phase && !same_chroma;
        joined = true;
      } else {
        const size_t i = size_t(a.q - sym);
        const size_t phase = size_t(a.table - runs) >> (kRunBits + 3);
        PairChain w{a.r, a.table, a.q};
        joined = walk(w, i, (phase + 4 - i % 4) % 4, PairConsumed(a.r), marks_b[kMarks - 1].count,
                      size_t(marks_b[kMarks - 1].bit));
        a.r = w.r;
        a.table = w.table;
      }
      while (joined) {
        if (!swapped) {
          emit(sym_b + k, to - k);
          a.r = PairReaderAt(src, round.bit_b);
          a.table = round.table_b;
          break;
        }
        const size_t end = SwapChroma(t, sym_b, k, to);
        emit(sym_b + k, end - k);
        if (end == to) {
          a.r = PairReaderAt(src, round.bit_b);
          a.table = runs + ((uintptr_t(round.table_b - runs) / 8) ^ twin) * 8;
          break;
        }
        // B left the true parse at its symbol `end`, which sits in phase
        // (end + 2) % 4 of the true one.
        bit += size_t(CodeBits<Group>(t, sym_b, k, end, 2));
        const size_t phase = (end + 2) % 4;
        PairChain w{PairReaderAt(src, bit), runs + phase * (8u << kRunBits), sym};
        joined = walk(w, 0, phase, bit, end, bit);
        a.r = w.r;
        a.table = w.table;
      }
      continue;
    }
    // One chain. Any symbol consumes at most 31 bits, and the reader reads at
    // most 16 bytes beyond the bits consumed.
    const size_t safe = size >= a.r.pos + 16 ? (size - a.r.pos - 16) * 8 / kMaxCodeLength : 0;
    size_t want = need < kChunk ? need : kChunk;
    a.q = sym;
    if (safe >= 64 + 8) {
      if (want > safe - 8) want = safe - 8;
      uint8_t* const q_end = sym + want;
      while (a.q < q_end) {
        PairLookup<Group, true>(t, a.r, a.table, a.q, fast);
        PairLookup<Group, false>(t, a.r, a.table, a.q, fast);
      }
    } else {
      // On a copy, so that the careful refill, out of line, does not take
      // the address of the reader of the fast loop.
      if (want > 64) want = 64;
      uint8_t* const q_end = sym + want;
      PairChain c = a;
      while (c.q < q_end) {
        PairLookup<Group, true>(t, c.r, c.table, c.q, careful);
        PairLookup<Group, false>(t, c.r, c.table, c.q, careful);
      }
      a = c;
    }
    emit(sym, size_t(a.q - sym));
  }
}

template <class Group>
void DecodeWithRunsNarrow(DecodeJob<Group> j) {
  if constexpr (Group::kLayout == DecodeLayout::kYUY2) {
    DecodeYUY2ChainsNarrow(j);
  } else {
    DecodeChainsNarrow(j);
  }
}

}  // namespace narrow
}  // namespace coding
