// The image loader's frame: input contexts, the public entry points, the format dispatcher, the
// failure reason and the pixel conversions.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"

namespace veki {

// ---- Process-wide settings -------------------------------------------------------------------
// All live for the whole process; only the setter entry points change them.
// The reason is each thread's own: decodes on different threads never see each other's.
static thread_local const char *failure_reason = nullptr;  // last stored reason; never reset
static float float_to_byte_inv_gamma = 1.0f / 2.2f;
static float float_to_byte_inv_scale = 1.0f;
static float byte_to_float_gamma = 2.2f;
static float byte_to_float_scale = 1.0f;
unsigned int png_unpremultiply_flag = 0;
unsigned int png_cgbi_conversion_flag = 0;

int set_failure(const char *text) {
  failure_reason = text;
  return 0;
}

void veki_assert_fail(const char *what, const char *function) {
  std::fprintf(stderr, "vek_image: %s: assertion failed: %s\n", function, what);
  std::abort();
}

// ---- Context -----------------------------------------------------------------------------------
static int stdio_read(void *user, char *data, int size) {
  return (int)std::fread(data, 1, (size_t)size, (FILE *)user);
}
static void stdio_skip(void *user, int n) {
  // The count goes through as an unsigned 32-bit offset; callers only pass counts >= 0.
  std::fseek((FILE *)user, (long)(uint32_t)n, SEEK_CUR);
}
static int stdio_eof(void *user) { return std::feof((FILE *)user); }
static const veki_io stdio_io = {stdio_read, stdio_skip, stdio_eof};

void context_from_memory(veki_context *s, const unsigned char *block, int len) {
  std::memset(s, 0, sizeof *s);
  if (block == nullptr || len < 0) len = 0;
  s->io.read = nullptr;
  s->from_callbacks = 0;
  s->cursor = s->origin = block;
  s->limit = block ? block + len : block;
}

void context_from_io(veki_context *s, const veki_io *io, void *user) {
  std::memset(s, 0, sizeof *s);
  s->io = *io;
  s->io_user = user;
  s->buffer_len = VEKI_BLOCK_LEN;
  s->from_callbacks = 1;
  s->cursor = s->limit = s->origin = s->buffer;
  if (s->io.read == nullptr) {  // an empty read marks a memory source: here an empty one
    s->from_callbacks = 0;
    return;
  }
  refill_context(s);
}

void context_from_stream(veki_context *s, FILE *f) { context_from_io(s, &stdio_io, f); }

void refill_context(veki_context *s) {
  // The probes rewind within the first block, so a short answer must not leave it part-filled:
  // keep asking until the block is full or the source has nothing more.
  const bool first = s->limit == s->origin;
  int n = 0;
  while (s->from_callbacks && n < s->buffer_len) {
    int got = s->io.read(s->io_user, (char *)s->buffer + n, s->buffer_len - n);
    if (got <= 0) break;
    // A callback claiming more than it was asked for counts as having filled the block.
    n += got < s->buffer_len - n ? got : s->buffer_len - n;
  }
  if (n <= 0) {
    // Run dry: keep the buffered bytes for a rewind, behave as a memory source at its end.
    s->from_callbacks = 0;
    s->cursor = s->limit;
    return;
  }
  if (!first) s->left_first_block = 1;
  s->cursor = s->buffer;
  s->limit = s->buffer + n;
}

int read_u8(veki_context *s) {
  if (s->cursor < s->limit) return *s->cursor++;
  if (s->from_callbacks) {
    refill_context(s);
    if (s->cursor < s->limit) return *s->cursor++;
  }
  return 0;
}

int read_u16be(veki_context *s) {
  int z = read_u8(s);
  return (z << 8) + read_u8(s);
}

uint32_t read_u32be(veki_context *s) {
  uint32_t z = (uint32_t)read_u16be(s);
  return (z << 16) + (uint32_t)read_u16be(s);
}

int read_u16le(veki_context *s) {
  int z = read_u8(s);
  return z + (read_u8(s) << 8);
}

uint32_t read_u32le(veki_context *s) {
  uint32_t z = (uint32_t)read_u16le(s);
  return z + ((uint32_t)read_u16le(s) << 16);
}

// Drops n bytes from a source that has no skip operation of its own.
static void skip_by_reading(veki_context *s, int n) {
  char scratch[256];
  while (n > 0) {
    int want = n < (int)sizeof scratch ? n : (int)sizeof scratch;
    int got = s->io.read(s->io_user, scratch, want);
    if (got <= 0) return;
    n -= got < want ? got : want;
  }
}

void skip_long(veki_context *s, int64_t n) { skip_bytes(s, n < 0 || n > INT32_MAX ? -1 : (int)n); }

void skip_bytes(veki_context *s, int n) {
  if (n < 0) {
    s->cursor = s->limit;
    s->from_callbacks = 0;
    return;
  }
  ptrdiff_t buffered = s->limit - s->cursor;
  if (n <= buffered) {
    s->cursor += n;
    return;
  }
  s->cursor = s->limit;
  if (s->from_callbacks) {
    s->left_first_block = 1;
    int rest = n - (int)buffered;
    if (s->io.skip)
      s->io.skip(s->io_user, rest);
    else
      skip_by_reading(s, rest);
  }
}

int read_block(veki_context *s, unsigned char *dst, int n) {
  if (n < 0) return 0;
  if (n == 0) return 1;
  ptrdiff_t buffered = s->limit - s->cursor;
  if (s->from_callbacks && buffered < n) {
    s->left_first_block = 1;
    if (buffered > 0) std::memcpy(dst, s->cursor, (size_t)buffered);
    // A pipe or a socket behind the callbacks answers with what it has at the moment: keep asking
    // until the block is whole or the source says it has nothing more.
    unsigned char *to = dst + buffered;
    int missing = n - (int)buffered;
    while (missing > 0) {
      int got = s->io.read(s->io_user, (char *)to, missing);
      if (got <= 0) break;
      if (got > missing) got = missing;  // a callback claiming more than it was asked for
      to += got;
      missing -= got;
    }
    s->cursor = s->limit;
    return missing == 0;
  }
  if (buffered < n) return 0;
  std::memcpy(dst, s->cursor, (size_t)n);
  s->cursor += n;
  return 1;
}

int at_end(veki_context *s) {
  if (s->cursor < s->limit) return 0;
  // A context that has stopped reading (a memory source, callbacks that ran dry, a negative skip)
  // has nothing beyond its buffered bytes, whatever the caller's eof says; after a rewind those
  // bytes are there to read again.
  if (!s->from_callbacks) return 1;
  if (s->io.eof && s->io.eof(s->io_user)) return 1;
  // An eof that says "not yet" (or none at all) cannot promise a byte: a stdio file of exactly
  // one block is not at its end until a read has come back empty. Asking for the next block
  // settles it, as the next read_u8 would, so every source answers as a memory block would.
  refill_context(s);
  return s->cursor >= s->limit;
}

void rewind_context(veki_context *s) { s->cursor = s->origin; }

void take_bytes(veki_context *s, unsigned char *dst, size_t n) {
  while (n > 0) {
    ptrdiff_t avail = s->limit - s->cursor;
    if (avail <= 0) {
      if (!s->from_callbacks) break;
      refill_context(s);  // either new bytes or a dry source
      continue;
    }
    size_t k = (size_t)avail < n ? (size_t)avail : n;
    std::memcpy(dst, s->cursor, k);
    s->cursor += k;
    dst += k;
    n -= k;
  }
  if (n > 0) std::memset(dst, 0, n);
}

const unsigned char *read_run(veki_context *s, unsigned char *scratch, size_t n) {
  if ((size_t)(s->limit - s->cursor) >= n) {
    const unsigned char *p = s->cursor;
    s->cursor += n;
    return p;
  }
  take_bytes(s, scratch, n);
  return scratch;
}

// ---- Conversions -------------------------------------------------------------------------------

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

float *bytes_to_float(unsigned char *data, int x, int y, int n) {
  size_t count;
  float *out = nullptr;
  if (x >= 0 && y >= 0 && n >= 1 && size_mul3((size_t)x, (size_t)y, (size_t)n, &count) &&
      count <= VEKI_MAX_BLOCK / sizeof(float))
    out = (float *)std::malloc(count ? count * sizeof(float) : 1);
  if (out == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  int colours = (n & 1) ? n : n - 1;
  size_t pixels = (size_t)x * (size_t)y;
  for (size_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < colours; ++k) {
      float c = data[i * n + k] / 255.0f;
      out[i * n + k] =
          (float)std::pow((double)c, (double)byte_to_float_gamma) * byte_to_float_scale;
    }
    if (colours < n) out[i * n + colours] = data[i * n + colours] / 255.0f;
  }
  std::free(data);
  return out;
}

static unsigned char clamp_to_byte(float z) {
  if (z < 0) z = 0;
  if (z > 255) z = 255;
  return (unsigned char)(int)z;
}

unsigned char *float_to_bytes(float *data, int x, int y, int n) {
  size_t count;
  unsigned char *out = nullptr;
  if (x >= 0 && y >= 0 && n >= 1 && size_mul3((size_t)x, (size_t)y, (size_t)n, &count))
    out = (unsigned char *)std::malloc(count ? count : 1);
  if (out == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  int colours = (n & 1) ? n : n - 1;
  size_t pixels = (size_t)x * (size_t)y;
  for (size_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < colours; ++k) {
      float z = (float)std::pow((double)(data[i * n + k] * float_to_byte_inv_scale),
                                (double)float_to_byte_inv_gamma) *
                    255.0f +
                0.5f;
      // NaN from a negative base stays NaN through the comparisons; map it to 0.
      out[i * n + k] = (z == z) ? clamp_to_byte(z) : 0;
    }
    if (colours < n) {
      float z = data[i * n + colours] * 255.0f + 0.5f;
      out[i * n + colours] = (z == z) ? clamp_to_byte(z) : 0;
    }
  }
  std::free(data);
  return out;
}

// ---- Front door and load ending -----------------------------------------------------------------
int check_req_comp(int req_comp) {
  if (req_comp >= 0 && req_comp <= 4) return 1;
  return set_failure(VEKI_FAIL_BAD_REQ_COMP);
}

void report_size(uint32_t w, uint32_t h, int reported, int *x, int *y, int *comp) {
  *x = (int)w;
  *y = (int)h;
  if (comp) *comp = reported;
}

unsigned char *finish_load(unsigned char *data, int have, int req_comp, uint32_t w, uint32_t h,
                           int reported, int *x, int *y, int *comp) {
  if (data == nullptr) return nullptr;
  if (req_comp && req_comp != have) {
    data = convert_format(data, have, req_comp, w, h);
    if (data == nullptr) return nullptr;
  }
  report_size(w, h, reported, x, y, comp);
  return data;
}

// ---- Dispatcher --------------------------------------------------------------------------------
// Formats in probing order for loads. The other formats join here as their decoders land.
struct format_ops {
  int (*probe)(veki_context *);
  unsigned char *(*load)(veki_context *, int *, int *, int *, int);
};
static const format_ops load_order[] = {
    {jpeg_probe, jpeg_load},      // 0xFF, fill bytes, 0xD8
    {png_probe, png_load},        // the 8-byte signature
    {bmp_probe, bmp_load},        // "BM" and a known header size
    {gif_probe, gif_load},        // "GIF87a" or "GIF89a"
    {psd_probe, psd_load},        // "8BPS"
    {pic_probe, pic_load},        // the magic, and "PICT" at 88
    {hdr_probe, hdr_load_bytes},  // "#?RADIANCE" and a line feed; floats turned into bytes
    {tga_probe, tga_load},        // no signature: whatever is left
};

// Formats in the order queries try them, one to a line.
// clang-format off
static int (*const query_order[])(veki_context *, int *, int *, int *) = {
    jpeg_query,
    png_query,
    gif_query,
    bmp_query,
    psd_query,
    pic_query,
    hdr_query,
    tga_query,  // no signature: last, as above
};
// clang-format on

// Runs a probe on the first block alone. A callback source can rewind only within the bytes it
// has buffered, so a probe that read on (a run of JPEG fill bytes, say) would leave the next probe
// and the decoder looking at later bytes; a memory source is held to the same window, so every
// source gives the same answer. The probes' signatures all lie well inside it (PIC reads 92).
static int probe_first_block(veki_context *s, int (*probe)(veki_context *)) {
  const unsigned char *limit = s->limit;
  int from_callbacks = s->from_callbacks;
  if (limit - s->origin > VEKI_BLOCK_LEN) s->limit = s->origin + VEKI_BLOCK_LEN;
  s->from_callbacks = 0;
  int result = probe(s);
  s->limit = limit;
  s->from_callbacks = from_callbacks;
  rewind_context(s);
  return result;
}

unsigned char *load_any(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  for (const format_ops &f : load_order)
    if (probe_first_block(s, f.probe)) return f.load(s, x, y, comp, req_comp);
  set_failure(VEKI_FAIL_UNKNOWN_TYPE);
  return nullptr;
}

static float *load_any_float(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  // HDR is the one format decoded to floats; everything else comes through the 8-bit path.
  if (probe_first_block(s, hdr_probe)) return hdr_load(s, x, y, comp, req_comp);
  int reported = 0;
  unsigned char *data = load_any(s, x, y, &reported, req_comp);
  if (data == nullptr) {
    set_failure(VEKI_FAIL_UNKNOWN_TYPE);
    return nullptr;
  }
  if (comp) *comp = reported;
  return bytes_to_float(data, *x, *y, req_comp ? req_comp : reported);
}

static int query_any(veki_context *s, int *x, int *y, int *comp) {
  for (auto query : query_order) {
    if (query(s, x, y, comp)) return 1;
    // A query reads past the first block only once its signature has matched (HDR checks its
    // signature before reading whole lines for that reason), and the signatures differ in their
    // first two bytes, where TGA also finds no type it knows: no later query can match this file.
    // A callback source that cannot rewind to its first byte stops here, with the answer a memory
    // block gives after trying them all.
    if (s->left_first_block) break;
  }
  return set_failure(VEKI_FAIL_UNKNOWN_TYPE);
}

// ---- Entry points ------------------------------------------------------------------------------
}  // namespace veki

