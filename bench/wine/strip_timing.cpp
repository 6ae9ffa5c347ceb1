// Times whole frames through the compression manager (msvfw32) under Wine:
// ICCompress and ICDecompress of the corpus stills, single-threaded and in
// N strips, beside a memcpy of the same frames in the same process, with
// the processor time of the process per frame (GetProcessTimes: the
// caller's and the workers'). Run by bench/wine_strip_bench.sh, which prints
// the speed-ups.
//
//   orvx_strip_timing.exe CORPUS_DIR KIND WxH ROUNDS [cadence] N[s]...
//
// KIND is yuy2, rgb24 or rgb32; N 0 is the single-threaded path, and an N
// followed by "s" runs N strips with workers that sleep as soon as they wait
// (no spinning). A size the corpus does not hold is timed on one synthetic
// frame. Each line of output: kind size n wait compress_MBps decompress_MBps
// memcpy_MBps compress_cpu_us decompress_cpu_us (wait: spin or sleep), the
// rates the medians over ROUNDS passes over every still, the processor times
// per frame over all of them. With "cadence", ROUNDS runs of 50 frames are
// handed over one every 40 ms instead (the stills in turn; compressed, then
// decompressed), and each line is: cadence kind size n wait compress_cpu_us
// decompress_cpu_us, the processor time per frame over the whole runs, the
// waits between frames included.
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr DWORD kFourCCOrvx = mmioFOURCC('O', 'R', 'V', 'X');
constexpr DWORD kFourCCYUY2 = mmioFOURCC('Y', 'U', 'Y', '2');

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "orvx_strip_timing: %s\n", what.c_str());
  std::exit(1);
}

// The stills of one kind and size that the corpus MANIFEST lists.
std::vector<Bytes> LoadStills(const std::string& dir, const std::string& kind, int w, int h) {
  std::ifstream manifest(dir + "\\MANIFEST");
  if (!manifest) Die(dir + "\\MANIFEST: cannot open (make it with bench/make_corpus.sh)");
  std::vector<Bytes> stills;
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string file, k;
    int fw = 0, fh = 0, frames = 0;
    size_t bytes = 0;
    in >> file >> k >> fw >> fh >> frames >> bytes;
    if (k != kind || fw != w || fh != h || frames != 1) continue;
    std::ifstream f(dir + "\\" + file, std::ios::binary);
    Bytes data(bytes);
    if (!f.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes)))
      Die(file + ": short");
    stills.push_back(std::move(data));
  }
  return stills;
}

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(frequency.QuadPart);
}

// Processor time of the whole process so far (every thread), in microseconds.
double ProcessCpuMicros() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  const auto micros = [](const FILETIME& t) {
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10.0;
  };
  return micros(kernel) + micros(user);
}

