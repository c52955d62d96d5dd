// JPEG output: the inverse transform of a progressive frame's coefficients, upsampling, colour
// conversion, and the output rows made strip by strip as the samples they need are decoded.
#include <cstdlib>
#include <cstring>

#include "vek_image/jpeg_internal.h"

namespace veki {

namespace {

// ---- Upsampling and colour ----------------------------------------------------------------------

const uint8_t *resample_copy(uint8_t *, const uint8_t *near, const uint8_t *, int, int) {
  return near;
}

// The 2:1 cases are kernels (kernels.h); copy and nearest need no more than these loops.
const uint8_t *resample_vertical(uint8_t *out, const uint8_t *near, const uint8_t *far, int w,
                                 int) {
  kernels().upsample_v2(out, near, far, w);
  return out;
}

const uint8_t *resample_horizontal(uint8_t *out, const uint8_t *in, const uint8_t *, int w, int) {
  kernels().upsample_h2(out, in, w);
  return out;
}

const uint8_t *resample_both(uint8_t *out, const uint8_t *near, const uint8_t *far, int w, int) {
  kernels().upsample_hv2(out, near, far, w);
  return out;
}

const uint8_t *resample_nearest(uint8_t *out, const uint8_t *near, const uint8_t *, int w, int hs) {
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < hs; ++j) out[i * hs + j] = near[i];
  return out;
}

// Red, green and blue planes (an Adobe RGB frame) into n-component pixels.
void rgb_row(uint8_t *out, const uint8_t *const *planes, int count, int n) {
  const uint8_t *r = planes[0], *g = planes[1], *b = planes[2];
  for (int i = 0; i < count; ++i, out += n) {
    if (n >= 3) {
      out[0] = r[i];
      out[1] = g[i];
      out[2] = b[i];
      if (n == 4) out[3] = 255;
    } else {
      // The weights of Y in YCbCr, so the grey of an RGB file is the grey of the same picture
      // stored as YCbCr.
      out[0] = (uint8_t)((r[i] * 19595u + g[i] * 38470u + b[i] * 7471u + 32768u) >> 16);
      if (n == 2) out[1] = 255;
    }
  }
}

void ycbcr_row(uint8_t *out, const uint8_t *y, const uint8_t *pcb, const uint8_t *pcr, int count,
               int step) {
  kernels().ycbcr_to_rgb(out, y, pcb, pcr, count, step);
}

// Makes output rows while every component has the sample rows they need.
void emit_rows(jpeg_decoder *d) {
  veki_context *s = d->context;
  int width = (int)s->img_w, height = (int)s->img_h, n = d->out_n;
  while (d->out_row < height) {
    for (int k = 0; k < d->decode_n; ++k)
      if (d->res[k].lower_row >= d->comps[k].rows_ready) return;
    unsigned char *out = d->output + (size_t)n * width * d->out_row;
    const uint8_t *row[4] = {};
    for (int k = 0; k < d->decode_n; ++k) {
      resampler *r = &d->res[k];
      jpeg_component *c = &d->comps[k];
      int y_bot = r->ystep >= (r->vs >> 1);
      const uint8_t *near = sample_row(c, y_bot ? r->lower_row : r->upper_row);
      const uint8_t *far = sample_row(c, y_bot ? r->upper_row : r->lower_row);
      const uint8_t *p = r->fn(c->linebuf, near, far, r->w_lores, r->hs);
      if (r->produced < width) {
        if (p != c->linebuf) {
          std::memcpy(c->linebuf, p, (size_t)r->produced);
          p = c->linebuf;
        }
        std::memset(c->linebuf + r->produced, c->linebuf[r->produced - 1],
                    (size_t)(width - r->produced));
      }
      row[k] = p;
      if (++r->ystep >= r->vs) {
        r->ystep = 0;
        r->upper_row = r->lower_row;
        if (++r->ypos < c->y) r->lower_row = r->ypos;
      }
    }
    ++d->out_row;
    const uint8_t *y = row[0];
    if (d->decode_n == 3 && d->rgb) {
      rgb_row(out, row, width, n);
    } else if (n >= 3) {
      if (s->img_n == 3) {
        ycbcr_row(out, y, row[1], row[2], width, n);
      } else if (n == 3) {
        for (int i = 0; i < width; ++i) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = y[i];
      } else {
        for (int i = 0; i < width; ++i) {
          out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = y[i];
          out[i * 4 + 3] = 255;
        }
      }
    } else if (n == 1) {
      std::memcpy(out, y, (size_t)width);
    } else {
      for (int i = 0; i < width; ++i) {
        out[i * 2] = y[i];
        out[i * 2 + 1] = 255;
      }
    }
  }
}

// Dequantises and transforms a progressive frame's coefficients, strip by strip, into the rows
// the output takes them from.
void finish_progressive(jpeg_decoder *d) {
  alignas(16) int16_t q16[4][64];
  int wide_quant[4] = {};
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 64; ++i) {
      q16[t][i] = (int16_t)d->quant[t][i];
      if (d->quant[t][i] > 32767) wide_quant[t] = 1;
    }
  const kernel_table &kern = kernels();
  for (int strip = 0; strip < d->strips; ++strip) {
    for (int ci = 0; ci < d->decode_n; ++ci) {
      jpeg_component *c = &d->comps[ci];
      const uint16_t *q = d->quant[c->tq];
      int bw = (c->x + 7) >> 3, bh = (c->y + 7) >> 3;
      int rows = strip_rows(d, c) / 8;
      for (int by = strip * rows; by < (strip + 1) * rows && by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
          const int16_t *blk = block_coefs(c, bx, by);
          int kind = kern.block_has_ac(blk)
                         ? ac_block_kind(kern, blk, q, q16[c->tq], wide_quant[c->tq])
                         : BLOCK_DC_ONLY;
          jpeg_idct(kern, sample_row(c, by * 8) + bx * 8, c->stride, blk, q, q16[c->tq], kind);
        }
    }
    jpeg_strip_ready(d, strip);
  }
}

}  // namespace

