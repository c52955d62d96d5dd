// veki_load_buffer on arbitrary bytes. The last byte (the IEND CRC in a real PNG, which is not
// checked) picks req_comp and the CgBI flags, so every output path is reachable from one input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/picture_limits.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  uint8_t control = size ? data[size - 1] : 0;
  int req_comp = control % 5;
  veki_set_cgbi_conversion((control >> 3) & 1);
  veki_set_unpremultiply((control >> 4) & 1);
  if (picture_limits::too_large(data, size)) return 0;
  int w = 0, h = 0, n = 0;
  set_failure(nullptr);  // the reason outlives a call: forget the previous input's
  unsigned char *p = veki_load_buffer(data, (int)size, &w, &h, &n, req_comp);
  if (p) {
    int out_n = req_comp ? req_comp : n;
    if (w <= 0 || h <= 0 || n < 1 || n > 4) std::abort();
    picture_limits::touch(p, (size_t)w * (size_t)h * (size_t)out_n);
    veki_free_pixels(p);
  } else if (veki_last_failure() == nullptr) {
    std::abort();  // every failure names its reason
  }
  veki_set_cgbi_conversion(0);
  veki_set_unpremultiply(0);
  return 0;
}
