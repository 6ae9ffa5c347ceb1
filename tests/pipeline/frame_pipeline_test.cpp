// Whole frames through DriverProc: every input kind, method and output kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/stream_format.h"
#include "pixel/pixel_kernels.h"
#include "tests/support/driver_client.h"
#include "tests/support/frames.h"
#include "tests/support/records.h"
#include "tests/support/scoped_settings.h"

namespace {

const pixel::PixelKernels& Reference() {
  static const pixel::PixelKernels k = pixel::KernelsFor(platform::CpuLevel::kScalar);
  return k;
}

struct Compressed {
  LRESULT result = ICERR_OK;
  Bytes format;  // the stream format record
  Bytes data;
  DWORD ckid = 0, flags = 0;
};

Compressed CompressOne(const DriverInstance& drv, const BITMAPINFOHEADER* in, const Bytes& frame,
                       bool begin = true) {
  Compressed c;
  const LRESULT size = drv.Send(ICM_COMPRESS_GET_FORMAT, in, nullptr);
  if (size <= 0) {
    c.result = size;
    return c;
  }
  c.format.assign(size_t(size), 0);
  EXPECT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, in, c.format.data()), ICERR_OK);
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(c.format.data());
  const LRESULT room = drv.Send(ICM_COMPRESS_GET_SIZE, in, out);
  if (begin) {
    c.result = drv.Send(ICM_COMPRESS_BEGIN, in, out);
    if (c.result != ICERR_OK) return c;
  }
  // Guard bytes after the announced room show any write past it.
  c.data.assign(size_t(room) + 64, 0xA5);
  ICCOMPRESS icc{};
  icc.lpbiInput = const_cast<BITMAPINFOHEADER*>(in);
  icc.lpInput = const_cast<uint8_t*>(frame.data());
  icc.lpbiOutput = out;
  icc.lpOutput = c.data.data();
  icc.lpckid = &c.ckid;
  icc.lpdwFlags = &c.flags;
  c.result = drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc)));
  for (size_t i = size_t(room); i < c.data.size(); ++i) EXPECT_EQ(c.data[i], 0xA5) << i;
  if (c.result == ICERR_OK) {
    EXPECT_LE(out->biSizeImage, DWORD(room));
    c.data.resize(out->biSizeImage);
  }
  return c;
}

struct Decompressed {
  LRESULT result = ICERR_OK;
  Bytes pixels;
  BITMAPINFOHEADER out{};
};

Decompressed DecompressOne(const DriverInstance& drv, const Bytes& format, const Bytes& data,
                           DWORD fourcc, WORD bits, bool begin = true) {
  Decompressed d;
  Bytes in_rec = format;
  BITMAPINFOHEADER* in = reinterpret_cast<BITMAPINFOHEADER*>(in_rec.data());
  in->biSizeImage = DWORD(data.size());
  d.out.biSize = 40;
  d.out.biWidth = in->biWidth;
  d.out.biHeight = in->biHeight;
  d.out.biPlanes = 1;
  d.out.biBitCount = bits;
  d.out.biCompression = fourcc;
  if (begin) {
    d.result = drv.Send(ICM_DECOMPRESS_BEGIN, in, &d.out);
    if (d.result != ICERR_OK) return d;
  }
  const size_t size = size_t(in->biWidth) * size_t(AbsHeight(in->biHeight)) * bits / 8;
  d.pixels.assign(size + 64, 0xA5);
  // The stream is handed over in a buffer of exactly its length.
  Bytes exact(data);
  ICDECOMPRESS icd{};
  icd.lpbiInput = in;
  icd.lpInput = exact.data();
  icd.lpbiOutput = &d.out;
  icd.lpOutput = d.pixels.data();
  d.result = drv.Send(ICM_DECOMPRESS, &icd, reinterpret_cast<const void*>(sizeof(icd)));
  for (size_t i = size; i < d.pixels.size(); ++i) EXPECT_EQ(d.pixels[i], 0xA5) << i;
  d.pixels.resize(size);
  if (d.result == ICERR_OK) {
    EXPECT_EQ(d.out.biSizeImage, size);
  }
  return d;
}

Bytes WithZeroAlpha(const Bytes& rgb24) {
  Bytes o;
  for (size_t i = 0; i < rgb24.size(); i += 3) {
    o.insert(o.end(), {rgb24[i], rgb24[i + 1], rgb24[i + 2], 0});
  }
  return o;
}

Bytes ToRGB(const Bytes& yuy2, int w, int h, int bits) {
  Bytes o(size_t(w) * h * bits / 8);
  const size_t stride = size_t(w) * 2;
  (bits == 32 ? Reference().convert_yuy2_to_rgb32 : Reference().convert_yuy2_to_rgb24)(
      yuy2.data(), o.data(), yuy2.data() + stride * h, stride);
  return o;
}

