// SSE2 kernels: the JPEG block checks, inverse transform, upsampling and colour conversion, PNG
// unfiltering of 3- to 8-byte pixels and of the up filter, and the interleaving of channel planes.
// Each gives the bytes of its plain twin in kernels_scalar.cpp.
#include "vek_image/kernels.h"

#if VEKI_X86_KERNELS
#include <emmintrin.h>

#include <cstring>

// Everything below may use SSE2 (the baseline on x86-64; switched on here for 32-bit builds).
VEKI_TARGET_BEGIN("sse2")

namespace veki {

namespace {

inline __m128i pair(int a, int b) {
  return _mm_set_epi16((short)b, (short)a, (short)b, (short)a, (short)b, (short)a, (short)b,
                       (short)a);
}

// ---- JPEG inverse transform ---------------------------------------------------------------------
// The transform of kernels_scalar.cpp eight lanes at a time. With every input within
// IDCT_SAFE_INPUT all the sums fit their lanes, so the results are the scalar ones exactly. The odd
// part is rewritten as one weighted sum per output: for example x0's partner 1.501321110 d + p1 + p4
// expands to 1131 a + 3219 b + 4816 c + 5683 d, with the same integer result.
struct idct_consts {
  __m128i even_t0, even_t1;            // (s0, s4) pairs
  __m128i even_t3, even_t2;            // (s2, s6) pairs
  __m128i u3_ab, u3_cd, u2_ab, u2_cd;  // (a, b) = (s7, s5), (c, d) = (s3, s1)
  __m128i u1_ab, u1_cd, u0_ab, u0_cd;
};

inline void idct_pass(__m128i v[8], const idct_consts &k, __m128i bias, int shift) {
  __m128i s26_lo = _mm_unpacklo_epi16(v[2], v[6]), s26_hi = _mm_unpackhi_epi16(v[2], v[6]);
  __m128i t3_lo = _mm_madd_epi16(s26_lo, k.even_t3), t3_hi = _mm_madd_epi16(s26_hi, k.even_t3);
  __m128i t2_lo = _mm_madd_epi16(s26_lo, k.even_t2), t2_hi = _mm_madd_epi16(s26_hi, k.even_t2);
  // (s0 +- s4) * 4096 as multiply-adds: the row pass's inputs reach 16 bits, so their sum and
  // difference would not fit a 16-bit lane.
  __m128i s04_lo = _mm_unpacklo_epi16(v[0], v[4]), s04_hi = _mm_unpackhi_epi16(v[0], v[4]);
  __m128i t0_lo = _mm_add_epi32(_mm_madd_epi16(s04_lo, k.even_t0), bias);
  __m128i t0_hi = _mm_add_epi32(_mm_madd_epi16(s04_hi, k.even_t0), bias);
  __m128i t1_lo = _mm_add_epi32(_mm_madd_epi16(s04_lo, k.even_t1), bias);
  __m128i t1_hi = _mm_add_epi32(_mm_madd_epi16(s04_hi, k.even_t1), bias);
  __m128i x0_lo = _mm_add_epi32(t0_lo, t3_lo), x0_hi = _mm_add_epi32(t0_hi, t3_hi);
  __m128i x3_lo = _mm_sub_epi32(t0_lo, t3_lo), x3_hi = _mm_sub_epi32(t0_hi, t3_hi);
  __m128i x1_lo = _mm_add_epi32(t1_lo, t2_lo), x1_hi = _mm_add_epi32(t1_hi, t2_hi);
  __m128i x2_lo = _mm_sub_epi32(t1_lo, t2_lo), x2_hi = _mm_sub_epi32(t1_hi, t2_hi);

  __m128i ab_lo = _mm_unpacklo_epi16(v[7], v[5]), ab_hi = _mm_unpackhi_epi16(v[7], v[5]);
  __m128i cd_lo = _mm_unpacklo_epi16(v[3], v[1]), cd_hi = _mm_unpackhi_epi16(v[3], v[1]);
#define VEKI_ODD(name)                                                                       \
  __m128i name##_lo =                                                                        \
      _mm_add_epi32(_mm_madd_epi16(ab_lo, k.name##_ab), _mm_madd_epi16(cd_lo, k.name##_cd)); \
  __m128i name##_hi =                                                                        \
      _mm_add_epi32(_mm_madd_epi16(ab_hi, k.name##_ab), _mm_madd_epi16(cd_hi, k.name##_cd));
  VEKI_ODD(u3)
  VEKI_ODD(u2)
  VEKI_ODD(u1)
  VEKI_ODD(u0)
#undef VEKI_ODD
#define VEKI_OUT(i, x, u, op)                                       \
  v[i] = _mm_packs_epi32(_mm_srai_epi32(op(x##_lo, u##_lo), shift), \
                         _mm_srai_epi32(op(x##_hi, u##_hi), shift));
  VEKI_OUT(0, x0, u3, _mm_add_epi32)
  VEKI_OUT(7, x0, u3, _mm_sub_epi32)
  VEKI_OUT(1, x1, u2, _mm_add_epi32)
  VEKI_OUT(6, x1, u2, _mm_sub_epi32)
  VEKI_OUT(2, x2, u1, _mm_add_epi32)
  VEKI_OUT(5, x2, u1, _mm_sub_epi32)
  VEKI_OUT(3, x3, u0, _mm_add_epi32)
  VEKI_OUT(4, x3, u0, _mm_sub_epi32)
#undef VEKI_OUT
}

inline void transpose8x8(__m128i v[8]) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

void idct_block_sse2(uint8_t *out, int stride, const int16_t coeffs[64], const int16_t quant[64]) {
  static const idct_consts k = {
      pair(4096, 4096), pair(4096, -4096), pair(5352, 2217),   pair(2217, -5350),
      pair(1131, 3219), pair(4816, 5683),  pair(-3218, -5681), pair(-1129, 4816),
      pair(4816, 1132), pair(-5681, 3219), pair(-5680, 4816),  pair(-3218, 1131),
  };
  __m128i v[8];
  for (int i = 0; i < 8; ++i)
    v[i] = _mm_mullo_epi16(_mm_loadu_si128((const __m128i *)(coeffs + i * 8)),
                           _mm_loadu_si128((const __m128i *)(quant + i * 8)));
  idct_pass(v, k, _mm_set1_epi32(512), 10);
  transpose8x8(v);
  idct_pass(v, k, _mm_set1_epi32(65536 + (128 << 17)), 17);
  transpose8x8(v);
  for (int i = 0; i < 8; i += 2) {
    __m128i bytes = _mm_packus_epi16(v[i], v[i + 1]);
    _mm_storel_epi64((__m128i *)(out + i * stride), bytes);
    _mm_storel_epi64((__m128i *)(out + (i + 1) * stride), _mm_srli_si128(bytes, 8));
  }
}

// ---- JPEG block checks --------------------------------------------------------------------------

// Eight plain stores: the compiler's choice for a 128-byte memset (rep stos) costs more to start
// than a whole block takes to decode.
void clear_block_sse2(int16_t coeffs[64]) {
  for (int i = 0; i < 64; i += 8) _mm_storeu_si128((__m128i *)(coeffs + i), _mm_setzero_si128());
}

int block_has_ac_sse2(const int16_t coeffs[64]) {
  __m128i any = _mm_and_si128(_mm_loadu_si128((const __m128i *)coeffs),
                              _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 8; i < 64; i += 8)
    any = _mm_or_si128(any, _mm_loadu_si128((const __m128i *)(coeffs + i)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xffff;
}

// The 32-bit product of each lane, as its high and low halves: it fits the limit when the high
// half only extends the low one's sign and the low one is within the limit.
int block_fits_idct_sse2(const int16_t coeffs[64], const int16_t quant[64]) {
  const __m128i limit = _mm_set1_epi16(IDCT_SAFE_INPUT),
                neg_limit = _mm_set1_epi16(-IDCT_SAFE_INPUT);
  __m128i bad = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i c = _mm_loadu_si128((const __m128i *)(coeffs + i));
    __m128i k = _mm_loadu_si128((const __m128i *)(quant + i));
    __m128i lo = _mm_mullo_epi16(c, k), hi = _mm_mulhi_epi16(c, k);
    bad = _mm_or_si128(bad, _mm_xor_si128(hi, _mm_srai_epi16(lo, 15)));
    bad =
        _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(lo, limit), _mm_cmplt_epi16(lo, neg_limit)));
  }
  return _mm_movemask_epi8(bad) == 0;
}

// ---- JPEG upsampling and colour -----------------------------------------------------------------

inline __m128i load8(const uint8_t *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}

void upsample_h2_sse2(uint8_t *out, const uint8_t *in, int w) {
  if (w == 1) {
    out[0] = out[1] = in[0];
    return;
  }
  out[0] = in[0];
  out[1] = (uint8_t)((3 * in[0] + in[1] + 2) >> 2);
  int i = 1;
  const __m128i two = _mm_set1_epi16(2);
  for (; i + 8 < w; i += 8) {  // reads in[i - 1] to in[i + 8]
    __m128i prev = load8(in + i - 1), cur = load8(in + i), next = load8(in + i + 1);
    __m128i n = _mm_add_epi16(_mm_add_epi16(cur, _mm_add_epi16(cur, cur)), two);
    __m128i even = _mm_srli_epi16(_mm_add_epi16(n, prev), 2);
    __m128i odd = _mm_srli_epi16(_mm_add_epi16(n, next), 2);
    __m128i lo = _mm_unpacklo_epi16(even, odd), hi = _mm_unpackhi_epi16(even, odd);
    _mm_storeu_si128((__m128i *)(out + 2 * i), _mm_packus_epi16(lo, hi));
  }
  for (; i < w - 1; ++i) {
    int n = 3 * in[i] + 2;
    out[2 * i] = (uint8_t)((n + in[i - 1]) >> 2);
    out[2 * i + 1] = (uint8_t)((n + in[i + 1]) >> 2);
  }
  out[2 * w - 2] = (uint8_t)((3 * in[w - 1] + in[w - 2] + 2) >> 2);
  out[2 * w - 1] = in[w - 1];
}

void upsample_hv2_sse2(uint8_t *out, const uint8_t *near, const uint8_t *far, int w) {
  if (w == 1) {
    out[0] = out[1] = (uint8_t)((3 * near[0] + far[0] + 2) >> 2);
    return;
  }
  int t1 = 3 * near[0] + far[0];
  out[0] = (uint8_t)((t1 + 2) >> 2);
  int i = 1;
  const __m128i eight = _mm_set1_epi16(8);
  for (; i + 8 <= w; i += 8) {  // reads columns i - 1 to i + 7
    __m128i np = load8(near + i - 1), fp = load8(far + i - 1);
    __m128i nc = load8(near + i), fc = load8(far + i);
    __m128i tp = _mm_add_epi16(_mm_add_epi16(np, _mm_add_epi16(np, np)), fp);
    __m128i tc = _mm_add_epi16(_mm_add_epi16(nc, _mm_add_epi16(nc, nc)), fc);
    __m128i odd = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(tp, _mm_add_epi16(tp, tp)), _mm_add_epi16(tc, eight)), 4);
    __m128i even = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(tc, _mm_add_epi16(tc, tc)), _mm_add_epi16(tp, eight)), 4);
    __m128i lo = _mm_unpacklo_epi16(odd, even), hi = _mm_unpackhi_epi16(odd, even);
    _mm_storeu_si128((__m128i *)(out + 2 * i - 1), _mm_packus_epi16(lo, hi));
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

void ycbcr_to_rgb_sse2(uint8_t *out, const uint8_t *y, const uint8_t *pcb, const uint8_t *pcr,
                       int count, int step) {
  int i = 0;
  // Exact rewrites of the fixed-point constants so every product fits a 16-bit multiply-add:
  // 91881 cr = 65536 cr + 26345 cr; -46802 cr = -65536 cr + 18734 cr;
  // 116130 cb = 131072 cb - 14942 cb; the 32768 of rounding is 2 * 16384.
  if (step == 3 || step == 4) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i off = _mm_set1_epi16(128);
    const __m128i k_r = pair(26345, 16384), k_g = pair(18734, -22554), k_b = pair(-14942, 16384);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i alpha = _mm_set1_epi8((char)255);
    for (; i + 8 < count || (step == 4 && i + 8 <= count); i += 8) {
      __m128i yv = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(y + i)), zero);
      __m128i cb =
          _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(pcb + i)), zero), off);
      __m128i cr =
          _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(pcr + i)), zero), off);
      __m128i res[3];
      {
        // red: ((y + cr) << 16) + 26345 cr + 2 * 16384
        __m128i base = _mm_add_epi16(yv, cr);
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, two), k_r),
                                   _mm_unpacklo_epi16(zero, base));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, two), k_r),
                                   _mm_unpackhi_epi16(zero, base));
        res[0] = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
      }
      {
        // green: ((y - cr) << 16) + 18734 cr - 22554 cb + 32768
        __m128i base = _mm_sub_epi16(yv, cr);
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, cb), k_g),
                                   _mm_add_epi32(_mm_unpacklo_epi16(zero, base), round));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, cb), k_g),
                                   _mm_add_epi32(_mm_unpackhi_epi16(zero, base), round));
        res[1] = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
      }
      {
        // blue: ((y + 2 cb) << 16) - 14942 cb + 2 * 16384
        __m128i base = _mm_add_epi16(yv, _mm_add_epi16(cb, cb));
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, two), k_b),
                                   _mm_unpacklo_epi16(zero, base));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, two), k_b),
                                   _mm_unpackhi_epi16(zero, base));
        res[2] = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
      }
      __m128i r8 = _mm_packus_epi16(res[0], res[0]);
      __m128i g8 = _mm_packus_epi16(res[1], res[1]);
      __m128i b8 = _mm_packus_epi16(res[2], res[2]);
      // Interleave to r g b a.
      __m128i rg = _mm_unpacklo_epi8(r8, g8);
      __m128i ba = _mm_unpacklo_epi8(b8, alpha);
      __m128i p0 = _mm_unpacklo_epi16(rg, ba), p1 = _mm_unpackhi_epi16(rg, ba);
      if (step == 4) {
        _mm_storeu_si128((__m128i *)(out + i * 4), p0);
        _mm_storeu_si128((__m128i *)(out + i * 4 + 16), p1);
      } else {
        // Two pixels of r g b a in each 64-bit half become 6 bytes of r g b; each 8-byte store
        // runs 2 bytes into the next pixel, which the loop keeps for later (i + 8 < count).
        alignas(16) uint64_t tmp[4];
        _mm_store_si128((__m128i *)tmp, p0);
        _mm_store_si128((__m128i *)(tmp + 2), p1);
        uint8_t *o = out + i * 3;
        for (int k = 0; k < 4; ++k) {
          uint64_t v = (tmp[k] & 0xffffffu) | ((tmp[k] >> 8) & 0xffffff000000u);
          std::memcpy(o + k * 6, &v, 8);
        }
      }
    }
  }
  if (i < count)
    scalar_kernels.ycbcr_to_rgb(out + i * step, y + i, pcb + i, pcr + i, count - i, step);
}

