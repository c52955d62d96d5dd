// What the decoding fuzz targets share about the size of what they decode: pictures of many
// megapixels cost the fuzzer seconds and gigabytes in a decoder without reaching new code, and a
// header asks for one in a dozen bytes, so such inputs are only queried, never loaded.
#ifndef FUZZ_PICTURE_LIMITS_H
#define FUZZ_PICTURE_LIMITS_H

#include <cstddef>
#include <cstdint>

#include "vek_image/vek_image.h"

namespace picture_limits {

inline constexpr uint64_t MAX_PIXELS = uint64_t{1} << 22;

// Pixels of a w x h picture as a query reports it; a BMP query gives a top-down file's height as
// stored, negative.
inline uint64_t pixels_of(int w, int h) {
  return (uint64_t)w * (uint64_t)(h < 0 ? -(int64_t)h : h);
}

// Whether the header of the file in memory asks for more than MAX_PIXELS.
inline bool too_large(const uint8_t *data, size_t size) {
  int w = 0, h = 0, n = 0;
  return veki_query_buffer(data, (int)size, &w, &h, &n) && pixels_of(w, h) > MAX_PIXELS;
}

// Reads every sample of a returned block: a block smaller than count shows up under the sanitizer.
template <typename T>
void touch(const T *p, size_t count) {
  T sum{};
  for (size_t i = 0; i < count; ++i) sum += p[i];
  volatile T sink = sum;
  (void)sink;
}

}  // namespace picture_limits

#endif
