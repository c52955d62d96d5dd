// BMP decoder: OS/2 1.x and 2.x headers and the 40- to 124-byte Windows headers; 1-, 2-, 4- and
// 8-bit palettes, plain or run-length coded (RLE8, RLE4), 24-bit pixels, and 16- and 32-bit pixels
// with default or explicit channel masks.
#include <cstdlib>
#include <cstring>

#include "vek_image/bmp_header.h"
#include "vek_image/image_internal.h"

namespace veki {

namespace {

constexpr uint32_t BMP_FILE_HEADER = 14;     // "BM", size, two reserved fields, offset
constexpr uint32_t BMP_OS2_V1 = 12;          // 16-bit sizes, 3-byte palette entries
constexpr uint32_t BMP_INFO = 40;            // the fields every later header starts with
constexpr uint32_t BMP_OS2_V2_SHORT = 16;    // OS/2 2.x cut after bits per pixel
constexpr uint32_t BMP_OS2_V2 = 64;          // 40 bytes as above, then OS/2 fields (no masks)
constexpr uint32_t BMP_RGB_MASKS_END = 52;   // red, green, blue masks at bytes 40-51 ...
constexpr uint32_t BMP_ALPHA_MASK_END = 56;  // ... and alpha at 52-55, in every longer header
constexpr uint32_t BMP_MAX_PALETTE = 256;
constexpr uint32_t DEFAULT_RED_32 = 0x00FF0000u, DEFAULT_GREEN_32 = 0x0000FF00u;
constexpr uint32_t DEFAULT_BLUE_32 = 0x000000FFu, DEFAULT_ALPHA_32 = 0xFF000000u;
constexpr uint32_t DEFAULT_RED_16 = 0x7C00u, DEFAULT_GREEN_16 = 0x03E0u, DEFAULT_BLUE_16 = 0x001Fu;

int highest_bit(uint32_t z) {
  int n = 0;
  while (z >>= 1) ++n;
  return n;
}

// Brings the channel's top bit to bit 7 and repeats its bits below, so a full channel of any width
// becomes 255. count is at least 1 for every mask that reaches here.
int scale_channel(uint32_t v, int shift, int count) {
  if (shift < 0)
    v <<= -shift;
  else
    v >>= shift;
  uint32_t result = v;
  for (int z = count; z < 8; z += count) result += v >> z;
  return (int)(result & 255);
}

bool is_default_32(const uint32_t m[4]) {
  return m[0] == DEFAULT_RED_32 && m[1] == DEFAULT_GREEN_32 && m[2] == DEFAULT_BLUE_32 &&
         m[3] == DEFAULT_ALPHA_32;
}

// Reads the file header, the information header and the masks stored after a 40-byte one. 0 with
// "not BMP" without the signature; every other judgement is bmp_check_header's.
int read_header(veki_context *s, bmp_header *h) {
  *h = bmp_header{};
  if (read_u8(s) != 'B' || read_u8(s) != 'M') return set_failure(VEKI_FAIL_NOT_BMP);
  read_u32le(s);  // file size
  read_u16le(s);  // reserved
  read_u16le(s);
  h->offset = read_u32le(s);
  h->hsz = read_u32le(s);
  if (!bmp_known_header_size(h->hsz)) return 1;
  if (h->hsz == BMP_OS2_V1) {
    h->width = read_u16le(s);
    h->height = (int16_t)read_u16le(s);
    h->planes = (uint32_t)read_u16le(s);
    h->bpp = (uint32_t)read_u16le(s);
    return 1;
  }
  h->width = (int32_t)read_u32le(s);
  h->height = (int32_t)read_u32le(s);
  h->planes = (uint32_t)read_u16le(s);
  h->bpp = (uint32_t)read_u16le(s);
  if (h->hsz == BMP_OS2_V2_SHORT) return 1;
  h->compression = read_u32le(s);
  read_u32le(s);  // image size
  read_u32le(s);  // horizontal resolution
  read_u32le(s);  // vertical resolution
  h->colors_used = read_u32le(s);
  read_u32le(s);  // colours important
  uint32_t consumed = BMP_INFO;
  if (h->hsz != BMP_OS2_V2 && h->hsz >= BMP_RGB_MASKS_END) {
    for (int i = 0; i < 3; ++i) h->masks[i] = read_u32le(s);
    consumed = BMP_RGB_MASKS_END;
    if (h->hsz >= BMP_ALPHA_MASK_END) {
      h->masks[3] = read_u32le(s);
      consumed = BMP_ALPHA_MASK_END;
    }
  }
  skip_bytes(s, (int)(h->hsz - consumed));  // colour space, OS/2 fields
  if (h->hsz == BMP_INFO && (h->bpp == 16 || h->bpp == 32) &&
      (h->compression == BMP_BITFIELDS || h->compression == BMP_ALPHABITFIELDS)) {
    int count = h->compression == BMP_BITFIELDS ? 3 : 4;
    for (int i = 0; i < count; ++i) h->masks[i] = read_u32le(s);
    h->mask_bytes = 4u * (uint32_t)count;
  }
  return 1;
}

// Palette entries as red, green, blue; those the file does not give stay black.
struct bmp_palette {
  unsigned char rgb[BMP_MAX_PALETTE][3];
};

void read_palette(veki_context *s, const bmp_layout &l, bmp_palette *pal) {
  std::memset(pal, 0, sizeof *pal);
  unsigned char raw[BMP_MAX_PALETTE * 4];
  const unsigned char *p = read_run(s, raw, (size_t)l.palette_entries * l.entry_bytes);
  for (uint32_t i = 0; i < l.palette_entries; ++i, p += l.entry_bytes) {
    pal->rgb[i][0] = p[2];
    pal->rgb[i][1] = p[1];
    pal->rgb[i][2] = p[0];
  }
}

inline void put_entry(unsigned char *o, const bmp_palette &pal, int v, int target) {
  o[0] = pal.rgb[v][0];
  o[1] = pal.rgb[v][1];
  o[2] = pal.rgb[v][2];
  if (target == 4) o[3] = 255;
}

// Rows of bpp-bit indices, the leftmost pixel in the high bits of each byte.
void palette_row(unsigned char *out, const unsigned char *idx, uint32_t width, uint32_t bpp,
                 const bmp_palette &pal, int target) {
  if (bpp == 8) {
    for (uint32_t i = 0; i < width; ++i, out += target) put_entry(out, pal, idx[i], target);
    return;
  }
  const unsigned mask = (1u << bpp) - 1;
  for (uint32_t i = 0; i < width; ++i, out += target) {
    size_t bit = (size_t)i * bpp;
    int v = (int)((unsigned)(idx[bit >> 3] >> (8 - bpp - (bit & 7))) & mask);
    put_entry(out, pal, v, target);
  }
}

// Row bytes of a plain image: bpp bits per pixel, padded to a multiple of 4 bytes.
size_t padded_row(uint32_t width, uint32_t bpp) { return ((size_t)width * bpp + 31) / 32 * 4; }

// Where file row j (in stored order) lands in the top-to-bottom block.
struct row_map {
  unsigned char *out;
  size_t stride;
  uint32_t height;
  bool bottom_up;
  unsigned char *at(uint32_t j) const {
    return out + (size_t)(bottom_up ? height - 1 - j : j) * stride;
  }
};

// Palette images: rows of bpp-bit indices, each padded to a multiple of 4 bytes.
const char *decode_palette(veki_context *s, const bmp_layout &l, uint32_t bpp,
                           const bmp_palette &pal, const row_map &rows, int target) {
  size_t row_bytes = padded_row(l.width, bpp);
  unsigned char *scratch = (unsigned char *)std::malloc(row_bytes);
  if (scratch == nullptr) return VEKI_FAIL_OUTOFMEM;
  for (uint32_t j = 0; j < l.height; ++j)
    palette_row(rows.at(j), read_run(s, scratch, row_bytes), l.width, bpp, pal, target);
  std::free(scratch);
  return nullptr;
}

// Run-length coded indices. Codes come in byte pairs: a count and an index (RLE4: two indices
// alternating, high nibble first), or 0 and an escape: 0 ends the row, 1 ends the picture, 2 moves
// right and up by the next two bytes, 3 and more give that many indices literally (padded to an
// even byte count). Pixels past the row's end are dropped; pixels no code reaches keep the
// block's zeros, transparent black. The end of the data ends the picture.
void decode_rle(veki_context *s, const bmp_layout &l, bool rle4, const bmp_palette &pal,
                const row_map &rows, int target) {
  uint64_t x = 0, y = 0;  // wide enough that no run of codes can wrap them
  auto put = [&](int v) {
    if (x < l.width) put_entry(rows.at((uint32_t)y) + x * (uint64_t)target, pal, v, target);
    ++x;
  };
  while (y < l.height && !at_end(s)) {
    int count = read_u8(s);
    int value = read_u8(s);
    if (count > 0) {
      for (int k = 0; k < count; ++k) put(rle4 ? (k & 1 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      x += (uint64_t)read_u8(s);
      y += (uint64_t)read_u8(s);
    } else {
      size_t stored = rle4 ? ((size_t)value + 1) / 2 : (size_t)value;
      unsigned char literal[256];
      const unsigned char *p = read_run(s, literal, stored);
      for (int k = 0; k < value; ++k) put(rle4 ? (k & 1 ? p[k >> 1] & 15 : p[k >> 1] >> 4) : p[k]);
      if (stored & 1) read_u8(s);
    }
  }
}

// 24-bit pixels and 16- or 32-bit pixels through masks; rows padded to a multiple of 4 bytes.
const char *decode_direct(veki_context *s, const bmp_layout &l, uint32_t bpp, const row_map &rows,
                          int target) {
  const uint32_t *m = l.masks;
  const bool fast = bpp == 24 || (bpp == 32 && is_default_32(m));
  const int pixel_bytes = (int)bpp / 8;
  size_t row_bytes = padded_row(l.width, bpp);
  unsigned char *scratch = (unsigned char *)std::malloc(row_bytes);
  if (scratch == nullptr) return VEKI_FAIL_OUTOFMEM;
  int shift[4], count[4];
  for (int k = 0; k < 4; ++k) {
    shift[k] = highest_bit(m[k]) - 7;
    count[k] = __builtin_popcount(m[k]);
  }
  for (uint32_t j = 0; j < l.height; ++j) {
    const unsigned char *in = read_run(s, scratch, row_bytes);
    unsigned char *o = rows.at(j);
    if (bpp == 24 && target == 3) {
      bgr_to_rgb(o, in, l.width);
    } else if (bpp == 32 && fast && target == 4) {
      bgra_to_rgba(o, in, l.width);
    } else if (fast) {
      for (uint32_t i = 0; i < l.width; ++i, in += pixel_bytes, o += target) {
        o[0] = in[2];
        o[1] = in[1];
        o[2] = in[0];
        if (target == 4) o[3] = bpp == 32 ? in[3] : 255;
      }
    } else {
      for (uint32_t i = 0; i < l.width; ++i, in += pixel_bytes, o += target) {
        uint32_t v = bpp == 16 ? (uint32_t)(in[0] | in[1] << 8)
                               : (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 |
                                     (uint32_t)in[3] << 24;
        for (int k = 0; k < 3; ++k)
          o[k] = (unsigned char)scale_channel(v & m[k], shift[k], count[k]);
        if (target == 4)
          o[3] = m[3] ? (unsigned char)scale_channel(v & m[3], shift[3], count[3]) : 255;
      }
    }
  }
  std::free(scratch);
  return nullptr;
}

// Writers of 32-bit pixels without masks often leave the fourth byte 0 everywhere: such a
// picture is opaque, not invisible.
void opaque_if_no_alpha(unsigned char *out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i)
    if (out[i * 4 + 3] != 0) return;
  for (size_t i = 0; i < pixels; ++i) out[i * 4 + 3] = 255;
}

// Reads the header and checks it; 0 with the reason when the file is not one we decode.
int read_checked_header(veki_context *s, bmp_header *h, bmp_layout *l) {
  if (!read_header(s, h)) return 0;
  if (const char *why = bmp_check_header(*h, l)) return set_failure(why);
  return 1;
}

}  // namespace

bool bmp_known_header_size(uint32_t hsz) {
  return hsz == 12 || hsz == 16 || hsz == 40 || hsz == 52 || hsz == 56 || hsz == 64 || hsz == 108 ||
         hsz == 124;
}

const char *bmp_check_header(const bmp_header &h, bmp_layout *l) {
  if (!bmp_known_header_size(h.hsz)) return VEKI_FAIL_UNKNOWN_BMP;
  if (h.planes != 1) return VEKI_FAIL_BAD_BMP;
  if (h.width < 0) return VEKI_FAIL_BAD_BMP;
  if (h.width == 0 || h.height == 0) return VEKI_FAIL_ZERO_PIXEL;
  *l = bmp_layout{};
  l->width = (uint32_t)h.width;
  l->bottom_up = h.height > 0;
  int64_t height = h.height < 0 ? -h.height : h.height;
  // 2^31 rows (a height of INT32_MIN) pass no block size below.
  if (height > INT32_MAX) return VEKI_FAIL_OUTOFMEM;
  l->height = (uint32_t)height;

  const bool os2_v2 = h.hsz == BMP_OS2_V2 || h.hsz == BMP_OS2_V2_SHORT;
  const uint32_t c = h.hsz == BMP_OS2_V1 ? BMP_RGB : h.compression;
  const uint32_t bpp = h.bpp;
  uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  if (c == BMP_JPEG || c == BMP_PNG) {
    if (os2_v2 && c == BMP_JPEG) return VEKI_FAIL_BMP_RLE;  // OS/2 2.x 24-bit run-length
    return bpp == 0 ? VEKI_FAIL_BMP_EMBEDDED : VEKI_FAIL_BAD_BMP;
  }
  if (c > BMP_ALPHABITFIELDS) return VEKI_FAIL_BAD_BMP;
  if (c == BMP_RLE8 || c == BMP_RLE4) {
    if (bpp != (c == BMP_RLE8 ? 8u : 4u)) return VEKI_FAIL_BMP_RLE;
    l->kind = BMP_KIND_RLE;
  } else if (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8) {
    l->kind = BMP_KIND_PALETTE;
  } else if (bpp == 24) {
    l->kind = BMP_KIND_RGB24;
  } else if (bpp == 16 || bpp == 32) {
    l->kind = BMP_KIND_MASKS;
    const bool fields = c == BMP_BITFIELDS || c == BMP_ALPHABITFIELDS;
    if (os2_v2 && c == BMP_BITFIELDS) return VEKI_FAIL_BAD_BMP;  // OS/2 2.x: Huffman coding
    if (h.hsz == BMP_OS2_V1) {
      // No masks and no compression field: nothing says where the channels are.
      if (!(masks[0] && masks[1] && masks[2])) return VEKI_FAIL_BAD_MASKS;
    } else if (!fields) {
      // Without compression the masks are the defaults, except that the 108- and 124-byte
      // headers' own masks are kept where they name all three colours.
      if (!(h.hsz >= 108 && masks[0] && masks[1] && masks[2])) {
        if (bpp == 32) {
          masks[0] = DEFAULT_RED_32, masks[1] = DEFAULT_GREEN_32, masks[2] = DEFAULT_BLUE_32;
          masks[3] = DEFAULT_ALPHA_32;
        } else {
          masks[0] = DEFAULT_RED_16, masks[1] = DEFAULT_GREEN_16, masks[2] = DEFAULT_BLUE_16;
          masks[3] = 0;
        }
      }
      l->byte_alpha = bpp == 32 && masks[3] == DEFAULT_ALPHA_32;
    } else {
      if (masks[0] == masks[1] && masks[1] == masks[2]) return VEKI_FAIL_BAD_BMP;
      if (!(bpp == 32 && is_default_32(masks)) && !(masks[0] && masks[1] && masks[2]))
        return VEKI_FAIL_BAD_MASKS;
    }
  } else {
    return VEKI_FAIL_BAD_BPP;
  }

  if (l->kind == BMP_KIND_PALETTE || l->kind == BMP_KIND_RLE) {
    l->entry_bytes = h.hsz == BMP_OS2_V1 ? 3 : 4;
    uint64_t declared = h.colors_used ? h.colors_used : 1ull << bpp;
    if (h.hsz == BMP_OS2_V1) declared = 1ull << bpp;
    if (declared > BMP_MAX_PALETTE) declared = BMP_MAX_PALETTE;
    // The palette sits between the headers and the pixels; a shorter gap holds fewer entries.
    int64_t room = (int64_t)h.offset - BMP_FILE_HEADER - h.hsz - h.mask_bytes;
    int64_t fit = room < 0 ? 0 : room / l->entry_bytes;
    l->palette_entries = (uint32_t)(fit < (int64_t)declared ? fit : (int64_t)declared);
    if (l->palette_entries == 0) return VEKI_FAIL_INVALID;
  }

  if (l->kind == BMP_KIND_RLE)
    l->img_n = 4;  // pixels the codes skip are transparent
  else if (l->kind == BMP_KIND_MASKS)
    l->img_n = masks[3] ? 4 : 3;
  else  // a 108- or 124-byte header's alpha mask counts even where the pixels have no alpha
    l->img_n = h.hsz >= 108 && masks[3] ? 4 : 3;
  for (int i = 0; i < 4; ++i) l->masks[i] = masks[i];
  size_t total;
  if (!size_mul3(l->width, l->height, (size_t)l->img_n, &total)) return VEKI_FAIL_OUTOFMEM;
  return nullptr;
}

int bmp_probe(veki_context *s) {
  int result = 0;
  if (read_u8(s) == 'B' && read_u8(s) == 'M') {
    read_u32le(s);
    read_u16le(s);
    read_u16le(s);
    read_u32le(s);
    result = bmp_known_header_size(read_u32le(s));
  }
  rewind_context(s);
  return result;
}

int bmp_query(veki_context *s, int *x, int *y, int *comp) {
  bmp_header h;
  bmp_layout l;
  if (!read_checked_header(s, &h, &l)) {
    rewind_context(s);
    return 0;
  }
  *x = (int)l.width;
  *y = (int)l.height;
  if (comp) *comp = l.img_n;
  return 1;
}

unsigned char *bmp_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  bmp_header h;
  bmp_layout l;
  if (!read_checked_header(s, &h, &l)) return nullptr;
  int target = (req_comp == 3 || req_comp == 4) ? req_comp : l.img_n;
  size_t total;
  unsigned char *out = nullptr;
  if (size_mul3(l.width, l.height, (size_t)target, &total))
    out = (unsigned char *)(l.kind == BMP_KIND_RLE ? std::calloc(total, 1) : std::malloc(total));
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  const row_map rows = {out, (size_t)l.width * (size_t)target, l.height, l.bottom_up};
  // Bytes between the headers (and the masks after them) and the pixels: the palette, if any,
  // then whatever gap the writer left.
  int64_t gap = (int64_t)h.offset - BMP_FILE_HEADER - h.hsz - h.mask_bytes;
  const char *fail = nullptr;
  if (l.kind == BMP_KIND_PALETTE || l.kind == BMP_KIND_RLE) {
    bmp_palette pal;
    read_palette(s, l, &pal);
    skip_long(s, gap - (int64_t)l.palette_entries * l.entry_bytes);
    if (l.kind == BMP_KIND_RLE)
      decode_rle(s, l, h.compression == BMP_RLE4, pal, rows, target);
    else
      fail = decode_palette(s, l, h.bpp, pal, rows, target);
  } else {
    skip_long(s, gap);
    fail = decode_direct(s, l, h.bpp, rows, target);
    if (l.byte_alpha && target == 4) opaque_if_no_alpha(out, (size_t)l.width * l.height);
  }
  if (fail != nullptr) {
    std::free(out);
    set_failure(fail);
    return nullptr;
  }
  return finish_load(out, target, req_comp, l.width, l.height, l.img_n, x, y, comp);
}

}  // namespace veki
