#pragma once
// The run-table decoding loops of i686 (32-bit x86). RunChains of
// coding/stream_decoder.h keeps a 64-bit bit buffer, which i686 holds in a
// register pair and, with seven general registers, spills on the chain of
// lookups. Here the rounds of two chains run on a byte-swapped copy of the
// round's input, where a window is one load, with the next lookup's index one
// shift off the previous lookup's length; between rounds one chain keeps the
// 64-bit buffer as two words that a double shift advances. Run entries are
// read as two 32-bit words. Same symbols as RunChains; built on x86-64 as
// well, so that the tests check them there.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/code_tables.h"
#include "coding/stream_decoder.h"
#include "coding/x86/avx2_loops.h"
#include "coding/x86/sse2_loops.h"
#include "platform/cpu.h"

namespace coding {
namespace i686 {

// hi shifted left by s (0..31), the top s bits of lo shifted in.
[[gnu::always_inline]] inline uint32_t ShiftInto(uint32_t hi, uint32_t lo, unsigned s) {
  __asm__("shldl %%cl, %1, %0" : "+r"(hi) : "r"(lo), "c"(s) : "cc");
  return hi;
}

// The 32 stream bits from `bit` on, first in bit 31; needs bit / 32 * 4 + 8 <=
// input size.
[[gnu::always_inline]] inline uint32_t WindowAt(const uint8_t* src, size_t bit) {
  const uint8_t* p = src + (bit >> 5) * 4;
  return ShiftInto(LoadLE32(p), LoadLE32(p + 4), unsigned(bit) & 31);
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

// The tail entry that run entry `ref` (one whose first code is longer than
// the lookup) refers to for the stream bits `window` (first in bit 31, at
// least kRunBits + kTailBits of them valid): a symbol and its length, or 0.
[[gnu::always_inline]] inline unsigned TailEntry(const DecodeTables& t, uint32_t ref,
                                                 uint32_t window) {
  const unsigned extra = ref >> 16;
  const uint32_t rest = (window << kRunBits) >> (32 - kTailBits);
  return t.runs.tail[(ref & 0xFFFF) + (rest >> (kTailBits - extra))];
}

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
  // The next code is longer than the lookup: its tail subtable, or for
  // longer codes the bit-scan table (see RunLookup).
  if constexpr (!kRefillNow) refill(r);
  const unsigned v = TailEntry(t, LoadLE32(e), r.hi);
  if (__builtin_expect((v >> 8) != 0, 1)) {
    *q++ = uint8_t(v);
    r.Skip(v >> 8);
  } else {
    const int pos = int((table - runs) >> (kRunBits + 3));
    const int ch = Group::kTable[pos];
    const unsigned s = BitScanLookup(t.table[ch].scan, r.hi);
    *q++ = uint8_t(s);
    r.Skip(t.table[ch].lengths[s]);
  }
  refill(r);
  table = runs + (control & (3u << kRunBits)) * 8;
}

// Rounds here span more bits than coding::RunChains': each costs the marks and
// the join, and the chains overlap only while both run. B's room holds a
// symbol per bit of the round; natural frames take 2 to 4 bits a symbol, so
// it stops early only on nearly flat content (A then goes on alone).
constexpr size_t kByteRoundBits = 32768;
constexpr size_t kByteRoomA = kByteRoundBits + 31 * (kMarks + 4) + 16;
constexpr size_t kByteRoomB = kByteRoundBits;
constexpr uint64_t kByteRoundInputBits = 2 * kByteRoundBits + 2 * 31 * (kMarks + 4) + 512;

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

// The input words a round reads from the word of its start on (see
// RunByteRound), and its copy's bytes: those words and two of zeros.
constexpr size_t kRoundCopyWords = kByteRoundInputBits / 32 + 1;
constexpr size_t kRoundCopyBytes = kRoundCopyWords * 4 + 8;

// The copy of a round's input: each word's bytes reversed, so that the bytes
// follow the stream's bit order; kVectors: the vector loop that swaps them.
template <platform::CpuLevel kVectors>
inline void CopyRound(const uint8_t* words, uint8_t* copy) {
  size_t done = 0;
  if constexpr (kVectors == platform::CpuLevel::kAVX2) {
    done = avx2::SwapWordBytes(words, kRoundCopyWords, copy);
  } else if constexpr (kVectors == platform::CpuLevel::kSSE2) {
    done = sse2::SwapWordBytes(words, kRoundCopyWords, copy);
  }
  for (size_t i = done; i < kRoundCopyWords; ++i) {
    StoreLE32(copy + 4 * i, __builtin_bswap32(LoadLE32(words + 4 * i)));
  }
  StoreLE32(copy + kRoundCopyWords * 4, 0);
  StoreLE32(copy + kRoundCopyWords * 4 + 4, 0);
}

// A chain of the rounds: the bit of its next code, counted from the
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
  // The next code is longer than the lookup: its tail subtable (w holds at
  // least 25 valid bits), or for longer codes the bit-scan table.
  const unsigned v = TailEntry(t, LoadLE32(e), w);
  if (__builtin_expect((v >> 8) != 0, 1)) {
    *c.q++ = uint8_t(v);
    c.bit += v >> 8;
  } else {
    const int pos = int((c.table - runs) >> (kRunBits + 3));
    const int ch = Group::kTable[pos];
    const unsigned s = BitScanLookup(t.table[ch].scan, WindowAt(src, base + c.bit));
    *c.q++ = uint8_t(s);
    c.bit += t.table[ch].lengths[s];
  }
  c.window = ByteWindow(copy, c.bit);
  c.table = runs + (control & (3u << kRunBits)) * 8;
}

// The leading zeros of x, not 0; kLzcnt: with LZCNT (see LeadingZeros).
template <bool kLzcnt>
[[gnu::always_inline]] inline unsigned Clz32(uint32_t x) {
  if constexpr (kLzcnt) {
    uint32_t z;
    __asm__("lzcntl %1, %0" : "=r"(z) : "r"(x) : "cc");
    return z;
  }
  return unsigned(__builtin_clz(x));
}

// The one-symbol entry (see kDirectBits) of the window hi (first stream bit
// in bit 31), as an index into the table of its phase. Codes take at most 31
// bits, so the bits a row resolves past bit 0 never belong to the code: bit 0
// of hi set keeps the leading zeros below 32, as bit 32 of DirectLookup's
// window.
template <bool kLzcnt>
[[gnu::always_inline]] inline unsigned DirectIndex(uint32_t hi) {
  const uint32_t h = hi | 1;
  const unsigned z = Clz32<kLzcnt>(h);
  return (z << kDirectBits) + ((h << z) >> (31 - kDirectBits)) - (1u << kDirectBits);
}

[[gnu::always_inline]] inline unsigned DirectEntry(const uint8_t* table, unsigned index) {
  return reinterpret_cast<const uint16_t*>(table)[index];
}

// The table of the phase a one-symbol entry names.
[[gnu::always_inline]] inline const uint8_t* DirectNext(const DecodeTables& t, unsigned e) {
  return reinterpret_cast<const uint8_t*>(t.runs.direct) + ((e & 0xC0) << (kDirectPhaseBits - 5));
}

// One lookup of the single chain on the one-symbol tables: refilled first,
// since a code may take 31 bits.
template <bool kLzcnt, class Refill>
[[gnu::always_inline]] inline void PairDirectLookup(const DecodeTables& t, PairReader& r,
                                                    const uint8_t*& table, uint8_t*& q,
                                                    Refill refill) {
  refill(r);
  const unsigned e = DirectEntry(table, DirectIndex<kLzcnt>(r.hi));
  *q++ = uint8_t(e >> 8);
  r.Skip(e & 31);
  table = DirectNext(t, e);
}

// The 64 stream bits of the copy from `bit` on as two words, at least 57 of
// them valid.
[[gnu::always_inline]] inline void ByteWindow64(const uint8_t* copy, size_t bit, uint32_t& hi,
                                                uint32_t& lo) {
  const uint8_t* p = copy + bit / 8;
  const uint32_t h = __builtin_bswap32(LoadLE32(p)), l = __builtin_bswap32(LoadLE32(p + 4));
  hi = ShiftInto(h, l, unsigned(bit) & 7);
  lo = l << (bit & 7);
}

// One lookup of a round's chain on the one-symbol tables. The chain's
// window is the top word of the 64-bit window at the previous bit shifted by
// the previous length, so at least 26 of its bits are valid: the next index
// is one double shift off the previous length, while the window at the
// chain's bit loads beside the lookup. A code longer than 26 bits (only such
// a code gives an entry that long) is looked up again in the window at the
// chain's bit, which holds every code.
template <bool kLzcnt>
[[gnu::always_inline]] inline void ByteDirectLookup(const DecodeTables& t, const uint8_t* copy,
                                                    ByteChain& c) {
  uint32_t hi, lo;
  ByteWindow64(copy, c.bit, hi, lo);
  unsigned e = DirectEntry(c.table, DirectIndex<kLzcnt>(c.window));
  if (__builtin_expect((e & 31) > 26, 0)) e = DirectEntry(c.table, DirectIndex<kLzcnt>(hi));
  *c.q++ = uint8_t(e >> 8);
  const unsigned len = e & 31;
  c.bit += len;
  c.window = ShiftInto(hi, lo, len);
  c.table = DirectNext(t, e);
}

// The two forms of lookup of DecodeChains (as coding::RunForm and
// coding::DirectForm): entries of kEntryBytes, phase p's table at Base +
// (p << kShift) entries; Single the lookup of the single chain, Start and
// Round those of the rounds' chains.
struct ByteRunForm {
  static constexpr size_t kEntryBytes = 8;
  static constexpr int kShift = kRunBits;
  static const uint8_t* Base(const DecodeTables& t) {
    return reinterpret_cast<const uint8_t*>(t.runs.entry);
  }
  template <class Group, bool kRefillNow, class Refill>
  [[gnu::always_inline]] static void Single(const DecodeTables& t, PairReader& r,
                                            const uint8_t*& table, uint8_t*& q, Refill refill) {
    PairLookup<Group, kRefillNow>(t, r, table, q, refill);
  }
  [[gnu::always_inline]] static void Start(const uint8_t* copy, ByteChain& c) {
    c.window = ByteWindow(copy, c.bit);
  }
  template <class Group>
  [[gnu::always_inline]] static void Round(const DecodeTables& t, const uint8_t* src,
                                           const uint8_t* copy, size_t base, ByteChain& c) {
    ByteLookup<Group>(t, src, copy, base, c);
  }
};

template <bool kLzcnt>
struct ByteDirectForm {
  static constexpr size_t kEntryBytes = 2;
  static constexpr int kShift = kDirectPhaseBits;
  static const uint8_t* Base(const DecodeTables& t) {
    return reinterpret_cast<const uint8_t*>(t.runs.direct);
  }
  template <class Group, bool, class Refill>
  [[gnu::always_inline]] static void Single(const DecodeTables& t, PairReader& r,
                                            const uint8_t*& table, uint8_t*& q, Refill refill) {
    PairDirectLookup<kLzcnt>(t, r, table, q, refill);
  }
  [[gnu::always_inline]] static void Start(const uint8_t* copy, ByteChain& c) {
    uint32_t lo;
    ByteWindow64(copy, c.bit, c.window, lo);
  }
  template <class Group>
  [[gnu::always_inline]] static void Round(const DecodeTables& t, const uint8_t*,
                                           const uint8_t* copy, size_t, ByteChain& c) {
    ByteDirectLookup<kLzcnt>(t, copy, c);
  }
};

// A round's chains and marks, as RunByteRound leaves them. Bits are
// stream bits.
struct ByteRound {
  size_t bit_a, bit_b;
  const uint8_t *table_a, *table_b;
  uint8_t *qa, *qb;
  bool b_live;
  RunMark marks_a[kMarks], marks_b[kMarks];
};

// The lookups of one round from stream bit `start` (A in phase table_a, B
// from start + kByteRoundBits in phase 0; see coding::RunChains), on `copy`,
// CopyRound of the input words from start / 32 on: needs start +
// kByteRoundInputBits <= the last bit a window may start at (see
// DecodeChains). A chain's state is its bit in the copy, its window and
// its phase; out of line and calling nothing, so that all general registers
// serve the two chains.
template <class Group, class Form>
[[gnu::noinline]] void RunByteRound(const DecodeTables& t, const uint8_t* src, size_t start,
                                    const uint8_t* table_a, const uint8_t* copy, uint8_t* sym,
                                    uint8_t* sym_b, ByteRound& out) {
  constexpr size_t kWords = kRoundCopyWords;
  const uint8_t* const runs = Form::Base(t);
  const size_t base = start / 32 * 32;
  const size_t b_start = start - base + kByteRoundBits;
  ByteChain a{start - base, 0, table_a, sym};
  ByteChain b{b_start, 0, runs, sym_b};
  Form::Start(copy, a);
  Form::Start(copy, b);
  // Field by field: a RunMark on this frame would need 8-byte alignment.
  auto mark = [runs, base](RunMark& m, const ByteChain& c, const uint8_t* from) {
    m.bit = base + c.bit;
    m.phase = uintptr_t(c.table - runs) / Form::kEntryBytes;
    m.count = size_t(c.q - from);
  };
  for (int k = 0; k < kMarks; ++k) {
    Form::template Round<Group>(t, src, copy, base, a);
    mark(out.marks_b[k], b, sym_b);
    Form::template Round<Group>(t, src, copy, base, b);
  }
  // B goes on while it has room and copied input for four more lookups (at
  // most 16 symbols and 124 bits); A's position is checked every two lookups.
  const uint8_t* const b_end = sym_b + kByteRoomB - 24;
  const size_t b_last = (kWords - 1) * 32 - 4 * kMaxCodeLength;
  bool b_live = b.q <= b_end && b.bit <= b_last;
  while (b_live && a.bit < b_start) {
    Form::template Round<Group>(t, src, copy, base, a);
    Form::template Round<Group>(t, src, copy, base, b);
    Form::template Round<Group>(t, src, copy, base, a);
    Form::template Round<Group>(t, src, copy, base, b);
    b_live = b.q <= b_end && b.bit <= b_last;
  }
  while (a.bit < b_start) Form::template Round<Group>(t, src, copy, base, a);
  for (int k = 0; k < kMarks; ++k) {
    mark(out.marks_a[k], a, sym);
    Form::template Round<Group>(t, src, copy, base, a);
    if (b_live) {
      Form::template Round<Group>(t, src, copy, base, b);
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

// The symbol buffers, the round and its input copy of DecodeChains, in the
// decoder's scratch area.
struct ChainsScratch {
  uint8_t sym[kByteRoomA + kWalk + 16];
  uint8_t sym_b[kByteRoomB];
  ByteRound round;
  uint8_t copy[kRoundCopyBytes];
};
static_assert(sizeof(ChainsScratch) <= kDecoderScratchBytes);

// As RunChains: rounds of two chains (RunByteRound), joined on a common
// mark or by the walk over B's code boundaries (in the YUY2 order two phases
// off with the chroma symbols swapped back); one chain with the two-word
// reader for the walk and where no round fits. kVectors: the loop that forms
// the rounds' copies (CopyRound).
template <class Group, platform::CpuLevel kVectors, class Form = ByteRunForm>
void DecodeChains(DecodeJob<Group> j) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kChunk = kChainChunk;
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  const DecodeTables& t = j.t;
  const uint8_t* const runs = Form::Base(t);
  constexpr size_t kEntry = Form::kEntryBytes;
  constexpr int kShift = Form::kShift;
  const auto fast = [src](PairReader & r) __attribute__((always_inline)) { r.Refill(src); };
  const auto careful = [src, size](PairReader& r) { r.RefillCareful(src, size); };
  Emitter<Group> emit{j};
  // Phases as the marks hold them (table offsets in entries). In the order
  // Y U Y V a chain two phases off is in step as long as its codes are codes
  // of both chroma tables (see coding::RunChains); in other orders of four,
  // phases two apart with equal tables decode the same symbols.
  constexpr bool kSwapJoin = Group::kLayout == DecodeLayout::kYUY2;
  const auto same = [&t](int x, int y) {
    return x == y || std::memcmp(&t.table[x], &t.table[y], sizeof(t.table[x])) == 0;
  };
  uintptr_t twin = 0;
  bool same_chroma = false;
  if constexpr (kSwapJoin) {
    twin = uintptr_t(2) << kShift;
    same_chroma = same(1, 2);
  } else if constexpr (kSymbols == 4) {
    if (same(Group::kTable[0], Group::kTable[2]) && same(Group::kTable[1], Group::kTable[3])) {
      twin = uintptr_t(2) << kShift;
    }
  }
  PairChain a{PairReader{uint32_t(j.r.buf >> 32), uint32_t(j.r.buf), j.r.count & 63, j.r.pos}, runs,
              nullptr};
  // The last bit a window may start at without reading past the input.
  const size_t last_bit = size >= 8 ? (size - 8) / 4 * 32 + 31 : 0;
  ChainsScratch& area = *reinterpret_cast<ChainsScratch*>(j.scratch);
  uint8_t* const sym = area.sym;
  uint8_t* const sym_b = area.sym_b;
  ByteRound& round = area.round;
  uint8_t* const copy = area.copy;
  while (j.groups > 0) {
    const size_t need = emit.Need();
    const size_t start = PairConsumed(a.r);
    if (need >= 2 * kChunk && size >= 8 && last_bit >= start + kByteRoundInputBits) {
      CopyRound<kVectors>(src + start / 32 * 4, copy);
      RunByteRound<Group, Form>(t, src, start, a.table, copy, sym, sym_b, round);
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
      // As the walk of coding::RunChains (WalkToJoin).
      auto walk = [&](PairChain& w, size_t i, size_t base, size_t bit_a, size_t k_b, size_t bit_b) {
        auto more = [&]() -> const uint8_t* {
          if (w.q >= sym + kByteRoomA + kWalk || w.r.pos + 32 > size) return nullptr;
          Form::template Single<Group, true>(t, w.r, w.table, w.q, fast);
          Form::template Single<Group, false>(t, w.r, w.table, w.q, fast);
          return w.q;
        };
        WalkJoin at;
        if (!WalkToJoin<Group, kShift>(t, sym, w.q, i, base, bit_a, sym_b, k_b, to, bit_b, twin,
                                       more, &at)) {
          emit(sym, size_t(w.q - sym));
          return false;
        }
        emit(sym, at.i);
        k = at.k;
        bit = size_t(at.bit);
        swapped = kSwapJoin && at.two_off && !same_chroma;
        return true;
      };
      bool joined;
      int ia = 0, ib = 0;
      if (FindCommonMark(marks_a, marks_b, &ia, &ib, twin)) {
        emit(sym, marks_a[ia].count);
        k = marks_b[ib].count;
        bit = size_t(marks_b[ib].bit);
        swapped = kSwapJoin && marks_a[ia].phase != marks_b[ib].phase && !same_chroma;
        joined = true;
      } else {
        const size_t i = size_t(a.q - sym);
        const size_t phase = size_t(a.table - runs) / kEntry >> kShift;
        PairChain w{a.r, a.table, a.q};
        joined = walk(w, i, (phase + kSymbols - i % kSymbols) % kSymbols, PairConsumed(a.r),
                      marks_b[kMarks - 1].count, size_t(marks_b[kMarks - 1].bit));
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
          a.table = runs + ((uintptr_t(round.table_b - runs) / kEntry) ^ twin) * kEntry;
          break;
        }
        // B left the true parse at its symbol `end`, which sits in phase
        // (end + 2) % 4 of the true one.
        bit += size_t(CodeBits<Group>(t, sym_b, k, end, 2));
        const size_t phase = (end + 2) % 4;
        PairChain w{PairReaderAt(src, bit), runs + phase * (kEntry << kShift), sym};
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
        Form::template Single<Group, true>(t, a.r, a.table, a.q, fast);
        Form::template Single<Group, false>(t, a.r, a.table, a.q, fast);
      }
    } else {
      // On a copy, so that the careful refill, out of line, does not take
      // the address of the reader of the fast loop.
      if (want > 64) want = 64;
      uint8_t* const q_end = sym + want;
      PairChain c = a;
      while (c.q < q_end) {
        Form::template Single<Group, true>(t, c.r, c.table, c.q, careful);
        Form::template Single<Group, false>(t, c.r, c.table, c.q, careful);
      }
      a = c;
    }
    emit(sym, size_t(a.q - sym));
  }
}

// The Runs of DecodeStream (coding/stream_decoder.h) on i686: streams of
// many bits a symbol (PreferDirect) on the one-symbol tables, in the same
// rounds (kLzcnt: for CPUs with LZCNT). Their lookup takes two double
// shifts more than the 64-bit one, so they take over from the run tables
// where the 64-bit form without LZCNT does.
template <platform::CpuLevel kVectors, bool kLzcnt = false>
struct RunChains {
  template <class Group>
  static void Decode(DecodeJob<Group> j) {
    if (PreferDirect<false>(j.t, j.size, j.groups * Group::kSymbols)) {
      DecodeChains<Group, kVectors, ByteDirectForm<kLzcnt>>(j);
    } else {
      DecodeChains<Group, kVectors>(j);
    }
  }
};

}  // namespace i686
}  // namespace coding
