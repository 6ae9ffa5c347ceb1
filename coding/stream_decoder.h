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

  [[gnu::always_inline]] void Append(uint64_t two_words) {
    const uint64_t bits = (two_words << 32) | (two_words >> 32);  // stream order
    buf |= bits >> count;
    const unsigned words = (63 - count) >> 5;
    pos += words * 4;
    count += words * 32;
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
inline unsigned DecodeScan(const DecodeTables& t, int ch, BitReader& r) {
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
[[gnu::always_inline]] inline void DecodeTwo(const DecodeTables& t, BitReader& r, unsigned& s1, unsigned& s2,
                                             Refill refill) {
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

// Decodes `symbols` symbols of the order Group::kTable with the run tables
// into `sym` (room for symbols + 16 bytes: runs may run past the count).
// Returns how many it wrote (symbols to symbols + 7). `phase` carries the
// run-table phase from call to call.
template <class Group, class Refill>
size_t DecodeRuns(const DecodeTables& t, BitReader& r, uint64_t& phase, uint8_t* sym, size_t symbols,
                  Refill refill) {
  constexpr int kLength = Group::kSymbols;
  uint8_t* q = sym;
  uint8_t* const q_end = sym + symbols;
  const uint64_t* const runs = t.runs.entry;
  // The phase's table, found beside the lookup chain: the chain is the
  // load, the shift by the length and the shift that forms the next index.
  const uint64_t* table = runs + phase;
  // One lookup; entries where no code fits are 0, the others resolve 1 to 4
  // symbols. A lookup needs kRunBits correct bits: two lookups per refill.
  // The hot loops rely on these helpers being inlined, which -O2 does not do
  // on its own for a body used twice.
  auto lookup = [&](bool refill_now) __attribute__((always_inline)) {
    const uint64_t e = table[r.buf >> (64 - kRunBits)];
    if (refill_now) refill();
    if (__builtin_expect((e & (7 << 6)) != 0, 1)) {
      StoreLE32(q, uint32_t(e >> 32));
      q += (e >> 6) & 7;
      r.buf <<= e & 63;
      r.count -= unsigned(e & 63);
      table = runs + (e & (uint64_t(3) << kRunBits));
      return;
    }
    // The next code is longer than the lookup.
    if (!refill_now) refill();
    const int pos = int((table - runs) >> kRunBits);
    *q++ = uint8_t(DecodeScan(t, Group::kTable[pos], r));
    refill();
    table = runs + (uint64_t((pos + 1) % kLength) << kRunBits);
  };
  while (q < q_end) {
    lookup(true);
    lookup(false);
  }
  phase = uint64_t(table - runs);
  return size_t(q - sym);
}

// PutMany for a group without a faster form.
template <class Group>
void PutEach(typename Group::State& state, const uint8_t* sym, size_t groups, uint8_t* out) {
  for (size_t g = 0; g < groups; ++g) {
    unsigned s[Group::kSymbols];
#pragma GCC unroll 4
    for (int i = 0; i < Group::kSymbols; ++i) s[i] = sym[g * Group::kSymbols + i];
    Group::Put(state, s, out);
    out += Group::kBytes;
  }
}

// The input of one stream and the output still to fill, as the three decoding
// paths below take them.
template <class Group>
struct DecodeJob {
  const DecodeTables& t;
  const uint8_t* src;
  size_t size;  // input bytes
  BitReader r;
  typename Group::State state;
  uint8_t* out;
  size_t groups;  // output groups still to fill
};

// With the run tables of the group's own order: runs of symbols into a small
// buffer, then whole groups out of it.
// Each path works on local copies of the job, kept in registers.
template <class Group>
void DecodeWithRuns(DecodeJob<Group> j) {
  constexpr int kSymbols = Group::kSymbols;
  constexpr size_t kChunk = 1536;  // symbols, a multiple of 3 and 4
  const uint8_t* const src = j.src;
  const size_t size = j.size;
  BitReader r = j.r;
  uint8_t sym[kChunk + 16];
  size_t have = 0;  // symbols in `sym` not yet put out, fewer than a group
  uint64_t phase = 0;
  size_t need = j.groups * kSymbols;  // symbols still to decode
  while (j.groups > 0) {
    // Any symbol consumes at most 31 bits, and the reader reads at most 16
    // bytes beyond the bits consumed.
    const size_t safe = size >= r.pos + 16 ? (size - r.pos - 16) * 8 / kMaxCodeLength : 0;
    // A call decodes up to 7 symbols more than it is asked for.
    size_t want = need < kChunk - have ? need : kChunk - have;
    size_t got;
    if (safe >= 64 + 8) {
      if (want > safe - 8) want = safe - 8;
      got = DecodeRuns<Group>(j.t, r, phase, sym + have, want, [&] { r.Refill(src); });
    } else {
      if (want > 64) want = 64;
      got = DecodeRuns<Group>(j.t, r, phase, sym + have, want, [&] { r.RefillCareful(src, size); });
    }
    need -= got < need ? got : need;
    have += got;
    size_t put = have / kSymbols;
    if (put > j.groups) put = j.groups;
    Group::PutMany(j.state, sym, put, j.out);
    j.out += put * Group::kBytes;
    j.groups -= put;
    const size_t used = put * kSymbols;
    for (size_t i = used; i < have; ++i) sym[i - used] = sym[i];
    have -= used;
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
template <class Group>
void DecodeStream(const DecodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst, uint8_t* dst_end) {
  const size_t size = size_t(src_end - src);
  size_t groups = size_t(dst_end - dst) / Group::kBytes;
  if (groups == 0) return;
  uint8_t word0[4] = {};
  for (size_t i = 0; i < 4 && i < size; ++i) word0[i] = src[i];
  DecodeJob<Group> j{t, src, size, BitReader{0, 0, 4}, Group::Start(word0, dst), dst + Group::kBytes, groups - 1};
  if (size >= 12) {
    j.r.Refill(src);
  } else {
    j.r.RefillCareful(src, size);
  }
  if (t.layout == Group::kLayout) {
    DecodeWithRuns(j);
  } else if (t.layout == DecodeLayout::kAny) {
    DecodeWithPairs(j);
  } else {
    DecodeWithScan(j);
  }
}

}  // namespace coding
