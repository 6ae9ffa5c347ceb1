/*
 * Builds zero-filled buffers that start with a BITMAPINFOHEADER and leave room behind it for
 * further format bytes.
 */
#pragma once
// Small builders of bitmap headers and stream format records for tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/vfw.h"

// A header followed by `extra` bytes, kept in one aligned buffer.
class Record {
 public:
  // biSize takes size as given, even below 40, but the buffer never gets shorter than a full
  // header: size 12 still allocates 40 + 64 bytes.
  explicit Record(DWORD compression, WORD bit_count, LONG width = 320, LONG height = 240,
                  DWORD size = 40)
      : bytes_((size < 40 ? 40 : size) + 64, 0) {
    BITMAPINFOHEADER* h = header();
    h->biSize = size;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = bit_count;
    h->biCompression = compression;
  }
  BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes_.data()); }
  const BITMAPINFOHEADER* header() const {
    return reinterpret_cast<const BITMAPINFOHEADER*>(bytes_.data());
  }
  uint8_t* bytes() { return bytes_.data(); }
  // Writing past the end grows the buffer, which can move it, so pointers taken earlier from
  // header() or bytes() may dangle.
  Record& Set(size_t offset, std::initializer_list<uint8_t> values) {
    if (offset + values.size() > bytes_.size()) bytes_.resize(offset + values.size() + 64, 0);
    std::memcpy(bytes_.data() + offset, values.begin(), values.size());
    return *this;
  }

 private:
  std::vector<uint8_t> bytes_;
};

inline Record Uncompressed(DWORD fourcc, WORD bits, LONG w = 320, LONG h = 240) {
  Record r(fourcc, bits, w, h);
  // A negative height counts by its magnitude.
  r.header()->biSizeImage = DWORD(w) * DWORD(h < 0 ? -h : h) * (bits / 8);
  return r;
}
