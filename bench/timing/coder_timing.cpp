// Frame coding speed of every method without a benchmark library, so that the
// same program runs natively and, built with MinGW, under Wine: the figures
// of the i686 and x86_64 builds of the coders set side by side.
//
//   orvx_coder_timing [--noisy] [--forms] [--level=sse2|scalar] CORPUS_DIR [repetitions] [WxH]
//
// For every size of single-frame still the MANIFEST of CORPUS_DIR lists (the
// corpus of bench/make_corpus.sh or a level of bench/make_footage.sh), or only
// WxH, and each method: prediction and encoding, decoding and restoring, as
// the single-threaded frame path does them (two fields above 288 lines: the
// vertical predictors use a stride of two lines). Every frame must round-trip
// before it is timed. Prints per size a line "== WxH: N stills, ... ==", then
// per method the ratio (raw over compressed bytes) and the medians of encode
// and decode MB/s of raw frame, then the best repetitions (the steadier
// figure on a busy machine), with memcpy of the same frames as the baseline
// of the run. Native builds also time zstd -1 encode and decode of the same
// raw frames and print decode and encode speed as multiples of them (the
// "dec x zstd" and "enc x zstd" columns: the codec's median over zstd's).
//
// --noisy codes with the driver's table sets for noisy sources instead of the
// default ones. --forms times the decoder call alone (no restore) three ways
// on the same streams, in turn within each repetition: as chosen, on the run
// tables and on the one-symbol tables (forced through DecodeTables::made_for;
// "-" where a stream has too few bits a symbol for that to take), and prints
// how far the streams' bits a symbol lie above what the tables were made for
// (sixteenths of a bit, the unit of the decoder's margin). --level caps the
// CPU level of the coders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/coders.h"
#include "pixel/pixel_kernels.h"
#include "platform/cpu.h"
#include "read_file.h"

#if ORVX_TIMING_ZSTD
#include <zstd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using coding::DefaultSet;

// The values 0 to 2 also index memcpy_done in main, so a new kind needs a larger array there,
// besides cases in PixelBytes, Suffix and the two coder selectors.
enum class Kind { kYUY2, kRGB24, kRGB32 };
enum class Predict { kLeft, kGradient, kMedian };

// One row of the results. The fields must agree with each other: the layout has to name the symbol
// order of the decoder that kind and decorr select, or decoding leaves its fastest path.
struct Method {
  const char* name;
  Kind kind;
  Predict predict;
  // Picks the coders that send G first, then B - G and R - G, in place of plain B, G, R.
  bool decorr;
  DefaultSet set;
  coding::DecodeLayout layout;
};

// Median appears with YUY2 rows only, because main runs the YUY2 median kernels for it whatever
// the kind. RGB24 and RGB32 rows share table sets, as alpha is coded with table 3 like R.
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

// YUY2 averages 2 bytes per pixel: a pair takes 4 bytes, Y0 U Y1 V, sharing its U and V.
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

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: of 4 times, the third smallest. The vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// "_WxH.suffix", the end of a file name of the corpora.
std::string SizeTail(int width, int height, const char* suffix) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "_%dx%d.%s", width, height, suffix);
  return tail;
}

// The single-frame stills of one size.
struct StillSize {
  int width = 0, height = 0;
  std::vector<std::string> names;  // file names up to "_WxH."
};

// The sizes of the YUY2 stills (one frame) the MANIFEST of dir lists, in the
// order of their first file; every still is read in all three layouts.
bool StillSizes(const std::string& dir, std::vector<StillSize>* sizes) {
  Bytes manifest;
  if (!timing::ReadFile(dir + "/MANIFEST", &manifest)) return false;
  std::istringstream text(std::string(manifest.begin(), manifest.end()));
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, kind;
    int width = 0, height = 0, frames = 0;
    if (!(fields >> file >> kind >> width >> height >> frames)) continue;
    const std::string tail = SizeTail(width, height, "yuy2");
    if (kind != "yuy2" || frames != 1 || width <= 0 || height <= 0 || file.size() <= tail.size() ||
        file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
      continue;
    }
    auto it = std::find_if(sizes->begin(), sizes->end(), [&](const StillSize& z) {
      return z.width == width && z.height == height;
    });
    if (it == sizes->end()) it = sizes->insert(sizes->end(), StillSize{width, height, {}});
    it->names.push_back(file.substr(0, file.size() - tail.size()));
  }
  return true;
}

double MBps(size_t bytes, double seconds) { return double(bytes) / seconds / 1e6; }

// Times every method on the stills of one size; false when a file is
// missing or a frame does not round-trip.
struct Options {
  int reps = 7;
  bool noisy = false;  // the table sets for noisy sources
  bool forms = false;  // decode timed per form of lookup
};

