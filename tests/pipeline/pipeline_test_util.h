/*
 * Drives a driver instance through compressing and decompressing single frames, and works out the
 * exact bytes that should result. A test takes a case from AllCases, builds its input with
 * InputHeader and InputFrame, and passes the stream record and data from CompressOne to
 * DecompressOne. Expected derives the right picture from the same input frame without calling the
 * driver. The two frame helpers report broken buffer limits as test failures but still return, so
 * the caller has to check result as well.
 */
#pragma once
// Frames through DriverProc as a host sends them, and what must come back.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/stream_format.h"
#include "pixel/pixel_kernels.h"
#include "tests/support/driver_client.h"
#include "tests/support/frames.h"
#include "tests/support/records.h"

// Expected pictures come from the scalar kernels, whatever CPU level the driver runs at, so a
// faster kernel that differs by one byte shows up. The static is built on the first call and then
// shared.
inline const pixel::PixelKernels& Reference() {
  static const pixel::PixelKernels k = pixel::KernelsFor(platform::CpuLevel::kScalar);
  return k;
}

struct Compressed {
  LRESULT result = ICERR_OK;
  Bytes format;  // the stream format record
  Bytes data;
  DWORD ckid = 0, flags = 0;
  size_t room = 0;  // the frame size ICM_COMPRESS_GET_SIZE announced
};

// `between` runs after the record is proposed and before the begin, as a
// change of the settings between the two calls would.
inline Compressed CompressOne(const DriverInstance& drv, const BITMAPINFOHEADER* in,
                              const Bytes& frame, bool begin = true,
                              const std::function<void()>& between = nullptr) {
  Compressed c;
  // With no output record the driver answers with the record's size, which sizes the buffer for
  // the second call.
  const LRESULT size = drv.Send(ICM_COMPRESS_GET_FORMAT, in, nullptr);
  if (size <= 0) {
    c.result = size;
    return c;
  }
  c.format.assign(size_t(size), 0);
  EXPECT_EQ(drv.Send(ICM_COMPRESS_GET_FORMAT, in, c.format.data()), ICERR_OK);
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(c.format.data());
  if (between) between();
  const LRESULT room = drv.Send(ICM_COMPRESS_GET_SIZE, in, out);
  c.room = size_t(room);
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
  // The second message parameter carries the size of the structure as a plain number, hence the
  // cast to a pointer.
  c.result = drv.Send(ICM_COMPRESS, &icc, reinterpret_cast<const void*>(sizeof(icc)));
  for (size_t i = size_t(room); i < c.data.size(); ++i) EXPECT_EQ(c.data[i], 0xA5) << i;
  if (c.result == ICERR_OK) {
    EXPECT_LE(out->biSizeImage, DWORD(room));
    // Only a successful call trims data to the stream length the driver put in the record; after a
    // failure the guard bytes are still attached.
    c.data.resize(out->biSizeImage);
  }
  return c;
}

struct Decompressed {
  LRESULT result = ICERR_OK;
  Bytes pixels;
  BITMAPINFOHEADER out{};
};

inline Decompressed DecompressOne(const DriverInstance& drv, const Bytes& format, const Bytes& data,
                                  DWORD fourcc, WORD bits, bool begin = true) {
  Decompressed d;
  // The record is copied because biSizeImage changes with each frame's data, and the caller's
  // format must stay usable for the next one.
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
  // Rows are counted without padding: 6 x 2 at 24 bits is 36 bytes, where rows aligned to four
  // bytes would take 40. AbsHeight keeps the size positive when the height is negative.
  const size_t size = size_t(in->biWidth) * size_t(format::AbsHeight(in->biHeight)) * bits / 8;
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
    // The header starts zeroed, so for a frame with pixels this holds only if the driver filled in
    // the size.
    EXPECT_EQ(d.out.biSizeImage, size);
  }
  return d;
}

// The input length must be a multiple of three, since each step reads three bytes and writes four.
inline Bytes WithZeroAlpha(const Bytes& rgb24) {
  Bytes o;
  for (size_t i = 0; i < rgb24.size(); i += 3) {
    o.insert(o.end(), {rgb24[i], rgb24[i + 1], rgb24[i + 2], 0});
  }
  return o;
}

