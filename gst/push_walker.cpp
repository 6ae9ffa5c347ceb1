/*
 * Cuts an AVI byte stream, pushed in pieces of any length, into one item of collected headers
 * followed by the numbered movi chunks. Pushed buffers queue in a GstAdapter, and Next parses from
 * its front, moving through the states kRiff, kTop and kMovi. A header or a chunk to be kept stays
 * queued until all of it has arrived, so after kNeedData the caller pushes more and calls Next
 * again, which parses the same bytes afresh.
 */
#include "gst/push_walker.h"

#include <cstring>

namespace {

// Largest chunk held whole: a frame of 8192 x 8192 RGBA with room to spare.
constexpr uint32_t kMaxChunk = 1u << 30;
// Largest header list accepted; real ones take some ten kilobytes a stream.
constexpr uint32_t kMaxHeader = 16u << 20;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

PushWalker::PushWalker() : adapter_(gst_adapter_new()) {}

PushWalker::~PushWalker() { g_object_unref(adapter_); }

void PushWalker::Push(GstBuffer* buffer) { gst_adapter_push(adapter_, buffer); }

bool PushWalker::AtChunkBoundary() const {
  return skip_ == 0 && gst_adapter_available(adapter_) == 0;
}

// Expects a RIFF header again, unless the next call of Next passes headers as false, which moves
// straight to kMovi.
void PushWalker::Reset() {
  gst_adapter_clear(adapter_);
  state_ = State::kRiff;
  skip_ = 0;
  headers_.clear();
}

PushWalker::Result PushWalker::Next(bool headers, Item* item, std::string* error) {
  if (!headers && state_ != State::kMovi) state_ = State::kMovi;
  for (;;) {
    // A skipped chunk can be longer than what has arrived, so skip_ carries the rest over: with 14
    // bytes to skip and 10 queued, 10 go now and 4 after the next push.
    if (skip_) {
      const gsize n = gst_adapter_available(adapter_);
      const gsize drop = skip_ < n ? gsize(skip_) : n;
      gst_adapter_flush(adapter_, drop);
      skip_ -= drop;
      if (skip_) return Result::kNeedData;
    }
    const gsize available = gst_adapter_available(adapter_);
    uint8_t h[12];
    if (state_ == State::kRiff) {
      if (available < 12) return Result::kNeedData;
      gst_adapter_copy(adapter_, h, 0, 12);
      if (!Is(h, "RIFF") || !Is(h + 8, "AVI ")) {
        *error = "not an AVI file";
        return Result::kError;
      }
      headers_.assign(h, h + 12);
      gst_adapter_flush(adapter_, 12);
      state_ = State::kTop;
      continue;
    }
    if (available < 8) return Result::kNeedData;
    gst_adapter_copy(adapter_, h, 0, 8);
    const uint32_t size = Le32(h + 4);
    // Chunks are padded to an even length: size 5 takes 6 bytes after its 8-byte header. The sum
    // needs 64 bits because size 0xFFFFFFFF pads to 2^32.
    const uint64_t padded = uint64_t(size) + (size & 1);
    const bool list = Is(h, "LIST") || Is(h, "RIFF");
    if (list) {
      if (available < 12) return Result::kNeedData;
      gst_adapter_copy(adapter_, h, 0, 12);
    }
    if (state_ == State::kTop) {
      if (list && Is(h, "LIST") && Is(h + 8, "movi")) {
        headers_.insert(headers_.end(), h, h + 12);
        gst_adapter_flush(adapter_, 12);
        state_ = State::kMovi;
        item->kind = Item::kHeaders;
        item->headers = std::move(headers_);
        // A moved-from vector has no specified content, so it is emptied explicitly.
        headers_.clear();
        return Result::kItem;
      }
      if (list && Is(h, "LIST") && (Is(h + 8, "hdrl") || Is(h + 8, "INFO"))) {
        // Kept whole for the reader.
        if (size > kMaxHeader) {
          *error = "damaged header list (" + std::to_string(size) + " bytes)";
          return Result::kError;
        }
        if (available < 8 + padded) return Result::kNeedData;
        const size_t at = headers_.size();
        headers_.resize(at + 8 + size_t(padded));
        gst_adapter_copy(adapter_, headers_.data() + at, 0, gsize(8 + padded));
        gst_adapter_flush(adapter_, gsize(8 + padded));
        continue;
      }
      skip_ = 8 + padded;
      continue;
    }
    // The movi data.
    if (list && (Is(h, "RIFF") || Is(h + 8, "rec ") || Is(h + 8, "movi"))) {
      // Only the list's own header is dropped, so the chunks inside it are parsed next as if they
      // stood at the top.
      gst_adapter_flush(adapter_, 12);
      continue;
    }
    if (!list && IsDigit(h[0]) && IsDigit(h[1])) {
      if (size > kMaxChunk) {
        *error = "damaged chunk (" + std::to_string(size) + " bytes)";
        return Result::kError;
      }
      if (available < 8 + padded) return Result::kNeedData;
      gst_adapter_flush(adapter_, 8);
      item->kind = Item::kChunk;
      item->id = Le32(h);
      item->size = size;
      // The caller owns this buffer. The adapter cannot take zero bytes, hence the null; the pad
      // byte is dropped separately and is not part of the data.
      item->buffer = size ? gst_adapter_take_buffer(adapter_, size) : nullptr;
      if (size & 1) gst_adapter_flush(adapter_, 1);
      return Result::kItem;
    }
    skip_ = 8 + padded;
  }
}
