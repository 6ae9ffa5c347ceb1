// Writes the seed corpora of the fuzz targets from the codec's own output:
// small frames of every input class, every method and output format, whole
// and in strips, as records with frames, as streams for the decoders, as
// negotiation pairs and as AVI files. Usage: orvx_fuzz_seeds <corpus directory>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/orvx/codec_host.h"
#include "tools/orvx/commands.h"

namespace {

using fuzz::Bytes;

std::string g_root;

// Stores one seed as a file in the target's directory, replacing a file of the same name. The
// mkdir result is ignored because the directory usually exists already; a directory that cannot be
// used shows up when fopen fails, which ends the program.
void Write(const std::string& target, const std::string& name, const Bytes& b) {
  const std::string dir = g_root + "/" + target;
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// Low byte first, as fuzz::Input::Word reads it; bits above 16 are dropped.
void PutWord(Bytes* b, size_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}

Bytes HeaderBytes(const BITMAPINFOHEADER& h) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  return Bytes(p, p + sizeof(h));
}

// A smooth frame with a little noise.
Bytes Picture(size_t bytes, uint32_t seed) {
  // A slow ramp that wraps at 256, plus noise of 0 to 7 from the generator's top three bits. At i
  // = 700 the ramp is 300, stored as 44 before noise. The same seed always gives the same frame.
  Bytes f(bytes);
  uint32_t r = seed;
  for (size_t i = 0; i < bytes; ++i) {
    r = r * 1664525u + 1013904223u;
    f[i] = uint8_t(i * 3 / 7 + (r >> 29));
  }
  return f;
}

struct Input {
  const char* name;
  DWORD compression;
  WORD bits;
  int yuy2_method;
  int rgb_method;
};

// Both methods go into the settings for every row, though a row's input format decides which one
// matters. The RGB24 row with method -1 is handled below as coded in YUY2.
const Input kInputs[] = {
    {"yuy2_left", kFourCCYUY2, 16, 0, 65},   {"yuy2_gradient", kFourCCYUY2, 16, 1, 65},
    {"yuy2_median", kFourCCYUY2, 16, 2, 65}, {"uyvy_median", kFourCCUYVY, 16, 2, 65},
    {"rgb24_left_plain", BI_RGB, 24, 2, 0},  {"rgb24_left", BI_RGB, 24, 2, 64},
    {"rgb24_gradient", BI_RGB, 24, 2, 65},   {"rgb24_as_yuy2", BI_RGB, 24, 1, -1},
    {"rgb32_left", BI_RGB, 32, 2, 64},       {"rgb32_gradient", BI_RGB, 32, 2, 65},
};

// The compression target's code of an RGB method.
int RGBMethodIndex(int method) { return method == 0 ? 0 : method == 64 ? 1 : method == 65 ? 2 : 3; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  mkdir(g_root.c_str(), 0755);
  const int kWidth = 16, kHeight = 8;
  int n = 0;
  for (const Input& in : kInputs) {
    for (int strips : {0, 3}) {
      // Threshold 4: the 8-line frames are coded as two fields.
      const std::string settings = std::string("[general]\nenable_rgba=1\nfield_threshold=") +
                                   (strips ? "4" : "288") +
                                   "\nyuy2method=" + std::to_string(in.yuy2_method) +
                                   "\nrgbmethod=" + std::to_string(in.rgb_method) + "\n" +
                                   (strips ? "multi_mode=1\ncompress_num=3\n" : "");
      fuzz::UseSettings(settings);
      const BITMAPINFOHEADER header = orvx::PackedHeader(kWidth, kHeight, in.bits, in.compression);
      const Bytes frame = Picture(header.biSizeImage, uint32_t(n));
      orvx::Compressor c;
      std::string error;
      if (!c.Begin(header, &error)) {
        std::fprintf(stderr, "%s: %s\n", in.name, error.c_str());
        return 1;
      }
      const uint8_t* data = nullptr;
      size_t size = 0;
      bool key = false;
      double seconds = 0;
      if (!c.Compress(frame.data(), 0, &data, &size, &key, &seconds, &error)) {
        std::fprintf(stderr, "%s: %s\n", in.name, error.c_str());
        return 1;
      }
      const Bytes coded(data, data + size);
      const Bytes record = c.format();
      c.End();
      const std::string name = std::string(in.name) + (strips ? "_strips" : "");

      // Decompression: output choice and settings vary over the seeds.
      Bytes d = {uint8_t((n & 3) | (strips ? 0x80 : 0)), uint8_t(strips ? 4 : 255)};
      PutWord(&d, record.size() | size_t(n % 4) << 14);  // and a CPU level
      d.insert(d.end(), record.begin(), record.end());
      d.insert(d.end(), coded.begin(), coded.end());
      Write("decompress", name, d);

      // The decoders directly, on whole frames: the record's own tables or
      // the default set the record carries.
      if (strips == 0) {
        const bool yuv_coded = in.bits == 16 || in.rgb_method == -1;
        const int method = yuv_coded ? in.yuy2_method : in.rgb_method;
        const int decoder =
            yuv_coded ? (method == 2 ? 0 : 1) : (in.bits == 24 ? 2 : 6) + (method != 0 ? 1 : 0);
        const int set = yuv_coded ? method : 3 + RGBMethodIndex(method);
        const size_t groups = yuv_coded ? size_t(kWidth) * kHeight / 2 : size_t(kWidth) * kHeight;
        // Above the decoder's three bits, the coder table (of up to 7).
        Bytes k = {uint8_t(decoder | (n % 7) << 3), uint8_t(n % 6), uint8_t(n % 2 ? set : 8)};
        PutWord(&k, groups - 1);
        if (n % 2 == 0) {
          PutWord(&k, record.size() - 44);
          k.insert(k.end(), record.begin() + 44, record.end());
        }
        k.insert(k.end(), coded.begin(), coded.end());
        Write("decode", name, k);
      }

      // Negotiation: the uncompressed header against the record, both ways.
      Bytes g = {uint8_t(n * 37), uint8_t(strips ? 4 : 255)};
      const Bytes raw = HeaderBytes(header);
      PutWord(&g, raw.size());
      g.insert(g.end(), raw.begin(), raw.end());
      PutWord(&g, record.size());
      g.insert(g.end(), record.begin(), record.end());
      Write("negotiate", name, g);

      // Compression: the same setup from a few pixel bytes.
      const int kind = in.compression == kFourCCYUY2   ? 0
                       : in.compression == kFourCCUYVY ? 1
                       : in.bits == 24                 ? 2
                                                       : 3;
      Bytes p = {uint8_t(kind),
                 uint8_t(in.yuy2_method | RGBMethodIndex(in.rgb_method) << 2 | (n % 4) << 4),
                 uint8_t(strips ? 0x80 | strips : 0),
                 uint8_t(kWidth - 1),
                 uint8_t(kHeight - 1),
                 uint8_t(strips ? 4 : 255)};
      p.resize(p.size() + 24);
      std::copy(frame.begin(), frame.begin() + 24, p.end() - 24);
      Write("compress", name, p);

      // AVI: two frames of the stream as the tool writes them.
      if (strips == 0 || in.bits == 16) {
        orvx::Layout layout =
            orvx::LayoutOf(in.bits == 32                   ? orvx::PixelKind::kRGB32
                           : in.bits == 24                 ? orvx::PixelKind::kRGB24
                           : in.compression == kFourCCUYVY ? orvx::PixelKind::kUYVY
                                                           : orvx::PixelKind::kYUY2,
                           kWidth, kHeight);
        const std::string raw_avi = g_root + "/raw.avi", coded_avi = g_root + "/coded.avi";
        if (!orvx::SaveFrames(raw_avi, layout, {frame, Picture(frame.size(), 99)}, &error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
        orvx::Stats stats;
        if (!orvx::CompressFile(raw_avi, coded_avi, in.bits == 32, &stats, &error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
        for (const std::string& path : {raw_avi, coded_avi}) {
          FILE* f = fopen(path.c_str(), "rb");
          Bytes b;
          for (int ch; (ch = fgetc(f)) != EOF;) b.push_back(uint8_t(ch));
          fclose(f);
          std::remove(path.c_str());
          if (path == coded_avi || strips == 0)
            Write("avi", name + (path == raw_avi ? "_raw" : ""), b);
        }
      }
      ++n;
    }
  }

  // Streamed input: y4m files of two frames (with and without the optional
  // header and frame parameters) and raw frames of every kind.
  const std::string planes(size_t(kWidth) * kHeight * 2, 'p');
  const struct {
    const char* name;
    std::string file;
  } kY4m[] = {
      {"y4m_plain", "YUV4MPEG2 W16 H8 C422\nFRAME\n" + planes + "FRAME\n" + planes},
      {"y4m_params", "YUV4MPEG2 W16 H8 F30000:1001 It A10:11 C422 XCOLORRANGE=FULL\nFRAME Ib\n" +
                         planes + "FRAME\n" + planes},
  };
  for (const auto& y : kY4m) {
    Bytes b = {0};
    b.insert(b.end(), y.file.begin(), y.file.end());
    Write("stream", y.name, b);
  }
  const char* const kKinds[] = {"yuy2", "uyvy", "bgr24", "bgra"};
  for (int kind = 0; kind < 4; ++kind) {
    const int bits = kind < 2 ? 16 : kind == 2 ? 24 : 32;
    Bytes b = {uint8_t(0x80 | kind | (kind == 3 ? 0x40 : 0))};
    PutWord(&b, kWidth - 1);
    PutWord(&b, kHeight - 1);
    const Bytes frames = Picture(size_t(kWidth) * kHeight * bits / 8 * 2, uint32_t(kind));
    b.insert(b.end(), frames.begin(), frames.end());
    Write("stream", std::string("raw_") + kKinds[kind], b);
  }
  return 0;
}
