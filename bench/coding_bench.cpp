// The eight encoders and eight decoders on the corpus stills, fed what the
// compression pipeline gives them: raw frames for the left-predicting coders,
// median residuals (two fields, as for frames taller than 288 lines) for
// EncodeYUY2 / EncodeUYVY, each with the default table set of its method.
// Decoders run with tables built for their own symbol order (DecodeLayout),
// and with the pair tables of DecodeLayout::kAny (".../pairs").
// Bytes processed are raw frame bytes: the input frame for encoders, the output
// frame for decoders. "ratio" is stream bytes / raw frame bytes. Every stream is
// decoded and compared before anything is timed.
//
//   bench/make_corpus.sh && cmake --preset release && ninja -C build/release orvx_bench_coding
//   taskset -c 2 build/release/bench/orvx_bench_coding --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true        (one command line)

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/coders.h"
#include "pixel/pixel_kernels.h"

namespace {

using bench::Frame;
using bench::FrameKind;
using bench::FrameSize;
using coding::DefaultSet;

using Encoder = coding::Encoder coding::Coders::*;
using Decoder = coding::Decoder coding::Coders::*;

// The coders the codec takes on this CPU.
const coding::Coders& Active() { return coding::CodersFor(platform::ActiveCpuLevel()); }

enum class Input { kRaw, kMedian, kUYVYRaw, kUYVYMedian };

struct Coder {
  const char* encoder_name;  // nullptr: timed as a decoder only
  const char* decoder_name;  // nullptr: timed as an encoder only
  FrameKind kind;
  Input input;
  DefaultSet set;
  Encoder enc;
  Decoder dec;  // the decoder that inverts enc
  int in_pixel, out_pixel, symbols_per_pixel;
  coding::DecodeLayout layout;  // the decoder's own
};

const Coder kCoders[] = {
    {"EncodeYUY2Left", "DecodeYUY2Left", FrameKind::kYUY2, Input::kRaw, DefaultSet::kYUY2Left,
     &coding::Coders::encode_yuy2_left, &coding::Coders::decode_yuy2_left, 2, 2, 2,
     coding::DecodeLayout::kYUY2},
    {"EncodeYUY2", "DecodeYUY2", FrameKind::kYUY2, Input::kMedian, DefaultSet::kYUY2Median,
     &coding::Coders::encode_yuy2, &coding::Coders::decode_yuy2, 2, 2, 2,
     coding::DecodeLayout::kYUY2},
    {"EncodeUYVYLeft", nullptr, FrameKind::kYUY2, Input::kUYVYRaw, DefaultSet::kYUY2Left,
     &coding::Coders::encode_uyvy_left, &coding::Coders::decode_yuy2_left, 2, 2, 2,
     coding::DecodeLayout::kYUY2},
    {"EncodeUYVY", nullptr, FrameKind::kYUY2, Input::kUYVYMedian, DefaultSet::kYUY2Median,
     &coding::Coders::encode_uyvy, &coding::Coders::decode_yuy2, 2, 2, 2,
     coding::DecodeLayout::kYUY2},
    {"EncodeRGB24", "DecodeRGB24", FrameKind::kRGB24, Input::kRaw, DefaultSet::kRGBLeftPlain,
     &coding::Coders::encode_rgb24, &coding::Coders::decode_rgb24, 3, 3, 3,
     coding::DecodeLayout::kRGB24},
    {nullptr, "DecodeRGB24ToRGB32", FrameKind::kRGB24, Input::kRaw, DefaultSet::kRGBLeftPlain,
     &coding::Coders::encode_rgb24, &coding::Coders::decode_rgb24_to_rgb32, 3, 4, 3,
     coding::DecodeLayout::kRGB24},
    {"EncodeRGB24Decorr", "DecodeRGB24Decorr", FrameKind::kRGB24, Input::kRaw, DefaultSet::kRGBLeft,
     &coding::Coders::encode_rgb24_decorr, &coding::Coders::decode_rgb24_decorr, 3, 3, 3,
     coding::DecodeLayout::kRGB24Decorr},
    {nullptr, "DecodeRGB24ToRGB32Decorr", FrameKind::kRGB24, Input::kRaw, DefaultSet::kRGBLeft,
     &coding::Coders::encode_rgb24_decorr, &coding::Coders::decode_rgb24_to_rgb32_decorr, 3, 4, 3,
     coding::DecodeLayout::kRGB24Decorr},
    {"EncodeRGB32", "DecodeRGB32", FrameKind::kRGB32, Input::kRaw, DefaultSet::kRGBLeftPlain,
     &coding::Coders::encode_rgb32, &coding::Coders::decode_rgb32, 4, 4, 4,
     coding::DecodeLayout::kRGB32},
    {"EncodeRGB32Decorr", "DecodeRGB32Decorr", FrameKind::kRGB32, Input::kRaw, DefaultSet::kRGBLeft,
     &coding::Coders::encode_rgb32_decorr, &coding::Coders::decode_rgb32_decorr, 4, 4, 4,
     coding::DecodeLayout::kRGB32Decorr},
};

using Bytes = std::vector<uint8_t>;

Bytes SwapToUYVY(const Bytes& yuy2) {
  Bytes out(yuy2.size());
  for (size_t i = 0; i < yuy2.size(); i += 4) {
    out[i] = yuy2[i + 1], out[i + 1] = yuy2[i], out[i + 2] = yuy2[i + 3], out[i + 3] = yuy2[i + 2];
  }
  return out;
}

// Everything one benchmark needs, built and verified once per coder and size.
struct Prepared {
  coding::EncodeTables enc;
  coding::DecodeTables dec;                      // tuned for the decoder
  coding::DecodeTables dec_pairs;                // the layout every decoder takes
  std::vector<Bytes> inputs, streams, expected;  // per frame
  int64_t in_bytes = 0, out_bytes = 0, stream_bytes = 0;
  size_t room = 0;
  std::string error;
};

const Prepared& Prepare(const Coder& c, FrameSize size, benchmark::State& state) {
  static std::vector<std::pair<std::pair<const Coder*, int>, Prepared*>> cache;
  for (auto& [key, p] : cache) {
    if (key.first == &c && key.second == size.width) return *p;
  }
  Prepared* p = new Prepared;  // kept for the life of the process
  cache.push_back({{&c, size.width}, p});
  const std::vector<Frame>* frames = bench::StillsOrSkip(state, c.kind, size);
  if (frames == nullptr) {
    p->error = "no corpus";
    return *p;
  }
  const TableSource src{coding::DefaultTableSet(c.set), 0};
  coding::BuildEncodeTables(src, p->enc);
  coding::BuildDecodeTables(src, p->dec, c.layout);
  coding::BuildDecodeTables(src, p->dec_pairs);
  const size_t line = size_t(size.width) * size_t(c.in_pixel);
  for (const Frame& f : *frames) {
    Bytes in = f.data;
    if (c.input == Input::kUYVYRaw || c.input == Input::kUYVYMedian) in = SwapToUYVY(in);
    if (c.input == Input::kMedian || c.input == Input::kUYVYMedian) {
      Bytes residuals(in.size());
      // Frames taller than 288 lines are predicted as two fields.
      const size_t stride = size.height > 288 ? 2 * line : line;
      if (c.input == Input::kMedian) {
        pixel::PredictMedianYUY2(in.data(), residuals.data(), in.data() + in.size(), stride);
      } else {
        pixel::PredictMedianUYVY(in.data(), residuals.data(), in.data() + in.size(), stride);
      }
      in = std::move(residuals);
    }
    const size_t pixels = in.size() / size_t(c.in_pixel);
    p->room = coding::WorstCaseStreamBytes((pixels - 1) * size_t(c.symbols_per_pixel), 26);
    Bytes stream(p->room);
    const coding::ScratchArea scratch;
    uint8_t* end = (Active().*c.enc)(p->enc, in.data(), in.data() + in.size(), stream.data(),
                                     stream.data() + stream.size(), scratch.get());
    if (end == nullptr) {
      p->error = "stream did not fit the worst case";
      return *p;
    }
    stream.resize(size_t(end - stream.data()));
    Bytes expected;
    const bool uyvy = c.input == Input::kUYVYRaw || c.input == Input::kUYVYMedian;
    for (size_t i = 0; i < in.size(); i += size_t(c.in_pixel)) {
      if (uyvy && i % 4 == 0) {
        expected.insert(expected.end(), {in[i + 1], in[i], in[i + 3], in[i + 2]});
      } else if (!uyvy) {
        expected.insert(expected.end(), in.begin() + long(i), in.begin() + long(i) + c.in_pixel);
        if (c.out_pixel > c.in_pixel) expected.push_back(0);
      }
    }
    Bytes back(pixels * size_t(c.out_pixel));
    (Active().*c.dec)(p->dec, stream.data(), stream.data() + stream.size(), back.data(),
                      back.data() + back.size(), scratch.get());
    Bytes back_pairs(back.size());
    (Active().*c.dec)(p->dec_pairs, stream.data(), stream.data() + stream.size(), back_pairs.data(),
                      back_pairs.data() + back_pairs.size(), scratch.get());
    if (back != expected || back_pairs != expected) {
      p->error = "round trip failed on " + f.name;
      return *p;
    }
    p->in_bytes += int64_t(in.size());
    p->out_bytes += int64_t(back.size());
    p->stream_bytes += int64_t(stream.size());
    p->inputs.push_back(std::move(in));
    p->streams.push_back(std::move(stream));
    p->expected.push_back(std::move(expected));
  }
  return *p;
}

void BM_Encode(benchmark::State& state, const Coder* c, FrameSize size) {
  const Prepared& p = Prepare(*c, size, state);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  Bytes dst(p.room);
  const coding::ScratchArea scratch;
  const coding::Encoder enc = Active().*c->enc;
  for (auto _ : state) {
    for (const Bytes& in : p.inputs) {
      uint8_t* end = enc(p.enc, in.data(), in.data() + in.size(), dst.data(),
                         dst.data() + dst.size(), scratch.get());
      benchmark::DoNotOptimize(end);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * p.in_bytes);
  state.counters["ratio"] = double(p.stream_bytes) / double(p.in_bytes);
}

// pairs: decode with the tables of layout kAny instead of the decoder's own.
void BM_Decode(benchmark::State& state, const Coder* c, FrameSize size, bool pairs) {
  const Prepared& p = Prepare(*c, size, state);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const coding::DecodeTables& tables = pairs ? p.dec_pairs : p.dec;
  Bytes dst(p.expected.front().size());
  const coding::ScratchArea scratch;
  const coding::Decoder dec = Active().*c->dec;
  for (auto _ : state) {
    for (const Bytes& s : p.streams) {
      dec(tables, s.data(), s.data() + s.size(), dst.data(), dst.data() + dst.size(),
          scratch.get());
      benchmark::DoNotOptimize(dst.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * p.out_bytes);
  state.counters["ratio"] = double(p.stream_bytes) / double(p.out_bytes);
}

// Building the tables of a stream: once per stream (decompression or
// compression begin), on the tables of the instance.
void BM_BuildEncodeTables(benchmark::State& state) {
  static coding::EncodeTables t;
  const TableSource src{coding::DefaultTableSet(DefaultSet::kYUY2Median), 0};
  for (auto _ : state) {
    coding::BuildEncodeTables(src, t);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildEncodeTables);

void BM_BuildDecodeTables(benchmark::State& state, coding::DecodeLayout layout) {
  static coding::DecodeTables t;
  const TableSource src{coding::DefaultTableSet(DefaultSet::kYUY2Median), 0};
  for (auto _ : state) {
    coding::BuildDecodeTables(src, t, layout);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(sizeof(t));
}
BENCHMARK_CAPTURE(BM_BuildDecodeTables, pairs, coding::DecodeLayout::kAny);
BENCHMARK_CAPTURE(BM_BuildDecodeTables, yuy2, coding::DecodeLayout::kYUY2);
BENCHMARK_CAPTURE(BM_BuildDecodeTables, rgb24, coding::DecodeLayout::kRGB24);

const bool kRegistered = [] {
  for (const Coder& c : kCoders) {
    for (FrameSize size : bench::Sizes()) {
      auto name = [&](const char* coder) {
        std::string n = "BM_";
        n += coder;
        n += '/';
        n += bench::SizeName(size);
        return n;
      };
      if (c.encoder_name)
        benchmark::RegisterBenchmark(name(c.encoder_name).c_str(), BM_Encode, &c, size);
      if (c.decoder_name) {
        benchmark::RegisterBenchmark(name(c.decoder_name).c_str(), BM_Decode, &c, size, false);
        benchmark::RegisterBenchmark((name(c.decoder_name) + "/pairs").c_str(), BM_Decode, &c, size,
                                     true);
      }
    }
  }
  return true;
}();

}  // namespace
