#pragma once
// The classic tables, for streams whose format record carries no tables.

#include <cstdint>

#include "coding/code_tables.h"

namespace coding {

// A TableString of 256 lengths and one code byte per symbol, right-aligned
// (a code of length L is the low L bits of its byte, zeros above 8 bits).
struct ClassicTable {
  const uint8_t* lengths;
  const uint8_t* codes;
};

// which: 0 classic table A, 1 classic table B.
ClassicTable GetClassicTable(int which);

}  // namespace coding
