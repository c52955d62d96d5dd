// AVX2 kernels: 32-byte versions of the JPEG upsampling and colour conversion and of the row
// copies. Each gives the bytes of its plain twin in kernels_scalar.cpp.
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

// ---- JPEG upsampling and colour -----------------------------------------------------------------
// Sixteen samples at a time in 16-bit lanes. Loads widen 16 bytes into the 16 lanes in order, so
// the lane-wise unpacks and packs below keep the samples in order within each 128-bit half, and
// the halves hold samples 0-7 and 8-15.

inline __m256i load16(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)p));
}

inline __m256i times3(__m256i v) { return _mm256_add_epi16(v, _mm256_add_epi16(v, v)); }

void upsample_h2_avx2(uint8_t *out, const uint8_t *in, int w) {
  if (w < 18) {
    scalar_kernels.upsample_h2(out, in, w);
    return;
  }
  out[0] = in[0];
  out[1] = (uint8_t)((3 * in[0] + in[1] + 2) >> 2);
  int i = 1;
  const __m256i two = _mm256_set1_epi16(2);
  for (; i + 16 < w; i += 16) {  // reads in[i - 1] to in[i + 16]
    __m256i prev = load16(in + i - 1), cur = load16(in + i), next = load16(in + i + 1);
    __m256i n = _mm256_add_epi16(times3(cur), two);
    __m256i even = _mm256_srli_epi16(_mm256_add_epi16(n, prev), 2);
    __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(n, next), 2);
    __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256((__m256i *)(out + 2 * i), _mm256_packus_epi16(lo, hi));
  }
  for (; i < w - 1; ++i) {
    int n = 3 * in[i] + 2;
    out[2 * i] = (uint8_t)((n + in[i - 1]) >> 2);
    out[2 * i + 1] = (uint8_t)((n + in[i + 1]) >> 2);
  }
  out[2 * w - 2] = (uint8_t)((3 * in[w - 1] + in[w - 2] + 2) >> 2);
  out[2 * w - 1] = in[w - 1];
}

void upsample_v2_avx2(uint8_t *out, const uint8_t *near, const uint8_t *far, int w) {
  int i = 0;
  const __m256i two = _mm256_set1_epi16(2);
  for (; i + 16 <= w; i += 16) {
    __m256i v = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(times3(load16(near + i)), load16(far + i)), two), 2);
    __m256i bytes = _mm256_packus_epi16(v, v);  // samples 0-7 and 8-15 in each half's low 8 bytes
    _mm_storeu_si128((__m128i *)(out + i),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
  }
  if (i < w) scalar_kernels.upsample_v2(out + i, near + i, far + i, w - i);
}

void upsample_hv2_avx2(uint8_t *out, const uint8_t *near, const uint8_t *far, int w) {
  if (w < 17) {
    scalar_kernels.upsample_hv2(out, near, far, w);
    return;
  }
  int t1 = 3 * near[0] + far[0];
  out[0] = (uint8_t)((t1 + 2) >> 2);
  int i = 1;
  const __m256i eight = _mm256_set1_epi16(8);
  for (; i + 16 <= w; i += 16) {  // reads columns i - 1 to i + 15
    __m256i tp = _mm256_add_epi16(times3(load16(near + i - 1)), load16(far + i - 1));
    __m256i tc = _mm256_add_epi16(times3(load16(near + i)), load16(far + i));
    __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(times3(tp), _mm256_add_epi16(tc, eight)), 4);
    __m256i even = _mm256_srli_epi16(_mm256_add_epi16(times3(tc), _mm256_add_epi16(tp, eight)), 4);
    __m256i lo = _mm256_unpacklo_epi16(odd, even), hi = _mm256_unpackhi_epi16(odd, even);
    _mm256_storeu_si256((__m256i *)(out + 2 * i - 1), _mm256_packus_epi16(lo, hi));
  }
  t1 = 3 * near[i - 1] + far[i - 1];
  for (; i < w; ++i) {
    int t0 = t1;
    t1 = 3 * near[i] + far[i];
    out[i * 2 - 1] = (uint8_t)((3 * t0 + t1 + 8) >> 4);
    out[i * 2] = (uint8_t)((3 * t1 + t0 + 8) >> 4);
  }
  out[w * 2 - 1] = (uint8_t)((t1 + 2) >> 2);
}

