// Frames through the codec and back, the way a capture host and a player use
// it: one instance opened for compression (ICCompressBegin, ICCompress per
// frame), another for decompression (ICDecompressBegin, ICDecompress), the
// compressed size handed back in biSizeImage. Every lossless path must return
// the frames byte for byte.
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Codec;
using icm_test::FrameFormat;
using icm_test::kFourCCOrvx;
using icm_test::kFourCCYUY2;
using icm_test::Setting;

namespace {

using Bytes = std::vector<uint8_t>;

// A picture with smooth ramps, edges and a little noise, different per seed.
Bytes MakeFrame(const BITMAPINFOHEADER& h, uint32_t seed) {
  const size_t row = size_t(h.biWidth) * (h.biBitCount / 8);
  Bytes frame(row * size_t(h.biHeight));
  uint32_t noise = seed * 2654435761u + 1;
  for (size_t y = 0; y < size_t(h.biHeight); ++y) {
    for (size_t x = 0; x < row; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const uint32_t ramp = uint32_t(x * 3 + y * 5 + seed * 17);
      const uint32_t edge = (x / 16 + y / 8) % 2 ? 90 : 0;
      frame[y * row + x] = uint8_t(ramp + edge + (noise >> 29));
    }
  }
  return frame;
}

// Offset of the first byte that differs, 0 for a size mismatch, or -1.
long long FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return (long long)i;
  }
  return -1;
}

// One stream: a compressor begun on the proposed format, and a decompressor
// begun on that record once the first frame is to be decoded.
class Stream {
 public:
  explicit Stream(const FrameFormat& format)
      : input_(icm_test::FrameHeader(format)), compressor_(ICMODE_COMPRESS) {
    record_ = icm_test::ProposedStream(compressor_, input_);
    REQUIRE(ICCompressQuery(compressor_.hic(), &input_, Record()) == ICERR_OK);
    room_ = ICCompressGetSize(compressor_.hic(), &input_, Record());
    REQUIRE(room_ > 0);
    REQUIRE(ICCompressBegin(compressor_.hic(), &input_, Record()) == ICERR_OK);
  }

  ~Stream() {
    ICCompressEnd(compressor_.hic());
    if (decompressor_) ICDecompressEnd(decompressor_->hic());
  }

  const BITMAPINFOHEADER& input() const { return input_; }

  // Compresses frame number `index`; the result is the frame's data.
  Bytes Compress(const Bytes& frame, LONG index) {
    Bytes packed(room_);
    DWORD ckid = 0, flags = 0;
    const LRESULT answer =
        LONG(ICCompress(compressor_.hic(), ICCOMPRESS_KEYFRAME, Record(), packed.data(), &input_,
                        const_cast<uint8_t*>(frame.data()), &ckid, &flags, index, 0, 0, nullptr,
                        nullptr));
    REQUIRE(answer == ICERR_OK);
    CHECK_EQ(ckid, kFourCCOrvx);
    CHECK_EQ(flags, AVIIF_KEYFRAME);
    const DWORD size = Record()->biSizeImage;
    REQUIRE(size > 0 && size <= room_);
    packed.resize(size);
    return packed;
  }

  // Decompresses to the input's own format.
  Bytes Decompress(Bytes packed) {
    BITMAPINFOHEADER output = input_;
    if (!decompressor_) {
      decompressor_ = std::make_unique<Codec>(ICMODE_DECOMPRESS);
      REQUIRE(ICDecompressQuery(decompressor_->hic(), Record(), &output) == ICERR_OK);
      REQUIRE(ICDecompressBegin(decompressor_->hic(), Record(), &output) == ICERR_OK);
    }
    // The player hands the stored record back with this frame's size.
    Record()->biSizeImage = DWORD(packed.size());
    Bytes decoded(input_.biSizeImage, 0xEE);
    const LRESULT answer = LONG(ICDecompress(decompressor_->hic(), 0, Record(), packed.data(),
                                             &output, decoded.data()));
    REQUIRE(answer == ICERR_OK);
    return decoded;
  }

 private:
  BITMAPINFOHEADER* Record() { return icm_test::AsHeader(record_); }

  BITMAPINFOHEADER input_;
  Codec compressor_;
  std::unique_ptr<Codec> decompressor_;
  Bytes record_;
  DWORD room_ = 0;
};

struct RoundTripCase {
  const char* name;
  const char* exe;
  Setting setting;
  FrameFormat input;
};

// Widths keep RGB rows a multiple of 4 bytes, so packed rows are DIB rows.
const RoundTripCase kRoundTripCases[] = {
    {"round_trip_yuy2_left", nullptr, {"general", "yuy2method", "0"}, {kFourCCYUY2, 16, 64, 48}},
    {"round_trip_yuy2_gradient", nullptr, {"general", "yuy2method", "1"},
     {kFourCCYUY2, 16, 64, 48}},
    {"round_trip_yuy2_median", nullptr, {}, {kFourCCYUY2, 16, 64, 48}},
    // Taller than the field threshold of 288 lines: predicted as two fields.
    {"round_trip_yuy2_fields", nullptr, {}, {kFourCCYUY2, 16, 32, 290}},
    {"round_trip_rgb24_plain", nullptr, {"general", "rgbmethod", "0"}, {BI_RGB, 24, 64, 48}},
    {"round_trip_rgb24_left", nullptr, {"general", "rgbmethod", "64"}, {BI_RGB, 24, 64, 48}},
    {"round_trip_rgb24_gradient", nullptr, {}, {BI_RGB, 24, 64, 48}},
    {"round_trip_rgb32_gradient", nullptr, {"general", "enable_rgba", "1"}, {BI_RGB, 32, 64, 48}},
};

void RunRoundTrip(const RoundTripCase& c) {
  icm_test::WriteSetting(c.setting);
  Stream stream(c.input);
  std::vector<Bytes> frames, packed;
  for (uint32_t i = 0; i < 3; ++i) {
    wine_test::ScopedTrace trace("frame " + std::to_string(i));
    frames.push_back(MakeFrame(stream.input(), i));
    packed.push_back(stream.Compress(frames.back(), LONG(i)));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    wine_test::ScopedTrace trace("frame " + std::to_string(i));
    CHECK_EQ(FirstDifference(stream.Decompress(packed[i]), frames[i]), -1);
  }
}

[[maybe_unused]] const bool kRegistered =
    wine_test::RegisterRows<RoundTripCase, RunRoundTrip>(kRoundTripCases);

}  // namespace

WINE_CASE(round_trip_two_streams) {
  // A host that records two streams at once alternates between two
  // instances with different tables; neither may code with the other's.
  Stream yuy2({kFourCCYUY2, 16, 64, 48});
  Stream rgb({BI_RGB, 24, 64, 48});
  const Bytes yuy2_frame = MakeFrame(yuy2.input(), 1);
  const Bytes rgb_frame = MakeFrame(rgb.input(), 2);
  std::vector<Bytes> yuy2_packed, rgb_packed;
  for (LONG i = 0; i < 2; ++i) {
    yuy2_packed.push_back(yuy2.Compress(yuy2_frame, i));
    rgb_packed.push_back(rgb.Compress(rgb_frame, i));
  }
  for (size_t i = 0; i < 2; ++i) {
    wine_test::ScopedTrace trace("frame " + std::to_string(i));
    CHECK_EQ(FirstDifference(yuy2.Decompress(yuy2_packed[i]), yuy2_frame), -1);
    CHECK_EQ(FirstDifference(rgb.Decompress(rgb_packed[i]), rgb_frame), -1);
  }
}
