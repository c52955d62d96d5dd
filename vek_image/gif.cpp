// GIF decoder: the images of a GIF87a or GIF89a file, drawn as red, green, blue and alpha onto a
// canvas of the logical screen size, with global or local colour tables (a grey ramp when the file
// has neither), the control extension's transparent index, delay and disposal, and interlaced
// frames. A load gives the first image; gif_load_frames every image composited in turn.
//
// The raster is decoded in two steps: LZW codes become colour indices in stream order in a scratch
// block, then each stream row is mapped through a 256-entry colour lookup onto its canvas row. A
// code's string is always a copy of output written earlier (the string of its prefix, where that
// was written, plus one byte), so strings are copied forward from the scratch block instead of
// walking a prefix chain backwards.
#include <cstdlib>
#include <cstring>

#include "vek_image/gif_header.h"
#include "vek_image/image_internal.h"

namespace veki {

namespace {

// Codes are at most 12 bits, so the table holds 4096 entries.
constexpr int GIF_TABLE_SIZE = 4096;
// With a minimum code size of 11 the roots, clear and end take 2050 entries; at 12 the clear code
// itself would be 4096 and not fit.
constexpr int GIF_MAX_MIN_CODE_SIZE = 11;
// The longest string one code can stand for: a chain through every entry of the table.
constexpr size_t GIF_LONGEST_STRING = GIF_TABLE_SIZE;
// Strings are copied in 16-byte steps that may run up to 15 bytes past their end.
constexpr size_t GIF_COPY_STEP = 16;
// Sub-block data gathered per refill of the bit reader: whole sub-blocks of up to 255 bytes are
// appended while they fit.
constexpr size_t GIF_RASTER_CHUNK = 16384;
// The bit reader loads 8 bytes at a time from anywhere in the gathered data.
constexpr size_t GIF_RASTER_PAD = 8;

struct gif_decoder {
  uint32_t w, h;          // logical screen
  unsigned char *canvas;  // w * h * 4 bytes, red, green, blue, alpha
  int flags;              // bit 7: global table present, bits 0-2: its size code
  int bg_index;
  uint32_t bg_rgba;  // the background as the header left it: alpha 0 with a global table
  int ratio;         // pixel aspect, read and ignored
  // From the control extension before the image; reset after each image.
  int transparent;  // -1 until one is read
  int gce_flags;    // bit 0: transparency on, bits 2-4: disposal
  int delay;        // hundredths of a second
  // Held as red, green, blue, alpha.
  unsigned char global_table[256][4];
  unsigned char local_table[256][4];
  const unsigned char (*color_table)[4];
  int local_flags;  // bit 7: local table, bit 6: interlaced, bits 0-2: its size code
  uint32_t start_x, start_y, frame_w, frame_h;  // frame rectangle in pixels, maybe past the canvas
  // LZW table: each entry's string is the len bytes at start in the index block.
  uint32_t start[GIF_TABLE_SIZE];
  uint16_t len[GIF_TABLE_SIZE];
  unsigned char raster[GIF_RASTER_CHUNK + GIF_RASTER_PAD];
};

int check_signature(veki_context *s) {
  static const char sig[] = "GIF8";
  for (int i = 0; i < 4; ++i)
    if (read_u8(s) != (unsigned char)sig[i]) return 0;
  int version = read_u8(s);
  if (version != '7' && version != '9') return 0;
  return read_u8(s) == 'a';
}

// Entries get alpha 0 here; the image's own table choice settles the alpha later.
void read_color_table(veki_context *s, unsigned char (*table)[4], int entries, int alpha) {
  unsigned char rgb[256 * 3];
  take_bytes(s, rgb, (size_t)entries * 3);
  for (int i = 0; i < entries; ++i) {
    table[i][0] = rgb[i * 3 + 0];
    table[i][1] = rgb[i * 3 + 1];
    table[i][2] = rgb[i * 3 + 2];
    table[i][3] = (unsigned char)alpha;
  }
}

int gif_header(veki_context *s, gif_decoder *g, int is_query) {
  if (!check_signature(s)) return set_failure(VEKI_FAIL_NOT_GIF);
  set_failure(VEKI_NO_FAILURE);
  gif_screen screen;
  screen.w = (uint32_t)read_u16le(s);
  screen.h = (uint32_t)read_u16le(s);
  screen.flags = read_u8(s);
  screen.bg_index = read_u8(s);
  screen.ratio = read_u8(s);
  g->w = screen.w;
  g->h = screen.h;
  g->flags = screen.flags;
  g->bg_index = screen.bg_index;
  g->ratio = screen.ratio;
  g->transparent = -1;
  if (const char *why = gif_check_screen(screen)) return set_failure(why);
  if (is_query) return 1;
  if (g->flags & 0x80) read_color_table(s, g->global_table, 2 << (g->flags & 7), 0);
  std::memcpy(&g->bg_rgba, g->global_table[g->bg_index], 4);
  return 1;
}

// Stream row r of the frame goes to canvas row frame_row(r): in order for plain frames, in the
// four passes (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1) for
// interlaced ones.
struct row_walk {
  uint32_t cur_y;  // frame row of the next stream row
  uint32_t step;
  int passes_left;
};

void next_row(row_walk *r, uint32_t frame_h) {
  r->cur_y += r->step;
  while (r->cur_y >= frame_h && r->passes_left > 0) {
    r->step = 1u << r->passes_left;
    r->cur_y = r->step >> 1;
    --r->passes_left;
  }
}

inline void put_pixel(unsigned char *p, uint32_t rgba) { std::memcpy(p, &rgba, 4); }

void fill_canvas(gif_decoder *g, uint32_t rgba) {
  size_t pixels = (size_t)g->w * g->h;
  if (rgba == 0) {
    std::memset(g->canvas, 0, pixels * 4);
    return;
  }
  unsigned char *p = g->canvas;
  for (size_t i = 0; i < pixels; ++i, p += 4) put_pixel(p, rgba);
}

// Draws the `decoded` indices of the frame (stream order) onto the canvas through the colour
// table. Transparent entries leave the canvas as it is; rows and columns past the canvas are
// dropped.
void draw_frame(gif_decoder *g, const unsigned char *indices, size_t decoded) {
  uint32_t lut[256];
  bool opaque[256];
  for (int i = 0; i < 256; ++i) {
    std::memcpy(&lut[i], g->color_table[i], 4);
    opaque[i] = g->color_table[i][3] >= 128;
  }
  if (decoded == 0 || g->start_x >= g->w) return;
  const size_t visible_w = g->w - g->start_x < g->frame_w ? g->w - g->start_x : g->frame_w;
  row_walk walk = {0, 1, 0};
  if (g->local_flags & 0x40) walk = {0, 8, 3};
  const size_t line_size = (size_t)g->w * 4;
  const size_t rows = decoded / g->frame_w;
  const size_t tail = decoded % g->frame_w;
  for (size_t r = 0; r <= rows; ++r) {
    size_t n = r < rows ? g->frame_w : tail;
    if (n == 0) break;
    if (n > visible_w) n = visible_w;
    size_t y = (size_t)g->start_y + walk.cur_y;
    if (y < g->h) {
      unsigned char *dst = g->canvas + y * line_size + (size_t)g->start_x * 4;
      const unsigned char *src = indices + r * g->frame_w;
      for (size_t x = 0; x < n; ++x)
        if (opaque[src[x]]) put_pixel(dst + x * 4, lut[src[x]]);
    }
    next_row(&walk, g->frame_h);
  }
}

// Copies n bytes from src to dst, src + n <= dst, in 16-byte steps that may write up to 15 bytes
// past dst + n. Bytes read past src + n only land past dst + n.
inline void copy_string(unsigned char *dst, const unsigned char *src, size_t n) {
  if (n > 64) {
    std::memcpy(dst, src, n);
    return;
  }
  for (size_t i = 0; i < n; i += GIF_COPY_STEP) {
    unsigned char step[GIF_COPY_STEP];
    std::memcpy(step, src + i, GIF_COPY_STEP);
    std::memcpy(dst + i, step, GIF_COPY_STEP);
  }
}

// Decodes the raster into `indices` (frame width x height bytes in stream order, followed by
// room for one more string and a copy step). Returns 0 with a reason on failure, else 1 with the
// count of indices that belong to the frame in *decoded.
int gif_lzw(veki_context *s, gif_decoder *g, unsigned char *indices, size_t total,
            size_t *decoded) {
  int min_size = read_u8(s);
  if (min_size > GIF_MAX_MIN_CODE_SIZE) return set_failure(VEKI_FAIL_BAD_CODE_SIZE);
  const uint32_t clear = 1u << min_size;
  const uint32_t end = clear + 1;
  int code_size = min_size + 1;
  uint32_t code_mask = (1u << code_size) - 1;
  uint32_t next_free = clear + 2;
  for (uint32_t i = 0; i < clear; ++i) g->len[i] = 1;
  // Encoders should send a clear code first, but need not: the table starts as one leaves it.
  int64_t previous = -1;

  size_t cur = 0;       // where the next code's string goes
  size_t prev_pos = 0;  // where the previous code's string went

  // Bit reader over gathered sub-block data, low bit first.
  unsigned char *data = g->raster;
  size_t have = 0;      // bytes gathered
  uint64_t bitpos = 0;  // next unread bit
  bool ended = false;   // the zero-length sub-block (or the end of the source) has been read
  std::memset(data, 0, sizeof g->raster);

  for (;;) {
    if (bitpos + (uint64_t)code_size > (uint64_t)have * 8) {
      if (ended) break;  // the data ran out between codes: keep the pixels so far
      size_t keep = (size_t)(bitpos >> 3);
      std::memmove(data, data + keep, have - keep);
      have -= keep;
      bitpos &= 7;
      while (have + 255 <= GIF_RASTER_CHUNK) {
        int block = read_u8(s);
        if (block == 0) {
          ended = true;
          break;
        }
        take_bytes(s, data + have, (size_t)block);
        have += (size_t)block;
      }
      continue;
    }
    uint32_t code = (uint32_t)(load_u64le(data + (bitpos >> 3)) >> (bitpos & 7)) & code_mask;
    bitpos += (uint64_t)code_size;

    if (code == clear) {
      code_size = min_size + 1;
      code_mask = (1u << code_size) - 1;
      next_free = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) {
      // The rest of this raster's sub-blocks carry nothing more.
      while (!ended) {
        int block = read_u8(s);
        if (block == 0) break;
        skip_bytes(s, block);
      }
      break;
    }
    if (code > next_free) return set_failure(VEKI_FAIL_ILLEGAL_CODE);
    bool defines_itself = false;
    if (previous >= 0) {
      // A full table takes no more entries: the codes go on referring to the ones it holds
      // until the encoder sends a clear code.
      if (next_free < GIF_TABLE_SIZE) {
        defines_itself = code == next_free;
        g->start[next_free] = (uint32_t)prev_pos;
        g->len[next_free] = (uint16_t)(g->len[previous] + 1);
        ++next_free;
      }
    } else if (code == next_free) {
      return set_failure(VEKI_FAIL_ILLEGAL_CODE);
    }

    size_t n = g->len[code];
    if (cur < total) {
      unsigned char *dst = indices + cur;
      if (code < clear) {
        *dst = (unsigned char)code;
      } else if (defines_itself) {
        // The previous string, then its own first byte: the copy ends where dst begins.
        copy_string(dst, indices + g->start[code], n - 1);
        dst[n - 1] = indices[g->start[code]];
      } else {
        copy_string(dst, indices + g->start[code], n);
      }
    }
    prev_pos = cur;
    cur += n;

    if ((next_free & code_mask) == 0 && next_free <= GIF_TABLE_SIZE - 1) {
      ++code_size;
      code_mask = (1u << code_size) - 1;
    }
    previous = code;
  }
  *decoded = cur < total ? cur : total;
  return 1;
}

// Reads extensions up to the next image descriptor. 1 at an image (the control extension's
// fields stored), 0 with the reason at the trailer or an unknown block.
int next_image(veki_context *s, gif_decoder *g) {
  for (;;) {
    int tag = read_u8(s);
    if (tag == 0x2C) return 1;
    if (tag == 0x3B) return set_failure(VEKI_FAIL_NO_IMAGE);
    if (tag != 0x21) return set_failure(VEKI_FAIL_UNKNOWN_CODE);
    int label = read_u8(s);
    if (label == 0xF9) {
      int block = read_u8(s);
      if (block != 4) {
        skip_bytes(s, block);
        continue;
      }
      g->gce_flags = read_u8(s);
      g->delay = read_u16le(s);
      g->transparent = read_u8(s);
    }
    for (int block = read_u8(s); block != 0; block = read_u8(s)) skip_bytes(s, block);
  }
}

// Without any colour table the indices are shades of grey.
void grey_ramp(unsigned char (*table)[4]) {
  for (int i = 0; i < 256; ++i) {
    table[i][0] = table[i][1] = table[i][2] = (unsigned char)i;
    table[i][3] = 255;
  }
}

// Decodes the image whose descriptor follows and draws it onto the canvas; 0 with the reason.
int decode_image(veki_context *s, gif_decoder *g) {
  g->start_x = (uint32_t)read_u16le(s);
  g->start_y = (uint32_t)read_u16le(s);
  g->frame_w = (uint32_t)read_u16le(s);
  g->frame_h = (uint32_t)read_u16le(s);
  g->local_flags = read_u8(s);

  bool transparency = (g->gce_flags & 1) != 0;
  if (g->local_flags & 0x80) {
    int entries = 2 << (g->local_flags & 7);
    std::memset(g->local_table, 0, sizeof g->local_table);  // indices past it stay transparent
    read_color_table(s, g->local_table, entries, 255);
    if (transparency && g->transparent >= 0 && g->transparent < entries)
      g->local_table[g->transparent][3] = 0;
    g->color_table = g->local_table;
  } else {
    if (g->flags & 0x80)
      for (auto &entry : g->global_table) entry[3] = 255;
    else
      grey_ramp(g->global_table);
    if (transparency && g->transparent >= 0) g->global_table[g->transparent][3] = 0;
    g->color_table = g->global_table;
  }

  // Only the rows that can reach the canvas are kept: every row of an interlaced frame (its
  // passes fill the canvas from the top each time), the rows above the canvas's bottom otherwise.
  size_t rows = g->frame_h;
  if (!(g->local_flags & 0x40))
    rows = g->start_y >= g->h ? 0 : g->h - g->start_y < rows ? g->h - g->start_y : rows;
  // A frame can be larger than the screen, but not larger than a screen could be.
  size_t total;
  if (!size_mul(g->frame_w, rows, &total) || total > VEKI_MAX_BLOCK / 4)
    return set_failure(VEKI_FAIL_TOO_LARGE);
  unsigned char *indices = (unsigned char *)std::malloc(total + GIF_LONGEST_STRING + GIF_COPY_STEP);
  if (indices == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  size_t decoded = 0;
  int ok = gif_lzw(s, g, indices, total, &decoded);
  if (ok) draw_frame(g, indices, decoded);
  std::free(indices);
  return ok;
}

// The control extension applies to one image only.
void forget_control(gif_decoder *g) {
  g->transparent = -1;
  g->gce_flags = 0;
  g->delay = 0;
}

unsigned char *gif_load_main(veki_context *s, gif_decoder *g) {
  if (!gif_header(s, g, 0)) return nullptr;
  size_t canvas_bytes = (size_t)g->w * g->h * 4;  // checked by the header
  g->canvas = (unsigned char *)std::malloc(canvas_bytes);
  if (g->canvas == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  fill_canvas(g, g->bg_rgba);
  if (!next_image(s, g) || !decode_image(s, g)) return nullptr;
  unsigned char *out = g->canvas;
  g->canvas = nullptr;
  return out;
}

// Disposal methods (bits 2-4 of the control extension's flags): what happens to the frame's
// rectangle after it has been shown.
constexpr int GIF_DISPOSE_BACKGROUND = 2;  // back to the background: transparent
constexpr int GIF_DISPOSE_PREVIOUS = 3;    // back to the canvas as it was before the frame

// The frame's rectangle clipped to the canvas, each row given to fn(offset, bytes).
template <typename Fn>
void for_frame_rows(const gif_decoder *g, Fn fn) {
  if (g->start_x >= g->w || g->start_y >= g->h) return;
  size_t w = g->w - g->start_x < g->frame_w ? g->w - g->start_x : g->frame_w;
  size_t h = g->h - g->start_y < g->frame_h ? g->h - g->start_y : g->frame_h;
  for (size_t y = 0; y < h; ++y) fn(((g->start_y + y) * g->w + g->start_x) * 4, w * 4);
}

unsigned char *gif_frames_main(veki_context *s, gif_decoder *g, int *count, int **delays) {
  if (!gif_header(s, g, 0)) return nullptr;
  const size_t canvas_bytes = (size_t)g->w * g->h * 4;  // checked by the header
  g->canvas = (unsigned char *)std::malloc(canvas_bytes);
  unsigned char *saved = (unsigned char *)std::malloc(canvas_bytes);
  if (g->canvas == nullptr || saved == nullptr) {
    std::free(saved);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  fill_canvas(g, g->bg_rgba);
  unsigned char *out = nullptr;
  int *delay_list = nullptr;
  int frames = 0, capacity = 0;
  const char *fail = nullptr;
  for (;;) {
    if (!next_image(s, g)) break;
    int disposal = g->gce_flags >> 2 & 7;
    if (disposal == GIF_DISPOSE_PREVIOUS) std::memcpy(saved, g->canvas, canvas_bytes);
    if (!decode_image(s, g)) break;
    if (frames == capacity) {
      int grown = capacity ? capacity * 2 : 4;
      size_t bytes;
      if (!size_mul(canvas_bytes, (size_t)grown, &bytes)) {
        grown = (int)(VEKI_MAX_BLOCK / canvas_bytes);
        if (grown <= frames) {
          fail = VEKI_FAIL_TOO_LARGE;
          break;
        }
        bytes = canvas_bytes * (size_t)grown;
      }
      unsigned char *more = (unsigned char *)std::realloc(out, bytes);
      int *more_delays = more ? (int *)std::realloc(delay_list, sizeof(int) * grown) : nullptr;
      if (more) out = more;
      if (more_delays) delay_list = more_delays;
      if (more == nullptr || more_delays == nullptr) {
        fail = VEKI_FAIL_OUTOFMEM;
        break;
      }
      capacity = grown;
    }
    std::memcpy(out + canvas_bytes * (size_t)frames, g->canvas, canvas_bytes);
    delay_list[frames++] = g->delay * 10;  // hundredths of a second to milliseconds
    if (disposal == GIF_DISPOSE_BACKGROUND) {
      for_frame_rows(g, [&](size_t at, size_t n) {
        for (size_t i = 0; i < n; i += 4) put_pixel(g->canvas + at + i, g->bg_rgba);
      });
    } else if (disposal == GIF_DISPOSE_PREVIOUS) {
      for_frame_rows(g, [&](size_t at, size_t n) { std::memcpy(g->canvas + at, saved + at, n); });
    }
    forget_control(g);
  }
  std::free(saved);
  if (frames == 0 || fail != nullptr) {
    // Only the first frame's failure is the caller's answer; later ones end the animation.
    if (fail != nullptr) set_failure(fail);
    std::free(out);
    std::free(delay_list);
    return nullptr;
  }
  *count = frames;
  *delays = delay_list;
  return out;
}

}  // namespace

int gif_probe(veki_context *s) {
  int result = check_signature(s);
  rewind_context(s);
  return result;
}

const char *gif_check_screen(const gif_screen &screen) {
  // A canvas without pixels cannot be returned, and one past the largest block cannot be held.
  if (screen.w == 0 || screen.h == 0) return VEKI_FAIL_ZERO_PIXEL;
  size_t canvas_bytes;
  if (!size_mul3(screen.w, screen.h, 4, &canvas_bytes)) return VEKI_FAIL_TOO_LARGE;
  return nullptr;
}

unsigned char *gif_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  gif_decoder *g = (gif_decoder *)std::calloc(1, sizeof(gif_decoder));
  if (g == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  unsigned char *out = gif_load_main(s, g);
  uint32_t w = g->w, h = g->h;
  std::free(g->canvas);
  std::free(g);
  return finish_load(out, 4, req_comp, w, h, 4, x, y, comp);
}

unsigned char *gif_load_frames(veki_context *s, int *x, int *y, int *frames, int **delays,
                               int *comp, int req_comp) {
  gif_decoder *g = (gif_decoder *)std::calloc(1, sizeof(gif_decoder));
  if (g == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  int count = 0;
  int *delay_list = nullptr;
  unsigned char *out = gif_frames_main(s, g, &count, &delay_list);
  uint32_t w = g->w, h = g->h;
  std::free(g->canvas);
  std::free(g);
  if (out == nullptr) return nullptr;
  if (req_comp && req_comp != 4) {
    // The frames lie one below the other: one conversion of a canvas count times as tall.
    out = convert_format(out, 4, req_comp, w, h * (uint32_t)count);
    if (out == nullptr) {
      std::free(delay_list);
      return nullptr;
    }
  }
  report_size(w, h, 4, x, y, comp);
  *frames = count;
  if (delays)
    *delays = delay_list;
  else
    std::free(delay_list);
  return out;
}

int gif_query(veki_context *s, int *x, int *y, int *comp) {
  gif_decoder *g = (gif_decoder *)std::calloc(1, sizeof(gif_decoder));
  if (g == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    rewind_context(s);
    return 0;
  }
  int ok = gif_header(s, g, 1);
  uint32_t w = g->w, h = g->h;
  std::free(g);
  if (!ok) {
    rewind_context(s);
    return 0;
  }
  if (x) *x = (int)w;
  if (y) *y = (int)h;
  if (comp) *comp = 4;
  return 1;
}

}  // namespace veki

using namespace veki;

unsigned char *veki_load_gif_frames(const unsigned char *buffer, int len, int *x, int *y,
                                    int *frames, int **delays, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_memory(&s, buffer, len);
  return gif_load_frames(&s, x, y, frames, delays, comp, req_comp);
}