inline __m256i pair256(int a, int b) {
  return _mm256_set1_epi32((int)(((uint32_t)(uint16_t)b << 16) | (uint16_t)a));
}

// The same exact rewrites of the fixed-point constants as the SSE2 version, sixteen pixels at a
// time: 91881 cr = 65536 cr + 26345 cr; -46802 cr = -65536 cr + 18734 cr;
// 116130 cb = 131072 cb - 14942 cb; the 32768 of rounding is 2 * 16384.
void ycbcr_to_rgb_avx2(uint8_t *out, const uint8_t *y, const uint8_t *pcb, const uint8_t *pcr,
                       int count, int step) {
  int i = 0;
  if (step == 3 || step == 4) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i off = _mm256_set1_epi16(128);
    const __m256i k_r = pair256(26345, 16384), k_g = pair256(18734, -22554),
                  k_b = pair256(-14942, 16384);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i alpha = _mm256_set1_epi8((char)255);
    // Three-byte pixels: each group of 8 is stored as 32 bytes of which 24 count; the last store
    // of a step runs 8 bytes (under 3 pixels) past it, so 19 pixels must be left.
    const __m256i drop_alpha =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (; step == 4 ? i + 16 <= count : i + 19 <= count; i += 16) {
      __m256i yv = load16(y + i);
      __m256i cb = _mm256_sub_epi16(load16(pcb + i), off);
      __m256i cr = _mm256_sub_epi16(load16(pcr + i), off);
      __m256i base, lo, hi;
      // red: ((y + cr) << 16) + 26345 cr + 2 * 16384
      base = _mm256_add_epi16(yv, cr);
      lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cr, two), k_r),
                            _mm256_unpacklo_epi16(zero, base));
      hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cr, two), k_r),
                            _mm256_unpackhi_epi16(zero, base));
      __m256i r = _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
      // green: ((y - cr) << 16) + 18734 cr - 22554 cb + 32768
      base = _mm256_sub_epi16(yv, cr);
      lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cr, cb), k_g),
                            _mm256_add_epi32(_mm256_unpacklo_epi16(zero, base), round));
      hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cr, cb), k_g),
                            _mm256_add_epi32(_mm256_unpackhi_epi16(zero, base), round));
      __m256i g = _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
      // blue: ((y + 2 cb) << 16) - 14942 cb + 2 * 16384
      base = _mm256_add_epi16(yv, _mm256_add_epi16(cb, cb));
      lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, two), k_b),
                            _mm256_unpacklo_epi16(zero, base));
      hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, two), k_b),
                            _mm256_unpackhi_epi16(zero, base));
      __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
      // Bytes, each half's low 8 holding its 8 pixels; then r g b a, pixels 0-3 and 8-11 in p0,
      // 4-7 and 12-15 in p1.
      __m256i rg = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), _mm256_packus_epi16(g, g));
      __m256i ba = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), alpha);
      __m256i p0 = _mm256_unpacklo_epi16(rg, ba), p1 = _mm256_unpackhi_epi16(rg, ba);
      __m256i first = _mm256_permute2x128_si256(p0, p1, 0x20);   // pixels 0-7
      __m256i second = _mm256_permute2x128_si256(p0, p1, 0x31);  // pixels 8-15
      if (step == 4) {
        _mm256_storeu_si256((__m256i *)(out + i * 4), first);
        _mm256_storeu_si256((__m256i *)(out + i * 4 + 32), second);
      } else {
        __m256i a3 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(first, drop_alpha), gather);
        __m256i b3 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(second, drop_alpha), gather);
        _mm256_storeu_si256((__m256i *)(out + i * 3), a3);
        _mm256_storeu_si256((__m256i *)(out + i * 3 + 24), b3);
      }
    }
  }
  if (i < count)
    scalar_kernels.ycbcr_to_rgb(out + i * step, y + i, pcb + i, pcr + i, count - i, step);
}

}  // namespace

void fill_avx2_kernels(kernel_table *t) {
  t->upsample_h2 = upsample_h2_avx2;
  t->upsample_v2 = upsample_v2_avx2;
  t->upsample_hv2 = upsample_hv2_avx2;
  t->ycbcr_to_rgb = ycbcr_to_rgb_avx2;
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
