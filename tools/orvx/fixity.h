#pragma once
// Fixity: the hashes of every frame a file holds, written into the file by
// the commands that write AVI files and checked by verify, so that a damaged
// archive is told from a good one even where the damaged data still decodes.
//
// Each frame has two FNV-1a 64 hashes: of its picture (the frame decoded to
// the stream's own pixel format as packed rows in the codec's order, the
// value verify --hash prints) and of its chunk's bytes as stored. The
// picture hash shows that the file decodes to the pictures it was written
// from; the stored hash catches every changed byte, also one the decoders
// never read.
//
// The hashes travel in chunks of id 'ORVF' beside the movi lists (after
// each RIFF's movi list, after idx1 in the first; after idx1 at the end of a
// streamed file's movi data), each covering the frames of its RIFF:
//
//   offset  size
//   0       4       'FNV1' (the hash: FNV-1a 64)
//   4       4       the video stream's number (the NN of its 'NNdc' chunks)
//   8       8       the number of the first frame covered, from 0
//   16      4       N, the frames covered
//   20      4       bytes per entry, 16
//   24      16 * N  per frame: the picture hash, then the stored hash
//   24+16N  8       FNV-1a 64 of the bytes before it (the chunk's own check)
//
// all little-endian. A dropped frame (a chunk of 0 bytes) has the hash of
// no bytes for both. Other AVI readers skip chunks they do not know.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avi {
class Reader;
}

namespace orvx {

inline constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;  // the hash of no bytes

// FNV-1a 64 of `size` bytes, continuing from `hash`.
uint64_t Fnv1a64(const uint8_t* data, size_t size, uint64_t hash = kFnvBasis);

struct FrameHashes {
  uint64_t picture = kFnvBasis;
  uint64_t stored = kFnvBasis;
};

// The hashes of the frames of a file being written, in frame order; gives
// the chunk of a RIFF's frames.
class FixityRecord {
 public:
  void Add(const FrameHashes& h) { hashes_.push_back(h); }
  uint64_t frames() const { return hashes_.size(); }
  // The 'ORVF' chunk data for frames [first, first + count) of video stream
  // `stream` (nothing when none of them are recorded).
  std::vector<uint8_t> Chunk(int stream, uint64_t first, uint64_t count) const;

 private:
  std::vector<FrameHashes> hashes_;
};

// The hashes a file carries, checked frame by frame.
class FixityCheck {
 public:
  // Reads every 'ORVF' chunk of the file's video stream. False with *error
  // only when a chunk cannot be read; damaged chunks are counted.
  bool Load(avi::Reader* reader, std::string* error);

  // The file carries hashes (at least one chunk, damaged or not).
  bool present() const { return chunks_ > 0; }
  // Frames with hashes, and chunks whose own check failed.
  uint64_t covered() const { return covered_; }
  int damaged_chunks() const { return damaged_; }
  bool has(uint64_t frame) const { return frame < known_.size() && known_[frame]; }

  // Checks frame `frame` by the hash of its stored bytes and, when
  // `picture` is not null, the hash of its decoded picture. "" when they
  // match or the frame has no hashes, else what differs.
  std::string Check(uint64_t frame, uint64_t stored, const uint64_t* picture) const;

  // What the records say beyond single frames, for a file of `frames`
  // frames: damaged chunks, frames recorded twice with different hashes or
  // that the file does not hold (all damage), and in *notices the frames
  // without hashes.
  std::vector<std::string> Problems(uint64_t frames, std::vector<std::string>* notices) const;

  // The hashes of frame `frame` (has() must hold).
  const FrameHashes& hashes(uint64_t frame) const { return hashes_[frame]; }

 private:
  std::vector<FrameHashes> hashes_;
  std::vector<bool> known_;
  uint64_t covered_ = 0;
  uint64_t beyond_ = 0;  // the end of the frames named, when past the file's
  int chunks_ = 0;
  int damaged_ = 0;
  int conflicting_ = 0;
};

}  // namespace orvx
