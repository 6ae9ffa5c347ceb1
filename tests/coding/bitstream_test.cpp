#include "coding/bitstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "coding/coders.h"
#include "coding/stream_decoder.h"
#include "coding/table_tuning.h"
#include "pixel/pixel_kernels.h"

namespace coding {
namespace {

using Bytes = std::vector<uint8_t>;

// A coder of the coder table; every test runs each over every table the CPU
// runs (AllCoders: the reference, the 64-bit loops' and i686's by level).
using EncoderOf = Encoder Coders::*;
using DecoderOf = Decoder Coders::*;

struct Tables {
  EncodeTables enc;
  DecodeTables dec;
};

const Tables& TablesFor(TableSource src, DecodeLayout layout = DecodeLayout::kAny) {
  // Built once per source and layout for the whole test binary.
  static std::map<std::tuple<const uint8_t*, int, DecodeLayout>, std::unique_ptr<Tables>> cache;
  auto& t = cache[{src.strings, src.classic, layout}];
  if (!t) {
    t = std::make_unique<Tables>();
    BuildEncodeTables(src, t->enc);
    BuildDecodeTables(src, t->dec, layout);
  }
  return *t;
}

// The layouts every decoder is tried with: pair tables, its own run tables,
// and run tables of another symbol order.
std::vector<DecodeLayout> LayoutsFor(DecodeLayout own) {
  return {DecodeLayout::kAny, own,
          own == DecodeLayout::kYUY2 ? DecodeLayout::kRGB32 : DecodeLayout::kYUY2};
}

const char* LayoutName(DecodeLayout layout) {
  switch (layout) {
    case DecodeLayout::kAny: return "any";
    case DecodeLayout::kYUY2: return "yuy2";
    case DecodeLayout::kRGB24: return "rgb24";
    case DecodeLayout::kRGB24Decorr: return "rgb24_decorr";
    case DecodeLayout::kRGB32: return "rgb32";
    case DecodeLayout::kRGB32Decorr: return "rgb32_decorr";
  }
  return "?";
}

TableSource Set(DefaultSet set) { return TableSource{DefaultTableSet(set), 0}; }

// The coders' scratch areas of these tests, of exactly the size the coders
// are promised (so that ASan sees any access past them).
uint8_t* EncoderScratch() {
  static ScratchArea area(kEncoderScratchBytes);
  return area.get();
}
uint8_t* DecoderScratch() {
  static ScratchArea area(kDecoderScratchBytes);
  return area.get();
}

// Runs an encoder into an exactly sized heap block of `room` bytes.
std::unique_ptr<Bytes> Encode(Encoder enc, const EncodeTables& t, const Bytes& in, size_t room) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size()]);
  std::copy(in.begin(), in.end(), src.get());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[room]);
  uint8_t* end =
      enc(t, src.get(), src.get() + in.size(), dst.get(), dst.get() + room, EncoderScratch());
  if (end == nullptr) return nullptr;
  return std::make_unique<Bytes>(dst.get(), end);
}

// Runs a decoder from and into exactly sized heap blocks.
Bytes Decode(Decoder dec, const DecodeTables& t, const Bytes& stream, size_t out_bytes) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[stream.size()]);
  std::copy(stream.begin(), stream.end(), src.get());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[out_bytes]);
  std::memset(dst.get(), 0xCD, out_bytes);
  dec(t, src.get(), src.get() + stream.size(), dst.get(), dst.get() + out_bytes, DecoderScratch());
  return Bytes(dst.get(), dst.get() + out_bytes);
}

