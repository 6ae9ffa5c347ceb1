#pragma once
// The benchmark corpus: raw frames cut from photographs by bench/make_corpus.sh,
// loaded by kind and size, and the memcpy baseline every benchmark binary
// reports beside its own figures.
//
// Every binary linked with orvx_bench_common gets the library's main(), which
// registers BM_Memcpy/<kind>/<WxH> for all kinds and sizes before running the
// binary's own benchmarks.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Frame layouts as the codec takes them in: YUY2 top-down Y0 U Y1 V;
// RGB24 and RGB32 bottom-up B G R (A), A = 255. Rows packed, no padding.
enum class FrameKind { kYUY2, kRGB24, kRGB32 };

struct FrameSize {
  int width;
  int height;
};

inline constexpr FrameKind kKinds[] = {FrameKind::kYUY2, FrameKind::kRGB24, FrameKind::kRGB32};

// A coding method as the benchmarks select it: the input kind, the name their
// cases and reports carry, and the settings file that makes the driver code
// with it (callers append further keys to the [general] section).
struct CodecMethod {
  FrameKind kind;
  const char* name;
  const char* ini;
};

// Every method the driver offers for each input kind.
inline constexpr CodecMethod kCodecMethods[] = {
    {FrameKind::kYUY2, "yuy2_left", "[general]\nyuy2method=0\n"},
    {FrameKind::kYUY2, "yuy2_gradient", "[general]\nyuy2method=1\n"},
    {FrameKind::kYUY2, "yuy2_median", "[general]\nyuy2method=2\n"},
    {FrameKind::kRGB24, "rgb24_left_plain", "[general]\nrgbmethod=0\n"},
    {FrameKind::kRGB24, "rgb24_left", "[general]\nrgbmethod=64\n"},
    {FrameKind::kRGB24, "rgb24_gradient", "[general]\nrgbmethod=65\n"},
    {FrameKind::kRGB32, "rgb32_left_plain", "[general]\nenable_rgba=1\nrgbmethod=0\n"},
    {FrameKind::kRGB32, "rgb32_left", "[general]\nenable_rgba=1\nrgbmethod=64\n"},
    {FrameKind::kRGB32, "rgb32_gradient", "[general]\nenable_rgba=1\nrgbmethod=65\n"},
};

struct Frame {
  std::string name;  // file name in the corpus, with the frame number for sequences
  FrameKind kind;
  FrameSize size;
  std::vector<uint8_t> data;  // FrameBytes(kind, size) bytes
};

const char* KindName(FrameKind kind);  // "yuy2", "rgb24", "rgb32"
std::string SizeName(FrameSize size);  // "1920x1080"
int BytesPerPixel(FrameKind kind);     // 2, 3, 4
size_t FrameBytes(FrameKind kind, FrameSize size);

// The corpus folder: $ORVX_CORPUS when set, else bench/corpus of the source tree.
std::string CorpusDir();

// The frame sizes of the corpus, smallest first: those its MANIFEST lists, or
// 720x480 and 1920x1080 (the sizes of make_corpus.sh) when there is none, so
// that the cases are still registered and report how to make it. Benchmarks
// register one case per size.
const std::vector<FrameSize>& Sizes();

// The single still frames of one kind and size, in MANIFEST order; or the
// frames of the panning sequence. Loaded on first use and kept for the life of
// the process, so the reference stays valid. Empty, with *error telling what
// is missing and how to make it, when the corpus is absent or damaged.
const std::vector<Frame>& Stills(FrameKind kind, FrameSize size, std::string* error);
const std::vector<Frame>& Sequence(FrameKind kind, FrameSize size, std::string* error);

// The same for a benchmark body: on failure calls state.SkipWithError and
// returns nullptr, so the body can return at once.
const std::vector<Frame>* StillsOrSkip(benchmark::State& state, FrameKind kind, FrameSize size);
const std::vector<Frame>* SequenceOrSkip(benchmark::State& state, FrameKind kind, FrameSize size);

// Sum of the frames' byte counts: the figure to pass to SetBytesProcessed
// (times iterations) when one iteration handles every frame of the set.
int64_t TotalBytes(const std::vector<Frame>& frames);

// Registers BM_Memcpy/<kind>/<WxH> for every kind and size: one iteration
// copies every still frame of that kind and size once. Called by the
// library's main(); binaries with a main of their own call it themselves.
void RegisterMemcpyBaselines();

}  // namespace bench
