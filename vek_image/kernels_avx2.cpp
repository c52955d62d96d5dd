// AVX2 kernels: 32-byte versions of the row copies. Each gives the bytes of its plain twin in
// kernels_scalar.cpp.
#include "vek_image/kernels.h"

#if VEKI_X86_KERNELS
#include <immintrin.h>

// Everything below may use AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace veki {

namespace {

// Eight 4-byte pixels per shuffle; a pixel never crosses the 16-byte halves the shuffle keeps to.
void bgra_to_rgba_avx2(uint8_t *dst, const uint8_t *src, size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    __m256i v = _mm256_loadu_si256((const __m256i *)(src + i * 4));
    _mm256_storeu_si256((__m256i *)(dst + i * 4), _mm256_shuffle_epi8(v, order));
  }
  if (i < pixels) scalar_kernels.bgra_to_rgba(dst + i * 4, src + i * 4, pixels - i);
}

// Eight 3-byte pixels per step: 12 bytes into each 16-byte half, shuffled there, then the two
// 12-byte results gathered into the low 24 bytes. The 32-byte store runs 8 bytes into the next
// step, which the next store overwrites, so the loop stops while at least 11 pixels (33 bytes) are
// left on both sides.
void bgr_to_rgb_avx2(uint8_t *dst, const uint8_t *src, size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15,  //
                                         2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0;
  for (; i + 11 <= pixels; i += 8) {
    const uint8_t *s = src + i * 3;
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)s)),
                                        _mm_loadu_si128((const __m128i *)(s + 12)), 1);
    __m256i swapped = _mm256_shuffle_epi8(v, order);
    _mm256_storeu_si256((__m256i *)(dst + i * 3), _mm256_permutevar8x32_epi32(swapped, gather));
  }
  if (i < pixels) scalar_kernels.bgr_to_rgb(dst + i * 3, src + i * 3, pixels - i);
}

}  // namespace

void fill_avx2_kernels(kernel_table *t) {
  t->bgr_to_rgb = bgr_to_rgb_avx2;
  t->bgra_to_rgba = bgra_to_rgba_avx2;
}

}  // namespace veki

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // VEKI_X86_KERNELS
