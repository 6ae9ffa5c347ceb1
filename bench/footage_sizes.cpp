// Sizes of the corpus stills under each method, four ways: with the tables
// of the driver's proposal (its built-in set), with those of its proposal
// for noisy sources (general/noisy_source), with tables fitted to each
// still (what orvx compress --tables fitted stores), and at the order-0
// entropy of the residuals of each table (the bound of any static code per
// table and stream). Every still is a stream of its own, coded as the
// driver's whole-frame path codes it with the default settings (two fields
// above the field threshold). Prints one JSON object: per size, kind and
// method the raw bytes and the coded bytes of each way, summed over the
// stills.
//
//   ORVX_CORPUS=bench/footage/photo_s2 build/release/bench/orvx_bench_sizes
//
// The coded bytes are word 0 plus the code bits in whole 32-bit words, as
// the encoders write them; the record (written once per stream) is left out.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_driver.h"
#include "coding/code_tables.h"
#include "coding/table_tuning.h"
#include "config/settings.h"
#include "driver/driver.h"
#include "format/stream_format.h"
#include "pipeline/residual_counts.h"

using namespace config;
using format::FormatClass;
using format::kMaxRecordBytes;
using format::TableStart;
using namespace pipeline;

namespace {

using bench::FrameKind;
using bench::FrameSize;

// The driver's proposal for `in` under the settings in force, 8-byte aligned.
bool Proposal(const BITMAPINFOHEADER& in, std::vector<uint64_t>* record) {
  ICOPEN open{};
  open.fccType = kFourCCVideo;
  const DWORD_PTR id = DWORD_PTR(DriverProc(0, nullptr, DRV_OPEN, 0, LPARAM(&open)));
  if (!id) return false;
  BITMAPINFOHEADER header = in;
  const LRESULT n = DriverProc(id, nullptr, ICM_COMPRESS_GET_FORMAT, LPARAM(&header), 0);
  bool ok = n > 0 && size_t(n) <= kMaxRecordBytes;
  if (ok) {
    record->assign((size_t(n) + 7) / 8, 0);
    ok = DriverProc(id, nullptr, ICM_COMPRESS_GET_FORMAT, LPARAM(&header),
                    LPARAM(record->data())) == ICERR_OK;
  }
  DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
  return ok;
}

uint64_t StreamBytes(double bits) { return 4 + 4 * uint64_t(std::ceil(bits / 32.0)); }

double EntropyBits(const uint64_t counts[256]) {
  uint64_t total = 0;
  for (int s = 0; s < 256; ++s) total += counts[s];
  double bits = 0;
  for (int s = 0; s < 256; ++s) {
    if (counts[s]) bits -= double(counts[s]) * std::log2(double(counts[s]) / double(total));
  }
  return bits;
}

struct Sizes {
  uint64_t raw = 0, builtin = 0, noisy = 0, fitted = 0, entropy = 0;
  int frames = 0;
};

bool Measure(const bench::CodecMethod& m, FrameSize size, Sizes* out, std::string* error) {
  std::string missing;
  const std::vector<bench::Frame>& frames = bench::Stills(m.kind, size, &missing);
  if (frames.empty()) return true;  // this size has no stills of the kind
  const BITMAPINFOHEADER in = bench::InputHeader(m.kind, size);
  std::vector<uint64_t> aligned, noisy_aligned;
  bench::UseSettings(std::string(m.ini) + "noisy_source=1\n");
  if (!Proposal(in, &noisy_aligned)) return *error = "no noisy-source proposal", false;
  bench::UseSettings(m.ini);
  if (!Proposal(in, &aligned)) return *error = "no proposal", false;
  const auto* record = reinterpret_cast<const BITMAPINFOHEADER*>(aligned.data());
  const Settings settings = ReadSettings();
  CodingPlan plan;
  const bool two_fields = size.height > settings.field_threshold;
  if (!PlanCompression(&in, record, settings, two_fields, &plan)) {
    return *error = "the proposal is refused", false;
  }
  coding::EncodeTables tables;
  coding::BuildEncodeTables(TableStart(record), tables);
  coding::EncodeTables noisy;
  coding::BuildEncodeTables(
      TableStart(reinterpret_cast<const BITMAPINFOHEADER*>(noisy_aligned.data())), noisy);
  std::vector<uint8_t> scratch(CountScratchBytes(plan));
  for (const bench::Frame& f : frames) {
    coding::SymbolCounts counts{};
    CountFrameSymbols(plan, f.data.data(), scratch.data(), counts);
    uint8_t fitted[3][256];
    if (plan.out_class == FormatClass::kCodedYUY2) {
      coding::BuildYUY2StreamLengths(counts, fitted);
    } else {
      coding::BuildStreamLengths(counts, fitted);
    }
    double builtin_bits = 0, noisy_bits = 0, fitted_bits = 0, entropy_bits = 0;
    for (int t = 0; t < 3; ++t) {
      builtin_bits += double(coding::CodedBits(counts.count[t], tables.table[t].lengths));
      noisy_bits += double(coding::CodedBits(counts.count[t], noisy.table[t].lengths));
      fitted_bits += double(coding::CodedBits(counts.count[t], fitted[t]));
      entropy_bits += EntropyBits(counts.count[t]);
    }
    out->raw += f.data.size();
    out->builtin += StreamBytes(builtin_bits);
    out->noisy += StreamBytes(noisy_bits);
    out->fitted += StreamBytes(fitted_bits);
    out->entropy += StreamBytes(entropy_bits);
    ++out->frames;
  }
  return true;
}

}  // namespace

int main() {
  std::printf("{\"corpus\": \"%s\", \"sizes\": [", bench::CorpusDir().c_str());
  const char* sep = "";
  for (FrameSize size : bench::Sizes()) {
    for (const bench::CodecMethod& m : bench::kCodecMethods) {
      Sizes s;
      std::string error;
      if (!Measure(m, size, &s, &error)) {
        std::fprintf(stderr, "orvx_bench_sizes: %s %s: %s\n", m.name, bench::SizeName(size).c_str(),
                     error.c_str());
        return 1;
      }
      if (!s.frames) continue;
      std::printf(
          "%s\n  {\"size\": \"%s\", \"method\": \"%s\", \"frames\": %d, \"raw\": %llu, "
          "\"builtin\": %llu, \"noisy\": %llu, \"fitted\": %llu, \"entropy\": %llu}",
          sep, bench::SizeName(size).c_str(), m.name, s.frames, (unsigned long long)s.raw,
          (unsigned long long)s.builtin, (unsigned long long)s.noisy, (unsigned long long)s.fitted,
          (unsigned long long)s.entropy);
      sep = ",";
    }
  }
  std::printf("\n]}\n");
  return 0;
}
