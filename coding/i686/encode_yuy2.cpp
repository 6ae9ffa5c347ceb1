// The encoders of YUY2 and UYVY frames on i686's coding loop.

#include "coding/coder_parts.h"
#include "coding/encode_groups.h"
#include "coding/i686/encode_loop.h"

namespace coding::i686 {
namespace {

// Binds the shared stream loop to packed 4:2:2 pixels and puts the resulting instantiations into
// the caller's table of function pointers. The CPU flags are tested once, when the table is
// filled, so an encode call goes straight to its variant without testing them again. An entry
// takes either raw source bounds or a ResidualForm that carries its own source range.
template <bool kLeft, bool kSSE2, bool kBMI2>
uint8_t* EncodeYUY2(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PairGroup<0, 1, 2, 3, kLeft, kSSE2>, kBMI2>(t, src, src_end, dst, dst_end,
                                                                  scratch);
}

// UYVY stores U at byte 0, Y at 1 and 3, V at 2, so 1, 0, 3, 2 names the components in the same Y
// U Y V order that 0, 1, 2, 3 gives for YUY2.
template <bool kLeft, bool kSSE2, bool kBMI2>
uint8_t* EncodeUYVY(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end, uint8_t* dst,
                    uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PairGroup<1, 0, 3, 2, kLeft, kSSE2>, kBMI2>(t, src, src_end, dst, dst_end,
                                                                  scratch);
}

template <bool kBMI2>
uint8_t* EncodeYUY2Formed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end, uint8_t* scratch) {
  FormedPairGroup<0, 1, 2, 3> group;
  // The group keeps a pointer, not a copy, so it must be set before the loop starts and `f` must
  // outlive the call.
  group.f = &f;
  return EncodeStream<FormedPairGroup<0, 1, 2, 3>, kBMI2>(t, f.src, f.src + f.size, dst, dst_end,
                                                          scratch, group);
}

template <bool kBMI2>
uint8_t* EncodeUYVYFormed(const EncodeTables& t, const ResidualForm& f, uint8_t* dst,
                          uint8_t* dst_end, uint8_t* scratch) {
  FormedPairGroup<1, 0, 3, 2> group;
  group.f = &f;
  return EncodeStream<FormedPairGroup<1, 0, 3, 2>, kBMI2>(t, f.src, f.src + f.size, dst, dst_end,
                                                          scratch, group);
}

// The coders of median residuals form none: only the step differs.
template <bool kSSE2, bool kBMI2>
void Set(Coders& c) {
  c.encode_yuy2 = EncodeYUY2<false, false, kBMI2>;
  // Only the two left entries depend on kSSE2; the other four are the same functions with or
  // without it.
  c.encode_yuy2_left = EncodeYUY2<true, kSSE2, kBMI2>;
  c.encode_uyvy = EncodeUYVY<false, false, kBMI2>;
  c.encode_uyvy_left = EncodeUYVY<true, kSSE2, kBMI2>;
  c.encode_yuy2_formed = EncodeYUY2Formed<kBMI2>;
  c.encode_uyvy_formed = EncodeUYVYFormed<kBMI2>;
}

}  // namespace

void SetYUY2Encoders(Coders& c, bool sse2, bool bmi2) {
  // Tested first because it decides alone: with bmi2 true, `sse2` is ignored and the SSE2 variants
  // are installed even if it is false.
  if (bmi2) {
    Set<true, true>(c);
  } else if (sse2) {
    Set<true, false>(c);
  } else {
    Set<false, false>(c);
  }
}

}  // namespace coding::i686
