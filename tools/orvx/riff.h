#pragma once
// The vocabulary of AVI files as RIFF lays them out: the chunk and list
// codes, the fields of the stream header (strh) and of the main header, and
// the little-endian access every reader and writer of those bytes uses.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avi {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Chunk and list codes.
inline constexpr uint32_t kRiff = FourCC("RIFF");
inline constexpr uint32_t kList = FourCC("LIST");
inline constexpr uint32_t kAvi = FourCC("AVI ");
inline constexpr uint32_t kAvix = FourCC("AVIX");
inline constexpr uint32_t kHdrl = FourCC("hdrl");
inline constexpr uint32_t kAvih = FourCC("avih");
inline constexpr uint32_t kStrl = FourCC("strl");
inline constexpr uint32_t kStrh = FourCC("strh");
inline constexpr uint32_t kStrf = FourCC("strf");
inline constexpr uint32_t kStrd = FourCC("strd");
inline constexpr uint32_t kStrn = FourCC("strn");
inline constexpr uint32_t kIndx = FourCC("indx");
inline constexpr uint32_t kOdml = FourCC("odml");
inline constexpr uint32_t kDmlh = FourCC("dmlh");
inline constexpr uint32_t kMovi = FourCC("movi");
inline constexpr uint32_t kRec = FourCC("rec ");
inline constexpr uint32_t kIdx1 = FourCC("idx1");
inline constexpr uint32_t kVprp = FourCC("vprp");
inline constexpr uint32_t kJunk = FourCC("JUNK");

// Stream types (strh fccType).
inline constexpr uint32_t kVids = FourCC("vids");
inline constexpr uint32_t kAuds = FourCC("auds");

// The last two characters of a video chunk's id: compressed or DIB frames.
inline constexpr uint16_t kKindDc = 'd' | 'c' << 8;
inline constexpr uint16_t kKindDb = 'd' | 'b' << 8;

// avih flags.
inline constexpr uint32_t kAvifHasIndex = 0x10;
inline constexpr uint32_t kAvifIsInterleaved = 0x100;

// Record sizes of the AVI headers.
inline constexpr uint32_t kMainHeaderSize = 56;    // avih
inline constexpr uint32_t kStreamHeaderSize = 56;  // strh
inline constexpr uint32_t kDmlhSize = 248;
inline constexpr uint32_t kIndexHeaderSize = 24;  // of 'indx' and 'ixNN' data before the entries
// A plain RIFF's sizes and idx1's offsets are 32-bit.
inline constexpr uint64_t kMaxRiffBytes = 0xFFFFFF00u;

// Byte offsets of the stream header's fields.
inline constexpr size_t kStrhType = 0;
inline constexpr size_t kStrhHandler = 4;
inline constexpr size_t kStrhScale = 20;
inline constexpr size_t kStrhRate = 24;
inline constexpr size_t kStrhStart = 28;   // dwStart: the first unit's place in time
inline constexpr size_t kStrhLength = 32;  // dwLength: units (frames, samples) in the stream
inline constexpr size_t kStrhSuggestedBuffer = 36;
inline constexpr size_t kStrhQuality = 40;
inline constexpr size_t kStrhSampleSize = 44;
inline constexpr size_t kStrhFrame = 48;  // rcFrame: four 16-bit values

// Little-endian access.
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The 16- and 32-bit values at `at` of a record, 0 past its end.
inline uint16_t Le16At(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0;
}
inline uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? Le32(&b[at]) : 0;
}
// Sets the 32-bit value at `at`, which must lie within the record.
inline void PutLe32At(std::vector<uint8_t>* b, size_t at, uint32_t v) { PutLe32(&(*b)[at], v); }

inline void Append32(std::vector<uint8_t>* b, uint32_t v) {
  uint8_t t[4];
  PutLe32(t, v);
  b->insert(b->end(), t, t + 4);
}

// A whole chunk: id, size, data and the pad byte of an odd size.
inline void AppendChunk(std::vector<uint8_t>* b, uint32_t id, const std::vector<uint8_t>& data) {
  Append32(b, id);
  Append32(b, uint32_t(data.size()));
  b->insert(b->end(), data.begin(), data.end());
  if (data.size() & 1) b->push_back(0);
}

// The stream number as the two decimal digits that start its chunk ids.
inline uint16_t StreamDigits(int stream) {
  return uint16_t(uint8_t('0' + stream / 10) | uint8_t('0' + stream % 10) << 8);
}

// The stream number of a chunk id 'NNxx', or -1.
inline int StreamOf(uint32_t id) {
  const int a = int(id & 0xFF) - '0', b = int((id >> 8) & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}

}  // namespace avi