Bytes ToYUY2(const Bytes& rgb24, int w, int h) {
  Bytes o(size_t(w) * h * 2);
  Reference().convert_rgb24_to_yuy2(rgb24.data(), o.data(), w, h);
  return o;
}

enum class Input { kYUY2, kUYVY, kRGB24, kRGB32 };

struct Case {
  std::string name;
  Input input;
  std::string ini;
  DWORD out_fourcc;
  WORD out_bits;
  bool lossy_convert;  // rgbmethod -1
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  const struct {
    DWORD fourcc;
    WORD bits;
    const char* name;
  } kYUVOut[] = {{kFourCCYUY2, 16, "yuy2"}, {BI_RGB, 24, "rgb24"}, {BI_RGB, 32, "rgb32"}};
  for (int m = 0; m <= 2; ++m) {
    const std::string ini = "[general]\nyuy2method=" + std::to_string(m) + "\n";
    for (const auto& o : kYUVOut) {
      cases.push_back({"yuy2_m" + std::to_string(m) + "_to_" + o.name, Input::kYUY2, ini, o.fourcc,
                       o.bits, false});
      cases.push_back({"uyvy_m" + std::to_string(m) + "_to_" + o.name, Input::kUYVY, ini, o.fourcc,
                       o.bits, false});
      cases.push_back({"rgb24_convert_m" + std::to_string(m) + "_to_" + o.name, Input::kRGB24,
                       ini + "rgbmethod=-1\n", o.fourcc, o.bits, true});
    }
  }
  for (int m : {0, 64, 65}) {
    const std::string ini = "[general]\nenable_rgba=1\nrgbmethod=" + std::to_string(m) + "\n";
    cases.push_back({"rgb24_m" + std::to_string(m) + "_to_rgb24", Input::kRGB24, ini, BI_RGB, 24, false});
    cases.push_back({"rgb24_m" + std::to_string(m) + "_to_rgb32", Input::kRGB24, ini, BI_RGB, 32, false});
    cases.push_back({"rgb32_m" + std::to_string(m) + "_to_rgb32", Input::kRGB32, ini, BI_RGB, 32, false});
  }
  return cases;
}

// What the decompressed frame must be, byte for byte.
Bytes Expected(const Case& c, const Bytes& frame, int w, int h) {
  switch (c.input) {
    case Input::kYUY2:
    case Input::kUYVY: {
      const Bytes yuy2 = c.input == Input::kUYVY ? SwapPairs(frame) : frame;
      return c.out_bits == 16 ? yuy2 : ToRGB(yuy2, w, h, c.out_bits);
    }
    case Input::kRGB24:
      if (c.lossy_convert) {
        const Bytes yuy2 = ToYUY2(frame, w, h);
        return c.out_bits == 16 ? yuy2 : ToRGB(yuy2, w, h, c.out_bits);
      }
      return c.out_bits == 32 ? WithZeroAlpha(frame) : frame;
    case Input::kRGB32:
      return frame;
  }
  return {};
}

Record InputHeader(Input input, int w, int h) {
  switch (input) {
    case Input::kYUY2: return Uncompressed(kFourCCYUY2, 16, w, h);
    case Input::kUYVY: return Uncompressed(kFourCCUYVY, 16, w, h);
    case Input::kRGB24: return Uncompressed(BI_RGB, 24, w, h);
    case Input::kRGB32: return Uncompressed(BI_RGB, 32, w, h);
  }
  return Record(0, 0);
}

Bytes InputFrame(Input input, int w, int h, uint32_t seed) {
  switch (input) {
    case Input::kYUY2: return MakeYUY2Frame(w, h, seed);
    case Input::kUYVY: return SwapPairs(MakeYUY2Frame(w, h, seed));
    case Input::kRGB24: return MakeRGBFrame(w, h, 3, seed);
    case Input::kRGB32: return MakeRGBFrame(w, h, 4, seed);
  }
  return {};
}

