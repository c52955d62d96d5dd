// PNG decoder, its chunks: the signature, the header and its checks, the palette and tRNS, the
// image data gathered (or found in place in a memory source), and the three format operations
// with the 16-bit load. The rows themselves are png_rows.cpp's. Every colour type at every bit
// depth the format allows, plain or Adam7-interlaced, and the CgBI variant (raw deflate data,
// blue-first pixels); 8-bit loads bring every sample to 8 bits, the 16-bit load keeps 16.
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"
#include "vek_image/memory.h"
#include "vek_image/png_internal.h"

namespace veki {

namespace {

// How far parse_png_chunks goes.
enum scan_mode { SCAN_LOAD = 0, SCAN_TYPE = 1, SCAN_HEADER = 2 };

// The gathered compressed data goes to inflate as a signed 32-bit length.
constexpr uint32_t PNG_MAX_COMPRESSED = 0x7fffffffu;

const unsigned char png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// ---- Chunks -------------------------------------------------------------------------------------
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
      step = png_finish_image(a, req_comp) ? CHUNK_DONE : CHUNK_FAILED;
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
