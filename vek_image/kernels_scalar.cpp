// Every kernel in plain C++: the definition of each kernel's result, the whole table when the
// library is built without SIMD, and the fallback an instruction-set file calls for the cases it
// does not speed up.
#include <cstring>

#include "vek_image/convert.h"
#include "vek_image/kernels.h"

namespace veki {

namespace {

// ---- JPEG inverse transform ---------------------------------------------------------------------
// Separable integer transform in 12-bit fixed point: columns, then rows with the rounding and the
// level shift of 128 folded into one constant. T is int for inputs within IDCT_SAFE_INPUT and
// long long otherwise, where corrupt coefficients would overflow 32 bits; both give the exact sums.
constexpr int fix12(double x) { return (int)(x * 4096 + 0.5); }

template <typename T>
inline void idct_1d(T s0, T s1, T s2, T s3, T s4, T s5, T s6, T s7, T bias, T out[8]) {
  T p2 = s2, p3 = s6;
  T p1 = (p2 + p3) * fix12(0.5411961f);
  T t2 = p1 + p3 * fix12(-1.847759065f);
  T t3 = p1 + p2 * fix12(0.765366865f);
  T t0 = ((s0 + s4) * 4096) + bias;
  T t1 = ((s0 - s4) * 4096) + bias;
  T x0 = t0 + t3, x3 = t0 - t3, x1 = t1 + t2, x2 = t1 - t2;
  T a = s7, b = s5, c = s3, dd = s1;
  T p5 = (a + c + b + dd) * fix12(1.175875602f);
  T q1 = p5 + (a + dd) * fix12(-0.899976223f);
  T q2 = p5 + (b + c) * fix12(-2.562915447f);
  T q3 = (a + c) * fix12(-1.961570560f);
  T q4 = (b + dd) * fix12(-0.390180644f);
  T u3 = dd * fix12(1.501321110f) + q1 + q4;
  T u2 = c * fix12(3.072711026f) + q2 + q3;
  T u1 = b * fix12(2.053119869f) + q2 + q4;
  T u0 = a * fix12(0.298631336f) + q1 + q3;
  out[0] = x0 + u3;
  out[1] = x1 + u2;
  out[2] = x2 + u1;
  out[3] = x3 + u0;
  out[4] = x3 - u0;
  out[5] = x2 - u1;
  out[6] = x1 - u2;
  out[7] = x0 - u3;
}

inline uint8_t clamp255(long long v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

template <typename T, typename Q>
void idct_scalar(uint8_t *out, int stride, const int16_t *data, const Q *q) {
  T tmp[64];
  for (int i = 0; i < 8; ++i) {
    const int16_t *d = data + i;
    const Q *qq = q + i;
    if (d[8] == 0 && d[16] == 0 && d[24] == 0 && d[32] == 0 && d[40] == 0 && d[48] == 0 &&
        d[56] == 0) {
      // The full transform of such a column gives exactly this.
      T dc = (T)d[0] * qq[0] * 4;
      for (int k = 0; k < 8; ++k) tmp[k * 8 + i] = dc;
      continue;
    }
    T r[8];
    idct_1d<T>((T)d[0] * qq[0], (T)d[8] * qq[8], (T)d[16] * qq[16], (T)d[24] * qq[24],
               (T)d[32] * qq[32], (T)d[40] * qq[40], (T)d[48] * qq[48], (T)d[56] * qq[56], 512, r);
    for (int k = 0; k < 8; ++k) tmp[k * 8 + i] = r[k] >> 10;
  }
  for (int i = 0; i < 8; ++i, out += stride) {
    const T *t = tmp + i * 8;
    T r[8];
    idct_1d<T>(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], 65536 + (128 << 17), r);
    for (int k = 0; k < 8; ++k) out[k] = clamp255(r[k] >> 17);
  }
}

void idct_block(uint8_t *out, int stride, const int16_t coeffs[64], const int16_t quant[64]) {
  idct_scalar<int, int16_t>(out, stride, coeffs, quant);
}

// ---- JPEG block checks --------------------------------------------------------------------------

void clear_block(int16_t coeffs[64]) { std::memset(coeffs, 0, 64 * sizeof(coeffs[0])); }

int block_has_ac(const int16_t coeffs[64]) {
  for (int i = 1; i < 64; ++i)
    if (coeffs[i]) return 1;
  return 0;
}

int block_fits_idct(const int16_t coeffs[64], const int16_t quant[64]) {
  for (int i = 0; i < 64; ++i) {
    int m = coeffs[i] * quant[i];  // within 32 bits: 32768 x 32767 < 2^31
    if (m > IDCT_SAFE_INPUT || m < -IDCT_SAFE_INPUT) return 0;
  }
  return 1;
}

// ---- JPEG upsampling and colour -----------------------------------------------------------------

void upsample_h2(uint8_t *out, const uint8_t *in, int w) {
  if (w == 1) {
    out[0] = out[1] = in[0];
    return;
  }
  out[0] = in[0];
  out[1] = (uint8_t)((3 * in[0] + in[1] + 2) >> 2);
  for (int i = 1; i < w - 1; ++i) {
    int n = 3 * in[i] + 2;
    out[2 * i] = (uint8_t)((n + in[i - 1]) >> 2);
    out[2 * i + 1] = (uint8_t)((n + in[i + 1]) >> 2);
  }
  // The nearest sample weighs 3 here as in every other pair.
  out[2 * w - 2] = (uint8_t)((3 * in[w - 1] + in[w - 2] + 2) >> 2);
  out[2 * w - 1] = in[w - 1];
}

void upsample_v2(uint8_t *out, const uint8_t *near, const uint8_t *far, int w) {
  for (int i = 0; i < w; ++i) out[i] = (uint8_t)((3 * near[i] + far[i] + 2) >> 2);
}

void upsample_hv2(uint8_t *out, const uint8_t *near, const uint8_t *far, int w) {
  if (w == 1) {
    out[0] = out[1] = (uint8_t)((3 * near[0] + far[0] + 2) >> 2);
    return;
  }
  int t1 = 3 * near[0] + far[0];
  out[0] = (uint8_t)((t1 + 2) >> 2);
  for (int i = 1; i < w; ++i) {
    int t0 = t1;
    t1 = 3 * near[i] + far[i];
    out[i * 2 - 1] = (uint8_t)((3 * t0 + t1 + 8) >> 4);
    out[i * 2] = (uint8_t)((3 * t1 + t0 + 8) >> 4);
  }
  out[w * 2 - 1] = (uint8_t)((t1 + 2) >> 2);
}

inline uint8_t clamp_byte(int v) { return (uint8_t)((unsigned)v > 255 ? (v < 0 ? 0 : 255) : v); }

void ycbcr_to_rgb(uint8_t *out, const uint8_t *y, const uint8_t *pcb, const uint8_t *pcr, int count,
                  int step) {
  for (int i = 0; i < count; ++i) {
    int yf = (y[i] << 16) + 32768;
    int cr = pcr[i] - 128, cb = pcb[i] - 128;
    uint8_t *o = out + i * step;
    o[0] = clamp_byte((yf + cr * 91881) >> 16);
    o[1] = clamp_byte((yf - cr * 46802 - cb * 22554) >> 16);
    o[2] = clamp_byte((yf + cb * 116130) >> 16);
    if (step == 4) o[3] = 255;
  }
}

// ---- PNG unfiltering ----------------------------------------------------------------------------

// Without branches: on photographs the nearest of a, b and c changes from byte to byte, so
// branches would be mispredicted about as often as not.
inline uint8_t paeth(int a, int b, int c) {
  int pa = b - c;  // |p - a| with p = a + b - c
  int pb = a - c;  // |p - b|
  int pc = pa + pb;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  // Ties go to a, then b: start from c, take b where pb is smallest, then a where pa is.
  const int take_b = -(int)(pb <= pc);
  int pred = c ^ ((b ^ c) & take_b);
  const int take_a = -(int)((pa <= pb) & (pa <= pc));
  pred ^= (a ^ pred) & take_a;
  return (uint8_t)pred;
}

// BPP is the pixel size for the common sizes, so the inner loops unroll; 0 takes it from bpp.
// Every loop reads raw[i] before writing cur[i] (the in-place contract), and none is memmove
// because raw may overlap cur.
template <int BPP>
void unfilter_bytes(int bpp, row_filter filter, uint8_t *cur, const uint8_t *prior,
                    const uint8_t *raw, size_t n) {
  const size_t b = BPP ? (size_t)BPP : (size_t)bpp;
  switch (filter) {
    case F_NONE: std::memmove(cur, raw, n); break;
    case F_SUB:
      for (size_t k = 0; k < b; ++k) cur[k] = raw[k];
      for (size_t i = b; i < n; i += b)
        for (size_t k = 0; k < b; ++k) cur[i + k] = (uint8_t)(raw[i + k] + cur[i + k - b]);
      break;
    case F_UP:
      for (size_t i = 0; i < n; ++i) cur[i] = (uint8_t)(raw[i] + prior[i]);
      break;
    case F_AVG:
      for (size_t k = 0; k < b; ++k) cur[k] = (uint8_t)(raw[k] + (prior[k] >> 1));
      for (size_t i = b; i < n; i += b)
        for (size_t k = 0; k < b; ++k)
          cur[i + k] = (uint8_t)(raw[i + k] + ((prior[i + k] + cur[i + k - b]) >> 1));
      break;
    case F_PAETH:
      for (size_t k = 0; k < b; ++k) cur[k] = (uint8_t)(raw[k] + prior[k]);
      for (size_t i = b; i < n; i += b)
        for (size_t k = 0; k < b; ++k)
          cur[i + k] =
              (uint8_t)(raw[i + k] + paeth(cur[i + k - b], prior[i + k], prior[i + k - b]));
      break;
    case F_AVG_FIRST:
      for (size_t k = 0; k < b; ++k) cur[k] = raw[k];
      for (size_t i = b; i < n; i += b)
        for (size_t k = 0; k < b; ++k) cur[i + k] = (uint8_t)(raw[i + k] + (cur[i + k - b] >> 1));
      break;
  }
}

void unfilter_row(int bpp, row_filter filter, uint8_t *cur, const uint8_t *prior,
                  const uint8_t *raw, size_t n) {
  switch (bpp) {
    case 1: unfilter_bytes<1>(bpp, filter, cur, prior, raw, n); break;
    case 2: unfilter_bytes<2>(bpp, filter, cur, prior, raw, n); break;
    case 3: unfilter_bytes<3>(bpp, filter, cur, prior, raw, n); break;
    case 4: unfilter_bytes<4>(bpp, filter, cur, prior, raw, n); break;
    case 6: unfilter_bytes<6>(bpp, filter, cur, prior, raw, n); break;
    case 8: unfilter_bytes<8>(bpp, filter, cur, prior, raw, n); break;
    default: unfilter_bytes<0>(bpp, filter, cur, prior, raw, n); break;
  }
}

void round16_to_8(uint8_t *dst, const uint8_t *src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = (unsigned)src[2 * i] << 8 | src[2 * i + 1];
    dst[i] = sample_16_to_8(v);
  }
}

// ---- Row copies ---------------------------------------------------------------------------------

void copy_bgr_to_rgb(uint8_t *dst, const uint8_t *src, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    dst[i * 3] = src[i * 3 + 2];
    dst[i * 3 + 1] = src[i * 3 + 1];
    dst[i * 3 + 2] = src[i * 3];
  }
}

