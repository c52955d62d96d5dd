// PNG rows: the image data inflated as it comes, each row unfiltered and turned into output
// pixels at once (unpacked, scaled, looked up in the palette, keyed, rounded or kept at 16 bits),
// Adam7 passes scattered into place, and the CgBI variant's blue-first pixels put right.
#include <cstdlib>
#include <cstring>

#include "vek_image/inflate.h"
#include "vek_image/kernels.h"
#include "vek_image/memory.h"
#include "vek_image/png_internal.h"

namespace veki {

// The two PNG settings; only their setter entry points change them.
unsigned int png_unpremultiply_flag = 0;
unsigned int png_cgbi_conversion_flag = 0;

namespace {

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

// ---- Row by row ---------------------------------------------------------------------------------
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
      for (int k = 0; k < f.out_n; ++k) put_sample<T>(dest + 2 * k, sample_8_to_16(e[k]));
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
      put_sample<T>(dest + k * sizeof(T), sizeof(T) == 1 ? sample_16_to_8(v) : v);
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

// ---- Rows as they come --------------------------------------------------------------------------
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

// Bits of one pixel in the file's rows.
int pixel_bits_of(const png_header &h) { return png_channels(h.colour_type) * h.bit_depth; }

}  // namespace

// IEND in a load: inflates the image data and builds the output pixels.
int png_finish_image(png_decoder *a, int req_comp) {
  veki_context *s = a->context;
  if (a->gathered == 0) return set_failure(VEKI_FAIL_NO_IDAT);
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
  if (!size_mul(k.image_row, s->img_h, &k.image_bytes)) return set_failure(VEKI_FAIL_OUTOFMEM);
  if (!inflate_rows(a, &k)) return 0;

  if (by_rows) {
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

}  // namespace veki

extern "C" {

void veki_set_unpremultiply(unsigned int flag) { veki::png_unpremultiply_flag = flag; }
void veki_set_cgbi_conversion(unsigned int flag) { veki::png_cgbi_conversion_flag = flag; }

}  // extern "C"
