// AVX2 kernels: 32-byte versions of the JPEG inverse transform, upsampling and colour conversion
// and of the row copies. Each gives the bytes of its plain twin in kernels_scalar.cpp.
#include "vek_image/kernels.h"

#if VEKI_X86_KERNELS
#include <immintrin.h>

// Everything below may use AVX2.
VEKI_TARGET_BEGIN("avx2")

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

// ---- JPEG inverse transform ---------------------------------------------------------------------
// The transform of kernels_scalar.cpp with all eight columns (then rows) in one register: each
// 32-bit lane holds the pair of 16-bit inputs (s_k, s_k+4) that one multiply-add weighs, for
// k = 0 to 3, so the sums are those of the SSE2 version (with the odd weights regrouped by these
// pairs) and, every input being within IDCT_SAFE_INPUT, the scalar results exactly. Between the
// passes the pairs are regathered by rows in the order 0, 1, 4, 5 | 2, 3, 6, 7, which the final
// byte shuffle puts back.
struct idct_consts256 {
  __m256i t0, t1;                                                  // (s0, s4)
  __m256i t3, t2;                                                  // (s2, s6)
  __m256i u3_15, u3_37, u2_15, u2_37, u1_15, u1_37, u0_15, u0_37;  // (s1, s5) and (s3, s7)
};

// p04, p15, p26, p37: the input pairs; out[i] gets output i, shifted, as 32-bit lanes.
inline void idct_pass256(__m256i out[8], __m256i p04, __m256i p15, __m256i p26, __m256i p37,
                         const idct_consts256 &k, __m256i bias, int shift) {
  __m256i t0 = _mm256_add_epi32(_mm256_madd_epi16(p04, k.t0), bias);
  __m256i t1 = _mm256_add_epi32(_mm256_madd_epi16(p04, k.t1), bias);
  __m256i t3 = _mm256_madd_epi16(p26, k.t3), t2 = _mm256_madd_epi16(p26, k.t2);
  __m256i x0 = _mm256_add_epi32(t0, t3), x3 = _mm256_sub_epi32(t0, t3);
  __m256i x1 = _mm256_add_epi32(t1, t2), x2 = _mm256_sub_epi32(t1, t2);
  __m256i u3 = _mm256_add_epi32(_mm256_madd_epi16(p15, k.u3_15), _mm256_madd_epi16(p37, k.u3_37));
  __m256i u2 = _mm256_add_epi32(_mm256_madd_epi16(p15, k.u2_15), _mm256_madd_epi16(p37, k.u2_37));
  __m256i u1 = _mm256_add_epi32(_mm256_madd_epi16(p15, k.u1_15), _mm256_madd_epi16(p37, k.u1_37));
  __m256i u0 = _mm256_add_epi32(_mm256_madd_epi16(p15, k.u0_15), _mm256_madd_epi16(p37, k.u0_37));
  out[0] = _mm256_srai_epi32(_mm256_add_epi32(x0, u3), shift);
  out[7] = _mm256_srai_epi32(_mm256_sub_epi32(x0, u3), shift);
  out[1] = _mm256_srai_epi32(_mm256_add_epi32(x1, u2), shift);
  out[6] = _mm256_srai_epi32(_mm256_sub_epi32(x1, u2), shift);
  out[2] = _mm256_srai_epi32(_mm256_add_epi32(x2, u1), shift);
  out[5] = _mm256_srai_epi32(_mm256_sub_epi32(x2, u1), shift);
  out[3] = _mm256_srai_epi32(_mm256_add_epi32(x3, u0), shift);
  out[4] = _mm256_srai_epi32(_mm256_sub_epi32(x3, u0), shift);
}

