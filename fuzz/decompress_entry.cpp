// Decompression through DriverProc with a record and a frame from the input.
#include "format/stream_format.h"
#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {
namespace {

// Outputs above this are not decoded: the decoders fill the whole output
// whatever the input, and large frames only slow the search.
constexpr uint64_t kMaxOutputBytes = 1 << 20;

constexpr DWORD kModeDecompress = 2;

std::string SettingsFor(uint8_t flags, uint8_t threshold) {
  std::string s = "[general]\nfield_threshold=" + std::to_string(threshold) + "\n";
  s += "ignore_iflag=" + std::to_string((flags >> 6) & 1) + "\n";
  s += "[debug]\nrgboutput=" + std::to_string((flags >> 3) & 1) + "\n";
  s += "ignore_topdown=" + std::to_string((flags >> 4) & 1) + "\n";
  s += "decomp_swap_fields=" + std::to_string((flags >> 5) & 1) + "\n";
  return s;
}

// The output header the flags ask for: the codec's proposal, or a plain
// header of the record's size in one of the three output formats.
bool ChooseOutput(const Driver& drv, const BITMAPINFOHEADER* in, uint8_t flags,
                  BITMAPINFOHEADER* out, const char** problem) {
  BITMAPINFOHEADER proposal{};
  const LRESULT proposed = drv.Send(ICM_DECOMPRESS_GET_FORMAT, in, &proposal);
  if (proposed == ICERR_OK) {
    const int bits = proposal.biBitCount;
    if (proposal.biSizeImage != FrameBytes(in->biWidth, in->biHeight, bits)) {
      *problem = "the proposal's biSizeImage is not the frame's size";
      return false;
    }
    if (drv.Send(ICM_DECOMPRESS_QUERY, in, &proposal) != ICERR_OK) {
      *problem = "the codec refuses its own proposal";
      return false;
    }
  }
  if (drv.Send(ICM_DECOMPRESS_QUERY, in, nullptr) != proposed) {
    *problem = "the query and the proposal disagree about the input";
    return false;
  }
  static const struct {
    WORD bits;
    DWORD compression;
  } kOutputs[] = {{16, kFourCCYUY2}, {24, BI_RGB}, {32, BI_RGB}};
  const int choice = flags & 3;
  if (choice == 0) {
    if (proposed != ICERR_OK) return false;
    *out = proposal;
  } else {
    *out = BITMAPINFOHEADER{};
    out->biSize = sizeof(BITMAPINFOHEADER);
    out->biWidth = in->biWidth;
    out->biHeight = in->biHeight;
    out->biPlanes = 1;
    out->biBitCount = kOutputs[choice - 1].bits;
    out->biCompression = kOutputs[choice - 1].compression;
  }
  if ((flags & 4) && out->biHeight > 0) out->biHeight = -out->biHeight;
  return true;
}

}  // namespace

const char* FuzzDecompress(const uint8_t* data, size_t size) {
  Input input(data, size);
  const uint8_t flags = input.Byte();
  const uint8_t threshold = input.Byte();
  const uint16_t length = input.Word();  // bits 14-15: the CPU level
  UseCpuLevel(length >> 14);
  Bytes record = TakeRecord(input, length & 0x0FFF);
  Bytes frame = input.Rest();
  UseSettings(SettingsFor(flags, threshold));

  BITMAPINFOHEADER* in = HeaderOf(record);
  in->biSizeImage = DWORD(frame.size());  // the host hands over the exact length
  Driver drv(kModeDecompress);
  if (!drv.open()) return "DRV_OPEN failed";
  if (drv.Send(ICM_DECOMPRESS_GET_FORMAT, in, nullptr) != sizeof(BITMAPINFOHEADER)) {
    return "the proposal's size is not 40";
  }
  const char* problem = nullptr;
  BITMAPINFOHEADER out;
  if (!ChooseOutput(drv, in, flags, &out, &problem)) return problem;
  const uint64_t out_bytes = FrameBytes(out.biWidth, out.biHeight, out.biBitCount);
  if (out_bytes == 0 || out_bytes > kMaxOutputBytes) return nullptr;

  BITMAPINFOHEADER query_out = out;
  const bool accepted = drv.Send(ICM_DECOMPRESS_QUERY, in, &query_out) == ICERR_OK;
  if ((flags & 0x80) && accepted && drv.Send(ICM_DECOMPRESS_BEGIN, in, &out) != ICERR_OK) {
    return "Begin refuses a pair the query accepted";
  }
  // The same frame twice: the second runs on the tables and buffers of the
  // first and must give the same pixels.
  Bytes first;
  for (int pass = 0; pass < 2; ++pass) {
    Bytes exact(frame);  // the frame in a buffer of exactly its length
    Guarded pixels{size_t(out_bytes)};
    BITMAPINFOHEADER pass_out = out;
    ICDECOMPRESS icd{};
    icd.lpbiInput = in;
    icd.lpInput = exact.empty() ? nullptr : exact.data();
    icd.lpbiOutput = &pass_out;
    icd.lpOutput = pixels.data();
    const LRESULT r = drv.SendValue(ICM_DECOMPRESS, &icd, LPARAM(sizeof(icd)));
    if (!pixels.GuardIntact()) return "ICM_DECOMPRESS wrote past the output";
    if (r != ICERR_OK) {
      if (pass == 1) return "the second decompression of a frame failed";
      break;
    }
    if (!accepted) return "a pair the query refused was decompressed";
    if (pass_out.biSizeImage != out_bytes) return "the output's biSizeImage is not its size";
    const Bytes got = pixels.Contents(size_t(out_bytes));
    if (pass == 0) {
      first = got;
    } else if (got != first) {
      return "the same frame decompressed twice differs";
    }
  }
  drv.Send(ICM_DECOMPRESS_END);
  return nullptr;
}

}  // namespace fuzz
