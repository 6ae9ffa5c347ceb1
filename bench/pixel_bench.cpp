// Pixel kernels on the corpus stills, every CPU level this machine has.
// Bytes processed are the input frame bytes; "vs_memcpy" is the kernel's
// throughput over that of a memcpy of the same frames, both timed in thread
// CPU time by the same benchmark (BM_Memcpy/<kind>/<size> of the same run
// gives the baseline on its own).

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "pixel/pixel_kernels.h"

namespace {

using bench::Frame;
using bench::FrameKind;
using bench::FrameSize;
using platform::CpuLevel;

// CPU time of this thread: the machine may be shared, and the benchmark's own
// figures are in CPU time too.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // A reading of 2 s and 500000000 ns gives 2.5. Only the difference between two readings taken on
  // the same thread means anything, so callers subtract one from the other.
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Bytes per second of memcpy over the frames: best of a few passes.
double MemcpyRate(const std::vector<Frame>& frames) {
  // One buffer serves every frame, sized from the first. The list must therefore not be empty, and
  // no later frame may be larger than the first, or the memcpy below would write past the end.
  std::vector<uint8_t> dst(frames.front().data.size());
  // Larger than any real pass, so the first pass replaces it.
  double best = 1e30;
  for (int pass = 0; pass < 20; ++pass) {
    const double t0 = ThreadSeconds();
    for (const Frame& f : frames) {
      std::memcpy(dst.data(), f.data.data(), f.data.size());
      // Nothing reads the copy, so the compiler could drop the memcpy. These two calls make it
      // treat the buffer as used and memory as changed.
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
    }
    // The shortest pass is kept rather than the mean, since disturbances such as cold caches only
    // add time. A pass covers all the frames, which is why the rate below divides their total by
    // it.
    best = std::min(best, ThreadSeconds() - t0);
  }
  return double(bench::TotalBytes(frames)) / best;
}

// Times the benchmark loop, from construction to Finish.
class Timed {
 public:
  // The initialiser list runs the memcpy passes before the body reads the clock, so the baseline
  // is not part of the measured time. Moving the start_ reading into the list would depend on the
  // order in which the members are declared.
  explicit Timed(const std::vector<Frame>& frames)
      : frames_(frames), memcpy_rate_(MemcpyRate(frames)) {
    start_ = ThreadSeconds();
  }
  // To be called right after the benchmark loop, when state.iterations() is final. Everything
  // between construction and this call is counted, so checks and buffer set-up belong before the
  // constructor.
  void Finish(benchmark::State& state) const {
    const double seconds = ThreadSeconds() - start_;
    const int64_t bytes = int64_t(state.iterations()) * bench::TotalBytes(frames_);
    state.SetBytesProcessed(bytes);
    // 10 iterations over 8,000,000 bytes of frames in 0.02 s make 4e9 bytes per second. Against a
    // memcpy rate of 1e10 the counter reads 0.4, and a value of 1 means as fast as the copy.
    state.counters["vs_memcpy"] = double(bytes) / seconds / memcpy_rate_;
  }