// ---- PNG unfiltering ----------------------------------------------------------------------------
// Sub, average and Paeth carry a dependency from each pixel to the next, so bytes cannot be
// processed in parallel; for pixels of 3 to 8 bytes a whole pixel is processed at once instead, in
// 16-bit lanes. Each pixel is loaded before the one at the same place is stored, as the in-place
// contract asks.
template <int BPP>
inline __m128i load_pixel(const uint8_t *p) {
  if (BPP == 3 || BPP == 4) {
    uint32_t v;
    if (BPP == 4)
      std::memcpy(&v, p, 4);
    else
      v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), _mm_setzero_si128());
  }
  uint64_t v = 0;
  std::memcpy(&v, p, BPP);
  return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)&v), _mm_setzero_si128());
}

template <int BPP>
inline void store_pixel(uint8_t *p, __m128i lanes) {
  __m128i bytes = _mm_packus_epi16(lanes, lanes);
  if (BPP == 3 || BPP == 4) {
    uint32_t v = (uint32_t)_mm_cvtsi128_si32(bytes);
    if (BPP == 4) {
      std::memcpy(p, &v, 4);
    } else {
      p[0] = (uint8_t)v;
      p[1] = (uint8_t)(v >> 8);
      p[2] = (uint8_t)(v >> 16);
    }
    return;
  }
  uint64_t v;
  _mm_storel_epi64((__m128i *)&v, bytes);
  std::memcpy(p, &v, BPP);
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The pixel-wise forms of sub, average (with and without the row above) and Paeth.
template <int BPP>
void unfilter_pixels(row_filter filter, uint8_t *cur, const uint8_t *prior, const uint8_t *raw,
                     size_t n) {
  const __m128i low_bytes = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();  // left pixel, unfiltered
  switch (filter) {
    case F_SUB:
      for (size_t i = 0; i < n; i += BPP) {
        a = _mm_and_si128(_mm_add_epi16(load_pixel<BPP>(raw + i), a), low_bytes);
        store_pixel<BPP>(cur + i, a);
      }
      break;
    case F_AVG_FIRST:
      for (size_t i = 0; i < n; i += BPP) {
        a = _mm_and_si128(_mm_add_epi16(load_pixel<BPP>(raw + i), _mm_srli_epi16(a, 1)), low_bytes);
        store_pixel<BPP>(cur + i, a);
      }
      break;
    case F_AVG:
      for (size_t i = 0; i < n; i += BPP) {
        __m128i b = load_pixel<BPP>(prior + i);
        __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        a = _mm_and_si128(_mm_add_epi16(load_pixel<BPP>(raw + i), avg), low_bytes);
        store_pixel<BPP>(cur + i, a);
      }
      break;
    case F_PAETH: {
      __m128i c = _mm_setzero_si128();  // upper-left pixel
      for (size_t i = 0; i < n; i += BPP) {
        __m128i b = load_pixel<BPP>(prior + i);
        __m128i pa_signed = _mm_sub_epi16(b, c);  // p - a
        __m128i pb_signed = _mm_sub_epi16(a, c);  // p - b
        __m128i pc = abs16(_mm_add_epi16(pa_signed, pb_signed));
        __m128i pa = abs16(pa_signed), pb = abs16(pb_signed);
        __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        // Ties go to a, then b: pick c, overwrite with b where pb is smallest, then with a.
        __m128i use_b = _mm_cmpeq_epi16(pb, smallest);
        __m128i use_a = _mm_cmpeq_epi16(pa, smallest);
        __m128i pred = _mm_or_si128(_mm_and_si128(use_b, b), _mm_andnot_si128(use_b, c));
        pred = _mm_or_si128(_mm_and_si128(use_a, a), _mm_andnot_si128(use_a, pred));
        a = _mm_and_si128(_mm_add_epi16(load_pixel<BPP>(raw + i), pred), low_bytes);
        store_pixel<BPP>(cur + i, a);
        c = b;
      }
      break;
    }
    default: break;
  }
}

void unfilter_row_sse2(int bpp, row_filter filter, uint8_t *cur, const uint8_t *prior,
                       const uint8_t *raw, size_t n) {
  if (filter == F_UP) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      __m128i r = _mm_loadu_si128((const __m128i *)(raw + i));
      __m128i b = _mm_loadu_si128((const __m128i *)(prior + i));
      _mm_storeu_si128((__m128i *)(cur + i), _mm_add_epi8(r, b));
    }
    for (; i < n; ++i) cur[i] = (uint8_t)(raw[i] + prior[i]);
    return;
  }
  if (filter != F_NONE) {
    switch (bpp) {
      case 3: unfilter_pixels<3>(filter, cur, prior, raw, n); return;
      case 4: unfilter_pixels<4>(filter, cur, prior, raw, n); return;
      case 6: unfilter_pixels<6>(filter, cur, prior, raw, n); return;
      case 8: unfilter_pixels<8>(filter, cur, prior, raw, n); return;
      default: break;
    }
  }
  scalar_kernels.unfilter_row(bpp, filter, cur, prior, raw, n);
}

