#pragma once
// The bit reader and symbol lookup shared by the eight decoders, as a template
// over the output group (which tables its symbols use and how they become
// output bytes, coding/decode_groups.h) and the form of the run-table loop:
// RunChains below, or the i686 form (coding/i686/run_chains.h).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/bit_io.h"
#include "coding/bitstream.h"
#include "coding/code_tables.h"

namespace coding {

// Upcoming stream bits, first in bit 63. `count & 63` of them are known valid
// (at least 32 after a refill); the bits below are further stream bits or
// zeros. The bits of `count` above those six mean nothing (a run lookup takes
// its whole control word off, whose low six bits are the length). `pos` is
// the input offset of the next word to append, at stream position read
// position + valid bits.
struct BitReader {
  uint64_t buf;
  unsigned count;
  size_t pos;

  // Appends whole words; needs pos + 8 <= input size.
  [[gnu::always_inline]] void Refill(const uint8_t* src) { Append(LoadLE64(src + pos)); }

  // The same for any pos: missing bytes read as zeros.
  void RefillCareful(const uint8_t* src, size_t size) {
    uint8_t tmp[8] = {};
    if (pos < size) {
      const size_t avail = size - pos < 8 ? size - pos : 8;
      for (size_t i = 0; i < avail; ++i) tmp[i] = src[pos + i];
    }
    Append(LoadLE64(tmp));
  }

