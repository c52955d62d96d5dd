// TGA decoder: colour-mapped, truecolour and grey images, plain or run-length encoded, 8, 16, 24 or
// 32 bits per pixel. The format has no signature, so its probe only checks that the header's fields
// hold values we can decode.
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"

namespace veki {

namespace {

bool known_image_type(int type) {
  return type == 1 || type == 2 || type == 3 || (type >= 9 && type <= 11);
}
// 15 is a 16-bit pixel whose top bit carries nothing.
bool known_bits(int bits) {
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// How a pixel (or colour-map entry) is stored.
enum tga_format {
  TGA_GREY,        // 1 byte
  TGA_GREY_ALPHA,  // 2 bytes: grey, alpha
  TGA_RGB15,       // 2 bytes, little-endian: x, 5 bits each of red, green, blue
  TGA_RGBA15,      // the same with the top bit as alpha
  TGA_BGR,         // 3 bytes
  TGA_BGRA,        // 4 bytes
};

const int format_bytes[] = {1, 2, 2, 2, 3, 4};
const int format_count[] = {1, 2, 3, 4, 3, 4};  // components a load reports

// The format of bits-wide pixels: grey types keep 16 bits as grey and alpha; colour ones read
// them as 5-5-5 with an alpha bit when the descriptor gives the pixels alpha bits.
tga_format format_of(int bits, bool grey, int alpha_bits) {
  switch (bits) {
    case 8: return TGA_GREY;
    case 15: return TGA_RGB15;
    case 16: return grey ? TGA_GREY_ALPHA : alpha_bits > 0 ? TGA_RGBA15 : TGA_RGB15;
    case 24: return TGA_BGR;
    default: return TGA_BGRA;
  }
}

// A 5-bit channel scaled to 8 bits, rounded down: 31 becomes 255.
inline int widen5(unsigned v) { return (int)(v * 255 / 31); }

// One pixel's file bytes written as out_n components.
inline void put_pixel(unsigned char *o, const unsigned char *p, tga_format f, int out_n) {
  int r, g, b, a = 255;
  switch (f) {
    case TGA_GREY: r = g = b = p[0]; break;
    case TGA_GREY_ALPHA: r = g = b = p[0], a = p[1]; break;
    case TGA_RGB15:
    case TGA_RGBA15: {
      unsigned v = (unsigned)(p[0] | p[1] << 8);
      r = widen5(v >> 10 & 31), g = widen5(v >> 5 & 31), b = widen5(v & 31);
      if (f == TGA_RGBA15) a = (v & 0x8000) ? 255 : 0;
      break;
    }
    case TGA_BGR: r = p[2], g = p[1], b = p[0]; break;
    default: r = p[2], g = p[1], b = p[0], a = p[3]; break;
  }
  switch (out_n) {
    case 1: o[0] = luminance<unsigned char>(r, g, b); break;
    case 2:
      o[0] = luminance<unsigned char>(r, g, b);
      o[1] = (unsigned char)a;
      break;
    case 3:
      o[0] = (unsigned char)r;
      o[1] = (unsigned char)g;
      o[2] = (unsigned char)b;
      break;
    default:
      o[0] = (unsigned char)r;
      o[1] = (unsigned char)g;
      o[2] = (unsigned char)b;
      o[3] = (unsigned char)a;
      break;
  }
}

// A whole row of file pixels. The common layouts get their own loops; the rest go pixel by pixel.
void put_row(unsigned char *o, const unsigned char *p, uint32_t width, tga_format f, int out_n) {
  int bytes = format_bytes[f];
  if (f == TGA_BGR && out_n == 3) {
    bgr_to_rgb(o, p, width);
  } else if (f == TGA_BGRA && out_n == 4) {
    bgra_to_rgba(o, p, width);
  } else if ((f == TGA_GREY || f == TGA_GREY_ALPHA) && bytes == out_n) {
    std::memcpy(o, p, (size_t)width * bytes);
  } else {
    for (uint32_t i = 0; i < width; ++i, p += bytes, o += out_n) put_pixel(o, p, f, out_n);
  }
}

// Pixels stored right to left: each row turned around in place.
void mirror_rows(unsigned char *out, int width, int height, int n) {
  for (int j = 0; j < height; ++j) {
    unsigned char *row = out + (size_t)j * width * n;
    for (int a = 0, b = width - 1; a < b; ++a, --b)
      for (int k = 0; k < n; ++k) {
        unsigned char t = row[a * n + k];
        row[a * n + k] = row[b * n + k];
        row[b * n + k] = t;
      }
  }
}

struct tga_header {
  int id_length, cmap_type, image_type, cmap_start, cmap_length, cmap_bits;
  int width, height, bits, descriptor;
};

void read_header(veki_context *s, tga_header *h) {
  h->id_length = read_u8(s);
  h->cmap_type = read_u8(s);
  h->image_type = read_u8(s);
  h->cmap_start = read_u16le(s);
  h->cmap_length = read_u16le(s);
  h->cmap_bits = read_u8(s);
  read_u16le(s);  // x origin
  read_u16le(s);  // y origin
  h->width = read_u16le(s);
  h->height = read_u16le(s);
  h->bits = read_u8(s);
  h->descriptor = read_u8(s);
}

// The pixels are indices into the colour map when one is announced and the image type is
// colour-mapped, or the pixels are 8 bits wide (a byte beside a map is an index whatever the type
// says). Wider pixels are colours themselves, and their map is skipped.
bool uses_map(const tga_header &h) {
  return h.cmap_type != 0 && ((h.image_type & 7) == 1 || h.bits == 8);
}

// The format a load produces: the map entries' for indexed pixels, else the pixels' own.
tga_format pixel_format(const tga_header &h) {
  bool grey = (h.image_type & 7) == 3;
  int alpha_bits = h.descriptor & 15;
  return uses_map(h) ? format_of(h.cmap_bits, false, alpha_bits)
                     : format_of(h.bits, grey, alpha_bits);
}

}  // namespace

int tga_probe(veki_context *s) {
  read_u8(s);  // ID length
  int cmap_type = read_u8(s);
  int image_type = read_u8(s);
  for (int i = 0; i < 9; ++i) read_u8(s);  // colour-map fields, x and y origin
  int width = read_u16le(s);
  int height = read_u16le(s);
  int bits = read_u8(s);
  rewind_context(s);
  return cmap_type <= 1 && known_image_type(image_type) && width != 0 && height != 0 &&
         known_bits(bits);
}

int tga_query(veki_context *s, int *x, int *y, int *comp) {
  tga_header h;
  read_header(s, &h);
  if (h.cmap_type > 1 || !known_image_type(h.image_type) || h.width < 1 || h.height < 1 ||
      !known_bits(h.bits)) {
    rewind_context(s);
    return 0;
  }
  *x = h.width;
  *y = h.height;
  // For colour-mapped files the index size, not the entry size; 5-5-5 pixels as they load.
  int n = h.bits == 15 ? 2 : h.bits / 8;
  if (comp) *comp = uses_map(h) ? n : format_count[pixel_format(h)];
  return 1;
}

unsigned char *tga_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  tga_header h;
  read_header(s, &h);
  bool rle = h.image_type >= 8;
  int image_type = h.image_type & 7;
  // The probe has already required these; only a direct caller can get here with others.
  if (h.width < 1 || h.height < 1 || image_type < 1 || image_type > 3 || h.image_type > 11 ||
      !known_bits(h.bits)) {
    set_failure(VEKI_FAIL_NOT_TGA);
    return nullptr;
  }
  const int width = h.width, height = h.height;
  const bool mapped = uses_map(h);
  // Only entries we can turn into a pixel: anything else could not fit 4 components.
  if (mapped && !known_bits(h.cmap_bits)) {
    set_failure(VEKI_FAIL_BAD_PALETTE);
    return nullptr;
  }
  const tga_format f = pixel_format(h);
  const int bytes = format_bytes[f];
  const int reported = format_count[f];
  int out_n = (req_comp >= 1 && req_comp <= 4) ? req_comp : reported;

