// Whole-frame compression and decompression through DriverProc on the corpus
// frames, for every stream kind and method, single-threaded and in strips
// (the _mt<N> cases: multi_mode with compress_num N, one worker per strip,
// for N = 1, 2, 4, 8 and the processor count), single-threaded with row
// prediction on every frame (the _rows cases), and the cost of handing one
// frame's strips to the workers (BM_StripHandOff/N, empty strips) beside
// that of starting and joining N pinned threads per frame
// (BM_ThreadsPerFrame/N). The frames are those of the corpus at every size
// it holds (720x480, 1920x1080 and 3840x2160 from make_corpus.sh). Every
// case also reports the processor time of the whole process per frame
// (cpu_us: the caller's and the workers'); the _mt<N>_sleep cases run the
// same strips with workers that never spin, and BM_Cadence hands over 50
// frames at a capture host's pace (one every 40 ms) with spinning and with
// sleeping workers. bench/strip_speedup.sh turns the _mt<N> figures into
// speed-ups over N = 1 and prints the processor times.
//
//   build/release/bench/orvx_bench_pipeline --benchmark_filter='BM_(Memcpy|Compress|Decompress)'
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <bit>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_driver.h"
#include "driver/driver.h"
#include "pipeline/strip_container.h"
#include "platform/worker_pool.h"

using namespace pipeline;

namespace {

using bench::Frame;
using bench::FrameKind;
using bench::FrameSize;
using bench::InputHeader;
using bench::UseSettings;

LRESULT Send(DWORD_PTR id, UINT msg, const void* p1 = nullptr, const void* p2 = nullptr) {
  return DriverProc(id, nullptr, msg, LPARAM(p1), LPARAM(p2));
}

// Processor time of the whole process (every thread) so far, in microseconds.
double ProcessCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return 1e6 * double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Codec {
  Codec() {
    ICOPEN open{};
    open.fccType = kFourCCVideo;
    id = DWORD_PTR(Send(0, DRV_OPEN, nullptr, &open));
  }
  ~Codec() { Send(id, DRV_CLOSE); }
  DWORD_PTR id = 0;
};

// One stream kind and method, with every still frame compressed once.
struct Prepared {
  Codec codec;
  BITMAPINFOHEADER in{};
  std::vector<uint8_t> format;
  std::vector<std::vector<uint8_t>> streams;
  BITMAPINFOHEADER out{};  // the decompressed layout: the input's
  size_t compressed_bytes = 0;
  std::string error;
};

bool Prepare(Prepared& p, FrameKind kind, FrameSize size, const std::string& ini,
             const std::vector<Frame>& frames) {
  UseSettings(ini);
  p.in = InputHeader(kind, size);
  const LRESULT n = Send(p.codec.id, ICM_COMPRESS_GET_FORMAT, &p.in);
  if (n <= 0) return p.error = "format refused", false;
  p.format.assign(size_t(n), 0);
  Send(p.codec.id, ICM_COMPRESS_GET_FORMAT, &p.in, p.format.data());
  auto* fmt = reinterpret_cast<BITMAPINFOHEADER*>(p.format.data());
  if (Send(p.codec.id, ICM_COMPRESS_BEGIN, &p.in, fmt) != ICERR_OK) return p.error = "begin", false;
  const size_t room = size_t(Send(p.codec.id, ICM_COMPRESS_GET_SIZE, &p.in, fmt));
  p.out = p.in;
  for (const Frame& f : frames) {
    std::vector<uint8_t> s(room);
    ICCOMPRESS icc{};
    icc.lpbiInput = &p.in;
    icc.lpInput = const_cast<uint8_t*>(f.data.data());
    icc.lpbiOutput = fmt;
    icc.lpOutput = s.data();
    if (Send(p.codec.id, ICM_COMPRESS, &icc, reinterpret_cast<void*>(sizeof(icc))) != ICERR_OK) {
      return p.error = "compress", false;
    }
    s.resize(fmt->biSizeImage);
    p.compressed_bytes += s.size();
    p.streams.push_back(std::move(s));
  }
  // Verify the round trip before anything is timed.
  if (Send(p.codec.id, ICM_DECOMPRESS_BEGIN, fmt, &p.out) != ICERR_OK)
    return p.error = "dbegin", false;
  std::vector<uint8_t> pixels(frames[0].data.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    fmt->biSizeImage = DWORD(p.streams[i].size());
    ICDECOMPRESS icd{};
    icd.lpbiInput = fmt;
    icd.lpInput = p.streams[i].data();
    icd.lpbiOutput = &p.out;
    icd.lpOutput = pixels.data();
    if (Send(p.codec.id, ICM_DECOMPRESS, &icd, reinterpret_cast<void*>(sizeof(icd))) != ICERR_OK ||
        pixels != frames[i].data) {
      return p.error = "round trip is not lossless", false;
    }
  }
  return true;
}

void BM_Compress(benchmark::State& state, FrameKind kind, FrameSize size, std::string ini) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  Prepared p;
  if (!Prepare(p, kind, size, ini, *frames)) return state.SkipWithError(p.error.c_str());
  auto* fmt = reinterpret_cast<BITMAPINFOHEADER*>(p.format.data());
  std::vector<uint8_t> out(size_t(Send(p.codec.id, ICM_COMPRESS_GET_SIZE, &p.in, fmt)));
  ICCOMPRESS icc{};
  icc.lpbiInput = &p.in;
  icc.lpbiOutput = fmt;
  icc.lpOutput = out.data();
  const double cpu = ProcessCpuMicros();
  for (auto _ : state) {
    for (const Frame& f : *frames) {
      icc.lpInput = const_cast<uint8_t*>(f.data.data());
      Send(p.codec.id, ICM_COMPRESS, &icc, reinterpret_cast<void*>(sizeof(icc)));
    }
  }
  state.counters["cpu_us"] =
      (ProcessCpuMicros() - cpu) / double(state.iterations() * frames->size());
  state.SetBytesProcessed(int64_t(state.iterations()) * bench::TotalBytes(*frames));
  state.counters["ratio"] = double(bench::TotalBytes(*frames)) / double(p.compressed_bytes);
}

