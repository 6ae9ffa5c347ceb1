// The stack a message takes of the calling thread: a host may call the codec
// on a thread with a small stack (64 KiB is what Windows gives a thread
// created without a size), so no message may take more than 32 KiB of it,
// whatever the method, output and path. Each message runs on a thread of its
// own whose stack below the caller is painted first; the deepest byte that
// changed gives what the message took.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/threads.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/stack_paint.h"

namespace {

constexpr size_t kBound = 32 << 10;

// The bytes of stack `run` takes below the frame that calls it, on a thread
// of its own.
struct Probe {
  const std::function<void()>* run;
  size_t used;
};

void ProbeEntry(void* arg) {
  Probe* probe = static_cast<Probe*>(arg);
  const uintptr_t low = stack_paint::PaintStackBelow();
  const uintptr_t top = uintptr_t(__builtin_frame_address(0));
  (*probe->run)();
  probe->used = stack_paint::TakenBelow(top, low);
}

size_t StackUse(const std::function<void()>& run) {
  Probe probe{&run, 0};
  platform::ThreadHandle thread;
  EXPECT_TRUE(platform::StartThread(ProbeEntry, &probe, platform::ProcessAffinityMask(), &thread));
  platform::JoinThread(thread);
  return probe.used;
}

// The messages of one session, each measured; the most any took, and which.
struct Deepest {
  size_t bytes = 0;
  std::string message;
};

LRESULT Measured(Deepest& d, const char* message, const std::function<LRESULT()>& send) {
  LRESULT r = 0;
  const size_t used = StackUse([&] { r = send(); });
  if (used > d.bytes) d = Deepest{used, message};
  return r;
}

// Every message of a compression and a decompression of one frame, on a
// whole frame or in strips, for every input, method and output.
TEST(StackUse, EveryMessageOfEveryPathStaysWithinTheBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' redzones enlarge every frame";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' redzones enlarge every frame";
#endif
#endif
  // Large enough for the decoders' rounds of two chains in every strip.
  constexpr int kW = 640, kH = 480;
  for (const Case& c : AllCases()) {
    for (bool strips : {false, true}) {
      const std::string name = c.name + (strips ? " strips" : " whole frame");
      SCOPED_TRACE(name);
      ScopedSettings settings(c.ini + (strips ? "multi_mode=1\ncompress_num=8\n" : ""));
      Record in = InputHeader(c.input, kW, kH);
      const Bytes frame = InputFrame(c.input, kW, kH, 7);
      Deepest deepest;
      Bytes format, data;
      {
        DriverInstance drv;
        const LRESULT size = Measured(deepest, "ICM_COMPRESS_GET_FORMAT", [&] {
          return drv.Send(ICM_COMPRESS_GET_FORMAT, in.header());
        });
        ASSERT_GT(size, 0);
        format.assign(size_t(size), 0);
        auto* out = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
        ASSERT_EQ(Measured(deepest, "ICM_COMPRESS_GET_FORMAT",
                           [&] { return drv.Send(ICM_COMPRESS_GET_FORMAT, in.header(), out); }),
                  ICERR_OK);
        ASSERT_EQ(Measured(deepest, "ICM_COMPRESS_QUERY",
                           [&] { return drv.Send(ICM_COMPRESS_QUERY, in.header(), out); }),
                  ICERR_OK);
        const LRESULT room = Measured(deepest, "ICM_COMPRESS_GET_SIZE", [&] {
          return drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), out);
        });
        ASSERT_GT(room, 0);
        ASSERT_EQ(Measured(deepest, "ICM_COMPRESS_BEGIN",
                           [&] { return drv.Send(ICM_COMPRESS_BEGIN, in.header(), out); }),
                  ICERR_OK);
        data.assign(size_t(room), 0);
        DWORD ckid = 0, flags = 0;
        ICCOMPRESS icc{};
        icc.lpbiInput = const_cast<BITMAPINFOHEADER*>(in.header());
        icc.lpInput = const_cast<uint8_t*>(frame.data());
        icc.lpbiOutput = out;
        icc.lpOutput = data.data();
        icc.lpckid = &ckid;
        icc.lpdwFlags = &flags;
        ASSERT_EQ(Measured(deepest, "ICM_COMPRESS",
                           [&] {
                             return drv.Send(ICM_COMPRESS, &icc,
                                             reinterpret_cast<const void*>(sizeof(icc)));
                           }),
                  ICERR_OK);
        data.resize(out->biSizeImage);
        Measured(deepest, "ICM_COMPRESS_END", [&] { return drv.Send(ICM_COMPRESS_END); });
      }
      {
        DriverInstance drv;
        auto* in_rec = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
        in_rec->biSizeImage = DWORD(data.size());
        BITMAPINFOHEADER out{};
        out.biSize = 40;
        out.biWidth = kW;
        out.biHeight = kH;
        out.biPlanes = 1;
        out.biBitCount = c.out_bits;
        out.biCompression = c.out_fourcc;
        ASSERT_EQ(Measured(deepest, "ICM_DECOMPRESS_QUERY",
                           [&] { return drv.Send(ICM_DECOMPRESS_QUERY, in_rec, &out); }),
                  ICERR_OK);
        ASSERT_EQ(Measured(deepest, "ICM_DECOMPRESS_BEGIN",
                           [&] { return drv.Send(ICM_DECOMPRESS_BEGIN, in_rec, &out); }),
                  ICERR_OK);
        Bytes pixels(size_t(kW) * kH * c.out_bits / 8);
        ICDECOMPRESS icd{};
        icd.lpbiInput = in_rec;
        icd.lpInput = data.data();
        icd.lpbiOutput = &out;
        icd.lpOutput = pixels.data();
        ASSERT_EQ(Measured(deepest, "ICM_DECOMPRESS",
                           [&] {
                             return drv.Send(ICM_DECOMPRESS, &icd,
                                             reinterpret_cast<const void*>(sizeof(icd)));
                           }),
                  ICERR_OK);
        EXPECT_TRUE(pixels == Expected(c, frame, kW, kH));
        Measured(deepest, "ICM_DECOMPRESS_END", [&] { return drv.Send(ICM_DECOMPRESS_END); });
      }
      EXPECT_LE(deepest.bytes, kBound) << deepest.message;
      std::printf("%-26s %-12s %6zu bytes (%s)\n", c.name.c_str(), strips ? "strips" : "whole",
                  deepest.bytes, deepest.message.c_str());
    }
  }
}

}  // namespace
