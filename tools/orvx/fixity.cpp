/*
 * Turns frame hashes into chunks and reads such chunks back to judge a file. For writing, Chunk()
 * serialises a range of the recorded hashes and seals it with a hash of its own bytes. For
 * checking, Load() has to run first: it merges the chunks that pass their tests into one table
 * indexed by frame number and counts what it refuses. Check() and Problems() then answer from that
 * table and those counts alone.
 */
#include "tools/orvx/fixity.h"

#include <algorithm>
#include <cstdio>

#include "tools/orvx/avi_file.h"

namespace orvx {
namespace {

constexpr uint32_t kFnv1Tag = avi::FourCC("FNV1");
constexpr size_t kHeaderBytes = 24;
constexpr size_t kEntryBytes = 16;

using avi::Le32;
using avi::Le64;

// Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>* b, uint64_t v) {
  Put32(b, uint32_t(v));
  Put32(b, uint32_t(v >> 32));
}

std::string Hex(uint64_t v) {
  char t[20];
  std::snprintf(t, sizeof(t), "%016llx", static_cast<unsigned long long>(v));
  return t;
}

// "frames 3, 7 to 9" of the frames below `frames` for which `pick` holds,
// the first few runs of them.
template <typename Pick>
std::string Runs(uint64_t frames, Pick pick) {
  // With frames 3, 7, 8 and 9 of 10 picked, the runs are 3 and 7 to 9, and `count` is 4. `count`
  // only chooses between "frame" and "frames"; the ninth run adds the dots and later ones add
  // nothing.
  std::string s;
  uint64_t count = 0;
  size_t runs = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    if (!pick(i)) continue;
    uint64_t j = i;
    while (j + 1 < frames && pick(j + 1)) ++j;
    count += j - i + 1;
    if (++runs <= 8) {
      s += (s.empty() ? "" : ", ") + std::to_string(i);
      if (j > i) s += " to " + std::to_string(j);
    } else if (runs == 9) {
      s += ", ...";
    }
    i = j;
  }
  return (count == 1 ? "frame " : "frames ") + s;
}

}  // namespace

// A size of 0 returns `hash` unchanged, and passing an earlier result as `hash` gives the same
// value as hashing both pieces in one call.
uint64_t Fnv1a64(const uint8_t* data, size_t size, uint64_t hash) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

std::vector<uint8_t> FixityRecord::Chunk(int stream, uint64_t first, uint64_t count) const {
  std::vector<uint8_t> b;
  if (first >= hashes_.size()) return b;
  count = std::min<uint64_t>(count, hashes_.size() - first);
  // Keeps header, entries and trailing hash together below what a 32-bit chunk size can express.
  if (count == 0 || count > (0xFFFFFFF0u - kHeaderBytes - 8) / kEntryBytes) return b;
  b.reserve(kHeaderBytes + kEntryBytes * size_t(count) + 8);
  Put32(&b, kFnv1Tag);
  Put32(&b, uint32_t(stream));
  Put64(&b, first);
  Put32(&b, uint32_t(count));
  Put32(&b, uint32_t(kEntryBytes));
  for (uint64_t i = first; i < first + count; ++i) {
    Put64(&b, hashes_[size_t(i)].picture);
    Put64(&b, hashes_[size_t(i)].stored);
  }
  // Must come last: the hash covers everything appended so far, header included.
  Put64(&b, Fnv1a64(b.data(), b.size()));
  return b;
}

bool FixityCheck::Load(avi::Reader* reader, std::string* error) {
  *this = FixityCheck();
  const uint64_t frames = reader->frames().size();
  std::vector<uint8_t> b;
  for (size_t k = 0; k < reader->hash_chunks().size(); ++k) {
    if (!reader->ReadHashChunk(k, &b, error)) return false;
    ++chunks_;
    // A chunk is taken whole or not at all: its own check must hold and its
    // header must describe exactly its entries.
    if (b.size() < kHeaderBytes + 8 ||
        Fnv1a64(b.data(), b.size() - 8) != Le64(b.data() + b.size() - 8) ||
        Le32(b.data()) != kFnv1Tag || Le32(b.data() + 4) != uint32_t(reader->video_stream()) ||
        Le32(b.data() + 20) < kEntryBytes) {
      ++damaged_;
      continue;
    }
    // Entries may be longer than 16 bytes: the two hashes are read from the front of each and the
    // rest is skipped, so the step is the chunk's own `entry`, not kEntryBytes.
    const uint64_t first = Le64(b.data() + 8);
    const uint64_t count = Le32(b.data() + 16);
    const size_t entry = Le32(b.data() + 20);
    if ((b.size() - kHeaderBytes - 8) / entry != count || (b.size() - kHeaderBytes - 8) % entry) {
      ++damaged_;
      continue;
    }
    // Frames named that the file does not hold are counted, not stored
    // (the numbers come from the file).
    if (first >= frames || count > frames - first) {
      beyond_ = std::max(beyond_, first > UINT64_MAX - count ? UINT64_MAX : first + count);
    }
    // Clipped to the file's frames: with 100 frames, a chunk of 20 from frame 90 gives an `end` of
    // 100, and beyond_ becomes 110.
    const uint64_t end = first < frames ? first + std::min(count, frames - first) : 0;
    if (hashes_.size() < end) {
      hashes_.resize(size_t(end));
      known_.resize(size_t(end), false);
    }
    for (uint64_t i = first; i < end; ++i) {
      const uint8_t* e = b.data() + kHeaderBytes + size_t(i - first) * entry;
      const FrameHashes h{Le64(e), Le64(e + 8)};
      FrameHashes& slot = hashes_[size_t(i)];
      // The first record of a frame wins. An identical repeat is harmless, a differing one is
      // counted, and neither raises covered_ again.
      if (known_[size_t(i)]) {
        if (slot.picture != h.picture || slot.stored != h.stored) ++conflicting_;
        continue;
      }
      slot = h;
      known_[size_t(i)] = true;
      ++covered_;
    }
  }
  return true;
}

std::string FixityCheck::Check(uint64_t frame, uint64_t stored, const uint64_t* picture) const {
  if (!has(frame)) return "";
  const FrameHashes& want = hashes_[size_t(frame)];
  // The picture is compared first, so the message for changed stored bytes can state that the
  // picture still matches.
  if (picture && *picture != want.picture) {
    return "differs from the picture written (hash " + Hex(*picture) + ", written " +
           Hex(want.picture) + ")";
  }
  if (stored != want.stored) {
    return picture ? "its stored bytes changed, though it still decodes to the picture written"
                   : "its stored bytes changed";
  }
  return "";
}

std::vector<std::string> FixityCheck::Problems(uint64_t frames,
                                               std::vector<std::string>* notices) const {
  std::vector<std::string> problems;
  if (damaged_) {
    problems.push_back(std::to_string(damaged_) + " of " + std::to_string(chunks_) +
                       " hash records damaged");
  }
  if (conflicting_) {
    problems.push_back(std::to_string(conflicting_) + " frames with two different hash records");
  }
  if (beyond_ > frames) {
    problems.push_back("the hash records name " + std::to_string(beyond_) +
                       " frames; the file holds " + std::to_string(frames));
  }
  // A file with no hash chunks at all gets no notice here.
  if (present() && covered_ < frames) {
    notices->push_back(Runs(frames, [this](uint64_t i) { return !has(i); }) +
                       " carry no hashes and were only decoded");
  }
  return problems;
}

}  // namespace orvx
