// SSSE3 kernels: the byte shuffles that turn blue-first pixels red-first. Each gives the bytes of
// its plain twin in kernels_scalar.cpp.
#include "vek_image/kernels.h"

#if VEKI_X86_KERNELS
#include <tmmintrin.h>

// Everything below may use SSSE3.
VEKI_TARGET_BEGIN("ssse3")

namespace veki {

namespace {

// Four 3-byte pixels per 16-byte shuffle; each 16-byte store also writes 4 bytes of the next
// step, which the next store overwrites, so the loop stops while at least 6 pixels (18 bytes) are
// left on both sides.
void bgr_to_rgb_ssse3(uint8_t *dst, const uint8_t *src, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  size_t i = 0;
  for (; i + 6 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128((const __m128i *)(src + i * 3));
    _mm_storeu_si128((__m128i *)(dst + i * 3), _mm_shuffle_epi8(v, order));
  }
  if (i < pixels) scalar_kernels.bgr_to_rgb(dst + i * 3, src + i * 3, pixels - i);
}

void bgra_to_rgba_ssse3(uint8_t *dst, const uint8_t *src, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128((const __m128i *)(src + i * 4));
    _mm_storeu_si128((__m128i *)(dst + i * 4), _mm_shuffle_epi8(v, order));
  }
  if (i < pixels) scalar_kernels.bgra_to_rgba(dst + i * 4, src + i * 4, pixels - i);
}

}  // namespace

void fill_ssse3_kernels(kernel_table *t) {
  t->bgr_to_rgb = bgr_to_rgb_ssse3;
  t->bgra_to_rgba = bgra_to_rgba_ssse3;
}

}  // namespace veki

VEKI_TARGET_END

#endif  // VEKI_X86_KERNELS