 private:
  // Held by reference, so the vector handed to the constructor must outlive this object.
  const std::vector<Frame>& frames_;
  double memcpy_rate_;
  double start_ = 0;
};

// Bytes from one line to the next, with no padding added. A YUY2 line of 1920 pixels at 2 bytes
// each gives 3840.
size_t LineBytes(const Frame& f) {
  return size_t(f.size.width) * size_t(bench::BytesPerPixel(f.kind));
}

// Exchanges the two bytes of each pair, so Y0 U Y1 V becomes U Y0 V Y1. Writing the bound as i + 1
// < size leaves an odd last byte alone and handles an empty buffer without wrapping below zero.
std::vector<uint8_t> ToUYVY(const std::vector<uint8_t>& yuy2) {
  std::vector<uint8_t> out = yuy2;
  for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// Prediction out of place into a scratch frame, as the compressor runs it.
void BM_PredictGradient(benchmark::State& state, CpuLevel level, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  std::vector<uint8_t> dst(bench::FrameBytes(kind, size));
  // Each still is predicted and restored with this level's kernels before timing, so a pair that
  // does not invert itself reports an error instead of a speed. The predictor takes source,
  // destination, source end and stride; the restore works in place on begin, end and stride.
  for (const Frame& f : *frames) {
    std::vector<uint8_t> back(f.data.size());
    k.predict_gradient(f.data.data(), back.data(), f.data.data() + f.data.size(), LineBytes(f));
    k.restore_gradient(back.data(), back.data() + back.size(), LineBytes(f));
    if (back != f.data) return state.SkipWithError("gradient does not round-trip");
  }
  const Timed timed(*frames);
  for (auto _ : state) {
    for (const Frame& f : *frames) {
      k.predict_gradient(f.data.data(), dst.data(), f.data.data() + f.data.size(), LineBytes(f));
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

// Restore in place; the kernel's speed does not depend on the bytes, so the
// buffer is restored again and again.
void BM_RestoreGradient(benchmark::State& state, CpuLevel level, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  std::vector<std::vector<uint8_t>> residuals;
  for (const Frame& f : *frames) {
    residuals.emplace_back(f.data.size());
    // Residuals are prepared outside the timed span, so the loop below measures the restore alone.
    k.predict_gradient(f.data.data(), residuals.back().data(), f.data.data() + f.data.size(),
                       LineBytes(f));
  }
  const Timed timed(*frames);
  for (auto _ : state) {
    for (size_t i = 0; i < frames->size(); ++i) {
      k.restore_gradient(residuals[i].data(), residuals[i].data() + residuals[i].size(),
                         LineBytes((*frames)[i]));
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

// The restore at short strides, on the YUY2 frames taken as plain bytes: the
// vector forms need a stride of at least their width and fall back below it.
void BM_RestoreGradientStride(benchmark::State& state, CpuLevel level, size_t stride,
                              FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, FrameKind::kYUY2, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  std::vector<std::vector<uint8_t>> residuals;
  for (const Frame& f : *frames) {
    residuals.emplace_back(f.data.size());
    // The restore below must be given this same stride, because it sets how far back the line
    // above lies. The picture's own line length plays no part here.
    k.predict_gradient(f.data.data(), residuals.back().data(), f.data.data() + f.data.size(),
                       stride);
  }
  const Timed timed(*frames);
  for (auto _ : state) {
    for (std::vector<uint8_t>& r : residuals) {
      k.restore_gradient(r.data(), r.data() + r.size(), stride);
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

// Here dst holds the residuals and is then restored in place for the comparison, so the check
// needs no second buffer. The timed loop simply overwrites it.
void BM_PredictMedianYUY2(benchmark::State& state, CpuLevel level, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  std::vector<uint8_t> dst(bench::FrameBytes(kind, size));
  for (const Frame& f : *frames) {
    k.predict_median_yuy2(f.data.data(), dst.data(), f.data.data() + f.data.size(), LineBytes(f));
    k.restore_median_yuy2(dst.data(), dst.data() + dst.size(), LineBytes(f));
    if (dst != f.data) return state.SkipWithError("median does not round-trip");
  }
  const Timed timed(*frames);
  for (auto _ : state) {
    for (const Frame& f : *frames) {
      k.predict_median_yuy2(f.data.data(), dst.data(), f.data.data() + f.data.size(), LineBytes(f));
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

// Restores a fresh copy of the residuals each time (the copy, at memcpy
// speed, is part of the figure): the restore runs the halves of every stride
// side by side and redoes the second where its guessed start was wrong, so its
// speed depends on the bytes.
void BM_RestoreMedianYUY2(benchmark::State& state, CpuLevel level, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  std::vector<std::vector<uint8_t>> residuals;
  for (const Frame& f : *frames) {
    residuals.emplace_back(f.data.size());
    k.predict_median_yuy2(f.data.data(), residuals.back().data(), f.data.data() + f.data.size(),
                          LineBytes(f));
  }
  std::vector<uint8_t> work(residuals.front().size());
  const Timed timed(*frames);
  for (auto _ : state) {
    for (size_t i = 0; i < frames->size(); ++i) {
      // The length comes from the first still's residuals, so all of them must have the same size.
      std::memcpy(work.data(), residuals[i].data(), work.size());
      k.restore_median_yuy2(work.data(), work.data() + work.size(), LineBytes((*frames)[i]));
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

// The kernel writes in place, so it runs on copies and the shared stills stay as they were. Each
// pass takes the previous pass's output as its input.
void BM_SwapFields(benchmark::State& state, CpuLevel level, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  std::vector<std::vector<uint8_t>> copies;
  for (const Frame& f : *frames) copies.push_back(f.data);
  const Timed timed(*frames);
  for (auto _ : state) {
    for (size_t i = 0; i < frames->size(); ++i) {
      k.swap_fields(copies[i].data(), copies[i].data() + copies[i].size(), LineBytes((*frames)[i]));
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

void BM_ConvertRGB24ToYUY2(benchmark::State& state, CpuLevel level, FrameKind kind,
                           FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  const pixel::PixelKernels k = pixel::KernelsFor(level);
  const pixel::PixelKernels ref = pixel::KernelsFor(CpuLevel::kScalar);
  std::vector<uint8_t> dst(size_t(size.width) * size_t(size.height) * 2), want(dst.size());
  // Every level must match the scalar kernels byte for byte, rounding included, before it is
  // timed. At the scalar level this compares the kernel with itself.
  for (const Frame& f : *frames) {
    k.convert_rgb24_to_yuy2(f.data.data(), dst.data(), size.width, size.height);
    ref.convert_rgb24_to_yuy2(f.data.data(), want.data(), size.width, size.height);
    if (dst != want) return state.SkipWithError("conversion differs from the reference");
  }
  const Timed timed(*frames);
  for (auto _ : state) {
    for (const Frame& f : *frames) {
      k.convert_rgb24_to_yuy2(f.data.data(), dst.data(), size.width, size.height);
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

using ConvertFn = void (*)(const uint8_t*, uint8_t*, const uint8_t*, size_t);

struct YUVConversion {
  const char* name;
  // A pointer to a member that is itself a function pointer. It names the conversion without
  // fixing the CPU level, so the same entry picks both the kernel under test and its scalar
  // reference.
  ConvertFn pixel::PixelKernels::*fn;
  bool uyvy;
  size_t bytes_per_pixel;
};

void BM_ConvertYUV(benchmark::State& state, CpuLevel level, const YUVConversion* c,
                   FrameSize size) {
  const std::vector<Frame>* stills = bench::StillsOrSkip(state, FrameKind::kYUY2, size);
  if (!stills) return;
  // UYVY input: the same pictures with the bytes of each pair exchanged.
  std::vector<Frame> frames = *stills;
  // The swap is made on the local copy of the frames, because other benchmarks read the same
  // stills as YUY2.
  if (c->uyvy) {
    for (Frame& f : frames) f.data = ToUYVY(f.data);
  }
  const ConvertFn fn = pixel::KernelsFor(level).*(c->fn);
  const ConvertFn ref = pixel::KernelsFor(CpuLevel::kScalar).*(c->fn);
  const size_t stride = size_t(size.width) * 2;
  // Output size follows the entry: 1920x1080 takes 6,220,800 bytes at 3 per pixel and 8,294,400 at
  // 4. The second vector reads dst.size(), so dst must be declared first.
  std::vector<uint8_t> dst(size_t(size.width) * size_t(size.height) * c->bytes_per_pixel),
      want(dst.size());
  for (const Frame& f : frames) {
    fn(f.data.data(), dst.data(), f.data.data() + f.data.size(), stride);
    ref(f.data.data(), want.data(), f.data.data() + f.data.size(), stride);
    if (dst != want) return state.SkipWithError("conversion differs from the reference");
  }
  const Timed timed(frames);
  for (auto _ : state) {
    for (const Frame& f : frames) {
      fn(f.data.data(), dst.data(), f.data.data() + f.data.size(), stride);
      benchmark::ClobberMemory();
    }
  }
  timed.Finish(state);
}

// Registered benchmarks keep pointers to these entries and use them when they run, long after
// registration, so the table must have static lifetime. The byte count must match what the kernel
// writes per pixel, since it sizes the output buffers.
const YUVConversion kConversions[] = {
    {"ConvertYUY2ToRGB24", &pixel::PixelKernels::convert_yuy2_to_rgb24, false, 3},
    {"ConvertYUY2ToRGB32", &pixel::PixelKernels::convert_yuy2_to_rgb32, false, 4},
    {"ConvertUYVYToRGB24", &pixel::PixelKernels::convert_uyvy_to_rgb24, true, 3},
    {"ConvertUYVYToRGB32", &pixel::PixelKernels::convert_uyvy_to_rgb32, true, 4},
};

// The initialiser registers all cases before main starts; the value itself carries nothing.
const bool kRegistered = [] {
  using Fn = void (*)(benchmark::State&, CpuLevel, FrameKind, FrameSize);
  const struct {
    const char* name;
    Fn fn;
    std::vector<FrameKind> kinds;
  } kBenches[] = {
      {"PredictGradient",
       BM_PredictGradient,
       {FrameKind::kYUY2, FrameKind::kRGB24, FrameKind::kRGB32}},
      {"RestoreGradient",
       BM_RestoreGradient,
       {FrameKind::kYUY2, FrameKind::kRGB24, FrameKind::kRGB32}},
      {"PredictMedianYUY2", BM_PredictMedianYUY2, {FrameKind::kYUY2}},
      {"RestoreMedianYUY2", BM_RestoreMedianYUY2, {FrameKind::kYUY2}},
      {"SwapFields", BM_SwapFields, {FrameKind::kYUY2, FrameKind::kRGB24}},
      {"ConvertRGB24ToYUY2", BM_ConvertRGB24ToYUY2, {FrameKind::kRGB24}},
  };
  // Levels above the detected one are left out, as their instructions may not exist on this
  // machine. The loop relies on the CpuLevel values running from 0 upwards without gaps.
  const int top = int(platform::DetectCpuLevel());
  for (int l = 0; l <= top; ++l) {
    const CpuLevel level = CpuLevel(l);
    const std::string tail = std::string("/") + platform::CpuLevelName(level);
    for (const auto& b : kBenches) {
      for (FrameKind kind : b.kinds) {
        for (FrameSize size : bench::Sizes()) {
          const std::string name = "BM_" + std::string(b.name) + "/" + bench::KindName(kind) + "/" +
                                   bench::SizeName(size) + tail;
          benchmark::RegisterBenchmark(name.c_str(), b.fn, level, kind, size);
        }
      }
    }
    // 16 is shorter than a 32-byte vector, 40 lies between 32 and 64 bytes, and 100 and 200 exceed
    // 64. None of the last three is a multiple of 16, unlike a 3840-byte line.
    for (const size_t stride : {size_t(16), size_t(40), size_t(100), size_t(200)}) {
      for (FrameSize size : bench::Sizes()) {
        const std::string name = "BM_RestoreGradient/stride" + std::to_string(stride) + "/" +
                                 bench::SizeName(size) + tail;
        benchmark::RegisterBenchmark(name.c_str(), BM_RestoreGradientStride, level, stride, size);
      }
    }
    // Must iterate by reference: &c is stored with the benchmark, and the address of a loop copy
    // would dangle by the time it runs.
    for (const YUVConversion& c : kConversions) {
      for (FrameSize size : bench::Sizes()) {
        const std::string name = "BM_" + std::string(c.name) + "/" + bench::SizeName(size) + tail;
        benchmark::RegisterBenchmark(name.c_str(), BM_ConvertYUV, level, &c, size);
      }
    }
  }
  return true;
}();

}  // namespace
