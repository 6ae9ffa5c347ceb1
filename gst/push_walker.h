#pragma once
// The chunks of an AVI file as its bytes arrive from a pipe, in the order
// `orvx` streams them: the RIFF header, the top-level chunks up to the movi
// list (the header list among them), then the movi chunks, descending into
// 'rec ' lists and further RIFF 'AVIX' lists with their movi lists. Index
// chunks (idx1, ixNN) and every chunk of an unknown id are skipped without
// being held in memory.

#include <cstdint>
#include <string>
#include <vector>

#include <gst/base/gstadapter.h>

class PushWalker {
 public:
  struct Item {
    enum Kind { kHeaders, kChunk } kind = kChunk;
    // kHeaders: the RIFF header, the top-level chunks before movi, and the
    // movi list's header: a file of their own for the AVI reader.
    std::vector<uint8_t> headers;
    // kChunk: a 'NNxx' chunk's id, size and data (null for size 0).
    uint32_t id = 0;
    uint32_t size = 0;
    GstBuffer* buffer = nullptr;
  };
  enum class Result { kItem, kNeedData, kError };

  PushWalker();
  ~PushWalker();
  PushWalker(const PushWalker&) = delete;
  PushWalker& operator=(const PushWalker&) = delete;

  // Takes the buffer.
  void Push(GstBuffer* buffer);
  // The next item, or kNeedData once the bytes given run out. `headers`:
  // the walk starts at the file's start (true) or, after a flush, resumes
  // at a chunk boundary of the movi data.
  Result Next(bool headers, Item* item, std::string* error);
  // Whether the bytes given end between chunks.
  bool AtChunkBoundary() const;
  void Reset();

 private:
  enum class State { kRiff, kTop, kMovi };
  GstAdapter* adapter_;
  State state_ = State::kRiff;
  uint64_t skip_ = 0;  // bytes still to drop of a skipped chunk
  std::vector<uint8_t> headers_;
};