// The median decode seconds of the decoder call over all streams, as chosen
// ([0]), on the run tables ([1]) and on the one-symbol tables ([2], 0 when
// not every stream can be made to take them), in turn within a repetition.
// False when a form does not give the frames back.
template <class Decompress>
bool TimeForms(coding::DecodeTables& dec, size_t frames, size_t groups, int symbols, int reps,
               const std::vector<size_t>& sizes, Decompress decompress, double seconds[3],
               double* excess16) {
  const uint16_t made_for = dec.made_for;
  // made_for 0: the one-symbol tables for every stream whose bits a symbol
  // exceed the margin alone, which all streams must for the form to be timed.
  bool direct = made_for != 0xFFFF;
  double bits16 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double b = double(sizes[i] - 4) * 8 * 16 / double((groups - 1) * size_t(symbols));
    bits16 += b / double(frames);
    direct = direct && b >= 53;
  }
  *excess16 = made_for == 0xFFFF ? -1 : bits16 - made_for;
  const uint16_t form_made_for[3] = {made_for, 0xFFFF, 0};
  const int forms = direct ? 3 : 2;
  for (int f = 1; f < forms; ++f) {
    dec.made_for = form_made_for[f];
    for (size_t i = 0; i < frames; ++i) {
      if (!decompress(i, true)) {
        dec.made_for = made_for;
        return false;
      }
    }
  }
  std::vector<double> t[3];
  for (int r = 0; r < reps; ++r) {
    for (int k = 0; k < forms; ++k) {
      const int f = (r + k) % forms;
      dec.made_for = form_made_for[f];
      const auto a = std::chrono::steady_clock::now();
      for (size_t i = 0; i < frames; ++i) decompress(i, false);
      t[f].push_back(Seconds(a, std::chrono::steady_clock::now()));
    }
  }
  dec.made_for = made_for;
  for (int f = 0; f < 3; ++f) seconds[f] = f < forms ? Median(t[f]) : 0;
  return true;
}

