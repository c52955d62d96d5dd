// veki_query_buffer on arbitrary bytes: header parsing only, and what it reports must agree with
// what a load of the same bytes reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vek_image/vek_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  int w = 0, h = 0, n = 0;
  int ok = veki_query_buffer(data, (int)size, &w, &h, &n);
  if (!ok) return 0;
  if (w <= 0 || h <= 0 || n < 1 || n > 4) std::abort();
  int lw, lh, ln;
  unsigned char *p = veki_load_buffer(data, (int)size, &lw, &lh, &ln, 0);
  if (p) {
    if (lw != w || lh != h) std::abort();
    veki_free_pixels(p);
  }
  return 0;
}
