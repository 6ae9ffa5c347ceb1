/*
 * Tests the path from sample data to Huffman tables: counting symbols, choosing code lengths under
 * a limit, writing the lengths as run-length strings and reading those back. An unlimited Huffman
 * code built here gives the cost floor for the limited codes. Table strings are compared with
 * fixed bytes, passed back through the reader and measured against the built-in ones. The YUY2
 * tests then encode and decode whole streams with fitted tables, and the counting tests predict an
 * encoder's output size from counts and lengths alone.
 */
#include "coding/table_tuning.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include "coding/bitstream.h"
#include "coding/code_tables.h"
#include "coding/coders.h"
#include "tests/support/frames.h"

namespace coding {
namespace {

// Sum of 2^(31 - length): a complete code gives exactly 2^31.
uint64_t Kraft(const uint8_t lengths[256]) {
  // No length may exceed 31, or the shift count would turn negative. For 256 codes of 8 bits the
  // sum is 256 * 2^23 = 2^31, so that code is complete; a smaller sum leaves bit patterns unused,
  // a larger one cannot be a prefix code.
  uint64_t sum = 0;
  for (int s = 0; s < 256; ++s) sum += uint64_t(1) << (31 - lengths[s]);
  return sum;
}

// An unlimited optimal code (Huffman): its cost and its longest code.
struct Huffman {
  uint64_t bits;
  int depth;
};

// Merges the two lightest subtrees until one is left. Zero counts are pushed too, so there are 256
// leaves in every case. The pairs compare by weight and then by depth, so among equal weights the
// shallower subtree goes first, which keeps the longest code as short as an optimal code allows;
// the caller compares that depth with its limit.
Huffman HuffmanOf(const uint64_t counts[256]) {
  using Node = std::pair<uint64_t, int>;  // weight, depth of its subtree
  std::priority_queue<Node, std::vector<Node>, std::greater<>> q;
  for (int s = 0; s < 256; ++s) q.push({counts[s], 0});
  Huffman h{0, 0};
  while (q.size() > 1) {
    const Node a = q.top();
    q.pop();
    const Node b = q.top();
    q.pop();
    // A merge puts one more bit in front of every symbol below it, so the merged weights add up to
    // the total cost. With just the weights 1, 1 and 2 the merges weigh 2 and 4: 6 bits, the same
    // as 1*2 + 1*2 + 2*1.
    h.bits += a.first + b.first;
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  h.depth = q.top().second;
  return h;
}

struct CountCase {
  std::string name;
  std::vector<uint64_t> counts;  // 256
};

std::vector<CountCase> CountCases() {
  std::vector<CountCase> cases;
  cases.push_back({"all_zero", std::vector<uint64_t>(256, 0)});
  cases.push_back({"uniform", std::vector<uint64_t>(256, 1000)});
  std::vector<uint64_t> one(256, 0);
  one[7] = 5;
  cases.push_back({"one_symbol", one});
  // Fibonacci weights: the unlimited code is as deep as the alphabet allows.
  std::vector<uint64_t> fib(256, 0);
  uint64_t a = 1, b = 1;
  for (int s = 0; s < 60; ++s) {
    // Only the first 60 symbols get a weight; the other 196 stay at zero and still need codes.
    fib[s] = a;
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  // FibonacciReachesTheLimit fetches this case by its index 3, so cases added before it would
  // break that test.
  cases.push_back({"fibonacci", fib});
  // Residual-like: a two-sided geometric fall-off around 0, a long tail.
  std::vector<uint64_t> residual(256);
  for (int s = 0; s < 256; ++s) {
    // Distance from 0 modulo 256: symbol 255 stands for -1 and gets d = 1, symbol 128 gets d =
    // 128.
    const int d = s < 128 ? s : 256 - s;
    // The integer division halves the weight once every three steps. From d = 66 on the power part
    // truncates to 0 (4000000 / 2^22 is below 1), so the far tail holds just the 1 given to every
    // fifth symbol and zeros between.
    residual[s] = uint64_t(std::ldexp(4000000.0, -(d / 3))) + (s % 5 == 0 ? 1 : 0);
  }
  cases.push_back({"residual", residual});
  // Four of these weights already add up to 2^64, so a plain 64-bit sum of the counts wraps. The
  // builder must still return a complete code within the limit.
  std::vector<uint64_t> huge(256, uint64_t(1) << 62);
  huge[0] = ~uint64_t(0);
  cases.push_back({"huge", huge});
  return cases;
}

TEST(BuildLimitedLengths, CompleteWithinTheLimitAndOptimal) {
  for (const CountCase& c : CountCases()) {
    // For "huge" this sum and the Huffman costs wrap, which is defined for unsigned values; the
    // loop leaves before it uses them.
    const uint64_t total = std::accumulate(c.counts.begin(), c.counts.end(), uint64_t(0));
    const bool small = c.name != "huge";  // the sums below would overflow
    const Huffman huffman = HuffmanOf(c.counts.data());
    uint64_t looser = 0;
    // The limits run from loosest to tightest because the cost at each one is compared with the
    // cost at the limit before. `looser` starts at 0, so the first comparison holds trivially.
    for (int limit : {31, 24, 16, 12, 9, 8}) {
      SCOPED_TRACE(c.name + " limit " + std::to_string(limit));
      uint8_t lengths[256];
      ASSERT_TRUE(BuildLimitedLengths(c.counts.data(), limit, lengths));
      // Symbols that never occur must get a code as well, so no length is 0.
      EXPECT_GE(*std::min_element(lengths, lengths + 256), 1);
      EXPECT_LE(*std::max_element(lengths, lengths + 256), limit);
      EXPECT_EQ(Kraft(lengths), uint64_t(1) << 31);
      if (!small) continue;
      // No limited code beats the unlimited optimum; one that fits the
      // limit is matched; a tighter limit never helps; at 8 bits all 256
      // symbols take 8.
      const uint64_t bits = CodedBits(c.counts.data(), lengths);
      EXPECT_GE(bits, huffman.bits);
      if (huffman.depth <= limit) {
        EXPECT_EQ(bits, huffman.bits);
      }
      EXPECT_GE(bits, looser);
      if (limit == 8) {
        EXPECT_EQ(bits, 8 * total);
      }
      looser = bits;
    }
  }
}

TEST(BuildLimitedLengths, FibonacciReachesTheLimit) {
  // 60 Fibonacci weights want codes of up to 59 bits: the limit binds.
  const std::vector<uint64_t> fib = CountCases()[3].counts;
  // Without this the limits below might not bind, and the longest code could rightly be shorter
  // than the limit.
  ASSERT_GT(HuffmanOf(fib.data()).depth, 31);
  for (int limit : {31, 20}) {
    uint8_t lengths[256];
    ASSERT_TRUE(BuildLimitedLengths(fib.data(), limit, lengths));
    EXPECT_EQ(*std::max_element(lengths, lengths + 256), limit);
  }
}

// Seven bits give 128 codes, too few for 256 symbols; the other refused limit is one above the
// longest code allowed. The 0xEE fill shows that a refusal leaves the first length as it was.
TEST(BuildLimitedLengths, RefusesLimitsOutsideTheTableStrings) {
  const std::vector<uint64_t> counts(256, 1);
  uint8_t lengths[256];
  std::memset(lengths, 0xEE, sizeof(lengths));
  EXPECT_FALSE(BuildLimitedLengths(counts.data(), 7, lengths));
  EXPECT_FALSE(BuildLimitedLengths(counts.data(), kMaxCodeLength + 1, lengths));
  EXPECT_EQ(lengths[0], 0xEE);
}

TEST(WriteTableString, WorkedExamples) {
  // In the expected bytes the low five bits hold the length and the top three a run of 1 to 7:
  // length 2 twice is 2 * 32 + 2 = 0x42. Longer runs leave the top bits 0 and put the count in a
  // second byte, so eight 9s are 0x09 0x08. One run holds at most 255, hence 256 eights become
  // 0x08 0xFF and then 0x28 for the last one.
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> runs;  // (length, count)
    Bytes out;
  } kCases[] = {
      {"uniform_8", {{8, 256}}, {0x08, 0xFF, 0x28}},
      {"all_31_but_two", {{1, 1}, {2, 1}, {31, 254}}, {0x21, 0x22, 0x1F, 0xFE}},
      {"runs_of_7_and_8", {{2, 2}, {3, 7}, {9, 8}, {8, 239}}, {0x42, 0xE3, 0x09, 0x08, 0x08, 0xEF}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t lengths[256];
    int s = 0;
    for (auto [len, count] : c.runs) {
      for (int i = 0; i < count; ++i) lengths[s++] = uint8_t(len);
    }
    // The runs of a case must fill the array exactly, since the writer takes 256 lengths.
    ASSERT_EQ(s, 256);
    uint8_t out[kMaxTableStringBytes];
    const size_t n = WriteTableString(lengths, out);
    EXPECT_EQ(Bytes(out, out + n), c.out);
  }
}

TEST(WriteTableString, RoundTripsThroughTheReader) {
  // Lengths of the built-in sets and of built codes, three channels back to
  // back as a record holds them: the reader and the record check take them.
  std::vector<std::vector<uint8_t>> channels;
  for (DefaultSet set :
       {DefaultSet::kYUY2Left, DefaultSet::kYUY2Median, DefaultSet::kRGBGradient}) {
    const uint8_t* p = DefaultTableSet(set);
    for (int t = 0; t < 3; ++t) {
      std::vector<uint8_t> lengths(256);
      // The reader returns the position after the string it read, which is where the next
      // channel's string begins.
      p = ReadTableString(p, lengths.data());
      channels.push_back(lengths);
    }
  }
  for (const CountCase& c : CountCases()) {
    std::vector<uint8_t> lengths(256);
    ASSERT_TRUE(BuildLimitedLengths(c.counts.data(), kMaxCodeLength, lengths.data()));
    channels.push_back(lengths);
  }
  // A length change at nearly every symbol: 8 9 8 9 ..., 7 8 7 8 ..., then 8.
  std::vector<uint8_t> alternating(256, 8);
  // This is a complete code: 64 eights and 64 nines give 3/8, then 32 sevens and 32 eights another
  // 3/8, and the last 64 eights 1/4. Nearly all runs have length one, so the string takes about a
  // byte per symbol over the first 191 symbols.
  for (int s = 0; s < 128; ++s) alternating[s] = uint8_t(8 + s % 2);
  for (int s = 128; s < 192; ++s) alternating[s] = uint8_t(7 + s % 2);
  for (int k = 0; k < 3; ++k) channels.push_back(alternating);
  // Nine built-in channels, six built ones and three alternating ones make 18, or six records. A
  // new count case changes the total, and a remainder would be left out by the loop below.
  ASSERT_EQ(channels.size() % 3, 0u);

  for (size_t first = 0; first + 3 <= channels.size(); first += 3) {
    SCOPED_TRACE("channels from " + std::to_string(first));
    Bytes record;
    for (size_t k = first; k < first + 3; ++k) {
      uint8_t out[kMaxTableStringBytes + 1];
      out[kMaxTableStringBytes] = 0x5A;
      const size_t n = WriteTableString(channels[k].data(), out);
      ASSERT_LE(n, kMaxTableStringBytes);
      // A zero byte would mean length 0, and zeros serve as the filling after the strings of a
      // record.
      EXPECT_EQ(std::count(out, out + n, 0), 0);
      record.insert(record.end(), out, out + n);
    }
    EXPECT_TRUE(CheckTableStrings(record.data(), record.data() + record.size()));
    const uint8_t* p = record.data();
    for (size_t k = first; k < first + 3; ++k) {
      uint8_t back[256];
      p = ReadTableString(p, back);
      EXPECT_EQ(std::vector<uint8_t>(back, back + 256), channels[k]);
    }
    // Reading must end exactly at the last byte; a string read too short or too long would also
    // shift the channels after it.
    EXPECT_EQ(p, record.data() + record.size());
  }
}

TEST(WriteTableString, NoLongerThanTheBuiltInStrings) {
  for (DefaultSet set :
       {DefaultSet::kYUY2Left, DefaultSet::kYUY2Gradient, DefaultSet::kYUY2Median,
        DefaultSet::kRGBLeftPlain, DefaultSet::kRGBLeft, DefaultSet::kRGBGradient}) {
    const uint8_t* p = DefaultTableSet(set);
    for (int t = 0; t < 3; ++t) {
      uint8_t lengths[256], out[kMaxTableStringBytes];
      // The distance from `p` to `next` is the size of the built-in string, the bound for the
      // string written from the same lengths.
      const uint8_t* next = ReadTableString(p, lengths);
      EXPECT_LE(WriteTableString(lengths, out), size_t(next - p));
      p = next;
    }
  }
}

// Pixel pairs Y U Y V of residual-like samples: mostly 0, some small values,
// a little noise; V spread around 128 by `v_spread` (0: like Y and U).
Bytes ResidualPairs(size_t pairs, uint32_t seed, int v_spread) {
  Bytes out(pairs * 4);
  uint32_t r = seed;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t x = NextRandom(r);
    const bool v = i % 4 == 3;
    if (v && v_spread > 0) {
      // A spread of 64 gives values from 128 - 32 = 96 to 128 + 31 = 159.
      out[i] = uint8_t(128 + int(x % v_spread) - v_spread / 2);
    } else {
      // 255 is -1 as a byte. `x % 5 - 2` is unsigned and wraps below zero, but the cast keeps the
      // low byte: a remainder of 0 gives 254, which is -2.
      out[i] = x < 180   ? 0
               : x < 230 ? uint8_t(x % 2 ? 1 : 255)
               : x < 254 ? uint8_t(x % 5 - 2)
                         : uint8_t(NextRandom(r));
    }
  }
  return out;
}

// Fits the same counts twice, once with a chance to share the chroma code and once with each
// channel alone, and compares lengths and cost. Luma must be equal in both.
TEST(BuildYUY2StreamLengths, SharesTheChromaCodeWhenItCostsLittle) {
  const struct {
    const char* name;
    int v_spread;
    bool shared;
  } kCases[] = {{"alike", 0, true}, {"v_unlike_u", 64, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes pairs = ResidualPairs(4096, 9, c.v_spread);
    SymbolCounts counts{};
    CountSymbols(EncoderKind::kYUY2, pairs.data(), pairs.data() + pairs.size(), counts);
    uint8_t lengths[3][256], apart[3][256];
    BuildYUY2StreamLengths(counts, lengths);
    BuildStreamLengths(counts, apart);
    EXPECT_EQ(std::memcmp(lengths[0], apart[0], 256), 0) << "luma as fitted alone";
    EXPECT_EQ(std::memcmp(lengths[1], lengths[2], 256) == 0, c.shared);
    uint64_t bits = 0, apart_bits = 0;
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(Kraft(lengths[t]), uint64_t(1) << 31);
      bits += CodedBits(counts.count[t], lengths[t]);
      apart_bits += CodedBits(counts.count[t], apart[t]);
    }
    // Sharing may cost at most a thousandth more than separate codes: with 50000 bits apart, up to
    // 50050 are accepted.
    EXPECT_LE(bits, apart_bits + apart_bits / 1000);
  }
}

TEST(BuildYUY2StreamLengths, SharedChromaStreamsDecodeExactly) {
  const ScratchArea scratch;
  // Long streams, so that the decoders run their second chain from the
  // middle, which with one chroma code may fall into step two phases off;
  // every coder table's decoder.
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Bytes pairs = ResidualPairs(60000, seed, 0);
    SymbolCounts counts{};
    CountSymbols(EncoderKind::kYUY2, pairs.data(), pairs.data() + pairs.size(), counts);
    uint8_t lengths[3][256];
    BuildYUY2StreamLengths(counts, lengths);
    // The decoders are meant to meet one chroma code here; with two different ones the test would
    // pass without covering that case.
    ASSERT_EQ(std::memcmp(lengths[1], lengths[2], 256), 0);
    Bytes strings;
    for (int t = 0; t < 3; ++t) {
      uint8_t text[kMaxTableStringBytes];
      // `text` is just an address, and the writer fills it while the arguments are evaluated, so
      // the bytes are there before the insertion copies them.
      strings.insert(strings.end(), text, text + WriteTableString(lengths[t], text));
    }
    strings.push_back(0);
    auto enc = std::make_unique<EncodeTables>();
    auto dec = std::make_unique<DecodeTables>();
    BuildEncodeTables(TableSource{strings.data(), 0}, *enc);
    BuildDecodeTables(TableSource{strings.data(), 0}, *dec, DecodeLayout::kYUY2);
    Bytes stream(WorstCaseStreamBytes(pairs.size(), 31) + 4);
    const uint8_t* end = EncodeYUY2(*enc, pairs.data(), pairs.data() + pairs.size(), stream.data(),
                                    stream.data() + stream.size(), scratch.get());
    // `end` bounds the input of each decoder below, so the test stops when the encoder gives none.
    ASSERT_NE(end, nullptr);
    for (const Coders* coders : AllCoders()) {
      SCOPED_TRACE(std::string(coders->name) + " seed " + std::to_string(seed));
      // The fill differs from most residuals, so bytes a decoder leaves unwritten show up in the
      // comparison.
      Bytes out(pairs.size(), 0xEE);
      coders->decode_yuy2(*dec, stream.data(), end, out.data(), out.data() + out.size(),
                          scratch.get());
      EXPECT_TRUE(out == pairs);
    }
  }
}

TEST(CountSymbols, PredictsTheEncodersStreamSize) {
  const ScratchArea scratch;
  // The counted symbols priced with the tables give the encoder's output
  // size exactly: word 0, then the codes padded to whole words.
  const Bytes yuy2 = MakeYUY2Frame(38, 9, 3);
  const Bytes rgb24 = MakeRGBFrame(21, 7, 3, 4);
  const Bytes rgb32 = MakeRGBFrame(21, 7, 4, 5);
  const struct {
    const char* name;
    EncoderKind kind;
    Encoder encode;
    const Bytes* frame;
    DefaultSet set;
  } kCases[] = {
      {"yuy2", EncoderKind::kYUY2, EncodeYUY2, &yuy2, DefaultSet::kYUY2Median},
      {"yuy2_left", EncoderKind::kYUY2Left, EncodeYUY2Left, &yuy2, DefaultSet::kYUY2Left},
      {"uyvy", EncoderKind::kUYVY, EncodeUYVY, &yuy2, DefaultSet::kYUY2Median},
      {"uyvy_left", EncoderKind::kUYVYLeft, EncodeUYVYLeft, &yuy2, DefaultSet::kYUY2Gradient},
      {"rgb24", EncoderKind::kRGB24, EncodeRGB24, &rgb24, DefaultSet::kRGBLeftPlain},
      {"rgb24_decorr", EncoderKind::kRGB24Decorr, EncodeRGB24Decorr, &rgb24,
       DefaultSet::kRGBGradient},
      {"rgb32", EncoderKind::kRGB32, EncodeRGB32, &rgb32, DefaultSet::kRGBLeftPlain},
      {"rgb32_decorr", EncoderKind::kRGB32Decorr, EncodeRGB32Decorr, &rgb32, DefaultSet::kRGBLeft},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EncodeTables tables;
    BuildEncodeTables(TableSource{DefaultTableSet(c.set), 0}, tables);
    SymbolCounts counts{};
    CountSymbols(c.kind, c.frame->data(), c.frame->data() + c.frame->size(), counts);
    uint64_t bits = 0, symbols = 0;
    for (int t = 0; t < 3; ++t) {
      bits += CodedBits(counts.count[t], tables.table[t].lengths);
      for (uint64_t n : counts.count[t]) symbols += n;
    }
    const bool rgb24 = c.kind == EncoderKind::kRGB24 || c.kind == EncoderKind::kRGB24Decorr;
    const size_t group = rgb24 ? 3 : 4;  // bytes and symbols alike
    // The first group is not counted, and leftover bytes short of a group drop out in the
    // division. A YUY2 frame of 684 bytes has 171 groups and counts 170 * 4 = 680 symbols.
    EXPECT_EQ(symbols, (c.frame->size() / group - 1) * group);
    Bytes out(WorstCaseStreamBytes(size_t(symbols), 26) + 4);
    const uint8_t* end = c.encode(tables, c.frame->data(), c.frame->data() + c.frame->size(),
                                  out.data(), out.data() + out.size(), scratch.get());
    ASSERT_NE(end, nullptr);
    // The code bits round up to whole 32-bit words: 65 bits take (65 + 31) / 32 = 3 words, and
    // with word 0 the stream is 4 + 12 = 16 bytes.
    EXPECT_EQ(size_t(end - out.data()), 4 + 4 * size_t((bits + 31) / 32));
  }
}

// A frame of one group holds nothing but the uncounted first group, so the counts stay zero
// through all three calls on the same `counts`.
TEST(CountSymbols, OneGroupAddsNothing) {
  const Bytes frame = MakeRGBFrame(1, 1, 4, 1);
  SymbolCounts counts{};
  for (EncoderKind kind :
       {EncoderKind::kYUY2Left, EncoderKind::kRGB32Decorr, EncoderKind::kRGB24}) {
    CountSymbols(kind, frame.data(), frame.data() + (kind == EncoderKind::kRGB24 ? 3 : 4), counts);
  }
  for (int t = 0; t < 3; ++t)
    EXPECT_EQ(std::count(counts.count[t], counts.count[t] + 256, uint64_t(0)), 256);
}

}  // namespace
}  // namespace coding
