#pragma once
// A stream's own code as long as the length limit allows where a frame is
// rare, for tests that every decoder reads 31-bit codes.

#include <algorithm>
#include <cstdint>

#include "coding/code_tables.h"
#include "coding/table_tuning.h"

// The symbols a frame codes more than twice weigh their counts times 2^40 (a
// near-optimal code for them); the others, ranked by count, weigh from 2^40
// down fourfold a rank, so that their codes grow a bit a rank down to 31
// bits. False when a table cannot be built.
inline bool DeepLengths(const coding::SymbolCounts& counts, uint8_t lengths[3][256]) {
  for (int t = 0; t < 3; ++t) {
    int rank[256];
    for (int s = 0; s < 256; ++s) rank[s] = s;
    std::stable_sort(rank, rank + 256,
                     [&](int a, int b) { return counts.count[t][a] > counts.count[t][b]; });
    uint64_t weight[256];
    int rare = 0;
    for (int s : rank) {
      const uint64_t n = counts.count[t][s];
      weight[s] = n > 2 ? n << 40 : rare < 20 ? uint64_t(1) << (40 - 2 * rare) : 1;
      rare += n > 2 ? 0 : 1;
    }
    if (!coding::BuildLimitedLengths(weight, coding::kMaxCodeLength, lengths[t])) return false;
  }
  return true;
}