TEST(Encoders, WorkedExamples) {
  const struct {
    const char* name;
    EncoderOf enc;
    DefaultSet set;
    Bytes in, out;
  } kCases[] = {
      {"yuy2_left_flat",
       &Coders::encode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       {0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x99}},
      {"yuy2_left_22_bits",
       &Coders::encode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x10, 0x80, 0x20, 0x90, 0x11, 0x81, 0x22, 0x8F},
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14}},
      {"yuy2_left_split_code",
       &Coders::encode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x20, 0x80, 0x20, 0x80, 0x31, 0x70, 0x40, 0x90},
       {0x20, 0x80, 0x20, 0x80, 0x11, 0x09, 0x00, 0x12, 0x00, 0x00, 0x14, 0x00}},
      {"uyvy_left",
       &Coders::encode_uyvy_left,
       DefaultSet::kYUY2Left,
       {0x80, 0x10, 0x90, 0x20, 0x81, 0x11, 0x8F, 0x22},
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14}},
      {"yuy2_residuals",
       &Coders::encode_yuy2,
       DefaultSet::kYUY2Left,
       {0x10, 0x80, 0x20, 0x90, 0xF1, 0x01, 0x11, 0xFF},
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14}},
      {"uyvy_residuals",
       &Coders::encode_uyvy,
       DefaultSet::kYUY2Left,
       {0x80, 0x10, 0x90, 0x20, 0x01, 0xF1, 0xFF, 0x11},
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14}},
      // Four flat groups of 8 bits fill word 1 exactly: no zero word follows.
      {"last_word_exactly_full",
       &Coders::encode_yuy2_left,
       DefaultSet::kYUY2Left,
       Bytes(20, 0x80),
       {0x80, 0x80, 0x80, 0x80, 0x99, 0x99, 0x99, 0x99}},
      {"single_group",
       &Coders::encode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x01, 0x02, 0x03, 0x04},
       {0x01, 0x02, 0x03, 0x04}},
      {"rgb24",
       &Coders::encode_rgb24,
       DefaultSet::kRGBLeftPlain,
       {0x10, 0x20, 0x30, 0x11, 0x22, 0x2F},
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0x80, 0x92}},
      {"rgb24_decorr",
       &Coders::encode_rgb24_decorr,
       DefaultSet::kRGBLeft,
       {0x10, 0x20, 0x30, 0x11, 0x22, 0x2F},
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0xC0, 0x94}},
      {"rgb32",
       &Coders::encode_rgb32,
       DefaultSet::kRGBLeftPlain,
       {0x10, 0x20, 0x30, 0xFF, 0x11, 0x22, 0x2F, 0xFF},
       {0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0xE0, 0x92}},
      {"rgb32_decorr",
       &Coders::encode_rgb32_decorr,
       DefaultSet::kRGBLeft,
       {0x10, 0x20, 0x30, 0x80, 0x11, 0x22, 0x2F, 0x7F},
       {0x10, 0x20, 0x30, 0x80, 0x00, 0x00, 0xE8, 0x94}},
      {"rgb24_single_pixel",
       &Coders::encode_rgb24,
       DefaultSet::kRGBLeftPlain,
       {0x10, 0x20, 0x30},
       {0x00, 0x10, 0x20, 0x30}},
  };
  for (const Coders* coders : AllCoders()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(coders->name) + " " + c.name);
      const auto out = Encode(coders->*c.enc, TablesFor(Set(c.set)).enc, c.in, 64);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(*out, c.out);
    }
  }
}

TEST(Decoders, WorkedExamples) {
  const struct {
    const char* name;
    DecoderOf dec;
    DefaultSet set;
    Bytes in, out;
  } kCases[] = {
      {"yuy2_left_flat",
       &Coders::decode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x99},
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"yuy2_left_22_bits",
       &Coders::decode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14},
       {0x10, 0x80, 0x20, 0x90, 0x11, 0x81, 0x22, 0x8F}},
      {"yuy2_left_split_code",
       &Coders::decode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x20, 0x80, 0x20, 0x80, 0x11, 0x09, 0x00, 0x12, 0x00, 0x00, 0x14, 0x00},
       {0x20, 0x80, 0x20, 0x80, 0x31, 0x70, 0x40, 0x90}},
      {"yuy2_residuals",
       &Coders::decode_yuy2,
       DefaultSet::kYUY2Left,
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14},
       {0x10, 0x80, 0x20, 0x90, 0xF1, 0x01, 0x11, 0xFF}},
      {"yuy2_word0_only",
       &Coders::decode_yuy2_left,
       DefaultSet::kYUY2Left,
       {0x10, 0x80, 0x20, 0x90, 0x00, 0x4C, 0xC2, 0x14},
       {0x10, 0x80, 0x20, 0x90}},
      {"rgb24",
       &Coders::decode_rgb24,
       DefaultSet::kRGBLeftPlain,
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0x80, 0x92},
       {0x10, 0x20, 0x30, 0x11, 0x22, 0x2F}},
      {"rgb24_to_rgb32",
       &Coders::decode_rgb24_to_rgb32,
       DefaultSet::kRGBLeftPlain,
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0x80, 0x92},
       {0x10, 0x20, 0x30, 0x00, 0x11, 0x22, 0x2F, 0x00}},
      {"rgb24_decorr",
       &Coders::decode_rgb24_decorr,
       DefaultSet::kRGBLeft,
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0xC0, 0x94},
       {0x10, 0x20, 0x30, 0x11, 0x22, 0x2F}},
      {"rgb24_to_rgb32_decorr",
       &Coders::decode_rgb24_to_rgb32_decorr,
       DefaultSet::kRGBLeft,
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0xC0, 0x94},
       {0x10, 0x20, 0x30, 0x00, 0x11, 0x22, 0x2F, 0x00}},
      {"rgb32",
       &Coders::decode_rgb32,
       DefaultSet::kRGBLeftPlain,
       {0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0xE0, 0x92},
       {0x10, 0x20, 0x30, 0xFF, 0x11, 0x22, 0x2F, 0xFF}},
      {"rgb32_decorr",
       &Coders::decode_rgb32_decorr,
       DefaultSet::kRGBLeft,
       {0x10, 0x20, 0x30, 0x80, 0x00, 0x00, 0xE8, 0x94},
       {0x10, 0x20, 0x30, 0x80, 0x11, 0x22, 0x2F, 0x7F}},
      {"rgb24_one_pixel",
       &Coders::decode_rgb24,
       DefaultSet::kRGBLeftPlain,
       {0x00, 0x10, 0x20, 0x30},
       {0x10, 0x20, 0x30}},
  };
  const DecodeLayout kLayouts[] = {DecodeLayout::kAny,   DecodeLayout::kYUY2,
                                   DecodeLayout::kRGB24, DecodeLayout::kRGB24Decorr,
                                   DecodeLayout::kRGB32, DecodeLayout::kRGB32Decorr};
  for (const Coders* coders : AllCoders()) {
    for (const auto& c : kCases) {
      for (DecodeLayout layout : kLayouts) {
        SCOPED_TRACE(std::string(coders->name) + " " + c.name + " " + LayoutName(layout));
        EXPECT_EQ(Decode(coders->*c.dec, TablesFor(Set(c.set), layout).dec, c.in, c.out.size()),
                  c.out);
      }
    }
  }
}