TEST(FramePipeline, EveryPathRoundTrips) {
  const struct {
    int w, h;
  } kSizes[] = {{6, 4}, {10, 9}, {64, 36}, {2, 1}};
  for (const Case& c : AllCases()) {
    for (const auto& s : kSizes) {
      for (int threshold : {288, 3}) {  // field processing off, then on
        SCOPED_TRACE(c.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                     " threshold " + std::to_string(threshold));
        ScopedSettings settings(c.ini + "field_threshold=" + std::to_string(threshold) + "\n");
        DriverInstance drv;
        Record in = InputHeader(c.input, s.w, s.h);
        const Bytes frame = InputFrame(c.input, s.w, s.h, uint32_t(s.w * 31 + s.h));
        const Compressed z = CompressOne(drv, in.header(), frame);
        ASSERT_EQ(z.result, ICERR_OK);
        EXPECT_EQ(z.ckid, kFourCCOrvx);
        EXPECT_EQ(z.flags, AVIIF_KEYFRAME);
        EXPECT_EQ(z.data.size() % 4, 0u);
        const Decompressed d = DecompressOne(drv, z.format, z.data, c.out_fourcc, c.out_bits);
        ASSERT_EQ(d.result, ICERR_OK);
        EXPECT_TRUE(d.pixels == Expected(c, frame, s.w, s.h));
      }
    }
  }
}

TEST(FramePipeline, RGB24ToPlainYUY2IsAConversion) {
  ScopedSettings settings;
  DriverInstance drv;
  Record in = Uncompressed(BI_RGB, 24, 10, 4);
  Record out = Uncompressed(kFourCCYUY2, 16, 10, 4);
  const Bytes frame = MakeRGBFrame(10, 4, 3, 9);
  ASSERT_EQ(drv.Send(ICM_COMPRESS_BEGIN, in.header(), out.header()), ICERR_OK);
  Bytes data(size_t(drv.Send(ICM_COMPRESS_GET_SIZE, in.header(), out.header())));
  ICCOMPRESS icc{};
  icc.lpbiInput = in.header();
  icc.lpInput = const_cast<uint8_t*>(frame.data());
  icc.lpbiOutput = out.header();
  icc.lpOutput = data.data();
  ASSERT_EQ(drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc))), ICERR_OK);
  EXPECT_EQ(out.header()->biSizeImage, 2u * 10 * 4);
  data.resize(out.header()->biSizeImage);
  EXPECT_TRUE(data == ToYUY2(frame, 10, 4));
}

TEST(FramePipeline, PlainYUVInputIsConvertedToRGB) {
  ScopedSettings settings("[debug]\ndecomp_swap_fields=1\n[general]\nfield_threshold=1\n");
  DriverInstance drv;
  const Bytes yuy2 = MakeYUY2Frame(6, 5, 3);
  for (bool uyvy : {false, true}) {
    for (WORD bits : {24, 32}) {
      SCOPED_TRACE(std::to_string(uyvy) + " " + std::to_string(bits));
      Record in = Uncompressed(uyvy ? kFourCCUYVY : kFourCCYUY2, 16, 6, 5);
      const Bytes frame = uyvy ? SwapPairs(yuy2) : yuy2;
      Bytes rec(in.bytes(), in.bytes() + 40);
      // No field swap for uncompressed input, whatever the settings say.
      const Decompressed d = DecompressOne(drv, rec, frame, BI_RGB, bits);
      ASSERT_EQ(d.result, ICERR_OK);
      EXPECT_TRUE(d.pixels == ToRGB(yuy2, 6, 5, bits));
    }
  }
}

TEST(FramePipeline, SwapFieldsOnlyWithFieldProcessing) {
  const int w = 8, h = 6;
  const Bytes frame = MakeRGBFrame(w, h, 3, 5);
  Bytes swapped = frame;
  const size_t row = size_t(w) * 3;
  for (int y = 0; y + 1 < h; y += 2) {
    std::swap_ranges(swapped.begin() + long(y * row), swapped.begin() + long((y + 1) * row),
                     swapped.begin() + long((y + 1) * row));
  }
  for (int threshold : {288, 4}) {
    SCOPED_TRACE(threshold);
    ScopedSettings settings("[debug]\ndecomp_swap_fields=1\n[general]\nfield_threshold=" +
                            std::to_string(threshold) + "\n");
    DriverInstance drv;
    Record in = Uncompressed(BI_RGB, 24, w, h);
    const Compressed z = CompressOne(drv, in.header(), frame);
    ASSERT_EQ(z.result, ICERR_OK);
    const Decompressed d = DecompressOne(drv, z.format, z.data, BI_RGB, 24);
    ASSERT_EQ(d.result, ICERR_OK);
    EXPECT_TRUE(d.pixels == (threshold == 4 ? swapped : frame));
  }
}

TEST(FramePipeline, ImplicitBeginsOnBothSides) {
  ScopedSettings settings;
  DriverInstance drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 16, 8);
  const Bytes frame = MakeYUY2Frame(16, 8, 1);
  const Compressed z = CompressOne(drv, in.header(), frame, /*begin=*/false);
  ASSERT_EQ(z.result, ICERR_OK);
  const Decompressed d = DecompressOne(drv, z.format, z.data, kFourCCYUY2, 16, /*begin=*/false);
  ASSERT_EQ(d.result, ICERR_OK);
  EXPECT_TRUE(d.pixels == frame);
  // After an end, the next frame begins again by itself.
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_END), ICERR_OK);
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_END), ICERR_OK);
  const Decompressed again = DecompressOne(drv, z.format, z.data, BI_RGB, 24, /*begin=*/false);
  ASSERT_EQ(again.result, ICERR_OK);
  EXPECT_TRUE(again.pixels == ToRGB(frame, 16, 8, 24));
}

