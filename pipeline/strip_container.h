#pragma once
// Frames cut into horizontal strips that are coded and decoded in parallel.
//
// Layout of a strip frame of S bytes (all fields 32-bit little-endian):
//   [0, X)            the strips' data, strip 0 first, no gaps
//   [X, X + 8N)       the index: per strip its offset and its length
//   [S - 16, S)       the footer: 0, N (strip count), H (strip height), X
// Strip k holds rows k*H onward of the coded layout (row 0 first in memory);
// the last strip takes the rest of the frame. Each strip is coded as a frame
// of its own rows, so its stream begins with its own raw word and its first
// row (or row pair, for two fields) has no row above it. H is even, so that
// the lines of two fields stay paired inside every strip.

#include <cstddef>
#include <cstdint>

#include "pipeline/codec_instance.h"

namespace pipeline {

inline constexpr size_t kStripFooterBytes = 16;
inline constexpr size_t kStripEntryBytes = 8;

struct StripFooter {
  uint32_t marker;
  uint32_t strip_count;
  uint32_t strip_height;
  uint32_t index_offset;
};
static_assert(sizeof(StripFooter) == kStripFooterBytes);

struct StripEntry {
  uint32_t offset;
  uint32_t length;
};
static_assert(sizeof(StripEntry) == kStripEntryBytes);

// Bytes the index and the footer of `count` strips add after the data.
inline size_t StripTrailerBytes(int count) {
  return size_t(count) * kStripEntryBytes + kStripFooterBytes;
}

// The strip height for `count` strips of a frame of `height` rows: the even
// number at or just above height / count.
int32_t StripHeight(int32_t height, int count);

// The strip count a frame of `height` rows can carry when `count` (1 to 32)
// are asked for: the largest count up to it whose strips all get rows (every
// strip but the last H rows, H above 0, the last at least one row).
int StripCountFor(int32_t height, int count);

// Rows of strip k of `count` strips of height `strip_height` in a frame of
// `height` rows; the last strip takes the rest (which a damaged trailer can
// make 0 or negative).
int64_t StripRows(int32_t height, int count, int32_t strip_height, int k);

// Assembles a strip frame in place in `frame`: strip k's `lengths[k]` bytes
// lie at `starts[k]`, in strip order, each start at or after the previous
// strip's end and at or after the total length of the strips before it
// (each strip only moves towards the frame start). Moves the strips together
// from offset 0, then writes the index and the footer after them. Needs room
// for the sum of the lengths plus StripTrailerBytes(count). Answers S.
size_t BuildStripContainer(uint8_t* frame, const uint32_t* starts, const uint32_t* lengths,
                           int count, int32_t strip_height);

// Whether the `size` bytes at `frame` end with a strip trailer: size at least
// 16, marker 0, strip count at most 32, X below S, the index before the
// footer, and the first entry's offset 0. Reads only the footer and the
// first entry. A count of 0 passes.
bool HasStripTrailer(const uint8_t* frame, size_t size);

// The footer and entry k of a frame that HasStripTrailer accepted.
StripFooter ReadStripFooter(const uint8_t* frame, size_t size);
StripEntry ReadStripEntry(const uint8_t* frame, const StripFooter& footer, int k);

// Whether an accepted trailer describes strips that a decoder can run over
// safely for a frame of `height` rows: 1 to 32 strips that all get rows (as
// StripCountFor describes, with the stored H), and every entry's data
// [offset, offset + length) 4-byte aligned inside [0, X).
bool StripTrailerFits(const uint8_t* frame, size_t size, int32_t height);

}  // namespace pipeline