using namespace veki;

extern "C" {

unsigned char *veki_load_stream(FILE *f, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_stream(&s, f);
  return load_any(&s, x, y, comp, req_comp);
}

unsigned char *veki_load_path(const char *filename, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) {
    set_failure(VEKI_FAIL_CANT_FOPEN);
    return nullptr;
  }
  unsigned char *result = veki_load_stream(f, x, y, comp, req_comp);
  std::fclose(f);
  return result;
}

unsigned char *veki_load_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                                int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_memory(&s, buffer, len);
  return load_any(&s, x, y, comp, req_comp);
}

unsigned char *veki_load_io(const veki_io *io, void *user, int *x, int *y, int *comp,
                            int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_io(&s, io, user);
  return load_any(&s, x, y, comp, req_comp);
}

float *veki_load_float_stream(FILE *f, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_stream(&s, f);
  return load_any_float(&s, x, y, comp, req_comp);
}

float *veki_load_float_path(const char *filename, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) {
    set_failure(VEKI_FAIL_CANT_FOPEN);
    return nullptr;
  }
  float *result = veki_load_float_stream(f, x, y, comp, req_comp);
  std::fclose(f);
  return result;
}

float *veki_load_float_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                              int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_memory(&s, buffer, len);
  return load_any_float(&s, x, y, comp, req_comp);
}