// The stream format written the plain way, one bit at a time, from the symbol
// orders and residuals of the stream kinds; checks the encoders byte for byte.
enum class Kind { kYUY2, kYUY2Left, kUYVY, kUYVYLeft, kRGB24, kRGB24Decorr, kRGB32, kRGB32Decorr };

struct Coder {
  const char* name;
  Kind kind;
  EncoderOf enc;
  DecoderOf dec;
  size_t in_group, out_group;
  int symbols;
  DecodeLayout layout;  // the decoder's own
};

const Coder kCoders[] = {
    {"yuy2", Kind::kYUY2, &Coders::encode_yuy2, &Coders::decode_yuy2, 4, 4, 4, DecodeLayout::kYUY2},
    {"yuy2_left", Kind::kYUY2Left, &Coders::encode_yuy2_left, &Coders::decode_yuy2_left, 4, 4, 4,
     DecodeLayout::kYUY2},
    {"uyvy", Kind::kUYVY, &Coders::encode_uyvy, &Coders::decode_yuy2, 4, 4, 4, DecodeLayout::kYUY2},
    {"uyvy_left", Kind::kUYVYLeft, &Coders::encode_uyvy_left, &Coders::decode_yuy2_left, 4, 4, 4,
     DecodeLayout::kYUY2},
    {"rgb24", Kind::kRGB24, &Coders::encode_rgb24, &Coders::decode_rgb24, 3, 3, 3,
     DecodeLayout::kRGB24},
    {"rgb24_to_rgb32", Kind::kRGB24, &Coders::encode_rgb24, &Coders::decode_rgb24_to_rgb32, 3, 4, 3,
     DecodeLayout::kRGB24},
    {"rgb24_decorr", Kind::kRGB24Decorr, &Coders::encode_rgb24_decorr, &Coders::decode_rgb24_decorr,
     3, 3, 3, DecodeLayout::kRGB24Decorr},
    {"rgb24_to_rgb32_decorr", Kind::kRGB24Decorr, &Coders::encode_rgb24_decorr,
     &Coders::decode_rgb24_to_rgb32_decorr, 3, 4, 3, DecodeLayout::kRGB24Decorr},
    {"rgb32", Kind::kRGB32, &Coders::encode_rgb32, &Coders::decode_rgb32, 4, 4, 4,
     DecodeLayout::kRGB32},
    {"rgb32_decorr", Kind::kRGB32Decorr, &Coders::encode_rgb32_decorr, &Coders::decode_rgb32_decorr,
     4, 4, 4, DecodeLayout::kRGB32Decorr},
};

const Coders& Ref() { return ReferenceCoders(); }

Bytes ReferenceEncode(Kind kind, const EncodeTables& t, const Bytes& in) {
  const bool uyvy = kind == Kind::kUYVY || kind == Kind::kUYVYLeft;
  const bool yuv = kind <= Kind::kUYVYLeft;
  const size_t g = kind == Kind::kRGB24 || kind == Kind::kRGB24Decorr ? 3 : 4;
  Bytes out(4);
  if (yuv) {
    const int o[4] = {uyvy ? 1 : 0, uyvy ? 0 : 1, uyvy ? 3 : 2, uyvy ? 2 : 3};  // Y0 U Y1 V
    for (int i = 0; i < 4; ++i) out[i] = in[o[i]];
  } else if (g == 3) {
    out = {0, in[0], in[1], in[2]};
  } else {
    out = {in[0], in[1], in[2], in[3]};
  }
  std::vector<bool> bits;
  auto put = [&](int table, uint8_t s) {
    for (int b = 0; b < t.table[table].lengths[s]; ++b)
      bits.push_back((t.table[table].codes[s] >> (31 - b)) & 1);
  };
  for (size_t p = g; p < in.size(); p += g) {
    const uint8_t* c = &in[p];
    const uint8_t* q = &in[p - g];
    if (yuv) {
      const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
      if (kind == Kind::kYUY2 || kind == Kind::kUYVY) {
        put(0, c[y0]), put(1, c[u]), put(0, c[y1]), put(2, c[v]);
      } else {
        put(0, uint8_t(c[y0] - q[y1])), put(1, uint8_t(c[u] - q[u]));
        put(0, uint8_t(c[y1] - c[y0])), put(2, uint8_t(c[v] - q[v]));
      }
    } else {
      const uint8_t b = uint8_t(c[0] - q[0]), gr = uint8_t(c[1] - q[1]), r = uint8_t(c[2] - q[2]);
      if (kind == Kind::kRGB24Decorr || kind == Kind::kRGB32Decorr) {
        put(1, gr), put(0, uint8_t(b - gr)), put(2, uint8_t(r - gr));
      } else {
        put(0, b), put(1, gr), put(2, r);
      }
      if (g == 4) put(2, uint8_t(c[3] - q[3]));
    }
  }
  while (bits.size() % 32) bits.push_back(false);
  for (size_t w = 0; w < bits.size(); w += 32) {
    uint32_t word = 0;
    for (int b = 0; b < 32; ++b) word = word << 1 | bits[w + b];
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(word >> (8 * k)));
  }
  return out;
}

