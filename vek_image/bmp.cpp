// BMP decoder: uncompressed files with 12-, 40-, 56- and 108-byte information headers; 4- and 8-bit
// palettes, 24-bit pixels, and 16- and 32-bit pixels with default or explicit channel masks.
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"

namespace veki {

namespace {

constexpr uint32_t BMP_FILE_HEADER = 14;  // "BM", size, two reserved fields, offset
constexpr uint32_t BMP_MASK_BLOCK = 12;   // red, green and blue masks after a 40/56-byte header
constexpr uint32_t DEFAULT_RED_32 = 0x00FF0000u, DEFAULT_GREEN_32 = 0x0000FF00u;
constexpr uint32_t DEFAULT_BLUE_32 = 0x000000FFu, DEFAULT_ALPHA_32 = 0xFF000000u;

bool known_header_size(uint32_t hsz) { return hsz == 12 || hsz == 40 || hsz == 56 || hsz == 108; }

// A skip computed from the file's offset: a corrupt offset may make it negative or larger than any
// source, and both end the input, so the rest of the pixels read as 0.
void skip_computed(veki_context *s, int64_t n) {
  if (n < 0 || n > INT32_MAX)
    skip_bytes(s, -1);
  else
    skip_bytes(s, (int)n);
}

int highest_bit(uint32_t z) {
  int n = 0;
  while (z >>= 1) ++n;
  return n;
}

int bit_count(uint32_t a) { return __builtin_popcount(a); }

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

struct bmp_header {
  uint32_t offset, hsz;
  int64_t width, height;  // height as stored: negative for top-down rows
  int planes, bpp;
};

// Reads "BM" up to bits per pixel; 0 with the reason on a mismatch.
int read_header(veki_context *s, bmp_header *h) {
  if (read_u8(s) != 'B' || read_u8(s) != 'M') return set_failure(VEKI_FAIL_NOT_BMP);
  read_u32le(s);  // file size
  read_u16le(s);  // reserved
  read_u16le(s);
  h->offset = read_u32le(s);
  h->hsz = read_u32le(s);
  if (!known_header_size(h->hsz)) return set_failure(VEKI_FAIL_UNKNOWN_BMP);
  if (h->hsz == 12) {
    h->width = read_u16le(s);
    h->height = (int16_t)read_u16le(s);
  } else {
    h->width = (int32_t)read_u32le(s);
    h->height = (int32_t)read_u32le(s);
  }
  h->planes = read_u16le(s);
  h->bpp = read_u16le(s);
  return 1;
}

// Writes one row of a palette image. idx holds the row's bytes.
void palette_row(unsigned char *out, const unsigned char *idx, uint32_t width, int bpp,
                 const unsigned char (*pal)[4], int target) {
  for (uint32_t i = 0; i < width; ++i) {
    int v;
    if (bpp == 4)
      v = (i & 1) ? (idx[i >> 1] & 15) : (idx[i >> 1] >> 4);
    else
      v = idx[i];
    out[0] = pal[v][0];
    out[1] = pal[v][1];
    out[2] = pal[v][2];
    if (target == 4) out[3] = 255;
    out += target;
  }
}

}  // namespace

int bmp_probe(veki_context *s) {
  int result = 0;
  if (read_u8(s) == 'B' && read_u8(s) == 'M') {
    read_u32le(s);
    read_u16le(s);
    read_u16le(s);
    read_u32le(s);
    result = known_header_size(read_u32le(s));
  }
  rewind_context(s);
  return result;
}

int bmp_query(veki_context *s, int *x, int *y, int *comp) {
  bmp_header h;
  // Zero or negative widths and zero heights fail to load; say no to them here as well.
  if (!read_header(s, &h) || h.planes != 1 || h.width <= 0 || h.height == 0 ||
      h.height == INT32_MIN) {
    rewind_context(s);
    return 0;
  }
  *x = (int)h.width;
  *y = (int)h.height;  // as stored, so negative for top-down files
  if (comp) *comp = h.bpp / 8;
  return 1;
}

unsigned char *bmp_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  bmp_header h;
  if (!read_header(s, &h)) return nullptr;
  if (h.planes != 1) {
    set_failure(VEKI_FAIL_BAD_BMP);
    return nullptr;
  }
  if (h.bpp == 1) {
    set_failure(VEKI_FAIL_MONOCHROME);
    return nullptr;
  }
  if (h.width < 0) {
    set_failure(VEKI_FAIL_BAD_BMP);
    return nullptr;
  }
  if (h.width == 0 || h.height == 0) {
    set_failure(VEKI_FAIL_ZERO_PIXEL);
    return nullptr;
  }
  bool bottom_up = h.height > 0;
  uint32_t width = (uint32_t)h.width;
  uint32_t height = (uint32_t)(h.height < 0 ? -h.height : h.height);

