// Fits the driver's noisy-source table sets (coding/builtin_tables.cpp) to
// footage levels of bench/make_footage.sh and prints them as the C++ arrays
// of that file, with what each set gives on every level beside the default
// set of its method.
//
//   build/release/bench/orvx_fit_noise_tables bench/footage photo_s2 screen_s2 capture_sd
//
// Per method the symbols are counted as the driver's whole-frame path codes
// the level's stills (two fields above 288 lines), every level weighing the
// same; each table's counts are then flattened (every symbol gets at least
// 1/kFlatten of its table's weight), so that footage noisier than the
// training costs a few bits a sample more and never a code of 20 bits or
// more; the lengths are the least-cost prefix code for those weights. The
// RGB sets are fitted on RGB24 frames, which RGB32 shares (its alpha of 255
// is coded with table 3).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coding/code_tables.h"
#include "coding/table_tuning.h"
#include "format/stream_format.h"
#include "pipeline/residual_counts.h"

using format::FormatClass;
using pipeline::CodingPlan;
using pipeline::CountFrameSymbols;
using pipeline::CountScratchBytes;

namespace {

constexpr double kFlatten = 4096;
constexpr int kFieldThreshold = 288;

struct Method {
  const char* name;  // the array's stem
  const char* kind;  // the corpus files it is fitted on
  FormatClass in_class, out_class;
  format::Method method;
  coding::DefaultSet builtin;
};

const Method kMethods[] = {
    {"YUY2Left", "yuy2", FormatClass::kYUY2, FormatClass::kCodedYUY2, format::Method::kLeft, coding::DefaultSet::kYUY2Left},
    {"YUY2Gradient", "yuy2", FormatClass::kYUY2, FormatClass::kCodedYUY2, format::Method::kGradient,
     coding::DefaultSet::kYUY2Gradient},
    {"YUY2Median", "yuy2", FormatClass::kYUY2, FormatClass::kCodedYUY2, format::Method::kMedian,
     coding::DefaultSet::kYUY2Median},
    {"RGBLeftPlain", "rgb24", FormatClass::kRGB24, FormatClass::kCodedRGB24, format::Method::kRGBLeftPlain,
     coding::DefaultSet::kRGBLeftPlain},
    {"RGBLeft", "rgb24", FormatClass::kRGB24, FormatClass::kCodedRGB24, format::Method::kRGBLeft,
     coding::DefaultSet::kRGBLeft},
    {"RGBGradient", "rgb24", FormatClass::kRGB24, FormatClass::kCodedRGB24, format::Method::kRGBGradient,
     coding::DefaultSet::kRGBGradient},
};

struct Still {
  int width, height;
  std::vector<uint8_t> data;
};

// The stills of `kind` listed in dir/MANIFEST.
std::vector<Still> Load(const std::string& dir, const std::string& kind) {
  std::vector<Still> stills;
  std::ifstream manifest(dir + "/MANIFEST");
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, k;
    Still s{};
    int frames = 0;
    size_t bytes = 0;
    if (!(fields >> file >> k >> s.width >> s.height >> frames >> bytes) || k != kind ||
        frames != 1) {
      continue;
    }
    std::ifstream in(dir + "/" + file, std::ios::binary);
    s.data.resize(bytes);
    if (in.read(reinterpret_cast<char*>(s.data.data()), std::streamsize(bytes))) {
      stills.push_back(std::move(s));
    }
  }
  return stills;
}

coding::SymbolCounts Count(const Method& m, const std::vector<Still>& stills) {
  coding::SymbolCounts counts{};
  for (const Still& s : stills) {
    const CodingPlan plan{m.in_class, m.out_class, m.method, s.width, s.height,
                          s.height > kFieldThreshold};
    std::vector<uint8_t> scratch(CountScratchBytes(plan));
    CountFrameSymbols(plan, s.data.data(), scratch.data(), counts);
  }
  return counts;
}

uint64_t Bits(const coding::SymbolCounts& counts, const uint8_t lengths[3][256]) {
  uint64_t bits = 0;
  for (int t = 0; t < 3; ++t) bits += coding::CodedBits(counts.count[t], lengths[t]);
  return bits;
}

void BuiltinLengths(coding::DefaultSet set, uint8_t lengths[3][256]) {
  const uint8_t* next = coding::DefaultTableSet(set);
  for (int t = 0; t < 3; ++t) next = coding::ReadTableString(next, lengths[t]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOOTAGE_DIR LEVEL...\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::vector<std::string> levels(argv + 2, argv + argc);
  const char* all[] = {"photo_s0",  "photo_s1",  "photo_s2",  "photo_s4",  "screen_s0",
                       "screen_s1", "screen_s2", "screen_s4", "capture_sd"};
  for (const Method& m : kMethods) {
    double weight[3][256] = {};
    for (const std::string& level : levels) {
      const std::vector<Still> stills = Load(root + "/" + level, m.kind);
      if (stills.empty()) {
        std::fprintf(stderr, "%s/%s has no %s stills\n", root.c_str(), level.c_str(), m.kind);
        return 1;
      }
      const coding::SymbolCounts counts = Count(m, stills);
      for (int t = 0; t < 3; ++t) {
        double total = 0;
        for (uint64_t n : counts.count[t]) total += double(n);
        for (int s = 0; s < 256; ++s) weight[t][s] += double(counts.count[t][s]) / total;
      }
    }
    coding::SymbolCounts fit{};
    for (int t = 0; t < 3; ++t) {
      double total = 0;
      for (double w : weight[t]) total += w;
      for (int s = 0; s < 256; ++s) {
        fit.count[t][s] = uint64_t(std::llround((weight[t][s] / total + 1.0 / kFlatten) * 1e9));
      }
    }
    uint8_t lengths[3][256];
    if (m.out_class == FormatClass::kCodedYUY2) {
      coding::BuildYUY2StreamLengths(fit, lengths);
    } else {
      coding::BuildStreamLengths(fit, lengths);
    }
    uint8_t strings[3 * coding::kMaxTableStringBytes];
    size_t sizes[3], length = 0;
    int longest = 0;
    for (int t = 0; t < 3; ++t) {
      sizes[t] = coding::WriteTableString(lengths[t], strings + length);
      length += sizes[t];
      for (int s = 0; s < 256; ++s) longest = std::max(longest, int(lengths[t][s]));
    }
    std::printf("// Set %sNoisy: tables 1, 2, 3 of %zu, %zu, %zu bytes; codes of up to %d bits.\n",
                m.name, sizes[0], sizes[1], sizes[2], longest);
    std::printf("constexpr uint8_t k%sNoisySet[] = {", m.name);
    for (size_t i = 0; i < length; ++i) {
      std::printf("%s0x%02X,", i % 16 ? " " : "\n    ", strings[i]);
    }
    std::printf("\n    0x00,\n};\n");
    // What the set gives on every level, as bits against the default set.
    uint8_t builtin[3][256];
    BuiltinLengths(m.builtin, builtin);
    std::printf("//");
    for (const char* level : all) {
      const std::vector<Still> stills = Load(root + "/" + level, m.kind);
      if (stills.empty()) continue;
      const coding::SymbolCounts counts = Count(m, stills);
      uint64_t raw = 0;
      for (const Still& s : stills) raw += s.data.size();
      std::printf(" %s %.3f/%.3f", level, double(raw) * 8 / double(Bits(counts, lengths)),
                  double(raw) * 8 / double(Bits(counts, builtin)));
    }
    std::printf("\n\n");
  }
  return 0;
}
