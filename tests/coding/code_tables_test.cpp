/*
 * Checks the code tables from their stored byte form up to the lookups a decoder uses. Stored
 * strings are expanded to 256 code lengths, the lengths are turned into codes left-aligned in 32
 * bits, and the decode tables built from the same source must then give back the symbols those
 * codes stand for. The encode tables serve as the reference for the decode tests, so a failure in
 * code assignment can show up again further down. Random trials use fixed seeds, which makes a
 * failing symbol or window repeatable.
 */
#include "coding/code_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "coding/builtin_tables.h"

namespace coding {
namespace {

using Bytes = std::vector<uint8_t>;

// A source is either a string pointer or a selector: here the selector stays 0, and in Classic()
// below the pointer stays null. The builders return the advanced source in the same form, so tests
// can check where reading stopped.
TableSource Strings(const uint8_t* p) { return TableSource{p, 0}; }
TableSource Classic(int selector) { return TableSource{nullptr, selector}; }

// Sum of 2^(31 - length); 2^31 for a complete set.
uint64_t Kraft(const uint8_t lengths[256]) {
  // The sum is 64 bits wide because an over-full set exceeds 2^31: 256 lengths of 7 give 2^32. A
  // zero length adds nothing, so a symbol without a code leaves the sum unchanged.
  uint64_t sum = 0;
  for (int s = 0; s < 256; ++s) sum += lengths[s] ? uint64_t(1) << (31 - lengths[s]) : 0;
  return sum;
}

// The low five bits of a byte are a length and the top three a repeat count; a count of 0 means
// that the next byte holds it. So 0xE9 is seven 9s, and 0x0A 0xF9 is 249 10s, which together fill
// 256 symbols in three bytes.
TEST(ReadTableString, RunForms) {
  const struct {
    const char* name;
    Bytes in;
    size_t consumed;
    std::vector<int> head;  // first lengths
    int last;               // length of symbol 255
  } kCases[] = {
      {"two_byte_run",
       {0x08, 0x10, 0x09, 0xF0},
       4,
       {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9},
       9},
      {"one_byte_run", {0xE9, 0x0A, 0xF9}, 3, {9, 9, 9, 9, 9, 9, 9, 10}, 10},
      {"empty_run_skipped", {0x05, 0x00, 0x1F, 0xFF, 0x3E}, 5, {31, 31}, 30},
      {"zero_lengths_read", {0x00, 0x05, 0x08, 0xFB}, 4, {0, 0, 0, 0, 0, 8}, 8},
      {"long_run_then_one", {0x1F, 0xFF, 0x3F}, 3, {31}, 31},
      // 255 + 2: the second length of the last run has no symbol left.
      {"run_past_256_clipped", {0x1F, 0xFF, 0x5E}, 3, {31}, 30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Four guard bytes follow the 256 lengths. Their fill, 0xAA, is 170 and cannot be mistaken for
    // a length, which has five bits and ends at 31.
    uint8_t lengths[256 + 4];
    std::memset(lengths, 0xAA, sizeof(lengths));
    const uint8_t* end = ReadTableString(c.in.data(), lengths);
    EXPECT_EQ(size_t(end - c.in.data()), c.consumed);
    for (size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(lengths[i], c.head[i]) << i;
    EXPECT_EQ(lengths[255], c.last);
    for (int i = 256; i < 260; ++i) EXPECT_EQ(lengths[i], 0xAA) << "written past 256";
  }
}

struct SetInfo {
  DefaultSet set;
  const char* name;
  // The three arrays are indexed by the position of the string within the set, in stored order.
  size_t bytes[3];
  int min_len[3], max_len[3];
};

// AllSources() also walks this list, so a set added here is covered by the prefix code, decode,
// pair and run tests as well as by the size test.
const SetInfo kSets[] = {
    {DefaultSet::kYUY2Left, "yuy2_left", {45, 55, 51}, {2, 2, 2}, {17, 26, 26}},
    {DefaultSet::kYUY2Gradient, "yuy2_gradient", {71, 58, 49}, {2, 2, 2}, {23, 26, 23}},
    {DefaultSet::kYUY2Median, "yuy2_median", {90, 50, 47}, {2, 2, 1}, {26, 26, 25}},
    {DefaultSet::kRGBLeftPlain, "rgb_left_plain", {41, 34, 36}, {3, 2, 2}, {15, 14, 14}},
    {DefaultSet::kRGBLeft, "rgb_left", {79, 34, 63}, {2, 2, 2}, {26, 14, 26}},
    {DefaultSet::kRGBGradient, "rgb_gradient", {83, 60, 74}, {2, 2, 2}, {25, 21, 25}},
};

TEST(DefaultTableSet, StringsAreCompleteAndSizedAsStored) {
  for (const SetInfo& info : kSets) {
    SCOPED_TRACE(info.name);
    const uint8_t* set = DefaultTableSet(info.set);
    const size_t length = DefaultTableSetLength(info.set);
    EXPECT_EQ(length, info.bytes[0] + info.bytes[1] + info.bytes[2]);
    // The strings lie back to back with no offsets stored, so the start of the second is known
    // only after the first has been read. A wrong size in one string therefore shifts the ones
    // after it.
    const uint8_t* p = set;
    for (int t = 0; t < 3; ++t) {
      uint8_t lengths[256];
      const uint8_t* next = ReadTableString(p, lengths);
      EXPECT_EQ(size_t(next - p), info.bytes[t]) << "table " << t + 1;
      EXPECT_EQ(*std::min_element(lengths, lengths + 256), info.min_len[t]);
      EXPECT_EQ(*std::max_element(lengths, lengths + 256), info.max_len[t]);
      EXPECT_EQ(Kraft(lengths), uint64_t(1) << 31);
      p = next;
    }
    EXPECT_EQ(p, set + length);
    EXPECT_EQ(*p, 0) << "terminator";
    EXPECT_TRUE(CheckTableStrings(set, set + length));
    // Dropping one byte cuts the third string short, so the bounded check must refuse what it
    // accepted with the full length.
    EXPECT_FALSE(CheckTableStrings(set, set + length - 1));
  }
}

TEST(ClassicTables, StringsAreCompleteAndSizedAsStored) {
  const struct {
    int which;
    size_t bytes;
    int min_len, max_len;
  } kCases[] = {{0, 42, 2, 17}, {1, 59, 2, 26}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.which ? "B" : "A");
    const ClassicTable table = GetClassicTable(c.which);
    uint8_t lengths[256];
    EXPECT_EQ(size_t(ReadTableString(table.lengths, lengths) - table.lengths), c.bytes);
    EXPECT_EQ(*std::min_element(lengths, lengths + 256), c.min_len);
    EXPECT_EQ(*std::max_element(lengths, lengths + 256), c.max_len);
    EXPECT_EQ(Kraft(lengths), uint64_t(1) << 31);
    // A code of length L is the low L bits of its byte.
    for (int s = 0; s < 256; ++s) {
      // From length 8 up the bound is at least 256, which a byte cannot reach, so only shorter
      // codes need the comparison. A code of length 2, for example, must be below 4.
      if (lengths[s] < 8) {
        EXPECT_LT(table.codes[s], 1 << lengths[s]) << s;
      }
    }
  }
}

TEST(DefaultTableSet, YUY2LeftFirstAndLastLengths) {
  uint8_t lengths[256];
  ReadTableString(DefaultTableSet(DefaultSet::kYUY2Left), lengths);
  EXPECT_EQ(Bytes(lengths, lengths + 8), (Bytes{2, 2, 4, 5, 6, 7, 7, 8}));
  EXPECT_EQ(Bytes(lengths + 250, lengths + 256), (Bytes{7, 7, 6, 5, 4, 3}));
}

TEST(DefaultTableSet, GreenTableSharedByBothLeftRGBSets) {
  uint8_t a[256], b[256];
  // The first strings of the two sets differ in size, 41 and 79 bytes, so each is read just to
  // find where the second begins. The final comparison is of the stored bytes, which is stricter
  // than comparing the expanded lengths.
  const uint8_t* pa = ReadTableString(DefaultTableSet(DefaultSet::kRGBLeftPlain), a);
  const uint8_t* pb = ReadTableString(DefaultTableSet(DefaultSet::kRGBLeft), b);
  ASSERT_EQ(ReadTableString(pa, a) - pa, 34);
  ASSERT_EQ(ReadTableString(pb, b) - pb, 34);
  EXPECT_EQ(std::memcmp(pa, pb, 34), 0);
}

// Three copies of one TableString.
Bytes Record(const Bytes& table) {
  Bytes r;
  for (int i = 0; i < 3; ++i) r.insert(r.end(), table.begin(), table.end());
  return r;
}

TEST(CheckTableStrings, AcceptsAndRefuses) {
  // 0x08 0xFF is 255 lengths of 8 and 0x28 is one more. Most refused cases below change one detail
  // of this string.
  const Bytes k8 = {0x08, 0xFF, 0x28};  // 256 lengths of 8
  // Lengths 1 to 23, then 23 of 30 and 210 of 31: complete, reaching 31.
  Bytes longest;
  for (int len = 1; len <= 23; ++len) longest.push_back(uint8_t(0x20 | len));
  // Lengths 1 to 23 leave 2^31 - (2^31 - 2^8) = 256 units of the Kraft sum. The 23 codes of length
  // 30 take 2 units each and the 210 of length 31 take 1, so 46 + 210 = 256 fills it with exactly
  // 256 symbols.
  longest.insert(longest.end(), {0x1E, 23, 0x1F, 210});

  // The check is stricter than ReadTableString(), which clips a run that passes symbol 255 and
  // reads zero lengths without complaint. Here 255 + 2 symbols is a refusal, and so is a zero
  // length. An empty run adds no symbols and stays acceptable.
  const struct {
    const char* name;
    Bytes record;
    bool ok;
  } kCases[] = {
      {"all_eight", Record(k8), true},
      {"longest_31", Record(longest), true},
      {"empty_run_inside", Record({0x08, 0x00, 0x08, 0xFF, 0x28}), true},
      {"length_zero", Record({0x08, 0xFE, 0x28, 0x20}), false},
      {"incomplete", Record({0x08, 0xFF, 0x29}), false},
      {"over_full", Record({0x08, 0xFF, 0x27}), false},
      {"run_past_256", Record({0x08, 0xFF, 0x48}), false},
      {"count_past_256_two_byte", Record({0x08, 0xFF, 0x08, 0x02}), false},
      {"third_string_short", {0x08, 0xFF, 0x28, 0x08, 0xFF, 0x28, 0x08, 0xFF}, false},
      {"count_byte_at_end", {0x08, 0xFF, 0x28, 0x08, 0xFF, 0x28, 0x08}, false},
      {"two_strings_only", {0x08, 0xFF, 0x28, 0x08, 0xFF, 0x28}, false},
      {"empty", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Copy into an exactly sized heap block so that a read past `end` would
    // also show under ASan.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.record.size() + 1]);
    std::copy(c.record.begin(), c.record.end(), buf.get());
    EXPECT_EQ(CheckTableStrings(buf.get(), buf.get() + c.record.size()), c.ok);
  }
}

// Codes are handed out from zero, longest length first and by rising symbol within a length. A
// 17-bit code covers 2^(32 - 17) = 0x8000 windows, so symbols 126, 127 and 128 start at 0, 0x8000
// and 0x10000. The 2-bit codes come last, at 0x80000000 and 0xC0000000.
TEST(AssignCodes, CanonicalCodesOfYUY2LeftTable1) {
  uint8_t lengths[256];
  uint32_t codes[256];
  const uint8_t* set = DefaultTableSet(DefaultSet::kYUY2Left);
  const TableSource next = AssignCodes(Strings(set), lengths, codes);
  EXPECT_EQ(next.strings, set + 45);
  EXPECT_EQ(next.classic, 0);
  EXPECT_EQ(*std::max_element(lengths, lengths + 256), 17);
  for (int s = 126; s <= 133; ++s) EXPECT_EQ(lengths[s], 17) << s;
  EXPECT_EQ(codes[126], 0x00000000u);
  EXPECT_EQ(codes[127], 0x00008000u);
  EXPECT_EQ(codes[128], 0x00010000u);
  EXPECT_EQ(codes[0], 0x80000000u);
  EXPECT_EQ(codes[1], 0xC0000000u);
  EXPECT_EQ(codes[2], 0x40000000u);
  EXPECT_EQ(codes[254], 0x50000000u);
  EXPECT_EQ(codes[255], 0x60000000u);
}

TEST(AssignCodes, CanonicalCodesOfYUY2MedianTable3) {
  EncodeTables t;
  const uint8_t* set = DefaultTableSet(DefaultSet::kYUY2Median);
  const TableSource next = BuildEncodeTables(Strings(set), t);
  EXPECT_EQ(next.strings, set + DefaultTableSetLength(DefaultSet::kYUY2Median));
  const EncodeTable& v = t.table[2];
  EXPECT_EQ(v.lengths[0], 1);
  EXPECT_EQ(v.codes[0], 0x80000000u);
  EXPECT_EQ(v.codes[255], 0x40000000u);
  EXPECT_EQ(v.codes[1], 0x20000000u);
  EXPECT_EQ(v.lengths[27], 25);
  EXPECT_EQ(v.codes[27], 0x00000000u);
  // A 25-bit code covers 2^7 = 0x80 windows. Symbol 29 directly follows 27 in code order, since
  // symbols of other lengths are passed over when codes of one length are assigned.
  EXPECT_EQ(v.codes[29], 0x00000080u);
}

// Selector -1 gives the first channel one table and the other two a second one, ending at -3.
// Selector -2 maps to itself and uses the first table of -1 for all three channels.
TEST(AssignCodes, ClassicSelectorsChain) {
  EncodeTables t;
  TableSource next = BuildEncodeTables(Classic(-1), t);
  EXPECT_EQ(next.classic, -3);
  EXPECT_EQ(t.table[0].lengths[0], 2);
  EXPECT_EQ(t.table[0].codes[0], 0xC0000000u);
  EXPECT_EQ(t.table[0].lengths[1], 4);
  EXPECT_EQ(t.table[0].codes[1], 0x90000000u);
  for (int ch = 1; ch < 3; ++ch) {
    EXPECT_EQ(t.table[ch].lengths[0], 2);
    EXPECT_EQ(t.table[ch].codes[0], 0xC0000000u);
    EXPECT_EQ(t.table[ch].lengths[1], 2);
    EXPECT_EQ(t.table[ch].codes[1], 0x40000000u);
  }
  EncodeTables rgb;
  next = BuildEncodeTables(Classic(-2), rgb);
  EXPECT_EQ(next.classic, -2);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(std::memcmp(&rgb.table[ch], &t.table[0], sizeof(EncodeTable)), 0) << ch;
  }
}

// Every set the builders accept gives a complete prefix-free code: sorted by
// value, each code ends exactly where the next begins.
void ExpectCompletePrefixCode(const uint8_t lengths[256], const uint32_t codes[256]) {
  std::vector<std::pair<uint32_t, int>> sorted;
  for (int s = 0; s < 256; ++s) sorted.push_back({codes[s], lengths[s]});
  std::sort(sorted.begin(), sorted.end());
  // The running end is 64 bits wide because a complete code finishes at 2^32, one past the largest
  // window. A gap or an overlap between neighbours makes the next code differ from it.
  uint64_t expect = 0;
  for (const auto& [code, len] : sorted) {
    ASSERT_EQ(code, expect);
    expect += uint64_t(1) << (32 - len);
  }
  EXPECT_EQ(expect, uint64_t(1) << 32);
}

std::vector<std::pair<const char*, TableSource>> AllSources() {
  std::vector<std::pair<const char*, TableSource>> all;
  for (const SetInfo& info : kSets) all.push_back({info.name, Strings(DefaultTableSet(info.set))});
  all.push_back({"classic_yuy2", Classic(-1)});
  all.push_back({"classic_rgb", Classic(-2)});
  return all;
}

TEST(AssignCodes, EveryBuiltInTableIsACompletePrefixCode) {
  for (const auto& [name, src] : AllSources()) {
    SCOPED_TRACE(name);
    EncodeTables t;
    BuildEncodeTables(src, t);
    for (int ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE(ch);
      ExpectCompletePrefixCode(t.table[ch].lengths, t.table[ch].codes);
    }
  }
}

TEST(AssignCodes, ClassicZeroCodeSymbols) {
  EncodeTables t;
  BuildEncodeTables(Classic(-1), t);
  for (int ch = 0; ch < 3; ++ch) {
    // In a complete code just one symbol owns the all-zero code, and by the assignment order it is
    // one of the longest: 17 bits in the first table, 26 in the other.
    const int zero = ch == 0 ? 139 : 128;
    for (int s = 0; s < 256; ++s) EXPECT_EQ(t.table[ch].codes[s] == 0, s == zero) << ch << " " << s;
  }
  EXPECT_EQ(t.table[0].lengths[139], 17);
  EXPECT_EQ(t.table[1].lengths[128], 26);
}

// A slot is chosen by the highest set bit of the window and gives the offset of a subtable: a
// shift byte, then symbols. For slot 30 the shift is 28, so windows starting with hex digits 4, 5,
// 6 and 7 give 2, 254, 255 and 255. Symbol 255 appears twice because its code is one bit shorter
// than the other two.
TEST(BitScanDecodeTable, YUY2LeftTable1Layout) {
  DecodeTable t;
  BuildDecodeTable(Strings(DefaultTableSet(DefaultSet::kYUY2Left)), t);
  const BitScanDecodeTable& scan = t.scan;
  EXPECT_EQ(BitScanTableBytes(scan), 508u);
  EXPECT_EQ(scan.used, 2 + 378);
  EXPECT_EQ(scan.area[0], 31);
  EXPECT_EQ(scan.area[1], 126);
  // Windows below 0x8000 all begin with the 17 zero bits of symbol 126, so these slots share the
  // subtable at offset 0. Its shift of 31 reduces such a window to index 0.
  for (int j = 0; j <= 14; ++j) EXPECT_EQ(scan.slot[j], 0u) << j;

  auto sub = [&](int j, size_t n) {
    const uint8_t* p = scan.area + scan.slot[j];
    return std::make_pair(int(p[0]), Bytes(p + 1, p + 1 + n));
  };
  EXPECT_EQ(sub(31, 2), std::make_pair(30, Bytes{0, 1}));
  EXPECT_EQ(sub(30, 4), std::make_pair(28, Bytes{2, 254, 255, 255}));
  EXPECT_EQ(sub(29, 16), std::make_pair(25, Bytes{5, 6, 250, 251, 4, 4, 252, 252, 3, 3, 3, 3, 253,
                                                  253, 253, 253}));
  EXPECT_EQ(sub(15, 1), std::make_pair(15, Bytes{127}));

  // A zero window has no set bit to find, yet it is a valid input and must resolve to the symbol
  // whose code is zero.
  EXPECT_EQ(BitScanLookup(scan, 0), 126);
  EXPECT_EQ(t.lengths[126], 17);
}

TEST(BuildDecodeTables, ClassicChannelsShareTables) {
  DecodeTables yuy2, rgb;
  EXPECT_EQ(BuildDecodeTables(Classic(-1), yuy2).classic, -3);
  EXPECT_EQ(BuildDecodeTables(Classic(-2), rgb).classic, -2);
  // memcmp covers the whole object, including parts of the area beyond those in use, so the build
  // must leave equal bytes there too.
  EXPECT_EQ(std::memcmp(&yuy2.table[1], &yuy2.table[2], sizeof(DecodeTable)), 0);
  EXPECT_NE(std::memcmp(&yuy2.table[0], &yuy2.table[1], sizeof(DecodeTable)), 0);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(std::memcmp(&rgb.table[ch], &yuy2.table[0], sizeof(DecodeTable)), 0) << ch;
  }
}

// The bit-scan lookup resolves every code, whatever bits follow it.
TEST(BuildDecodeTables, EveryCodeDecodesToItsSymbol) {
  std::mt19937 rng(7);
  for (const auto& [name, src] : AllSources()) {
    SCOPED_TRACE(name);
    EncodeTables enc;
    DecodeTables dec;
    BuildEncodeTables(src, enc);
    BuildDecodeTables(src, dec);
    for (int ch = 0; ch < 3; ++ch) {
      const DecodeTable& d = dec.table[ch];
      EXPECT_EQ(std::memcmp(d.lengths, enc.table[ch].lengths, 256), 0);
      EXPECT_LE(BitScanTableBytes(d.scan), 128u + 574u);
      for (int s = 0; s < 256; ++s) {
        const int len = enc.table[ch].lengths[s];
        // All-zero and all-one tails give the lowest and highest windows that start with the code;
        // the random ones fall in between.
        for (uint32_t tail : {0u, ~0u, uint32_t(rng()), uint32_t(rng())}) {
          const uint32_t window = enc.table[ch].codes[s] | (tail & (~0u >> len));
          ASSERT_EQ(BitScanLookup(d.scan, window), s) << "channel " << ch << " window " << window;
        }
      }
    }
  }
}

// A pair entry holds both symbols when both codes fit in kPairBits, the first
// alone when only it fits, and nothing when the first code is longer.
TEST(BuildDecodeTables, PairEntriesResolveWhatFits) {
  std::mt19937 rng(9);
  for (const auto& [name, src] : AllSources()) {
    SCOPED_TRACE(name);
    EncodeTables enc;
    DecodeTables dec;
    BuildEncodeTables(src, enc);
    BuildDecodeTables(src, dec);
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        // Of the pairs that use one channel twice, only channel 2 with itself is tested.
        if (a == b && a != 2) continue;
        const PairTable& pair = dec.pair[PairSlot(a, b)];
        for (int trial = 0; trial < 3000; ++trial) {
          const unsigned s1 = rng() % 256, s2 = rng() % 256;
          const unsigned l1 = enc.table[a].lengths[s1], l2 = enc.table[b].lengths[s2];
          // The first code sits at the top of 64 bits, the second right after it, and random bits
          // fill the rest, as in a stream. The table index is the top kPairBits of this.
          uint64_t bits = uint64_t(enc.table[a].codes[s1]) << 32;
          bits |= (uint64_t(enc.table[b].codes[s2]) << 32) >> l1;
          bits |= (uint64_t(rng()) | uint64_t(rng()) << 32) >> (l1 + l2);
          const uint32_t e = pair.entry[bits >> (64 - kPairBits)];
          SCOPED_TRACE(testing::Message() << "pair " << a << b << " symbols " << s1 << " " << s2);
          if (l1 + l2 <= unsigned(kPairBits)) {
            // The low byte is the total length, the next the first length, then come the two
            // symbols. Codes of 2 and 4 bits give 6 in the low byte and 2 in the one above.
            ASSERT_EQ(e, (l1 + l2) | l1 << 8 | s1 << 16 | s2 << 24);
          } else if (l1 <= unsigned(kPairBits)) {
            // A zero total length with a nonzero first length marks an entry with one symbol. The
            // mask leaves out the top three bits of both length bytes, so their content is not
            // tested here.
            ASSERT_EQ(e & 0xFFFF1F1F, l1 << 8 | s1 << 16);
          } else {
            ASSERT_EQ(e & 0x1F1F, 0u);
          }
        }
      }
    }
  }
}