  // One word is taken when fewer than 32 bits are known, none otherwise (the
  // bits or-ed in are then those already there).
  [[gnu::always_inline]] void Append(uint64_t two_words) {
    const uint64_t bits = (two_words << 32) | (two_words >> 32);  // stream order
    buf |= bits >> (count & 63);
    pos += (~count & 32) >> 3;
    count |= 32;
  }
};

// The pair table whose first channel is `ch`: a single-symbol lookup for it.
constexpr int SingleSlot(int ch) { return PairSlot(ch, ch == 0 ? 1 : ch == 1 ? 0 : 2); }

// One symbol of channel `ch`; needs r.count >= 31.
template <int ch>
[[gnu::always_inline]] inline unsigned DecodeOne(const DecodeTables& t, BitReader& r) {
  const uint32_t e = t.pair[SingleSlot(ch)].entry[r.buf >> (64 - kPairBits)];
  unsigned sym, len;
  if (e & 0x1F00) {
    sym = (e >> 16) & 0xFF;
    len = (e >> 8) & 0x1F;
  } else {
    sym = BitScanLookup(t.table[ch].scan, uint32_t(r.buf >> 32));
    len = t.table[ch].lengths[sym];
  }
  r.buf <<= len;
  r.count -= len;
  return sym;
}

// One symbol of channel ch by its bit-scan table alone; needs r.count >= 31.
[[gnu::always_inline]] inline unsigned DecodeScan(const DecodeTables& t, int ch, BitReader& r) {
  const unsigned sym = BitScanLookup(t.table[ch].scan, uint32_t(r.buf >> 32));
  const unsigned len = t.table[ch].lengths[sym];
  r.buf <<= len;
  r.count -= len;
  return sym;
}

// Two symbols of channels a then b. The lookup needs 11 correct bits at the
// top of r.buf (at least 64 less what was consumed since the last refill).
// With kRefill the reader is refilled right after the lookup is issued, so
// that the refill, whose shift waits for the previous lengths, stays off the
// chain of lookups. The fast path consumes at most kPairBits; otherwise both
// symbols go one by one and the reader is refilled after them.
template <int a, int b, bool kRefill, class Refill>
[[gnu::always_inline]] inline void DecodeTwo(const DecodeTables& t, BitReader& r, unsigned& s1,
                                             unsigned& s2, Refill refill) {
  const uint32_t e = t.pair[PairSlot(a, b)].entry[r.buf >> (64 - kPairBits)];
  if constexpr (kRefill) refill();
  if (__builtin_expect((e & 0x1F) != 0, 1)) {
    s1 = (e >> 16) & 0xFF;
    s2 = e >> 24;
    // Bits 5..7 of an entry are 0: the entry itself is the shift count.
    r.buf <<= (e & 63);
    r.count -= e & 0x1F;
    return;
  }
  if constexpr (!kRefill) refill();
  s1 = DecodeOne<a>(t, r);
  refill();
  s2 = DecodeOne<b>(t, r);
  refill();
}

// A chain of run-table lookups: its reader, the table of its phase (the
// position in the symbol order where the next symbol falls) and where its next
// symbols go.
template <class Entry>
struct ChainOf {
  BitReader r;
  const Entry* table;  // the tables of its form + (phase << the form's phase shift)
  uint8_t* q;
};
using RunChain = ChainOf<uint64_t>;

// Stream bits a reader has consumed, word 0 included.
inline uint64_t BitsConsumed(const BitReader& r) { return uint64_t(r.pos) * 8 - (r.count & 63); }

// A reader that starts at stream bit `bit`; needs bit / 8 + 12 <= input size.
inline BitReader ReaderAt(const uint8_t* src, uint64_t bit) {
  BitReader r{0, 0, size_t(bit / 32) * 4};
  r.Refill(src);
  r.buf <<= bit % 32;
  r.count -= unsigned(bit % 32);
  r.Refill(src);
  return r;
}

// One lookup of chain c: entries where no code fits are 0, the others resolve
// 1 to 4 symbols (stored as one word: up to 3 bytes after the chain's last
// symbol are scratch). A lookup needs kRunBits correct bits, so a chain
// refills every second lookup: with kRefillNow right after the load, so that
// the refill, whose shift waits for the previous lengths, stays off the chain
// of lookups (load, shift by the length, shift that forms the next index).
template <class Group, bool kRefillNow, class Refill>
[[gnu::always_inline]] inline void RunLookup(const DecodeTables& t, RunChain& c, Refill refill) {
  const uint64_t* const runs = t.runs.entry;
  const uint64_t e = c.table[c.r.buf >> (64 - kRunBits)];
  if constexpr (kRefillNow) refill(c.r);
  const uint64_t control = e >> 32;
  if (__builtin_expect((control >> 29) != 0, 1)) {
    StoreLE32(c.q, uint32_t(e));
    c.q += control >> 29;
    c.r.buf <<= control & 63;
    c.r.count -= unsigned(control);  // bits 6..9 are 0: the low six come out right
    c.table = runs + (control & (uint64_t(3) << kRunBits));
    return;
  }
  // The next code is longer than the lookup: its tail subtable resolves the
  // bits after the lookup's (a reference without one reads entry 0, which
  // resolves nothing), and longer codes go to the bit-scan table.
  if constexpr (!kRefillNow) refill(c.r);
  const uint32_t ref = uint32_t(e);
  const unsigned extra = ref >> 16;
  const uint64_t rest = (c.r.buf << kRunBits) >> (64 - kTailBits);
  const unsigned v = t.runs.tail[(ref & 0xFFFF) + (rest >> (kTailBits - extra))];
  if (__builtin_expect((v >> 8) != 0, 1)) {
    *c.q++ = uint8_t(v);
    c.r.buf <<= v >> 8;
    c.r.count -= v >> 8;
  } else {
    const int pos = int((c.table - runs) >> kRunBits);
    *c.q++ = uint8_t(DecodeScan(t, Group::kTable[pos], c.r));
  }
  refill(c.r);
  c.table = runs + (control & (uint64_t(3) << kRunBits));
}

// The leading zeros of w, whose bit 32 is set; kLzcnt: with LZCNT, one step
// where BSR takes a few (only for CPUs that have it).
template <bool kLzcnt>
[[gnu::always_inline]] inline unsigned LeadingZeros(uint64_t w) {
#if defined(__x86_64__)
  if constexpr (kLzcnt) {
    uint64_t z;
    __asm__("lzcntq %1, %0" : "=r"(z) : "r"(w) : "cc");
    return unsigned(z);
  }
  return unsigned(__builtin_clzll(w));
#else
  const uint32_t hi = uint32_t(w >> 32);  // not 0
#if defined(__i386__)
  if constexpr (kLzcnt) {
    uint32_t z;
    __asm__("lzcntl %1, %0" : "=r"(z) : "r"(hi) : "cc");
    return z;
  }
#endif
  return unsigned(__builtin_clz(hi));
#endif
}

// One lookup of a chain on the one-symbol tables (see kDirectBits): the
// reader is refilled first, since a code may take 31 bits; bit 32 set in the
// window keeps the count of leading zeros below 32. Every entry resolves its
// code (tables with a code that a row does not resolve never take this
// form), so there is no branch. The next phase's table follows from the
// entry, off the chain of lookups (load, shift by the length, the count of
// zeros and the shifts that form the next index).
template <bool kLzcnt, class Refill>
[[gnu::always_inline]] inline void DirectLookup(const DecodeTables& t, ChainOf<uint16_t>& c,
                                                Refill refill) {
  refill(c.r);
  const uint64_t w = c.r.buf | uint64_t(1) << 32;
  const unsigned z = LeadingZeros<kLzcnt>(w);
  const unsigned lead = unsigned((w << z) >> (63 - kDirectBits));  // the one and the bits after
  const unsigned e = c.table[(z << kDirectBits) + lead - (1u << kDirectBits)];
  *c.q++ = uint8_t(e >> 8);
  c.r.buf <<= (e & 63);
  c.r.count -= e;  // bit 5 is 0: the low six bits come out right
  c.table = t.runs.direct + (size_t(e & 0xC0) << (kDirectPhaseBits - 6));
}

// The two forms of lookup the chains run: the run tables (up to four symbols
// a lookup; codes longer than kRunBits take a second step) and the one-symbol
// tables (one symbol, any length, in one step). Phases are table offsets
// (Base + (phase << kPhaseShift)).
struct RunForm {
  using Entry = uint64_t;
  static constexpr int kChains = 2;
  static constexpr int kPhaseShift = kRunBits;
  static const Entry* Base(const DecodeTables& t) { return t.runs.entry; }
  template <class Group, bool kRefillNow, class Refill>
  [[gnu::always_inline]] static void Lookup(const DecodeTables& t, ChainOf<Entry>& c,
                                            Refill refill) {
    RunLookup<Group, kRefillNow>(t, c, refill);
  }
};

template <bool kLzcnt>
struct DirectForm {
  using Entry = uint16_t;
  static constexpr int kChains = 3;
  static constexpr int kPhaseShift = kDirectPhaseBits;
  static const Entry* Base(const DecodeTables& t) { return t.runs.direct; }
  template <class Group, bool, class Refill>
  [[gnu::always_inline]] static void Lookup(const DecodeTables& t, ChainOf<Entry>& c,
                                            Refill refill) {
    DirectLookup<kLzcnt>(t, c, refill);
  }
};

// Whether a stream of `size` bytes for `symbols` symbols after word 0
// decodes faster with the one-symbol tables (kLzcnt: their LZCNT form) than
// with the run tables: when its bits a symbol lie this many sixteenths above
// what the tables were made for. Measured on photographs with noise (1080p,
// one processor, noise of sigma 1 to 4): the run tables stay ahead up to 3.2 bits
// above it, 2.7 against the LZCNT form.
constexpr unsigned kDirectMargin16 = 52;
constexpr unsigned kDirectMarginLzcnt16 = 43;

template <bool kLzcnt>
inline bool PreferDirect(const DecodeTables& t, size_t size, size_t symbols) {
  const uint64_t from = t.made_for + (kLzcnt ? kDirectMarginLzcnt16 : kDirectMargin16);
  return t.made_for != 0xFFFF && size > 4 && (uint64_t(size) - 4) * 8 * 16 >= symbols * from;
}

// Lookups of one chain until it has written at least up to q_end (at most 7
// symbols more).
template <class Group, class Form = RunForm, class Refill>
void DecodeRuns(const DecodeTables& t, ChainOf<typename Form::Entry>& c, const uint8_t* q_end,
                Refill refill) {
  while (c.q < q_end) {
    Form::template Lookup<Group, true>(t, c, refill);
    Form::template Lookup<Group, false>(t, c, refill);
  }
}

// The input of one stream and the output still to fill, as the three decoding
// paths take them.
template <class Group>
struct DecodeJob {
  const DecodeTables& t;
  const uint8_t* src;
  size_t size;  // input bytes
  BitReader r;
  typename Group::State state;
  uint8_t* out;
  size_t groups;     // output groups still to fill
  uint8_t* scratch;  // kDecoderScratchBytes (bitstream.h)
};

// Where a chain stood between two lookups. Two chains at the same bit and
// phase decode the same symbols from there on, since a lookup reads nothing
// but the stream bits from the chain's bit on and its phase.
struct RunMark {
  uint64_t bit;
  uintptr_t phase;  // offset of the phase's table
  size_t count;     // symbols the chain had written
};

// Chains in flight. One lookup resolves a few symbols, and the next lookup
// waits for its length, so a single chain leaves the processor mostly idle. A
// round therefore runs a chain B from a bit kRoundBits ahead of the exact
// chain A, in the same loop so that their lookups overlap. B starts in the
// middle of some code, in a guessed phase; prefix codes of natural frames fall
// back into step within a few symbols, and the round checks that exactly: B
// marks where it stands before each of its first kMarks lookups, A does the
// same for kMarks lookups once it has passed B's start, and a mark that both
// have (same bit, same phase) joins A's symbols before it to B's from it on.
// Without one, A decodes on while B's code boundaries are summed from B's
// symbols (a code's length follows from its symbol and phase), until both
// stand at one bit in one phase. Whatever B's symbols A does not join are
// dropped, so the result is always that of the single chain.
//
// In the order Y U Y V two phases start with a luma code, and a chain that
// falls into step in the wrong one of them stays there as long as the U and V
// codes it meets are codes of both tables (about half the rounds of a YUY2
// stream): B then joins two phases off, its U and V symbols swapped back, up
// to the first code that only one of the tables has, and the search for a
// common bit goes on from there. A third chain two phases beside B would not
// fit the registers. (i686, with seven general registers, runs the rounds of
// coding/i686/run_chains.h instead.)
// Each round costs B's start, the marks and the join, and the chains overlap
// only while both run: rounds of 8192 bits decoded the 1080p corpus 10-15 %
// slower than rounds of 32768 (the symbol buffers then take about 70 KiB of
// the decoder's scratch area).
constexpr uint64_t kRoundBits = 32768;
constexpr int kMarks = 64;
// A's symbols: at most one per bit consumed (every code has a bit); A stops
// at most four lookups past B's start and then makes kMarks lookups.
constexpr size_t kRoomA = kRoundBits + 31 * (kMarks + 4) + 16;
// B stops when its room is used up: a symbol per bit of the round; natural
// frames take 2 to 4 bits a symbol, so B stops early only on nearly flat
// content (A then goes on alone).
constexpr size_t kRoomB = kRoundBits;
// Input a round may use: A's bits, and B's as far as A's, with a margin for
// B's first kMarks lookups and the refills.
constexpr uint64_t kRoundInputBits = 2 * kRoundBits + 2 * 31 * (kMarks + 4) + 512;
// Symbols A may decode beyond its room while it looks for a bit to join B at.
constexpr size_t kWalk = 1024;

// The first pair of marks, one of each list, with the same bit and phase, or
// with phases that differ by `twin` (0: none); returns false when there is
// none. Both lists ascend by bit.
inline bool FindCommonMark(const RunMark* a, const RunMark* b, int* ia, int* ib,
                           uintptr_t twin = 0) {
  int i = 0, k = 0;
  while (i < kMarks && k < kMarks) {
    if (a[i].bit != b[k].bit) {
      a[i].bit < b[k].bit ? ++i : ++k;
    } else if (a[i].phase != b[k].phase && (a[i].phase ^ b[k].phase) != twin) {
      ++i, ++k;
    } else {
      *ia = i;
      *ib = k;
      return true;
    }
  }
  return false;
}

// YUY2 symbols sym[from..to) that a chain decoded two phases off, so with the
// U and V tables the other way round (the chain started in phase 0, so symbol
// k was taken in phase k % 4), turned into the true ones in place. Returns the
// first index whose code has no counterpart in the other table: from there
// the chain's parse left the true one, and the symbols there are not touched.
inline size_t SwapChroma(const DecodeTables& t, uint8_t* sym, size_t from, size_t to) {
  size_t k = from;
  for (; k < to && k % 4 != 0; ++k) {
    if (k % 2 == 0) continue;
    const uint16_t y = t.chroma[(k / 2) % 2][sym[k]];
    if (y == kNoCounterpart) return k;
    sym[k] = uint8_t(y);
  }
  for (; k + 4 <= to; k += 4) {
    const uint16_t u = t.chroma[0][sym[k + 1]], v = t.chroma[1][sym[k + 3]];
    if (u == kNoCounterpart) return k + 1;
    sym[k + 1] = uint8_t(u);
    if (v == kNoCounterpart) return k + 3;
    sym[k + 3] = uint8_t(v);
  }
  for (; k < to; ++k) {
    if (k % 2 == 0) continue;
    const uint16_t y = t.chroma[(k / 2) % 2][sym[k]];
    if (y == kNoCounterpart) return k;
    sym[k] = uint8_t(y);
  }
  return to;
}

// Bits the codes of sym[from..to) take, symbol k in phase (k + shift) % 4 of
// the group's order.
template <class Group>
uint64_t CodeBits(const DecodeTables& t, const uint8_t* sym, size_t from, size_t to, size_t shift) {
  uint64_t bits = 0;
  for (size_t k = from; k < to; ++k) {
    bits += t.table[Group::kTable[(k + shift) % Group::kSymbols]].lengths[sym[k]];
  }
  return bits;
}

// Where a chain A, decoding on from a round whose marks had none in common,
// meets chain B's parse: A's symbols sym[0..i) stand before it, B's symbols
// from k on follow it, from stream bit `bit`; `two_off`: in phases two apart.
struct WalkJoin {
  size_t i;
  size_t k;
  uint64_t bit;
  bool two_off;
};

// A's symbols from its symbol i (in phase (base + i) % kSymbols) at bit_a on,
// and B's code boundaries from its symbol k_b at bit_b on, summed from their
// symbols (a code's length follows from its symbol and phase) until both
// stand at one bit in phases equal or `twin` apart. A's symbols end at a_end;
// `more` decodes further ones and returns their new end, or nullptr when A
// may not go on. False when there is no such bit before B's symbols (up to
// `to`) or A's end.
template <class Group, int kPhaseShift = kRunBits, class More>
bool WalkToJoin(const DecodeTables& t, const uint8_t* sym, const uint8_t* a_end, size_t i,
                size_t base, uint64_t bit_a, const uint8_t* sym_b, size_t k_b, size_t to,
                uint64_t bit_b, uintptr_t twin, More more, WalkJoin* at) {
  constexpr size_t kSymbols = Group::kSymbols;
  for (;;) {
    const bool step_a = bit_a <= bit_b, step_b = bit_b <= bit_a;
    if (step_a) {
      if (sym + i == a_end && (a_end = more()) == nullptr) return false;
      bit_a += t.table[Group::kTable[(base + i) % kSymbols]].lengths[sym[i]];
      ++i;
    }
    if (step_b) {
      if (k_b == to) return false;
      bit_b += t.table[Group::kTable[k_b % kSymbols]].lengths[sym_b[k_b]];
      ++k_b;
    }
    if (bit_a != bit_b) continue;
    const uintptr_t pa = uintptr_t((base + i) % kSymbols) << kPhaseShift;
    const uintptr_t pb = uintptr_t(k_b % kSymbols) << kPhaseShift;
    if (pa == pb || (pa ^ pb) == twin) {
      *at = WalkJoin{i, k_b, bit_b, pa != pb};
      return true;
    }
  }
}

// Symbols one chain decodes at a time outside the rounds (a multiple of 3
// and 4).
constexpr size_t kChainChunk = 1536;

// The symbol buffers of RunChains and the marks of a round, in the
// decoder's scratch area.
// The one-symbol form runs a third chain C from 2 * kRoundBits on (its
// lookups are short enough for three chains in registers). Its streams take
// 5 bits a symbol or more (PreferDirect), so B and C each get half of B's
// room; a chain whose room fills early just stops there.
constexpr int kMaxChains = 3;
constexpr size_t kRoomLater = kRoomB / 2;
struct RunChainsScratch {
  alignas(16) uint8_t sym[kRoomA + kWalk > kChainChunk ? kRoomA + kWalk + 16 : kChainChunk + 16];
  alignas(16) uint8_t sym_later[kRoomB];  // B's room, or B's and C's halves
  RunMark marks_a[kMarks], marks_later[kMaxChains - 1][kMarks];
};
static_assert(sizeof(RunChainsScratch) <= kDecoderScratchBytes);

// With the run tables of the group's own order: runs of symbols into a small
// buffer, then whole groups out of it. Works on local copies of the job, kept
// in registers.
// The streams of many bits a symbol (PreferDirect) run on the one-symbol
// tables instead, in the same rounds; kLzcnt: their form for CPUs with LZCNT.
// The run tables take the rounds of two chains (DecodeRoundsOfTwo), the
// one-symbol tables those of three (DecodeRounds): the rounds of three with
// two chains decoded the run tables 2-5 % slower.
template <class Group, class Form>
void DecodeRounds(DecodeJob<Group> j);
template <class Group, class Form>
void DecodeRoundsOfTwo(DecodeJob<Group> j);

template <bool kLzcnt>
struct RunChainsOf {
  template <class Group>
  static void Decode(DecodeJob<Group> j) {
    if (PreferDirect<kLzcnt>(j.t, j.size, j.groups * Group::kSymbols)) {
      DecodeRounds<Group, DirectForm<kLzcnt>>(j);
    } else {
      DecodeRoundsOfTwo<Group, RunForm>(j);
    }
  }
};
using RunChains = RunChainsOf<false>;

template <class Group, class Form>
void DecodeRoundsOfTwo(DecodeJob<Group> j) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kChunk = kChainChunk;
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  const DecodeTables& t = j.t;
  using Chain = ChainOf<typename Form::Entry>;
  constexpr int kShift = Form::kPhaseShift;
  const typename Form::Entry* const runs = Form::Base(t);
  const auto fast = [src](BitReader & r) __attribute__((always_inline)) { r.Refill(src); };
  const auto careful = [src, size](BitReader& r) { r.RefillCareful(src, size); };

