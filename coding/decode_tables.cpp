#include <cstring>

#include "coding/code_tables.h"

namespace coding {

// Small enough to sit in a codec instance; the part one decoding form uses
// (the run entries and tails, or the one-symbol tables) fits the first-level
// cache.
static_assert(sizeof(DecodeTables) <= 80 * 1024);

// Groups the left-aligned codes by the bit j of their leading one. Each group gets a block in
// area: one byte holding a shift, then 2^s[j] symbols indexed by the bits that follow the leading
// one. Returns false when a block did not fit in area.
bool BuildBitScanTable(const uint8_t lengths[256], const uint32_t codes[256],
                       BitScanDecodeTable& out) {
  // s[j]: the most code bits after a leading one at bit j, -1 when no code has
  // its leading one there.
  int s[32];
  for (int& v : s) v = -1;
  int zero_symbol = 0;
  for (int x = 0; x < 256; ++x) {
    const uint32_t c = codes[x];
    // The all-zero code has no leading one, and __builtin_clz(0) is undefined, so its symbol is
    // kept apart.
    if (c == 0) {
      zero_symbol = x;
      continue;
    }
    const int t = 31 - __builtin_clz(c);
    // Code bits after the leading one: the 5-bit code 00101 has its top bit at 29, so r = 5 + 29 -
    // 32 = 2.
    const int r = lengths[x] + t - 32;
    if (r > s[t]) s[t] = r;
  }

  // Entries that no code covers yield zero_symbol. The block at offset 0 has shift 31 and a single
  // entry, so a position without a block of its own also ends at zero_symbol.
  std::memset(out.area, zero_symbol, sizeof(out.area));
  out.area[0] = 31;
  out.area[1] = uint8_t(zero_symbol);
  size_t used = 2;
  bool fits = true;
  for (int j = 0; j < 32; ++j) {
    out.slot[j] = 0;
    if (s[j] < 0) continue;
    const size_t size = 1 + (size_t(1) << s[j]);
    if (used + size > sizeof(out.area)) {
      fits = false;
      // Makes the second pass skip this position, whose slot stays 0.
      s[j] = -1;
      continue;
    }
    out.slot[j] = uint32_t(used);
    out.area[used] = uint8_t(j - s[j]);
    used += size;
  }
  out.used = uint16_t(used);

  for (int x = 0; x < 256; ++x) {
    const uint32_t c = codes[x];
    if (c == 0) continue;
    const int j = 31 - __builtin_clz(c);
    const int r = lengths[x] + j - 32;
    if (s[j] < 0 || r < 0) continue;
    uint8_t* entries = out.area + out.slot[j] + 1;
    const int shift = j - s[j];
    const uint32_t first = (c - (uint32_t(1) << j)) >> shift;
    // A code shorter than the longest of its group fills every entry that begins with its bits:
    // s[j] = 3 and r = 1 give 4 entries.
    const uint32_t span = uint32_t(1) << (s[j] - r);
    for (uint32_t k = 0; k < span; ++k) entries[first + k] = uint8_t(x);
  }
  return fits;
}

namespace {

// The scan table is derived from the lengths and codes that AssignCodes writes, so that call comes
// first. The codes go back to the caller for the multi-symbol tables.
TableSource BuildChannel(TableSource src, DecodeTable& out, uint32_t codes[256]) {
  const TableSource next = AssignCodes(src, out.lengths, codes);
  BuildBitScanTable(out.lengths, codes, out.scan);
  return next;
}

// One list of short codes feeds both pair and run tables, hence the wider of the two index widths.
constexpr unsigned kShortBits = kPairBits > kRunBits ? kPairBits : kRunBits;

struct ShortCode {
  uint32_t code;
  unsigned symbol, length;
};

// The codes of one channel that fit in a pair lookup; returns their number.
int ShortCodes(const uint8_t lengths[256], const uint32_t codes[256], ShortCode out[256]) {
  int n = 0;
  for (unsigned x = 0; x < 256; ++x) {
    if (lengths[x] >= 1 && lengths[x] <= kShortBits) out[n++] = ShortCode{codes[x], x, lengths[x]};
  }
  return n;
}

// Entry layout: total length of both codes in bits 0-7 (0 if only the first fits), first length in
// 8-15, first symbol in 16-23, second symbol in 24-31. Symbol 5 of length 3 followed by symbol 9
// of length 4 gives 0x09050307. An entry of 0 means not even the first code fits.
void BuildPairTable(const ShortCode* first, int first_count, const ShortCode* second,
                    int second_count, PairTable& out) {
  constexpr uint32_t kSize = uint32_t(1) << kPairBits;
  std::memset(out.entry, 0, sizeof(out.entry));
  for (int i = 0; i < first_count; ++i) {
    const ShortCode& a = first[i];
    const uint32_t begin = a.code >> (32 - kPairBits);
    const uint32_t span = uint32_t(1) << (kPairBits - a.length);
    if (begin + span > kSize) continue;  // only for codes that CheckTableStrings refuses
    const uint32_t alone = a.length << 8 | a.symbol << 16;
    for (uint32_t k = 0; k < span; ++k) out.entry[begin + k] = alone;
    const unsigned rest = kPairBits - a.length;
    // With rest at 0 the shift by 32 - rest below would be undefined.
    for (int j = 0; j < second_count && rest > 0; ++j) {
      const ShortCode& b = second[j];
      if (b.length > rest) continue;
      const uint32_t sub = begin + (b.code >> (32 - rest));
      const uint32_t sub_span = uint32_t(1) << (rest - b.length);
      if (sub + sub_span > begin + span) continue;
      const uint32_t both = (a.length + b.length) | alone | b.symbol << 24;
      for (uint32_t k = 0; k < sub_span; ++k) out.entry[sub + k] = both;
    }
  }
}

}  // namespace

TableSource BuildDecodeTable(TableSource src, DecodeTable& out) {
  uint32_t codes[256];
  return BuildChannel(src, out, codes);
}

// Writes the zero-based table index for each symbol position and returns the period after which
// the order repeats. kRGB24Decorr gives 1 0 2 with period 3; order[3] then lies outside the
// period.
int LayoutOrder(DecodeLayout layout, int order[4]) {
  const bool decorr = layout == DecodeLayout::kRGB24Decorr || layout == DecodeLayout::kRGB32Decorr;
  order[0] = decorr ? 1 : 0;
  order[1] = decorr ? 0 : 1;
  order[2] = 2;
  order[3] = 2;
  switch (layout) {
    case DecodeLayout::kYUY2: order[0] = 0, order[1] = 1, order[2] = 0, order[3] = 2; return 4;
    case DecodeLayout::kRGB24:
    case DecodeLayout::kRGB24Decorr: return 3;
    default: return 4;
  }
}

namespace {

// Fills the run tables of one symbol order from the short codes of its
// channels, sorted by length: per phase, each entry holds as many of the next
// four symbols as fit; entries where not even the first code fits stay 0.
// Builds the tail subtables of one channel: for each kRunBits prefix that
// begins codes longer than kRunBits, a subtable of the next bits (up to
// kTailBits, as far as its longest code needs) while `tail` has room, from
// entry `used` on. ref[prefix] gets the entry's reference (0: no subtable).
// Returns the entries in use after them.
size_t BuildTails(const uint8_t lengths[256], const uint32_t codes[256], RunTables& out,
                  size_t used, uint32_t ref[1 << kRunBits]) {
  unsigned longest[1 << kRunBits] = {};
  for (int x = 0; x < 256; ++x) {
    if (lengths[x] <= kRunBits) continue;
    unsigned& l = longest[codes[x] >> (32 - kRunBits)];
    if (lengths[x] > l) l = lengths[x];
  }
  for (uint32_t p = 0; p < (1u << kRunBits); ++p) {
    ref[p] = 0;
    if (longest[p] == 0) continue;
    const unsigned extra =
        longest[p] - kRunBits < unsigned(kTailBits) ? longest[p] - kRunBits : unsigned(kTailBits);
    const size_t span = size_t(1) << extra;
    if (used + span > kTailEntries) continue;
    std::memset(out.tail + used, 0, span * sizeof(out.tail[0]));
    ref[p] = uint32_t(used) | extra << 16;
    for (int x = 0; x < 256; ++x) {
      const unsigned len = lengths[x];
      if (len <= kRunBits || len > kRunBits + extra || codes[x] >> (32 - kRunBits) != p) continue;
      const uint32_t rest = codes[x] << kRunBits;  // the bits after the prefix, left-aligned
      const uint32_t first = rest >> (32 - extra);
      const uint32_t n = uint32_t(1) << (kRunBits + extra - len);
      for (uint32_t k = 0; k < n; ++k) out.tail[used + first + k] = uint16_t(x | len << 8);
    }
    used += span;
  }
  return used;
}

void BuildRunTables(const ShortCode* const short_codes[3], const int short_count[3],
                    const uint8_t* const lengths[3], const uint32_t (*codes)[256], const int* order,
                    int length, RunTables& out) {
  std::memset(out.entry, 0, sizeof(out.entry));
  // Entry 0 of `tail` resolves nothing: the reference of a prefix without a
  // subtable.
  out.tail[0] = 0;
  size_t used = 1;
  uint32_t ref[3][1 << kRunBits];
  bool built[3] = {};
  for (int k = 0; k < length; ++k) {
    const int ch = order[k];
    if (!built[ch]) used = BuildTails(lengths[ch], codes[ch], out, used, ref[ch]);
    built[ch] = true;
  }
  for (int phase = 0; phase < length; ++phase) {
    uint64_t* table = out.entry + (uint64_t(phase) << kRunBits);
    int ch[4];
    for (int j = 0; j < 4; ++j) ch[j] = order[(phase + j) % length];
    // Walks the codes of channel ch[depth] that fit in the bits left under
    // the prefix `begin` (an entry index), `used` bits in, symbols so far.
    auto fill = [&](auto& self, int depth, uint64_t begin, unsigned used,
                    uint64_t symbols) -> void {
      const unsigned rest = kRunBits - used;
      const ShortCode* codes = short_codes[ch[depth]];
      for (int i = 0; i < short_count[ch[depth]] && codes[i].length <= rest; ++i) {
        const ShortCode& c = codes[i];
        const uint64_t sub = begin + (c.code >> (32 - rest));
        const uint64_t span = uint64_t(1) << (rest - c.length);
        if (sub + span > begin + (uint64_t(1) << rest)) continue;  // refused codes only
        const uint64_t with = symbols | uint64_t(c.symbol) << (8 * depth);
        const unsigned now = used + c.length;
        const uint64_t next = uint64_t((phase + depth + 1) % length) << (32 + kRunBits);
        const uint64_t e = uint64_t(now) << 32 | uint64_t(depth + 1) << 61 | next | with;
        for (uint64_t k = 0; k < span; ++k) table[sub + k] = e;
        if (depth < 3 && now < unsigned(kRunBits)) self(self, depth + 1, sub, now, with);
      }
    };
    fill(fill, 0, 0, 0, 0);
    // Where the first code is longer: its tail subtable, one symbol.
    const uint64_t after = uint64_t((phase + 1) % length) << (32 + kRunBits);
    for (uint32_t p = 0; p < (1u << kRunBits); ++p) {
      if (table[p] == 0) table[p] = after | ref[ch[0]][p];
    }
  }
}

// Fills the one-symbol table of each phase (see kDirectBits): row z, entry
// of the kDirectBits bits after the leading one of a code of z leading zeros;
// rows from the length of the all-zero code on hold that code (a window of
// that many zeros begins with it).
// Returns false when some code is longer than its row resolves.
bool BuildDirectTables(const uint8_t* const lengths[3], const uint32_t (*codes)[256],
                       const int* order, int length, RunTables& out) {
  bool all = true;
  constexpr uint32_t kRow = 1u << kDirectBits;
  for (int phase = 0; phase < length; ++phase) {
    uint16_t* table = out.direct + (size_t(phase) << kDirectPhaseBits);
    const int ch = order[phase];
    const uint16_t next = uint16_t(((phase + 1) % length) << 6);
    for (uint32_t i = 0; i < (1u << kDirectPhaseBits); ++i) table[i] = next;
    for (unsigned x = 0; x < 256; ++x) {
      const unsigned len = lengths[ch][x];
      const uint32_t c = codes[ch][x];
      const uint16_t e = uint16_t(len | next | x << 8);
      if (c == 0) {
        for (uint32_t i = len * kRow; i < (1u << kDirectPhaseBits); ++i) table[i] = e;
        continue;
      }
      const unsigned z = unsigned(__builtin_clz(c));
      if (len > z + 1 + kDirectBits) {
        all = false;
        continue;
      }
      const uint32_t first = ((c << z) >> (31 - kDirectBits)) - kRow;
      const uint32_t span = 1u << (z + 1 + kDirectBits - len);
      for (uint32_t k = 0; k < span; ++k) table[z * kRow + first + k] = e;
    }
  }
  return all;
}

}  // namespace

TableSource BuildDecodeTables(TableSource src, DecodeTables& out, DecodeLayout layout) {
  uint32_t codes[3][256];
  ShortCode short_codes[3][256];
  int short_count[3];
  for (int ch = 0; ch < 3; ++ch) {
    src = BuildChannel(src, out.table[ch], codes[ch]);
    short_count[ch] = ShortCodes(out.table[ch].lengths, codes[ch], short_codes[ch]);
  }
  out.layout = layout;
  out.made_for = 0xFFFF;
  if (layout != DecodeLayout::kAny) {
    // The codes of each channel that fit a run lookup, shortest first (in
    // symbol order within a length), sorted in place: the pair tables that
    // would need them in symbol order are not built for this layout.
    const ShortCode* sorted[3];
    int sorted_count[3];
    for (int ch = 0; ch < 3; ++ch) {
      ShortCode* codes_of = short_codes[ch];
      for (int i = 1; i < short_count[ch]; ++i) {
        const ShortCode c = codes_of[i];
        int j = i;
        for (; j > 0 && codes_of[j - 1].length > c.length; --j) codes_of[j] = codes_of[j - 1];
        codes_of[j] = c;
      }
      int n = 0;
      while (n < short_count[ch] && codes_of[n].length <= unsigned(kRunBits)) ++n;
      sorted[ch] = codes_of;
      sorted_count[ch] = n;
    }
    int order[4];
    const int length = LayoutOrder(layout, order);
    const uint8_t* const lengths[3] = {out.table[0].lengths, out.table[1].lengths,
                                       out.table[2].lengths};
    BuildRunTables(sorted, sorted_count, lengths, codes, order, length, out.runs);
    const bool direct = BuildDirectTables(lengths, codes, order, length, out.runs);
    // DecodeTables::made_for, in units of 2^-32 bits.
    uint64_t mean = 0;
    for (int k = 0; k < length; ++k) {
      for (unsigned x = 0; x < 256; ++x) {
        const unsigned len = lengths[order[k]][x];
        mean += uint64_t(len) << (32 - len);
      }
    }
    if (direct) {
      out.made_for = uint16_t((mean * 16 / unsigned(length) + (uint64_t(1) << 31)) >> 32);
    }
    if (layout == DecodeLayout::kYUY2) {
      for (int c = 0; c < 2; ++c) {
        const DecodeTable& other = out.table[2 - c];
        for (unsigned x = 0; x < 256; ++x) {
          const unsigned y = BitScanLookup(other.scan, codes[1 + c][x]);
          out.chroma[c][x] =
              other.lengths[y] == out.table[1 + c].lengths[x] ? uint16_t(y) : kNoCounterpart;
        }
      }
    }
    return src;
  }
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      if (a == b && a != 2) continue;
      BuildPairTable(short_codes[a], short_count[a], short_codes[b], short_count[b],
                     out.pair[PairSlot(a, b)]);
    }
  }
  return src;
}

}  // namespace coding