// A run entry holds as many of the next four symbols of its phase as fit in
// kRunBits, the bits they take and the phase after them; when the first code
// is longer, a tail subtable that resolves it or reads as nothing (then only
// the bit scan does), and the phase after one symbol.
TEST(BuildDecodeTables, RunEntriesResolveWhatFits) {
  const DecodeLayout kLayouts[] = {DecodeLayout::kYUY2, DecodeLayout::kRGB24,
                                   DecodeLayout::kRGB24Decorr, DecodeLayout::kRGB32,
                                   DecodeLayout::kRGB32Decorr};
  std::mt19937 rng(13);
  for (const auto& [name, src] : AllSources()) {
    EncodeTables enc;
    BuildEncodeTables(src, enc);
    for (DecodeLayout layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << name << " layout " << int(layout));
      DecodeTables dec;
      BuildDecodeTables(src, dec, layout);
      EXPECT_EQ(dec.layout, layout);
      int order[4];
      const int length = LayoutOrder(layout, order);
      for (int phase = 0; phase < length; ++phase) {
        for (int trial = 0; trial < 2000; ++trial) {
          // Four symbols, mostly with short codes (small residuals).
          unsigned s[4], len[4];
          uint64_t bits = 0;
          unsigned used = 0;
          for (int k = 0; k < 4; ++k) {
            // The channel order repeats after `length` symbols, so a run that starts late in the
            // order wraps round to its beginning.
            const EncodeTable& e = enc.table[order[(phase + k) % length]];
            // Two trials in three draw from -4 to 4, which as bytes are 252 to 255 and 0 to 4.
            // Uniform symbols alone would seldom give several short codes in a row.
            s[k] = trial % 3 == 0 ? rng() % 256 : uint8_t(int(rng() % 9) - 4);
            len[k] = e.lengths[s[k]];
            // Four long codes can need more than 64 bits, and a shift by 64 or more is undefined.
            // Codes beyond that point cannot affect the index, which uses the top bits.
            if (used < 64) bits |= (uint64_t(e.codes[s[k]]) << 32) >> used;
            used += len[k];
          }
          const uint64_t entry =
              dec.runs.entry[uint64_t(phase) << kRunBits | bits >> (64 - kRunBits)];
          // Symbols are counted in stream order and counting stops at the first that does not fit,
          // even if a later one is short enough.
          unsigned fit = 0, taken = 0;
          while (fit < 4 && taken + len[fit] <= unsigned(kRunBits)) taken += len[fit++];
          SCOPED_TRACE(testing::Message() << "phase " << phase << " symbols " << s[0] << " " << s[1]
                                          << " " << s[2] << " " << s[3]);
          if (fit == 0) {
            ASSERT_EQ(entry >> 61, 0u);
            ASSERT_EQ((entry >> 32) & 63, 0u);
            ASSERT_EQ((entry >> (32 + kRunBits)) & 3, unsigned((phase + 1) % length));
            // For a long first code the low half of the entry is the start of a tail subtable and
            // the next 16 bits say how many further stream bits index it. Only the top `extra` of
            // the kTailBits bits after the run index are used.
            const unsigned extra = uint32_t(entry) >> 16;
            ASSERT_LE(extra, unsigned(kTailBits));
            const uint64_t rest = (bits << kRunBits) >> (64 - kTailBits);
            const unsigned v =
                dec.runs.tail[(entry & 0xFFFF) + (rest >> (kTailBits - extra))];
            if (len[0] <= kRunBits + extra) {
              // The stored length is that of the whole code, including the kRunBits already looked
              // at. It is never 0, so a value of 0 can mean unresolved even though 0 is also a
              // symbol.
              ASSERT_EQ(v, s[0] | len[0] << 8);
            } else {
              ASSERT_EQ(v, 0u);
            }
            continue;
          }
          ASSERT_EQ((entry >> 32) & 63, taken);
          ASSERT_EQ(entry >> 61, fit);
          ASSERT_EQ((entry >> (32 + kRunBits)) & 3, unsigned((phase + fit) % length));
          // Symbols sit in the low bytes in stream order. Bytes past the count are not checked, so
          // a reader must go by the count in the top three bits.
          for (unsigned k = 0; k < fit; ++k) ASSERT_EQ((entry >> (8 * k)) & 0xFF, s[k]) << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace coding