float *veki_load_float_io(const veki_io *io, void *user, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_io(&s, io, user);
  return load_any_float(&s, x, y, comp, req_comp);
}

int veki_probe_hdr_stream(FILE *f) {
  veki_context s;
  context_from_stream(&s, f);
  return probe_first_block(&s, hdr_probe);
}

int veki_probe_hdr_path(const char *filename) {
  FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) return 0;
  int result = veki_probe_hdr_stream(f);
  std::fclose(f);
  return result;
}

int veki_probe_hdr_buffer(const unsigned char *buffer, int len) {
  veki_context s;
  context_from_memory(&s, buffer, len);
  return probe_first_block(&s, hdr_probe);
}

int veki_probe_hdr_io(const veki_io *io, void *user) {
  veki_context s;
  context_from_io(&s, io, user);
  return probe_first_block(&s, hdr_probe);
}

int veki_query_stream(FILE *f, int *x, int *y, int *comp) {
  long pos = std::ftell(f);
  veki_context s;
  context_from_stream(&s, f);
  int result = query_any(&s, x, y, comp);
  std::fseek(f, pos, SEEK_SET);
  return result;
}

int veki_query_path(const char *filename, int *x, int *y, int *comp) {
  FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) return set_failure(VEKI_FAIL_CANT_FOPEN);
  int result = veki_query_stream(f, x, y, comp);
  std::fclose(f);
  return result;
}

int veki_query_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp) {
  veki_context s;
  context_from_memory(&s, buffer, len);
  return query_any(&s, x, y, comp);
}

int veki_query_io(const veki_io *io, void *user, int *x, int *y, int *comp) {
  veki_context s;
  context_from_io(&s, io, user);
  return query_any(&s, x, y, comp);
}

const char *veki_last_failure(void) { return failure_reason; }

void veki_free_pixels(void *pixels) { std::free(pixels); }

void veki_set_float_to_byte_gamma(float gamma) { float_to_byte_inv_gamma = 1.0f / gamma; }
void veki_set_float_to_byte_scale(float scale) { float_to_byte_inv_scale = 1.0f / scale; }
void veki_set_byte_to_float_gamma(float gamma) { byte_to_float_gamma = gamma; }
void veki_set_byte_to_float_scale(float scale) { byte_to_float_scale = scale; }
void veki_set_unpremultiply(unsigned int flag) { png_unpremultiply_flag = flag; }
void veki_set_cgbi_conversion(unsigned int flag) { png_cgbi_conversion_flag = flag; }

}  // extern "C"
