// Where a frame's coding time goes, pass by pass, without a benchmark library
// (so that it runs natively and, built with MinGW, under Wine).
//
//   orvx_pass_timing CORPUS_DIR [repetitions] [rows|fields] [sse2|scalar]
//
// For the 1920x1080 stills of CORPUS_DIR (a level of bench/make_footage.sh or
// the corpus of bench/make_corpus.sh) and the methods with pixel passes
// around the coder, times each pass alone on one thread:
//   decode    the entropy decoder into a frame
//   restore   the inverse prediction of that decoder's output, in place
//   to_rgb32  the conversion of the restored YUY2 frame to RGB32 (and RGB24)
//   chain     decode, restore and conversion one after the other, as the
//             single-threaded frame path runs them
//   predict   the prediction pass into a residual frame
//   encode    the encoder over that residual frame
//   codec     the codec's own encode (formed or fused where there is one)
// The stride is two lines (fields), as the codec codes 1080-line frames by
// default; "rows" takes one line. A last argument caps the CPU level. Each figure is MB/s of raw
// frame, the median of the repetitions, with memcpy of the same frames in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/coders.h"
#include "pixel/pixel_kernels.h"
#include "read_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;

// The names of the 1920x1080 stills (one frame) the MANIFEST of dir lists.
std::vector<std::string> Pictures(const std::string& dir) {
  std::vector<std::string> names;
  Bytes manifest;
  if (timing::ReadFile(dir + "/MANIFEST", &manifest)) {
    const std::string text(manifest.begin(), manifest.end());
    const std::string suffix = "_1920x1080.yuy2 ";
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t cut = line.find(suffix);
      if (!line.empty() && line[0] != '#' && cut != std::string::npos &&
          line.find(" 1 ", cut) != std::string::npos) {
        names.push_back(line.substr(0, cut));
      }
      at = end + 1;
    }
  }
  if (names.empty()) names = {"ladybird", "storm", "raindrops", "wood"};
  return names;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median over the repetitions of the summed time of `pass` on every frame;
// `prepare` runs before each frame's pass, outside the timed part.
double Time(int reps, size_t frames, const std::function<void(size_t)>& prepare,
            const std::function<void(size_t)>& pass) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
      if (prepare) prepare(i);
      const auto a = Clock::now();
      pass(i);
      sum += std::chrono::duration<double>(Clock::now() - a).count();
    }
    t.push_back(sum);
  }
  return Median(t);
}

enum class Kind { kYUY2, kRGB24, kRGB32 };

struct Case {
  const char* name;
  Kind kind;
  bool median;
  coding::DefaultSet set;
  coding::DecodeLayout layout;
};

const Case kCases[] = {
    {"yuy2_gradient", Kind::kYUY2, false, coding::DefaultSet::kYUY2Gradient,
     coding::DecodeLayout::kYUY2},
    {"yuy2_median", Kind::kYUY2, true, coding::DefaultSet::kYUY2Median,
     coding::DecodeLayout::kYUY2},
    {"rgb24_gradient", Kind::kRGB24, false, coding::DefaultSet::kRGBGradient,
     coding::DecodeLayout::kRGB24Decorr},
    {"rgb32_gradient", Kind::kRGB32, false, coding::DefaultSet::kRGBGradient,
     coding::DecodeLayout::kRGB32Decorr},
};

int PixelBytes(Kind k) { return k == Kind::kYUY2 ? 2 : k == Kind::kRGB24 ? 3 : 4; }
const char* Suffix(Kind k) {
  return k == Kind::kYUY2 ? "yuy2" : k == Kind::kRGB24 ? "rgb24" : "rgb32";
}

