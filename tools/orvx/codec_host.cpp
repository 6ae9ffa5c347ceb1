/*
 * Drives a video codec in-process by sending it driver messages through DriverProc. DriverModule
 * brackets the process with load and free, DriverOpen holds one open instance, and Compressor and
 * Decompressor each own a DriverOpen and negotiate formats on it. Begin must succeed before frames
 * are passed: it settles both headers and sizes the output buffer that later calls reuse. Frame
 * calls return pointers into that buffer, so the next frame or Begin on the same object overwrites
 * or replaces the data. Failures come back as false with a text in *error, which must not be null.
 */
#include "tools/orvx/codec_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

namespace orvx {
namespace {

// The system loads the driver once per process and sends DRV_LOAD and
// DRV_ENABLE before the first open, DRV_DISABLE and DRV_FREE when it unloads.
class DriverModule {
 public:
  static void Load() {
    // A function-local static is constructed on the first call only, so repeated opens load the
    // driver once. Its destructor runs at process exit, and driver instances need to be closed
    // before then, because DRV_FREE is sent there.
    static DriverModule module;
    (void)module;
  }
  ~DriverModule() {
    DriverProc(0, Handle(), DRV_DISABLE, 0, 0);
    DriverProc(0, Handle(), DRV_FREE, 0, 0);
  }
  // A driver handle as the system would pass: opaque to the driver.
  static HDRVR Handle() { return reinterpret_cast<HDRVR>(uintptr_t(0x0D0C0000)); }

 private:
  DriverModule() {
    DriverProc(0, Handle(), DRV_LOAD, 0, 0);
    DriverProc(0, Handle(), DRV_ENABLE, 0, 0);
  }
};

// The steady clock does not jump when the system time is adjusted, so an interval cannot come out
// negative.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Drops const because message parameters are plain integers. The driver writes through some of
// these pointers, such as the format buffers, so those must point at writable storage.
LPARAM Param(const void* p) { return reinterpret_cast<LPARAM>(p); }

// Zero bytes kept after each frame handed to the decoder.
constexpr size_t kInputTail = 64;

}  // namespace

std::string IcErrorText(LRESULT code) {
  switch (code) {
    case ICERR_UNSUPPORTED: return "unsupported";
    case ICERR_BADFORMAT: return "bad format";
    case ICERR_MEMORY: return "out of memory";
  }
  // Callers also pass rejected sizes here, not just error codes: a proposed format size of 20 is
  // reported as "error 20".
  return "error " + std::to_string(long(code));
}

DriverOpen::~DriverOpen() { Close(); }

// Closes any earlier instance first, so an object can be reopened without leaking a driver id.
bool DriverOpen::Open(DWORD mode, std::string* error) {
  Close();
  DriverModule::Load();
  ICOPEN open{};
  open.dwSize = sizeof(open);
  open.fccType = kFourCCVideo;
  open.fccHandler = kFourCCOrvx;
  open.dwVersion = ICVERSION;
  open.dwFlags = mode;
  // DRV_OPEN returns the instance id that later messages must carry. Zero means refusal, with the
  // reason left in open.dwError.
  id_ = DWORD_PTR(DriverProc(0, DriverModule::Handle(), DRV_OPEN, 0, Param(&open)));
  if (id_ == 0) {
    *error = "the codec refused to open (" + IcErrorText(open.dwError) + ")";
    return false;
  }
  return true;
}

void DriverOpen::Close() {
  // Clearing the id makes a second Close harmless, which matters because End and the destructor
  // both reach here.
  if (id_) DriverProc(id_, DriverModule::Handle(), DRV_CLOSE, 0, 0);
  id_ = 0;
}

LRESULT DriverOpen::Send(UINT msg, LPARAM lparam1, LPARAM lparam2) const {
  return DriverProc(id_, DriverModule::Handle(), msg, lparam1, lparam2);
}

// A negative height stays negative in biHeight, but the size uses its magnitude: 640 x -480 at 16
// bits gives 640 * 480 * 16 / 8 = 614400 bytes. The product is formed in 64 bits before narrowing.
BITMAPINFOHEADER PackedHeader(int width, int height, int bit_count, DWORD compression) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bit_count);
  h.biCompression = compression;
  h.biSizeImage = DWORD(int64_t(width) * (height < 0 ? -height : height) * bit_count / 8);
  return h;
}

