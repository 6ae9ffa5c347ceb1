// The strip workers of an instance: they live from the first strip frame to
// the end of the coding, leave nothing behind, and two instances driven from
// two host threads at once code independently.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/strip_schedule.h"
#include "tests/support/process_threads.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/scoped_settings.h"

using namespace pipeline;

namespace {

// Frames compressed and decompressed through one instance, each to the
// input's own format. The instance has a list of four processors whatever the
// machine has (a worker whose processor does not exist runs unpinned), so the
// strip paths run on a machine with one processor as well.
struct Coder {
  Coder(int w, int h, Input input = Input::kYUY2)
      : w(w), h(h), input(input), in(InputHeader(input, w, h)) {
    BuildCpuListFromMask(reinterpret_cast<CodecInstance*>(drv.id()), 0xF);
    const LRESULT size = drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), nullptr);
    format.assign(size_t(size), 0);
    drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), format.data());
    room = size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), out()));
    packed.assign(room, 0);
    pixels.assign(size_t(w) * h * in.header()->biBitCount / 8, 0);
    dec_out = *in.header();
  }
  // Begins both ways under the settings of the moment.
  bool Begin() {
    return drv.Send(ICM_COMPRESS_BEGIN, in.header(), out()) == ICERR_OK &&
           drv.Send(ICM_DECOMPRESS_BEGIN, out(), &dec_out) == ICERR_OK;
  }
  BITMAPINFOHEADER* out() { return reinterpret_cast<BITMAPINFOHEADER*>(format.data()); }

  LRESULT Compress(const Bytes& frame) {
    ICCOMPRESS icc{};
    icc.lpbiInput = in.header();
    icc.lpInput = const_cast<uint8_t*>(frame.data());
    icc.lpbiOutput = out();
    icc.lpOutput = packed.data();
    return drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc)));
  }
  LRESULT Decompress() {
    ICDECOMPRESS icd{};
    icd.lpbiInput = out();
    icd.lpInput = packed.data();
    icd.lpbiOutput = &dec_out;
    icd.lpOutput = pixels.data();
    return drv.Send(ICM_DECOMPRESS, &icd, reinterpret_cast<const void*>(sizeof(icd)));
  }

  int w, h;
  Input input;
  DriverInstance drv;
  Record in;
  Bytes format, packed, pixels;
  BITMAPINFOHEADER dec_out;
  size_t room = 0;
};

TEST(StripWorkers, LiveFromTheFirstStripFrameToTheEnd) {
  ScopedSettings settings("[general]\nmulti_mode=1\ncompress_num=4\n");
  const int before = WorkerThreadsOfProcess();
  const Bytes frame = MakeYUY2Frame(32, 16, 5);
  const struct {
    const char* name;
    UINT end;
  } kEnds[] = {{"compress_end", ICM_COMPRESS_END},
               {"decompress_end", ICM_DECOMPRESS_END},
               {"close", DRV_CLOSE}};
  for (const auto& e : kEnds) {
    SCOPED_TRACE(e.name);
    {
      Coder c(32, 16);
      ASSERT_EQ(c.drv.Send(ICM_COMPRESS_BEGIN, c.in.header(), c.out()), ICERR_OK);
      EXPECT_EQ(WorkerThreadsOfProcess(before), before);
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(c.Compress(frame), ICERR_OK);
        ASSERT_EQ(c.Decompress(), ICERR_OK);
        EXPECT_EQ(c.pixels, frame);
        EXPECT_EQ(WorkerThreadsOfProcess(before + 4),
                  before + 4);  // the same four, frame after frame
      }
      if (e.end != DRV_CLOSE) {
        EXPECT_EQ(c.drv.Send(e.end), ICERR_OK);
        EXPECT_EQ(WorkerThreadsOfProcess(before), before);
        // A later strip frame starts them again.
        ASSERT_EQ(c.Decompress(), ICERR_OK);
        EXPECT_EQ(WorkerThreadsOfProcess(before + 4), before + 4);
      }
    }
    EXPECT_EQ(WorkerThreadsOfProcess(before), before);
  }
}

// Open, strip frames each way, close, a thousand times over: no thread is
// left behind (and, under the sanitizer build, no memory). 100 frames per
// open with ORVX_LONG_TESTS=1, a few otherwise, to keep the suite short.
TEST(StripWorkers, ManyOpensLeaveNothingBehind) {
  ScopedSettings settings("[general]\nmulti_mode=1\ncompress_num=4\n");
  const char* full = getenv("ORVX_LONG_TESTS");
  const int frames = full && *full == '1' ? 100 : 4;
  const int before = WorkerThreadsOfProcess();
  const Bytes frame = MakeYUY2Frame(16, 8, 2);
  for (int open = 0; open < 1000; ++open) {
    Coder c(16, 8);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(c.Compress(frame), ICERR_OK);
      ASSERT_EQ(c.Decompress(), ICERR_OK);
    }
    ASSERT_EQ(c.pixels, frame) << "open " << open;
  }
  EXPECT_EQ(WorkerThreadsOfProcess(before), before);
}

// Several instances, each begun under settings of its own and then driven
// from a host thread of its own, code at the same time, in strips and
// whole; each gets back exactly its own frames. (The tsan preset runs this
// under ThreadSanitizer.)
TEST(StripWorkers, SeveralInstancesInSeveralHostThreadsAtOnce) {
  const struct {
    const char* name;
    Input input;
    int strips;  // compress_num; 0: single-threaded
    int w, h;
  } kCases[] = {
      {"yuy2_3_strips", Input::kYUY2, 3, 48, 30},   {"yuy2_whole", Input::kYUY2, 0, 64, 30},
      {"rgb24_4_strips", Input::kRGB24, 4, 40, 36}, {"rgb32_8_strips", Input::kRGB32, 8, 24, 40},
      {"rgb24_whole", Input::kRGB24, 0, 32, 20},
  };
  constexpr int kInstances = sizeof(kCases) / sizeof(kCases[0]);
  ScopedSettings settings;
  std::unique_ptr<Coder> coders[kInstances];
  for (int k = 0; k < kInstances; ++k) {
    const auto& c = kCases[k];
    settings.Write("[general]\nenable_rgba=1\nmulti_mode=" + std::to_string(c.strips != 0) +
                   "\ncompress_num=" + std::to_string(c.strips) + "\n");
    coders[k] = std::make_unique<Coder>(c.w, c.h, c.input);
    ASSERT_TRUE(coders[k]->Begin()) << c.name;
  }
  bool ok[kInstances] = {};
  auto run = [&](int k) {
    Coder& c = *coders[k];
    bool good = true;
    for (int i = 0; i < 100 && good; ++i) {
      const Bytes frame = InputFrame(c.input, c.w, c.h, uint32_t(k * 1000 + i));
      good = c.Compress(frame) == ICERR_OK && c.Decompress() == ICERR_OK && c.pixels == frame;
    }
    ok[k] = good;
  };
  RunInHostThreads(kInstances, run);
  for (int k = 0; k < kInstances; ++k) EXPECT_TRUE(ok[k]) << kCases[k].name;
}

}  // namespace
