/*
 * Drives the codec through the compression manager for the test cases, building synthetic frames
 * and comparing results. A Stream keeps one record that passes from the format proposal to
 * compression and then to decompression, with its biSizeImage rewritten for each frame. Its
 * compressor is begun in the constructor, while its decompressor is opened by the first Decompress
 * call. Settings go through a file shared by the whole process, so a case has to write them before
 * the codec call they are meant to influence.
 */
#include "tests/wine/icm_session.h"

#include <algorithm>
#include <string>

#include "tests/wine/wine_check.h"

namespace icm_test {
namespace {

constexpr char kSettingsFile[] = "orvalix_mt.ini";

std::string SettingsPath() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + kSettingsFile;
}

}  // namespace

Codec::Codec(UINT mode) : hic_(ICOpen(ICTYPE_VIDEO, kFourCCOrvx, mode)) {
  REQUIRE(hic_ != nullptr);
}

Codec::~Codec() { ICClose(hic_); }

void WriteSetting(const Setting& setting) {
  if (!setting.section) return;
  REQUIRE(WritePrivateProfileStringA(setting.section, setting.key, setting.value, kSettingsFile));
}

void RemoveSettings() {
  const std::string path = SettingsPath();
  DeleteFileA(path.c_str());
  // Checks for absence rather than DeleteFileA's result, because deleting a file that was never
  // written fails harmlessly.
  REQUIRE(GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES);
}

BITMAPINFOHEADER FrameHeader(const FrameFormat& format) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = format.width;
  h.biHeight = format.height;
  h.biPlanes = 1;
  h.biBitCount = format.bits;
  h.biCompression = format.compression;
  // A negative height marks a top-down image, and the size needs the row count: 320 x -240 at 24
  // bits gives 320 * 240 * 3 = 230400. Rows get no padding, so widths should keep RGB rows a
  // multiple of 4 bytes.
  const LONG rows = format.height < 0 ? -format.height : format.height;
  h.biSizeImage = DWORD(format.width * rows * (format.bits / 8));
  return h;
}

std::vector<uint8_t> ProposedStream(const Codec& codec, const BITMAPINFOHEADER& input) {
  BITMAPINFOHEADER in = input;
  const LRESULT size = LRESULT(ICCompressGetFormatSize(codec.hic(), &in));
  // The lower bound lets AsHeader read a full header from the record; the upper one stops an error
  // code from becoming a huge allocation.
  REQUIRE(size >= LRESULT(sizeof(BITMAPINFOHEADER)) && size <= 4096);
  std::vector<uint8_t> record(size_t(size), 0xCD);
  REQUIRE(ICCompressGetFormat(codec.hic(), &in, record.data()) == ICERR_OK);
  return record;
}

Bytes MakeFrame(const BITMAPINFOHEADER& h, uint32_t seed) {
  const size_t row = size_t(h.biWidth) * (h.biBitCount / 8);
  const size_t rows = size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  Bytes frame(row * rows);
  uint32_t noise = seed * 2654435761u + 1;
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < row; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const uint32_t ramp = uint32_t(x * 3 + y * 5 + seed * 17);
      // A checkerboard of cells 16 bytes wide and 8 rows high: x = 16, y = 0 gives 1 and adds 90,
      // while x = 16, y = 8 gives 2 and adds nothing.
      const uint32_t edge = (x / 16 + y / 8) % 2 ? 90 : 0;
      // The top three bits add noise of 0 to 7, and the sum wraps modulo 256.
      frame[y * row + x] = uint8_t(ramp + edge + (noise >> 29));
    }
  }
  return frame;
}

Bytes MakeNoiseFrame(const BITMAPINFOHEADER& h, uint32_t seed) {
  const size_t rows = size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  Bytes frame(size_t(h.biWidth) * (h.biBitCount / 8) * rows);
  uint32_t noise = seed * 2654435761u + 7;
  for (uint8_t& b : frame) {
    noise = noise * 1664525u + 1013904223u;
    b = uint8_t(noise >> 24);
  }
  return frame;
}

Bytes MakeNoiseBandFrame(const BITMAPINFOHEADER& h, uint32_t seed, int quarter) {
  Bytes frame = MakeFrame(h, seed);
  const Bytes noise = MakeNoiseFrame(h, seed);
  const size_t band = frame.size() / 4;
  // For 64 x 48 YUY2 the frame has 6144 bytes and a band 1536, so quarter 2 overwrites from byte
  // 3072, which is row 24.
  std::copy(noise.begin(), noise.begin() + long(band), frame.begin() + long(band * quarter));
  return frame;
}

int ProcessCpus() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int cpus = 0;
  for (; process != 0; process >>= 1) cpus += int(process & 1);
  return cpus;
}

long long FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return (long long)i;
  }
  return -1;
}

Stream::Stream(const FrameFormat& format, const Setting& between)
    : input_(FrameHeader(format)), compressor_(ICMODE_COMPRESS) {
  record_ = ProposedStream(compressor_, input_);
  WriteSetting(between);
  REQUIRE(ICCompressQuery(compressor_.hic(), &input_, Record()) == ICERR_OK);
  room_ = ICCompressGetSize(compressor_.hic(), &input_, Record());
  REQUIRE(room_ > 0);
  REQUIRE(ICCompressBegin(compressor_.hic(), &input_, Record()) == ICERR_OK);
}

// The ends are sent here because the Codec members close their handles only after this body has
// run.
Stream::~Stream() {
  ICCompressEnd(compressor_.hic());
  if (decompressor_) ICDecompressEnd(decompressor_->hic());
}

Bytes Stream::Compress(const Bytes& frame, LONG index) {
  Bytes packed(room_);
  DWORD ckid = 0, flags = 0;
  const LRESULT answer = LONG(ICCompress(compressor_.hic(), ICCOMPRESS_KEYFRAME, Record(),
                                         packed.data(), &input_, const_cast<uint8_t*>(frame.data()),
                                         &ckid, &flags, index, 0, 0, nullptr, nullptr));
  REQUIRE(answer == ICERR_OK);
  CHECK_EQ(ckid, kFourCCOrvx);
  CHECK_EQ(flags, AVIIF_KEYFRAME);
  // The codec reports the frame's length through the record, so it must be read before another
  // call changes it.
  const DWORD size = Record()->biSizeImage;
  REQUIRE(size > 0 && size <= room_);
  packed.resize(size);
  return packed;
}

Bytes Stream::Decompress(const Bytes& packed) {
  BITMAPINFOHEADER output = input_;
  if (!decompressor_) {
    decompressor_ = std::make_unique<Codec>(ICMODE_DECOMPRESS);
    REQUIRE(ICDecompressQuery(decompressor_->hic(), Record(), &output) == ICERR_OK);
    REQUIRE(ICDecompressBegin(decompressor_->hic(), Record(), &output) == ICERR_OK);
  }
  // Several frames may be compressed before the first is decoded, leaving the last one's size in
  // the record.
  Record()->biSizeImage = DWORD(packed.size());
  // The filler makes bytes the decoder leaves unwritten likely to show up in a comparison.
  Bytes decoded(input_.biSizeImage, 0xEE);
  const LRESULT answer =
      LONG(ICDecompress(decompressor_->hic(), 0, Record(), const_cast<uint8_t*>(packed.data()),
                        &output, decoded.data()));
  REQUIRE(answer == ICERR_OK);
  return decoded;
}

}  // namespace icm_test

int main(int argc, char** argv) {
  return wine_test::RunCases(argc, argv, &icm_test::RemoveSettings);
}
