// The stack the codec takes of a host's thread through the compression
// manager: a host may call it on a thread with a small stack (64 KiB is what
// Windows gives a thread created without a size), so a stream's session
// (open, proposal, begin, one 1920x1080 frame compressed and decompressed,
// end) may take at most 32 KiB of it for every input, method and path. The
// session runs on a thread whose stack below the host's frame is painted
// first; the deepest byte that changed gives the most any call took.
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/stack_paint.h"
#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Bytes;
using icm_test::FrameFormat;
using icm_test::kFourCCYUY2;
using icm_test::Setting;
using icm_test::Stream;

namespace {

constexpr size_t kBound = 32 << 10;

struct Path {
  const char* name;
  FrameFormat input;
  Setting method;
  bool strips;
};

struct Session {
  const Path* path;
  Bytes frame;
  bool same = false;   // the frame came back byte for byte
  bool ended = false;  // every step succeeded
  size_t used = 0;
};

DWORD WINAPI SessionThread(void* arg) {
  Session* s = static_cast<Session*>(arg);
  const uintptr_t low = stack_paint::PaintStackBelow();
  const uintptr_t top = uintptr_t(__builtin_frame_address(0));
  try {
    Stream stream(s->path->input);
    const Bytes packed = stream.Compress(s->frame, 0);
    s->same = stream.Decompress(packed) == s->frame;
    s->ended = true;
  } catch (const wine_test::Abort&) {
  }
  s->used = stack_paint::TakenBelow(top, low);
  return 0;
}

const Path kPaths[] = {
    {"yuy2 left", {kFourCCYUY2, 16, 1920, 1080}, {"general", "yuy2method", "0"}, false},
    {"yuy2 gradient", {kFourCCYUY2, 16, 1920, 1080}, {"general", "yuy2method", "1"}, false},
    {"yuy2 median", {kFourCCYUY2, 16, 1920, 1080}, {"general", "yuy2method", "2"}, false},
    {"rgb24 left", {BI_RGB, 24, 1920, 1080}, {"general", "rgbmethod", "0"}, false},
    {"rgb24 left decorrelated", {BI_RGB, 24, 1920, 1080}, {"general", "rgbmethod", "64"}, false},
    {"rgb24 gradient", {BI_RGB, 24, 1920, 1080}, {"general", "rgbmethod", "65"}, false},
    {"rgb32 gradient", {BI_RGB, 32, 1920, 1080}, {"general", "enable_rgba", "1"}, false},
    {"yuy2 median strips", {kFourCCYUY2, 16, 1920, 1080}, {"general", "yuy2method", "2"}, true},
    {"rgb24 gradient strips", {BI_RGB, 24, 1920, 1080}, {"general", "rgbmethod", "65"}, true},
    {"rgb32 gradient strips", {BI_RGB, 32, 1920, 1080}, {"general", "enable_rgba", "1"}, true},
};

}  // namespace

WINE_CASE(stack_of_every_path) {
  for (const Path& path : kPaths) {
    wine_test::ScopedTrace trace(path.name);
    icm_test::RemoveSettings();
    icm_test::WriteSetting(path.method);
    if (path.strips) icm_test::WriteSetting({"general", "multi_mode", "1"});
    Session s{&path, icm_test::MakeFrame(icm_test::FrameHeader(path.input), 3)};
    HANDLE thread = CreateThread(nullptr, 1 << 20, SessionThread, &s,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    REQUIRE(thread != nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CHECK(s.ended);
    CHECK(s.same);
    std::printf("%-24s %6u bytes\n", path.name, unsigned(s.used));
    CHECK(s.used <= kBound);
  }
}
