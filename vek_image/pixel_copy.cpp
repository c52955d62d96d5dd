// Row copies of the uncompressed formats: blue-first pixels turned red-first, and separate channel
// planes interleaved. These formats are little more than such copies, so the loops are vectorised
// where the processor allows: SSSE3 byte shuffles (chosen at run time) and SSE2 unpacking.
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define VEKI_X86 1
#endif

#include "vek_image/image_internal.h"

namespace veki {

namespace {

#if VEKI_X86
bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// Four 3-byte pixels per 16-byte shuffle; each 16-byte store also writes 4 bytes of the next
// step, which the next store overwrites, so the loop stops while at least 6 pixels (18 bytes) are
// left on both sides.
__attribute__((target("ssse3"))) size_t swap3_ssse3(unsigned char *dst, const unsigned char *src,
                                                    size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  size_t i = 0;
  for (; i + 6 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128((const __m128i *)(src + i * 3));
    _mm_storeu_si128((__m128i *)(dst + i * 3), _mm_shuffle_epi8(v, order));
  }
  return i;
}

__attribute__((target("ssse3"))) size_t swap4_ssse3(unsigned char *dst, const unsigned char *src,
                                                    size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128((const __m128i *)(src + i * 4));
    _mm_storeu_si128((__m128i *)(dst + i * 4), _mm_shuffle_epi8(v, order));
  }
  return i;
}
#endif

}  // namespace

void bgr_to_rgb(unsigned char *dst, const unsigned char *src, size_t pixels) {
  size_t i = 0;
#if VEKI_X86
  if (have_ssse3()) i = swap3_ssse3(dst, src, pixels);
#endif
  for (; i < pixels; ++i) {
    dst[i * 3] = src[i * 3 + 2];
    dst[i * 3 + 1] = src[i * 3 + 1];
    dst[i * 3 + 2] = src[i * 3];
  }
}

void bgra_to_rgba(unsigned char *dst, const unsigned char *src, size_t pixels) {
  size_t i = 0;
#if VEKI_X86
  if (have_ssse3()) i = swap4_ssse3(dst, src, pixels);
#endif
  for (; i < pixels; ++i) {
    dst[i * 4] = src[i * 4 + 2];
    dst[i * 4 + 1] = src[i * 4 + 1];
    dst[i * 4 + 2] = src[i * 4];
    dst[i * 4 + 3] = src[i * 4 + 3];
  }
}

void planes_to_rgba(unsigned char *dst, const unsigned char *r, const unsigned char *g,
                    const unsigned char *b, const unsigned char *a, size_t pixels) {
  size_t i = 0;
#if VEKI_X86
  const __m128i opaque = _mm_set1_epi8((char)255);
  for (; i + 16 <= pixels; i += 16) {
    __m128i vr = _mm_loadu_si128((const __m128i *)(r + i));
    __m128i vg = _mm_loadu_si128((const __m128i *)(g + i));
    __m128i vb = _mm_loadu_si128((const __m128i *)(b + i));
    __m128i va = a ? _mm_loadu_si128((const __m128i *)(a + i)) : opaque;
    __m128i rg_lo = _mm_unpacklo_epi8(vr, vg), rg_hi = _mm_unpackhi_epi8(vr, vg);
    __m128i ba_lo = _mm_unpacklo_epi8(vb, va), ba_hi = _mm_unpackhi_epi8(vb, va);
    unsigned char *o = dst + i * 4;
    _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128((__m128i *)(o + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128((__m128i *)(o + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
  }
#endif
  for (; i < pixels; ++i) {
    dst[i * 4] = r[i];
    dst[i * 4 + 1] = g[i];
    dst[i * 4 + 2] = b[i];
    dst[i * 4 + 3] = a ? a[i] : 255;
  }
}

}  // namespace veki
