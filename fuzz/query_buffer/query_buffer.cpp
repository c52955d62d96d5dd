// veki_query_buffer on arbitrary bytes: header parsing only, and what it reports must agree with
// what a load of the same bytes reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/picture_limits.h"
#include "vek_image/vek_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  int w = 0, h = 0, n = 0;
  int ok = veki_query_buffer(data, (int)size, &w, &h, &n);
  if (!ok) return 0;
  // A BMP query reports the height as stored (negative for top-down rows) and bits per pixel / 8
  // as the count (0 for 4-bit files, above 4 for odd depths); the size still matches the load's.
  bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
  if (w <= 0 || (bmp ? h == 0 || n < 0 : h <= 0 || n < 1 || n > 4)) std::abort();
  int64_t rows = h < 0 ? -(int64_t)h : h;
  if (picture_limits::pixels_of(w, h) > picture_limits::MAX_PIXELS) return 0;
  int lw, lh, ln;
  unsigned char *p = veki_load_buffer(data, (int)size, &lw, &lh, &ln, 0);
  if (p) {
    if (lw != w || lh != rows) std::abort();
    veki_free_pixels(p);
  }
  return 0;
}