bool Compressor::Begin(const BITMAPINFOHEADER& in, std::string* error,
                       const std::vector<uint8_t>& record, uint8_t interlace) {
  End();
  // Kept as a member because each Compress call passes its address again, long after the caller's
  // header may be gone.
  input_ = in;
  if (!driver_.Open(kModeCompress, error)) return false;
  LRESULT r = driver_.Send(ICM_COMPRESS_QUERY, Param(&input_), 0);
  if (r != ICERR_OK) {
    *error = "the codec does not take this input (" + IcErrorText(r) + ")";
    return false;
  }
  const LRESULT size = driver_.Send(ICM_COMPRESS_GET_FORMAT, Param(&input_), 0);
  // Negative error codes fail the lower bound, so one test covers both a refusal and an
  // implausible size. Accepted sizes run from a bare header up to 65536 bytes.
  if (size < LRESULT(sizeof(BITMAPINFOHEADER)) || size > 1 << 16) {
    *error = "the codec proposes no compressed format (" + IcErrorText(size) + ")";
    return false;
  }
  // Rounds up to whole 8-byte words so the record can be viewed as an aligned header: 44 bytes
  // take (44 + 7) / 8 = 6 words.
  output_header_.assign((size_t(size) + 7) / 8, 0);
  r = driver_.Send(ICM_COMPRESS_GET_FORMAT, Param(&input_), Param(output_header_.data()));
  if (r != ICERR_OK) {
    *error = "the codec proposes no compressed format (" + IcErrorText(r) + ")";
    return false;
  }
  format_.resize(size_t(size));
  std::memcpy(format_.data(), output_header_.data(), format_.size());
  // A supplied record wins over interlace. The interlace byte sits at offset 42, so it is set only
  // when the proposal has at least 43 bytes. The aligned copy is then rebuilt, since the record
  // may differ in length from the proposal.
  if (!record.empty() || (interlace != 0 && format_.size() > 42)) {
    if (!record.empty()) {
      format_ = record;
    } else {
      format_[42] = interlace;
    }
    output_header_.assign((format_.size() + 7) / 8, 0);
    std::memcpy(output_header_.data(), format_.data(), format_.size());
  }
  // Asked again with both headers because the output may have just been changed; the codec has the
  // final say on the pair.
  r = driver_.Send(ICM_COMPRESS_QUERY, Param(&input_), Param(output_header_.data()));
  if (r != ICERR_OK) {
    *error = std::string("the codec refuses ") +
             (record.empty() ? "its own proposed format" : "the record") + " (" + IcErrorText(r) +
             ")";
    return false;
  }
  const LRESULT room =
      driver_.Send(ICM_COMPRESS_GET_SIZE, Param(&input_), Param(output_header_.data()));
  if (room <= 0) {
    *error = "the codec gives no compressed frame size (" + IcErrorText(room) + ")";
    return false;
  }
  // Sized to the codec's own bound for one compressed frame, so Compress needs no allocation.
  output_.assign(size_t(room), 0);
  r = driver_.Send(ICM_COMPRESS_BEGIN, Param(&input_), Param(output_header_.data()));
  if (r != ICERR_OK) {
    *error = "compression begin failed (" + IcErrorText(r) + ")";
    return false;
  }
  // Set only once ICM_COMPRESS_BEGIN has succeeded, so End never sends an unmatched
  // ICM_COMPRESS_END.
  begun_ = true;
  return true;
}

bool Compressor::Compress(const uint8_t* frame, long frame_num, const uint8_t** data, size_t* size,
                          bool* keyframe, double* seconds, std::string* error) {
  // The codec writes biSizeImage of the output header: start each frame from
  // the proposed record.
  std::memcpy(output_header_.data(), format_.data(), format_.size());
  auto* out_header = reinterpret_cast<BITMAPINFOHEADER*>(output_header_.data());
  DWORD ckid = 0;
  DWORD flags = 0;
  // Zero initialisation leaves the previous-frame pointers null, so the codec is given no
  // reference frame; together with the keyframe flag, each frame is requested as standalone.
  ICCOMPRESS icc{};
  icc.dwFlags = 1;  // ICCOMPRESS_KEYFRAME
  icc.lpbiOutput = out_header;
  icc.lpOutput = output_.data();
  icc.lpbiInput = &input_;
  icc.lpInput = const_cast<uint8_t*>(frame);
  icc.lpckid = &ckid;
  icc.lpdwFlags = &flags;
  icc.lFrameNum = LONG(frame_num);
  // Zero sets no target size for the frame.
  icc.dwFrameSize = 0;
  icc.dwQuality = 0xFFFFFFFFu;  // default quality
  const auto start = std::chrono::steady_clock::now();
  const LRESULT r = driver_.Send(ICM_COMPRESS, Param(&icc), sizeof(icc));
  *seconds = Seconds(start);
  if (r != ICERR_OK) {
    *error = "compression failed (" + IcErrorText(r) + ")";
    return false;
  }
  if (out_header->biSizeImage > output_.size()) {
    // The buffer has been overrun: nothing after this can be trusted.
    std::fputs("orvx: the codec wrote more than the frame size it asked for\n", stderr);
    std::abort();
  }
  *data = output_.data();
  *size = out_header->biSizeImage;
  *keyframe = (flags & AVIIF_KEYFRAME) != 0;
  return true;
}

// Also cleans up after a Begin that failed midway: begun_ is still false, so only the close is
// sent. ICM_COMPRESS_END has to precede Close, which discards the instance id.
void Compressor::End() {
  if (begun_) driver_.Send(ICM_COMPRESS_END, 0, 0);
  begun_ = false;
  driver_.Close();
}

