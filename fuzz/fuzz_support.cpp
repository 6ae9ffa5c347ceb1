/*
 * Gives the fuzz targets and the seed writer control over the driver's surroundings: a settings
 * file private to the process, a cap on the CPU level, and driver instances opened and closed
 * through DriverProc. The settings path is made once, passed on through an environment variable
 * and removed at exit. Callers set the settings and CPU level before they open a Driver.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "driver/driver.h"
#include "platform/cpu.h"

namespace fuzz {

namespace {

std::string& SettingsFile() {
  static std::string path;
  return path;
}

void RemoveSettingsFile() { unlink(SettingsFile().c_str()); }

}  // namespace

void UseSettings(const std::string& contents) {
  static std::string written;
  static bool first = true;
  std::string& path = SettingsFile();
  if (path.empty()) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(dir) + "/orvx_fuzz_" + std::to_string(getpid()) + ".ini";
    setenv("ORVALIX_INI", path.c_str(), 1);
    atexit(RemoveSettingsFile);
  }
  // The flag is needed because the remembered contents start out empty: without it a first call
  // with empty contents would write no file.
  if (!first && contents == written) return;
  first = false;
  written = contents;
  if (FILE* f = fopen(path.c_str(), "w")) {
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
  }
}

void UseCpuLevel(unsigned choice) {
  static const platform::CpuLevel kLevels[] = {
      platform::CpuLevel::kAVX2, platform::CpuLevel::kScalar, platform::CpuLevel::kSSE2,
      platform::CpuLevel::kAVX2};
  platform::SetCpuLevelCap(kLevels[choice & 3]);
}

Driver::Driver(DWORD mode, DWORD type) {
  ICOPEN open{};
  open.dwSize = sizeof(open);
  open.fccType = type;
  open.fccHandler = kFourCCOrvx;
  open.dwFlags = mode;
  id_ = DWORD_PTR(DriverProc(0, nullptr, DRV_OPEN, 0, LPARAM(&open)));
}

Driver::~Driver() {
  if (id_) DriverProc(id_, nullptr, DRV_CLOSE, 0, 0);
}

LRESULT Driver::Send(UINT msg, const void* p1, const void* p2) const {
  return DriverProc(id_, nullptr, msg, LPARAM(p1), LPARAM(p2));
}

LRESULT Driver::SendValue(UINT msg, const void* p1, LPARAM p2) const {
  return DriverProc(id_, nullptr, msg, LPARAM(p1), p2);
}

uint64_t FrameBytes(int32_t width, int32_t height, int bits) {
  if (width <= 0 || height == 0 || bits <= 0) return 0;
  // Widened before negation, since the lowest 32-bit height has no positive 32-bit counterpart.
  const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  return uint64_t(width) * rows * uint64_t(bits) / 8;
}

}  // namespace fuzz