void idct_block_avx2(uint8_t *out, int stride, const int16_t coeffs[64], const int16_t quant[64]) {
  // The weights of the SSE2 version: u3 = 1131 s7 + 3219 s5 + 4816 s3 + 5683 s1 and so on.
  static const idct_consts256 k = {
      pair256(4096, 4096), pair256(4096, -4096), pair256(5352, 2217),  pair256(2217, -5350),
      pair256(5683, 3219), pair256(4816, 1131),  pair256(4816, -5681), pair256(-1129, -3218),
      pair256(3219, 1132), pair256(-5681, 4816), pair256(1131, 4816),  pair256(-3218, -5680),
  };
  // Two dequantised rows a register, reordered to [a 0-3, b 0-3 | a 4-7, b 4-7] so that the
  // in-lane unpacks pair row i with row i + 4 across all eight columns.
  __m256i r[4];
  for (int i = 0; i < 4; ++i) {
    __m256i v = _mm256_mullo_epi16(_mm256_loadu_si256((const __m256i *)(coeffs + i * 16)),
                                   _mm256_loadu_si256((const __m256i *)(quant + i * 16)));
    r[i] = _mm256_permute4x64_epi64(v, 0xd8);
  }
  __m256i o[8];
  idct_pass256(o, _mm256_unpacklo_epi16(r[0], r[2]), _mm256_unpackhi_epi16(r[0], r[2]),
               _mm256_unpacklo_epi16(r[1], r[3]), _mm256_unpackhi_epi16(r[1], r[3]), k,
               _mm256_set1_epi32(512), 10);
  // o[i]: row i of the intermediate block, columns 0-7. Packed by twos: [a 0-3, b 0-3 | a 4-7,
  // b 4-7]; the lane swaps then give [a 0-3, b 0-3 | c 0-3, d 0-3] and the same of 4-7, whose
  // unpack pairs each row's column k with its column k + 4.
  __m256i q01 = _mm256_packs_epi32(o[0], o[1]), q23 = _mm256_packs_epi32(o[2], o[3]);
  __m256i q45 = _mm256_packs_epi32(o[4], o[5]), q67 = _mm256_packs_epi32(o[6], o[7]);
  __m256i m = _mm256_permute2x128_si256(q01, q23, 0x20),
          n = _mm256_permute2x128_si256(q01, q23, 0x31);
  __m256i r02 = _mm256_unpacklo_epi16(m, n), r13 = _mm256_unpackhi_epi16(m, n);
  m = _mm256_permute2x128_si256(q45, q67, 0x20);
  n = _mm256_permute2x128_si256(q45, q67, 0x31);
  __m256i r46 = _mm256_unpacklo_epi16(m, n), r57 = _mm256_unpackhi_epi16(m, n);
  // Each row's 32-bit pair k into register k, rows in the order 0, 1, 4, 5 | 2, 3, 6, 7.
  __m256i x = _mm256_unpacklo_epi32(r02, r13), xh = _mm256_unpackhi_epi32(r02, r13);
  __m256i y = _mm256_unpacklo_epi32(r46, r57), yh = _mm256_unpackhi_epi32(r46, r57);
  idct_pass256(o, _mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y),
               _mm256_unpacklo_epi64(xh, yh), _mm256_unpackhi_epi64(xh, yh), k,
               _mm256_set1_epi32(65536 + (128 << 17)), 17);
  // o[c]: output column c of each row. Bytes [c0 of rows 0 1 4 5, c1 of them, ...] per lane,
  // transposed in each 16-byte lane to [row 0 c0-3, row 1, row 4, row 5], then the columns 0-3
  // and 4-7 of each row joined.
  __m256i lo = _mm256_packus_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3]));
  __m256i hi = _mm256_packus_epi16(_mm256_packs_epi32(o[4], o[5]), _mm256_packs_epi32(o[6], o[7]));
  const __m256i t4x4 = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                        0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  lo = _mm256_shuffle_epi8(lo, t4x4);
  hi = _mm256_shuffle_epi8(hi, t4x4);
  __m256i rows01_23 = _mm256_unpacklo_epi32(lo, hi), rows45_67 = _mm256_unpackhi_epi32(lo, hi);
  __m128i a = _mm256_castsi256_si128(rows01_23), b = _mm256_extracti128_si256(rows01_23, 1);
  __m128i c = _mm256_castsi256_si128(rows45_67), e = _mm256_extracti128_si256(rows45_67, 1);
  _mm_storel_epi64((__m128i *)out, a);
  _mm_storel_epi64((__m128i *)(out + stride), _mm_unpackhi_epi64(a, a));
  _mm_storel_epi64((__m128i *)(out + 2 * stride), b);
  _mm_storel_epi64((__m128i *)(out + 3 * stride), _mm_unpackhi_epi64(b, b));
  _mm_storel_epi64((__m128i *)(out + 4 * stride), c);
  _mm_storel_epi64((__m128i *)(out + 5 * stride), _mm_unpackhi_epi64(c, c));
  _mm_storel_epi64((__m128i *)(out + 6 * stride), e);
  _mm_storel_epi64((__m128i *)(out + 7 * stride), _mm_unpackhi_epi64(e, e));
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

// As round16_lanes_sse2 in kernels_sse2.cpp, sixteen samples at a time.
inline __m256i round16_lanes_avx2(__m256i v) {
  const __m256i h = _mm256_and_si256(v, _mm256_set1_epi16(0xff));
  const __m256i d = _mm256_sub_epi16(_mm256_srli_epi16(v, 8), h);
  const __m256i up = _mm256_cmpgt_epi16(d, _mm256_set1_epi16(128));
  const __m256i down = _mm256_cmpgt_epi16(_mm256_set1_epi16(-128), d);
  return _mm256_add_epi16(_mm256_sub_epi16(h, up), down);
}

void round16_to_8_avx2(uint8_t *dst, const uint8_t *src, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256((const __m256i *)(src + 2 * i));
    const __m256i b = _mm256_loadu_si256((const __m256i *)(src + 2 * i + 32));
    // The pack works within 16-byte halves: a's low, b's low, a's high, b's high quarters.
    const __m256i packed = _mm256_packus_epi16(round16_lanes_avx2(a), round16_lanes_avx2(b));
    _mm256_storeu_si256((__m256i *)(dst + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  if (i < n) scalar_kernels.round16_to_8(dst + i, src + 2 * i, n - i);
}

}  // namespace

void fill_avx2_kernels(kernel_table *t) {
  t->idct_block = idct_block_avx2;
  t->upsample_h2 = upsample_h2_avx2;
  t->upsample_v2 = upsample_v2_avx2;
  t->upsample_hv2 = upsample_hv2_avx2;
  t->ycbcr_to_rgb = ycbcr_to_rgb_avx2;
  t->bgr_to_rgb = bgr_to_rgb_avx2;
  t->bgra_to_rgba = bgra_to_rgba_avx2;
  t->round16_to_8 = round16_to_8_avx2;
}

}  // namespace veki

VEKI_TARGET_END

#endif  // VEKI_X86_KERNELS
