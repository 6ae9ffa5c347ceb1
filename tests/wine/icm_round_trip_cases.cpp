// Frames through the codec and back, the way a capture host and a player use
// it: one instance opened for compression (ICCompressBegin, ICCompress per
// frame), another for decompression (ICDecompressBegin, ICDecompress), the
// compressed size handed back in biSizeImage. Every lossless path must return
// the frames byte for byte.
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Bytes;
using icm_test::FirstDifference;
using icm_test::FrameFormat;
using icm_test::kFourCCYUY2;
using icm_test::MakeFrame;
using icm_test::Setting;
using icm_test::Stream;

namespace {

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
