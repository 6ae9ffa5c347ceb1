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
  uint16_t used;  // bytes of `area` in use
};

// Builds the bit-scan layout for a complete prefix code (lengths 1..31,
// left-aligned codes). Returns false, leaving a table that decodes every
// window to some symbol, when the code does not fit the layout.
bool BuildBitScanTable(const uint8_t lengths[256], const uint32_t codes[256],
                       BitScanDecodeTable& out);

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

struct DecodeTable {
  uint8_t lengths[256];  // decode-side lengths, index = symbol
  BitScanDecodeTable scan;
};

// Bits resolved by one lookup of a pair table. Natural frames code most
// samples in 2 to 5 bits, so 11 bits nearly always hold two whole codes; a
// decoder uses two or three of the seven 8 KiB tables.
constexpr int kPairBits = 11;

// The next kPairBits stream bits -> the two symbols of channels (a, b) that
// they begin with. Entry:
//   bits 0..4    length of both codes when both fit in kPairBits, else 0
//   bits 8..12   length of the first code when it fits, else 0 (then only
//                the bit-scan table resolves it)
//   bits 16..23  first symbol (when its code fits)
//   bits 24..31  second symbol (when both fit)
struct PairTable {
  uint32_t entry[1 << kPairBits];
};

// Index of the pair table for channel a followed by channel b (0..2 each):
// every ordered pair but (0, 0) and (1, 1), which no symbol order has.
constexpr int PairSlot(int a, int b) { return a * 3 + b - 1 - (a * 3 + b > 4); }

// The symbol order a DecodeTables is tuned for. Every decoder decodes with
// tables of any layout; the decoders whose order matches run fastest.
enum class DecodeLayout : uint8_t {
  kAny,          // pair tables: every decoder alike
  kYUY2,         // DecodeYUY2, DecodeYUY2Left
  kRGB24,        // DecodeRGB24, DecodeRGB24ToRGB32
  kRGB24Decorr,  // DecodeRGB24Decorr, DecodeRGB24ToRGB32Decorr
  kRGB32,        // DecodeRGB32
  kRGB32Decorr,  // DecodeRGB32Decorr
};

// Bits resolved by one lookup of a run table: natural frames code most
// samples in 2 to 3 bits, so 10 bits usually hold three or four codes, and the
// tables of an order of four symbols take 32 KiB.
constexpr int kRunBits = 10;

// For one symbol order: per phase (the position in the order where the next
// symbol falls), the next kRunBits stream bits -> the up to four symbols whose
// codes they hold. Entry:
//   bits 0..31             the symbols, first in bits 0..7
//   bits 32..37            bits consumed; 0 when the first code is longer
//   bits 32+kRunBits..+1   the phase after them
//   bits 61..63            symbols resolved (1 to 4; 0 when none fits)
// The symbols sit low so that they are stored as they are, and the control
// bits high so that one shift yields the length, the phase and the count.
// When the first code is longer, the entry refers to that code's tail
// subtable instead of symbols: bits 0..15 its offset in `tail`, bits 16..19
// the bits after the first kRunBits it resolves (0: none; the offset is then
// 0, an entry that resolves nothing), and the phase after is that after one
// symbol.
//
// Noisy footage codes many samples in 11 to 16 bits; the tail subtables
// resolve those in a second lookup, and only longer codes (or those of a
// prefix whose subtable did not fit) go to the bit-scan table.
constexpr int kTailBits = 6;
constexpr size_t kTailEntries = 4 << 10;

// One symbol per lookup whatever its length, for streams of many bits a
// symbol, where a run lookup resolves little more than one symbol and the
// branch to the tail subtables mispredicts. Codes take the smallest values the
// longer they are, so a window that begins with z zeros and a one begins a
// code of z + 1 + m bits, m small for every z: a lookup indexed by z and the
// kDirectBits bits after the one resolves every code with m <= kDirectBits in
// one step. Codes given by lengths (the longest first) always have m <= 7:
// the codes below a code of z zeros and m bits are at least as long and fill
// the 2^-(z+1) of the code space under its row, which takes 2^m codes. Rows z
// of 32 (a window is taken with bit 32 of the reader set, so that z < 32),
// one table per phase. Entry:
//   bits 0..4    code length
//   bits 6..7    the phase after the symbol
//   bits 8..15   the symbol
// The length sits low so that the entry itself is the reader's shift count.
constexpr int kDirectBits = 7;
constexpr int kDirectPhaseBits = 5 + kDirectBits;  // entries per phase: 1 << this

struct RunTables {
  uint64_t entry[4 << kRunBits];  // phase p at p << kRunBits
  // Tail entries: bits 0..7 the symbol, bits 8..12 its code length; 0 when
  // the code is longer than the subtable resolves.
  uint16_t tail[kTailEntries];
  uint16_t direct[4 << kDirectPhaseBits];  // phase p at p << kDirectPhaseBits
};

// Marks a symbol of one chroma table whose code is no code of the other.
constexpr uint16_t kNoCounterpart = 0x100;

struct DecodeTables {
  DecodeTable table[3];  // tables 1, 2, 3
  DecodeLayout layout;
  // Layouts other than kAny: the mean code length of the symbol order, in
  // sixteenths of a bit, when each symbol occurs as often as its code is
  // long (2^-length): what the tables were made for. A stream whose bits a
  // symbol lie far above it codes many symbols longer than a run lookup and
  // decodes faster with the one-symbol tables (PreferDirect). 0xFFFF for kAny
  // and for codes that the one-symbol rows do not all resolve.
  uint16_t made_for;
  union {
    PairTable pair[7];  // kAny, by PairSlot
    RunTables runs;     // the other layouts
  };
  // kYUY2 only: for each symbol of table 2 (chroma[0]) and of table 3
  // (chroma[1]), the symbol of the other table whose code is the same bit
  // string, or kNoCounterpart. A parse that took every U code for a V code
  // and the reverse stays in step with the true one for as long as each code
  // it met has a counterpart, and these give the true symbols.
  uint16_t chroma[2][256];
};

// Builds one channel (decode-side lengths and bit-scan table) from the same
// codes as AssignCodes. Returns the next source as AssignCodes does.
TableSource BuildDecodeTable(TableSource src, DecodeTable& out);

// BuildDecodeTable for tables 1, 2, 3, chaining the source, then the lookup
// of `layout` from their codes. Returns the source after the third channel.
TableSource BuildDecodeTables(TableSource src, DecodeTables& out,
                              DecodeLayout layout = DecodeLayout::kAny);

// The symbol order of a layout other than kAny: table index 0..2 per
// position; returns its length (3 or 4).
int LayoutOrder(DecodeLayout layout, int order[4]);

// The six default table sets: three TableStrings each, zero-terminated.
enum class DefaultSet {
  kYUY2Left,
  kYUY2Gradient,
  kYUY2Median,
  kRGBLeftPlain,
  kRGBLeft,
  kRGBGradient
};
const uint8_t* DefaultTableSet(DefaultSet set);
size_t DefaultTableSetLength(DefaultSet set);  // without the terminator

// The noisy-source set that stands beside each default set: tables for the
// residuals of noisy footage, in the same form.
const uint8_t* NoisyTableSet(DefaultSet set);
size_t NoisyTableSetLength(DefaultSet set);  // without the terminator

}  // namespace coding