// What the decoder of a coder gives for the encoder's input.
Bytes ExpectedOutput(const Coder& c, const Bytes& in) {
  Bytes out;
  for (size_t p = 0; p < in.size(); p += c.in_group) {
    const uint8_t* s = &in[p];
    if (c.kind == Kind::kUYVY || c.kind == Kind::kUYVYLeft) {
      out.insert(out.end(), {s[1], s[0], s[3], s[2]});
    } else {
      out.insert(out.end(), s, s + c.in_group);
      if (c.out_group > c.in_group) out.push_back(0);
    }
  }
  return out;
}

// A smooth picture with mild noise and a few sharp edges, `groups` groups of
// `group` bytes; like prediction residuals of natural frames it codes mostly
// short codes with a tail of long ones.
Bytes NaturalLike(size_t groups, size_t group, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 2.0);
  Bytes b(groups * group);
  for (size_t i = 0; i < b.size(); ++i) {
    const size_t channel = i % group;
    const double base = 128 + 60 * std::sin(double(i / group) / 37.0 + double(channel));
    const double edge = (i / group) % 97 < 3 ? 90 : 0;
    b[i] = uint8_t(int(base + edge + noise(rng)) & 0xFF);
  }
  return b;
}

Bytes Random(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(bytes);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Table strings whose codes run up to 31 bits: symbols 0..22 in 1 to 23
// bits, 23 symbols in 30 and the rest in 31, the same for all three tables.
Bytes LongCodeStrings() {
  uint8_t lengths[256];
  for (int x = 0; x < 256; ++x) lengths[x] = x < 23 ? uint8_t(x + 1) : x < 46 ? 30 : 31;
  uint8_t text[kMaxTableStringBytes];
  const size_t n = WriteTableString(lengths, text);
  Bytes strings;
  for (int t = 0; t < 3; ++t) strings.insert(strings.end(), text, text + n);
  strings.push_back(0);
  return strings;
}

std::vector<std::pair<std::string, TableSource>> AllSources() {
  const std::pair<const char*, DefaultSet> sets[] = {
      {"yuy2_left", DefaultSet::kYUY2Left},     {"yuy2_gradient", DefaultSet::kYUY2Gradient},
      {"yuy2_median", DefaultSet::kYUY2Median}, {"rgb_left_plain", DefaultSet::kRGBLeftPlain},
      {"rgb_left", DefaultSet::kRGBLeft},       {"rgb_gradient", DefaultSet::kRGBGradient},
  };
  std::vector<std::pair<std::string, TableSource>> all;
  for (const auto& [name, set] : sets) {
    all.push_back({name, Set(set)});
    all.push_back({name + std::string("_noisy"), TableSource{coding::NoisyTableSet(set), 0}});
  }
  static const Bytes long_codes = LongCodeStrings();
  all.push_back({"long_codes", TableSource{long_codes.data(), 0}});
  all.push_back({"classic_yuy2", TableSource{nullptr, -1}});
  all.push_back({"classic_rgb", TableSource{nullptr, -2}});
  return all;
}

int MaxLength(const EncodeTables& t) {
  int m = 0;
  for (const EncodeTable& e : t.table)
    m = std::max(m, int(*std::max_element(e.lengths, e.lengths + 256)));
  return m;
}

TEST(Coders, RoundTripEverySetAndSize) {
  // Up to 5000 groups: several run-table chunks.
  const size_t kGroups[] = {1, 2, 3, 7, 10, 64, 1001, 5000};
  for (const Coder& c : kCoders) {
    for (const auto& [set_name, src] : AllSources()) {
      const Tables& t = TablesFor(src);
      for (size_t groups : kGroups) {
        for (int data = 0; data < 3; ++data) {
          const char* kData[] = {" natural", " random", " flat"};
          SCOPED_TRACE(std::string(c.name) + " " + set_name + " groups " + std::to_string(groups) +
                       kData[data]);
          const Bytes in = data == 1   ? Random(groups * c.in_group, uint32_t(groups))
                           : data == 2 ? Bytes(groups * c.in_group, uint8_t(groups))
                                       : NaturalLike(groups, c.in_group, uint32_t(groups));
          const size_t room = WorstCaseStreamBytes((groups - 1) * c.symbols, MaxLength(t.enc));
          const Bytes want = ReferenceEncode(c.kind, t.enc, in);
          for (const Coders* coders : AllCoders()) {
            SCOPED_TRACE(coders->name);
            const auto stream = Encode(coders->*c.enc, t.enc, in, room);
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(*stream, want);
            for (DecodeLayout layout : LayoutsFor(c.layout)) {
              SCOPED_TRACE(LayoutName(layout));
              const DecodeTables& dec = TablesFor(src, layout).dec;
              ASSERT_EQ(Decode(coders->*c.dec, dec, want, groups * c.out_group),
                        ExpectedOutput(c, in));
            }
          }
        }
      }
    }
  }
}

// The encoders of every table (the i686 forms: SSE2 residuals, a step for
// CPUs with BMI2) write the reference stream, long groups and block ends
// included, and refuse one word less room.
TEST(Encoders, EveryTableWritesTheReferenceStream) {
  for (const Coder& c : kCoders) {
    const Tables& t = TablesFor(
        Set(c.kind <= Kind::kUYVYLeft ? DefaultSet::kYUY2Median : DefaultSet::kRGBGradient));
    for (size_t groups : {size_t(2), size_t(1025), size_t(3001)}) {
      for (int data = 0; data < 2; ++data) {
        const Bytes in = data ? Random(groups * c.in_group, uint32_t(groups))
                              : NaturalLike(groups, c.in_group, uint32_t(groups) + 3);
        const Bytes want = ReferenceEncode(c.kind, t.enc, in);
        for (const Coders* coders : AllCoders()) {
          SCOPED_TRACE(std::string(c.name) + " groups " + std::to_string(groups) +
                       (data ? " random " : " natural ") + coders->name);
          const auto stream = Encode(coders->*c.enc, t.enc, in, want.size());
          ASSERT_NE(stream, nullptr);
          ASSERT_EQ(*stream, want);
          ASSERT_EQ(Encode(coders->*c.enc, t.enc, in, want.size() - 4), nullptr);
        }
      }
    }
  }
}

// The decoders of every table (vector output loops, i686's chains) give the
// reference decoders' bytes, over runs long and short enough to reach every
// loop's tail.
TEST(Decoders, EveryTableMatchesTheReference) {
  // 12001 groups: a round of two chains, whose input copy i686 forms by level.
  const size_t kGroups[] = {5, 9, 13, 3001, 12001};
  for (const Coder& c : kCoders) {
    const TableSource src =
        Set(c.kind <= Kind::kUYVYLeft ? DefaultSet::kYUY2Left : DefaultSet::kRGBLeft);
    for (DecodeLayout layout : LayoutsFor(c.layout)) {
      const Tables& t = TablesFor(src, layout);
      for (size_t groups : kGroups) {
        const Bytes in = NaturalLike(groups, c.in_group, uint32_t(groups) + 7);
        const Bytes stream = ReferenceEncode(c.kind, t.enc, in);
        const Bytes plain = Decode(Ref().*c.dec, t.dec, stream, groups * c.out_group);
        ASSERT_EQ(plain, ExpectedOutput(c, in));
        for (const Coders* coders : AllCoders()) {
          SCOPED_TRACE(std::string(c.name) + " " + LayoutName(layout) + " groups " +
                       std::to_string(groups) + " " + coders->name);
          ASSERT_EQ(Decode(coders->*c.dec, t.dec, stream, groups * c.out_group), plain);
        }
      }
    }
  }
}

TEST(Coders, ResidualsWrap) {
  // Y1 = FF then Y0 = 00 gives residual 01; Y1 = 00 then Y0 = FF gives FF.
  const Tables& t = TablesFor(Set(DefaultSet::kYUY2Left));
  const Bytes in = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto stream = Encode(EncodeYUY2Left, t.enc, in, 64);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(*stream, ReferenceEncode(Kind::kYUY2Left, t.enc, in));
  EXPECT_EQ(Decode(DecodeYUY2, t.dec, *stream, in.size()),
            (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0xFF}));
  EXPECT_EQ(Decode(DecodeYUY2Left, t.dec, *stream, in.size()), in);
}