TEST(FramePipeline, TwoInstancesAlternateWithOwnTables) {
  ScopedSettings settings("[general]\nyuy2method=0\nrgbmethod=0\n");
  DriverInstance a, b;
  Record ya = Uncompressed(kFourCCYUY2, 16, 12, 6);
  Record rb = Uncompressed(BI_RGB, 24, 12, 6);
  const Bytes fa = MakeYUY2Frame(12, 6, 7), fb = MakeRGBFrame(12, 6, 3, 8);
  const Compressed za1 = CompressOne(a, ya.header(), fa);
  settings.Write("[general]\nyuy2method=2\nrgbmethod=65\n");
  const Compressed zb1 = CompressOne(b, rb.header(), fb);
  // Frames of the first instance after the second began with other tables.
  const Compressed za2 = CompressOne(a, ya.header(), fa, /*begin=*/false);
  ASSERT_EQ(za1.result, ICERR_OK);
  ASSERT_EQ(zb1.result, ICERR_OK);
  ASSERT_EQ(za2.result, ICERR_OK);
  EXPECT_EQ(za1.format[40], 0);
  EXPECT_EQ(zb1.format[40], 65);
  const Decompressed da = DecompressOne(a, za2.format, za2.data, kFourCCYUY2, 16);
  const Decompressed db = DecompressOne(b, zb1.format, zb1.data, BI_RGB, 24);
  const Decompressed da1 = DecompressOne(a, za1.format, za1.data, kFourCCYUY2, 16, false);
  EXPECT_TRUE(da.pixels == fa);
  EXPECT_TRUE(db.pixels == fb);
  EXPECT_TRUE(da1.pixels == fa);
}

TEST(FramePipeline, NoiseThatDoesNotFitIsRefused) {
  ScopedSettings settings("[general]\nyuy2method=2\n");
  DriverInstance drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 64, 16);
  Bytes noise(64 * 16 * 2);
  uint32_t r = 99;
  for (uint8_t& b : noise) b = uint8_t(NextRandom(r));
  const Compressed z = CompressOne(drv, in.header(), noise);  // checks the guard bytes
  EXPECT_EQ(z.result, ICERR_MEMORY);
}

TEST(FramePipeline, DamagedStreamsStayInBounds) {
  ScopedSettings settings;
  DriverInstance drv;
  Record in = Uncompressed(kFourCCYUY2, 16, 32, 16);
  const Bytes frame = MakeYUY2Frame(32, 16, 4);
  const Compressed z = CompressOne(drv, in.header(), frame);
  ASSERT_EQ(z.result, ICERR_OK);
  for (size_t keep : {size_t(0), size_t(3), size_t(4), z.data.size() / 2}) {
    SCOPED_TRACE(keep);
    const Bytes cut(z.data.begin(), z.data.begin() + long(keep));
    const Decompressed d = DecompressOne(drv, z.format, cut, BI_RGB, 32);
    EXPECT_EQ(d.result, keep == 0 ? ICERR_BADFORMAT : ICERR_OK);
  }
  Bytes flipped = z.data;
  for (size_t i = 4; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  EXPECT_EQ(DecompressOne(drv, z.format, flipped, kFourCCYUY2, 16).result, ICERR_OK);
}

TEST(FramePipeline, BeginsRefuseWhatNegotiationRefuses) {
  ScopedSettings settings;
  DriverInstance drv;
  Record yuy2 = Uncompressed(kFourCCYUY2, 16, 8, 8);
  Record plain = Uncompressed(kFourCCYUY2, 16, 8, 8);
  EXPECT_EQ(drv.Send(ICM_COMPRESS_BEGIN, yuy2.header(), plain.header()), ICERR_BADFORMAT);
  Record rgb = Uncompressed(BI_RGB, 24, 8, 8);
  Record wrong = Uncompressed(BI_RGB, 24, 10, 8);
  Bytes rec(size_t(drv.Send(ICM_COMPRESS_GET_FORMAT, rgb.header(), nullptr)));
  ASSERT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, rgb.header(), rec.data()), ICERR_OK);
  EXPECT_EQ(drv.Send(ICM_DECOMPRESS_BEGIN, rec.data(), wrong.header()), ICERR_BADFORMAT);
}

}  // namespace
