#pragma once
#include <cstdint>

// Where the three channels' code lengths come from: three TableStrings back to
// back at `strings`, or a classic selector (-1 classic YUY2-coded record,
// -2 classic RGB-coded record; -3 arises only as the next source after -1).
// `classic` is 0 when `strings` is used.
struct TableSource {
  const uint8_t* strings;
  int classic;
};
