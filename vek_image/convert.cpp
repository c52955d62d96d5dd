// Pixel conversions: component counts, 8-bit and float pixels, 8-bit and 16-bit samples, and the
// end of every load.
#include <cmath>
#include <cstdlib>

#include "vek_image/convert.h"
#include "vek_image/failure.h"
#include "vek_image/vek_image.h"

namespace veki {

namespace {

// The float conversions' settings; only the setter entry points change them.
float float_to_byte_inv_gamma = 1.0f / 2.2f;
// Kept as a reciprocal, so float_to_bytes multiplies for each sample instead of dividing.
float float_to_byte_inv_scale = 1.0f;
// Unlike the two settings above, this one and the scale below are stored just as the setter
// receives them.
float byte_to_float_gamma = 2.2f;
float byte_to_float_scale = 1.0f;

// The loop both float conversions share: x * y pixels of n components into a new block of To, the
// colour components through colour() and the alpha (the last of an even count) through alpha().
// Takes ownership of data; null with "outofmem" when the block cannot be had.
template <typename To, typename From, typename Colour, typename Alpha>
To *convert_samples(From *data, int x, int y, int n, Colour colour, Alpha alpha) {
  size_t count;
  To *out = nullptr;
  // The signs are checked before the casts, since a negative int would turn into a huge size_t.
  // count is read only once size_mul3 has succeeded, and the last test keeps count * sizeof(To)
  // from overflowing. An empty picture still gets one byte, so a null pointer always means
  // failure.
  if (x >= 0 && y >= 0 && n >= 1 && size_mul3((size_t)x, (size_t)y, (size_t)n, &count) &&
      count <= VEKI_MAX_BLOCK / sizeof(To))
    out = (To *)std::malloc(count ? count * sizeof(To) : 1);
  if (out == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  // Odd counts have no alpha: n = 3 gives 3 colours, while n = 4 gives 3 colours and n = 2 gives
  // 1, with the alpha at index colours.
  int colours = (n & 1) ? n : n - 1;
  size_t pixels = (size_t)x * (size_t)y;
  for (size_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < colours; ++k) out[i * n + k] = colour(data[i * n + k]);
    if (colours < n) out[i * n + colours] = alpha(data[i * n + colours]);
  }
  std::free(data);
  return out;
}

// z + 0.5 already added; NaN (from a negative base) stays NaN through the comparisons, so it is
// mapped to 0 first.
unsigned char clamp_to_byte(float z) {
  if (z != z) return 0;
  if (z < 0) z = 0;
  if (z > 255) z = 255;
  // The cast truncates, which rounds to nearest because of the 0.5 already added: an alpha of 0.5
  // arrives as 127.5 + 0.5 = 128 and gives 128. Full intensity arrives as 255.5 and has been
  // clamped to 255 by now.
  return (unsigned char)(int)z;
}

}  // namespace

// Takes ownership of data. The result is data itself when the counts match, otherwise a new block,
// or null on failure; in both latter cases data has been freed, so the caller must go on with the
// returned pointer only.
unsigned char *convert_format(unsigned char *data, int img_n, int req_comp, uint32_t x,
                              uint32_t y) {
  if (req_comp == img_n) return data;
  VEKI_ASSERT(req_comp >= 1 && req_comp <= 4);
  size_t total;
  unsigned char *good = nullptr;
  if (size_mul3((size_t)req_comp, x, y, &total))
    good = (unsigned char *)std::malloc(total ? total : 1);
  if (good == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  size_t pixels = (size_t)x * y;
  const unsigned char *src = data;
  unsigned char *dest = good;
  // One loop per pair; the table of pairs is closed, anything else is our own bug.
  switch (img_n * 8 + req_comp) {
    // The keys cannot collide because req_comp stays below 8: this pair is 10, and RGB to RGBA is
    // 28.
    case 1 * 8 + 2:
      for (size_t i = 0; i < pixels; ++i, src += 1, dest += 2) {
        dest[0] = src[0];
        dest[1] = 255;
      }
      break;
    case 1 * 8 + 3:
      for (size_t i = 0; i < pixels; ++i, src += 1, dest += 3) dest[0] = dest[1] = dest[2] = src[0];
      break;
    case 1 * 8 + 4:
      for (size_t i = 0; i < pixels; ++i, src += 1, dest += 4) {
        dest[0] = dest[1] = dest[2] = src[0];
        dest[3] = 255;
      }
      break;
    case 2 * 8 + 1:
      // Alpha is dropped, not multiplied into the grey; the conversions from four components treat
      // the colours the same way.
      for (size_t i = 0; i < pixels; ++i, src += 2, dest += 1) dest[0] = src[0];
      break;
    case 2 * 8 + 3:
      for (size_t i = 0; i < pixels; ++i, src += 2, dest += 3) dest[0] = dest[1] = dest[2] = src[0];
      break;
    case 2 * 8 + 4:
      for (size_t i = 0; i < pixels; ++i, src += 2, dest += 4) {
        dest[0] = dest[1] = dest[2] = src[0];
        dest[3] = src[1];
      }
      break;
    case 3 * 8 + 1:
      for (size_t i = 0; i < pixels; ++i, src += 3, dest += 1)
        dest[0] = luminance<unsigned char>(src[0], src[1], src[2]);
      break;
    case 3 * 8 + 2:
      for (size_t i = 0; i < pixels; ++i, src += 3, dest += 2) {
        dest[0] = luminance<unsigned char>(src[0], src[1], src[2]);
        dest[1] = 255;
      }
      break;
    case 3 * 8 + 4:
      for (size_t i = 0; i < pixels; ++i, src += 3, dest += 4) {
        dest[0] = src[0];
        dest[1] = src[1];
        dest[2] = src[2];
        dest[3] = 255;
      }
      break;
    case 4 * 8 + 1:
      for (size_t i = 0; i < pixels; ++i, src += 4, dest += 1)
        dest[0] = luminance<unsigned char>(src[0], src[1], src[2]);
      break;
    case 4 * 8 + 2:
      for (size_t i = 0; i < pixels; ++i, src += 4, dest += 2) {
        dest[0] = luminance<unsigned char>(src[0], src[1], src[2]);
        dest[1] = src[3];
      }
      break;
    case 4 * 8 + 3:
      for (size_t i = 0; i < pixels; ++i, src += 4, dest += 3) {
        dest[0] = src[0];
        dest[1] = src[1];
        dest[2] = src[2];
      }
      break;
    default: VEKI_ASSERT(0);
  }
  std::free(data);
  return good;
}

// Alpha is linear and skips both gamma and scale. With the default settings a colour byte of 128
// becomes (128 / 255) ^ 2.2, about 0.22, while an alpha byte of 128 becomes about 0.50.
float *bytes_to_float(unsigned char *data, int x, int y, int n) {
  return convert_samples<float>(
      data, x, y, n,
      [](unsigned char v) {
        float c = v / 255.0f;
        return (float)std::pow((double)c, (double)byte_to_float_gamma) * byte_to_float_scale;
      },
      [](unsigned char v) { return v / 255.0f; });
}

// Undoes bytes_to_float in reverse order: the scale comes off before the gamma. With the defaults
// a colour of 0.5 becomes 0.5 ^ (1 / 2.2), about 0.73, and is stored as 186. A negative colour
// makes pow return NaN, which clamp_to_byte turns into 0.
unsigned char *float_to_bytes(float *data, int x, int y, int n) {
  return convert_samples<unsigned char>(
      data, x, y, n,
      [](float v) {
        return clamp_to_byte((float)std::pow((double)(v * float_to_byte_inv_scale),
                                             (double)float_to_byte_inv_gamma) *
                                 255.0f +
                             0.5f);
      },
      [](float v) { return clamp_to_byte(v * 255.0f + 0.5f); });
}

unsigned short *widen_to_16(unsigned char *data, int n, uint32_t x, uint32_t y) {
  size_t count, total;
  unsigned short *out = nullptr;
  // count is in samples and drives the loop below; total is the same size in bytes, two per
  // sample.
  if (size_mul3((size_t)n, x, y, &count) && size_mul(count, 2, &total))
    out = (unsigned short *)std::malloc(total ? total : 1);
  if (out == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) out[i] = sample_8_to_16(data[i]);
  std::free(data);
  return out;
}

// Same ownership rule as convert_format: data comes back untouched when the counts match and is
// freed in every other case.
unsigned short *convert_format_16(unsigned short *data, int img_n, int req_comp, uint32_t x,
                                  uint32_t y) {
  if (req_comp == img_n) return data;
  VEKI_ASSERT(req_comp >= 1 && req_comp <= 4);
  size_t count, total;
  unsigned short *good = nullptr;
  if (size_mul3((size_t)req_comp, x, y, &count) && size_mul(count, 2, &total))
    good = (unsigned short *)std::malloc(total ? total : 1);
  if (good == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  const size_t pixels = (size_t)x * y;
  const unsigned short *src = data;
  unsigned short *dest = good;
  constexpr unsigned short opaque = 65535;
  // Every pixel as grey or red, green, blue, and alpha; then written in the count asked for.
  for (size_t i = 0; i < pixels; ++i, src += img_n, dest += req_comp) {
    // Alpha starts opaque, so sources with one or three components need no case of their own.
    unsigned r, g, b, a = opaque;
    if (img_n <= 2) {
      r = g = b = src[0];
      if (img_n == 2) a = src[1];
    } else {
      r = src[0];
      g = src[1];
      b = src[2];
      if (img_n == 4) a = src[3];
    }
    switch (req_comp) {
      // A grey source is copied directly; only colour sources go through luminance().
      case 1: dest[0] = img_n <= 2 ? (unsigned short)r : luminance<unsigned short>(r, g, b); break;
      case 2:
        dest[0] = img_n <= 2 ? (unsigned short)r : luminance<unsigned short>(r, g, b);
        dest[1] = (unsigned short)a;
        break;
      case 3:
      case 4:
        dest[0] = (unsigned short)r;
        dest[1] = (unsigned short)g;
        dest[2] = (unsigned short)b;
        // With three components dest[3] already belongs to the next pixel, and after the last
        // pixel it lies outside the block.
        if (req_comp == 4) dest[3] = (unsigned short)a;
        break;
    }
  }
  std::free(data);
  return good;
}

// 0 is accepted because finish_load takes it as "keep the decoder's count"; values outside 0 to 4
// would otherwise reach the assertions in the converters.
int check_req_comp(int req_comp) {
  if (req_comp >= 0 && req_comp <= 4) return 1;
  return set_failure(VEKI_FAIL_BAD_REQ_COMP);
}

void report_size(uint32_t w, uint32_t h, int reported, int *x, int *y, int *comp) {
  *x = (int)w;
  *y = (int)h;
  // comp may be null, but x and y are written unconditionally.
  if (comp) *comp = reported;
}

// have is the count the block really holds, reported the count the caller is told. For a 24-bit
// BMP with req_comp 4, bmp_load passes have = 4 and reported = 3: nothing is converted, and comp
// still describes the file.
unsigned char *finish_load(unsigned char *data, int have, int req_comp, uint32_t w, uint32_t h,
                           int reported, int *x, int *y, int *comp) {
  if (data == nullptr) return nullptr;
  if (req_comp && req_comp != have) {
    data = convert_format(data, have, req_comp, w, h);
    if (data == nullptr) return nullptr;
  }
  // Comes after the conversion, so a failed load leaves x, y and comp as they were.
  report_size(w, h, reported, x, y, comp);
  return data;
}

}  // namespace veki

extern "C" {

// Stores the reciprocal, so gamma must not be 0. The setting applies to every later float_to_bytes
// call in the process.
void veki_set_float_to_byte_gamma(float gamma) { veki::float_to_byte_inv_gamma = 1.0f / gamma; }
void veki_set_float_to_byte_scale(float scale) { veki::float_to_byte_inv_scale = 1.0f / scale; }
void veki_set_byte_to_float_gamma(float gamma) { veki::byte_to_float_gamma = gamma; }
void veki_set_byte_to_float_scale(float scale) { veki::byte_to_float_scale = scale; }

}  // extern "C"
