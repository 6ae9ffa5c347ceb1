// Frames in strips through the compression manager: a frame that fits the
// announced size as a whole compresses in every strip count, the room that
// full_size_buffer announces holds a frame of noise of every kind, and the
// strip workers leave no thread behind.
#include <windows.h>
#include <tlhelp32.h>
#include <vfw.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Bytes;
using icm_test::FirstDifference;
using icm_test::FrameFormat;
using icm_test::kFourCCUYVY;
using icm_test::kFourCCYUY2;
using icm_test::Setting;
using icm_test::Stream;

namespace {

void UseStrips(int count) {
  icm_test::WriteSetting({"general", "multi_mode", count == 0 ? "0" : "1"});
  const std::string n = std::to_string(count);
  icm_test::WriteSetting({"general", "compress_num", n.c_str()});
}

// The strip count in the footer of a packed frame, or 0 for a whole frame.
uint32_t StripsOf(const Bytes& packed) {
  if (packed.size() < 16) return 0;
  uint32_t footer[4];
  std::memcpy(footer, packed.data() + packed.size() - 16, 16);
  return footer[0] == 0 && footer[3] + 8 * uint64_t(footer[1]) + 16 == packed.size() ? footer[1]
                                                                                     : 0;
}

struct BandCase {
  const char* name;
  const char* exe;
  Setting method;
  FrameFormat input;
};

const BandCase kBandCases[] = {
    {"strips_noise_band_yuy2", nullptr, {"general", "yuy2method", "2"}, {kFourCCYUY2, 16, 64, 64}},
    {"strips_noise_band_rgb24", nullptr, {"general", "rgbmethod", "65"}, {BI_RGB, 24, 64, 64}},
};

void RunBandCase(const BandCase& c) {
  icm_test::WriteSetting(c.method);
  const BITMAPINFOHEADER input = icm_test::FrameHeader(c.input);
  for (int quarter : {0, 3}) {
    const Bytes frame = icm_test::MakeNoiseBandFrame(input, 4, quarter);
    // The whole frame fits the announced size single-threaded.
    UseStrips(0);
    {
      Stream whole(c.input);
      CHECK_EQ(FirstDifference(whole.Decompress(whole.Compress(frame, 0)), frame), -1);
    }
    for (int n : {2, 4, 8}) {
      wine_test::ScopedTrace trace("band " + std::to_string(quarter) + ", " + std::to_string(n) +
                                   " strips");
      UseStrips(n);
      Stream stream(c.input);
      const Bytes packed = stream.Compress(frame, 0);  // REQUIREs ICERR_OK
      CHECK_EQ(StripsOf(packed), icm_test::ProcessCpus() > 1 ? uint32_t(n) : 0u);
      CHECK_EQ(FirstDifference(stream.Decompress(packed), frame), -1);
    }
  }
}

[[maybe_unused]] const bool kBandRegistered =
    wine_test::RegisterRows<BandCase, RunBandCase>(kBandCases);

}  // namespace

WINE_CASE(strips_noise_that_does_not_fit) {
  // Noise everywhere does not fit the usual room: ICERR_MEMORY, and not a
  // byte written past the announced size.
  UseStrips(4);
  const BITMAPINFOHEADER input = icm_test::FrameHeader({kFourCCYUY2, 16, 64, 16});
  icm_test::Codec codec(ICMODE_COMPRESS);
  BITMAPINFOHEADER in = input;
  Bytes record = icm_test::ProposedStream(codec, in);
  BITMAPINFOHEADER* out = icm_test::AsHeader(record);
  const DWORD room = ICCompressGetSize(codec.hic(), &in, out);
  REQUIRE(ICCompressBegin(codec.hic(), &in, out) == ICERR_OK);
  Bytes frame = icm_test::MakeNoiseFrame(input, 9);
  Bytes packed(room + 64, 0xA5);
  DWORD ckid = 0, flags = 0;
  const LONG answer = LONG(ICCompress(codec.hic(), ICCOMPRESS_KEYFRAME, out, packed.data(), &in,
                                      frame.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr));
  CHECK_EQ(answer, ICERR_MEMORY);
  size_t written_past = 0;
  for (size_t i = room; i < packed.size(); ++i) written_past += packed[i] != 0xA5;
  CHECK_EQ(written_past, 0u);
  ICCompressEnd(codec.hic());
}

