#pragma once
// Deterministic test frames that look like pictures: smooth ramps with a
// little noise, so that they compress well but exercise every code length.

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 24;
}

// A packed 4:2:2 frame (YUY2 byte order) of w x h pixels, w even.
inline Bytes MakeYUY2Frame(int w, int h, uint32_t seed) {
  Bytes f(size_t(w) * h * 2);
  uint32_t r = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      uint8_t* p = &f[(size_t(y) * w + x) * 2];
      p[0] = uint8_t(16 + x * 3 + y * 2 + (NextRandom(r) & 7));
      p[1] = uint8_t(128 + x - y + (NextRandom(r) & 3));
      p[2] = uint8_t(17 + x * 3 + y * 2 + (NextRandom(r) & 7));
      p[3] = uint8_t(100 + y * 2 + (NextRandom(r) & 3));
    }
  }
  return f;
}

// The same picture in UYVY byte order.
inline Bytes SwapPairs(const Bytes& f) {
  Bytes o(f.size());
  for (size_t i = 0; i + 1 < f.size(); i += 2) {
    o[i] = f[i + 1];
    o[i + 1] = f[i];
  }
  return o;
}

// A packed RGB frame of w x h pixels with 3 or 4 bytes per pixel.
inline Bytes MakeRGBFrame(int w, int h, int bytes_per_pixel, uint32_t seed) {
  Bytes f(size_t(w) * h * bytes_per_pixel);
  uint32_t r = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t(y) * w + x) * bytes_per_pixel];
      p[0] = uint8_t(x * 4 + y + (NextRandom(r) & 7));
      p[1] = uint8_t(x * 2 + y * 3 + (NextRandom(r) & 7));
      p[2] = uint8_t(200 - x - y * 2 + (NextRandom(r) & 7));
      if (bytes_per_pixel == 4) p[3] = uint8_t(255 - y - (NextRandom(r) & 1));
    }
  }
  return f;
}

// Uniform random bytes: residuals no static code compresses.
inline Bytes MakeNoise(size_t size, uint32_t seed) {
  Bytes f(size);
  for (uint8_t& b : f) b = uint8_t(NextRandom(seed));
  return f;
}