bool Decompressor::Begin(const std::vector<uint8_t>& format, const BITMAPINFOHEADER* want,
                         std::string* error) {
  End();
  if (format.size() < sizeof(BITMAPINFOHEADER)) {
    *error = "stream format shorter than a BITMAPINFOHEADER";
    return false;
  }
  input_header_.assign((format.size() + 7) / 8, 0);
  std::memcpy(input_header_.data(), format.data(), format.size());
  auto* in = reinterpret_cast<BITMAPINFOHEADER*>(input_header_.data());
  if (!driver_.Open(kModeDecompress, error)) return false;
  LRESULT r = driver_.Send(ICM_DECOMPRESS_QUERY, Param(in), 0);
  if (r != ICERR_OK) {
    *error = "the codec cannot decompress this stream (" + IcErrorText(r) + ")";
    return false;
  }
  if (want) {
    output_header_ = *want;
  } else {
    const LRESULT size = driver_.Send(ICM_DECOMPRESS_GET_FORMAT, Param(in), 0);
    // Unlike the compressor's variable-length record, the output header is a fixed struct, so just
    // its exact size is accepted; a longer proposal would be written past output_header_.
    if (size != LRESULT(sizeof(BITMAPINFOHEADER))) {
      *error = "the codec proposes no output format (" + IcErrorText(size) + ")";
      return false;
    }
    r = driver_.Send(ICM_DECOMPRESS_GET_FORMAT, Param(in), Param(&output_header_));
    if (r != ICERR_OK) {
      *error = "the codec proposes no output format (" + IcErrorText(r) + ")";
      return false;
    }
  }
  // Checks the codec's own proposal as well as a caller's header.
  r = driver_.Send(ICM_DECOMPRESS_QUERY, Param(in), Param(&output_header_));
  if (r != ICERR_OK) {
    *error =
        "the codec cannot decompress this stream to the requested format (" + IcErrorText(r) + ")";
    return false;
  }
  r = driver_.Send(ICM_DECOMPRESS_BEGIN, Param(in), Param(&output_header_));
  if (r != ICERR_OK) {
    *error = "decompression begin failed (" + IcErrorText(r) + ")";
    return false;
  }
  // Widened before negation so that even the most negative height has a valid magnitude.
  const int64_t rows =
      output_header_.biHeight < 0 ? -int64_t(output_header_.biHeight) : output_header_.biHeight;
  // Replaces whatever size the caller or codec supplied with the packed one: 720 x 480 at 24 bits
  // gives 1036800. The buffer below and output() both rely on this value.
  output_header_.biSizeImage =
      DWORD(int64_t(output_header_.biWidth) * rows * output_header_.biBitCount / 8);
  output_.assign(output_header_.biSizeImage, 0);
  // Starts as the zero tail alone and grows in Decompress as larger frames arrive.
  input_.assign(kInputTail, 0);
  input_used_ = 0;
  begun_ = true;
  return true;
}

bool Decompressor::Decompress(const uint8_t* data, size_t size, const uint8_t** pixels,
                              double* seconds, std::string* error) {
  // The codec reads only the frame (its length goes in biSizeImage); the
  // bytes after it are zeros all the same, never stale data.
  if (size + kInputTail > input_.size()) {
    input_.resize(size + kInputTail, 0);
  }
  // An empty frame may come with a null pointer, which memcpy must not receive even for zero
  // bytes.
  if (size) std::memcpy(input_.data(), data, size);
  // Bytes from input_used_ onward are already zero, so only the leftover of a longer previous
  // frame needs clearing: after 1000 bytes, a 600-byte frame clears the 400 bytes from offset 600.
  if (input_used_ > size) std::memset(input_.data() + size, 0, input_used_ - size);
  input_used_ = size;
  auto* in = reinterpret_cast<BITMAPINFOHEADER*>(input_header_.data());
  in->biSizeImage = DWORD(size);
  // The codec gets a copy, so anything it writes there cannot alter the negotiated header used for
  // later frames.
  BITMAPINFOHEADER out = output_header_;
  ICDECOMPRESS icd{};
  icd.dwFlags = 0;
  icd.lpbiInput = in;
  icd.lpInput = input_.data();
  icd.lpbiOutput = &out;
  icd.lpOutput = output_.data();
  const auto start = std::chrono::steady_clock::now();
  const LRESULT r = driver_.Send(ICM_DECOMPRESS, Param(&icd), sizeof(icd));
  *seconds = Seconds(start);
  if (r != ICERR_OK) {
    *error = "damaged (" + IcErrorText(r) + ")";
    return false;
  }
  *pixels = output_.data();
  return true;
}

void Decompressor::End() {
  if (begun_) driver_.Send(ICM_DECOMPRESS_END, 0, 0);
  begun_ = false;
  driver_.Close();
}

}  // namespace orvx
