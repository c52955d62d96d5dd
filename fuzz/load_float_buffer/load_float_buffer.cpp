// veki_load_float_buffer on arbitrary bytes; the last byte picks req_comp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/picture_limits.h"
#include "vek_image/vek_image.h"

// Decodes one input to floats, aborting on a picture with impossible dimensions or channel count.
// Oversized pictures are turned away before decoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  int req_comp = size ? data[size - 1] % 5 : 0;
  if (picture_limits::too_large(data, size)) return 0;
  int w = 0, h = 0, n = 0;
  float *p = veki_load_float_buffer(data, (int)size, &w, &h, &n, req_comp);
  if (p) {
    // With req_comp 0 the file's own channel count sizes the buffer.
    int out_n = req_comp ? req_comp : n;
    if (w <= 0 || h <= 0 || n < 1 || n > 4) std::abort();
    picture_limits::touch(p, (size_t)w * (size_t)h * (size_t)out_n);
    veki_free_pixels(p);
  }
  return 0;
}
