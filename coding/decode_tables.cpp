#include <cstring>

#include "coding/code_tables.h"

namespace coding {

bool BuildBitScanTable(const uint8_t lengths[256], const uint32_t codes[256], BitScanDecodeTable& out) {
  // s[j]: the most code bits after a leading one at bit j, -1 when no code has
  // its leading one there.
  int s[32];
  for (int& v : s) v = -1;
  int zero_symbol = 0;
  for (int x = 0; x < 256; ++x) {
    const uint32_t c = codes[x];
    if (c == 0) {
      zero_symbol = x;
      continue;
    }
    const int t = 31 - __builtin_clz(c);
    const int r = lengths[x] + t - 32;
    if (r > s[t]) s[t] = r;
  }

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
    const uint32_t span = uint32_t(1) << (s[j] - r);
    for (uint32_t k = 0; k < span; ++k) entries[first + k] = uint8_t(x);
  }
  return fits;
}

namespace {

TableSource BuildChannel(TableSource src, DecodeTable& out, uint32_t codes[256]) {
  const TableSource next = AssignCodes(src, out.lengths, codes);
  BuildBitScanTable(out.lengths, codes, out.scan);
  return next;
}

struct ShortCode {
  uint32_t code;
  unsigned symbol, length;
};

// The codes of one channel that fit in a pair lookup; returns their number.
int ShortCodes(const uint8_t lengths[256], const uint32_t codes[256], ShortCode out[256]) {
  int n = 0;
  for (unsigned x = 0; x < 256; ++x) {
    if (lengths[x] >= 1 && lengths[x] <= kPairBits) out[n++] = ShortCode{codes[x], x, lengths[x]};
  }
  return n;
}

void BuildPairTable(const ShortCode* first, int first_count, const ShortCode* second, int second_count,
                    PairTable& out) {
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

TableSource BuildDecodeTables(TableSource src, DecodeTables& out) {
  uint32_t codes[3][256];
  ShortCode short_codes[3][256];
  int short_count[3];
  for (int ch = 0; ch < 3; ++ch) {
    src = BuildChannel(src, out.table[ch], codes[ch]);
    short_count[ch] = ShortCodes(out.table[ch].lengths, codes[ch], short_codes[ch]);
  }
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      if (a == b && a != 2) continue;
      BuildPairTable(short_codes[a], short_count[a], short_codes[b], short_count[b], out.pair[PairSlot(a, b)]);
    }
  }
  return src;
}

}  // namespace coding