  // Whole groups out of the symbols decoded so far, in stream order; the
  // symbols of a group not yet complete wait in `pending`.
  uint8_t pending[kSymbols];
  size_t npending = 0;
  auto emit = [&](const uint8_t* s, size_t n) {
    if (j.groups == 0) return;
    if (npending > 0) {
      while (npending < size_t(kSymbols) && n > 0) pending[npending++] = *s++, --n;
      if (npending < size_t(kSymbols)) return;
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
  };

  // In the order Y U Y V a chain two phases off reads each U code as a V code
  // and the reverse, and stays in step as long as the codes it meets are codes
  // of both tables: joined there, its chroma symbols are swapped back (and
  // where a code has no counterpart, the first chain goes on from that code).
  // When U and V use equal tables nothing needs to be swapped.
  // In other orders of four, phases two apart with equal tables decode the
  // same symbols, so a chain two phases off is in step there.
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

  Chain a{j.r, runs, nullptr};
  RunChainsScratch& area = *reinterpret_cast<RunChainsScratch*>(j.scratch);
  uint8_t* const sym = area.sym;
  uint8_t* const sym_b = area.sym_later;
  while (j.groups > 0) {
    const size_t need = j.groups * kSymbols - npending;  // symbols still to decode
    const uint64_t start = BitsConsumed(a.r);
    if (need >= 2 * kChunk && uint64_t(size) * 8 >= start + kRoundInputBits) {
      const uint64_t b_start = start + kRoundBits;
      Chain b{ReaderAt(src, b_start), runs, sym_b};
      a.q = sym;
      RunMark* const marks_a = area.marks_a;
      RunMark* const marks_b = area.marks_later[0];
      auto mark = [runs](const Chain& c, const uint8_t* base) {
        return RunMark{BitsConsumed(c.r), uintptr_t(c.table - runs), size_t(c.q - base)};
      };
      for (int k = 0; k < kMarks; k += 2) {
        Form::template Lookup<Group, true>(t, a, fast);
        marks_b[k] = mark(b, sym_b);
        Form::template Lookup<Group, true>(t, b, fast);
        Form::template Lookup<Group, false>(t, a, fast);
        marks_b[k + 1] = mark(b, sym_b);
        Form::template Lookup<Group, false>(t, b, fast);
      }
      // B goes on while it has room and input to spare for four more
      // lookups (at most 16 symbols and 124 bits); A's position is checked
      // every four lookups.
      const uint8_t* const b_end = sym_b + kRoomB - 24;
      auto b_ok = [&] { return b.q <= b_end && b.r.pos + 32 <= size; };
      bool b_live = b_ok();
      while (b_live && BitsConsumed(a.r) < b_start) {
#pragma GCC unroll 2
        for (int u = 0; u < 2; ++u) {
          Form::template Lookup<Group, true>(t, a, fast);
          Form::template Lookup<Group, true>(t, b, fast);
          Form::template Lookup<Group, false>(t, a, fast);
          Form::template Lookup<Group, false>(t, b, fast);
        }
        b_live = b_ok();
      }
      while (BitsConsumed(a.r) < b_start) {
        Form::template Lookup<Group, true>(t, a, fast);
        Form::template Lookup<Group, false>(t, a, fast);
      }
      for (int k = 0; k < kMarks; ++k) {
        marks_a[k] = mark(a, sym);
        Form::template Lookup<Group, true>(t, a, fast);
        if (b_live) {
          Form::template Lookup<Group, true>(t, b, fast);
          b_live = b_ok();
        }
      }
      int ia = 0, ib = 0;
      // After a join, B's symbols from `k` on follow the true parse, from
      // stream bit `bit` on; `swapped`: two phases off (so far as their codes
      // are codes of both chroma tables).
      const size_t to = size_t(b.q - sym_b);
      size_t k = 0;
      uint64_t bit = 0;
      bool swapped = false;
      // A decodes on from bit_a until it meets B's parse (WalkToJoin); without
      // such a bit before B's symbols or A's room or input run short, A goes
      // on alone.
      auto walk = [&](Chain& w, size_t i, size_t base, uint64_t bit_a, size_t k_b, uint64_t bit_b) {
        auto more = [&]() -> const uint8_t* {
          if (w.q >= sym + kRoomA + kWalk || w.r.pos + 32 > size) return nullptr;
          Form::template Lookup<Group, true>(t, w, fast);
          Form::template Lookup<Group, false>(t, w, fast);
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
        bit = at.bit;
        swapped = kSwapJoin && at.two_off && !same_chroma;
        return true;
      };
      bool joined;
      if (FindCommonMark(marks_a, marks_b, &ia, &ib, twin)) {
        emit(sym, marks_a[ia].count);
        k = marks_b[ib].count;
        bit = marks_b[ib].bit;
        swapped = kSwapJoin && marks_a[ia].phase != marks_b[ib].phase && !same_chroma;
        joined = true;
      } else {
        const size_t i = size_t(a.q - sym);
        const size_t phase = size_t(a.table - runs) >> kShift;
        Chain w = a;
        joined = walk(w, i, (phase + kSymbols - i % kSymbols) % kSymbols, BitsConsumed(a.r),
                      marks_b[kMarks - 1].count, marks_b[kMarks - 1].bit);
        a = w;
      }
      while (joined) {
        if (!swapped) {
          emit(sym_b + k, to - k);
          a.r = b.r;
          a.table = b.table;
          break;
        }
        const size_t end = SwapChroma(t, sym_b, k, to);
        emit(sym_b + k, end - k);
        if (end == to) {
          a.r = b.r;
          a.table = runs + (uintptr_t(b.table - runs) ^ twin);
          break;
        }
        // B left the true parse at its symbol `end`, which sits in phase
        // (end + 2) % 4 of the true one.
        bit += CodeBits<Group>(t, sym_b, k, end, 2);
        const size_t phase = (end + 2) % 4;
        Chain w{ReaderAt(src, bit), runs + (uintptr_t(phase) << kShift), sym};
        joined = walk(w, 0, phase, bit, end, bit);
        a = w;
      }
      continue;
    }
    // Any symbol consumes at most 31 bits, and the reader reads at most 16
    // bytes beyond the bits consumed.
    const size_t safe = size >= a.r.pos + 16 ? (size - a.r.pos - 16) * 8 / kMaxCodeLength : 0;
    size_t want = need < kChunk ? need : kChunk;
    a.q = sym;
    if (safe >= 64 + 8) {
      if (want > safe - 8) want = safe - 8;
      DecodeRuns<Group, Form>(t, a, sym + want, fast);
    } else {
      if (want > 64) want = 64;
      DecodeRuns<Group, Form>(t, a, sym + want, careful);
    }
    emit(sym, size_t(a.q - sym));
  }
}

template <class Group, class Form>
void DecodeRounds(DecodeJob<Group> j) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kChunk = kChainChunk;
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  const DecodeTables& t = j.t;
  using Chain = ChainOf<typename Form::Entry>;
  constexpr int kShift = Form::kPhaseShift;
  const typename Form::Entry* const runs = Form::Base(t);
  const auto fast = [src](BitReader & r) __attribute__((always_inline)) { r.Refill(src); };
  const auto careful = [src, size](BitReader& r) { r.RefillCareful(src, size); };

  // Whole groups out of the symbols decoded so far, in stream order; the
  // symbols of a group not yet complete wait in `pending`.
  uint8_t pending[kSymbols];
  size_t npending = 0;
  auto emit = [&](const uint8_t* s, size_t n) {
    if (j.groups == 0) return;
    if (npending > 0) {
      while (npending < size_t(kSymbols) && n > 0) pending[npending++] = *s++, --n;
      if (npending < size_t(kSymbols)) return;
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
  };

  // In the order Y U Y V a chain two phases off reads each U code as a V code
  // and the reverse, and stays in step as long as the codes it meets are codes
  // of both tables: joined there, its chroma symbols are swapped back (and
  // where a code has no counterpart, the first chain goes on from that code).
  // When U and V use equal tables nothing needs to be swapped.
  // In other orders of four, phases two apart with equal tables decode the
  // same symbols, so a chain two phases off is in step there.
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

  Chain a{j.r, runs, nullptr};
  RunChainsScratch& area = *reinterpret_cast<RunChainsScratch*>(j.scratch);
  uint8_t* const sym = area.sym;
  // The later chains: B from a round's start + kRoundBits on, and with the
  // one-symbol form C from + 2 * kRoundBits on. All run side by side until A
  // reaches B's start; then A joins B, and, joined, goes on as B until it
  // reaches C's start and joins C the same way (C runs on meanwhile). A join
  // that fails leaves the chains after it unused: A goes on alone.
  constexpr int kChains = Form::kChains;
  static_assert(kChains == 2 || kChains == 3);
  constexpr size_t kRoomX = kChains == 2 ? kRoomB : kRoomLater;
  // Input a round may use: as kRoundInputBits, and for C a round more and
  // the marks of the second join.
  constexpr uint64_t kInputBits =
      kRoundInputBits + uint64_t(kChains - 2) * (kRoundBits + 31 * (kMarks + 4));
  uint8_t* const sym_b = area.sym_later;
  uint8_t* const sym_c = area.sym_later + kRoomX;
  while (j.groups > 0) {
    const size_t need = j.groups * kSymbols - npending;  // symbols still to decode
    const uint64_t start = BitsConsumed(a.r);
    if (need >= size_t(kChains) * kChunk && uint64_t(size) * 8 >= start + kInputBits) {
      const uint64_t b_start = start + kRoundBits;
      const uint64_t c_start = b_start + kRoundBits;
      Chain b{ReaderAt(src, b_start), runs, sym_b};
      Chain c = b;
      if constexpr (kChains == 3) c = Chain{ReaderAt(src, c_start), runs, sym_c};
      a.q = sym;
      RunMark* const marks_a = area.marks_a;
      RunMark* const marks_b = area.marks_later[0];
      RunMark* const marks_c = area.marks_later[1];
      auto mark = [runs](const Chain& x, const uint8_t* base) {
        return RunMark{BitsConsumed(x.r), uintptr_t(x.table - runs), size_t(x.q - base)};
      };
      for (int k = 0; k < kMarks; k += 2) {
        Form::template Lookup<Group, true>(t, a, fast);
        marks_b[k] = mark(b, sym_b);
        Form::template Lookup<Group, true>(t, b, fast);
        if constexpr (kChains == 3) {
          marks_c[k] = mark(c, sym_c);
          Form::template Lookup<Group, true>(t, c, fast);
        }
        Form::template Lookup<Group, false>(t, a, fast);
        marks_b[k + 1] = mark(b, sym_b);
        Form::template Lookup<Group, false>(t, b, fast);
        if constexpr (kChains == 3) {
          marks_c[k + 1] = mark(c, sym_c);
          Form::template Lookup<Group, false>(t, c, fast);
        }
      }
      // A later chain goes on while it has room and input to spare for four
      // more lookups (at most 16 symbols and 124 bits); A's position is
      // checked every four lookups.
      auto ok = [size](const Chain& x, const uint8_t* base) {
        return x.q <= base + kRoomX - 24 && x.r.pos + 32 <= size;
      };
      bool b_live = ok(b, sym_b);
      bool c_live = kChains == 3 && ok(c, sym_c);
      if constexpr (kChains == 3) {
        while (b_live && c_live && BitsConsumed(a.r) < b_start) {
#pragma GCC unroll 2
          for (int u = 0; u < 2; ++u) {
            Form::template Lookup<Group, true>(t, a, fast);
            Form::template Lookup<Group, true>(t, b, fast);
            Form::template Lookup<Group, true>(t, c, fast);
            Form::template Lookup<Group, false>(t, a, fast);
            Form::template Lookup<Group, false>(t, b, fast);
            Form::template Lookup<Group, false>(t, c, fast);
          }
          b_live = ok(b, sym_b);
          c_live = ok(c, sym_c);
        }
      }
      // A (exact) joins chain X, which started at x_start in phase 0 and
      // marked its first kMarks lookups in marks_x; on return A stands where
      // the joined parse ends, with every symbol before it emitted. False
      // when A found no bit to join X at and went on alone.
      auto join = [&](Chain& x, uint8_t* const sym_x, const RunMark* marks_x, uint64_t x_start,
                      bool x_live) __attribute__((always_inline)) {
        while (x_live && BitsConsumed(a.r) < x_start) {
#pragma GCC unroll 2
          for (int u = 0; u < 2; ++u) {
            Form::template Lookup<Group, true>(t, a, fast);
            Form::template Lookup<Group, true>(t, x, fast);
            Form::template Lookup<Group, false>(t, a, fast);
            Form::template Lookup<Group, false>(t, x, fast);
          }
          x_live = ok(x, sym_x);
        }
        while (BitsConsumed(a.r) < x_start) {
          Form::template Lookup<Group, true>(t, a, fast);
          Form::template Lookup<Group, false>(t, a, fast);
        }
        // Joined to B, A may stand far beyond C's start (where B's codes were
        // longer than A's), with less input left than its marks may take.
        if (uint64_t(size) * 8 < BitsConsumed(a.r) + 31 * (kMarks + 4) + 256) {
          emit(sym, size_t(a.q - sym));
          return false;
        }
        for (int k = 0; k < kMarks; ++k) {
          marks_a[k] = mark(a, sym);
          Form::template Lookup<Group, true>(t, a, fast);
          if (x_live) {
            Form::template Lookup<Group, true>(t, x, fast);
            x_live = ok(x, sym_x);
          }
        }
        int ia = 0, ib = 0;
        // After a join, X's symbols from `k` on follow the true parse, from
        // stream bit `bit` on; `swapped`: two phases off (so far as their
        // codes are codes of both chroma tables).
        const size_t to = size_t(x.q - sym_x);
        size_t k = 0;
        uint64_t bit = 0;
        bool swapped = false;
        // A decodes on from bit_a until it meets X's parse (WalkToJoin);
        // without such a bit before X's symbols or A's room or input run
        // short, A goes on alone.
        auto walk = [&](Chain& w, size_t i, size_t base, uint64_t bit_a, size_t k_x,
                        uint64_t bit_x) {
          auto more = [&]() -> const uint8_t* {
            if (w.q >= sym + kRoomA + kWalk || w.r.pos + 32 > size) return nullptr;
            Form::template Lookup<Group, true>(t, w, fast);
            Form::template Lookup<Group, false>(t, w, fast);
            return w.q;
          };
          WalkJoin at;
          if (!WalkToJoin<Group, kShift>(t, sym, w.q, i, base, bit_a, sym_x, k_x, to, bit_x,
                                         twin, more, &at)) {
            emit(sym, size_t(w.q - sym));
            return false;
          }
          emit(sym, at.i);
          k = at.k;
          bit = at.bit;
          swapped = kSwapJoin && at.two_off && !same_chroma;
          return true;
        };
        bool joined;
        if (FindCommonMark(marks_a, marks_x, &ia, &ib, twin)) {
          emit(sym, marks_a[ia].count);
          k = marks_x[ib].count;
          bit = marks_x[ib].bit;
          swapped = kSwapJoin && marks_a[ia].phase != marks_x[ib].phase && !same_chroma;
          joined = true;
        } else {
          const size_t i = size_t(a.q - sym);
          const size_t phase = size_t(a.table - runs) >> kShift;
          Chain w = a;
          joined = walk(w, i, (phase + kSymbols - i % kSymbols) % kSymbols, BitsConsumed(a.r),
                        marks_x[kMarks - 1].count, marks_x[kMarks - 1].bit);
          a = w;
        }
        while (joined) {
          if (!swapped) {
            emit(sym_x + k, to - k);
            a.r = x.r;
            a.table = x.table;
            return true;
          }
          const size_t end = SwapChroma(t, sym_x, k, to);
          emit(sym_x + k, end - k);
          if (end == to) {
            a.r = x.r;
            a.table = runs + (uintptr_t(x.table - runs) ^ twin);
            return true;
          }
          // X left the true parse at its symbol `end`, which sits in phase
          // (end + 2) % 4 of the true one.
          bit += CodeBits<Group>(t, sym_x, k, end, 2);
          const size_t phase = (end + 2) % 4;
          Chain w{ReaderAt(src, bit), runs + (uintptr_t(phase) << kShift), sym};
          joined = walk(w, 0, phase, bit, end, bit);
          a = w;
        }
        return false;
      };
      if constexpr (kChains == 3) {
        if (join(b, sym_b, marks_b, b_start, b_live)) {
          a.q = sym;
          join(c, sym_c, marks_c, c_start, c_live);
        }
      } else {
        join(b, sym_b, marks_b, b_start, b_live);
      }
      continue;
    }
    // Any symbol consumes at most 31 bits, and the reader reads at most 16
    // bytes beyond the bits consumed.
    const size_t safe = size >= a.r.pos + 16 ? (size - a.r.pos - 16) * 8 / kMaxCodeLength : 0;
    size_t want = need < kChunk ? need : kChunk;
    a.q = sym;
    if (safe >= 64 + 8) {
      if (want > safe - 8) want = safe - 8;
      DecodeRuns<Group, Form>(t, a, sym + want, fast);
    } else {
      if (want > 64) want = 64;
      DecodeRuns<Group, Form>(t, a, sym + want, careful);
    }
    emit(sym, size_t(a.q - sym));
  }
}

// With the pair tables: two symbols per lookup, a unit of two pairs (one
// group of four) or three (two groups of three) at a time.
template <class Group>
void DecodeWithPairs(DecodeJob<Group> j) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr int kUnit = kSymbols % 2 == 0 ? kSymbols : 2 * kSymbols;
  constexpr int kGroupsPerUnit = kUnit / kSymbols;
  constexpr auto Table = [](int i) { return Group::kTable[i % kSymbols]; };
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  BitReader r = j.r;
  // The reader is full at the first lookup of a unit less at most two pairs
  // (with three pairs every pair refills).
  auto unit = [&](auto refill) __attribute__((always_inline)) {
    unsigned sym[kUnit];
    DecodeTwo<Table(0), Table(1), true>(j.t, r, sym[0], sym[1], refill);
    DecodeTwo<Table(2), Table(3), kUnit == 6>(j.t, r, sym[2], sym[3], refill);
    if constexpr (kUnit == 6) DecodeTwo<Table(4), Table(5), true>(j.t, r, sym[4], sym[5], refill);
    for (int g = 0; g < kGroupsPerUnit; ++g) {
      Group::Put(j.state, sym + g * kSymbols, j.out);
      j.out += Group::kBytes;
    }
  };
  while (j.groups >= kGroupsPerUnit) {
    // Any unit consumes at most kUnit * 31 bits, and the reader reads at
    // most 16 bytes beyond the bits consumed.
    size_t safe = size >= r.pos + 16 ? (size - r.pos - 16) * 8 / (kUnit * kMaxCodeLength) : 0;
    if (safe == 0) break;
    if (safe > j.groups / kGroupsPerUnit) safe = j.groups / kGroupsPerUnit;
    j.groups -= safe * kGroupsPerUnit;
    for (size_t u = 0; u < safe; ++u) unit([&] { r.Refill(src); });
  }
  auto careful = [&] { r.RefillCareful(src, size); };
  for (; j.groups >= kGroupsPerUnit; j.groups -= kGroupsPerUnit) unit(careful);
  if constexpr (kGroupsPerUnit == 2) {
    if (j.groups == 0) return;
    // The last group of three when a pair of groups does not remain.
    unsigned sym[kSymbols];
    careful();
    sym[0] = DecodeOne<Table(0)>(j.t, r);
    careful();
    sym[1] = DecodeOne<Table(1)>(j.t, r);
    careful();
    sym[2] = DecodeOne<Table(2)>(j.t, r);
    Group::Put(j.state, sym, j.out);
    j.groups = 0;
  }
}

// With tables tuned for another symbol order: the bit-scan tables alone.
template <class Group>
void DecodeWithScan(DecodeJob<Group> j) {
  for (; j.groups > 0; --j.groups) {
    unsigned s[Group::kSymbols];
    for (int i = 0; i < Group::kSymbols; ++i) {
      j.r.RefillCareful(j.src, j.size);
      s[i] = DecodeScan(j.t, Group::kTable[i], j.r);
    }
    Group::Put(j.state, s, j.out);
    j.out += Group::kBytes;
  }
}

// Group requirements:
//   static constexpr size_t kBytes;          output bytes per group
//   static constexpr int kSymbols;           3 or 4
//   static constexpr int kTable[kSymbols];   table index 0..2 of each symbol
//   static constexpr DecodeLayout kLayout;   the layout of this symbol order
//   struct State;                            carried from group to group
//   static State Start(const uint8_t word0[4], uint8_t* first);  writes group 0
//   static void Put(State&, const unsigned sym[kSymbols], uint8_t* out);
//   static void PutMany(State&, const uint8_t* sym, size_t groups, uint8_t* out);
//       Put for `groups` groups of symbols, kSymbols bytes each
// Runs: the run-table loop, RunChains or coding/i686/run_chains.h's, with
//   template <class Group> static void Decode(DecodeJob<Group> j);
template <class Group, class Runs>
void DecodeStream(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                  uint8_t* dst_end, uint8_t* scratch) {
  const size_t size = size_t(src_end - src);
  size_t groups = size_t(dst_end - dst) / Group::kBytes;
  if (groups == 0) return;
  uint8_t word0[4] = {};
  for (size_t i = 0; i < 4 && i < size; ++i) word0[i] = src[i];
  DecodeJob<Group> j{
      t,          src,    size, BitReader{0, 0, 4}, Group::Start(word0, dst), dst + Group::kBytes,
      groups - 1, scratch};
  if (size >= 12) {
    j.r.Refill(src);
  } else {
    j.r.RefillCareful(src, size);
  }
  if (t.layout == Group::kLayout) {
    Runs::Decode(j);
  } else if (t.layout == DecodeLayout::kAny) {
    DecodeWithPairs(j);
  } else {
    DecodeWithScan(j);
  }
}

}  // namespace coding