TEST(Encoders, TooLittleRoomStopsAtTheEnd) {
  for (const Coder& c : kCoders) {
    for (int data = 0; data < 2; ++data) {
      for (const Coders* coders : AllCoders()) {
        SCOPED_TRACE(std::string(coders->name) + " " + c.name + (data ? " random" : " natural"));
        const Tables& t = TablesFor(
            Set(c.kind <= Kind::kUYVYLeft ? DefaultSet::kYUY2Median : DefaultSet::kRGBGradient));
        const size_t groups = 150;
        const Bytes in = data ? Random(groups * c.in_group, 3) : NaturalLike(groups, c.in_group, 3);
        const Bytes full = ReferenceEncode(c.kind, t.enc, in);
        for (size_t room = 0; room <= full.size(); ++room) {
          // A guard after the room shows any write past dst_end.
          Bytes dst(room + 16, 0xEE);
          uint8_t* end = (coders->*c.enc)(t.enc, in.data(), in.data() + in.size(), dst.data(),
                                          dst.data() + room, EncoderScratch());
          if (room < full.size()) {
            ASSERT_EQ(end, nullptr) << "room " << room;
          } else {
            ASSERT_EQ(end, dst.data() + room);
            ASSERT_EQ(Bytes(dst.begin(), dst.begin() + room), full);
          }
          ASSERT_EQ(Bytes(dst.begin() + room, dst.end()), Bytes(16, 0xEE)) << "room " << room;
        }
      }
    }
  }
}

