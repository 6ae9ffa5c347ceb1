// General-purpose lossless compressors on the corpus stills: zstd at level 1
// and lz4, both directions. With the memcpy baseline of the same binary they
// form the table the codec's figures are compared with. Bytes processed are
// raw frame bytes in both directions; "ratio" is compressed / raw size.

#include <lz4.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "bench/bench_corpus.h"

namespace {

using bench::Frame;
using bench::FrameKind;
using bench::FrameSize;

// Filled by Prepare in the order of the input frames; bytes sums the packed sizes and becomes the
// numerator of the ratio counter.
struct Compressed {
  std::vector<std::vector<uint8_t>> frames;
  int64_t bytes = 0;
};

// Both compressors behind one shape: compress returns the packed size or 0.
struct Codec {
  const char* name;
  size_t (*bound)(size_t raw);
  size_t (*compress)(void* ctx, const uint8_t* src, size_t n, uint8_t* dst, size_t room);
  size_t (*decompress)(void* ctx, const uint8_t* src, size_t n, uint8_t* dst, size_t room);
};

// One pair of contexts serves every call of a benchmark, so creating them stays outside the timed
// loop. The destructor frees both, so an instance must be passed by pointer and not copied: a copy
// would free the same contexts twice.
struct ZstdContexts {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ~ZstdContexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
};

// The ctx argument must point to a ZstdContexts, because both lambdas cast it back without a
// check; kLz4 ignores it.
const Codec kZstd1 = {
    "Zstd1",
    [](size_t raw) { return ZSTD_compressBound(raw); },
    [](void* ctx, const uint8_t* src, size_t n, uint8_t* dst, size_t room) -> size_t {
      size_t r = ZSTD_compressCCtx(static_cast<ZstdContexts*>(ctx)->c, dst, room, src, n, 1);
      // Zstd reports errors as very large size_t values, so without this mapping a failure would
      // look like an enormous packed size.
      return ZSTD_isError(r) ? 0 : r;
    },
    [](void* ctx, const uint8_t* src, size_t n, uint8_t* dst, size_t room) -> size_t {
      size_t r = ZSTD_decompressDCtx(static_cast<ZstdContexts*>(ctx)->d, dst, room, src, n);
      return ZSTD_isError(r) ? 0 : r;
    },
};

const Codec kLz4 = {
    "Lz4",
    [](size_t raw) { return size_t(LZ4_compressBound(int(raw))); },
    [](void*, const uint8_t* src, size_t n, uint8_t* dst, size_t room) -> size_t {
      // LZ4 takes the source first and int sizes, the reverse of zstd's destination-first order.
      int r = LZ4_compress_default(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                   int(n), int(room));
      return r > 0 ? size_t(r) : 0;
    },
    [](void*, const uint8_t* src, size_t n, uint8_t* dst, size_t room) -> size_t {
      int r = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                  int(n), int(room));
      // A negative result marks malformed input; cast directly to size_t it would become a huge
      // length.
      return r > 0 ? size_t(r) : 0;
    },
};

// Packs every frame once and checks that each unpacks to the original, so
// that nothing is timed that does not round-trip.
bool Prepare(const Codec& codec, void* ctx, const std::vector<Frame>& frames, Compressed* out,
             std::string* error) {
  for (const Frame& frame : frames) {
    // Sized to the codec's worst case, so incompressible frames, which may grow, still fit.
    std::vector<uint8_t> packed(codec.bound(frame.data.size()));
    size_t n =
        codec.compress(ctx, frame.data.data(), frame.data.size(), packed.data(), packed.size());
    std::vector<uint8_t> back(frame.data.size());
    // The order matters: a failed compression stops here before its empty result is decompressed,
    // and the contents are compared only once the length matches.
    if (n == 0 ||
        codec.decompress(ctx, packed.data(), n, back.data(), back.size()) != frame.data.size() ||
        back != frame.data) {
      *error = std::string(codec.name) + ": " + frame.name + " does not round-trip";
      return false;
    }
    // Cut to the real length, because BM_Decompress passes packed.size() as the stream length and
    // the unused tail is not part of the stream.
    packed.resize(n);
    out->bytes += int64_t(n);
    out->frames.push_back(std::move(packed));
  }
  return true;
}

void BM_Compress(benchmark::State& state, const Codec* codec, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  ZstdContexts ctx;
  Compressed compressed;
  std::string error;
  if (!Prepare(*codec, &ctx, *frames, &compressed, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // One buffer serves all frames, since each holds FrameBytes(kind, size) bytes; allocating it
  // here keeps that cost out of the timing.
  std::vector<uint8_t> dst(codec->bound(bench::FrameBytes(kind, size)));
  for (auto _ : state) {
    for (const Frame& frame : *frames) {
      size_t n =
          codec->compress(&ctx, frame.data.data(), frame.data.size(), dst.data(), dst.size());
      benchmark::DoNotOptimize(n);
    }
  }
  const int64_t raw = bench::TotalBytes(*frames);
  // One iteration handles the whole set, so the byte count is iterations times the set's raw size.
  state.SetBytesProcessed(int64_t(state.iterations()) * raw);
  // Uses the sizes Prepare measured: 30 packed bytes for 100 raw ones give 0.3, so lower is
  // better.
  state.counters["ratio"] = double(compressed.bytes) / double(raw);
}

void BM_Decompress(benchmark::State& state, const Codec* codec, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, kind, size);
  if (!frames) return;
  ZstdContexts ctx;
  Compressed compressed;
  std::string error;
  if (!Prepare(*codec, &ctx, *frames, &compressed, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Decompression needs room for exactly one raw frame, not the codec's bound.
  std::vector<uint8_t> dst(bench::FrameBytes(kind, size));
  for (auto _ : state) {
    for (const std::vector<uint8_t>& packed : compressed.frames) {
      size_t n = codec->decompress(&ctx, packed.data(), packed.size(), dst.data(), dst.size());
      benchmark::DoNotOptimize(n);
      // Makes the compiler treat the writes to dst as observed, so they cannot be dropped as dead
      // stores.
      benchmark::ClobberMemory();
    }
  }
  const int64_t raw = bench::TotalBytes(*frames);
  state.SetBytesProcessed(int64_t(state.iterations()) * raw);
  state.counters["ratio"] = double(compressed.bytes) / double(raw);
}

// Initialising this constant registers the cases before main() runs, for example
// BM_Zstd1Compress/yuy2/720x480. The codec pointers stay valid because both tables have static
// storage.
const bool kRegistered = [] {
  for (const Codec* codec : {&kZstd1, &kLz4}) {
    for (FrameKind kind : bench::kKinds) {
      for (FrameSize size : bench::Sizes()) {
        const std::string suffix =
            std::string("/") + bench::KindName(kind) + "/" + bench::SizeName(size);
        benchmark::RegisterBenchmark(
            ("BM_" + std::string(codec->name) + "Compress" + suffix).c_str(), BM_Compress, codec,
            kind, size);
        benchmark::RegisterBenchmark(
            ("BM_" + std::string(codec->name) + "Decompress" + suffix).c_str(), BM_Decompress,
            codec, kind, size);
      }
    }
  }
  return true;
}();

}  // namespace
