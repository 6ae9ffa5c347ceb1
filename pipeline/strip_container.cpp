// The strip container: row split, assembly after the workers, recognition.
#include "pipeline/strip_container.h"

#include <cstring>

namespace pipeline {

namespace {

// The codec runs on little-endian processors only, as the stream itself does.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

int32_t StripHeight(int32_t height, int count) {
  const int32_t q = height / count;
  return (q & 1) ? q + 1 : q;
}

int StripCountFor(int32_t height, int count) {
  for (; count > 1; --count) {
    const int64_t h = StripHeight(height, count);
    if (h > 0 && int64_t(count - 1) * h < height) break;
  }
  return count;
}

int64_t StripRows(int32_t height, int count, int32_t strip_height, int k) {
  if (k < count - 1) return strip_height;
  return int64_t(height) - int64_t(count - 1) * strip_height;
}

size_t BuildStripContainer(uint8_t* frame, const uint32_t* starts, const uint32_t* lengths,
                           int count, int32_t strip_height) {
  uint32_t end = 0;
  for (int k = 0; k < count; ++k) {
    // Strip 0 already lies at offset 0; the others move down over the gaps.
    if (starts[k] != end) std::memmove(frame + end, frame + starts[k], lengths[k]);
    end += lengths[k];
  }
  const uint32_t x = end;
  uint8_t* index = frame + x;
  uint32_t offset = 0;
  for (int k = 0; k < count; ++k) {
    Store32(index + kStripEntryBytes * size_t(k), offset);
    Store32(index + kStripEntryBytes * size_t(k) + 4, lengths[k]);
    offset += lengths[k];
  }
  uint8_t* footer = index + kStripEntryBytes * size_t(count);
  Store32(footer, 0);
  Store32(footer + 4, uint32_t(count));
  Store32(footer + 8, uint32_t(strip_height));
  Store32(footer + 12, x);
  return size_t(x) + StripTrailerBytes(count);
}

bool HasStripTrailer(const uint8_t* frame, size_t size) {
  if (size < kStripFooterBytes) return false;
  const StripFooter f = ReadStripFooter(frame, size);
  if (f.marker != 0 || f.strip_count > uint32_t(kMaxStrips)) return false;
  if (f.index_offset >= size) return false;
  // The count is at most 32, so the sum cannot wrap.
  if (uint64_t(f.index_offset) + kStripEntryBytes * f.strip_count > size - kStripFooterBytes) {
    return false;
  }
  // A count of 0 has no entry; the 4 bytes at X are then part of the footer
  // or lie before it, and are read all the same.
  return Load32(frame + f.index_offset) == 0;
}

StripFooter ReadStripFooter(const uint8_t* frame, size_t size) {
  const uint8_t* p = frame + size - kStripFooterBytes;
  return {Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12)};
}

StripEntry ReadStripEntry(const uint8_t* frame, const StripFooter& footer, int k) {
  const uint8_t* p = frame + footer.index_offset + kStripEntryBytes * size_t(k);
  return {Load32(p), Load32(p + 4)};
}

bool StripTrailerFits(const uint8_t* frame, size_t size, int32_t height) {
  const StripFooter f = ReadStripFooter(frame, size);
  if (f.strip_count == 0 || f.strip_count > uint32_t(kMaxStrips) || height <= 0) return false;
  const int count = int(f.strip_count);
  if (count > 1) {
    if (f.strip_height == 0 || f.strip_height >= uint32_t(height)) return false;
    if (StripRows(height, count, int32_t(f.strip_height), count - 1) < 1) return false;
  }
  for (int k = 0; k < count; ++k) {
    const StripEntry e = ReadStripEntry(frame, f, k);
    if ((e.offset & 3) != 0) return false;
    if (uint64_t(e.offset) + e.length > f.index_offset) return false;
  }
  return true;
}

}  // namespace pipeline