// Times ICM_DECOMPRESS of every prepared stream into icd's output, with the
// process's processor time per frame; bytes are those of the frames.
void TimeDecompress(benchmark::State& state, const Prepared& p, BITMAPINFOHEADER* fmt,
                    ICDECOMPRESS& icd, const std::vector<Frame>& frames) {
  const double cpu = ProcessCpuMicros();
  for (auto _ : state) {
    for (const std::vector<uint8_t>& s : p.streams) {
      fmt->biSizeImage = DWORD(s.size());
      icd.lpInput = const_cast<uint8_t*>(s.data());
      Send(p.codec.id, ICM_DECOMPRESS, &icd, reinterpret_cast<void*>(sizeof(icd)));
    }
  }
  state.counters["cpu_us"] =
      (ProcessCpuMicros() - cpu) / double(state.iterations() * p.streams.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * bench::TotalBytes(frames));
}

void BM_Decompress(benchmark::State& state, FrameKind kind, FrameSize size, std::string ini) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  Prepared p;
  if (!Prepare(p, kind, size, ini, *frames)) return state.SkipWithError(p.error.c_str());
  auto* fmt = reinterpret_cast<BITMAPINFOHEADER*>(p.format.data());
  std::vector<uint8_t> pixels((*frames)[0].data.size());
  ICDECOMPRESS icd{};
  icd.lpbiInput = fmt;
  icd.lpbiOutput = &p.out;
  icd.lpOutput = pixels.data();
  TimeDecompress(state, p, fmt, icd, *frames);
  state.counters["ratio"] = double(bench::TotalBytes(*frames)) / double(p.compressed_bytes);
}

// YUY2-coded frames decompressed to RGB32, as a host that asks for RGB gets
// them: decode, restore and conversion. Bytes are those of the YUY2 frames.
void BM_DecompressToRGB32(benchmark::State& state, FrameSize size, std::string ini) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, FrameKind::kYUY2, size);
  if (!frames) return;
  Prepared p;
  if (!Prepare(p, FrameKind::kYUY2, size, ini, *frames))
    return state.SkipWithError(p.error.c_str());
  auto* fmt = reinterpret_cast<BITMAPINFOHEADER*>(p.format.data());
  BITMAPINFOHEADER out = InputHeader(FrameKind::kRGB32, size);
  if (Send(p.codec.id, ICM_DECOMPRESS_BEGIN, fmt, &out) != ICERR_OK) {
    return state.SkipWithError("no RGB32 output");
  }
  std::vector<uint8_t> pixels(bench::FrameBytes(FrameKind::kRGB32, size));
  ICDECOMPRESS icd{};
  icd.lpbiInput = fmt;
  icd.lpbiOutput = &out;
  icd.lpOutput = pixels.data();
  TimeDecompress(state, p, fmt, icd, *frames);
}

// A capture host's pace: frame k of 50 is handed over at k * 40 ms (the stills
// in turn), compressed or decompressed; cpu_us is the process's processor
// time per frame over the whole run, the waits between frames included, so
// that workers spinning after a frame would show in it.
constexpr int kCadenceFrames = 50;
constexpr long kCadenceNanos = 40000000;