void jpeg_strip_ready(jpeg_decoder *d, int strip) {
  for (int k = 0; k < d->decode_n; ++k) {
    jpeg_component *c = &d->comps[k];
    int rows = (strip + 1) * strip_rows(d, c);
    c->rows_ready = rows < c->y ? rows : c->y;
  }
  d->strips_ready = strip + 1;
  emit_rows(d);
}

// The output block and, for each component the output needs, its sample rows (the whole plane,
// or two strips), its line buffer and its upsampler.
int jpeg_begin_output(jpeg_decoder *d, int whole_planes) {
  veki_context *s = d->context;
  int width = (int)s->img_w;
  size_t total;
  if (size_mul3((size_t)d->out_n, (size_t)width, (size_t)s->img_h, &total))
    d->output = (unsigned char *)malloc_large(total);
  if (d->output == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  d->out_row = 0;
  for (int k = 0; k < d->decode_n; ++k) {
    jpeg_component *c = &d->comps[k];
    int rows = c->h2;
    c->ring_mask = -1;
    if (!whole_planes) {
      for (rows = 16; rows < 2 * strip_rows(d, c);) rows *= 2;
      c->ring_mask = rows - 1;
    }
    c->rows_ready = 0;
    size_t bytes;
    // Zeroed, so samples that no scan reaches are 0 rather than whatever the heap held.
    if (size_mul((size_t)c->w2, (size_t)rows, &bytes)) c->raw_data = std::calloc(bytes + 15, 1);
    c->linebuf = (uint8_t *)std::malloc((size_t)width + 3);
    if (c->raw_data == nullptr || c->linebuf == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
    c->data = (uint8_t *)(((uintptr_t)c->raw_data + 15) & ~(uintptr_t)15);
    resampler *r = &d->res[k];
    r->hs = d->h_max / c->h;
    r->vs = d->v_max / c->v;
    r->ystep = r->vs >> 1;
    r->ypos = 0;
    r->upper_row = r->lower_row = 0;
    // Factors that do not divide the largest leave fewer samples in the plane than the width
    // asks for; the row then ends with its last sample repeated.
    r->w_lores = (width + r->hs - 1) / r->hs;
    if (r->w_lores > c->x) r->w_lores = c->x;
    r->produced = r->w_lores * r->hs;
    if (r->hs == 1 && r->vs == 1)
      r->fn = resample_copy;
    else if (r->hs == 1 && r->vs == 2)
      r->fn = resample_vertical;
    else if (r->hs == 2 && r->vs == 1)
      r->fn = resample_horizontal;
    else if (r->hs == 2 && r->vs == 2)
      r->fn = resample_both;
    else
      r->fn = resample_nearest;
  }
  return 1;
}

// After the last scan: a progressive frame's coefficients, or the planes of a frame whose scans
// came one component at a time (or never came), go to the output.
int jpeg_finish_output(jpeg_decoder *d) {
  if (d->progressive) {
    if (!jpeg_begin_output(d, 0)) return 0;
    finish_progressive(d);
    return 1;
  }
  if (d->output == nullptr && !jpeg_begin_output(d, 1)) return 0;
  if (!d->streamed) {
    for (int k = 0; k < d->decode_n; ++k) d->comps[k].rows_ready = d->comps[k].y;
    emit_rows(d);
  }
  return 1;
}

// After a streamed scan: the strips it did not reach (it stopped early at a missing restart
// marker) hold zeros, as the planes of other frames do, and go to the output.
void jpeg_finish_streamed(jpeg_decoder *d) {
  for (int strip = d->strips_ready; strip < d->strips; ++strip) {
    if (strip >= d->stop_row) {
      int from_col = strip == d->stop_row ? d->stop_col : 0;
      for (int k = 0; k < d->decode_n; ++k) {
        jpeg_component *c = &d->comps[k];
        int x0 = from_col * (d->context->img_n == 1 ? 8 : c->h * 8);
        int rows = strip_rows(d, c);
        for (int r = strip * rows; r < (strip + 1) * rows; ++r)
          std::memset(sample_row(c, r) + x0, 0, (size_t)(c->w2 - x0));
      }
    }
    jpeg_strip_ready(d, strip);
  }
}

}  // namespace veki
