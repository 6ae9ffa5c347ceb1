// Length-limited optimal codes and the TableStrings that carry them.
#include <algorithm>
#include <cstring>

#include "coding/code_tables.h"
#include "coding/table_tuning.h"

namespace coding {
namespace {

constexpr int kSymbols = 256;
constexpr int kListMax = 2 * kSymbols;  // leaves plus packages of one level

}  // namespace

bool BuildLimitedLengths(const uint64_t counts[256], int max_len, uint8_t lengths[256]) {
  if (max_len < 8 || max_len > kMaxCodeLength) return false;
  // Every level holds all leaves plus packages whose weights add up to at
  // most the level below, so a level sums to at most 31 totals: counts are
  // halved until their total is below 2^54, which keeps every sum in range.
  constexpr uint64_t kCap = uint64_t(1) << 54;
  uint64_t total = 0;
  for (int s = 0; s < kSymbols; ++s) total += std::min(counts[s], kCap);
  int shift = 0;
  while ((total >> shift) >= kCap) ++shift;
  // Leaves by ascending weight; ties by symbol, so the result depends on the
  // counts alone.
  uint64_t leaf_weight[kSymbols];
  int16_t leaf_symbol[kSymbols];
  for (int s = 0; s < kSymbols; ++s) leaf_symbol[s] = int16_t(s);
  std::stable_sort(leaf_symbol, leaf_symbol + kSymbols,
                   [&](int16_t a, int16_t b) { return counts[a] < counts[b]; });
  for (int i = 0; i < kSymbols; ++i)
    leaf_weight[i] = std::min(counts[leaf_symbol[i]], kCap) >> shift;

  // Level 0 is the deepest (codes of max_len bits); each next level merges
  // the leaves with the packages of adjacent pairs of the level below, both
  // by weight. The 2n - 2 lightest items of the top level make the optimal
  // code: a symbol's length is the number of levels at which its leaf is
  // chosen. item[k][i] is a symbol, or -1 for a package.
  int16_t item[kMaxCodeLength][kListMax];
  int size[kMaxCodeLength];
  uint64_t weight[2][kListMax];
  for (int i = 0; i < kSymbols; ++i) {
    item[0][i] = leaf_symbol[i];
    weight[0][i] = leaf_weight[i];
  }
  size[0] = kSymbols;
  for (int k = 1; k < max_len; ++k) {
    const uint64_t* below = weight[(k - 1) & 1];
    uint64_t* here = weight[k & 1];
    const int packages = size[k - 1] / 2;
    int a = 0, b = 0, n = 0;
    while (a < kSymbols || b < packages) {
      const uint64_t pw = b < packages ? below[2 * b] + below[2 * b + 1] : 0;
      if (b >= packages || (a < kSymbols && leaf_weight[a] <= pw)) {
        item[k][n] = leaf_symbol[a];
        here[n++] = leaf_weight[a++];
      } else {
        item[k][n] = -1;
        here[n++] = pw;
        ++b;
      }
    }
    size[k] = n;
  }

  std::memset(lengths, 0, kSymbols);
  int chosen = 2 * kSymbols - 2;
  for (int k = max_len - 1; k >= 0 && chosen > 0; --k) {
    int packages = 0;
    for (int i = 0; i < chosen; ++i) {
      if (item[k][i] < 0) {
        ++packages;
      } else {
        ++lengths[item[k][i]];
      }
    }
    chosen = 2 * packages;
  }
  return true;
}

void BuildStreamLengths(const SymbolCounts& counts, uint8_t lengths[3][256]) {
  for (int t = 0; t < 3; ++t) {
    uint64_t smoothed[kSymbols];
    for (int s = 0; s < kSymbols; ++s)
      smoothed[s] = counts.count[t][s] + (counts.count[t][s] != ~uint64_t(0));
    BuildLimitedLengths(smoothed, kMaxCodeLength, lengths[t]);
  }
}

void BuildYUY2StreamLengths(const SymbolCounts& counts, uint8_t lengths[3][256]) {
  BuildStreamLengths(counts, lengths);
  SymbolCounts shared = counts;
  for (int s = 0; s < kSymbols; ++s) {
    const uint64_t v = shared.count[2][s];
    shared.count[1][s] = shared.count[1][s] > ~v ? ~uint64_t(0) : shared.count[1][s] + v;
  }
  uint8_t both[3][256];
  BuildStreamLengths(shared, both);
  const uint64_t apart =
      CodedBits(counts.count[1], lengths[1]) + CodedBits(counts.count[2], lengths[2]);
  const uint64_t together =
      CodedBits(counts.count[1], both[1]) + CodedBits(counts.count[2], both[1]);
  if (together <= apart + apart / 1000) {
    std::memcpy(lengths[1], both[1], kSymbols);
    std::memcpy(lengths[2], both[1], kSymbols);
  }
}

size_t WriteTableString(const uint8_t lengths[256], uint8_t* out) {
  size_t n = 0;
  for (int s = 0; s < kSymbols;) {
    const uint8_t value = lengths[s];
    int run = 1;
    while (s + run < kSymbols && lengths[s + run] == value) ++run;
    s += run;
    while (run > 0) {
      if (run <= 7) {
        out[n++] = uint8_t(run << 5 | value);
        run = 0;
      } else {
        const int part = run < 255 ? run : 255;
        out[n++] = value;
        out[n++] = uint8_t(part);
        run -= part;
      }
    }
  }
  return n;
}

uint64_t CodedBits(const uint64_t counts[256], const uint8_t lengths[256]) {
  uint64_t bits = 0;
  for (int s = 0; s < kSymbols; ++s) bits += counts[s] * lengths[s];
  return bits;
}

}  // namespace coding
