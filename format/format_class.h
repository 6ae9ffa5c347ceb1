#pragma once
// The codec's words for the formats it handles: the class of a bitmap header,
// the coding method of a stream record, the kind of coding a record states
// and its interlace byte. Classes carry no order: a question about a class is
// asked by name (IsCoded, IsRGB, IsPackedYUV, ...), never by comparing values.

#include <cstdint>

namespace format {

// The class of a bitmap header: uncompressed pictures the codec reads or
// writes, the three kinds of compressed stream, or anything else.
enum class FormatClass : uint8_t {
  kOther,
  kYUY2,  // also VYUY
  kUYVY,
  kRGB24,
  kRGB32,
  kCodedYUY2,
  kCodedRGB24,
  kCodedRGB32,
};

// A compressed stream of any kind.
constexpr bool IsCoded(FormatClass c) {
  return c == FormatClass::kCodedYUY2 || c == FormatClass::kCodedRGB24 ||
         c == FormatClass::kCodedRGB32;
}

// An uncompressed 4:2:2 picture, two bytes per pixel.
constexpr bool IsPackedYUV(FormatClass c) {
  return c == FormatClass::kYUY2 || c == FormatClass::kUYVY;
}

// An uncompressed bottom-up RGB picture of 3 or 4 bytes per pixel.
constexpr bool IsRGB(FormatClass c) { return c == FormatClass::kRGB24 || c == FormatClass::kRGB32; }

// Any uncompressed picture the codec reads or writes.
constexpr bool IsUncompressed(FormatClass c) { return IsPackedYUV(c) || IsRGB(c); }

// A stream whose samples are coded as RGB (of 3 or 4 channels).
constexpr bool IsCodedRGB(FormatClass c) {
  return c == FormatClass::kCodedRGB24 || c == FormatClass::kCodedRGB32;
}

// Whether frames of the class hold whole pixel pairs (an even width).
constexpr bool HoldsPixelPairs(FormatClass c) {
  return IsPackedYUV(c) || c == FormatClass::kCodedYUY2;
}

// A record's MethodCode. The value is the one the record and the settings
// carry; YUY2-coded and RGB-coded streams use the same numbers for different
// methods (0 is left prediction for one and plain left for the other), so a
// method is read together with the stream's kind. Values other than the named
// ones (a method byte of 255, say) are kept as they are and refused where a
// valid method is needed.
enum class Method : int {
  kLeft = 0,            // YUY2-coded: predict left
  kGradient = 1,        // YUY2-coded: predict gradient
  kMedian = 2,          // YUY2-coded: predict median
  kRGBLeftPlain = 0,    // RGB-coded: left, no decorrelation
  kRGBLeft = 64,        // RGB-coded: left after decorrelation
  kRGBGradient = 65,    // RGB-coded: gradient after decorrelation
  kConvertToYUY2 = -1,  // settings only: RGB24 coded as YUY2
  kNotStated = -2,      // treated like 0
};

// The method byte of a record (the code's low 8 bits).
constexpr uint8_t MethodByte(Method m) { return uint8_t(static_cast<int>(m)); }

// Whether an RGB-coded stream of this method codes its channels after the
// green difference (every method but plain left and an unstated one).
constexpr bool Decorrelates(Method m) {
  return m != Method::kRGBLeftPlain && m != Method::kNotStated;
}

// The kind of coded stream a record states, or none.
enum class CodingKind : uint8_t { kNone, kYUY2, kRGB24, kRGB32 };

constexpr CodingKind CodingKindOf(FormatClass c) {
  switch (c) {
    case FormatClass::kCodedYUY2: return CodingKind::kYUY2;
    case FormatClass::kCodedRGB24: return CodingKind::kRGB24;
    case FormatClass::kCodedRGB32: return CodingKind::kRGB32;
    default: return CodingKind::kNone;
  }
}

// "YUY2-coded", "RGB24-coded", "RGB32-coded", or null for none.
constexpr const char* CodingKindName(CodingKind k) {
  switch (k) {
    case CodingKind::kYUY2: return "YUY2-coded";
    case CodingKind::kRGB24: return "RGB24-coded";
    case CodingKind::kRGB32: return "RGB32-coded";
    default: return nullptr;
  }
}

// What a record's interlace byte states (its high nibble): two fields,
// progressive frames, or nothing (no such byte, or another nibble), when the
// frame height against the field threshold decides.
enum class Interlace : uint8_t { kNotStated, kFields, kProgressive };

}  // namespace format
