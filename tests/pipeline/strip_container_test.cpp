// The strip container: row split, assembly, recognition and the checks a
// decoder runs before it trusts a trailer.
#include "pipeline/strip_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace pipeline;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies through memcpy, so `at` needs no alignment. The caller keeps at + 4 within the buffer,
// since nothing here checks it.
uint32_t Word(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Overwrites four bytes in place in the machine's byte order, as Word reads them; the vector never
// grows, so the room must already be there.
void PutWord(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(StripContainer, FourStripsPackWithIndexAndFooter) {
  const uint32_t lengths[] = {100, 120, 80, 96};
  // Packing moves strip 1 from 160..279 down to 100..219. The two ranges overlap, so the move has
  // to cope with a source that shares bytes with its target.
  const uint32_t starts[] = {0, 160, 400, 600};  // each worker's own area
  Bytes frame(1000, 0xEE);
  // A separate fill value for each strip shows a strip that lands in another's place, and 0xEE
  // shows bytes taken from the gaps.
  for (int k = 0; k < 4; ++k) std::memset(&frame[starts[k]], 0x10 + k, lengths[k]);
  const size_t size = BuildStripContainer(frame.data(), starts, lengths, 4, 120);
  // 396 bytes of strips, 4 index entries of 8 bytes and a footer of 16 give 444.
  EXPECT_EQ(size, 444u);
  const uint32_t offsets[] = {0, 100, 220, 300};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    for (uint32_t i = 0; i < lengths[k]; ++i) ASSERT_EQ(frame[offsets[k] + i], 0x10 + k) << i;
    // The index starts right after the packed strips, at 100 + 120 + 80 + 96 = 396; each entry is
    // the offset, then the length.
    EXPECT_EQ(Word(frame, 396 + 8 * k), offsets[k]);
    EXPECT_EQ(Word(frame, 396 + 8 * k + 4), lengths[k]);
  }
  // The footer follows the index at 396 + 4 * 8 = 428: a zero marker, the strip count, the strip
  // height and the offset of the index.
  EXPECT_EQ(Word(frame, 428), 0u);
  EXPECT_EQ(Word(frame, 432), 4u);
  EXPECT_EQ(Word(frame, 436), 120u);
  EXPECT_EQ(Word(frame, 440), 396u);
  EXPECT_EQ(frame[696], 0xEE);  // nothing written past the last area
  EXPECT_TRUE(HasStripTrailer(frame.data(), size));
  const StripFooter f = ReadStripFooter(frame.data(), size);
  EXPECT_EQ(f.strip_count, 4u);
  EXPECT_EQ(ReadStripEntry(frame.data(), f, 2).offset, 220u);
  EXPECT_EQ(ReadStripEntry(frame.data(), f, 2).length, 80u);
}

TEST(StripContainer, OneStripStillCarriesATrailer) {
  const uint32_t start = 0, length = 52;
  Bytes frame(200, 0x33);
  const size_t size = BuildStripContainer(frame.data(), &start, &length, 1, 0);
  EXPECT_EQ(size, 52u + 24);
  EXPECT_EQ(Word(frame, 52), 0u);
  EXPECT_EQ(Word(frame, 56), 52u);
  EXPECT_EQ(Word(frame, 60), 0u);
  EXPECT_EQ(Word(frame, 64), 1u);
  EXPECT_EQ(Word(frame, 68), 0u);
  EXPECT_EQ(Word(frame, 72), 52u);
  EXPECT_TRUE(HasStripTrailer(frame.data(), size));
  // The strip height stored here is 0, yet a frame of 7 rows is accepted.
  EXPECT_TRUE(StripTrailerFits(frame.data(), size, 7));
}

TEST(StripContainer, RowsSplitWithEvenStripsAndTheRestLast) {
  // The expected heights equal height / count in integers, rounded up to even: 100 / 3 = 33 gives
  // 34, 576 / 5 = 115 gives 116. The last strip takes what remains and may be the shorter or the
  // longer one: 576 - 4 * 116 = 112, 480 - 6 * 68 = 72.
  const struct {
    int32_t height;
    int count;
    int32_t strip_height;
    std::vector<int64_t> rows;
  } kCases[] = {
      {480, 3, 160, {160, 160, 160}},
      {481, 3, 160, {160, 160, 161}},
      {100, 3, 34, {34, 34, 32}},
      {480, 4, 120, {120, 120, 120, 120}},
      {480, 7, 68, {68, 68, 68, 68, 68, 68, 72}},
      {576, 5, 116, {116, 116, 116, 116, 112}},
      {9, 2, 4, {4, 5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.height) + "/" + std::to_string(c.count));
    EXPECT_EQ(StripHeight(c.height, c.count), c.strip_height);
    EXPECT_EQ(StripCountFor(c.height, c.count), c.count);
    for (int k = 0; k < c.count; ++k) {
      EXPECT_EQ(StripRows(c.height, c.count, c.strip_height, k), c.rows[size_t(k)]) << k;
    }
  }
}

TEST(StripContainer, CountShrinksToWhatTheHeightCarries) {
  // The count falls until the last strip keeps a row. For 9 rows, 6 strips of 2 would use 10 rows
  // before the last, while 5 use 8 and leave 1.
  const struct {
    int32_t height;
    int asked, count;
  } kCases[] = {
      {480, 32, 30},  // 32 would need 31 * 16 = 496 rows before the last strip
      {1, 4, 1},      // fewer rows than strips
      {2, 2, 1},      // H rounds up to 2 and leaves strip 1 no row
      {4, 8, 2},     {9, 8, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.height) + "/" + std::to_string(c.asked));
    const int n = StripCountFor(c.height, c.asked);
    EXPECT_EQ(n, c.count);
    if (n > 1) {
      EXPECT_GT(StripHeight(c.height, n), 0);
      // The strips before the last use (n - 1) * height rows; for 480 rows in 30 strips that is 29
      // * 16 = 464, which leaves 16.
      EXPECT_GE(StripRows(c.height, n, StripHeight(c.height, n), n - 1), 1);
    }
  }
}

