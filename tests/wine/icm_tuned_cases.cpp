// Streams whose format record carries tables of their own, as orvx compress
// --tune writes them, through the compression manager: the host offers the
// record to ICCompressBegin, and a player that knows nothing of it decodes
// with whatever tables and interlace byte the record states. Every decoder
// and output format, whole frames and strips, with codes up to 31 bits, and
// the noisy-source proposal with a frame of noise.
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coding/code_tables.h"
#include "coding/table_tuning.h"
#include "tests/support/deep_code.h"
#include "pixel/pixel_kernels.h"
#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Bytes;
using icm_test::FirstDifference;
using icm_test::FrameFormat;
using icm_test::kFourCCYUY2;

namespace {

const pixel::PixelKernels& Reference() {
  static const pixel::PixelKernels k = pixel::KernelsFor(platform::CpuLevel::kScalar);
  return k;
}

// The symbols the codec codes for `frame` with `method`, counted per table
// as the frame path predicts them (whole frames; strips differ only at their
// starts).
coding::SymbolCounts CountFrame(const BITMAPINFOHEADER& in, int method, bool fields,
                                const Bytes& frame) {
  const bool yuy2 = in.biCompression == kFourCCYUY2;
  const size_t row = size_t(in.biWidth) * (in.biBitCount / 8);
  const size_t stride = fields ? 2 * row : row;
  const uint8_t* src = frame.data();
  const uint8_t* end = src + frame.size();
  Bytes predicted(frame.size() + 8);
  coding::SymbolCounts counts{};
  using coding::EncoderKind;
  if (yuy2 && method == 2) {
    Reference().predict_median_yuy2(src, predicted.data(), end, stride);
    coding::CountSymbols(EncoderKind::kYUY2, predicted.data(), predicted.data() + frame.size(),
                         counts);
    return counts;
  }
  if (method == 1 || method == 65) {
    Reference().predict_gradient(src, predicted.data(), end, stride);
    src = predicted.data();
    end = src + frame.size();
  }
  const EncoderKind kind = yuy2 ? EncoderKind::kYUY2Left
                           : in.biBitCount == 32
                               ? (method ? EncoderKind::kRGB32Decorr : EncoderKind::kRGB32)
                               : (method ? EncoderKind::kRGB24Decorr : EncoderKind::kRGB24);
  coding::CountSymbols(kind, src, end, counts);
  return counts;
}

// The proposal's header and parameter bytes, then the three TableStrings
// and 1 to 4 zero bytes.
Bytes RecordWith(const Bytes& proposal, uint8_t interlace, const uint8_t lengths[3][256]) {
  Bytes record(proposal.begin(), proposal.begin() + 44);
  record[icm_test::kInterlaceByte] = interlace;
  for (int t = 0; t < 3; ++t) {
    uint8_t text[coding::kMaxTableStringBytes];
    const size_t n = coding::WriteTableString(lengths[t], text);
    record.insert(record.end(), text, text + n);
  }
  record.resize(44 + ((record.size() - 44 + 4) & ~size_t(3)), 0);
  const DWORD size = DWORD(record.size());
  std::memcpy(record.data(), &size, 4);
  return record;
}

// The default set a method's noisy-source set stands beside.
coding::DefaultSet NoisySetFor(bool rgb, int method) {
  using coding::DefaultSet;
  if (rgb) {
    return method == 0    ? DefaultSet::kRGBLeftPlain
           : method == 64 ? DefaultSet::kRGBLeft
                          : DefaultSet::kRGBGradient;
  }
  return method == 0   ? DefaultSet::kYUY2Left
         : method == 1 ? DefaultSet::kYUY2Gradient
                       : DefaultSet::kYUY2Median;
}

struct Output {
  DWORD compression;
  WORD bits;
};

// What a decoder must give for `frame` in `out`.
Bytes Expected(const BITMAPINFOHEADER& in, const Bytes& frame, const Output& out) {
  const size_t pixels = size_t(in.biWidth) * size_t(in.biHeight);
  if (in.biCompression == kFourCCYUY2) {
    if (out.bits == 16) return frame;
    Bytes rgb(pixels * out.bits / 8);
    (out.bits == 32 ? Reference().convert_yuy2_to_rgb32 : Reference().convert_yuy2_to_rgb24)(
        frame.data(), rgb.data(), frame.data() + frame.size(), size_t(in.biWidth) * 2);
    return rgb;
  }
  if (in.biBitCount == 24 && out.bits == 32) {
    Bytes rgba(pixels * 4, 0);
    for (size_t i = 0; i < pixels; ++i) std::memcpy(&rgba[4 * i], &frame[3 * i], 3);
    return rgba;
  }
  return frame;
}

struct TunedCase {
  const char* name;
  const char* exe;  // null: the host under its own name
  FrameFormat input;
  const char* method;
  std::vector<Output> outputs;
};

void RunTuned(const TunedCase& c) {
  const BITMAPINFOHEADER in = icm_test::FrameHeader(c.input);
  const int method = std::atoi(c.method);
  const bool rgb = in.biCompression == BI_RGB;
  // fitted: tables fitted to the frame; deep: codes of up to 31 bits;
  // noisy: the proposal under general/noisy_source as it is, with a frame
  // of uniform noise in the room the codec announces for it.
  for (const char* mode : {"fitted", "deep", "noisy"}) {
    const bool deep = std::strcmp(mode, "deep") == 0;
    const bool noisy = std::strcmp(mode, "noisy") == 0;
    for (bool strips : {false, true}) {
      // Strips start again with left prediction, which the deep code
      // prices at up to 31 bits: they would not fit a strip's room.
      if (deep && strips) continue;
      for (bool fields : {false, true}) {
        wine_test::ScopedTrace trace(std::string(mode) + (strips ? " strips" : " whole") +
                                     (fields ? " fields" : " progressive"));
        icm_test::RemoveSettings();
        icm_test::WriteSetting({"general", rgb ? "rgbmethod" : "yuy2method", c.method});
        if (in.biBitCount == 32) icm_test::WriteSetting({"general", "enable_rgba", "1"});
        if (strips) icm_test::WriteSetting({"general", "multi_mode", "1"});
        if (noisy) icm_test::WriteSetting({"general", "noisy_source", "1"});
        Bytes frame = icm_test::MakeFrame(in, 7);
        // deep: a few bytes of noise, rare residuals coded with the longest
        // codes; noisy: every byte.
        const size_t first = noisy ? 0 : frame.size() / 2;
        const size_t last = noisy ? frame.size() : deep ? first + 48 : first;
        uint32_t noise = 99;
        for (size_t i = first; i < last; ++i) {
          noise = noise * 1664525u + 1013904223u;
          frame[i] = uint8_t(noise >> 24);
        }
        const coding::SymbolCounts counts = CountFrame(in, method, fields, frame);
        uint8_t lengths[3][256];
        if (deep) {
          REQUIRE(DeepLengths(counts, lengths));
        } else {
          coding::BuildStreamLengths(counts, lengths);
        }
        Bytes packed;
        Bytes record;
        {
          icm_test::Codec compressor(ICMODE_COMPRESS);
          BITMAPINFOHEADER input = in;
          const Bytes proposal = icm_test::ProposedStream(compressor, input);
          if (noisy) {
            const coding::DefaultSet set = NoisySetFor(rgb, method);
            REQUIRE(proposal.size() > 44 + coding::NoisyTableSetLength(set));
            CHECK(std::memcmp(proposal.data() + 44, coding::NoisyTableSet(set),
                              coding::NoisyTableSetLength(set) + 1) == 0);
            record = proposal;
            record[icm_test::kInterlaceByte] = fields ? 0x10 : 0x20;
          } else {
            record = RecordWith(proposal, fields ? 0x10 : 0x20, lengths);
          }
          auto* header = icm_test::AsHeader(record);
          REQUIRE(ICCompressQuery(compressor.hic(), &input, header) == ICERR_OK);
          const DWORD room = ICCompressGetSize(compressor.hic(), &input, header);
          REQUIRE(ICCompressBegin(compressor.hic(), &input, header) == ICERR_OK);
          packed.assign(room, 0);
          DWORD ckid = 0, flags = 0;
          REQUIRE(
              LONG(ICCompress(compressor.hic(), ICCOMPRESS_KEYFRAME, header, packed.data(), &input,
                              frame.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr)) == ICERR_OK);
          packed.resize(header->biSizeImage);
          ICCompressEnd(compressor.hic());
        }
        // The player: default settings, a record it has never seen.
        icm_test::RemoveSettings();
        for (const Output& o : c.outputs) {
          wine_test::ScopedTrace output_trace("output " + std::to_string(o.bits) + " bits");
          icm_test::Codec decompressor(ICMODE_DECOMPRESS);
          BITMAPINFOHEADER out =
              icm_test::FrameHeader({o.compression, o.bits, in.biWidth, in.biHeight});
          auto* header = icm_test::AsHeader(record);
          header->biSizeImage = DWORD(packed.size());
          REQUIRE(ICDecompressBegin(decompressor.hic(), header, &out) == ICERR_OK);
          Bytes decoded(out.biSizeImage, 0xEE);
          CHECK_EQ(LONG(ICDecompress(decompressor.hic(), 0, header, packed.data(), &out,
                                     decoded.data())),
                   ICERR_OK);
          CHECK_EQ(FirstDifference(decoded, Expected(in, frame, o)), -1);
          ICDecompressEnd(decompressor.hic());
        }
      }
    }
  }
}

const std::vector<Output> kYUVOutputs = {{kFourCCYUY2, 16}, {BI_RGB, 24}, {BI_RGB, 32}};
const std::vector<Output> kRGB24Outputs = {{BI_RGB, 24}, {BI_RGB, 32}};
const std::vector<Output> kRGB32Outputs = {{BI_RGB, 32}};

// Widths keep RGB rows a multiple of 4 bytes, so packed rows are DIB rows.
const TunedCase kTunedCases[] = {
    {"tuned_yuy2_left", nullptr, {kFourCCYUY2, 16, 64, 48}, "0", kYUVOutputs},
    {"tuned_yuy2_gradient", nullptr, {kFourCCYUY2, 16, 64, 48}, "1", kYUVOutputs},
    {"tuned_yuy2_median", nullptr, {kFourCCYUY2, 16, 64, 48}, "2", kYUVOutputs},
    {"tuned_rgb24_plain", nullptr, {BI_RGB, 24, 64, 48}, "0", kRGB24Outputs},
    {"tuned_rgb24_left", nullptr, {BI_RGB, 24, 64, 48}, "64", kRGB24Outputs},
    {"tuned_rgb24_gradient", nullptr, {BI_RGB, 24, 64, 48}, "65", kRGB24Outputs},
    {"tuned_rgb32_plain", nullptr, {BI_RGB, 32, 64, 48}, "0", kRGB32Outputs},
    {"tuned_rgb32_gradient", nullptr, {BI_RGB, 32, 64, 48}, "65", kRGB32Outputs},
};

[[maybe_unused]] const bool kRegistered = wine_test::RegisterRows<TunedCase, RunTuned>(kTunedCases);

}  // namespace