  size_t total;
  unsigned char *out = nullptr;
  if (size_mul3((size_t)width, (size_t)height, (size_t)out_n, &total))
    out = (unsigned char *)std::malloc(total);
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  skip_bytes(s, h.id_length);

  // The map holds entries cmap_start to cmap_start + cmap_length - 1; an index outside that range
  // takes the first stored entry (black for an empty map).
  unsigned char *cmap = nullptr;
  const int cmap_entry = (h.cmap_bits + 7) / 8;
  if (mapped) {
    size_t map_bytes = (size_t)(h.cmap_length ? h.cmap_length : 1) * bytes;
    cmap = (unsigned char *)std::calloc(map_bytes, 1);
    if (cmap == nullptr) {
      std::free(out);
      set_failure(VEKI_FAIL_OUTOFMEM);
      return nullptr;
    }
    if (!read_block(s, cmap, h.cmap_length * bytes)) {
      std::free(cmap);
      std::free(out);
      set_failure(VEKI_FAIL_BAD_PALETTE);
      return nullptr;
    }
  } else if (h.cmap_type != 0) {
    skip_bytes(s, h.cmap_length * cmap_entry);  // a map the pixels do not use
  }

  bool top_down = (h.descriptor & 0x20) != 0;
  size_t stride = (size_t)width * out_n;
  auto row_at = [&](int j) { return out + (size_t)(top_down ? j : height - 1 - j) * stride; };

