// The stream decoders on arbitrary streams: every decoder of a coder table
// picked by the input (the 64-bit loops' and i686's at every level the CPU
// runs) against the reference decoder, and with tables of every layout.
#include <memory>

#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/coders.h"
#include "fuzz/fuzz_entries.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {
namespace {

using coding::Coders;
using coding::DecodeLayout;
using coding::Decoder;
using coding::DecodeTables;

const struct {
  Decoder Coders::*decoder;
  size_t group;  // output bytes per group
} kDecoders[] = {
    {&Coders::decode_yuy2, 4},           {&Coders::decode_yuy2_left, 4},
    {&Coders::decode_rgb24, 3},          {&Coders::decode_rgb24_decorr, 3},
    {&Coders::decode_rgb24_to_rgb32, 4}, {&Coders::decode_rgb24_to_rgb32_decorr, 4},
    {&Coders::decode_rgb32, 4},          {&Coders::decode_rgb32_decorr, 4},
};

const DecodeLayout kLayouts[] = {DecodeLayout::kAny,   DecodeLayout::kYUY2,
                                 DecodeLayout::kRGB24, DecodeLayout::kRGB24Decorr,
                                 DecodeLayout::kRGB32, DecodeLayout::kRGB32Decorr};

Bytes Run(Decoder d, const DecodeTables& t, const Bytes& stream, size_t out_bytes, bool* guard_ok) {
  Bytes exact(stream);  // read only [src, src_end): an exact heap block
  Guarded out{out_bytes};
  const uint8_t* src = exact.empty() ? nullptr : exact.data();
  // An area of exactly the size decoders are promised.
  static const coding::ScratchArea scratch(coding::kDecoderScratchBytes);
  d(t, src, src + exact.size(), out.data(), out.data() + out_bytes, scratch.get());
  *guard_ok = out.GuardIntact();
  return out.Contents(out_bytes);
}

}  // namespace

const char* FuzzDecode(const uint8_t* data, size_t size) {
  Input input(data, size);
  // The low three bits pick the decoder, the others the table.
  const uint8_t pick = input.Byte();
  const auto& d = kDecoders[pick % 8];
  const auto tables = coding::AllCoders();
  const Coders& coders = *tables[pick / 8 % tables.size()];
  const Decoder fast = coders.*d.decoder;
  const Decoder plain = coding::ReferenceCoders().*d.decoder;
  const DecodeLayout layout = kLayouts[input.Byte() % 6];
  const uint8_t source = input.Byte();
  const size_t groups = size_t(input.Word() % 4096) + 1;
  Bytes strings;
  TableSource src;
  if (source < 6) {
    src = {coding::DefaultTableSet(coding::DefaultSet(source)), 0};
  } else if (source < 8) {
    src = {nullptr, source == 6 ? -1 : -2};
  } else {
    strings = input.Take(input.Word() % 1024);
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
  static Bytes built_key;
  Bytes key = strings;
  key.push_back(source < 8 ? source : 8);
  key.push_back(uint8_t(layout));
  if (key != built_key) {
    coding::BuildDecodeTables(src, *tuned, layout);
    coding::BuildDecodeTables(src, *any, DecodeLayout::kAny);
    built_key = key;
  }

  const size_t out_bytes = groups * d.group;
  bool ok = true;
  const Bytes got = Run(fast, *tuned, stream, out_bytes, &ok);
  if (!ok) return "the decoder wrote past its output";
  if (Run(plain, *tuned, stream, out_bytes, &ok) != got) {
    return "the reference decoder decodes otherwise than the table's";
  }
  if (!ok) return "the reference decoder wrote past its output";
  if (Run(fast, *any, stream, out_bytes, &ok) != got) {
    return "tables of another layout decode otherwise";
  }
  if (!ok) return "the decoder wrote past its output";
  return nullptr;
}

}  // namespace fuzz
