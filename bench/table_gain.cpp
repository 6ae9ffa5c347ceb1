// What the field decision and fitted tables of orvx compress gain on the
// benchmark corpus: every still and the panning sequence, at both sizes, as a
// stream of its own, compressed through DriverProc the way orvx compresses
// it, with every method, under five choices:
//
//   default    the driver's proposal: two fields above 288 lines, built-in tables
//   rows       --fields off: the row stride, built-in tables
//   auto       --fields auto: the stride measured on the content, built-in tables
//   tune       --tune --fields on: fitted tables, the driver's field stride
//   tune+auto  --tune --fields auto
//
// It prints the ratio (raw bytes / coded bytes) of each, the ratio the
// entropy of the symbols tune+auto codes would give (the bound of any static
// code per table and stream), the size gains against default, and the decode speed (MB/s of raw
// frame, one thread, median of 9 runs taken in turn) of default, rows and tune+auto; then per kind
// and method the medians over the streams. Every stream is decoded and compared with its frames
// before it counts.
//
//   bench/make_corpus.sh
//   cmake --build build/release --target orvx_bench_tables
//   taskset -c 2 build/release/bench/orvx_bench_tables [kind...]   (yuy2 rgb24 rgb32)

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "config/settings.h"
#include "format/stream_format.h"
#include "pipeline/residual_counts.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/frame_layout.h"
#include "tools/orvx/private_settings.h"
#include "tools/orvx/tune.h"

using namespace config;
using namespace pipeline;

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

struct Choice {
  const char* name;
  orvx::FieldChoice fields;
  bool tune;
  bool threshold;  // the driver's own proposal, nothing decided
};

const Choice kChoices[] = {
    {"default", orvx::FieldChoice::kAuto, false, true},
    {"rows", orvx::FieldChoice::kOff, false, false},
    {"auto", orvx::FieldChoice::kAuto, false, false},
    {"tune", orvx::FieldChoice::kOn, true, false},
    {"tune+auto", orvx::FieldChoice::kAuto, true, false},
};
constexpr int kChoiceCount = sizeof(kChoices) / sizeof(kChoices[0]);
constexpr int kDefault = 0, kTuned = 4;
constexpr int kDecodeRuns = 9;

struct Method {
  bench::FrameKind kind;
  const char* key;  // settings key
  const char* value;
  const char* name;
};

const Method kMethods[] = {
    {bench::FrameKind::kYUY2, "yuy2method", "0", "left"},
    {bench::FrameKind::kYUY2, "yuy2method", "1", "gradient"},
    {bench::FrameKind::kYUY2, "yuy2method", "2", "median"},
    {bench::FrameKind::kRGB24, "rgbmethod", "0", "left-plain"},
    {bench::FrameKind::kRGB24, "rgbmethod", "64", "left"},
    {bench::FrameKind::kRGB24, "rgbmethod", "65", "gradient"},
    {bench::FrameKind::kRGB32, "rgbmethod", "0", "left-plain"},
    {bench::FrameKind::kRGB32, "rgbmethod", "64", "left"},
    {bench::FrameKind::kRGB32, "rgbmethod", "65", "gradient"},
};

orvx::PixelKind PixelKindOf(bench::FrameKind k) {
  switch (k) {
    case bench::FrameKind::kYUY2: return orvx::PixelKind::kYUY2;
    case bench::FrameKind::kRGB24: return orvx::PixelKind::kRGB24;
    case bench::FrameKind::kRGB32: return orvx::PixelKind::kRGB32;
  }
  return orvx::PixelKind::kYUY2;
}

struct Result {
  uint64_t coded = 0;
  bool fields = false;
  std::vector<uint8_t> record;
  Frames data;  // the compressed frames
};

// Compresses the AVI `in` as orvx would with `choice`.
bool Measure(const std::string& in, bool rgba, const Choice& choice, Result* r,
             std::string* error) {
  const std::string out = in + ".orvx.avi";
  std::vector<uint8_t> record;
  std::string summary;
  if (!choice.threshold) {
    orvx::TuneOptions options;
    options.fields = choice.fields;
    options.tables = choice.tune ? orvx::TableChoice::kFitted : orvx::TableChoice::kBuiltin;
    if (!orvx::PlanStream(in, rgba, options, &record, &summary, error)) return false;
  }
  orvx::Stats stats;
  if (!orvx::CompressFile(in, out, rgba, &stats, error, record)) return false;
  avi::Reader reader;
  std::string what;
  if (!reader.Open(out, &what)) {
    *error = out + ": " + what;
    return false;
  }
  r->coded = stats.coded_bytes;
  r->record = reader.stream().format;
  r->fields = r->record.size() >= sizeof(BITMAPINFOHEADER) &&
              format::InterlaceOf(reinterpret_cast<const BITMAPINFOHEADER*>(r->record.data())) ==
                  format::Interlace::kFields;
  r->data.resize(reader.frames().size());
  for (size_t i = 0; i < r->data.size(); ++i) {
    if (!reader.ReadFrame(i, &r->data[i], &what)) {
      *error = out + ": " + what;
      return false;
    }
  }
  std::remove(out.c_str());
  return true;
}