// A form that hands out residuals prepared beforehand, piece by piece.
struct CopyForm : ResidualForm {
  const uint8_t* residuals;
  static void Copy(const ResidualForm& f, size_t from, size_t to, uint8_t* out) {
    ASSERT_LE(from, to);
    ASSERT_LE(to, f.size);
    std::memcpy(out, static_cast<const CopyForm&>(f).residuals + from, to - from);
  }
};

TEST(Encoders, FormedResidualsGiveTheStreamOfTheResidualFrame) {
  // Sizes around the encoder's block of 1024 groups, and rooms that end in
  // the careful tail: the same stream, or nullptr, as coding the residuals.
  const Tables& t = TablesFor(Set(DefaultSet::kYUY2Median));
  for (bool uyvy : {false, true}) {
    for (size_t groups : {size_t(1), size_t(2), size_t(1023), size_t(1025), size_t(2100)}) {
      SCOPED_TRACE(::testing::Message() << (uyvy ? "uyvy" : "yuy2") << " groups " << groups);
      const Bytes src = NaturalLike(groups, 4, uint32_t(groups));
      Bytes residuals = Random(groups * 4, uint32_t(groups + 1));
      std::copy(src.begin(), src.begin() + 4, residuals.begin());
      CopyForm f;
      f.form = CopyForm::Copy;
      f.src = src.data();
      f.size = src.size();
      f.stride = 0;
      f.residuals = residuals.data();
      const Encoder plain = uyvy ? EncodeUYVY : EncodeYUY2;
      const Bytes full = *Encode(plain, t.enc, residuals, WorstCaseStreamBytes(groups * 4, 31));
      for (size_t room : {full.size() + 64, full.size(), full.size() - 1, full.size() / 2}) {
        Bytes want(room + 16, 0xEE), got(room + 16, 0xEE);
        uint8_t* want_end = plain(t.enc, residuals.data(), residuals.data() + residuals.size(),
                                  want.data(), want.data() + room, EncoderScratch());
        for (const Coders* coders : AllCoders()) {
          SCOPED_TRACE(::testing::Message() << coders->name << " room " << room);
          std::fill(got.begin(), got.end(), 0xEE);
          uint8_t* got_end = (uyvy ? coders->encode_uyvy_formed : coders->encode_yuy2_formed)(
              t.enc, f, got.data(), got.data() + room, EncoderScratch());
          ASSERT_EQ(got_end == nullptr, want_end == nullptr);
          if (got_end) {
            ASSERT_EQ(got_end - got.data(), want_end - want.data());
            ASSERT_EQ(Bytes(got.begin(), got.begin() + (got_end - got.data())),
                      Bytes(want.begin(), want.begin() + (want_end - want.data())));
          }
          ASSERT_EQ(Bytes(got.begin() + room, got.end()), Bytes(16, 0xEE));
        }
      }
    }
  }
}

