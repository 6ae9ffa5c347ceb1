// Compression of small frames through DriverProc, each success decoded back.
#include "coding/table_tuning.h"
#include "format/stream_format.h"
#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"
#include "pixel/pixel_kernels.h"

using namespace format;

namespace fuzz {
namespace {

constexpr DWORD kModeCompress = 1;
constexpr DWORD kModeDecompress = 2;

// The order is part of the input format: ReadSetup casts the low two bits of the first byte
// straight to this enum, so its four values must stay 0 to 3.
enum Kind { kYUY2, kUYVY, kRGB24, kRGB32 };

struct Setup {
  Kind kind;
  DWORD compression;
  WORD bits;
  int yuy2_method;
  int rgb_method;
  bool fitted;  // the record carries tables of its own, fitted to the input bytes
  bool multi;
  bool full_size;  // the room for every sample at its longest code
  // 0 to 63. With multi set, ICM_COMPRESS may refuse counts above 32.
  int strips;
  int width, height;
  int threshold;
};

// Consumes six bytes in a fixed order, so reordering the reads changes what a saved input means.
// Missing bytes read as zero: an empty input gives a 1 x 1 YUY2 frame with both methods 0. Besides
// filling the Setup, it caps the CPU level for the kernels.
Setup ReadSetup(Input& input) {
  Setup s;
  const uint8_t c = input.Byte();
  s.kind = Kind(c & 3);
  const bool alias = (c & 4) != 0;  // VYUY, 'DIB '
  switch (s.kind) {
    case kYUY2:
      s.compression = alias ? kFourCCVYUY : kFourCCYUY2;
      s.bits = 16;
      break;
    case kUYVY:
      s.compression = kFourCCUYVY;
      s.bits = 16;
      break;
    case kRGB24:
      s.compression = alias ? kFourCCDib : BI_RGB;
      s.bits = 24;
      break;
    case kRGB32:
      s.compression = alias ? kFourCCDib : BI_RGB;
      s.bits = 32;
      break;
  }
  const uint8_t m = input.Byte();
  static const int kRGBMethods[] = {0, 64, 65, -1};
  s.yuy2_method = m & 3;  // 3 is out of range
  // For m = 0x0E the YUY2 method is 2 and the index here is 3, which gives -1.
  s.rgb_method = kRGBMethods[(m >> 2) & 3];
  UseCpuLevel(m >> 4);
  s.fitted = (m & 0x40) != 0;
  const uint8_t strips = input.Byte();
  s.multi = (strips & 0x80) != 0;
  s.full_size = (strips & 0x40) != 0;
  s.strips = strips & 0x3F;
  // Maps a byte to 1 to 64, so no dimension is zero: 63 gives 64, and 64 wraps to 1.
  s.width = input.Byte() % 64 + 1;
  s.height = input.Byte() % 64 + 1;
  s.threshold = input.Byte();
  return s;
}

std::string SettingsFor(const Setup& s) {
  return "[general]\nyuy2method=" + std::to_string(s.yuy2_method) +
         "\nrgbmethod=" + std::to_string(s.rgb_method) +
         "\nenable_rgba=1\nmulti_mode=" + std::to_string(s.multi) +
         "\ncompress_num=" + std::to_string(s.strips) +
         "\nfield_threshold=" + std::to_string(s.threshold) +
         "\n[debug]\nfull_size_buffer=" + std::to_string(s.full_size) + "\n";
}

// The frame the decoder must give back: the input itself (UYVY in YUY2
// order), or its YUY2 conversion when RGB24 is coded as YUY2.
Bytes Expected(const Setup& s, const Bytes& frame, bool yuy2_coded) {
  if (s.kind == kUYVY) {
    Bytes o(frame.size());
    for (size_t i = 0; i + 1 < frame.size(); i += 2) {
      o[i] = frame[i + 1];
      o[i + 1] = frame[i];
    }
    return o;
  }
  if (s.kind == kRGB24 && yuy2_coded) {
    Bytes o(size_t(s.width) * size_t(s.height) * 2);
    // The scalar kernel is the reference whatever CPU level the input chose, so a faster
    // conversion that differs from it shows up as a mismatch.
    pixel::KernelsFor(platform::CpuLevel::kScalar)
        .convert_rgb24_to_yuy2(frame.data(), o.data(), s.width, s.height);
    return o;
  }
  return frame;
}

}  // namespace

// Follows one frame through query, proposal, compression and decoding, and stops at the first
// broken property. A nullptr also covers input the codec may rightly refuse, not just a completed
// round trip.
const char* FuzzCompress(const uint8_t* data, size_t size) {
  Input input(data, size);
  const Setup s = ReadSetup(input);
  const Bytes pixels = input.Rest();
  UseSettings(SettingsFor(s));

  BITMAPINFOHEADER in{};
  in.biSize = sizeof(in);
  in.biWidth = s.width;
  in.biHeight = s.height;
  in.biPlanes = 1;
  in.biBitCount = s.bits;
  in.biCompression = s.compression;
  in.biSizeImage = DWORD(FrameBytes(s.width, s.height, s.bits));
  Bytes frame(in.biSizeImage, 0);
  // Pixel bytes repeat from the start when they run out. Without any, the frame stays zero, and
  // the empty test also keeps the modulo from dividing by zero.
  for (size_t i = 0; i < frame.size() && !pixels.empty(); ++i) frame[i] = pixels[i % pixels.size()];

  Driver drv(kModeCompress);
  if (!drv.open()) return "DRV_OPEN failed";
  const bool acceptable = drv.Send(ICM_COMPRESS_QUERY, &in, nullptr) == ICERR_OK;
  LRESULT record_size = drv.Send(ICM_COMPRESS_GET_FORMAT, &in, nullptr);
  // With no output header the reply is a size, so zero or less means there is no proposal. An
  // accepted input may still end here, but only with ICERR_BADFORMAT.
  if (record_size <= 0) {
    if (acceptable && record_size != ICERR_BADFORMAT) return "no proposal for accepted input";
    return nullptr;
  }
  if (!acceptable) return "a proposal for input the query refused";
  Guarded record{size_t(record_size)};
  if (drv.Send(ICM_COMPRESS_GET_FORMAT, &in, record.data()) != ICERR_OK) {
    return "the proposal failed after its size was given";
  }
  if (!record.GuardIntact()) return "the proposal wrote past its size";
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(record.data());
  if (out->biSize != DWORD(record_size)) return "the proposal's biSize is not its size";
  if (s.fitted && IsCoded(ClassifyFormat(out))) {
    // Tables of the record's own, as a host that fits them writes: from the
    // byte counts of the frame per channel, so that common residuals may get
    // long codes and rare ones short codes.
    coding::SymbolCounts counts{};
    // Byte i goes to table i % 3 whatever the pixel size, so in a 4-byte format each table mixes
    // channels. The round trip must hold for these lengths too.
    for (size_t i = 0; i < frame.size(); ++i) ++counts.count[i % 3][frame[i]];
    uint8_t lengths[3][256];
    coding::BuildStreamLengths(counts, lengths);
    Guarded fitted{kMaxRecordBytes};
    record_size = LRESULT(WriteRecordWithTables(out, lengths, fitted.data()));
    record = std::move(fitted);
    // The move replaced the buffer out pointed into, so it must be set again. The new buffer is
    // larger than the record, and record_size alone now tells where the record ends.
    out = reinterpret_cast<BITMAPINFOHEADER*>(record.data());
  }
  const bool methods_valid = s.yuy2_method != 3;
  const LRESULT pair = drv.Send(ICM_COMPRESS_QUERY, &in, out);
  // Only the out-of-range YUY2 method 3 excuses a refusal. The frame size is still asked for after
  // one, before the input is dropped.
  if (methods_valid && pair != ICERR_OK) return "the codec refuses its own proposal";
  const LRESULT room = drv.Send(ICM_COMPRESS_GET_SIZE, &in, out);
  if (room <= 0) return "no frame size announced";
  if (pair != ICERR_OK) return nullptr;
  if (drv.Send(ICM_COMPRESS_BEGIN, &in, out) != ICERR_OK) return "Begin refuses an accepted pair";

  Bytes first;
  // Both passes run in one compression session, so state left by the first frame would show as a
  // difference in the second.
  for (int pass = 0; pass < 2; ++pass) {
    Guarded coded{size_t(room)};
    DWORD ckid = 0, flags = 0;
    ICCOMPRESS icc{};
    icc.lpbiInput = &in;
    icc.lpInput = frame.data();
    icc.lpbiOutput = out;
    icc.lpOutput = coded.data();
    icc.lpckid = &ckid;
    icc.lpdwFlags = &flags;
    const LRESULT r = drv.SendValue(ICM_COMPRESS, &icc, LPARAM(sizeof(icc)));
    // Checked before the result, because a failed compression must not write past the buffer
    // either.
    if (!coded.GuardIntact()) return "ICM_COMPRESS wrote past the announced size";
    if (r == ICERR_MEMORY) return nullptr;  // the code did not fit the announced size
    // The strip count is checked with the frame.
    if (r == ICERR_BADFORMAT && s.multi && s.strips > 32) return nullptr;
    if (r != ICERR_OK) return "compression of an accepted frame failed";
    // Must come before Contents, which copies as many bytes as it is told and would read beyond
    // the buffer.
    if (out->biSizeImage > DWORD(room)) return "the frame is longer than the announced size";
    const Bytes got = coded.Contents(out->biSizeImage);
    if (pass == 0) {
      first = got;
    } else if (got != first) {
      return "the same frame compressed twice differs";
    }
  }
  drv.Send(ICM_COMPRESS_END);

  // Decode the frame in an instance of its own, into an output of exactly
  // the frame's size.
  Bytes stream_record = record.Contents(size_t(record_size));
  BITMAPINFOHEADER* sin = HeaderOf(stream_record);
  // The decoder is given the exact length of the coded frame, not the announced room.
  sin->biSizeImage = DWORD(first.size());
  // RGB24 input may be coded as YUY2, so the record's class, not the input kind, decides the
  // output format and the expected bytes.
  const bool yuy2_coded = ClassifyFormat(sin) == FormatClass::kCodedYUY2;
  const Bytes expected = Expected(s, frame, yuy2_coded);
  BITMAPINFOHEADER dout{};
  dout.biSize = sizeof(dout);
  dout.biWidth = s.width;
  dout.biHeight = s.height;
  dout.biPlanes = 1;
  dout.biBitCount = yuy2_coded ? 16 : s.bits;
  dout.biCompression = yuy2_coded ? kFourCCYUY2 : BI_RGB;
  // A fresh instance knows nothing of the compression: all it gets is the record and the coded
  // frame. ICM_DECOMPRESS is sent without a Begin.
  Driver dec(kModeDecompress);
  if (!dec.open()) return "DRV_OPEN failed";
  Guarded decoded{expected.size()};
  ICDECOMPRESS icd{};
  icd.lpbiInput = sin;
  icd.lpInput = first.data();
  icd.lpbiOutput = &dout;
  icd.lpOutput = decoded.data();
  if (dec.SendValue(ICM_DECOMPRESS, &icd, LPARAM(sizeof(icd))) != ICERR_OK) {
    return "a compressed frame does not decompress";
  }
  if (!decoded.GuardIntact()) return "ICM_DECOMPRESS wrote past the output";
  if (decoded.Contents(expected.size()) != expected)
    return "the frame does not decode back exactly";
  return nullptr;
}

}  // namespace fuzz