// ---- Row copies ---------------------------------------------------------------------------------

void planes_to_rgba_sse2(uint8_t *dst, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                         const uint8_t *a, size_t pixels) {
  size_t i = 0;
  const __m128i opaque = _mm_set1_epi8((char)255);
  for (; i + 16 <= pixels; i += 16) {
    __m128i vr = _mm_loadu_si128((const __m128i *)(r + i));
    __m128i vg = _mm_loadu_si128((const __m128i *)(g + i));
    __m128i vb = _mm_loadu_si128((const __m128i *)(b + i));
    __m128i va = a ? _mm_loadu_si128((const __m128i *)(a + i)) : opaque;
    __m128i rg_lo = _mm_unpacklo_epi8(vr, vg), rg_hi = _mm_unpackhi_epi8(vr, vg);
    __m128i ba_lo = _mm_unpacklo_epi8(vb, va), ba_hi = _mm_unpackhi_epi8(vb, va);
    uint8_t *o = dst + i * 4;
    _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128((__m128i *)(o + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128((__m128i *)(o + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
  }
  if (i < pixels)
    scalar_kernels.planes_to_rgba(dst + i * 4, r + i, g + i, b + i, a ? a + i : nullptr,
                                  pixels - i);
}

// v / 257 rounded, for v = 256 h + l: h, moved by one where l and h differ by 129 or more
// ((l - h) / 257 lies beyond a half exactly then). Eight samples of a 16-byte load, each lane
// holding h in its low byte and l in its high one.
inline __m128i round16_lanes_sse2(__m128i v) {
  const __m128i h = _mm_and_si128(v, _mm_set1_epi16(0xff));
  const __m128i d = _mm_sub_epi16(_mm_srli_epi16(v, 8), h);
  const __m128i up = _mm_cmpgt_epi16(d, _mm_set1_epi16(128));     // -1 where l - h >= 129
  const __m128i down = _mm_cmplt_epi16(d, _mm_set1_epi16(-128));  // -1 where h - l >= 129
  return _mm_add_epi16(_mm_sub_epi16(h, up), down);
}

void round16_to_8_sse2(uint8_t *dst, const uint8_t *src, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128((const __m128i *)(src + 2 * i));
    const __m128i b = _mm_loadu_si128((const __m128i *)(src + 2 * i + 16));
    _mm_storeu_si128((__m128i *)(dst + i),
                     _mm_packus_epi16(round16_lanes_sse2(a), round16_lanes_sse2(b)));
  }
  if (i < n) scalar_kernels.round16_to_8(dst + i, src + 2 * i, n - i);
}

}  // namespace

void fill_sse2_kernels(kernel_table *t) {
  t->idct_block = idct_block_sse2;
  t->upsample_h2 = upsample_h2_sse2;
  t->upsample_hv2 = upsample_hv2_sse2;
  t->ycbcr_to_rgb = ycbcr_to_rgb_sse2;
  t->clear_block = clear_block_sse2;
  t->block_has_ac = block_has_ac_sse2;
  t->block_fits_idct = block_fits_idct_sse2;
  t->unfilter_row = unfilter_row_sse2;
  t->round16_to_8 = round16_to_8_sse2;
  t->planes_to_rgba = planes_to_rgba_sse2;
}

}  // namespace veki

VEKI_TARGET_END

#endif  // VEKI_X86_KERNELS