void BM_Cadence(benchmark::State& state, bool decompress, FrameKind kind, FrameSize size,
                std::string ini) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  Prepared p;
  if (!Prepare(p, kind, size, ini, *frames)) return state.SkipWithError(p.error.c_str());
  auto* fmt = reinterpret_cast<BITMAPINFOHEADER*>(p.format.data());
  std::vector<uint8_t> out(size_t(Send(p.codec.id, ICM_COMPRESS_GET_SIZE, &p.in, fmt)));
  std::vector<uint8_t> pixels((*frames)[0].data.size());
  const auto code = [&](size_t i) {
    if (decompress) {
      fmt->biSizeImage = DWORD(p.streams[i].size());
      ICDECOMPRESS icd{};
      icd.lpbiInput = fmt;
      icd.lpInput = p.streams[i].data();
      icd.lpbiOutput = &p.out;
      icd.lpOutput = pixels.data();
      Send(p.codec.id, ICM_DECOMPRESS, &icd, reinterpret_cast<void*>(sizeof(icd)));
    } else {
      ICCOMPRESS icc{};
      icc.lpbiInput = &p.in;
      icc.lpInput = const_cast<uint8_t*>((*frames)[i].data.data());
      icc.lpbiOutput = fmt;
      icc.lpOutput = out.data();
      Send(p.codec.id, ICM_COMPRESS, &icc, reinterpret_cast<void*>(sizeof(icc)));
    }
  };
  double cpu_total = 0;
  for (auto _ : state) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double cpu = ProcessCpuMicros();
    for (int k = 0; k < kCadenceFrames; ++k) {
      code(size_t(k) % frames->size());
      next.tv_nsec += kCadenceNanos;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    cpu_total += ProcessCpuMicros() - cpu;
  }
  state.counters["cpu_us"] = cpu_total / double(state.iterations() * kCadenceFrames);
  state.SetBytesProcessed(int64_t(state.iterations()) * kCadenceFrames *
                          int64_t((*frames)[0].data.size()));
}

void EmptyStrip(void*, int) {}

// The per-frame cost of the persistent workers: one frame's strips handed
// over and waited for, with nothing to code.
void BM_StripHandOff(benchmark::State& state) {
  const int n = int(state.range(0));
  platform::AffinityMask masks[platform::kMaxThreads];
  const platform::AffinityMask process = platform::ProcessAffinityMask();
  int cpus = 0;
  for (int bit = 0; bit < int(8 * sizeof(process)) && cpus < platform::kMaxThreads; ++bit) {
    if (process & (platform::AffinityMask(1) << bit))
      masks[cpus++] = platform::AffinityMask(1) << bit;
  }
  for (int i = cpus; i < platform::kMaxThreads; ++i) masks[i] = masks[i % cpus];
  void* args[platform::kMaxThreads] = {};
  platform::WorkerPool* pool = platform::CreateWorkerPool();
  platform::RunOnWorkers(pool, n, n, EmptyStrip, args, masks);  // start them
  for (auto _ : state) platform::RunOnWorkers(pool, n, n, EmptyStrip, args, masks);
  platform::DestroyWorkerPool(pool);
}

void* PinnedEmpty(void* p) {
  const int cpu = int(reinterpret_cast<intptr_t>(p));
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  return nullptr;
}

// The same hand-off with one pinned thread started and joined per strip and
// frame, as a pool-less codec does.
void BM_ThreadsPerFrame(benchmark::State& state) {
  const int n = int(state.range(0));
  cpu_set_t process;
  sched_getaffinity(0, sizeof(process), &process);
  int cpus[platform::kMaxThreads], count = 0;
  for (int c = 0; c < CPU_SETSIZE && count < platform::kMaxThreads; ++c) {
    if (CPU_ISSET(c, &process)) cpus[count++] = c;
  }
  for (auto _ : state) {
    pthread_t t[platform::kMaxThreads];
    for (int i = 0; i < n; ++i) {
      pthread_create(&t[i], nullptr, PinnedEmpty,
                     reinterpret_cast<void*>(intptr_t(cpus[i % count])));
    }
    for (int i = 0; i < n; ++i) pthread_join(t[i], nullptr);
  }
}

