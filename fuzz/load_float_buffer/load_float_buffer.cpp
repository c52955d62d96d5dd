// veki_load_float_buffer on arbitrary bytes; the last byte picks req_comp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vek_image/vek_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  int req_comp = size ? data[size - 1] % 5 : 0;
  // Pictures of many megapixels cost the fuzzer seconds and gigabytes without reaching new code,
  // and a GIF header asks for one in a dozen bytes: such inputs are only queried. (A BMP query
  // gives a top-down file's height as stored, negative.)
  int w = 0, h = 0, n = 0;
  if (veki_query_buffer(data, (int)size, &w, &h, &n) &&
      (uint64_t)w * (uint64_t)(h < 0 ? -(int64_t)h : h) > (1u << 22))
    return 0;
  float *p = veki_load_float_buffer(data, (int)size, &w, &h, &n, req_comp);
  if (p) {
    int out_n = req_comp ? req_comp : n;
    if (w <= 0 || h <= 0 || n < 1 || n > 4) std::abort();
    float sum = 0;
    size_t total = (size_t)w * (size_t)h * (size_t)out_n;
    for (size_t i = 0; i < total; ++i) sum += p[i];
    volatile float sink = sum;
    (void)sink;
    veki_free_pixels(p);
  }
  return 0;
}