// The kernel takes the end of the source as its third argument. For 4 x 2 at 24 bits the stride is
// 8, the end lies 16 bytes in and the output is 24 bytes.
inline Bytes ToRGB(const Bytes& yuy2, int w, int h, int bits) {
  Bytes o(size_t(w) * h * bits / 8);
  const size_t stride = size_t(w) * 2;
  (bits == 32 ? Reference().convert_yuy2_to_rgb32 : Reference().convert_yuy2_to_rgb24)(
      yuy2.data(), o.data(), yuy2.data() + stride * h, stride);
  return o;
}

inline Bytes ToYUY2(const Bytes& rgb24, int w, int h) {
  Bytes o(size_t(w) * h * 2);
  Reference().convert_rgb24_to_yuy2(rgb24.data(), o.data(), w, h);
  return o;
}

enum class Input { kYUY2, kUYVY, kRGB24, kRGB32 };

// Expected never reads ini, so lossy_convert has to agree with the rgbmethod written there.
struct Case {
  std::string name;
  Input input;
  std::string ini;
  DWORD out_fourcc;
  WORD out_bits;
  bool lossy_convert;  // rgbmethod -1
};

// Gives 36 cases: three YUY2 methods by three outputs by three inputs make 27, and three RGB
// methods with three pairings each make 9. The names are unique, being built from input, method
// and output.
inline std::vector<Case> AllCases() {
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
      // The extra line still falls in the [general] section, because ini has no other section
      // after it.
      cases.push_back({"rgb24_convert_m" + std::to_string(m) + "_to_" + o.name, Input::kRGB24,
                       ini + "rgbmethod=-1\n", o.fourcc, o.bits, true});
    }
  }
  for (int m : {0, 64, 65}) {
    const std::string ini = "[general]\nenable_rgba=1\nrgbmethod=" + std::to_string(m) + "\n";
    cases.push_back(
        {"rgb24_m" + std::to_string(m) + "_to_rgb24", Input::kRGB24, ini, BI_RGB, 24, false});
    cases.push_back(
        {"rgb24_m" + std::to_string(m) + "_to_rgb32", Input::kRGB24, ini, BI_RGB, 32, false});
    cases.push_back(
        {"rgb32_m" + std::to_string(m) + "_to_rgb32", Input::kRGB32, ini, BI_RGB, 32, false});
  }
  return cases;
}

// What the decompressed frame must be, byte for byte.
inline Bytes Expected(const Case& c, const Bytes& frame, int w, int h) {
  // Output depth alone picks the conversion here: 16 bits means the YUY2 bytes themselves,
  // anything else goes through ToRGB.
  switch (c.input) {
    case Input::kYUY2:
    case Input::kUYVY: {
      const Bytes yuy2 = c.input == Input::kUYVY ? SwapPairs(frame) : frame;
      return c.out_bits == 16 ? yuy2 : ToRGB(yuy2, w, h, c.out_bits);
    }
    case Input::kRGB24:
      if (c.lossy_convert) {
        // Even 24-bit output is not compared with the input frame, since the trip through YUY2
        // loses colour detail; the same loss is reproduced here.
        const Bytes yuy2 = ToYUY2(frame, w, h);
        return c.out_bits == 16 ? yuy2 : ToRGB(yuy2, w, h, c.out_bits);
      }
      return c.out_bits == 32 ? WithZeroAlpha(frame) : frame;
    // The frame comes back whole, fourth byte included, and out_bits is not looked at. AllCases
    // pairs this input only with 32-bit output; another depth would need its own branch.
    case Input::kRGB32: return frame;
  }
  return {};
}

inline Record InputHeader(Input input, int w, int h) {
  switch (input) {
    case Input::kYUY2: return Uncompressed(kFourCCYUY2, 16, w, h);
    case Input::kUYVY: return Uncompressed(kFourCCUYVY, 16, w, h);
    case Input::kRGB24: return Uncompressed(BI_RGB, 24, w, h);
    case Input::kRGB32: return Uncompressed(BI_RGB, 32, w, h);
  }
  return Record(0, 0);
}

inline Bytes InputFrame(Input input, int w, int h, uint32_t seed) {
  switch (input) {
    case Input::kYUY2: return MakeYUY2Frame(w, h, seed);
    // Made from the YUY2 frame of the same seed, so Expected can swap the pairs again to get the
    // YUY2 picture.
    case Input::kUYVY: return SwapPairs(MakeYUY2Frame(w, h, seed));
    case Input::kRGB24: return MakeRGBFrame(w, h, 3, seed);
    case Input::kRGB32: return MakeRGBFrame(w, h, 4, seed);
  }
  return {};
}