bool TimeSize(const std::string& dir, const StillSize& size, const Options& o) {
  const int reps = o.reps;
  const int width = size.width, height = size.height;
  const size_t stride_lines = height > 288 ? 2 : 1;
  static coding::EncodeTables enc;
  static coding::DecodeTables dec;
  std::printf("== %dx%d: %zu stills, %s, %s ==\n", width, height, size.names.size(),
              stride_lines == 2 ? "two fields" : "rows",
              platform::CpuLevelName(platform::ActiveCpuLevel()));
  if (o.forms) {
    std::printf("%-18s %7s %9s %12s %12s %12s %9s\n", "method", "ratio", "above/16",
                "chosen MB/s", "runs MB/s", "direct MB/s", "direct/run");
  } else {
    std::printf("%-18s %7s %12s %12s %12s %12s %10s %10s\n", "method", "ratio", "encode MB/s",
                "decode MB/s", "best enc", "best dec", "dec x zstd", "enc x zstd");
  }
  bool memcpy_done[3] = {};
  double zstd_decode[3] = {}, zstd_encode[3] = {};  // median MB/s of zstd -1 per layout, 0: not timed
  for (const Method& m : kMethods) {
    std::vector<Bytes> frames;
    const std::string tail = SizeTail(width, height, Suffix(m.kind));
    for (const std::string& p : size.names) {
      Bytes b;
      const std::string path = dir + "/" + p + tail;
      if (!timing::ReadFile(path, &b) || b.size() != size_t(width) * height * PixelBytes(m.kind)) {
        std::fprintf(stderr, "orvx_coder_timing: %s: missing or wrong size\n", path.c_str());
        return false;
      }
      frames.push_back(std::move(b));
    }
    const size_t bytes = frames[0].size();
    const size_t raw = bytes * frames.size();
    const size_t stride = size_t(width) * PixelBytes(m.kind) * stride_lines;
    const int kind = int(m.kind);
    if (!memcpy_done[kind] && !o.forms) {
      memcpy_done[kind] = true;
      Bytes dst(bytes);
      std::vector<double> t;
      for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        for (const Bytes& f : frames) std::memcpy(dst.data(), f.data(), bytes);
        t.push_back(Seconds(a, std::chrono::steady_clock::now()));
      }
      std::printf("%-18s %7s %12.0f %12s\n", (std::string("memcpy_") + Suffix(m.kind)).c_str(), "",
                  MBps(raw, Median(t)), "");
#if ORVX_TIMING_ZSTD
      const size_t bound = ZSTD_compressBound(bytes);
      std::vector<Bytes> packed(frames.size(), Bytes(bound));
      std::vector<size_t> packed_size(frames.size());
      ZSTD_CCtx* cctx = ZSTD_createCCtx();
      ZSTD_DCtx* dctx = ZSTD_createDCtx();
      std::vector<double> tc, tz;
      for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        for (size_t i = 0; i < frames.size(); ++i) {
          packed_size[i] =
              ZSTD_compressCCtx(cctx, packed[i].data(), bound, frames[i].data(), bytes, 1);
        }
        const auto b = std::chrono::steady_clock::now();
        for (size_t i = 0; i < frames.size(); ++i) {
          ZSTD_decompressDCtx(dctx, dst.data(), bytes, packed[i].data(), packed_size[i]);
        }
        tc.push_back(Seconds(a, b));
        tz.push_back(Seconds(b, std::chrono::steady_clock::now()));
      }
      ZSTD_freeCCtx(cctx);
      ZSTD_freeDCtx(dctx);
      zstd_encode[kind] = MBps(raw, Median(tc));
      zstd_decode[kind] = MBps(raw, Median(tz));
      std::printf("%-18s %7s %12.0f %12.0f\n", (std::string("zstd1_") + Suffix(m.kind)).c_str(), "",
                  zstd_encode[kind], zstd_decode[kind]);
#endif
    }
    const TableSource src{o.noisy ? coding::NoisyTableSet(m.set) : coding::DefaultTableSet(m.set),
                          0};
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
        std::fprintf(stderr, "orvx_coder_timing: %s: frame %zu of %dx%d does not round-trip\n",
                     m.name, i, width, height);
        return false;
      }
      packed += sizes[i];
    }
    if (o.forms) {
      // The decoder call alone; checked means restored and compared too.
      auto decode_only = [&](size_t i, bool checked) {
        decode(dec, streams[i].data(), streams[i].data() + sizes[i], out.data(),
               out.data() + bytes, area.get());
        if (!checked) return true;
        if (m.predict == Predict::kGradient)
          pixel::RestoreGradient(out.data(), out.data() + bytes, stride);
        if (m.predict == Predict::kMedian)
          pixel::RestoreMedianYUY2(out.data(), out.data() + bytes, stride);
        return out == frames[i];
      };
      double seconds[3], excess16;
      if (!TimeForms(dec, frames.size(), groups, symbols, reps, sizes, decode_only, seconds,
                     &excess16)) {
        std::fprintf(stderr, "orvx_coder_timing: %s: a form does not give the frames back\n",
                     m.name);
        return false;
      }
      std::printf("%-18s %7.2f %9.1f %12.0f %12.0f", m.name, double(raw) / double(packed),
                  excess16, MBps(raw, seconds[0]), MBps(raw, seconds[1]));
      if (seconds[2] > 0) {
        std::printf(" %12.0f %9.3f\n", MBps(raw, seconds[2]), seconds[1] / seconds[2]);
      } else {
        std::printf(" %12s %9s\n", "-", "-");
      }
      continue;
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
    const double encode_mbps = MBps(raw, Median(te)), decode_mbps = MBps(raw, Median(td));
    std::printf("%-18s %7.2f %12.0f %12.0f %12.0f %12.0f", m.name, double(raw) / double(packed),
                encode_mbps, decode_mbps, MBps(raw, Best(te)), MBps(raw, Best(td)));
    if (zstd_decode[kind] > 0) {
      std::printf(" %10.2f %10.2f", decode_mbps / zstd_decode[kind],
                  encode_mbps / zstd_encode[kind]);
    }
    std::printf("\n");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--noisy") == 0) {
      o.noisy = true;
    } else if (std::strcmp(argv[i], "--forms") == 0) {
      o.forms = true;
    } else if (std::strcmp(argv[i], "--level=sse2") == 0) {
      platform::SetCpuLevelCap(platform::CpuLevel::kSSE2);
    } else if (std::strcmp(argv[i], "--level=scalar") == 0) {
      platform::SetCpuLevelCap(platform::CpuLevel::kScalar);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty() || args.size() > 3 || args[0][0] == '-') {
    std::fprintf(stderr,
                 "usage: orvx_coder_timing [--noisy] [--forms] [--level=sse2|scalar] CORPUS_DIR "
                 "[repetitions] [WxH]\n");
    return 2;
  }
  const std::string dir = args[0];
  if (args.size() > 1) o.reps = std::max(1, std::atoi(args[1]));
  int only_width = 0, only_height = 0;
  if (args.size() > 2 && (std::sscanf(args[2], "%dx%d", &only_width, &only_height) != 2 ||
                          only_width <= 0 || only_height <= 0)) {
    std::fprintf(stderr, "orvx_coder_timing: %s: not a size WxH\n", args[2]);
    return 2;
  }
  std::vector<StillSize> sizes;
  if (!StillSizes(dir, &sizes)) {
    std::fprintf(stderr,
                 "orvx_coder_timing: %s/MANIFEST: missing (bench/make_corpus.sh, "
                 "bench/make_footage.sh)\n",
                 dir.c_str());
    return 1;
  }
  int timed = 0;
  for (const StillSize& size : sizes) {
    if (only_width != 0 && (size.width != only_width || size.height != only_height)) continue;
    if (!TimeSize(dir, size, o)) return 1;
    ++timed;
  }
  if (timed == 0) {
    std::fprintf(stderr, "orvx_coder_timing: %s: no single-frame stills%s%s\n", dir.c_str(),
                 args.size() > 2 ? " of size " : "", args.size() > 2 ? args[2] : "");
    return 1;
  }
  return 0;
}