WINE_CASE(full_size_buffer_holds_noise) {
  // With full_size_buffer on, a frame of noise of every kind and method fits
  // the announced size, whole and in any strip count.
  const struct {
    const char* name;
    Setting method;
    FrameFormat input;
    bool lossless;  // decodes to its own format, byte for byte (UYVY decodes as YUY2)
  } kKinds[] = {
      {"yuy2 left", {"general", "yuy2method", "0"}, {kFourCCYUY2, 16, 64, 64}, true},
      {"yuy2 gradient", {"general", "yuy2method", "1"}, {kFourCCYUY2, 16, 64, 64}, true},
      {"yuy2 median", {"general", "yuy2method", "2"}, {kFourCCYUY2, 16, 64, 64}, true},
      {"uyvy median", {"general", "yuy2method", "2"}, {kFourCCUYVY, 16, 64, 64}, false},
      {"rgb24 plain", {"general", "rgbmethod", "0"}, {BI_RGB, 24, 64, 64}, true},
      {"rgb24 left", {"general", "rgbmethod", "64"}, {BI_RGB, 24, 64, 64}, true},
      {"rgb24 gradient", {"general", "rgbmethod", "65"}, {BI_RGB, 24, 64, 64}, true},
      {"rgb24 as yuy2", {"general", "rgbmethod", "-1"}, {BI_RGB, 24, 64, 64}, false},
      {"rgb32 plain", {"general", "rgbmethod", "0"}, {BI_RGB, 32, 64, 64}, true},
      {"rgb32 left", {"general", "rgbmethod", "64"}, {BI_RGB, 32, 64, 64}, true},
      {"rgb32 gradient", {"general", "rgbmethod", "65"}, {BI_RGB, 32, 64, 64}, true},
  };
  icm_test::WriteSetting({"debug", "full_size_buffer", "1"});
  icm_test::WriteSetting({"general", "enable_rgba", "1"});
  for (const auto& k : kKinds) {
    for (int n : {0, 1, 2, 8, 32}) {
      wine_test::ScopedTrace trace(std::string(k.name) + ", " + std::to_string(n) + " strips");
      icm_test::WriteSetting(k.method);
      UseStrips(n);
      Stream stream(k.input);
      const Bytes frame = icm_test::MakeNoiseFrame(stream.input(), uint32_t(n + 1));
      const Bytes packed = stream.Compress(frame, 0);  // REQUIREs ICERR_OK
      if (k.lossless) {
        CHECK_EQ(FirstDifference(stream.Decompress(packed), frame), -1);
      }
    }
    icm_test::WriteSetting({"general", "yuy2method", nullptr});
    icm_test::WriteSetting({"general", "rgbmethod", nullptr});
  }
}

namespace {

int ThreadsOfProcess() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  REQUIRE(snap != INVALID_HANDLE_VALUE);
  THREADENTRY32 e = {};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) {
    n += e.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snap);
  return n;
}

}  // namespace

WINE_CASE(strip_workers_leave_no_thread) {
  // Open, code strip frames both ways, close, a thousand times: the workers
  // live with each coding and none is left behind. 100 frames per open with
  // ORVX_LONG_TESTS=1, a few otherwise.
  if (icm_test::ProcessCpus() < 2) return;  // no strips on one processor
  const char* full = getenv("ORVX_LONG_TESTS");
  const int frames = full && *full == '1' ? 100 : 3;
  UseStrips(2);
  const FrameFormat format = {kFourCCYUY2, 16, 32, 16};
  const Bytes frame = icm_test::MakeFrame(icm_test::FrameHeader(format), 1);
  {
    // The manager and the loader may start threads of their own once.
    Stream warm(format);
    warm.Decompress(warm.Compress(frame, 0));
  }
  const int before = ThreadsOfProcess();
  for (int open = 0; open < 1000; ++open) {
    Stream stream(format);
    for (int i = 0; i < frames; ++i) {
      const Bytes packed = stream.Compress(frame, i);
      if (FirstDifference(stream.Decompress(packed), frame) != -1) {
        CHECK(!"round trip");
        return;
      }
    }
    // Two workers for the compressor, two for the decompressor.
    if (open == 0) CHECK_EQ(ThreadsOfProcess(), before + 4);
  }
  CHECK_EQ(ThreadsOfProcess(), before);
}

