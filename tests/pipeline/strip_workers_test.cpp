// The strip workers of an instance: they live from the first strip frame to
// the end of the coding, leave nothing behind, and two instances driven from
// two host threads at once code independently.
#include <gtest/gtest.h>
#include <dirent.h>

#include <bit>
#include <string>
#include <thread>

#include "pipeline/strip_container.h"
#include "platform/platform.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/scoped_settings.h"

namespace {

int ThreadsOfProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

bool SeveralProcessors() { return std::popcount(platform::ProcessAffinityMask()) > 1; }

// One frame compressed and decompressed through an instance that is already
// begun both ways.
struct Coder {
  explicit Coder(int w, int h) : w(w), h(h), in(Uncompressed(kFourCCYUY2, 16, w, h)) {
    const LRESULT size = drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), nullptr);
    format.assign(size_t(size), 0);
    drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), format.data());
    room = size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), out()));
    packed.assign(room, 0);
    pixels.assign(size_t(w) * h * 2, 0);
    dec_out = *in.header();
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
  DriverInstance drv;
  Record in;
  Bytes format, packed, pixels;
  BITMAPINFOHEADER dec_out;
  size_t room = 0;
};

TEST(StripWorkers, LiveFromTheFirstStripFrameToTheEnd) {
  if (!SeveralProcessors()) GTEST_SKIP() << "one processor: no strips";
  ScopedSettings settings("[general]\nmulti_mode=1\ncompress_num=4\n");
  const int before = ThreadsOfProcess();
  const Bytes frame = MakeYUY2Frame(32, 16, 5);
  const struct {
    const char* name;
    UINT end;
  } kEnds[] = {{"compress_end", ICM_COMPRESS_END}, {"decompress_end", ICM_DECOMPRESS_END},
               {"close", DRV_CLOSE}};
  for (const auto& e : kEnds) {
    SCOPED_TRACE(e.name);
    {
      Coder c(32, 16);
      ASSERT_EQ(c.drv.Send(ICM_COMPRESS_BEGIN, c.in.header(), c.out()), ICERR_OK);
      EXPECT_EQ(ThreadsOfProcess(), before);
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(c.Compress(frame), ICERR_OK);
        ASSERT_EQ(c.Decompress(), ICERR_OK);
        EXPECT_EQ(c.pixels, frame);
        EXPECT_EQ(ThreadsOfProcess(), before + 4);  // the same four, frame after frame
      }
      if (e.end != DRV_CLOSE) {
        EXPECT_EQ(c.drv.Send(e.end), ICERR_OK);
        EXPECT_EQ(ThreadsOfProcess(), before);
        // A later strip frame starts them again.
        ASSERT_EQ(c.Decompress(), ICERR_OK);
        EXPECT_EQ(ThreadsOfProcess(), before + 4);
      }
    }
    EXPECT_EQ(ThreadsOfProcess(), before);
  }
}

// Open, strip frames each way, close, a thousand times over: no thread is
// left behind (and, under the sanitizer build, no memory). 100 frames per
// open with ORVX_LONG_TESTS=1, a few otherwise, to keep the suite short.
TEST(StripWorkers, ManyOpensLeaveNothingBehind) {
  if (!SeveralProcessors()) GTEST_SKIP() << "one processor: no strips";
  ScopedSettings settings("[general]\nmulti_mode=1\ncompress_num=4\n");
  const char* full = getenv("ORVX_LONG_TESTS");
  const int frames = full && *full == '1' ? 100 : 4;
  const int before = ThreadsOfProcess();
  const Bytes frame = MakeYUY2Frame(16, 8, 2);
  for (int open = 0; open < 1000; ++open) {
    Coder c(16, 8);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(c.Compress(frame), ICERR_OK);
      ASSERT_EQ(c.Decompress(), ICERR_OK);
    }
    ASSERT_EQ(c.pixels, frame) << "open " << open;
  }
  EXPECT_EQ(ThreadsOfProcess(), before);
}

// Two instances, each in a host thread of its own, code strip frames at the
// same time; each gets back exactly its own frames.
TEST(StripWorkers, TwoInstancesInTwoHostThreads) {
  ScopedSettings settings("[general]\nmulti_mode=1\ncompress_num=3\n");
  bool ok[2] = {false, false};
  auto run = [&ok](int k) {
    Coder c(48 + 16 * k, 30);
    bool good = true;
    for (int i = 0; i < 200 && good; ++i) {
      const Bytes frame = MakeYUY2Frame(c.w, c.h, uint32_t(k * 1000 + i));
      good = c.Compress(frame) == ICERR_OK && c.Decompress() == ICERR_OK && c.pixels == frame;
    }
    ok[k] = good;
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