// Decodes every frame of `r` once through `decompressor` (begun on its
// record) and returns the seconds spent in the codec; with `check`, compares
// each frame with the source (the proposed output is the source's format).
bool Decode(orvx::Decompressor& decompressor, const Result& r, const Frames& frames, bool check,
            double* seconds, std::string* error) {
  *seconds = 0;
  for (size_t i = 0; i < r.data.size(); ++i) {
    const uint8_t* pixels = nullptr;
    double s = 0;
    if (!decompressor.Decompress(r.data[i].data(), r.data[i].size(), &pixels, &s, error))
      return false;
    *seconds += s;
    if (check && std::memcmp(pixels, frames[i].data(), frames[i].size()) != 0) {
      *error = "frame " + std::to_string(i) + " does not come back";
      return false;
    }
  }
  return true;
}

// A folder of this run's own for the streams' AVI files.
const std::string& TempDir() {
  static const std::string dir = [] {
    char t[] = "/tmp/orvx_bench_tables_XXXXXX";
    return std::string(mkdtemp(t) ? t : "/tmp");
  }();
  return dir;
}

// Bytes the counted symbols would take coded at their entropy: the bound no
// static code of these counts goes below.
double EntropyBytes(const coding::SymbolCounts& counts) {
  double bits = 0;
  for (const auto& table : counts.count) {
    double total = 0;
    for (uint64_t n : table) total += double(n);
    for (uint64_t n : table) bits += n ? -double(n) * std::log2(double(n) / total) : 0;
  }
  return bits / 8;
}