WINE_CASE(strip_workers_outlive_an_unload_without_close) {
  // A host that loads the DLL itself, codes strip frames and unloads it
  // without closing the instance: nothing hangs, and the sleeping workers
  // keep the DLL mapped (each holds a reference on it), so none ever
  // returns into unmapped code. The process then exits with them asleep.
  if (icm_test::ProcessCpus() < 2) return;  // no strips on one processor
  wine_test::EndProcessAfterCase();
  UseStrips(2);
  HMODULE dll = LoadLibraryA("orvalix.dll");
  REQUIRE(dll != nullptr);
  using DriverProcFn = LRESULT(WINAPI*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);
  auto proc =
      reinterpret_cast<DriverProcFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DriverProc")));
  REQUIRE(proc != nullptr);
  proc(0, nullptr, DRV_LOAD, 0, 0);
  ICOPEN open = {};
  open.dwSize = sizeof open;
  open.fccType = ICTYPE_VIDEO;
  open.fccHandler = icm_test::kFourCCOrvx;
  open.dwFlags = ICMODE_COMPRESS;
  const DWORD_PTR id = DWORD_PTR(proc(0, nullptr, DRV_OPEN, 0, LPARAM(&open)));
  REQUIRE(id != 0);
  BITMAPINFOHEADER in = icm_test::FrameHeader({kFourCCYUY2, 16, 32, 16});
  Bytes record(size_t(proc(id, nullptr, ICM_COMPRESS_GET_FORMAT, LPARAM(&in), 0)));
  REQUIRE(record.size() >= sizeof(BITMAPINFOHEADER));
  REQUIRE(proc(id, nullptr, ICM_COMPRESS_GET_FORMAT, LPARAM(&in), LPARAM(record.data())) ==
          ICERR_OK);
  BITMAPINFOHEADER* out = icm_test::AsHeader(record);
  Bytes packed(size_t(proc(id, nullptr, ICM_COMPRESS_GET_SIZE, LPARAM(&in), LPARAM(out))));
  REQUIRE(proc(id, nullptr, ICM_COMPRESS_BEGIN, LPARAM(&in), LPARAM(out)) == ICERR_OK);
  Bytes frame = icm_test::MakeFrame(in, 3);
  ICCOMPRESS icc = {};
  icc.lpbiOutput = out;
  icc.lpOutput = packed.data();
  icc.lpbiInput = &in;
  icc.lpInput = frame.data();
  DWORD ckid = 0, flags = 0;
  icc.lpckid = &ckid;
  icc.lpdwFlags = &flags;
  CHECK_EQ(proc(id, nullptr, ICM_COMPRESS, LPARAM(&icc), sizeof icc), ICERR_OK);
  packed.resize(out->biSizeImage);
  CHECK_EQ(StripsOf(packed), 2u);
  CHECK(FreeLibrary(dll));
  CHECK(GetModuleHandleA("orvalix.dll") != nullptr);  // held by the two workers
}

namespace {

struct HostThread {
  FrameFormat format;
  uint32_t seed;
  bool ok = false;
};

DWORD WINAPI CodeInHostThread(LPVOID p) {
  HostThread* t = static_cast<HostThread*>(p);
  try {
    Stream stream(t->format);
    bool ok = true;
    for (LONG i = 0; i < 50 && ok; ++i) {
      const Bytes frame = icm_test::MakeFrame(stream.input(), t->seed + uint32_t(i));
      ok = FirstDifference(stream.Decompress(stream.Compress(frame, i)), frame) == -1;
    }
    t->ok = ok;
  } catch (...) {
    t->ok = false;  // a REQUIRE of the stream failed; reported by the main thread
  }
  return 0;
}

}  // namespace

WINE_CASE(strips_two_instances_in_two_host_threads) {
  // Two streams, each compressed and decompressed in strips from a host
  // thread of its own at the same time: each gets back exactly its frames.
  UseStrips(3);
  HostThread threads[2] = {{{kFourCCYUY2, 16, 64, 48}, 1}, {{BI_RGB, 24, 48, 40}, 100}};
  HANDLE handles[2];
  for (int k = 0; k < 2; ++k) {
    handles[k] = CreateThread(nullptr, 0, CodeInHostThread, &threads[k], 0, nullptr);
    REQUIRE(handles[k] != nullptr);
  }
  WaitForMultipleObjects(2, handles, TRUE, INFINITE);
  for (int k = 0; k < 2; ++k) {
    CloseHandle(handles[k]);
    wine_test::ScopedTrace trace("host thread " + std::to_string(k));
    CHECK(threads[k].ok);
  }
}
