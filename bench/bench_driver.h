#pragma once
// What the benchmarks that drive the codec through DriverProc set up alike:
// the settings file the codec reads, and the input header of a corpus frame.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_corpus.h"
#include "platform/vfw.h"

namespace bench {

// Points the codec at a private settings file holding `ini` (a file of the
// process's own, made on first use and removed at exit).
inline void UseSettings(const std::string& ini) {
  static std::string path;
  if (path.empty()) {
    char name[] = "/tmp/orvx_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    setenv("ORVALIX_INI", path.c_str(), 1);
    atexit([] { unlink(path.c_str()); });
  }
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return;
  fputs(ini.c_str(), f);
  fclose(f);
}

// The header of a corpus frame of `kind` and `size` as the codec takes it in.
inline BITMAPINFOHEADER InputHeader(FrameKind kind, FrameSize size) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = size.width;
  h.biHeight = size.height;
  h.biPlanes = 1;
  h.biBitCount = WORD(8 * BytesPerPixel(kind));
  h.biCompression = kind == FrameKind::kYUY2 ? kFourCCYUY2 : BI_RGB;
  h.biSizeImage = DWORD(FrameBytes(kind, size));
  return h;
}

}  // namespace bench