// The gradient forms of the coder tables: the formed encoders write the stream
// of the left encoders over the frame after the vertical stage, in frames
// shorter than a stride, across the first lines and block ends, with the room
// exact (the careful tail forms a group at a time) and a word short.
TEST(Encoders, GradientFormsGiveTheStreamOfThePredictedFrame) {
  const Tables& t = TablesFor(Set(DefaultSet::kYUY2Gradient));
  const struct { int w, h; } kShapes[] = {{2, 1}, {4, 1}, {6, 3}, {10, 7}, {64, 5}, {700, 4}};
  bool ran = false;
  for (bool uyvy : {false, true}) {
    for (const auto& s : kShapes) {
      const size_t line = 4 * size_t(s.w / 2);
      for (size_t stride : {line, 2 * line}) {
        for (int data = 0; data < 2; ++data) {
          const size_t bytes = line * size_t(s.h);
          const Bytes frame = data ? Random(bytes, uint32_t(bytes))
                                   : NaturalLike(bytes / 4, 4, uint32_t(bytes + stride));
          Bytes predicted(bytes);
          pixel::PredictGradient(frame.data(), predicted.data(), frame.data() + bytes, stride);
          const Bytes want =
              ReferenceEncode(uyvy ? Kind::kUYVYLeft : Kind::kYUY2Left, t.enc, predicted);
          for (const Coders* coders : AllCoders()) {
            const ResidualFormer form =
                uyvy ? coders->form_gradient_uyvy : coders->form_gradient_yuy2;
            if (form == nullptr) continue;
            ran = true;
            SCOPED_TRACE(::testing::Message()
                         << coders->name << (uyvy ? " uyvy " : " yuy2 ") << s.w << "x" << s.h
                         << " stride " << stride << (data ? " random" : " natural"));
            const ResidualForm f = {form, frame.data(), bytes, stride};
            const FormedEncoder enc =
                uyvy ? coders->encode_uyvy_formed : coders->encode_yuy2_formed;
            for (size_t room : {want.size(), want.size() - 4}) {
              std::unique_ptr<uint8_t[]> dst(new uint8_t[room]);
              uint8_t* end = enc(t.enc, f, dst.get(), dst.get() + room, EncoderScratch());
              if (room < want.size()) {
                ASSERT_EQ(end, nullptr);
              } else {
                ASSERT_EQ(end, dst.get() + room);
                ASSERT_EQ(Bytes(dst.get(), end), want);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_TRUE(ran);
}

// Damaged input: the decoder fills exactly the output and reads only the input
// (the blocks are exactly sized, so ASan sees any stray access), and bits past
// the end read as zeros.
TEST(Decoders, TruncatedAndFlippedInputStaysInBounds) {
  std::mt19937 rng(11);
  for (const Coder& c : kCoders) {
    for (const auto& [set_name, src] : AllSources()) {
      for (DecodeLayout layout : LayoutsFor(c.layout)) {
        SCOPED_TRACE(std::string(c.name) + " " + set_name + " " + LayoutName(layout));
        const Tables& t = TablesFor(src, layout);
        const size_t groups = 300;
        const Bytes in = NaturalLike(groups, c.in_group, 5);
        const Bytes stream = ReferenceEncode(c.kind, t.enc, in);
        const size_t out_bytes = groups * c.out_group;
        for (int trial = 0; trial < 12; ++trial) {
          Bytes damaged = stream;
          if (trial < 6) {
            damaged.resize(trial < 3 ? size_t(trial)
                                     : rng() % stream.size());  // includes 0..2 bytes
          } else {
            for (int f = 0; f < 1 + trial; ++f)
              damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
          }
          // Damaged streams decode to arbitrary symbols: every table's
          // decoder must still agree with the reference on every byte.
          const Bytes want = Decode(Ref().*c.dec, t.dec, damaged, out_bytes);
          Bytes padded = damaged;
          padded.resize(damaged.size() + out_bytes * 4 + 64, 0);
          ASSERT_EQ(want, Decode(Ref().*c.dec, t.dec, padded, out_bytes)) << "trial " << trial;
          for (const Coders* coders : AllCoders()) {
            ASSERT_EQ(Decode(coders->*c.dec, t.dec, damaged, out_bytes), want)
                << coders->name << " trial " << trial;
          }
        }
        // All-ones input decodes to the shortest code of every channel, forever.
        const Bytes ones(40, 0xFF);
        for (const Coders* coders : AllCoders()) {
          EXPECT_EQ(Decode(coders->*c.dec, t.dec, ones, out_bytes),
                    Decode(Ref().*c.dec, t.dec, ones, out_bytes))
              << coders->name;
        }
      }
    }
  }
}

// Long streams decode with two chains in flight, the second started in the
// middle of the stream and joined to the first where they meet. Whether or not
// they meet, and on damaged streams too, every table's result is that of the
// plain decoder: the bit-scan tables one symbol at a time (tables of another
// order).
// Table strings of three equal codes: symbol 0 in one bit, 1 in 8, the rest
// in 9, so that flat residuals take a bit each.
Bytes OneBitStrings() {
  uint8_t lengths[256];
  std::fill(lengths, lengths + 256, uint8_t(9));
  lengths[0] = 1;
  lengths[1] = 8;
  uint8_t text[kMaxTableStringBytes];
  const size_t n = WriteTableString(lengths, text);
  Bytes strings;
  for (int t = 0; t < 3; ++t) strings.insert(strings.end(), text, text + n);
  strings.push_back(0);
  return strings;
}

TEST(Decoders, LongStreamsMatchThePlainDecoder) {
  std::mt19937 rng(17);
  const size_t groups = 60000;  // several rounds of both chains
  // The YUY2 sets: U and V codes mostly alike (left) and mostly not (median),
  // so that chains two phases off join for long and for short stretches; and
  // one-bit codes, so that on flat content the second chain fills its room.
  static const Bytes one_bit = OneBitStrings();
  const std::pair<const char*, TableSource> kYUY2Sets[] = {
      {"yuy2_median", Set(DefaultSet::kYUY2Median)},
      {"yuy2_left", Set(DefaultSet::kYUY2Left)},
      {"one_bit", TableSource{one_bit.data(), 0}}};
  const std::pair<const char*, TableSource> kRGBSets[] = {
      {"rgb_gradient", Set(DefaultSet::kRGBGradient)}};
  using Sets = std::span<const std::pair<const char*, TableSource>>;
  for (const Coder& c : kCoders) {
    for (const auto& [set, src] : c.kind <= Kind::kUYVYLeft ? Sets(kYUY2Sets) : Sets(kRGBSets)) {
      const Tables& own = TablesFor(src, c.layout);
      const Tables& plain = TablesFor(
          src, c.layout == DecodeLayout::kYUY2 ? DecodeLayout::kRGB32 : DecodeLayout::kYUY2);
      // Short codes, then long ones: the second chain, started in the long
      // ones, outruns the first.
      Bytes zeros_then_random = Random(groups * c.in_group, 23);
      std::fill_n(zeros_then_random.begin(), 4096 * c.in_group, uint8_t(0));
      // Bytes of 0 and +-1: residuals of short codes for every method, the
      // median ones included (which code the bytes themselves).
      Bytes quiet = Random(groups * c.in_group, 24);
      for (uint8_t& b : quiet) b = uint8_t(b % 3 - 1);
      const struct {
        const char* name;
        Bytes in;
      } kInputs[] = {
          {"natural", NaturalLike(groups, c.in_group, 21)},
          {"quiet", quiet},
          {"flat", Bytes(groups * c.in_group, 0x40)},  // one short code, in every phase alike
          {"random", Random(groups * c.in_group, 22)},
          {"zeros_then_random", zeros_then_random},
      };
      // Quiet frames take the run tables, random bytes the one-symbol
      // tables (bits a symbol far above what the tables were made for).
      bool form_seen[2] = {};
      for (const auto& input : kInputs) {
        const Bytes stream = ReferenceEncode(c.kind, own.enc, input.in);
        form_seen[PreferDirect<false>(own.dec, stream.size(), (groups - 1) * c.symbols)] = true;
        for (int trial = 0; trial < 4; ++trial) {
          SCOPED_TRACE(std::string(c.name) + " set " + set + " " + input.name + " trial " +
                       std::to_string(trial));
          Bytes damaged = stream;
          if (trial == 1) damaged.resize(stream.size() * 3 / 5);
          if (trial >= 2) {
            for (int f = 0; f < 8 * trial; ++f)
              damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
          }
          const Bytes want = Decode(Ref().*c.dec, plain.dec, damaged, groups * c.out_group);
          if (trial == 0) {
            ASSERT_EQ(want, ExpectedOutput(c, input.in));
          }
          for (const Coders* coders : AllCoders()) {
            ASSERT_EQ(Decode(coders->*c.dec, own.dec, damaged, groups * c.out_group), want)
                << coders->name;
          }
        }
      }
      EXPECT_TRUE(form_seen[0] && form_seen[1]) << c.name << " set " << set;
    }
  }
}

// Short codes, then long ones to the end of the stream, on the one-symbol
// tables (forced): the chains after the first start in the long codes and
// run as many lookups as the first does in the short ones, so they reach the
// end of the input; the chain joined to the second then stands beyond the
// third's start with too little input left for its marks. The tails span the
// lengths around that.
TEST(Decoders, ChainsPastTheRoundEndMatchThePlainDecoder) {
  for (const Coder& c : kCoders) {
    const TableSource src =
        Set(c.kind <= Kind::kUYVYLeft ? DefaultSet::kYUY2Median : DefaultSet::kRGBGradient);
    const Tables& own = TablesFor(src, c.layout);
    const Tables& plain = TablesFor(
        src, c.layout == DecodeLayout::kYUY2 ? DecodeLayout::kRGB32 : DecodeLayout::kYUY2);
    auto forced = std::make_unique<DecodeTables>(own.dec);
    forced->made_for = 0;
    const size_t zeros = 10400 / c.symbols;
    for (size_t tail = 1000; tail <= 4000; tail += 125) {
      SCOPED_TRACE(std::string(c.name) + " tail " + std::to_string(tail));
      const size_t groups = zeros + tail;
      Bytes in = Random(groups * c.in_group, uint32_t(tail));
      std::fill_n(in.begin(), zeros * c.in_group, uint8_t(0));
      const Bytes stream = ReferenceEncode(c.kind, own.enc, in);
      ASSERT_TRUE(PreferDirect<false>(*forced, stream.size(), (groups - 1) * c.symbols));
      const Bytes want = Decode(Ref().*c.dec, plain.dec, stream, groups * c.out_group);
      ASSERT_EQ(want, ExpectedOutput(c, in));
      for (const Coders* coders : AllCoders()) {
        ASSERT_EQ(Decode(coders->*c.dec, *forced, stream, groups * c.out_group), want)
            << coders->name;
      }
    }
  }
}

// The tables of this target are those the codec takes, and every build lists
// i686's beside the 64-bit loops' (so that the tests above check both).
TEST(CoderTables, ListTheTargetsAndI686sForEveryLevel) {
  const auto all = AllCoders();
  const int top = int(platform::DetectCpuLevel());
  EXPECT_EQ(all.size(), size_t(2 * top + 2));
  EXPECT_EQ(all[0], &ReferenceCoders());
  for (int level = 0; level <= 2; ++level) {
    const Coders* target = &CodersFor(platform::CpuLevel(level));
    EXPECT_NE(std::find(all.begin(), all.end(), target), all.end()) << level;
    EXPECT_EQ(target, &CodersFor(platform::CpuLevel(std::min(level, top))));
  }
}

TEST(Bitstream, WorstCaseStreamBytes) {
  EXPECT_EQ(WorstCaseStreamBytes(0, 26), 4u);
  EXPECT_EQ(WorstCaseStreamBytes(1, 26), 8u);
  EXPECT_EQ(WorstCaseStreamBytes(4, 8), 8u);
  EXPECT_EQ(WorstCaseStreamBytes(5, 8), 12u);
  EXPECT_EQ(WorstCaseStreamBytes(1920 * 1080 * 2 - 4, 26),
            4 + 4 * size_t((uint64_t(1920 * 1080 * 2 - 4) * 26 + 31) / 32));
}

}  // namespace
}  // namespace coding
