#pragma once
// Tables of a stream's own, fitted to its footage: the symbols an encoder
// would code, counted per table; length-limited optimal prefix codes for those
// counts; the TableStrings that carry them in a format record; and the coded
// size a set of lengths gives for a count.

#include <cstddef>
#include <cstdint>

namespace coding {

// The symbols of each table (index 0..2 = tables 1..3), index = symbol.
struct SymbolCounts {
  uint64_t count[3][256];
};

// The symbol order of one encoder (bitstream.h): CountSymbols with a kind
// counts exactly the symbols that encoder codes for the same input.
enum class EncoderKind {
  kYUY2,
  kYUY2Left,
  kUYVY,
  kUYVYLeft,
  kRGB24,
  kRGB24Decorr,
  kRGB32,
  kRGB32Decorr,
};

// Adds to `counts` the symbols that the encoder of `kind` codes for
// [src, src_end): every sample group after the first (which word 0 carries
// raw), with the encoder's prediction and decorrelation. `src` holds whole
// groups (4 bytes, 3 for RGB24); fewer than two groups add nothing.
void CountSymbols(EncoderKind kind, const uint8_t* src, const uint8_t* src_end,
                  SymbolCounts& counts);

// Builds the code lengths (1..max_len) of a prefix code over all 256 symbols
// with the least total sum(counts[s] * lengths[s]) under that length limit
// (package-merge). Symbols of count 0 get codes too, as long as the limit
// allows. The lengths are complete (the sum of 2^-length is exactly 1), so the
// code assignment of code_tables.h takes them. max_len: 8 (256 = 2^8 codes)
// to kMaxCodeLength; false, writing nothing, outside that range.
bool BuildLimitedLengths(const uint64_t counts[256], int max_len, uint8_t lengths[256]);

// The lengths of a stream's own three tables for the counted symbols: per
// table BuildLimitedLengths with the longest codes TableStrings allow, on the
// counts plus one, so that a symbol the counted frames lack still gets a code
// no longer than a symbol seen once would.
void BuildStreamLengths(const SymbolCounts& counts, uint8_t lengths[3][256]);

// BuildStreamLengths for a YUY2-coded stream: when one code for tables 2 and
// 3 (U and V), fitted to both their counts, costs at most 1/1000 more bits
// than two, both get it. U and V residuals of natural frames nearly always
// allow that, and with equal U and V codes a decoder that starts reading in
// the middle of a stream finds its place in the Y U Y V order much sooner.
void BuildYUY2StreamLengths(const SymbolCounts& counts, uint8_t lengths[3][256]);

// The most bytes WriteTableString writes (one byte per symbol).
constexpr size_t kMaxTableStringBytes = 256;

// Writes lengths[0..255] (each 1..31) as the shortest TableString: runs of one
// length, up to 7 in one byte, longer ones in the two-byte form (255 at most a
// run). No byte written is 0. Returns the number of bytes written, at most
// kMaxTableStringBytes; ReadTableString reads them back to the same lengths.
size_t WriteTableString(const uint8_t lengths[256], uint8_t* out);

// Bits the codes of `lengths` take for `counts`: sum(counts[s] * lengths[s]).
uint64_t CodedBits(const uint64_t counts[256], const uint8_t lengths[256]);

}  // namespace coding
