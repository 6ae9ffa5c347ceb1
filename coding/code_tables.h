#pragma once
// Code-length table strings, code assignment, the built-in tables and the
// encode and decode tables of the three channels of a stream.
//
// Channels: table 1 codes Y (or B, or B - G), table 2 codes U (or G), table 3
// codes V (or R, or R - G, and alpha). Tables are plain records owned by their
// caller (one set per codec instance); nothing here keeps global mutable state.

#include <cstddef>
#include <cstdint>

#include "coding/table_source.h"

namespace coding {

// Longest code length a TableString can state.
constexpr int kMaxCodeLength = 31;

// Reads one TableString at `src` into lengths[0..255] (index = symbol) and
// returns the position after its last run. A run that would carry the count
// past 256 is stored only up to symbol 255. Reads exactly the bytes of the
// string; trusts it to reach 256 lengths (CheckTableStrings bounds it first).
const uint8_t* ReadTableString(const uint8_t* src, uint8_t lengths[256]);

// True when the three TableStrings starting at `begin` each produce exactly 256
// lengths without reading at or past `end` (a run that carries the count past
// 256 is refused), every length is 1..31, and each set is complete (the sum of
// 2^-length is exactly 1). Every table source given to the builders below as
// strings must have passed this check; classic selectors are always valid.
bool CheckTableStrings(const uint8_t* begin, const uint8_t* end);

// Fills one channel: 256 lengths and their codes, left-aligned (first bit in
// bit 31, zeros below the last). TableStrings get canonical codes: the longest
// codes take the smallest values, codes of one length are consecutive in
// symbol order. Classic selectors give the stored classic codes (-1 and -2:
// classic table A, -3: classic table B). Returns the next channel's source:
// the position after the string, -3 after -1 and -3, -2 after -2.
TableSource AssignCodes(TableSource src, uint8_t lengths[256], uint32_t codes[256]);

struct EncodeTable {
  uint8_t lengths[256];
  uint32_t codes[256];  // left-aligned
};

struct EncodeTables {
  EncodeTable table[3];  // tables 1, 2, 3
};

// AssignCodes three times, chaining the next source, into tables 1, 2, 3.
// Returns the source after the third channel.
TableSource BuildEncodeTables(TableSource src, EncodeTables& out);

// The bit-scan decode layout: the position j of the leading one of a 32-bit
// window of stream bits (bit 0 forced to 1) selects a slot; the slot's subtable
// resolves the bits after that leading one. Slots without codes refer to the
// zero subtable (shift 31, one entry: the symbol whose code is all zeros).
// `area` holds the zero subtable at offset 0, then one subtable per j that has
// codes, for ascending j: a shift byte j - s(j) followed by 2^s(j) symbols.
// Any complete code of 256 symbols fits in 574 bytes.
struct BitScanDecodeTable {
  uint32_t slot[32];  // offset in `area` of slot j's subtable
  uint8_t area[574];
  uint16_t used;      // bytes of `area` in use
};

// Builds the bit-scan layout for a complete prefix code (lengths 1..31,
// left-aligned codes). Returns false, leaving a table that decodes every
// window to some symbol, when the code does not fit the layout.
bool BuildBitScanTable(const uint8_t lengths[256], const uint32_t codes[256], BitScanDecodeTable& out);

// Bytes the layout takes: 32 slot references of 4 bytes plus the area in use.
inline size_t BitScanTableBytes(const BitScanDecodeTable& t) { return sizeof(t.slot) + t.used; }

// The symbol whose code starts `window` (first stream bit in bit 31).
inline uint8_t BitScanLookup(const BitScanDecodeTable& t, uint32_t window) {
  window |= 1;
  const int j = 31 - __builtin_clz(window);
  window ^= uint32_t(1) << j;
  const uint8_t* sub = t.area + t.slot[j];
  return sub[1 + (window >> sub[0])];
}

// Bits resolved by one direct lookup of a DecodeTable.
constexpr int kDecodeFastBits = 11;

struct DecodeTable {
  uint8_t lengths[256];  // decode-side lengths, index = symbol
  // The next kDecodeFastBits stream bits -> symbol | length << 8, for codes of
  // at most kDecodeFastBits bits; 0 where a longer code begins (use `scan`).
  uint16_t fast[1 << kDecodeFastBits];
  BitScanDecodeTable scan;
};

struct DecodeTables {
  DecodeTable table[3];  // tables 1, 2, 3
};

// Builds one channel (decode-side lengths, direct table, bit-scan table) from
// the same codes as AssignCodes. Returns the next source as AssignCodes does.
TableSource BuildDecodeTable(TableSource src, DecodeTable& out);

// BuildDecodeTable for tables 1, 2, 3, chaining the source. Returns the source after the third channel.
TableSource BuildDecodeTables(TableSource src, DecodeTables& out);

// The six default table sets: three TableStrings each, zero-terminated.
enum class DefaultSet { kYUY2Left, kYUY2Gradient, kYUY2Median, kRGBLeftPlain, kRGBLeft, kRGBGradient };
const uint8_t* DefaultTableSet(DefaultSet set);
size_t DefaultTableSetLength(DefaultSet set);  // without the terminator

}  // namespace coding