  uint32_t mr = 0, mg = 0, mb = 0, ma = 0;
  bool masks_after_header = false;
  if (h.hsz != 12) {
    uint32_t compression = read_u32le(s);
    if (compression == 1 || compression == 2) {
      set_failure(VEKI_FAIL_BMP_RLE);
      return nullptr;
    }
    for (int i = 0; i < 5; ++i) read_u32le(s);  // sizes, resolutions, colour counts
    if (h.hsz == 40 || h.hsz == 56) {
      if (h.hsz == 56)
        for (int i = 0; i < 4; ++i) read_u32le(s);
      if (h.bpp == 16 || h.bpp == 32) {
        if (compression == 0) {
          if (h.bpp == 32) {
            mr = DEFAULT_RED_32;
            mg = DEFAULT_GREEN_32;
            mb = DEFAULT_BLUE_32;
            ma = DEFAULT_ALPHA_32;
          } else {
            mr = 0x7C00u;
            mg = 0x03E0u;
            mb = 0x001Fu;
          }
        } else if (compression == 3) {
          mr = read_u32le(s);
          mg = read_u32le(s);
          mb = read_u32le(s);
          masks_after_header = true;
          if (mr == mg && mg == mb) {
            set_failure(VEKI_FAIL_BAD_BMP);
            return nullptr;
          }
        } else {
          set_failure(VEKI_FAIL_BAD_BMP);
          return nullptr;
        }
      }
    } else {
      VEKI_ASSERT(h.hsz == 108);
      mr = read_u32le(s);
      mg = read_u32le(s);
      mb = read_u32le(s);
      ma = read_u32le(s);
      for (int i = 0; i < 13; ++i) read_u32le(s);  // colour space type and parameters
    }
  }

  int img_n = ma ? 4 : 3;
  int target = (req_comp == 3 || req_comp == 4) ? req_comp : img_n;
  size_t total;
  unsigned char *out = nullptr;
  if (size_mul3(width, height, (size_t)target, &total)) out = (unsigned char *)std::malloc(total);
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  size_t stride = (size_t)width * (size_t)target;
  // Rows arrive bottom-up unless the height was negative; each goes straight to its place.
  auto row_at = [&](uint32_t j) { return out + (bottom_up ? height - 1 - j : j) * stride; };
  const char *fail = nullptr;
  unsigned char *scratch = nullptr;
  int64_t headers = (int64_t)BMP_FILE_HEADER + h.hsz;

