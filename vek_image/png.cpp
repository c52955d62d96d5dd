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

// One load's state: the two working blocks (png_load frees what is left of them on every path)
// and what the chunks before the image data said.
struct png_decoder {
  veki_context *context;
  // The image data. A memory source is read where it lies: from the first IDAT chunk with data
  // (its length field) up to the IEND chunk, every IDAT chunk in between. Any other source has
  // its IDAT contents gathered into one block.
  const unsigned char *first_idat, *idat_end;
  unsigned char *compressed;  // gathered IDAT contents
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

// 16-bit samples rounded to 8 bits with nothing added: one kernel call per row when the pixels
// lie side by side (a plain picture), otherwise as emit_16.
template <int N>
void emit_16_rounded(const row_layout &f, const unsigned char *row, uint32_t count,
                     unsigned char *dest, size_t step) {
  if (step == N)
    kernels().round16_to_8(dest, row, (size_t)count * N);
  else
    emit_16<N, unsigned char>(f, row, count, dest, step);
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
  if (sizeof(T) == 1 && !f.has_key && f.out_n == f.channels) {
    switch (f.channels) {
      case 1: return emit_16_rounded<1>;
      case 2: return emit_16_rounded<2>;
      case 3: return emit_16_rounded<3>;
      default: return emit_16_rounded<4>;
    }
  }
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

// ---- Rows as they come ----------------------------------------------------------------------
// Inflate hands the filtered rows over as it produces them; each is unfiltered and turned into
// output pixels at once, so the filtered picture never exists whole.
enum row_output {
  ROWS_DIRECT,   // 8-bit, plain, the file's component count: unfiltered straight into the picture
  ROWS_SCATTER,  // 8-bit otherwise: through a scratch row, widened by an opaque alpha or spread
                 // over an interlaced pass's pixels
  ROWS_EMIT,     // other depths and palette pictures: through a scratch row and a row_emitter
};

struct row_sink {
  pass_shape passes[7];
  int count;     // passes
  int pass;      // the pass of the next row; count once every row has come
  uint32_t row;  // the next row within that pass
  row_output mode;
  int bpp;    // bytes per pixel the unfilter sees (at least 1)
  int img_n;  // 8-bit rows: file and output components
  int out_n;
  size_t out_pixel;    // output bytes per pixel
  size_t image_row;    // output bytes per picture row
  size_t image_bytes;  // the whole picture
  size_t widest;       // longest unfiltered row of any pass
  row_emitter emit;
  row_layout layout;
  bool build;              // false when the data could never fill the picture: rows only counted
  unsigned char *image;    // allocated when the first row comes
  unsigned char *scratch;  // two rows of `widest` bytes
  const char *failure;     // the first row's failure ("invalid filter", "outofmem"), if any
};

void put_row(row_sink *k, const pass_shape &ps, const unsigned char *raw) {
  if (k->image == nullptr) {
    k->image = (unsigned char *)malloc_large(k->image_bytes ? k->image_bytes : 1);
    if (k->image == nullptr) {
      k->failure = VEKI_FAIL_OUTOFMEM;
      return;
    }
  }
  const int filter = raw[0];
  if (filter > 4) {
    k->failure = VEKI_FAIL_INVALID_FILTER;
    return;
  }
  const row_filter f = k->row == 0 ? first_row_filter[filter] : (row_filter)filter;
  if (k->mode == ROWS_DIRECT) {
    unsigned char *cur = k->image + (size_t)k->row * k->image_row;
    kernels().unfilter_row(k->bpp, f, cur, k->row ? cur - k->image_row : nullptr, raw + 1,
                           ps.row_bytes);
    return;
  }
  unsigned char *cur = k->scratch + (k->row & 1) * k->widest;
  const unsigned char *prior = k->scratch + ((k->row & 1) ^ 1) * k->widest;
  kernels().unfilter_row(k->bpp, f, cur, prior, raw + 1, ps.row_bytes);
  unsigned char *dest =
      k->image + ((size_t)k->row * ps.dy + ps.y0) * k->image_row + ps.x0 * k->out_pixel;
  if (k->mode == ROWS_SCATTER)
    scatter_pass_row_any(k->img_n, k->out_n, dest, cur, ps.w, (int)ps.dx);
  else
    k->emit(k->layout, cur, ps.w, dest, ps.dx * k->out_pixel);
}

// The sink's take: every whole row in order; once the last row has come, whatever follows is
// taken and only counted (inflate's total says how much there was).
size_t take_rows(void *user, const unsigned char *data, size_t len) {
  row_sink *k = (row_sink *)user;
  size_t took = 0;
  while (k->pass < k->count) {
    const pass_shape &ps = k->passes[k->pass];
    if (ps.bytes == 0) {
      ++k->pass;
      continue;
    }
    const size_t need = ps.row_bytes + 1;
    if (len - took < need) return took;
    if (k->build && k->failure == nullptr) put_row(k, ps, data + took);
    took += need;
    if (++k->row == ps.h) {
      k->row = 0;
      ++k->pass;
    }
  }
  return len;
}

// The memory source's pieces: the data of each IDAT chunk from a->first_idat up to a->idat_end,
// chunks the load has already walked (so their lengths lie within the source); the guards stay.
struct idat_walk {
  const unsigned char *pos, *end;
};

const unsigned char *next_idat(void *user, size_t *len) {
  idat_walk *w = (idat_walk *)user;
  while (w->end - w->pos >= 8) {
    const unsigned char *p = w->pos;
    const uint32_t length =
        (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    const uint32_t type = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
    const unsigned char *data = p + 8;
    if ((size_t)(w->end - data) < length) break;
    w->pos = data + length;
    w->pos = w->end - w->pos < 4 ? w->end : w->pos + 4;  // the CRC
    if (type == chunk_type('I', 'D', 'A', 'T') && length > 0) {
      *len = length;
      return data;
    }
  }
  w->pos = w->end;
  *len = 0;
  return nullptr;
}

// The gathered block, as one piece.
struct gathered_data {
  const unsigned char *data;
  size_t len;
};

const unsigned char *next_gathered(void *user, size_t *len) {
  gathered_data *g = (gathered_data *)user;
  *len = g->len;
  g->len = 0;
  return g->data;
}

// Inflates the image data into the sink's picture; on success it becomes a->pixels. The order of
// the failures is that of a picture inflated whole and then unfiltered: the inflate decoder's
// reason, then data of the wrong length ("not enough pixels"), then the rows' own.
int inflate_rows(png_decoder *a, row_sink *k) {
  veki_context *s = a->context;
  size_t filtered = 0;
  for (int p = 0; p < k->count; ++p) filtered += k->passes[p].bytes;
  // Deflate makes at most 258 bytes from 2 bits (1032 from a byte), and a stream may run on zero
  // bits a little past its end: a picture larger than that bound can never be filled, and its rows
  // are only counted, so a header that lies costs no memory.
  k->build = filtered / 1032 <= (size_t)a->gathered + 2 * VEKI_INFLATE_MAX_OVERRUN;
  for (int p = 0; p < k->count; ++p)
    if (k->passes[p].bytes && k->passes[p].row_bytes > k->widest)
      k->widest = k->passes[p].row_bytes;
  if (k->mode != ROWS_DIRECT) {
    k->scratch = (unsigned char *)std::malloc(k->widest * 2);
    if (k->scratch == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  }
  idat_walk walk = {a->first_idat, a->idat_end};
  gathered_data gathered = {a->compressed, a->gathered};
  inflate_source source;
  if (a->compressed != nullptr)
    source = {next_gathered, &gathered};
  else
    source = {next_idat, &walk};
  const inflate_sink sink = {take_rows, k, k->widest};
  uint64_t produced = 0;
  int ok = inflate_streamed(source, sink, k->build ? filtered : 0, !a->cgbi, &produced) &&
           check_pass_data(k->passes, k->count, s->img_w, s->img_h, produced);
  if (ok && k->failure != nullptr) ok = set_failure(k->failure);
  if (ok && k->image == nullptr) ok = set_failure(VEKI_FAIL_OUTOFMEM);  // no row came: not possible
  std::free(k->scratch);
  std::free(a->compressed);
  a->compressed = nullptr;
  if (!ok) {
    std::free(k->image);
    return 0;
  }
  std::free(a->pixels);
  a->pixels = k->image;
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
  if (s->io.read == nullptr) {
    // A memory source stays where it is for the whole load: its data is inflated in place.
    if ((size_t)(s->limit - s->cursor) < len) return set_failure(VEKI_FAIL_OUTOFDATA);
    if (len > 0 && a->first_idat == nullptr) a->first_idat = s->cursor - 8;
    skip_bytes(s, (int)len);
    *gathered += len;
    return 1;
  }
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
int pixel_bits_of(const png_header &h) { return png_channels(h.colour_type) * h.bit_depth; }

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
  if (a->gathered > 0) return fail_chunk(VEKI_FAIL_TRNS_AFTER_IDAT);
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

// IEND in a load: inflates the image data and builds the output pixels.
chunk_step finish_image(png_decoder *a, int req_comp) {
  veki_context *s = a->context;
  if (a->gathered == 0) return fail_chunk(VEKI_FAIL_NO_IDAT);
  if (a->has_key || (req_comp == s->img_n + 1 && req_comp != 3 && !a->pal_comp))
    s->img_out_n = s->img_n + 1;
  else
    s->img_out_n = s->img_n;
  // 8-bit palette pictures go row by row too: each row's indices become pixels while still in
  // the cache, with no index block in between (CgBI ones keep the 8-bit order of steps).
  const bool by_rows = a->header.bit_depth != 8 || (a->pal_comp && !a->cgbi);
  row_sink k;
  std::memset(&k, 0, sizeof k);
  const int pixel_bits = pixel_bits_of(a->header);
  k.count = picture_passes(s->img_w, s->img_h, pixel_bits, a->header.interlace != 0, k.passes);
  k.bpp = (pixel_bits + 7) / 8;
  if (by_rows) {
    row_layout &f = k.layout;
    f.depth = a->header.bit_depth;
    f.channels = png_channels(a->header.colour_type);
    f.has_key = a->has_key;
    for (int i = 0; i < 3; ++i) f.key[i] = a->key[i];
    f.key[3] = 0;
    f.palette = a->pal_comp ? a->palette : nullptr;
    if (a->pal_comp) {
      s->img_n = a->pal_comp;
      s->img_out_n = req_comp >= 3 ? req_comp : a->pal_comp;
    }
    f.out_n = s->img_out_n;
    a->wide = a->keep16 && f.depth == 16;
    k.mode = ROWS_EMIT;
    k.emit = a->wide ? pick_emitter<uint16_t>(f) : pick_emitter<unsigned char>(f);
    k.out_pixel = (size_t)f.out_n * (a->wide ? 2 : 1);
  } else {
    k.mode = s->img_out_n == s->img_n && !a->header.interlace ? ROWS_DIRECT : ROWS_SCATTER;
    k.img_n = s->img_n;
    k.out_n = s->img_out_n;
    k.out_pixel = (size_t)s->img_out_n;
  }
  k.image_row = (size_t)s->img_w * k.out_pixel;
  if (!size_mul(k.image_row, s->img_h, &k.image_bytes)) return fail_chunk(VEKI_FAIL_OUTOFMEM);
  if (!inflate_rows(a, &k)) return CHUNK_FAILED;

  if (by_rows) {
    if (a->has_key) ++s->img_n;
    // A CgBI palette's colours are taken as they are, as for 8-bit palette pictures.
    if (a->cgbi && s->img_out_n > 2 && !a->pal_comp) {
      if (a->wide)
        de_iphone<uint16_t>(a);
      else
        de_iphone<unsigned char>(a);
    }
    return CHUNK_DONE;
  }
  if (a->has_key) {
    compute_transparency(a, s->img_out_n);
    ++s->img_n;
  }
  if (a->cgbi && s->img_out_n > 2) de_iphone<unsigned char>(a);
  if (a->pal_comp) {
    s->img_n = a->pal_comp;
    s->img_out_n = req_comp >= 3 ? req_comp : a->pal_comp;
    if (!apply_palette(a, s->img_out_n)) return CHUNK_FAILED;
  }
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
      a->idat_end = s->cursor - 8;  // this chunk's length field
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
  std::free(a->pixels);
  a->compressed = a->pixels = nullptr;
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
