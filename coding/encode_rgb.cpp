// The reference encoders of RGB frames (the 64-bit coding loop).

#include "coding/bitstream.h"
#include "coding/encode_groups.h"
#include "coding/stream_encoder.h"

namespace coding {
// The first pixel goes out raw as word 0, with B G R in its upper three bytes and the low byte
// zero; later pixels are coded as left residuals.
uint8_t* EncodeRGB24(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                     uint8_t* dst, uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PixelGroup<3, false, false>>(t, src, src_end, dst, dst_end, scratch);
}

// Residuals B 5, G 3, R 2 become the symbols 3, 2, 255: G first, then B and R less G modulo 256.
uint8_t* EncodeRGB24Decorr(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                           uint8_t* dst, uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PixelGroup<3, false, true>>(t, src, src_end, dst, dst_end, scratch);
}

// Alpha is a fourth symbol and shares table index 2 with R.
uint8_t* EncodeRGB32(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                     uint8_t* dst, uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PixelGroup<4, true, false>>(t, src, src_end, dst, dst_end, scratch);
}

uint8_t* EncodeRGB32Decorr(const EncodeTables& t, const uint8_t* src, const uint8_t* src_end,
                           uint8_t* dst, uint8_t* dst_end, uint8_t* scratch) {
  return EncodeStream<PixelGroup<4, true, true>>(t, src, src_end, dst, dst_end, scratch);
}

}  // namespace coding
