// What the settings cost a message: the thirteen keys of Settings read one at a
// time (one open and parse of the file per key, as each message read them
// before) against ReadSettings (one reading of the file), a whole negotiation
// message through DriverProc, and as the floor of any reading, the file's
// bytes read once with stdio. All on a settings file as the configuration
// dialog writes it, with a few keys of other programs' sections around.
//
//   build/release/bench/orvx_bench_settings --benchmark_filter=Settings
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "config/settings.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace {

constexpr const char kFile[] =
    "[general]\n"
    "yuy2method=2\n"
    "rgbmethod=65\n"
    "field_threshold=288\n"
    "enable_rgba=1\n"
    "ignore_iflag=0\n"
    "multi_mode=1\n"
    "compress_num=0\n"
    "noisy_source=0\n"
    "\n"
    "[debug]\n"
    "rgboutput=0\n"
    "decomp_swap_fields=0\n"
    "log=0\n"
    "full_size_buffer=0\n"
    "ignore_topdown=0\n"
    "spin_wait=1\n"
    "\n"
    "[recent]\n"
    "file1=C:\\capture\\take_01.avi\n"
    "file2=C:\\capture\\take_02.avi\n";

// Points the codec at a private copy of kFile for the life of the process.
const std::string& SettingsFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/orvx_settings_bench_XXXXXX";
    const std::string d = mkdtemp(dir) ? dir : "/tmp";
    const std::string p = d + "/" + platform::kSettingsFileName;
    std::ofstream(p) << kFile;
    setenv("ORVALIX_INI", p.c_str(), 1);
    return p;
  }();
  return path;
}

void BM_SettingsFileBytes(benchmark::State& state) {
  const std::string& path = SettingsFile();
  char buf[4096];
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    size_t n = f ? std::fread(buf, 1, sizeof(buf), f) : 0;
    if (f) std::fclose(f);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_SettingsFileBytes);

// The thirteen reads each message made before ReadSettings read the file once.
void BM_SettingsKeyByKey(benchmark::State& state) {
  SettingsFile();
  using config::kSectionDebug;
  using config::kSectionGeneral;
  for (auto _ : state) {
    int sum = platform::ReadProfileInt(kSectionGeneral, "yuy2method", 2);
    sum += platform::ReadProfileInt(kSectionGeneral, "rgbmethod", 65);
    sum += platform::ReadProfileInt(kSectionGeneral, "field_threshold", 288);
    sum += platform::ReadProfileInt(kSectionGeneral, "ignore_iflag", 0);
    sum += platform::ReadProfileInt(kSectionGeneral, "multi_mode", 0);
    sum += platform::ReadProfileInt(kSectionGeneral, "compress_num", 0);
    sum += platform::ReadProfileInt(kSectionGeneral, "noisy_source", 0);
    sum += platform::ReadProfileInt(kSectionDebug, "decomp_swap_fields", 0);
    sum += platform::ReadProfileInt(kSectionDebug, "full_size_buffer", 0);
    sum += platform::ReadProfileInt(kSectionDebug, "spin_wait", 1);
    sum += platform::ReadProfileInt(kSectionGeneral, "enable_rgba", 0);
    sum += platform::ReadProfileInt(kSectionDebug, "rgboutput", 0);
    sum += platform::ReadProfileInt(kSectionDebug, "ignore_topdown", 0);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SettingsKeyByKey);

void BM_SettingsRead(benchmark::State& state) {
  SettingsFile();
  for (auto _ : state) {
    const config::Settings s = config::ReadSettings();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SettingsRead);

// ICM_COMPRESS_QUERY of a 720x480 YUY2 frame: a message whose work is
// mostly its reading of the settings.
void BM_SettingsCompressQueryMessage(benchmark::State& state) {
  SettingsFile();
  ICOPEN open{};
  open.dwSize = sizeof(open);
  open.fccType = kFourCCVideo;
  open.fccHandler = kFourCCOrvx;
  const DWORD_PTR id = DWORD_PTR(DriverProc(0, nullptr, DRV_OPEN, 0, LPARAM(&open)));
  BITMAPINFOHEADER in{};
  in.biSize = sizeof(in);
  in.biWidth = 720;
  in.biHeight = 480;
  in.biPlanes = 1;
  in.biBitCount = 16;
  in.biCompression = kFourCCYUY2;
  in.biSizeImage = 720 * 480 * 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DriverProc(id, nullptr, ICM_COMPRESS_QUERY, LPARAM(&in), 0));
  }
  DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
}
BENCHMARK(BM_SettingsCompressQueryMessage);

}  // namespace
