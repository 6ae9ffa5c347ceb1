// Negotiation through DriverProc with arbitrary records on both sides.
#include "format/stream_format.h"
#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"

using namespace format;

namespace fuzz {
namespace {

// Begin allocates buffers for the frame size; larger frames are only queried.
constexpr uint64_t kMaxBeginPixels = 1 << 20;

constexpr DWORD kModeQuery = 0;

// One decoded choice of settings. `flags` keeps the whole first input byte: its low four bits have
// already picked the two methods, and SettingsText turns the upper four into switches.
struct Settings {
  int yuy2_method;
  int rgb_method;
  uint8_t flags;
  int threshold;
  // Tests the YUY2 method alone. CompressSide demands that the codec take back its own proposal
  // only when this holds.
  bool methods_valid() const { return MethodValidFor(Method(yuy2_method), false); }
};

// Takes two bytes. A first byte of 0x56 gives YUY2 method 2 (bits 0-1), RGB method 64 (bits 2-3),
// rgboutput 1, ignore_topdown 0, enable_rgba 1 and full_size_buffer 0 (bits 4 to 7); the second
// byte is the field threshold. The negotiate seeds of make_seeds.cpp start with the same two
// bytes, so a change of layout has to be made in both places.
Settings ReadSettings(Input& input) {
  static const int kYUY2Methods[] = {0, 1, 2, 7};
  static const int kRGBMethods[] = {0, 64, 65, -1};
  const uint8_t b = input.Byte();
  return {kYUY2Methods[b & 3], kRGBMethods[(b >> 2) & 3], b, input.Byte()};
}

std::string SettingsText(const Settings& s) {
  return "[general]\nyuy2method=" + std::to_string(s.yuy2_method) +
         "\nrgbmethod=" + std::to_string(s.rgb_method) +
         "\nenable_rgba=" + std::to_string((s.flags >> 6) & 1) +
         "\nfield_threshold=" + std::to_string(s.threshold) +
         "\n[debug]\nrgboutput=" + std::to_string((s.flags >> 4) & 1) +
         "\nignore_topdown=" + std::to_string((s.flags >> 5) & 1) +
         "\nfull_size_buffer=" + std::to_string((s.flags >> 7) & 1) + "\n";
}

int OutputBytesPerPixel(const BITMAPINFOHEADER& h) { return h.biBitCount / 8; }

// The compression side for input `in` and a host's output `other`.
const char* CompressSide(const Driver& drv, const Settings& s, BITMAPINFOHEADER* in,
                         BITMAPINFOHEADER* other) {
  const LRESULT query = drv.Send(ICM_COMPRESS_QUERY, in, nullptr);
  // The answer is dropped: `other` is arbitrary, so either answer is acceptable.
  drv.Send(ICM_COMPRESS_QUERY, in, other);
  const LRESULT room = drv.Send(ICM_COMPRESS_GET_SIZE, in, other);
  if (query == ICERR_OK && (room <= 0 || uint64_t(room) > 0xFFFFFFFFull)) {
    return "the announced frame size of accepted input does not fit a DWORD";
  }
  const LRESULT size = drv.Send(ICM_COMPRESS_GET_FORMAT, in, nullptr);
  // (Input can be acceptable without a proposal: odd RGB24 widths with the
  // conversion to YUY2 set.)
  if (size > 0 && query != ICERR_OK) return "a proposal for input the query refused";
  // Zero or a negative result means there is no proposal, which is a valid end for this side.
  if (size <= 0) return nullptr;
  if (size_t(size) > kMaxRecordBytes) return "a proposal longer than any record";
  // Sized to exactly what the codec announced, so that a longer write shows up in the guard check
  // below.
  Guarded record{size_t(size)};
  if (drv.Send(ICM_COMPRESS_GET_FORMAT, in, record.data()) != ICERR_OK) {
    return "the proposal failed after its size was given";
  }
  if (!record.GuardIntact()) return "the proposal wrote past its size";
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(record.data());
  if (out->biSize != DWORD(size)) return "the proposal's biSize is not its size";
  if (s.methods_valid()) {
    if (drv.Send(ICM_COMPRESS_QUERY, in, out) != ICERR_OK)
      return "the codec refuses its own proposal";
    if (drv.Send(ICM_DECOMPRESS_QUERY, out, nullptr) != ICERR_OK) {
      return "the proposed stream cannot be decompressed";
    }
  }
  // At 8 bits a pixel the byte count stands for the pixel count: 1024x1024 just reaches the limit
  // and is still begun.
  const uint64_t pixels = FrameBytes(in->biWidth, in->biHeight, 8);
  if (pixels <= kMaxBeginPixels) {
    drv.Send(ICM_COMPRESS_BEGIN, in, out);
    // A second begin with no end between them also exercises restarting a begun codec, here with
    // the host's arbitrary output.
    drv.Send(ICM_COMPRESS_BEGIN, in, other);
    drv.Send(ICM_COMPRESS_END);
  }
  return nullptr;
}

// The decompression side for input `in` and a host's output `other`.
const char* DecompressSide(const Driver& drv, BITMAPINFOHEADER* in, Bytes other_record) {
  BITMAPINFOHEADER* other = HeaderOf(other_record);
  const LRESULT query = drv.Send(ICM_DECOMPRESS_QUERY, in, nullptr);
  // The first pair query gets its own copy, so the DECOMPRESSEX query below sees the original
  // bytes whatever the first one does to its header.
  Bytes other_copy = other_record;
  const LRESULT pair = drv.Send(ICM_DECOMPRESS_QUERY, in, HeaderOf(other_copy));
  ICDECOMPRESSEX ex{};
  ex.lpbiSrc = in;
  ex.lpbiDst = other;
  if (drv.Send(ICM_DECOMPRESSEX_QUERY, &ex) != pair)
    return "the two decompression queries disagree";
  Guarded proposal{sizeof(BITMAPINFOHEADER)};
  const LRESULT proposed = drv.Send(ICM_DECOMPRESS_GET_FORMAT, in, proposal.data());
  if (!proposal.GuardIntact()) return "the output proposal wrote past 40 bytes";
  // Both must accept or both refuse; a refusal by both ends this side without a problem.
  if ((proposed == ICERR_OK) != (query == ICERR_OK)) return "the query and the proposal disagree";
  if (proposed != ICERR_OK) return nullptr;
  BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(proposal.data());
  if (out->biSizeImage != FrameBytes(in->biWidth, in->biHeight, 8 * OutputBytesPerPixel(*out))) {
    return "the proposal's biSizeImage is not the frame's size";
  }
  if (drv.Send(ICM_DECOMPRESS_QUERY, in, out) != ICERR_OK)
    return "the codec refuses its own proposal";
  if (FrameBytes(in->biWidth, in->biHeight, 8) <= kMaxBeginPixels) {
    BITMAPINFOHEADER begin_out = *out;
    if (drv.Send(ICM_DECOMPRESS_BEGIN, in, &begin_out) != ICERR_OK) {
      return "Begin refuses the codec's own proposal";
    }
    drv.Send(ICM_DECOMPRESS_BEGIN, in, other);
    drv.Send(ICM_DECOMPRESS_END);
  }
  return nullptr;
}

}  // namespace

// Returns null or the first broken rule, on which the libFuzzer entry aborts. Each record serves
// once as input and once as the host's output, through one driver, so state left by the first pass
// is present in the second.
const char* FuzzNegotiate(const uint8_t* data, size_t size) {
  Input input(data, size);
  const Settings s = ReadSettings(input);
  Bytes a = TakeRecord(input, input.Word());
  Bytes b = TakeRecord(input, input.Word());
  // Written before the driver is opened, since the codec reads its settings when it negotiates or
  // begins.
  UseSettings(SettingsText(s));

  Driver drv(kModeQuery);
  if (!drv.open()) return "DRV_OPEN failed";
  for (int side = 0; side < 2; ++side) {
    Bytes& in = side ? b : a;
    Bytes& other = side ? a : b;
    if (const char* p = CompressSide(drv, s, HeaderOf(in), HeaderOf(other))) return p;
    if (const char* p = DecompressSide(drv, HeaderOf(in), other)) return p;
  }
  return nullptr;
}

}  // namespace fuzz