// The entropy of the symbols the tune+auto stream codes (its record states
// the method and the stride).
bool StreamEntropy(const orvx::Layout& layout, const Result& r, const Frames& frames,
                   double* bytes) {
  std::vector<uint64_t> aligned((r.record.size() + 7) / 8);
  std::memcpy(aligned.data(), r.record.data(), r.record.size());
  const auto* record = reinterpret_cast<const BITMAPINFOHEADER*>(aligned.data());
  const BITMAPINFOHEADER in = orvx::CodecHeader(layout);
  CodingPlan plan;
  if (!PlanCompression(&in, record, ReadSettings(), r.fields, &plan)) return false;
  std::vector<uint8_t> scratch(CountScratchBytes(plan));
  coding::SymbolCounts counts{};
  for (const auto& f : frames) CountFrameSymbols(plan, f.data(), scratch.data(), counts);
  *bytes = EntropyBytes(counts) + 4.0 * double(frames.size());
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds(argv + 1, argv + argc);
  if (kinds.empty()) kinds = {"yuy2", "rgb24", "rgb32"};
  orvx::PrivateSettings settings;
  std::string error;
  if (!settings.Create(false, &error)) {
    std::fprintf(stderr, "orvx_bench_tables: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "ratio = raw / coded bytes, f: coded as two fields; bound: raw / the entropy of the\n"
      "symbols tune+auto codes (per stream and table); gains: size against default;\n"
      "decode: MB/s of raw frame of default, rows and tune+auto\n\n");
  std::printf("%-6s %-19s %-10s", "kind", "stream", "method");
  for (const Choice& c : kChoices) std::printf(" %9s", c.name);
  std::printf(" %7s", "bound");
  std::printf(" %6s %6s %6s %7s %7s %7s\n", "auto", "tune", "t+auto", "decode", "decode", "decode");
  std::printf("%-6s %-19s %-10s %58s %6s %6s %6s %7s %7s %7s\n", "", "", "", "", "gain", "gain",
              "gain", "default", "rows", "t+auto");

  struct Summary {
    std::string what;
    std::vector<double> auto_gain, tune_gain, gain, speed, same_stride_speed;
  };
  std::vector<Summary> summaries;
  for (const Method& m : kMethods) {
    if (std::find(kinds.begin(), kinds.end(), bench::KindName(m.kind)) == kinds.end()) continue;
    const bool rgba = m.kind == bench::FrameKind::kRGB32;
    if (!settings.Set("general", m.key, m.value, &error) ||
        !settings.Set("general", "enable_rgba", rgba ? "1" : "0", &error)) {
      std::fprintf(stderr, "orvx_bench_tables: %s\n", error.c_str());
      return 1;
    }
    Summary summary{std::string(bench::KindName(m.kind)) + " " + m.name, {}, {}, {}, {}, {}};
    for (bench::FrameSize size : bench::Sizes()) {
      std::vector<std::vector<bench::Frame>> streams;
      const std::vector<bench::Frame>& stills = bench::Stills(m.kind, size, &error);
      const std::vector<bench::Frame>& pan = bench::Sequence(m.kind, size, &error);
      if (stills.empty() || pan.empty()) {
        std::fprintf(stderr, "orvx_bench_tables: %s\n", error.c_str());
        return 1;
      }
      for (const bench::Frame& f : stills) streams.push_back({f});
      streams.push_back(pan);
      for (const std::vector<bench::Frame>& stream : streams) {
        const orvx::Layout layout = orvx::LayoutOf(PixelKindOf(m.kind), size.width, size.height);
        Frames frames;
        uint64_t raw = 0;
        for (const bench::Frame& f : stream) {
          frames.push_back(f.data);
          raw += f.data.size();
        }
        std::string name = stream.size() == 1 ? stream[0].name : "pan_" + bench::SizeName(size);
        name = name.substr(0, name.find('.'));
        const std::string in = TempDir() + "/" + name + ".avi";
        if (!orvx::SaveFrames(in, layout, frames, &error)) {
          std::fprintf(stderr, "orvx_bench_tables: %s\n", error.c_str());
          return 1;
        }
        Result results[kChoiceCount];
        for (int c = 0; c < kChoiceCount; ++c) {
          if (!Measure(in, rgba, kChoices[c], &results[c], &error)) {
            std::fprintf(stderr, "orvx_bench_tables: %s: %s\n", kChoices[c].name, error.c_str());
            return 1;
          }
        }
        std::remove(in.c_str());
        // Every stream is checked once; the default and the fitted stream
        // are then decoded in turn, and the medians of the runs compared.
        orvx::Decompressor decompressors[kChoiceCount];
        std::vector<double> times[kChoiceCount];
        for (int c = 0; c < kChoiceCount; ++c) {
          double seconds = 0;
          if (!decompressors[c].Begin(results[c].record, nullptr, &error) ||
              !Decode(decompressors[c], results[c], frames, true, &seconds, &error)) {
            std::fprintf(stderr, "orvx_bench_tables: %s %s: %s\n", name.c_str(), kChoices[c].name,
                         error.c_str());
            return 1;
          }
        }
        for (int run = 0; run < kDecodeRuns; ++run) {
          for (int c = 0; c < kChoiceCount; ++c) {
            double seconds = 0;
            if (!Decode(decompressors[c], results[c], frames, false, &seconds, &error)) {
              std::fprintf(stderr, "orvx_bench_tables: %s: %s\n", name.c_str(), error.c_str());
              return 1;
            }
            times[c].push_back(seconds);
          }
        }
        std::printf("%-6s %-19s %-10s", bench::KindName(m.kind), name.c_str(), m.name);
        for (const Result& r : results)
          std::printf(" %7.3f%s", double(raw) / double(r.coded), r.fields ? " f" : "  ");
        double bound = 0;
        if (!StreamEntropy(layout, results[kTuned], frames, &bound)) {
          std::fprintf(stderr, "orvx_bench_tables: %s: no plan for the tuned record\n",
                       name.c_str());
          return 1;
        }
        std::printf(" %7.3f", double(raw) / bound);
        const double auto_gain = 1 - double(results[2].coded) / double(results[kDefault].coded);
        const double tune_gain = 1 - double(results[3].coded) / double(results[kDefault].coded);
        const double gain = 1 - double(results[kTuned].coded) / double(results[kDefault].coded);
        const double speed = double(raw) / 1e6 / Median(times[kDefault]);
        const double tuned_speed = double(raw) / 1e6 / Median(times[kTuned]);
        const double rows_speed = double(raw) / 1e6 / Median(times[1]);
        std::printf(" %5.1f%% %5.1f%% %5.1f%% %7.0f %7.0f %7.0f\n", 100 * auto_gain,
                    100 * tune_gain, 100 * gain, speed, rows_speed, tuned_speed);
        std::fflush(stdout);
        summary.auto_gain.push_back(auto_gain);
        summary.tune_gain.push_back(tune_gain);
        summary.gain.push_back(gain);
        summary.speed.push_back(tuned_speed / speed);
        summary.same_stride_speed.push_back(tuned_speed / rows_speed);
      }
    }
    summaries.push_back(summary);
  }
  std::printf(
      "\nmedian over the streams of each kind and method: size gain against default; decode\n"
      "speed of tune+auto against default and against rows (the same stride, built-in tables)\n");
  std::printf("%-18s %8s %8s %9s %11s %11s\n", "", "auto", "tune", "tune+auto", "vs default",
              "vs rows");
  for (const Summary& s : summaries) {
    std::printf("%-18s %7.1f%% %7.1f%% %8.1f%% %10.2fx %10.2fx\n", s.what.c_str(),
                100 * Median(s.auto_gain), 100 * Median(s.tune_gain), 100 * Median(s.gain),
                Median(s.speed), Median(s.same_stride_speed));
  }
  std::remove(TempDir().c_str());
  return 0;
}
