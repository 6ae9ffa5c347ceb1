// orvx selftest: every method on sample clips, through the same file paths as
// compress and decompress, each result checked against its source (exact for
// the lossless methods, PSNR for the RGB-to-YUY2 method), then timed in memory.

#include "tools/orvx/selftest.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/orvx/codec_host.h"
#include "tools/orvx/commands.h"
#include "tools/orvx/private_settings.h"

namespace orvx {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Each direction is timed over whole passes of the clip until this much codec
// time has been spent, so that a clip of a few frames still gives a figure.
constexpr double kMinSeconds = 0.25;
// Below this the RGB-to-YUY2 method is taken to be broken, not just lossy:
// 4:2:2 subsampling of a photograph costs far less.
constexpr double kMinPsnr = 30.0;

// One row drives a whole round trip. The rgba flag both switches on the enable_rgba setting and
// tells the compressor to keep alpha, and lossless picks between an exact comparison and a PSNR
// threshold.
struct Case {
  const char* method;
  const char* key;  // general/<key> = value
  const char* value;
  bool rgba;
  OutputFormat output;
  bool lossless;
};

// UYVY clips run through these rows too. Since the output is YUY2 for both layouts, RunCase
// reorders a UYVY source before comparing.
constexpr Case kYuvCases[] = {
    {"yuy2:0", "yuy2method", "0", false, OutputFormat::kYUY2, true},
    {"yuy2:1", "yuy2method", "1", false, OutputFormat::kYUY2, true},
    {"yuy2:2", "yuy2method", "2", false, OutputFormat::kYUY2, true},
};
// The -1 row is the one entry that is not lossless: it goes through YUY2 and back to RGB24, so it
// is judged by PSNR. NotApplicable recognises it by this value string.
constexpr Case kRgb24Cases[] = {
    {"rgb:0", "rgbmethod", "0", false, OutputFormat::kRGB24, true},
    {"rgb:64", "rgbmethod", "64", false, OutputFormat::kRGB24, true},
    {"rgb:65", "rgbmethod", "65", false, OutputFormat::kRGB24, true},
    {"rgb:-1", "rgbmethod", "-1", false, OutputFormat::kRGB24, false},
};
// Alpha is part of the exact comparison here, so a codec that dropped or reset the fourth byte
// would fail every row.
constexpr Case kRgb32Cases[] = {
    {"rgb:0", "rgbmethod", "0", true, OutputFormat::kRGB32, true},
    {"rgb:64", "rgbmethod", "64", true, OutputFormat::kRGB32, true},
    {"rgb:65", "rgbmethod", "65", true, OutputFormat::kRGB32, true},
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The steady clock cannot jump when the system time is changed, so differences between two calls
// are usable as durations.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Megabytes are decimal: 50,000,000 bytes in 0.25 s give 200. A zero duration gives 0 instead of a
// division by zero.
double MegabytesPerSecond(uint64_t bytes, double seconds) {
  return seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0;
}

// An RGB32 clip from an RGB24 one, with a horizontal alpha ramp so that the
// alpha channel carries data of its own.
Frames AddAlphaRamp(const Layout& rgb24, const Frames& frames) {
  Frames out;
  const size_t w = size_t(rgb24.width);
  for (const std::vector<uint8_t>& f : frames) {
    std::vector<uint8_t> bgra(w * size_t(rgb24.height) * 4);
    for (size_t i = 0; i < w * size_t(rgb24.height); ++i) {
      // Both buffers are indexed by pixel number alone, so rows must be packed with no padding;
      // padded rows would shift the colours from the second row on.
      std::memcpy(&bgra[4 * i], &f[3 * i], 3);
      // The ramp runs from 0 at the left edge to 255 at the right: a width of 5 gives 0, 63, 127,
      // 191, 255. A width of 1 divides by 1 and gets alpha 0.
      bgra[4 * i + 3] = uint8_t((i % w) * 255 / (w > 1 ? w - 1 : 1));
    }
    out.push_back(std::move(bgra));
  }
  return out;
}

// Exact comparison; the first difference goes to *what.
bool SameFrames(const Frames& a, const Frames& b, std::string* what) {
  if (a.size() != b.size()) {
    *what = std::to_string(b.size()) + " frames back, " + std::to_string(a.size()) + " sent";
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // Sizes are compared before contents because the byte loop below indexes both frames by the
    // length of the first.
    if (a[i].size() != b[i].size()) {
      *what = "frame " + std::to_string(i) + ": " + std::to_string(b[i].size()) + " bytes back";
      return false;
    }
    for (size_t j = 0; j < a[i].size(); ++j) {
      if (a[i][j] != b[i][j]) {
        *what = "frame " + std::to_string(i) + ": differs at byte " + std::to_string(j);
        return false;
      }
    }
  }
  return true;
}

// Peak signal-to-noise ratio over all bytes of the clip together, not an average of per-frame
// figures. A mean squared error of 1 gives about 48.1 dB; the 30 dB limit corresponds to about 65,
// or roughly 8 levels of error per byte.
double Psnr(const Frames& a, const Frames& b) {
  double sum = 0;
  uint64_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (size_t j = 0; j < a[i].size() && j < b[i].size(); ++j) {
      const double d = double(a[i][j]) - double(b[i][j]);
      sum += d * d;
    }
    n += a[i].size();
  }
  // With nothing to compare the result is 0, which falls below the limit and fails the case.
  // Identical frames give infinity, which passes and avoids dividing by a zero sum.
  if (n == 0) return 0;
  if (sum == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

double MemcpySpeed(const Frames& frames) {
  if (frames.empty()) return 0;
  // One destination serves all frames, so this relies on each being the size of the first.
  std::vector<uint8_t> dst(frames[0].size());
  uint64_t bytes = 0;
  const double start = Now();
  double elapsed = 0;
  do {
    for (const std::vector<uint8_t>& f : frames) {
      std::memcpy(dst.data(), f.data(), f.size());
      bytes += f.size();
    }
    // The copied bytes are never read, so without this barrier the compiler could drop the copies
    // and the speed would mean nothing.
    asm volatile("" : : "r"(dst.data()) : "memory");
    elapsed = Now() - start;
  } while (elapsed < kMinSeconds / 2);
  return MegabytesPerSecond(bytes, elapsed);
}

struct Timing {
  double compress_mbs = 0;
  double decompress_mbs = 0;
};

// Times the codec on frames held in memory, so file access stays out of the figures. The pixels
// are not checked here: RunCase calls this only after the file round trip has passed.
bool TimeCase(const Layout& layout, const Frames& frames, const Case& c, Timing* timing,
              std::string* what) {
  Layout coded_layout = layout;
  if (layout.kind == PixelKind::kRGB32 && !c.rgba)
    coded_layout = LayoutOf(PixelKind::kRGB24, layout.width, layout.height);
  Compressor compressor;
  if (!compressor.Begin(CodecHeader(coded_layout), what)) return false;
  Frames coded;
  uint64_t bytes = 0;
  double seconds = 0;
  do {
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      bool key = false;
      double s = 0;
      if (!compressor.Compress(frames[i].data(), long(i), &data, &size, &key, &s, what))
        return false;
      // Only the first pass stores coded frames; later passes repeat the work for timing. The
      // bytes are copied because the decompression loop needs them after the compressor has ended.
      if (coded.size() < frames.size()) coded.emplace_back(data, data + size);
      // Speed counts uncompressed bytes in both directions, so the two figures can be set against
      // each other and against the memcpy line.
      bytes += frames[i].size();
      seconds += s;
    }
  } while (seconds < kMinSeconds);
  timing->compress_mbs = MegabytesPerSecond(bytes, seconds);
  // The decompressor is opened with this format, so a copy is taken before the compressor is
  // ended.
  const std::vector<uint8_t> format = compressor.format();
  compressor.End();

  const int bits = c.output == OutputFormat::kYUY2    ? 16
                   : c.output == OutputFormat::kRGB24 ? 24
                                                      : 32;
  const BITMAPINFOHEADER want =
      PackedHeader(layout.width, layout.height, bits, bits == 16 ? kFourCCYUY2 : BI_RGB);
  Decompressor decompressor;
  if (!decompressor.Begin(format, &want, what)) return false;
  bytes = 0;
  seconds = 0;
  do {
    for (const std::vector<uint8_t>& f : coded) {
      const uint8_t* pixels = nullptr;
      double s = 0;
      if (!decompressor.Decompress(f.data(), f.size(), &pixels, &s, what)) return false;
      bytes += want.biSizeImage;
      seconds += s;
    }
  } while (seconds < kMinSeconds);
  timing->decompress_mbs = MegabytesPerSecond(bytes, seconds);
  return true;
}

// UYVY frames as the YUY2 frames the codec decodes them to.
Frames UyvyAsYuy2(const Frames& frames) {
  Frames out = frames;
  for (std::vector<uint8_t>& f : out) {
    // Swapping each byte pair turns U Y V Y into Y U Y V; no sample value changes, so the
    // comparison can still be exact.
    for (size_t i = 0; i + 1 < f.size(); i += 2) std::swap(f[i], f[i + 1]);
  }
  return out;
}

// Why method `c` cannot apply to frames of `layout` (empty when it can).
std::string NotApplicable(const Case& c, const Layout& layout) {
  if (std::strcmp(c.value, "-1") == 0 && (layout.width & 1)) {
    return "to-yuy2 codes pixel pairs and needs an even width (" + std::to_string(layout.width) +
           " is odd)";
  }
  return "";
}

// Skipped is kept apart from failed so that a method that cannot apply to a clip does not change
// the exit code.
enum class Outcome { kPassed, kFailed, kSkipped };

// One row of the table (the reason of a failure on stderr).
Outcome RunCase(const std::string& label, const std::string& clip, const Layout& layout,
             const Frames& frames, const Case& c, const std::string& threads,
             const std::string& dir) {
  const std::string skip = NotApplicable(c, layout);
  if (!skip.empty()) {
    std::printf("%-28s %-7s %-7s skipped: %s\n", label.c_str(), c.method, threads.c_str(),
                skip.c_str());
    return Outcome::kSkipped;
  }
  // The round trip gives YUY2 for UYVY input.
  const Frames expected = layout.kind == PixelKind::kUYVY ? UyvyAsYuy2(frames) : Frames{};
  // A reference avoids copying the whole clip when no reordering is needed; expected must stay
  // alive as long as it is used.
  const Frames& reference = layout.kind == PixelKind::kUYVY ? expected : frames;
  std::string what;
  PrivateSettings settings;
  // The settings must be in place before any codec call below. The chain stops at the first
  // failure, leaving its reason in what. For threads, "1" writes multi_mode 0 and compress_num 0,
  // "auto" writes 1 and 0, and "8" writes 1 and 8.
  bool ok = settings.Create(false, &what) && settings.Set("general", c.key, c.value, &what) &&
            (!c.rgba || settings.Set("general", "enable_rgba", "1", &what)) &&
            settings.Set("general", "multi_mode", threads == "1" ? "0" : "1", &what) &&
            settings.Set("general", "compress_num",
                         threads == "auto" || threads == "1" ? "0" : threads, &what);
  const std::string coded = dir + "/coded.avi";
  const std::string back = dir + "/back.avi";
  Stats cs, ds;
  ok = ok && CompressFile(clip, coded, c.rgba, &cs, &what) &&
       DecompressFile(coded, back, c.output, &ds, &what);
  Layout back_layout;
  Frames returned;
  ok = ok && LoadFrames(back, &back_layout, &returned, &what);
  std::string check;
  if (ok) {
    if (c.lossless) {
      ok = SameFrames(reference, returned, &what);
      check = ok ? "lossless" : "DIFFERS";
    } else {
      const double psnr = Psnr(reference, returned);
      char text[32];
      std::snprintf(text, sizeof(text), "PSNR %.2f dB", psnr);
      check = text;
      // Psnr looks only at frames present in both clips, so the counts are compared as well;
      // otherwise lost frames could go unnoticed.
      ok = reference.size() == returned.size() && psnr >= kMinPsnr;
      if (!ok) what = check + " (below " + std::to_string(int(kMinPsnr)) + " dB)";
    }
  }
  Timing timing;
  ok = ok && TimeCase(layout, frames, c, &timing, &what);
  // Both files go whether the case passed or not, since the next case reuses the names and the
  // folder must be empty at the end.
  std::remove(coded.c_str());
  std::remove(back.c_str());
  if (!ok) {
    std::fprintf(stderr, "orvx: selftest: %s %s: %s\n", label.c_str(), c.method, what.c_str());
    std::printf("%-28s %-7s %-7s FAILED\n", label.c_str(), c.method, threads.c_str());
    return Outcome::kFailed;
  }
  std::printf("%-28s %-7s %-7s %6d %11llu %11llu %6.1f%% %9.1f %9.1f  %s\n", label.c_str(),
              c.method, threads.c_str(), cs.frames, (unsigned long long)cs.raw_bytes,
              (unsigned long long)cs.coded_bytes,
              cs.raw_bytes ? 100.0 * double(cs.coded_bytes) / double(cs.raw_bytes) : 0.0,
              timing.compress_mbs, timing.decompress_mbs, check.c_str());
  return Outcome::kPassed;
}

// Failed also counts clips that could not be loaded or written, so the total can exceed the number
// of table rows.
struct Tally {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// Taking the array by reference lets the compiler deduce its length, so a row added to a case
// table is run without any count to update.
template <size_t N>
void RunCases(Tally* tally, const std::string& label, const std::string& clip, const Layout& layout,
              const Frames& frames, const Case (&cases)[N], const std::string& threads,
              const std::string& dir) {
  std::printf("%-28s memcpy of the same frames: %.1f MB/s\n", label.c_str(), MemcpySpeed(frames));
  for (const Case& c : cases) {
    switch (RunCase(label, clip, layout, frames, c, threads, dir)) {
      case Outcome::kPassed: tally->passed++; break;
      case Outcome::kFailed: tally->failed++; break;
      case Outcome::kSkipped: tally->skipped++; break;
    }
  }
}

}  // namespace

std::vector<std::string> DefaultSamples() {
  // Beside the tool in the build tree, or in share/ of the installed tree.
  char exe[4096];
  // readlink does not terminate the string, so one byte is held back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  for (const std::string& d : {dir + "/sample", dir + "/../share/orvalix/sample"}) {
    const std::string yuy2 = d + "/sample_yuy2.avi";
    // Only the YUY2 clip is probed. If the RGB24 one beside it cannot be read, the run reports
    // that as a failure.
    if (access(yuy2.c_str(), R_OK) == 0) return {yuy2, d + "/sample_rgb24.avi"};
  }
  return {};
}

int RunSelftest(const std::vector<std::string>& samples, const std::string& threads) {
  const char* tmpdir = getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/orvx-selftest-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    std::fprintf(stderr, "orvx: selftest: cannot create a temporary folder\n");
    return 1;
  }
  const std::string dir = name.data();
  // These column widths must match the row format in RunCase, where the size column is six
  // characters plus the percent sign.
  std::printf("%-28s %-7s %-7s %6s %11s %11s %7s %9s %9s  %s\n", "input", "method", "threads",
              "frames", "raw bytes", "coded bytes", "size", "comp MB/s", "dec MB/s", "check");
  Tally tally;
  for (const std::string& sample : samples) {
    Layout layout;
    Frames frames;
    std::string what;
    if (!LoadFrames(sample, &layout, &frames, &what)) {
      std::fprintf(stderr, "orvx: %s\n", what.c_str());
      tally.failed++;
      continue;
    }
    const std::string label = BaseName(sample) + " " + KindName(layout.kind);
    switch (layout.kind) {
      case PixelKind::kYUY2:
      case PixelKind::kUYVY:
        RunCases(&tally, label, sample, layout, frames, kYuvCases, threads, dir);
        break;
      // One RGB24 clip feeds two tables: its own frames, then an RGB32 version with a made-up
      // alpha channel.
      case PixelKind::kRGB24: {
        RunCases(&tally, label, sample, layout, frames, kRgb24Cases, threads, dir);
        const Layout rgba = LayoutOf(PixelKind::kRGB32, layout.width, layout.height);
        const Frames with_alpha = AddAlphaRamp(layout, frames);
        const std::string clip = dir + "/rgba.avi";
        // The derived clip has to be on disk because RunCase compresses from a path.
        if (!SaveFrames(clip, rgba, with_alpha, &what)) {
          std::fprintf(stderr, "orvx: %s\n", what.c_str());
          tally.failed++;
          // This leaves the switch only, so the remaining samples still run.
          break;
        }
        RunCases(&tally, BaseName(sample) + " rgb32+alpha", clip, rgba, with_alpha, kRgb32Cases,
                 threads, dir);
        std::remove(clip.c_str());
        break;
      }
      case PixelKind::kRGB32:
        RunCases(&tally, label, sample, layout, frames, kRgb32Cases, threads, dir);
        break;
    }
  }
  // rmdir removes only an empty folder, so it comes after every case has deleted its files.
  rmdir(dir.c_str());
  if (tally.skipped) {
    std::printf("selftest: %d passed, %d failed, %d skipped\n", tally.passed, tally.failed,
                tally.skipped);
  } else {
    std::printf("selftest: %d passed, %d failed\n", tally.passed, tally.failed);
  }
  return tally.failed ? 1 : 0;
}

}  // namespace orvx
