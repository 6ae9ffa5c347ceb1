// The stream decoders on arbitrary streams: every decoder with its plain
// loops (what the i686 DLL runs) against its vector loops, and with tables of
// every layout.
#include <memory>

#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {
namespace {

using coding::DecodeLayout;
using coding::DecodeTables;
using Decoder = void (*)(const DecodeTables&, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*);

// The position in this table is the decoder number of the input, and the seed writer computes the
// same numbers, so reordering the rows changes the meaning of existing seeds.
const struct {
  Decoder fast, plain;
  size_t group;  // output bytes per group
} kDecoders[] = {
    {coding::DecodeYUY2, coding::scalar::DecodeYUY2, 4},
    {coding::DecodeYUY2Left, coding::scalar::DecodeYUY2Left, 4},
    {coding::DecodeRGB24, coding::scalar::DecodeRGB24, 3},
    {coding::DecodeRGB24Decorr, coding::scalar::DecodeRGB24Decorr, 3},
    {coding::DecodeRGB24ToRGB32, coding::scalar::DecodeRGB24ToRGB32, 4},
    {coding::DecodeRGB24ToRGB32Decorr, coding::scalar::DecodeRGB24ToRGB32Decorr, 4},
    {coding::DecodeRGB32, coding::scalar::DecodeRGB32, 4},
    {coding::DecodeRGB32Decorr, coding::scalar::DecodeRGB32Decorr, 4},
};

const DecodeLayout kLayouts[] = {DecodeLayout::kAny,   DecodeLayout::kYUY2,
                                 DecodeLayout::kRGB24, DecodeLayout::kRGB24Decorr,
                                 DecodeLayout::kRGB32, DecodeLayout::kRGB32Decorr};

// Runs one decoder on fresh copies, so no run sees another's output, and reports through guard_ok
// whether the bytes after the output survived.
Bytes Run(Decoder d, const DecodeTables& t, const Bytes& stream, size_t out_bytes, bool* guard_ok) {
  Bytes exact(stream);  // read only [src, src_end): an exact heap block
  Guarded out{out_bytes};
  // An empty stream becomes a null pointer for both ends, which is still a valid empty range.
  const uint8_t* src = exact.empty() ? nullptr : exact.data();
  d(t, src, src + exact.size(), out.data(), out.data() + out_bytes);
  *guard_ok = out.GuardIntact();
  return out.Contents(out_bytes);
}

}  // namespace

const char* FuzzDecode(const uint8_t* data, size_t size) {
  Input input(data, size);
  const auto& d = kDecoders[input.Byte() % 8];
  const DecodeLayout layout = kLayouts[input.Byte() % 6];
  const uint8_t source = input.Byte();
  // At least one group is always decoded: a stored 0 means 1, and 4095 means 4096.
  const size_t groups = size_t(input.Word() % 4096) + 1;
  Bytes strings;
  TableSource src;
  if (source < 6) {
    src = {coding::DefaultTableSet(coding::DefaultSet(source)), 0};
  } else if (source < 8) {
    src = {nullptr, source == 6 ? -1 : -2};
  } else {
    strings = input.Take(input.Word() % 1024);
    // Strings from the input must pass this check before tables are built from them; an empty or
    // rejected set ends the run without a finding.
    if (strings.empty() ||
        !coding::CheckTableStrings(strings.data(), strings.data() + strings.size())) {
      return nullptr;
    }
    src = {strings.data(), 0};
  }
  const Bytes stream = input.Rest();

  // Building the tables takes most of the time: they are kept while the
  // source and layout stay the same.
  static const std::unique_ptr<DecodeTables> tuned(new DecodeTables);
  static const std::unique_ptr<DecodeTables> any(new DecodeTables);
  // Describes what both table sets were last built from. It starts empty while a key has at least
  // two bytes, so the first run always builds.
  static Bytes built_key;
  Bytes key = strings;
  // Sources of 8 and above all read strings, so they share one value: 9 and 200 with equal strings
  // and layout reuse the tables.
  key.push_back(source < 8 ? source : 8);
  key.push_back(uint8_t(layout));
  if (key != built_key) {
    coding::BuildDecodeTables(src, *tuned, layout);
    coding::BuildDecodeTables(src, *any, DecodeLayout::kAny);
    built_key = key;
  }

  const size_t out_bytes = groups * d.group;
  bool ok = true;
  // This output is the reference for the two runs below. Each Run sets ok anew, so it has to be
  // tested before the next one overwrites it.
  const Bytes fast = Run(d.fast, *tuned, stream, out_bytes, &ok);
  if (!ok) return "the decoder wrote past its output";
  if (Run(d.plain, *tuned, stream, out_bytes, &ok) != fast) {
    return "the plain loops decode otherwise than the vector loops";
  }
  if (!ok) return "the plain decoder wrote past its output";
  if (Run(d.fast, *any, stream, out_bytes, &ok) != fast) {
    return "tables of another layout decode otherwise";
  }
  if (!ok) return "the decoder wrote past its output";
  return nullptr;
}

}  // namespace fuzz
