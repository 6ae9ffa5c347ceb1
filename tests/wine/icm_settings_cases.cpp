// Settings and host profiles as a Windows host meets them: the case writes
// "orvalix_mt.ini" in the Windows directory with the private-profile functions,
// runs under the executable name of a host (the build copies this program to
// premiere.exe, AfterFX.EXE, ...), and looks at one answer of the codec's
// negotiation through the manager. One row is one case and one process, since
// the codec derives the host profile once per process.
//
// To add a row: one line in kSettingCases, one orvx_wine_case line in
// tests/wine/CMakeLists.txt (test wine_case_list fails until both agree).
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <vector>

#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::kFourCCYUY2;

namespace {

using icm_test::FrameFormat;
using icm_test::Setting;

constexpr FrameFormat kYUY2{kFourCCYUY2, 16, 320, 240};
constexpr FrameFormat kYUY2_720x480{kFourCCYUY2, 16, 720, 480};
constexpr FrameFormat kYUY2_720x576{kFourCCYUY2, 16, 720, 576};
constexpr FrameFormat kRGB24{BI_RGB, 24, 320, 240};
constexpr FrameFormat kRGB32{BI_RGB, 32, 320, 240};

// The answer a row looks at, for an uncompressed input frame.
enum class Probe {
  kMethodByte,     // method byte of the stream format proposed for the input
  kBitDepthByte,   // its bit-depth byte
  kInterlaceByte,  // its interlace byte
  kCompressSize,   // ICCompressGetSize of the input
  kCompressQuery,  // ICCompressQuery of the input without an output
  kOutputBits,     // biBitCount of the output proposed to decompress that stream
  kTopDownQuery,   // ICDecompressQuery of that stream to a top-down RGB24 frame
};

struct SettingCase {
  const char* name;
  const char* exe;  // the host's file name; nullptr: this program's own
  Setting settings[2];
  FrameFormat input;
  Probe probe;
  long long expected;
};

constexpr long long kSize720x576YUY2 = 3LL * 720 * 576;
// Asked without an output record: the longest codes any record's tables may
// have (31 bits), 62 bits per pixel, and the raw words, padding and trailer
// of 32 strips.
constexpr long long kFullSize720x576YUY2 = 62LL * 720 * 576 / 8 + 528;

const SettingCase kSettingCases[] = {
    {"yuy2method_default", nullptr, {}, kYUY2, Probe::kMethodByte, 2},
    {"yuy2method_0", nullptr, {{"general", "yuy2method", "0"}}, kYUY2, Probe::kMethodByte, 0},
    {"yuy2method_1", nullptr, {{"general", "yuy2method", "1"}}, kYUY2, Probe::kMethodByte, 1},
    {"rgbmethod_default", nullptr, {}, kRGB24, Probe::kMethodByte, 65},
    {"rgbmethod_64", nullptr, {{"general", "rgbmethod", "64"}}, kRGB24, Probe::kMethodByte, 64},
    // -1 must read back signed: RGB24 is then coded as YUY2 with yuy2method's method.
    {"rgbmethod_convert",
     nullptr,
     {{"general", "rgbmethod", "-1"}},
     kRGB24,
     Probe::kBitDepthByte,
     16},
    {"rgbmethod_convert_yuy2method",
     nullptr,
     {{"general", "rgbmethod", "-1"}, {"general", "yuy2method", "1"}},
     kRGB24,
     Probe::kMethodByte,
     1},
    {"field_threshold_default", nullptr, {}, kYUY2_720x480, Probe::kInterlaceByte, 0x10},
    {"field_threshold_480",
     nullptr,
     {{"general", "field_threshold", "480"}},
     kYUY2_720x480,
     Probe::kInterlaceByte,
     0x20},
    {"full_size_buffer_default",
     nullptr,
     {},
     kYUY2_720x576,
     Probe::kCompressSize,
     kSize720x576YUY2},
    {"full_size_buffer_1",
     nullptr,
     {{"debug", "full_size_buffer", "1"}},
     kYUY2_720x576,
     Probe::kCompressSize,
     kFullSize720x576YUY2},
    {"rgboutput_default", nullptr, {}, kYUY2, Probe::kOutputBits, 16},
    {"rgboutput_1", nullptr, {{"debug", "rgboutput", "1"}}, kYUY2, Probe::kOutputBits, 24},
    {"enable_rgba_default", nullptr, {}, kRGB32, Probe::kCompressQuery, ICERR_BADFORMAT},
    {"enable_rgba_1",
     nullptr,
     {{"general", "enable_rgba", "1"}},
     kRGB32,
     Probe::kCompressQuery,
     ICERR_OK},
    {"ignore_topdown_default", nullptr, {}, kYUY2, Probe::kTopDownQuery, ICERR_BADFORMAT},
    {"ignore_topdown_1",
     nullptr,
     {{"debug", "ignore_topdown", "1"}},
     kYUY2,
     Probe::kTopDownQuery,
     ICERR_OK},
    // Under Wine without a display no console can be made; the log must not
    // get in the way of the answer.
    {"log_without_console",
     nullptr,
     {{"debug", "log", "1"}},
     kYUY2,
     Probe::kCompressQuery,
     ICERR_OK},

    {"premiere_rgb_output", "premiere.exe", {}, kYUY2, Probe::kOutputBits, 24},
    {"premiere_rgboutput_0",
     "premiere.exe",
     {{"debug", "rgboutput", "0"}},
     kYUY2,
     Probe::kOutputBits,
     16},
    {"premiere_no_rgba", "premiere.exe", {}, kRGB32, Probe::kCompressQuery, ICERR_BADFORMAT},
    {"afterfx_rgba", "AfterFX.EXE", {}, kRGB32, Probe::kCompressQuery, ICERR_OK},
    {"afterfx_enable_rgba_0",
     "afterfx.exe",
     {{"general", "enable_rgba", "0"}},
     kRGB32,
     Probe::kCompressQuery,
     ICERR_BADFORMAT},
    {"cctspt_topdown", "cctspt.exe", {}, kYUY2, Probe::kTopDownQuery, ICERR_OK},
    {"cctspt_yuy2_output", "cctspt.exe", {}, kYUY2, Probe::kOutputBits, 16},
};

long long Observe(Probe probe, const FrameFormat& frame) {
  icm_test::Codec codec;
  BITMAPINFOHEADER input = icm_test::FrameHeader(frame);
  switch (probe) {
    case Probe::kCompressSize: return ICCompressGetSize(codec.hic(), &input, nullptr);
    case Probe::kCompressQuery: return ICCompressQuery(codec.hic(), &input, nullptr);
    default: break;
  }

  std::vector<uint8_t> stream = icm_test::ProposedStream(codec, input);
  switch (probe) {
    case Probe::kMethodByte: return stream[icm_test::kMethodByte];
    case Probe::kBitDepthByte: return int8_t(stream[icm_test::kBitDepthByte]);
    case Probe::kInterlaceByte: return stream[icm_test::kInterlaceByte];
    case Probe::kOutputBits: {
      BITMAPINFOHEADER output = {};
      REQUIRE(ICDecompressGetFormat(codec.hic(), icm_test::AsHeader(stream), &output) == ICERR_OK);
      return output.biBitCount;
    }
    case Probe::kTopDownQuery: {
      BITMAPINFOHEADER output = icm_test::FrameHeader({BI_RGB, 24, frame.width, -frame.height});
      const LRESULT answer = ICDecompressQuery(codec.hic(), icm_test::AsHeader(stream), &output);
      // An accepted top-down request is served bottom-up.
      if (answer == ICERR_OK) CHECK_EQ(output.biHeight, frame.height);
      return answer;
    }
    default: REQUIRE(!"probe without a case"); return 0;
  }
}

void RunSettingCase(const SettingCase& c) {
  for (const Setting& s : c.settings) icm_test::WriteSetting(s);
  CHECK_EQ(Observe(c.probe, c.input), c.expected);
}

[[maybe_unused]] const bool kRegistered =
    wine_test::RegisterRows<SettingCase, RunSettingCase>(kSettingCases);

}  // namespace