// A frame of `data` bytes of strip data in `count` strips, with the trailer.
Bytes StripFrame(uint32_t data, int count, uint32_t strip_height) {
  Bytes f(data + StripTrailerBytes(count), 0x77);
  // The division binds before the mask, so the share is rounded down to a multiple of 4 and every
  // offset stays aligned; the last strip takes the remainder.
  const uint32_t per = data / uint32_t(count) & ~3u;
  for (int k = 0; k < count; ++k) {
    PutWord(f, data + 8 * size_t(k), per * uint32_t(k));
    PutWord(f, data + 8 * size_t(k) + 4, k < count - 1 ? per : data - per * uint32_t(k));
  }
  const size_t end = f.size();
  PutWord(f, end - 16, 0);
  PutWord(f, end - 12, uint32_t(count));
  PutWord(f, end - 8, strip_height);
  PutWord(f, end - 4, data);
  return f;
}

TEST(StripContainer, RecognitionRefusesWhatIsNoTrailer) {
  // Strip data fills 0..63, the index 64..79 and the footer 80..95, so s is 96.
  const Bytes good = StripFrame(64, 2, 4);
  const size_t s = good.size();
  // Some values pass a check done in 32 bits: 0x80000000 entries of 8 bytes wrap to a size of 0,
  // and 0xFFFFFFF0 plus the 16 index bytes wraps to 0. An index at 68 would end at 84, inside the
  // footer. With a count of 0 the index ends before the footer, and recognition accepts that gap.
  const struct {
    const char* name;
    size_t at;  // 0: leave the frame as it is
    uint32_t value;
    size_t size;
    bool trailer;
  } kCases[] = {
      {"valid", 0, 0, s, true},
      {"shorter_than_a_footer", 0, 0, 15, false},
      {"marker_set", s - 16, 1, s, false},
      {"count_33", s - 12, 33, s, false},
      {"count_2147483648", s - 12, 0x80000000u, s, false},
      {"count_0_passes", s - 12, 0, s, true},
      {"index_at_S", s - 4, uint32_t(s), s, false},
      {"index_past_S", s - 4, 0xFFFFFFF0u, s, false},
      {"index_over_the_footer", s - 4, 68, s, false},
      {"first_offset_not_0", 64, 4, s, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes f = good;
    if (c.at != 0) PutWord(f, c.at, c.value);
    Bytes exact(f.begin(), f.begin() + long(c.size));  // ASan sees any read past S
    EXPECT_EQ(HasStripTrailer(exact.data(), exact.size()), c.trailer);
  }
  const Bytes zeros(16, 0);  // 0 strips at offset 0: the footer reads as a trailer
  EXPECT_TRUE(HasStripTrailer(zeros.data(), zeros.size()));
}

TEST(StripContainer, DecodersTrustOnlyTrailersThatFitTheFrame) {
  const Bytes good = StripFrame(64, 2, 4);  // rows 4 + (height - 4)
  const size_t s = good.size();
  // Each refused case breaks one rule. Offset 30 with length 32 ends at 62, within the 64 data
  // bytes, so only its alignment is wrong. Offset 32 plus 0xFFFFFFF0 wraps to 16 and would look in
  // range in 32 bits. A strip shortened to 4 bytes fits, as strips need not fill the data.
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
    int32_t height;
    bool fits;
  } kCases[] = {
      {"valid", 0, 0, 9, true},
      {"last_strip_one_row", 0, 0, 5, true},
      {"last_strip_no_rows", 0, 0, 4, false},
      {"height_0", s - 8, 0, 9, false},
      {"height_past_the_frame", s - 8, 0xFFFFFFFEu, 9, false},
      {"no_strips", s - 12, 0, 9, false},
      {"offset_past_X", 64 + 8, 68, 9, false},
      {"length_past_X", 64 + 12, 40, 9, false},
      {"length_wraps", 64 + 12, 0xFFFFFFF0u, 9, false},
      {"offset_unaligned", 64 + 8, 30, 9, false},
      {"short_strip_fits", 64 + 12, 4, 9, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes f = good;
    if (c.at != 0) PutWord(f, c.at, c.value);
    // Every case must first pass recognition, so a refusal below comes from the stricter check; a
    // count of 0 passes here and fails there.
    ASSERT_TRUE(HasStripTrailer(f.data(), f.size()));
    EXPECT_EQ(StripTrailerFits(f.data(), f.size(), c.height), c.fits);
  }
  const Bytes one = StripFrame(64, 1, 0);  // a single strip needs no height
  EXPECT_TRUE(StripTrailerFits(one.data(), one.size(), 1));
}

}  // namespace
