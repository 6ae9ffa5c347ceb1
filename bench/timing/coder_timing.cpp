// Frame coding speed of every method without a benchmark library, so that the
// same program runs natively and, built with MinGW, under Wine: the figures
// of the i686 and x86_64 builds of the coders set side by side.
//
//   orvx_coder_timing CORPUS_DIR [repetitions]
//
// For each 1920x1080 still of the corpus (or of a footage level, as its
// MANIFEST lists them) and each method: prediction and
// encoding, decoding and restoring, as the single-threaded frame path does them
// (two fields: the vertical predictors use a stride of two lines). Every frame
// must round-trip before it is timed. Prints per method the ratio (raw over
// compressed bytes) and the medians of encode and decode MB/s of raw frame,
// then the best repetitions (the steadier figure on a busy machine), with
// memcpy of the same frames as the baseline of the run. Native builds also
// time zstd -1 decode of the same raw frames and print decode speed as a
// multiple of it (the "x zstd" column: the median decode over zstd's median).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/coders.h"
#include "pixel/pixel_kernels.h"

#if ORVX_TIMING_ZSTD
#include <zstd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using coding::DefaultSet;

constexpr int kWidth = 1920, kHeight = 1080;

enum class Kind { kYUY2, kRGB24, kRGB32 };
enum class Predict { kLeft, kGradient, kMedian };

struct Method {
  const char* name;
  Kind kind;
  Predict predict;
  bool decorr;
  DefaultSet set;
  coding::DecodeLayout layout;
};

const Method kMethods[] = {
    {"yuy2_left", Kind::kYUY2, Predict::kLeft, false, DefaultSet::kYUY2Left,
     coding::DecodeLayout::kYUY2},
    {"yuy2_gradient", Kind::kYUY2, Predict::kGradient, false, DefaultSet::kYUY2Gradient,
     coding::DecodeLayout::kYUY2},
    {"yuy2_median", Kind::kYUY2, Predict::kMedian, false, DefaultSet::kYUY2Median,
     coding::DecodeLayout::kYUY2},
    {"rgb24_left_plain", Kind::kRGB24, Predict::kLeft, false, DefaultSet::kRGBLeftPlain,
     coding::DecodeLayout::kRGB24},
    {"rgb24_left", Kind::kRGB24, Predict::kLeft, true, DefaultSet::kRGBLeft,
     coding::DecodeLayout::kRGB24Decorr},
    {"rgb24_gradient", Kind::kRGB24, Predict::kGradient, true, DefaultSet::kRGBGradient,
     coding::DecodeLayout::kRGB24Decorr},
    {"rgb32_left_plain", Kind::kRGB32, Predict::kLeft, false, DefaultSet::kRGBLeftPlain,
     coding::DecodeLayout::kRGB32},
    {"rgb32_left", Kind::kRGB32, Predict::kLeft, true, DefaultSet::kRGBLeft,
     coding::DecodeLayout::kRGB32Decorr},
    {"rgb32_gradient", Kind::kRGB32, Predict::kGradient, true, DefaultSet::kRGBGradient,
     coding::DecodeLayout::kRGB32Decorr},
};

int PixelBytes(Kind k) { return k == Kind::kYUY2 ? 2 : k == Kind::kRGB24 ? 3 : 4; }
const char* Suffix(Kind k) {
  return k == Kind::kYUY2 ? "yuy2" : k == Kind::kRGB24 ? "rgb24" : "rgb32";
}

using coding::Decoder;
using coding::Encoder;

// The coders of the codec on this CPU and target.
Encoder EncoderFor(const Method& m) {
  const coding::Coders& c = coding::CodersFor(platform::ActiveCpuLevel());
  switch (m.kind) {
    case Kind::kYUY2: return m.predict == Predict::kMedian ? c.encode_yuy2 : c.encode_yuy2_left;
    case Kind::kRGB24: return m.decorr ? c.encode_rgb24_decorr : c.encode_rgb24;
    case Kind::kRGB32: return m.decorr ? c.encode_rgb32_decorr : c.encode_rgb32;
  }
  return nullptr;
}