// Packing the strips of a 1920x1080 YUY2 frame after the workers: each
// strip lies at the start of its share of the announced size (3 bytes per
// pixel) and is a third of its raw size (about the corpus ratio), so all
// but strip 0 move once. This is the copy that coding every strip into a
// scratch area of its own would replace by a parallel one.
void BM_StripContainer(benchmark::State& state) {
  const int n = int(state.range(0));
  const int w = 1920, h = 1080;
  const uint64_t budget = 3ull * w * h - StripTrailerBytes(n);
  std::vector<uint8_t> frame(3ull * w * h, 0x5A);
  const int32_t strip_height = StripHeight(h, n);
  uint32_t starts[kMaxStrips], lengths[kMaxStrips];
  uint64_t bytes = 0;
  for (int k = 0, sum = 0; k < n; ++k) {
    const int rows = k < n - 1 ? strip_height : h - sum;
    starts[k] = uint32_t(budget * uint64_t(sum) / uint64_t(h)) & ~3u;
    lengths[k] = uint32_t(2ull * w * rows / 3) & ~3u;
    bytes += lengths[k];
    sum += rows;
  }
  for (auto _ : state) {
    // The bytes moved do not matter, only how many: every pass moves the same.
    benchmark::DoNotOptimize(BuildStripContainer(frame.data(), starts, lengths, n, strip_height));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

int ProcessCpus() {
  const int n = std::popcount(platform::ProcessAffinityMask());
  return n < 1 ? 1 : n > platform::kMaxThreads ? platform::kMaxThreads : n;
}

const int kRegistered = [] {
  const int ncpu = ProcessCpus();
  std::vector<int> counts = {1, 2, 4, 8};
  if (ncpu != 1 && ncpu != 2 && ncpu != 4 && ncpu != 8) counts.push_back(ncpu);
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_StripHandOff", BM_StripHandOff)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ThreadsPerFrame", BM_ThreadsPerFrame)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_StripContainer", BM_StripContainer)->Arg(n);
  }
  // Strip counts whose workers are also timed sleeping: eight and one per processor.
  std::vector<int> sleeping = {8};
  if (ncpu != 8) sleeping.push_back(ncpu);
  counts.insert(counts.begin(), 0);  // 0: single-threaded, whole frames
  for (const bench::CodecMethod& m : bench::kCodecMethods) {
    // -1: one thread, every frame predicted by rows (a field threshold above
    // every height), as progressive footage is best coded; -N: N strips
    // with workers that sleep as soon as they wait.
    std::vector<int> variants = counts;
    variants.insert(variants.begin() + 1, -1);
    for (int n : sleeping) variants.push_back(-n);
    for (int strips : variants) {
      std::string name = m.name, ini = m.ini;
      const int n = strips < -1 ? -strips : strips;
      if (strips == -1) {
        name += "_rows";
        ini += "field_threshold=100000\n";
      } else if (n > 0) {
        name += "_mt" + std::to_string(n);
        ini += "multi_mode=1\ncompress_num=" + std::to_string(n) + "\n";
      }
      if (strips < -1) {
        name += "_sleep";
        ini += "[debug]\nspin_wait=0\n";
      }
      const bool to_rgb = m.kind == FrameKind::kYUY2 && std::string(m.name) != "yuy2_left" &&
                          (n == 0 || n == 8) && strips >= 0;
      for (FrameSize size : bench::Sizes()) {
        const std::string suffix = name + "/" + bench::SizeName(size);
        if (to_rgb) {
          benchmark::RegisterBenchmark(("BM_DecompressToRGB32/" + suffix).c_str(),
                                       BM_DecompressToRGB32, size, ini)
              ->UseRealTime();
        }
        // Wall time: the strip workers' processor time is not the caller's.
        benchmark::RegisterBenchmark(("BM_Compress/" + suffix).c_str(), BM_Compress, m.kind, size,
                                     ini)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Decompress/" + suffix).c_str(), BM_Decompress, m.kind,
                                     size, ini)
            ->UseRealTime();
      }
    }
    // One thread with the noisy-source tables (general/noisy_source).
    for (FrameSize size : bench::Sizes()) {
      const std::string suffix = std::string(m.name) + "_noisy/" + bench::SizeName(size);
      const std::string ini = std::string(m.ini) + "noisy_source=1\n";
      benchmark::RegisterBenchmark(("BM_Compress/" + suffix).c_str(), BM_Compress, m.kind, size,
                                   ini)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_Decompress/" + suffix).c_str(), BM_Decompress, m.kind, size,
                                   ini)
          ->UseRealTime();
    }
    // A capture host's pace, eight strips, spinning and sleeping workers.
    for (const char* wait : {"spin", "sleep"}) {
      std::string ini = std::string(m.ini) + "multi_mode=1\ncompress_num=8\n";
      if (wait[1] == 'l') ini += "[debug]\nspin_wait=0\n";
      for (FrameSize size : bench::Sizes()) {
        if (size.height < 1080) continue;  // HD and larger
        for (bool decompress : {false, true}) {
          const std::string name = std::string("BM_Cadence/") +
                                   (decompress ? "Decompress/" : "Compress/") + m.name + "_mt8/" +
                                   bench::SizeName(size) + "/" + wait;
          benchmark::RegisterBenchmark(name.c_str(), BM_Cadence, decompress, m.kind, size, ini)
              ->Iterations(1)
              ->UseRealTime();
        }
      }
    }
  }
  return 0;
}();

}  // namespace