void FormMedian(const coding::ResidualForm& f, size_t from, size_t to, uint8_t* out) {
  pixel::PredictMedianRange(f.src, f.size, from, to, f.stride, false, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: orvx_pass_timing CORPUS_DIR [repetitions] [rows|fields] [sse2|scalar]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const size_t stride_lines = argc > 3 && std::strcmp(argv[3], "rows") == 0 ? 1 : 2;
  if (argc > 4) {
    platform::SetCpuLevelCap(std::strcmp(argv[4], "sse2") == 0 ? platform::CpuLevel::kSSE2
                                                               : platform::CpuLevel::kScalar);
  }
  const std::vector<std::string> pictures = Pictures(dir);
  const coding::Coders& c = coding::CodersFor(platform::ActiveCpuLevel());
  const pixel::PixelKernels& k = pixel::ActiveKernels();
  static coding::EncodeTables enc;
  static coding::DecodeTables dec;
  const coding::ScratchArea area;
  std::printf("coders %s, stride %zu lines, %zu pictures, MB/s of raw frame (median of %d)\n",
              c.name, stride_lines, pictures.size(), reps);
  std::printf("%-15s %7s %7s %7s %7s %7s %7s | %7s %7s %7s %7s\n", "case", "memcpy", "decode",
              "restore", "to_rgb", "chain", "chain_r", "predict", "encode", "p+e", "codec");
  for (const Case& m : kCases) {
    std::vector<Bytes> frames;
    for (const std::string& p : pictures) {
      Bytes b;
      const std::string path = dir + "/" + p + "_1920x1080." + Suffix(m.kind);
      if (!timing::ReadFile(path, &b) || b.size() != size_t(kWidth) * kHeight * PixelBytes(m.kind)) {
        std::fprintf(stderr, "orvx_pass_timing: %s: missing or wrong size\n", path.c_str());
        return 1;
      }
      frames.push_back(std::move(b));
    }
    const size_t n = frames.size();
    const size_t bytes = frames[0].size();
    const size_t row = size_t(kWidth) * PixelBytes(m.kind);
    const size_t stride = row * stride_lines;
    const TableSource src{coding::DefaultTableSet(m.set), 0};
    coding::BuildEncodeTables(src, enc);
    coding::BuildDecodeTables(src, dec, m.layout);

    const bool yuy2 = m.kind == Kind::kYUY2;
    const coding::Encoder encode =
        yuy2 ? (m.median ? c.encode_yuy2 : c.encode_yuy2_left)
             : (m.kind == Kind::kRGB24 ? c.encode_rgb24_decorr : c.encode_rgb32_decorr);
    const coding::Decoder decode =
        yuy2 ? (m.median ? c.decode_yuy2 : c.decode_yuy2_left)
             : (m.kind == Kind::kRGB24 ? c.decode_rgb24_decorr : c.decode_rgb32_decorr);
    auto predict = [&](const uint8_t* in, uint8_t* out) {
      if (m.median) {
        k.predict_median_yuy2(in, out, in + bytes, stride);
      } else {
        k.predict_gradient(in, out, in + bytes, stride);
      }
    };
    auto restore = [&](uint8_t* p) {
      if (m.median) {
        k.restore_median_yuy2(p, p + bytes, stride);
      } else {
        k.restore_gradient(p, p + bytes, stride);
      }
    };
    const int symbols = m.kind == Kind::kRGB24 ? 3 : 4;
    const size_t groups = bytes / size_t(yuy2 ? 4 : PixelBytes(m.kind));
    const size_t room = coding::WorstCaseStreamBytes((groups - 1) * size_t(symbols), 26);

    std::vector<Bytes> residuals(n, Bytes(bytes)), streams(n, Bytes(room));
    std::vector<size_t> sizes(n);
    Bytes out(bytes), rgb(size_t(kWidth) * kHeight * 4), scratch(bytes);
    for (size_t i = 0; i < n; ++i) {
      predict(frames[i].data(), residuals[i].data());
      uint8_t* end = encode(enc, residuals[i].data(), residuals[i].data() + bytes,
                            streams[i].data(), streams[i].data() + room, area.get());
      if (!end) return 1;
      sizes[i] = size_t(end - streams[i].data());
      decode(dec, streams[i].data(), streams[i].data() + sizes[i], out.data(), out.data() + bytes,
             area.get());
      if (out != residuals[i]) {
        std::fprintf(stderr, "orvx_pass_timing: %s: frame %zu does not decode\n", m.name, i);
        return 1;
      }
      restore(out.data());
      if (out != frames[i]) {
        std::fprintf(stderr, "orvx_pass_timing: %s: frame %zu does not restore\n", m.name, i);
        return 1;
      }
    }
    const double raw = double(bytes * n) / 1e6;
    const double t_memcpy =
        Time(reps, n, nullptr, [&](size_t i) { std::memcpy(out.data(), frames[i].data(), bytes); });
    auto run_decode = [&](size_t i) {
      decode(dec, streams[i].data(), streams[i].data() + sizes[i], out.data(), out.data() + bytes,
             area.get());
    };
    const double t_decode = Time(reps, n, nullptr, run_decode);
    const double t_restore = Time(
        reps, n, [&](size_t i) { std::memcpy(out.data(), residuals[i].data(), bytes); },
        [&](size_t) { restore(out.data()); });
    double t_rgb = 0, t_chain_rgb = 0;
    if (yuy2) {
      t_rgb = Time(
          reps, n, [&](size_t i) { std::memcpy(out.data(), frames[i].data(), bytes); },
          [&](size_t) {
            k.convert_yuy2_to_rgb32(out.data(), rgb.data(), out.data() + bytes, row);
          });
      t_chain_rgb = Time(reps, n, nullptr, [&](size_t i) {
        run_decode(i);
        restore(out.data());
        k.convert_yuy2_to_rgb32(out.data(), rgb.data(), out.data() + bytes, row);
      });
    }
    const double t_chain = Time(reps, n, nullptr, [&](size_t i) {
      run_decode(i);
      restore(out.data());
    });
    const double t_predict =
        Time(reps, n, nullptr, [&](size_t i) { predict(frames[i].data(), scratch.data()); });
    const double t_encode = Time(reps, n, nullptr, [&](size_t i) {
      encode(enc, residuals[i].data(), residuals[i].data() + bytes, streams[i].data(),
             streams[i].data() + room, area.get());
    });
    const double t_pe = Time(reps, n, nullptr, [&](size_t i) {
      predict(frames[i].data(), scratch.data());
      encode(enc, scratch.data(), scratch.data() + bytes, streams[i].data(),
             streams[i].data() + room, area.get());
    });
    // The codec's encode: median residuals formed as the coder reaches them,
    // RGB gradient fused where the CPU has it, YUY2 gradient as predict+encode.
    const double t_codec = Time(reps, n, nullptr, [&](size_t i) {
      const uint8_t* in = frames[i].data();
      if (m.median) {
        const coding::ResidualForm f = {FormMedian, in, bytes, stride};
        c.encode_yuy2_formed(enc, f, streams[i].data(), streams[i].data() + room, area.get());
      } else if (!yuy2 && c.encode_rgb_fused) {
        c.encode_rgb_fused(m.kind == Kind::kRGB24 ? coding::RGBCoder::kRGB24Decorr
                                                  : coding::RGBCoder::kRGB32Decorr,
                           enc, in, in + bytes, stride, streams[i].data(), streams[i].data() + room,
                           area.get());
      } else {
        predict(in, scratch.data());
        encode(enc, scratch.data(), scratch.data() + bytes, streams[i].data(),
               streams[i].data() + room, area.get());
      }
    });
    auto rate = [&](double t) { return t > 0 ? raw / t : 0.0; };
    std::printf("%-15s %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f | %7.0f %7.0f %7.0f %7.0f\n", m.name,
                rate(t_memcpy), rate(t_decode), rate(t_restore), rate(t_rgb), rate(t_chain),
                rate(t_chain_rgb), rate(t_predict), rate(t_encode), rate(t_pe), rate(t_codec));
    std::printf("%-15s %7s %6.0f%% %6.0f%% %6.0f%% %7s %7s | %6.0f%% %6.0f%%\n", "  share", "",
                100 * t_decode / (t_decode + t_restore + t_rgb),
                100 * t_restore / (t_decode + t_restore + t_rgb),
                100 * t_rgb / (t_decode + t_restore + t_rgb), "", "",
                100 * t_predict / (t_predict + t_encode), 100 * t_encode / (t_predict + t_encode));
  }
  return 0;
}