  if (!rle && !mapped) {
    unsigned char *scratch = (unsigned char *)std::malloc((size_t)width * bytes);
    if (scratch == nullptr) {
      std::free(out);
      set_failure(VEKI_FAIL_OUTOFMEM);
      return nullptr;
    }
    for (int j = 0; j < height; ++j)
      put_row(row_at(j), read_run(s, scratch, (size_t)width * bytes), (uint32_t)width, f, out_n);
    std::free(scratch);
  } else {
    unsigned char pixel[4] = {0, 0, 0, 0};
    int count = 0;
    bool repeat = false;
    const int index_bytes = (h.bits + 7) / 8;
    const int pixel_bytes = mapped ? 0 : bytes;
    for (int j = 0; j < height; ++j) {
      unsigned char *o = row_at(j);
      for (int i = 0; i < width; ++i, o += out_n) {
        bool read_new = true;
        if (rle) {
          if (count == 0) {
            int packet = read_u8(s);
            count = (packet & 127) + 1;
            repeat = (packet >> 7) != 0;
          } else if (repeat) {
            read_new = false;
          }
        }
        if (read_new) {
          if (mapped) {
            int index = 0;  // little-endian; bytes past the second carry nothing a map can hold
            for (int k = 0; k < index_bytes; ++k) {
              int v = read_u8(s);
              if (k < 2) index |= v << (8 * k);
            }
            index -= h.cmap_start;
            if (index < 0 || index >= h.cmap_length) index = 0;
            std::memcpy(pixel, cmap + (size_t)index * bytes, (size_t)bytes);
          } else {
            for (int k = 0; k < pixel_bytes; ++k) pixel[k] = (unsigned char)read_u8(s);
          }
        }
        put_pixel(o, pixel, f, out_n);
        if (rle) --count;
      }
    }
  }
  std::free(cmap);
  if (h.descriptor & 0x10) mirror_rows(out, width, height, out_n);
  return finish_load(out, out_n, req_comp, (uint32_t)width, (uint32_t)height, reported, x, y, comp);
}

}  // namespace veki