// Sleeps until the Seconds() clock reads `deadline` (to the millisecond),
// without spinning, so that the caller's wait costs no processor time.
void SleepUntil(double deadline) {
  for (;;) {
    const double left = deadline - Seconds();
    if (left <= 0) return;
    Sleep(DWORD(left * 1000.0) + 1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Setting(const char* section, const char* key, const std::string& value) {
  if (!WritePrivateProfileStringA(section, key, value.c_str(), "orvalix_mt.ini")) {
    Die(std::string("cannot write ") + key);
  }
}

struct Result {
  double compress, decompress;          // MB/s of raw frames
  double compress_cpu, decompress_cpu;  // processor time per frame, us
};

constexpr int kCadenceFrames = 50;
constexpr double kCadenceSeconds = 0.040;

Result TimeStrips(const BITMAPINFOHEADER& input, const std::vector<Bytes>& stills, int n,
                  bool spin, bool cadence, int rounds) {
  Setting("general", "multi_mode", n == 0 ? "0" : "1");
  Setting("general", "compress_num", std::to_string(n));
  Setting("debug", "spin_wait", spin ? "1" : "0");
  HIC enc = ICOpen(ICTYPE_VIDEO, kFourCCOrvx, ICMODE_COMPRESS);
  HIC dec = ICOpen(ICTYPE_VIDEO, kFourCCOrvx, ICMODE_DECOMPRESS);
  if (!enc || !dec) Die("ICOpen failed");
  BITMAPINFOHEADER in = input;
  Bytes record(size_t(ICCompressGetFormatSize(enc, &in)));
  if (record.size() < sizeof(BITMAPINFOHEADER) ||
      ICCompressGetFormat(enc, &in, record.data()) != ICERR_OK) {
    Die("ICCompressGetFormat failed");
  }
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(record.data());
  const DWORD room = ICCompressGetSize(enc, &in, out);
  if (ICCompressBegin(enc, &in, out) != ICERR_OK) Die("ICCompressBegin failed");
  std::vector<Bytes> packed(stills.size(), Bytes(room));
  std::vector<DWORD> sizes(stills.size());
  auto compress_one = [&](size_t i) {
    DWORD ckid = 0, flags = 0;
    if (ICCompress(enc, ICCOMPRESS_KEYFRAME, out, packed[i].data(), &in,
                   const_cast<uint8_t*>(stills[i].data()), &ckid, &flags, LONG(i), 0, 0, nullptr,
                   nullptr) != ICERR_OK) {
      Die("ICCompress failed");
    }
    sizes[i] = out->biSizeImage;
  };
  auto compress_all = [&] {
    for (size_t i = 0; i < stills.size(); ++i) compress_one(i);
  };
  compress_all();
  BITMAPINFOHEADER decoded_format = input;
  if (ICDecompressBegin(dec, out, &decoded_format) != ICERR_OK) Die("ICDecompressBegin failed");
  Bytes pixels(stills[0].size());
  auto decompress_one = [&](size_t i, bool verify) {
    out->biSizeImage = sizes[i];
    if (ICDecompress(dec, 0, out, packed[i].data(), &decoded_format, pixels.data()) != ICERR_OK) {
      Die("ICDecompress failed");
    }
    if (verify && pixels != stills[i]) Die("the round trip is not lossless");
  };
  auto decompress_all = [&](bool verify) {
    for (size_t i = 0; i < stills.size(); ++i) decompress_one(i, verify);
  };
  decompress_all(true);  // also starts the decompressor's workers
  Result result{};
  if (cadence) {
    // A capture host's pace: frame k handed over at k * 40 ms.
    // The system counts processor time in ticks of 10 to 16 ms: ROUNDS runs
    // of 50 frames give a finer figure per frame.
    const auto paced = [&](auto code) {
      double cpu = 0;
      for (int r = 0; r < rounds; ++r) {
        const double before = ProcessCpuMicros(), start = Seconds();
        for (int k = 0; k < kCadenceFrames; ++k) {
          code(size_t(k) % stills.size());
          SleepUntil(start + (k + 1) * kCadenceSeconds);
        }
        cpu += ProcessCpuMicros() - before;
      }
      return cpu / (double(rounds) * kCadenceFrames);
    };
    result.compress_cpu = paced(compress_one);
    result.decompress_cpu = paced([&](size_t i) { decompress_one(i, false); });
  } else {
    const double bytes = double(stills.size()) * double(stills[0].size());
    std::vector<double> c, d;
    double c_cpu = 0, d_cpu = 0;
    for (int r = 0; r < rounds; ++r) {
      double cpu = ProcessCpuMicros(), t = Seconds();
      compress_all();
      c.push_back(bytes / (Seconds() - t) / 1e6);
      c_cpu += ProcessCpuMicros() - cpu;
      cpu = ProcessCpuMicros();
      t = Seconds();
      decompress_all(false);
      d.push_back(bytes / (Seconds() - t) / 1e6);
      d_cpu += ProcessCpuMicros() - cpu;
    }
    const double frames = double(rounds) * double(stills.size());
    result = {Median(c), Median(d), c_cpu / frames, d_cpu / frames};
  }
  ICCompressEnd(enc);
  ICDecompressEnd(dec);
  ICClose(enc);
  ICClose(dec);
  return result;
}

double TimeMemcpy(const std::vector<Bytes>& stills, int rounds) {
  Bytes dst(stills[0].size());
  std::vector<double> m;
  for (int r = 0; r < rounds; ++r) {
    const double t = Seconds();
    for (const Bytes& s : stills) {
      std::memcpy(dst.data(), s.data(), s.size());
      // Keep the copy from being dropped.
      if (dst[dst.size() / 2] != s[s.size() / 2]) Die("memcpy");
    }
    m.push_back(double(stills.size()) * double(stills[0].size()) / (Seconds() - t) / 1e6);
  }
  return Median(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) Die("usage: orvx_strip_timing.exe CORPUS_DIR KIND WxH ROUNDS [cadence] N[s]...");
  const std::string dir = argv[1], kind = argv[2];
  int w = 0, h = 0;
  if (std::sscanf(argv[3], "%dx%d", &w, &h) != 2) Die("size must be WxH");
  const int rounds = std::atoi(argv[4]);
  BITMAPINFOHEADER input = {};
  input.biSize = sizeof input;
  input.biWidth = w;
  input.biHeight = h;
  input.biPlanes = 1;
  input.biBitCount = WORD(kind == "yuy2" ? 16 : kind == "rgb24" ? 24 : 32);
  input.biCompression = kind == "yuy2" ? kFourCCYUY2 : BI_RGB;
  input.biSizeImage = DWORD(w * h * (input.biBitCount / 8));
  std::vector<Bytes> stills = LoadStills(dir, kind, w, h);
  if (stills.empty()) {
    // A size the corpus does not hold (the tiny frames that show the cost of
    // handing a frame to the workers): one smooth synthetic frame.
    Bytes frame(input.biSizeImage);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 / 5 + (i >> 9));
    stills.push_back(std::move(frame));
  }
  if (kind == "rgb32") Setting("general", "enable_rgba", "1");
  int a = 5;
  const bool cadence = std::strcmp(argv[a], "cadence") == 0;
  if (cadence) ++a;
  for (; a < argc; ++a) {
    char* end = nullptr;
    const int n = int(std::strtol(argv[a], &end, 10));
    const bool spin = *end != 's';
    const char* wait = spin ? "spin" : "sleep";
    const Result r = TimeStrips(input, stills, n, spin, cadence, rounds);
    if (cadence) {
      std::printf("cadence %s %dx%d %d %s %.0f %.0f\n", kind.c_str(), w, h, n, wait,
                  r.compress_cpu, r.decompress_cpu);
    } else {
      const double m = TimeMemcpy(stills, rounds);
      std::printf("%s %dx%d %d %s %.1f %.1f %.1f %.0f %.0f\n", kind.c_str(), w, h, n, wait,
                  r.compress, r.decompress, m, r.compress_cpu, r.decompress_cpu);
    }
    std::fflush(stdout);
  }
  WritePrivateProfileStringA("debug", nullptr, nullptr, "orvalix_mt.ini");
  WritePrivateProfileStringA("general", nullptr, nullptr, "orvalix_mt.ini");
  return 0;
}
