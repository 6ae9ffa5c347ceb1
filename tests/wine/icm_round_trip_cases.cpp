// Frames through the codec and back, the way a capture host and a player use
// it: one instance opened for compression (ICCompressBegin, ICCompress per
// frame), another for decompression (ICDecompressBegin, ICDecompress), the
// compressed size handed back in biSizeImage. Every lossless path must return
// the frames byte for byte.
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <cstring>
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
    {"round_trip_yuy2_gradient",
     nullptr,
     {"general", "yuy2method", "1"},
     {kFourCCYUY2, 16, 64, 48}},
    {"round_trip_yuy2_median", nullptr, {}, {kFourCCYUY2, 16, 64, 48}},
    // Taller than the field threshold of 288 lines: predicted as two fields.
    {"round_trip_yuy2_fields", nullptr, {}, {kFourCCYUY2, 16, 32, 290}},
    {"round_trip_rgb24_plain", nullptr, {"general", "rgbmethod", "0"}, {BI_RGB, 24, 64, 48}},
    {"round_trip_rgb24_left", nullptr, {"general", "rgbmethod", "64"}, {BI_RGB, 24, 64, 48}},
    {"round_trip_rgb24_gradient", nullptr, {}, {BI_RGB, 24, 64, 48}},
    {"round_trip_rgb32_gradient", nullptr, {"general", "enable_rgba", "1"}, {BI_RGB, 32, 64, 48}},
    // One strip per processor, each on a worker thread pinned to it.
    {"round_trip_yuy2_strips", nullptr, {"general", "multi_mode", "1"}, {kFourCCYUY2, 16, 64, 48}},
    {"round_trip_rgb24_strips", nullptr, {"general", "multi_mode", "1"}, {BI_RGB, 24, 64, 48}},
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

WINE_CASE(round_trip_strips_carry_a_trailer) {
  // With one strip per processor, the frame ends with the strip index and
  // the footer 0, N, H, X; on one processor the mode stays off.
  icm_test::WriteSetting({"general", "multi_mode", "1"});
  Stream stream({kFourCCYUY2, 16, 64, 48});
  const Bytes frame = MakeFrame(stream.input(), 0);
  const Bytes packed = stream.Compress(frame, 0);
  DWORD_PTR process = 0, system = 0;
  CHECK(GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0);
  int cpus = 0;
  for (int bit = 0; bit < 32; ++bit) cpus += int((process >> bit) & 1);
  CHECK(packed.size() >= 16);
  uint32_t footer[4];
  std::memcpy(footer, packed.data() + packed.size() - 16, 16);
  if (cpus > 1) {
    CHECK_EQ(footer[0], 0u);
    CHECK(footer[1] > 1 && footer[1] <= uint32_t(cpus));
    CHECK_EQ(size_t(footer[3]) + 8 * footer[1] + 16, packed.size());
  }
  CHECK_EQ(FirstDifference(stream.Decompress(packed), frame), -1);
}

WINE_CASE(round_trip_threshold_moved_before_begin) {
  // The record proposed under one field threshold is begun under another:
  // the frames must still be coded as the record's interlace byte says.
  const struct {
    const char* proposed;
    const char* begun;
    const char* method;
  } kMoves[] = {{"288", "500", "2"}, {"500", "288", "2"}, {"288", "500", "1"}};
  for (const auto& m : kMoves) {
    wine_test::ScopedTrace trace(std::string("threshold ") + m.proposed + " then " + m.begun +
                                 ", yuy2method " + m.method);
    icm_test::WriteSetting({"general", "yuy2method", m.method});
    icm_test::WriteSetting({"general", "field_threshold", m.proposed});
    Stream stream({kFourCCYUY2, 16, 64, 480}, {"general", "field_threshold", m.begun});
    const Bytes frame = MakeFrame(stream.input(), 5);
    CHECK_EQ(FirstDifference(stream.Decompress(stream.Compress(frame, 0)), frame), -1);
  }
}

WINE_CASE(round_trip_uyvy_to_yuy2) {
  // A stream coded from UYVY decodes as the same picture in YUY2 order.
  for (const char* method : {"0", "1", "2"}) {
    wine_test::ScopedTrace trace(std::string("yuy2method ") + method);
    icm_test::WriteSetting({"general", "yuy2method", method});
    Stream stream({icm_test::kFourCCUYVY, 16, 64, 48});
    const Bytes frame = MakeFrame(stream.input(), 3);
    const Bytes packed = stream.Compress(frame, 0);
    Bytes record = stream.record();
    icm_test::AsHeader(record)->biSizeImage = DWORD(packed.size());
    BITMAPINFOHEADER output = icm_test::FrameHeader({kFourCCYUY2, 16, 64, 48});
    icm_test::Codec decompressor(ICMODE_DECOMPRESS);
    REQUIRE(ICDecompressBegin(decompressor.hic(), icm_test::AsHeader(record), &output) == ICERR_OK);
    Bytes decoded(frame.size(), 0xEE);
    CHECK_EQ(LONG(ICDecompress(decompressor.hic(), 0, icm_test::AsHeader(record),
                               const_cast<uint8_t*>(packed.data()), &output, decoded.data())),
             ICERR_OK);
    Bytes expected(frame.size());
    for (size_t i = 0; i + 1 < frame.size(); i += 2) {
      expected[i] = frame[i + 1];
      expected[i + 1] = frame[i];
    }
    CHECK_EQ(FirstDifference(decoded, expected), -1);
  }
}