void copy_bgra_to_rgba(uint8_t *dst, const uint8_t *src, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    dst[i * 4] = src[i * 4 + 2];
    dst[i * 4 + 1] = src[i * 4 + 1];
    dst[i * 4 + 2] = src[i * 4];
    dst[i * 4 + 3] = src[i * 4 + 3];
  }
}

void copy_planes_to_rgba(uint8_t *dst, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                         const uint8_t *a, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    dst[i * 4] = r[i];
    dst[i * 4 + 1] = g[i];
    dst[i * 4 + 2] = b[i];
    dst[i * 4 + 3] = a ? a[i] : 255;
  }
}

}  // namespace

void idct_block_wide(uint8_t *out, int stride, const int16_t coeffs[64], const uint16_t quant[64]) {
  idct_scalar<long long, uint16_t>(out, stride, coeffs, quant);
}

const kernel_table scalar_kernels = {
    .idct_block = idct_block,
    .upsample_h2 = upsample_h2,
    .upsample_v2 = upsample_v2,
    .upsample_hv2 = upsample_hv2,
    .ycbcr_to_rgb = ycbcr_to_rgb,
    .clear_block = clear_block,
    .block_has_ac = block_has_ac,
    .block_fits_idct = block_fits_idct,
    .unfilter_row = unfilter_row,
    .round16_to_8 = round16_to_8,
    .bgr_to_rgb = copy_bgr_to_rgb,
    .bgra_to_rgba = copy_bgra_to_rgba,
    .planes_to_rgba = copy_planes_to_rgba,
};

}  // namespace veki