  if (h.bpp < 16) {
    // A 12-byte header's palette entries are 3 bytes (blue, green, red), the others' 4.
    int entry = h.hsz == 12 ? 3 : 4;
    int64_t psize = ((int64_t)h.offset - headers) / entry;
    if (entry == 4) psize = ((int64_t)h.offset - headers) >> 2;
    unsigned char pal[256][4] = {};  // entries beyond psize stay black
    size_t row_bytes = h.bpp == 4 ? ((size_t)width + 1) / 2 : width;
    if (psize <= 0 || psize > 256) {
      fail = VEKI_FAIL_INVALID;
    } else {
      for (int64_t i = 0; i < psize; ++i) {
        pal[i][2] = (unsigned char)read_u8(s);
        pal[i][1] = (unsigned char)read_u8(s);
        pal[i][0] = (unsigned char)read_u8(s);
        if (entry == 4) read_u8(s);
        pal[i][3] = 255;
      }
      skip_computed(s, (int64_t)h.offset - headers - psize * entry);
      if (h.bpp != 4 && h.bpp != 8) fail = VEKI_FAIL_BAD_BPP;
    }
    if (fail == nullptr) {
      size_t pad = (size_t)(-(int64_t)row_bytes & 3);
      scratch = (unsigned char *)std::malloc(row_bytes + pad);
      if (scratch == nullptr) fail = VEKI_FAIL_OUTOFMEM;
      for (uint32_t j = 0; fail == nullptr && j < height; ++j) {
        const unsigned char *idx = read_run(s, scratch, row_bytes + pad);
        palette_row(row_at(j), idx, width, h.bpp, pal, target);
      }
    }
  } else {
    skip_computed(s, (int64_t)h.offset - headers - (masks_after_header ? BMP_MASK_BLOCK : 0));
    size_t row_bytes = h.bpp == 24 ? 3 * (size_t)width : h.bpp == 16 ? 2 * (size_t)width : 0;
    size_t pad = (size_t)(-(int64_t)row_bytes & 3);
    bool fast = h.bpp == 24 || (h.bpp == 32 && mr == DEFAULT_RED_32 && mg == DEFAULT_GREEN_32 &&
                                mb == DEFAULT_BLUE_32 && ma == DEFAULT_ALPHA_32);
    int pixel_bytes = h.bpp == 16 ? 2 : h.bpp == 24 ? 3 : 4;
    size_t in_row = (size_t)width * (size_t)pixel_bytes;
    if (!fast && (mr == 0 || mg == 0 || mb == 0)) fail = VEKI_FAIL_BAD_MASKS;
    if (fail == nullptr) {
      scratch = (unsigned char *)std::malloc(in_row + pad);
      if (scratch == nullptr) fail = VEKI_FAIL_OUTOFMEM;
    }
    int rshift = highest_bit(mr) - 7, gshift = highest_bit(mg) - 7, bshift = highest_bit(mb) - 7;
    int ashift = highest_bit(ma) - 7;
    int rcount = bit_count(mr), gcount = bit_count(mg), bcount = bit_count(mb);
    int acount = bit_count(ma);
    for (uint32_t j = 0; fail == nullptr && j < height; ++j) {
      const unsigned char *in = read_run(s, scratch, in_row + pad);
      unsigned char *o = row_at(j);
      if (h.bpp == 24 && target == 3) {
        bgr_to_rgb(o, in, width);
      } else if (h.bpp == 32 && fast && target == 4) {
        bgra_to_rgba(o, in, width);
      } else if (fast) {
        bool has_alpha = h.bpp == 32;
        for (uint32_t i = 0; i < width; ++i, in += pixel_bytes, o += target) {
          o[0] = in[2];
          o[1] = in[1];
          o[2] = in[0];
          if (target == 4) o[3] = has_alpha ? in[3] : 255;
        }
      } else {
        for (uint32_t i = 0; i < width; ++i, in += pixel_bytes, o += target) {
          uint32_t v = h.bpp == 16 ? (uint32_t)(in[0] | in[1] << 8)
                                   : (uint32_t)in[0] | (uint32_t)in[1] << 8 |
                                         (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
          o[0] = (unsigned char)scale_channel(v & mr, rshift, rcount);
          o[1] = (unsigned char)scale_channel(v & mg, gshift, gcount);
          o[2] = (unsigned char)scale_channel(v & mb, bshift, bcount);
          if (target == 4) o[3] = ma ? (unsigned char)scale_channel(v & ma, ashift, acount) : 255;
        }
      }
    }
  }
  std::free(scratch);
  if (fail != nullptr) {
    std::free(out);
    set_failure(fail);
    return nullptr;
  }
  return finish_load(out, target, req_comp, width, height, img_n, x, y, comp);
}

}  // namespace veki