Decoder DecoderFor(const Method& m) {
  const coding::Coders& c = coding::CodersFor(platform::ActiveCpuLevel());
  switch (m.kind) {
    case Kind::kYUY2: return m.predict == Predict::kMedian ? c.decode_yuy2 : c.decode_yuy2_left;
    case Kind::kRGB24: return m.decorr ? c.decode_rgb24_decorr : c.decode_rgb24;
    case Kind::kRGB32: return m.decorr ? c.decode_rgb32_decorr : c.decode_rgb32;
  }
  return nullptr;
}

bool ReadFile(const std::string& path, Bytes* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out->resize(size_t(n));
  const bool ok = n > 0 && std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The pictures of the 1920x1080 YUY2 stills a MANIFEST of dir lists (a level
// of bench/make_footage.sh); without one those of bench/make_corpus.sh.
std::vector<std::string> Pictures(const std::string& dir) {
  std::vector<std::string> names;
  Bytes manifest;
  if (ReadFile(dir + "/MANIFEST", &manifest)) {
    const std::string text(manifest.begin(), manifest.end());
    const std::string suffix = "_1920x1080.yuy2 ";
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t cut = line.find(suffix);
      if (line[0] != '#' && cut != std::string::npos &&
          line.find(" 1 ", cut) != std::string::npos) {
        names.push_back(line.substr(0, cut));
      }
      at = end + 1;
    }
  }
  if (names.empty()) names = {"ladybird", "storm", "raindrops", "wood"};
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvx_coder_timing CORPUS_DIR [repetitions]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::vector<std::string> photos = Pictures(dir);
  const size_t stride_lines = kHeight > 288 ? 2 : 1;
  static coding::EncodeTables enc;
  static coding::DecodeTables dec;
  std::printf("%-18s %7s %12s %12s %12s %12s %7s\n", "method", "ratio", "encode MB/s",
              "decode MB/s", "best enc", "best dec", "x zstd");
  bool memcpy_done[3] = {};
  double zstd_decode[3] = {};  // median MB/s of zstd -1 decode per layout, 0: not timed
  for (const Method& m : kMethods) {
    std::vector<Bytes> frames;
    for (const std::string& p : photos) {
      Bytes b;
      const std::string path = dir + "/" + p + "_1920x1080." + Suffix(m.kind);
      if (!ReadFile(path, &b) || b.size() != size_t(kWidth) * kHeight * PixelBytes(m.kind)) {
        std::fprintf(stderr,
                     "orvx_coder_timing: %s: missing or wrong size (bench/make_corpus.sh)\n",
                     path.c_str());
        return 1;
      }
      frames.push_back(std::move(b));
    }
    const size_t bytes = frames[0].size();
    const size_t stride = size_t(kWidth) * PixelBytes(m.kind) * stride_lines;
    const int kind = int(m.kind);
    if (!memcpy_done[kind]) {
      memcpy_done[kind] = true;
      Bytes dst(bytes);
      std::vector<double> t;
      for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        for (const Bytes& f : frames) std::memcpy(dst.data(), f.data(), bytes);
        t.push_back(Seconds(a, std::chrono::steady_clock::now()));
      }
      std::printf("%-18s %7s %12.0f %12s\n", (std::string("memcpy_") + Suffix(m.kind)).c_str(), "",
                  double(bytes * frames.size()) / Median(t) / 1e6, "");
#if ORVX_TIMING_ZSTD
      std::vector<Bytes> packed(frames.size(), Bytes(ZSTD_compressBound(bytes)));
      std::vector<size_t> packed_size(frames.size());
      ZSTD_DCtx* dctx = ZSTD_createDCtx();
      for (size_t i = 0; i < frames.size(); ++i) {
        packed_size[i] =
            ZSTD_compress(packed[i].data(), packed[i].size(), frames[i].data(), bytes, 1);
      }
      std::vector<double> tz;
      for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        for (size_t i = 0; i < frames.size(); ++i) {
          ZSTD_decompressDCtx(dctx, dst.data(), bytes, packed[i].data(), packed_size[i]);
        }
        tz.push_back(Seconds(a, std::chrono::steady_clock::now()));
      }
      ZSTD_freeDCtx(dctx);
      zstd_decode[kind] = double(bytes * frames.size()) / Median(tz) / 1e6;
      std::printf("%-18s %7s %12s %12.0f\n", (std::string("zstd1_") + Suffix(m.kind)).c_str(), "",
                  "", zstd_decode[kind]);
#endif
    }
    const TableSource src{coding::DefaultTableSet(m.set), 0};
    coding::BuildEncodeTables(src, enc);
    coding::BuildDecodeTables(src, dec, m.layout);
    const Encoder encode = EncoderFor(m);
    const Decoder decode = DecoderFor(m);
    const int symbols = m.kind == Kind::kRGB24 ? 3 : 4;
    const size_t groups = bytes / size_t(m.kind == Kind::kYUY2 ? 4 : PixelBytes(m.kind));
    const size_t room = coding::WorstCaseStreamBytes((groups - 1) * size_t(symbols), 26);
    Bytes scratch(bytes), out(bytes);
    const coding::ScratchArea area;
    std::vector<Bytes> streams(frames.size(), Bytes(room));
    std::vector<size_t> sizes(frames.size());
    auto compress = [&](size_t i) {
      const uint8_t* in = frames[i].data();
      if (m.predict == Predict::kGradient) {
        pixel::PredictGradient(in, scratch.data(), in + bytes, stride);
        in = scratch.data();
      } else if (m.predict == Predict::kMedian) {
        pixel::PredictMedianYUY2(in, scratch.data(), in + bytes, stride);
        in = scratch.data();
      }
      uint8_t* end =
          encode(enc, in, in + bytes, streams[i].data(), streams[i].data() + room, area.get());
      sizes[i] = end ? size_t(end - streams[i].data()) : 0;
    };
    auto decompress = [&](size_t i) {
      decode(dec, streams[i].data(), streams[i].data() + sizes[i], out.data(), out.data() + bytes,
             area.get());
      if (m.predict == Predict::kGradient)
        pixel::RestoreGradient(out.data(), out.data() + bytes, stride);
      if (m.predict == Predict::kMedian)
        pixel::RestoreMedianYUY2(out.data(), out.data() + bytes, stride);
    };
    size_t packed = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      compress(i);
      decompress(i);
      if (sizes[i] == 0 || out != frames[i]) {
        std::fprintf(stderr, "orvx_coder_timing: %s: frame %zu does not round-trip\n", m.name, i);
        return 1;
      }
      packed += sizes[i];
    }
    std::vector<double> te, td;
    for (int r = 0; r < reps; ++r) {
      auto a = std::chrono::steady_clock::now();
      for (size_t i = 0; i < frames.size(); ++i) compress(i);
      auto b = std::chrono::steady_clock::now();
      for (size_t i = 0; i < frames.size(); ++i) decompress(i);
      auto c = std::chrono::steady_clock::now();
      te.push_back(Seconds(a, b));
      td.push_back(Seconds(b, c));
    }
    const double raw = double(bytes * frames.size());
    std::printf("%-18s %7.2f %12.0f %12.0f %12.0f %12.0f", m.name, raw / double(packed),
                raw / Median(te) / 1e6, raw / Median(td) / 1e6, raw / Best(te) / 1e6,
                raw / Best(td) / 1e6);
    if (zstd_decode[kind] > 0) std::printf(" %7.2f", raw / Median(td) / 1e6 / zstd_decode[kind]);
    std::printf("\n");
  }
  return 0;
}
