#pragma once
// What the cases of the Wine test host share: the codec opened through the
// compression manager the way hosts open it, the settings file, frame headers
// and the stream format the codec proposes.

#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace icm_test {

inline constexpr DWORD kFourCCOrvx = mmioFOURCC('O', 'R', 'V', 'X');
inline constexpr DWORD kFourCCYUY2 = mmioFOURCC('Y', 'U', 'Y', '2');
inline constexpr DWORD kFourCCUYVY = mmioFOURCC('U', 'Y', 'V', 'Y');
inline constexpr DWORD kICINFOSize = 568;

// An instance of the codec from ICOpen(ICTYPE_VIDEO, 'ORVX', mode), the call a
// host makes; REQUIREs that the manager found and opened it, ICClose at the end.
class Codec {
 public:
  explicit Codec(UINT mode = ICMODE_QUERY);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  HIC hic() const { return hic_; }
  LRESULT Send(UINT msg, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return ICSendMessage(hic_, msg, p1, p2);
  }

 private:
  HIC hic_;
};

// A key of the settings file; a row with a null section stands for none.
struct Setting {
  const char* section;
  const char* key;
  const char* value;  // null removes the key
};

// Writes the settings file as the codec finds it: "orvalix_mt.ini" given
// without a directory to the private-profile functions, so in the Windows
// directory.
void WriteSetting(const Setting& setting);

// Deletes the settings file, so that every key has its default; REQUIREs
// success. Runs before and after every case.
void RemoveSettings();

// An uncompressed frame: BI_RGB (bits 24 or 32) or a YUV FourCC (16).
struct FrameFormat {
  DWORD compression;
  WORD bits;
  LONG width, height;
};

BITMAPINFOHEADER FrameHeader(const FrameFormat& format);

// The stream format record the codec proposes for `input`
// (ICCompressGetFormatSize, then ICCompressGetFormat); REQUIREs both to succeed.
std::vector<uint8_t> ProposedStream(const Codec& codec, const BITMAPINFOHEADER& input);

inline BITMAPINFOHEADER* AsHeader(std::vector<uint8_t>& record) {
  return reinterpret_cast<BITMAPINFOHEADER*>(record.data());
}

using Bytes = std::vector<uint8_t>;

// A frame of the header's image size: smooth ramps, edges and a little noise,
// different for each seed.
Bytes MakeFrame(const BITMAPINFOHEADER& h, uint32_t seed);

// MakeFrame with one quarter of its rows (quarter 0 to 3 in memory order)
// replaced by uniform noise: a picture that compresses well as a whole,
// with one band no static code compresses.
Bytes MakeNoiseBandFrame(const BITMAPINFOHEADER& h, uint32_t seed, int quarter);

// Uniform noise of the header's image size.
Bytes MakeNoiseFrame(const BITMAPINFOHEADER& h, uint32_t seed);

// Processors the process may run on.
int ProcessCpus();

// Offset of the first byte that differs, 0 for a size mismatch, or -1.
long long FirstDifference(const Bytes& a, const Bytes& b);

// One stream as a capture host and a player handle it: a compressor begun on
// the proposed format, and a decompressor (another instance) begun on that
// record when the first frame is decoded. REQUIREs every step to succeed.
// `between` is written to the settings after the proposal and before the
// begin, as a dialog or another host changing the file meanwhile would.
class Stream {
 public:
  explicit Stream(const FrameFormat& format, const Setting& between = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const BITMAPINFOHEADER& input() const { return input_; }
  // The stream format record, as a file stores it.
  const Bytes& record() const { return record_; }

  // ICCompress of frame number `index`; checks the chunk id and key-frame
  // flag and returns the frame's data.
  Bytes Compress(const Bytes& frame, LONG index);

  // ICDecompress to the input's own format, handing the record back with the
  // frame's size in biSizeImage.
  Bytes Decompress(const Bytes& packed);

 private:
  BITMAPINFOHEADER* Record() { return AsHeader(record_); }

  BITMAPINFOHEADER input_;
  Codec compressor_;
  std::unique_ptr<Codec> decompressor_;
  Bytes record_;
  DWORD room_ = 0;
};

// Bytes of the current stream record after its 40-byte header.
inline constexpr size_t kMethodByte = 40;
inline constexpr size_t kBitDepthByte = 41;
inline constexpr size_t kInterlaceByte = 42;

}  // namespace icm_test
