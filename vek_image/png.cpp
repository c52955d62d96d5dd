// PNG decoder: every colour type at every bit depth the format allows, plain or Adam7-interlaced,
// tRNS transparency and the CgBI variant (raw deflate data, blue-first pixels). 8-bit loads bring
// every sample to 8 bits (16-bit ones rounded, fewer bits scaled up); the 16-bit load keeps 16.
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"
#include "vek_image/inflate.h"
#include "vek_image/kernels.h"
#include "vek_image/png_internal.h"

namespace veki {

namespace {

// How far parse_png_chunks goes.
enum scan_mode { SCAN_LOAD = 0, SCAN_TYPE = 1, SCAN_HEADER = 2 };

// One load's state: the three working blocks (png_load frees what is left of them on every path)
// and what the chunks before the image data said.
struct png_decoder {
  veki_context *context;
  unsigned char *compressed;  // gathered IDAT contents
  unsigned char *inflated;    // filtered rows
  unsigned char *pixels;      // unfiltered image, later the palette-expanded one
  png_header header;
  bool seen_header;
  bool cgbi;         // a CgBI chunk came while the conversion flag was set
  bool keep16;       // the 16-bit load: 16-bit samples stay 16 bits
  bool wide;         // the pixels hold 16-bit samples
  int pal_comp;      // 0 for non-palette pictures; 3, or 4 once tRNS gave alpha values
  uint32_t pal_len;  // entries PLTE delivered
  bool has_key;
  uint16_t key[3];              // colour key samples at the file's depth
  uint32_t gathered, capacity;  // compressed bytes and the room for them
  unsigned char palette[256 * 4];
};

constexpr uint32_t chunk_type(char a, char b, char c, char d) {
  return ((uint32_t)(unsigned char)a << 24) | ((uint32_t)(unsigned char)b << 16) |
         ((uint32_t)(unsigned char)c << 8) | (uint32_t)(unsigned char)d;
}

// The gathered compressed data goes to inflate as a signed 32-bit length.
constexpr uint32_t PNG_MAX_COMPRESSED = 0x7fffffffu;

const unsigned char png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The filter each file filter type becomes on the first row of an image or pass (kernels.h).
const row_filter first_row_filter[5] = {F_NONE, F_SUB, F_NONE, F_AVG_FIRST, F_SUB};

// Unfilters x by y pixels of s->img_n components from data into a new block of out_n components
// per pixel (out_n is img_n, or img_n + 1 with an opaque alpha added). The block replaces
// a->pixels. When x and y are the image's own size the data must fit exactly; a smaller interlace
// pass needs at least its own rows.
int create_png_image_raw(png_decoder *a, const unsigned char *data, size_t data_len, int out_n,
                         uint32_t x, uint32_t y) {
  veki_context *s = a->context;
  const int img_n = s->img_n;
  VEKI_ASSERT(out_n == s->img_n || out_n == s->img_n + 1);
  const size_t row_bytes = (size_t)x * (size_t)img_n;  // at most 2^26 by the IHDR limits
  const size_t out_row = (size_t)x * (size_t)out_n;
  size_t needed, total;
  if (!size_mul(row_bytes + 1, y, &needed)) return set_failure(VEKI_FAIL_TOO_LARGE);
  // The data is checked before the block is allocated, so bogus headers cost no memory.
  if (x == s->img_w && y == s->img_h) {
    if (data_len != needed) return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
  } else if (data_len < needed) {
    return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
  }
  if (!size_mul(out_row, y, &total)) return set_failure(VEKI_FAIL_OUTOFMEM);
  unsigned char *out = (unsigned char *)malloc_large(total ? total : 1);
  if (out == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);

  // With an added alpha channel the rows are unfiltered in the file's layout into two scratch rows
  // and then widened; the filters only ever see the file's bytes, so the result is the same.
  unsigned char *scratch = nullptr;
  if (out_n != img_n) {
    scratch = (unsigned char *)std::malloc(row_bytes * 2);
    if (scratch == nullptr) {
      std::free(out);
      return set_failure(VEKI_FAIL_OUTOFMEM);
    }
  }

  for (uint32_t j = 0; j < y; ++j) {
    const unsigned char *raw = data + (size_t)j * (row_bytes + 1);
    int filter = raw[0];
    ++raw;
    if (filter > 4) {
      std::free(scratch);
      std::free(out);
      return set_failure(VEKI_FAIL_INVALID_FILTER);
    }
    row_filter f = j == 0 ? first_row_filter[filter] : (row_filter)filter;
    if (scratch == nullptr) {
      unsigned char *cur = out + (size_t)j * out_row;
      kernels().unfilter_row(img_n, f, cur, j ? cur - out_row : nullptr, raw, row_bytes);
    } else {
      unsigned char *cur = scratch + (j & 1) * row_bytes;
      const unsigned char *prior = scratch + ((j & 1) ^ 1) * row_bytes;
      kernels().unfilter_row(img_n, f, cur, prior, raw, row_bytes);
      unsigned char *dest = out + (size_t)j * out_row;
      if (img_n == 1) {
        for (uint32_t i = 0; i < x; ++i, dest += 2) {
          dest[0] = cur[i];
          dest[1] = 255;
        }
      } else {
        const unsigned char *src = cur;
        for (uint32_t i = 0; i < x; ++i, src += img_n, dest += out_n) {
          for (int k = 0; k < img_n; ++k) dest[k] = src[k];
          dest[img_n] = 255;
        }
      }
    }
  }
  std::free(scratch);
  std::free(a->pixels);
  a->pixels = out;
  return 1;
}

// Plain image, output count equal to the file's: unfilters a->inflated in place and hands it over
// as a->pixels. Row j is written j + 1 bytes before where its filtered bytes lie (each filtered
// row carries one filter byte more), so going forward every byte is read before anything
// overwrites it (the unfilter kernel's in-place contract), and the row above is already final.
// This spares a second image-sized block and the pages it would touch.
int unfilter_in_place(png_decoder *a, size_t data_len) {
  veki_context *s = a->context;
  const int img_n = s->img_n;
  const uint32_t x = s->img_w, y = s->img_h;
  const size_t row_bytes = (size_t)x * (size_t)img_n;
  size_t needed;
  if (!size_mul(row_bytes + 1, y, &needed)) return set_failure(VEKI_FAIL_TOO_LARGE);
  if (data_len != needed) return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
  unsigned char *block = a->inflated;
  for (uint32_t j = 0; j < y; ++j) {
    const unsigned char *raw = block + (size_t)j * (row_bytes + 1);
    int filter = raw[0];
    ++raw;
    if (filter > 4) return set_failure(VEKI_FAIL_INVALID_FILTER);
    row_filter f = j == 0 ? first_row_filter[filter] : (row_filter)filter;
    unsigned char *cur = block + (size_t)j * row_bytes;
    kernels().unfilter_row(img_n, f, cur, j ? cur - row_bytes : nullptr, raw, row_bytes);
  }
  // The block may be larger than the pixels; give the rest back when the allocator can.
  size_t total = row_bytes * y;
  unsigned char *shrunk = (unsigned char *)std::realloc(block, total ? total : 1);
  std::free(a->pixels);
  a->pixels = shrunk ? shrunk : block;
  a->inflated = nullptr;
  return 1;
}

// Adam7: pass origins and spacings.
const int adam7_x0[7] = {0, 4, 0, 2, 0, 1, 0};
const int adam7_y0[7] = {0, 0, 4, 0, 2, 0, 1};
const int adam7_dx[7] = {8, 8, 4, 4, 2, 2, 1};
const int adam7_dy[7] = {8, 8, 8, 4, 4, 2, 2};

// Places one unfiltered pass row of `count` pixels (N bytes each in the file, OUT_N in the image:
// OUT_N is N or N + 1 with an opaque alpha added) at every dx-th pixel of an image row.
template <int N, int OUT_N>
void scatter_pass_row(unsigned char *dest, const unsigned char *src, uint32_t count, size_t step) {
  for (uint32_t i = 0; i < count; ++i, src += N, dest += step) {
    std::memcpy(dest, src, N);
    if (OUT_N != N) dest[N] = 255;
  }
}

void scatter_pass_row_any(int img_n, int out_n, unsigned char *dest, const unsigned char *src,
                          uint32_t count, int dx) {
  const size_t step = (size_t)dx * (size_t)out_n;
  const bool widen = out_n != img_n;
  switch (img_n) {
    case 1:
      widen ? scatter_pass_row<1, 2>(dest, src, count, step)
            : scatter_pass_row<1, 1>(dest, src, count, step);
      break;
    case 2: scatter_pass_row<2, 2>(dest, src, count, step); break;
    case 3:
      widen ? scatter_pass_row<3, 4>(dest, src, count, step)
            : scatter_pass_row<3, 3>(dest, src, count, step);
      break;
    default: scatter_pass_row<4, 4>(dest, src, count, step); break;
  }
}

// Unfilters the rows of one pass through two scratch rows and scatters each into `image`, rows of
// width * out_n bytes. The data holds at least the pass's filtered rows.
int scatter_pass(const png_decoder *a, int p, uint32_t pw, uint32_t ph, const unsigned char *data,
                 unsigned char *scratch, unsigned char *image, int out_n) {
  const veki_context *s = a->context;
  const int img_n = s->img_n;
  const size_t row_bytes = (size_t)pw * (size_t)img_n;
  const size_t image_row = (size_t)s->img_w * (size_t)out_n;
  for (uint32_t j = 0; j < ph; ++j) {
    const unsigned char *raw = data + (size_t)j * (row_bytes + 1);
    const int filter = raw[0];
    if (filter > 4) return set_failure(VEKI_FAIL_INVALID_FILTER);
    unsigned char *cur = scratch + (j & 1) * row_bytes;
    const unsigned char *prior = scratch + ((j & 1) ^ 1) * row_bytes;
    kernels().unfilter_row(img_n, j == 0 ? first_row_filter[filter] : (row_filter)filter, cur,
                           prior, raw + 1, row_bytes);
    unsigned char *dest =
        image + ((size_t)j * adam7_dy[p] + adam7_y0[p]) * image_row + (size_t)adam7_x0[p] * out_n;
    scatter_pass_row_any(img_n, out_n, dest, cur, pw, adam7_dx[p]);
  }
  return 1;
}

// Adam7. No pass is ever a separate image: each pass row is unfiltered into a scratch row and
// scattered straight into the picture.
//
// When the picture has the file's component count it is built inside the inflated block itself,
// which is larger than the picture by the passes' filter bytes. The last pass holds the odd rows
// whole, after the six others' data: those six go aside first (into the spent compressed block
// when it is large enough, so no fresh memory is touched), then the last pass is unfiltered in
// place, each row moving forward to its odd row (it always lands before its own data and after
// the rows already done, since the six passes before it hold the even rows' bytes), and finally
// the six passes aside are scattered into the even rows.
int deinterlace_png(png_decoder *a, size_t data_len, int out_n, size_t compressed_capacity) {
  veki_context *s = a->context;
  const uint32_t width = s->img_w, height = s->img_h;
  const int img_n = s->img_n;
  uint32_t pass_w[7], pass_h[7];
  size_t pass_bytes[7];
  size_t all_passes = 0, widest = 0;
  for (int p = 0; p < 7; ++p) {
    pass_w[p] = (uint32_t)(((uint64_t)width - adam7_x0[p] + adam7_dx[p] - 1) / adam7_dx[p]);
    pass_h[p] = (uint32_t)(((uint64_t)height - adam7_y0[p] + adam7_dy[p] - 1) / adam7_dy[p]);
    pass_bytes[p] = 0;
    if (pass_w[p] && pass_h[p]) {
      pass_bytes[p] = ((size_t)pass_w[p] * (size_t)img_n + 1) * pass_h[p];
      const size_t row = (size_t)pass_w[p] * (size_t)img_n;
      if (row > widest) widest = row;
    }
    all_passes += pass_bytes[p];
  }
  // Every pass needs at least its own rows; checked up front so short data costs no allocation.
  if (data_len < all_passes) return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
  // A pass as large as the whole picture (a 1 x 1 picture's first pass) must fit its data exactly,
  // as a plain picture does.
  for (int p = 0; p < 7; ++p) {
    if (pass_w[p] == width && pass_h[p] == height) {
      size_t before = 0;
      for (int q = 0; q < p; ++q) before += pass_bytes[q];
      if (data_len - before != pass_bytes[p]) return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
    }
  }
  size_t total;
  if (!size_mul3(width, height, (size_t)out_n, &total)) return set_failure(VEKI_FAIL_OUTOFMEM);
  unsigned char *scratch = (unsigned char *)std::malloc(widest * 2);
  if (scratch == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);

  const unsigned char *data = a->inflated;
  if (out_n != img_n) {
    unsigned char *image = (unsigned char *)malloc_large(total);
    if (image == nullptr) {
      std::free(scratch);
      return set_failure(VEKI_FAIL_OUTOFMEM);
    }
    for (int p = 0; p < 7; ++p) {
      if (pass_bytes[p] == 0) continue;
      if (!scatter_pass(a, p, pass_w[p], pass_h[p], data, scratch, image, out_n)) {
        std::free(scratch);
        std::free(image);
        return 0;
      }
      data += pass_bytes[p];
    }
    std::free(scratch);
    std::free(a->pixels);
    a->pixels = image;
    return 1;
  }

  const size_t first_six = all_passes - pass_bytes[6];
  unsigned char *aside;
  if (a->compressed != nullptr && compressed_capacity >= first_six) {
    aside = a->compressed;
  } else {
    std::free(a->compressed);
    a->compressed = nullptr;
    aside = (unsigned char *)malloc_large(first_six);
    if (aside == nullptr) {
      std::free(scratch);
      return set_failure(VEKI_FAIL_OUTOFMEM);
    }
    a->compressed = aside;
  }
  std::memcpy(aside, data, first_six);

  unsigned char *block = a->inflated;
  const size_t row_bytes = (size_t)width * (size_t)img_n;
  int ok = 1;
  for (uint32_t k = 0; ok && k < pass_h[6]; ++k) {
    const unsigned char *raw = block + first_six + (size_t)k * (row_bytes + 1);
    const int filter = raw[0];
    if (filter > 4) {
      ok = set_failure(VEKI_FAIL_INVALID_FILTER);
      break;
    }
    unsigned char *cur = block + (2 * (size_t)k + 1) * row_bytes;
    kernels().unfilter_row(img_n, k == 0 ? first_row_filter[filter] : (row_filter)filter, cur,
                           k ? cur - 2 * row_bytes : nullptr, raw + 1, row_bytes);
  }
  const unsigned char *pass_data = aside;
  for (int p = 0; ok && p < 6; ++p) {
    if (pass_bytes[p] == 0) continue;
    ok = scatter_pass(a, p, pass_w[p], pass_h[p], pass_data, scratch, block, out_n);
    pass_data += pass_bytes[p];
  }
  std::free(scratch);
  if (!ok) return 0;
  // The block may be larger than the picture; give the rest back when the allocator can.
  unsigned char *shrunk = (unsigned char *)std::realloc(block, total);
  std::free(a->pixels);
  a->pixels = shrunk ? shrunk : block;
  a->inflated = nullptr;
  return 1;
}

// 8-bit pictures with a colour key (its samples' low bytes).
void compute_transparency(png_decoder *a, int out_n) {
  veki_context *s = a->context;
  size_t count = (size_t)s->img_w * s->img_h;
  unsigned char *p = a->pixels;
  unsigned char key[3];
  for (int k = 0; k < 3; ++k) key[k] = (unsigned char)a->key[k];
  VEKI_ASSERT(out_n == 2 || out_n == 4);
  if (out_n == 2) {
    for (size_t i = 0; i < count; ++i, p += 2) p[1] = p[0] == key[0] ? 0 : 255;
  } else {
    for (size_t i = 0; i < count; ++i, p += 4)
      if (p[0] == key[0] && p[1] == key[1] && p[2] == key[2]) p[3] = 0;
  }
}

// Output samples: one byte, or two in native order for the 16-bit load.
template <typename T>
inline unsigned sample_at(const unsigned char *p) {
  if (sizeof(T) == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
template <typename T>
inline void put_sample(unsigned char *p, unsigned v) {
  if (sizeof(T) == 1) {
    *p = (unsigned char)v;
  } else {
    const uint16_t w = (uint16_t)v;
    std::memcpy(p, &w, 2);
  }
}
template <typename T>
constexpr unsigned sample_max = sizeof(T) == 1 ? 255u : 65535u;

// Blue-first pixels to red-first, dividing by alpha when the unpremultiply flag is set (the low
// bits of the quotient are kept, as a byte or a 16-bit sample holds them).
template <typename T>
void de_iphone(png_decoder *a) {
  veki_context *s = a->context;
  const size_t count = (size_t)s->img_w * s->img_h;
  const size_t size = sizeof(T);
  unsigned char *p = a->pixels;
  if (s->img_out_n == 3) {
    for (size_t i = 0; i < count; ++i, p += 3 * size) {
      const unsigned t = sample_at<T>(p);
      put_sample<T>(p, sample_at<T>(p + 2 * size));
      put_sample<T>(p + 2 * size, t);
    }
    return;
  }
  VEKI_ASSERT(s->img_out_n == 4);
  const bool unpremultiply = png_unpremultiply_flag != 0;
  for (size_t i = 0; i < count; ++i, p += 4 * size) {
    const unsigned alpha = sample_at<T>(p + 3 * size);
    const unsigned red = sample_at<T>(p + 2 * size), blue = sample_at<T>(p);
    if (unpremultiply && alpha) {
      put_sample<T>(p, red * sample_max<T> / alpha);
      put_sample<T>(p + size, sample_at<T>(p + size) * sample_max<T> / alpha);
      put_sample<T>(p + 2 * size, blue * sample_max<T> / alpha);
    } else {
      put_sample<T>(p, red);
      put_sample<T>(p + 2 * size, blue);
    }
  }
}

int apply_palette(png_decoder *a, int count) {
  veki_context *s = a->context;
  size_t pixels = (size_t)s->img_w * s->img_h, total;
  if (!size_mul(pixels, (size_t)count, &total)) return set_failure(VEKI_FAIL_OUTOFMEM);
  unsigned char *out = (unsigned char *)malloc_large(total ? total : 1);
  if (out == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  const unsigned char *index = a->pixels;
  const unsigned char *palette = a->palette;
  unsigned char *dest = out;
  if (count == 3) {
    for (size_t i = 0; i < pixels; ++i, dest += 3) std::memcpy(dest, palette + index[i] * 4, 3);
  } else {
    for (size_t i = 0; i < pixels; ++i, dest += 4) std::memcpy(dest, palette + index[i] * 4, 4);
  }
  std::free(a->pixels);
  a->pixels = out;
  return 1;
}

// ---- Row by row --------------------------------------------------------------------------------
// Pictures of 1, 2, 4 or 16 bits per sample, and palette pictures, are unfiltered a row at a time
// into scratch rows, and each row goes straight into its output pixels: unpacked, scaled, looked
// up in the palette, keyed and (for the 8-bit load of 16-bit samples) rounded in the same pass.
struct row_layout {
  int depth;     // 1, 2, 4 or 16; 8 for palette pictures
  int channels;  // samples per pixel in the file (1 for palette indices)
  int out_n;     // output components
  bool has_key;
  uint16_t key[4];               // colour key at the file's depth (grey or RGB; never 4 samples)
  const unsigned char *palette;  // palette pictures: 4 bytes per entry; null otherwise
};

// Writes `count` pixels of one unfiltered row, `step` bytes apart.
using row_emitter = void (*)(const row_layout &, const unsigned char *row, uint32_t count,
                             unsigned char *dest, size_t step);

// The sample of pixel i in a row of D-bit samples, the first in the high bits of its byte.
template <int D>
inline unsigned packed_sample(const unsigned char *row, uint32_t i) {
  return (row[(size_t)i * D / 8] >> (8 - D - (i * D) % 8)) & ((1u << D) - 1);
}

// Grey of 1, 2 or 4 bits, scaled so the largest value is the output's largest (255 / (2^D - 1)
// and 65535 / (2^D - 1) are whole numbers), with alpha from the key when there is room for it.
template <int D, typename T>
void emit_low_grey(const row_layout &f, const unsigned char *row, uint32_t count,
                   unsigned char *dest, size_t step) {
  constexpr unsigned scale = sample_max<T> / ((1u << D) - 1);
  const unsigned key = f.has_key ? f.key[0] : ~0u;  // ~0: no sample matches
  if (f.out_n == 1) {
    for (uint32_t i = 0; i < count; ++i, dest += step)
      put_sample<T>(dest, packed_sample<D>(row, i) * scale);
    return;
  }
  for (uint32_t i = 0; i < count; ++i, dest += step) {
    const unsigned v = packed_sample<D>(row, i);
    put_sample<T>(dest, v * scale);
    put_sample<T>(dest + sizeof(T), v == key ? 0 : sample_max<T>);
  }
}

// Palette indices of 1, 2, 4 or 8 bits, looked up into out_n (3 or 4) components.
template <int D, typename T>
void emit_palette(const row_layout &f, const unsigned char *row, uint32_t count,
                  unsigned char *dest, size_t step) {
  const unsigned char *palette = f.palette;
  if (sizeof(T) == 2) {
    for (uint32_t i = 0; i < count; ++i, dest += step) {
      const unsigned char *e = palette + packed_sample<D>(row, i) * 4;
      for (int k = 0; k < f.out_n; ++k) put_sample<T>(dest + 2 * k, png_sample_to_16(e[k]));
    }
  } else if (f.out_n == 3 && step == 3 && count > 0) {
    // Whole entries, four bytes at a time: each store's last byte is overwritten by the next
    // pixel's, and only the row's last pixel, whose next byte may not be ours, takes three.
    for (uint32_t i = 0; i + 1 < count; ++i, dest += 3)
      std::memcpy(dest, palette + packed_sample<D>(row, i) * 4, 4);
    std::memcpy(dest, palette + packed_sample<D>(row, count - 1) * 4, 3);
  } else if (f.out_n == 3) {
    for (uint32_t i = 0; i < count; ++i, dest += step)
      std::memcpy(dest, palette + packed_sample<D>(row, i) * 4, 3);
  } else {
    for (uint32_t i = 0; i < count; ++i, dest += step)
      std::memcpy(dest, palette + packed_sample<D>(row, i) * 4, 4);
  }
}

// N samples of 16 bits (most significant byte first), rounded to 8 bits or kept; a pixel whose
// every sample equals the key's gets alpha 0 when the output has a component more than the file.
template <int N, typename T>
void emit_16(const row_layout &f, const unsigned char *row, uint32_t count, unsigned char *dest,
             size_t step) {
  const bool alpha = f.out_n > N;
  for (uint32_t i = 0; i < count; ++i, dest += step, row += 2 * N) {
    bool keyed = f.has_key;
    for (int k = 0; k < N; ++k) {
      const unsigned v = (unsigned)row[2 * k] << 8 | row[2 * k + 1];
      keyed = keyed && v == f.key[k];
      put_sample<T>(dest + k * sizeof(T), sizeof(T) == 1 ? png_sample_to_8(v) : v);
    }
    if (alpha) put_sample<T>(dest + N * sizeof(T), keyed ? 0 : sample_max<T>);
  }
}

template <typename T>
row_emitter pick_emitter(const row_layout &f) {
  if (f.palette) {
    if (f.depth == 1) return emit_palette<1, T>;
    if (f.depth == 2) return emit_palette<2, T>;
    if (f.depth == 4) return emit_palette<4, T>;
    return emit_palette<8, T>;
  }
  if (f.depth == 1) return emit_low_grey<1, T>;
  if (f.depth == 2) return emit_low_grey<2, T>;
  if (f.depth == 4) return emit_low_grey<4, T>;
  switch (f.channels) {
    case 1: return emit_16<1, T>;
    case 2: return emit_16<2, T>;
    case 3: return emit_16<3, T>;
    default: return emit_16<4, T>;
  }
}

// One pass of the picture (the whole of it when plain): origin, spacing and size in pixels, and
// its filtered rows' length.
struct pass_shape {
  uint32_t x0, y0, dx, dy;
  uint32_t w, h;
  size_t row_bytes;  // one unfiltered row
  size_t bytes;      // all its filtered rows, filter bytes included; 0 for an empty pass
};

// The passes of a picture of width x height pixels of pixel_bits each: one for a plain picture,
// seven (some possibly empty) for an interlaced one. Returns the number of passes.
int picture_passes(uint32_t width, uint32_t height, int pixel_bits, bool interlace,
                   pass_shape passes[7]) {
  const int count = interlace ? 7 : 1;
  for (int p = 0; p < count; ++p) {
    pass_shape &ps = passes[p];
    ps.x0 = interlace ? (uint32_t)adam7_x0[p] : 0;
    ps.y0 = interlace ? (uint32_t)adam7_y0[p] : 0;
    ps.dx = interlace ? (uint32_t)adam7_dx[p] : 1;
    ps.dy = interlace ? (uint32_t)adam7_dy[p] : 1;
    ps.w = (uint32_t)(((uint64_t)width - ps.x0 + ps.dx - 1) / ps.dx);
    ps.h = (uint32_t)(((uint64_t)height - ps.y0 + ps.dy - 1) / ps.dy);
    ps.row_bytes = ((uint64_t)ps.w * (uint64_t)pixel_bits + 7) / 8;
    ps.bytes = ps.w && ps.h ? (ps.row_bytes + 1) * ps.h : 0;
  }
  return count;
}

// The data must hold every pass's rows; a plain picture, or a pass as large as the whole picture
// (a 1 x 1 picture's first pass), must fit its data exactly.
int check_pass_data(const pass_shape *passes, int count, uint32_t width, uint32_t height,
                    size_t data_len) {
  size_t before = 0;
  for (int p = 0; p < count; ++p) {
    if (data_len - before < passes[p].bytes) return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
    if (passes[p].w == width && passes[p].h == height && data_len - before != passes[p].bytes)
      return set_failure(VEKI_FAIL_NOT_ENOUGH_PIXELS);
    before += passes[p].bytes;
  }
  return 1;
}

// Unfilters and emits the whole picture. The output goes into the inflated block itself when a
// plain picture's output rows are no longer than its filtered rows (16-bit samples rounded to 8
// bits): row j's output ends before row j + 1's filtered bytes begin, and those are read only
// after row j is written out of its scratch row. Otherwise into a block of its own.
template <typename T>
int decode_rows(png_decoder *a, size_t data_len, const row_layout &f) {
  veki_context *s = a->context;
  const uint32_t width = s->img_w, height = s->img_h;
  const int pixel_bits = f.channels * f.depth;
  const int bpp = (pixel_bits + 7) / 8;
  const size_t out_pixel = (size_t)f.out_n * sizeof(T);
  pass_shape passes[7];
  const int count = picture_passes(width, height, pixel_bits, a->header.interlace != 0, passes);
  if (!check_pass_data(passes, count, width, height, data_len)) return 0;
  size_t total, widest = 0;
  if (!size_mul3(width, height, out_pixel, &total)) return set_failure(VEKI_FAIL_OUTOFMEM);
  for (int p = 0; p < count; ++p)
    if (passes[p].bytes && passes[p].row_bytes > widest) widest = passes[p].row_bytes;

  const bool in_place = count == 1 && (size_t)width * out_pixel <= passes[0].row_bytes + 1;
  unsigned char *image = in_place ? a->inflated : (unsigned char *)malloc_large(total);
  unsigned char *scratch = (unsigned char *)std::malloc(widest * 2);
  if (image == nullptr || scratch == nullptr) {
    if (!in_place) std::free(image);
    std::free(scratch);
    return set_failure(VEKI_FAIL_OUTOFMEM);
  }
  const row_emitter emit = pick_emitter<T>(f);
  const size_t image_row = (size_t)width * out_pixel;
  const unsigned char *data = a->inflated;
  int ok = 1;
  for (int p = 0; ok && p < count; ++p) {
    const pass_shape &ps = passes[p];
    if (ps.bytes == 0) continue;
    for (uint32_t j = 0; j < ps.h; ++j) {
      const unsigned char *raw = data + (size_t)j * (ps.row_bytes + 1);
      const int filter = raw[0];
      if (filter > 4) {
        ok = set_failure(VEKI_FAIL_INVALID_FILTER);
        break;
      }
      unsigned char *cur = scratch + (j & 1) * ps.row_bytes;
      const unsigned char *prior = scratch + ((j & 1) ^ 1) * ps.row_bytes;
      kernels().unfilter_row(bpp, j == 0 ? first_row_filter[filter] : (row_filter)filter, cur,
                             prior, raw + 1, ps.row_bytes);
      unsigned char *dest = image + ((size_t)j * ps.dy + ps.y0) * image_row + ps.x0 * out_pixel;
      emit(f, cur, ps.w, dest, ps.dx * out_pixel);
    }
    data += ps.bytes;
  }
  std::free(scratch);
  if (!ok) {
    if (!in_place) std::free(image);
    return 0;
  }
  if (in_place) {
    // Give back what the rounding freed, when the allocator can.
    unsigned char *shrunk = (unsigned char *)std::realloc(image, total ? total : 1);
    image = shrunk ? shrunk : image;
    a->inflated = nullptr;
  }
  std::free(a->pixels);
  a->pixels = image;
  return 1;
}

// ---- Chunks ------------------------------------------------------------------------------------
int check_signature(veki_context *s) {
  for (unsigned char expected : png_signature)
    if (read_u8(s) != expected) return set_failure(VEKI_FAIL_BAD_PNG_SIG);
  return 1;
}

// Room for `len` more gathered bytes: the capacity starts at the larger of 4096 and the first
// request and doubles until it fits.
int reserve_compressed(png_decoder *a, uint32_t gathered, uint32_t len, uint32_t *capacity) {
  if ((uint64_t)gathered + len <= *capacity) return 1;
  uint64_t cap = *capacity ? *capacity : (len > 4096 ? len : 4096);
  while ((uint64_t)gathered + len > cap) cap *= 2;
  if (cap > PNG_MAX_COMPRESSED) cap = PNG_MAX_COMPRESSED;
  unsigned char *grown = (unsigned char *)std::realloc(a->compressed, (size_t)cap);
  if (grown == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  advise_huge_pages(grown + gathered, (size_t)cap - gathered);
  a->compressed = grown;
  *capacity = (uint32_t)cap;
  return 1;
}

// Appends one IDAT chunk's `len` bytes to the gathered compressed data.
int gather_idat(png_decoder *a, uint32_t len) {
  veki_context *s = a->context;
  uint32_t *gathered = &a->gathered, *capacity = &a->capacity;
  if (len > PNG_MAX_COMPRESSED - *gathered) return set_failure(VEKI_FAIL_TOO_LARGE);
  if (!s->from_callbacks) {
    // A memory source (or a spent callback source) knows how much is left: a length beyond it
    // cannot be read, so fail before reserving room for it.
    const size_t left = (size_t)(s->limit - s->cursor);
    if (left < len) return set_failure(VEKI_FAIL_OUTOFDATA);
    // Everything still to come fits in what is left of the source, so one block of that size
    // holds all the data chunks: no growing copies, and only the pages written are ever touched.
    // (An empty chunk still allocates nothing: whether data was gathered decides later checks.)
    if (*capacity == 0 && len > 0 && left > len && left <= PNG_MAX_COMPRESSED - *gathered &&
        !reserve_compressed(a, *gathered, (uint32_t)left, capacity))
      return 0;
    if (!reserve_compressed(a, *gathered, len, capacity)) return 0;
    if (!read_block(s, a->compressed + *gathered, (int)len))
      return set_failure(VEKI_FAIL_OUTOFDATA);
    *gathered += len;
    return 1;
  }
  // A callback source cannot say how much is left, and a lying length must not reserve gigabytes
  // up front: room grows with the bytes that really arrive, a step at a time.
  const uint32_t step = 1u << 20;
  while (len > 0) {
    uint32_t part = len < step ? len : step;
    if (!reserve_compressed(a, *gathered, part, capacity)) return 0;
    if (!read_block(s, a->compressed + *gathered, (int)part))
      return set_failure(VEKI_FAIL_OUTOFDATA);
    *gathered += part;
    len -= part;
  }
  return 1;
}

// Bits of one pixel in the file's rows.
int pixel_bits(const png_header &h) { return png_channels(h.colour_type) * h.bit_depth; }

// The output room inflate starts with. A sound file inflates to exactly its filtered size, so
// starting there spares every growing copy; a header that claims more than its data can hold gets
// no more than deflate's best ratio allows (258 bytes from as few as 2 bits: under 1032 to 1), so
// a lying header reserves no memory it could not fill. Never below 16384.
int initial_inflate_size(const png_decoder *a) {
  const veki_context *s = a->context;
  pass_shape passes[7];
  const int count =
      picture_passes(s->img_w, s->img_h, pixel_bits(a->header), a->header.interlace != 0, passes);
  uint64_t filtered = 0;
  for (int p = 0; p < count; ++p) filtered += passes[p].bytes;
  uint64_t most = (uint64_t)a->gathered * 1032 + 16384;
  if (filtered > most) filtered = most;
  if (filtered < 16384) filtered = 16384;
  if (filtered > 0x7fffffff) filtered = 0x7fffffff;
  return (int)filtered;
}

// What a chunk handler tells the chunk loop.
enum chunk_step { CHUNK_FAILED = 0, CHUNK_NEXT, CHUNK_DONE };

chunk_step fail_chunk(const char *reason) {
  set_failure(reason);
  return CHUNK_FAILED;
}

chunk_step read_header_chunk(png_decoder *a, uint32_t length, scan_mode scan) {
  veki_context *s = a->context;
  if (a->seen_header) return fail_chunk(VEKI_FAIL_MULTIPLE_IHDR);
  a->seen_header = true;
  if (length != 13) return fail_chunk(VEKI_FAIL_BAD_IHDR_LEN);
  png_header &h = a->header;
  h.width = read_u32be(s);
  h.height = read_u32be(s);
  h.bit_depth = read_u8(s);
  h.colour_type = read_u8(s);
  h.compression = read_u8(s);
  h.filter = read_u8(s);
  h.interlace = read_u8(s);
  if (const char *reason = png_header_failure(h)) return fail_chunk(reason);
  s->img_w = h.width;
  s->img_h = h.height;
  s->img_n = png_channels(h.colour_type);
  if (h.colour_type == 3) {
    a->pal_comp = 3;
    return CHUNK_NEXT;
  }
  return scan == SCAN_HEADER ? CHUNK_DONE : CHUNK_NEXT;
}

chunk_step read_palette_chunk(png_decoder *a, uint32_t length) {
  veki_context *s = a->context;
  if (length > 256 * 3 || length % 3 != 0) return fail_chunk(VEKI_FAIL_INVALID_PLTE);
  a->pal_len = length / 3;
  for (uint32_t i = 0; i < a->pal_len; ++i) {
    a->palette[i * 4 + 0] = (unsigned char)read_u8(s);
    a->palette[i * 4 + 1] = (unsigned char)read_u8(s);
    a->palette[i * 4 + 2] = (unsigned char)read_u8(s);
    a->palette[i * 4 + 3] = 255;
  }
  return CHUNK_NEXT;
}

chunk_step read_transparency_chunk(png_decoder *a, uint32_t length, scan_mode scan) {
  veki_context *s = a->context;
  if (a->compressed) return fail_chunk(VEKI_FAIL_TRNS_AFTER_IDAT);
  if (a->pal_comp) {
    if (scan == SCAN_HEADER) {
      s->img_n = 4;
      return CHUNK_DONE;
    }
    if (a->pal_len == 0) return fail_chunk(VEKI_FAIL_TRNS_BEFORE_PLTE);
    if (length > a->pal_len) return fail_chunk(VEKI_FAIL_BAD_TRNS_LEN);
    a->pal_comp = 4;
    for (uint32_t i = 0; i < length; ++i) a->palette[i * 4 + 3] = (unsigned char)read_u8(s);
    return CHUNK_NEXT;
  }
  if (!(s->img_n & 1)) return fail_chunk(VEKI_FAIL_TRNS_WITH_ALPHA);
  if (length != (uint32_t)s->img_n * 2) return fail_chunk(VEKI_FAIL_BAD_TRNS_LEN);
  a->has_key = true;
  // Only the sample's low bit-depth bits count: a key of 255 in a 1-bit picture means white.
  const unsigned mask = (1u << a->header.bit_depth) - 1;
  for (int k = 0; k < s->img_n; ++k) a->key[k] = (uint16_t)(read_u16be(s) & mask);
  return CHUNK_NEXT;
}

// The output of an 8-bit picture: unfiltered (in place when the count stays the file's), keyed,
// converted from blue-first, palette-expanded.
int finish_8_bit(png_decoder *a, size_t inflated_len, int req_comp) {
  veki_context *s = a->context;
  const bool interlace = a->header.interlace != 0;
  int ok;
  if (interlace)
    ok = deinterlace_png(a, inflated_len, s->img_out_n, a->capacity);
  else if (s->img_out_n == s->img_n)
    ok = unfilter_in_place(a, inflated_len);
  else
    ok = create_png_image_raw(a, a->inflated, inflated_len, s->img_out_n, s->img_w, s->img_h);
  if (!ok) return 0;
  std::free(a->compressed);
  a->compressed = nullptr;
  if (a->has_key) {
    compute_transparency(a, s->img_out_n);
    ++s->img_n;
  }
  if (a->cgbi && s->img_out_n > 2) de_iphone<unsigned char>(a);
  if (a->pal_comp) {
    s->img_n = a->pal_comp;
    s->img_out_n = req_comp >= 3 ? req_comp : a->pal_comp;
    if (!apply_palette(a, s->img_out_n)) return 0;
  }
  return 1;
}

// The output of a picture of 1, 2, 4 or 16 bits per sample, or of a palette picture, row by row.
int finish_other_depth(png_decoder *a, size_t inflated_len, int req_comp) {
  veki_context *s = a->context;
  row_layout f;
  f.depth = a->header.bit_depth;
  f.channels = png_channels(a->header.colour_type);
  f.has_key = a->has_key;
  for (int k = 0; k < 3; ++k) f.key[k] = a->key[k];
  f.key[3] = 0;
  f.palette = a->pal_comp ? a->palette : nullptr;
  if (a->pal_comp) {
    s->img_n = a->pal_comp;
    s->img_out_n = req_comp >= 3 ? req_comp : a->pal_comp;
  }
  f.out_n = s->img_out_n;
  a->wide = a->keep16 && f.depth == 16;
  if (!(a->wide ? decode_rows<uint16_t>(a, inflated_len, f)
                : decode_rows<unsigned char>(a, inflated_len, f)))
    return 0;
  std::free(a->compressed);
  a->compressed = nullptr;
  if (a->has_key) ++s->img_n;
  // A CgBI palette's colours are taken as they are, as for 8-bit palette pictures.
  if (a->cgbi && s->img_out_n > 2 && !a->pal_comp) {
    if (a->wide)
      de_iphone<uint16_t>(a);
    else
      de_iphone<unsigned char>(a);
  }
  return 1;
}

// IEND in a load: inflates the gathered data and builds the output pixels.
chunk_step finish_image(png_decoder *a, int req_comp) {
  veki_context *s = a->context;
  if (a->compressed == nullptr) return fail_chunk(VEKI_FAIL_NO_IDAT);
  int inflated_len = 0;
  // Inflate stores no reason when its first block cannot be allocated; every other failure
  // overwrites this one.
  set_failure(VEKI_FAIL_OUTOFMEM);
  a->inflated = veki_inflate_alloc_sized_header(a->compressed, (int)a->gathered,
                                                initial_inflate_size(a), &inflated_len, !a->cgbi);
  if (a->inflated == nullptr) return CHUNK_FAILED;
  // An interlaced picture may still use the spent block's memory; it goes with the decoder.
  if (!a->header.interlace) {
    std::free(a->compressed);
    a->compressed = nullptr;
  }
  if (a->has_key || (req_comp == s->img_n + 1 && req_comp != 3 && !a->pal_comp))
    s->img_out_n = s->img_n + 1;
  else
    s->img_out_n = s->img_n;
  // 8-bit palette pictures go row by row too: each row's indices become pixels while still in
  // the cache, with no index block in between (CgBI ones keep the 8-bit order of steps).
  const bool by_rows = a->header.bit_depth != 8 || (a->pal_comp && !a->cgbi);
  const int ok = by_rows ? finish_other_depth(a, (size_t)inflated_len, req_comp)
                         : finish_8_bit(a, (size_t)inflated_len, req_comp);
  if (!ok) return CHUNK_FAILED;
  std::free(a->inflated);
  a->inflated = nullptr;
  return CHUNK_DONE;
}

// Reads the chunks up to what the scan mode needs: the signature (type), the size and component
// count (header) or the whole picture (load), which ends up in a->pixels.
int parse_png_chunks(png_decoder *a, scan_mode scan, int req_comp) {
  veki_context *s = a->context;
  // Entries the file does not set read as opaque black.
  for (int i = 0; i < 256; ++i) {
    a->palette[i * 4 + 0] = a->palette[i * 4 + 1] = a->palette[i * 4 + 2] = 0;
    a->palette[i * 4 + 3] = 255;
  }
  if (!check_signature(s)) return 0;
  if (scan == SCAN_TYPE) return 1;

  for (;;) {
    // Past the end every read gives zeros, which would make a chunk of type 0 and a reason of
    // four NUL bytes, an empty text; a file that stops where a chunk should start is cut short.
    if (at_end(s)) return set_failure(VEKI_FAIL_OUTOFDATA);
    const uint32_t length = read_u32be(s);
    const uint32_t type = read_u32be(s);
    chunk_step step = CHUNK_NEXT;
    if (type == chunk_type('C', 'g', 'B', 'I')) {
      a->cgbi = png_cgbi_conversion_flag != 0;
      skip_bytes(s, (int)length);
    } else if (type == chunk_type('I', 'H', 'D', 'R')) {
      step = read_header_chunk(a, length, scan);
    } else if (type == 0 && at_end(s)) {
      // A source that only noticed its end while the header was read (a file of whole blocks).
      return set_failure(VEKI_FAIL_OUTOFDATA);
    } else if (!a->seen_header) {
      return set_failure(VEKI_FAIL_FIRST_NOT_IHDR);
    } else if (type == chunk_type('P', 'L', 'T', 'E')) {
      step = read_palette_chunk(a, length);
    } else if (type == chunk_type('t', 'R', 'N', 'S')) {
      step = read_transparency_chunk(a, length, scan);
    } else if (type == chunk_type('I', 'D', 'A', 'T')) {
      if (a->pal_comp && a->pal_len == 0) return set_failure(VEKI_FAIL_NO_PLTE);
      if (scan == SCAN_HEADER) {
        s->img_n = a->pal_comp;
        return 1;
      }
      if (!gather_idat(a, length)) return 0;
    } else if (type == chunk_type('I', 'E', 'N', 'D')) {
      if (scan != SCAN_LOAD) return 1;
      step = finish_image(a, req_comp);
    } else if (!(type & (1u << 29))) {
      return set_failure(VEKI_FAIL_UNKNOWN_CHUNK);
    } else {
      skip_bytes(s, (int)length);  // ancillary: a lower-case first letter
    }
    if (step == CHUNK_FAILED) return 0;
    if (step == CHUNK_DONE) return 1;
    read_u32be(s);  // CRC, not checked
  }
}

void free_decoder(png_decoder *a) {
  std::free(a->compressed);
  std::free(a->inflated);
  std::free(a->pixels);
  a->compressed = a->inflated = a->pixels = nullptr;
}

void init_decoder(png_decoder *a, veki_context *s, bool keep16) {
  std::memset(a, 0, sizeof *a);
  a->context = s;
  a->keep16 = keep16;
}

// The load both entry points share: the pixel block (8-bit, or 16-bit when a->wide) in the
// decoder's own count s->img_out_n, or null.
unsigned char *decode_png(png_decoder *a, int req_comp) {
  if (req_comp < 0 || req_comp > 4) {
    set_failure(VEKI_FAIL_BAD_REQ_COMP);
    return nullptr;
  }
  if (!parse_png_chunks(a, SCAN_LOAD, req_comp)) return nullptr;
  unsigned char *result = a->pixels;
  a->pixels = nullptr;
  return result;
}

}  // namespace

const char *png_header_failure(const png_header &h) {
  if (h.width > PNG_MAX_DIMENSION) return VEKI_FAIL_TOO_LARGE;
  if (h.height > PNG_MAX_DIMENSION) return VEKI_FAIL_TOO_LARGE;
  // Bit depths each colour type allows, one bit per depth.
  unsigned depths;
  switch (h.colour_type) {
    case 0: depths = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16; break;
    case 3: depths = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8; break;
    case 2:
    case 4:
    case 6: depths = 1u << 8 | 1u << 16; break;
    default: return VEKI_FAIL_BAD_CTYPE;
  }
  if (h.bit_depth < 1 || h.bit_depth > 16 || !(depths & (1u << h.bit_depth)))
    return VEKI_FAIL_BAD_BIT_DEPTH;
  if (h.compression != 0) return VEKI_FAIL_BAD_COMP_METHOD;
  if (h.filter != 0) return VEKI_FAIL_BAD_FILTER_METHOD;
  if (h.interlace > 1) return VEKI_FAIL_BAD_INTERLACE;
  if (!h.width || !h.height) return VEKI_FAIL_ZERO_PIXEL;
  if (h.colour_type == 3) {
    if (PNG_MAX_PALETTE_PIXELS / h.width < h.height) return VEKI_FAIL_TOO_LARGE;
  } else {
    // Bytes per pixel of the unfiltered samples; fewer than 8 bits count as a whole byte.
    const uint32_t pixel_bytes =
        (uint32_t)png_channels(h.colour_type) * (h.bit_depth == 16 ? 2u : 1u);
    if (PNG_MAX_BYTES / h.width / pixel_bytes < h.height) return VEKI_FAIL_TOO_LARGE;
  }
  return nullptr;
}

int png_channels(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // grey, palette indices
  }
}

int png_probe(veki_context *s) {
  int result = check_signature(s);
  rewind_context(s);
  return result;
}

unsigned char *png_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  png_decoder a;
  init_decoder(&a, s, false);
  unsigned char *result = decode_png(&a, req_comp);
  result = finish_load(result, s->img_out_n, req_comp, s->img_w, s->img_h, s->img_n, x, y, comp);
  free_decoder(&a);
  return result;
}

unsigned short *png_load_16(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  png_decoder a;
  init_decoder(&a, s, true);
  unsigned char *block = decode_png(&a, req_comp);
  unsigned short *result = nullptr;
  if (block) {
    const int have = s->img_out_n;
    result = a.wide ? (unsigned short *)block : widen_to_16(block, have, s->img_w, s->img_h);
    if (result && req_comp && req_comp != have)
      result = convert_format_16(result, have, req_comp, s->img_w, s->img_h);
  }
  if (result) report_size(s->img_w, s->img_h, s->img_n, x, y, comp);
  free_decoder(&a);
  return result;
}

int png_is_16_bit(veki_context *s) {
  png_decoder a;
  init_decoder(&a, s, true);
  const int ok = parse_png_chunks(&a, SCAN_HEADER, 0);
  free_decoder(&a);
  rewind_context(s);
  return ok && a.seen_header && a.header.bit_depth == 16;
}

int png_query(veki_context *s, int *x, int *y, int *comp) {
  png_decoder a;
  init_decoder(&a, s, false);
  int ok = parse_png_chunks(&a, SCAN_HEADER, 0);
  free_decoder(&a);
  if (!ok) {
    rewind_context(s);
    return 0;
  }
  if (x) *x = (int)s->img_w;
  if (y) *y = (int)s->img_h;
  if (comp) *comp = s->img_n;
  return 1;
}

}  // namespace veki
