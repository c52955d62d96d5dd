// veki_load_gif_frames on arbitrary bytes. The last byte picks req_comp; every frame's block is
// read whole and the delays checked, so a block or delay list shorter than the count claims shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/picture_limits.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

using namespace veki;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  int req_comp = (size ? data[size - 1] : 0) % 5;
  // Every frame is a whole canvas: a large screen times a few hundred tiny frames costs
  // gigabytes without reaching new code, so such inputs are only queried.
  int w = 0, h = 0, n = 0;
  if (veki_query_buffer(data, (int)size, &w, &h, &n) &&
      picture_limits::pixels_of(w, h) * (size / 8 + 1) > (1u << 24))
    return 0;
  set_failure(nullptr);
  int frames = 0;
  int *delays = nullptr;
  unsigned char *p = veki_load_gif_frames(data, (int)size, &w, &h, &frames, &delays, &n, req_comp);
  if (p) {
    if (w <= 0 || h <= 0 || n != 4 || frames < 1 || delays == nullptr) std::abort();
    picture_limits::touch(
        p, (size_t)w * (size_t)h * (size_t)(req_comp ? req_comp : 4) * (size_t)frames);
    for (int k = 0; k < frames; ++k)
      if (delays[k] < 0) std::abort();
    veki_free_pixels(p);
    std::free(delays);
  } else if (veki_last_failure() == nullptr) {
    std::abort();  // every failure names its reason
  }
  return 0;
}
