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
bool known_bits(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

unsigned char luma(int r, int g, int b) {
  return (unsigned char)((r * 77 + g * 150 + b * 29) >> 8);
}

// One pixel's file bytes (bytes = bits / 8) written as out_n components.
inline void put_pixel(unsigned char *o, const unsigned char *p, int bytes, int out_n) {
  int r, g, b, a;
  switch (bytes) {
    case 1: r = g = b = p[0], a = 255; break;
    case 2: r = g = b = p[0], a = p[1]; break;
    case 3: r = p[2], g = p[1], b = p[0], a = 255; break;
    default: r = p[2], g = p[1], b = p[0], a = p[3]; break;
  }
  switch (out_n) {
    case 1: o[0] = luma(r, g, b); break;
    case 2:
      o[0] = luma(r, g, b);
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
void put_row(unsigned char *o, const unsigned char *p, uint32_t width, int bytes, int out_n) {
  if (bytes == 3 && out_n == 3) {
    bgr_to_rgb(o, p, width);
  } else if (bytes == 4 && out_n == 4) {
    bgra_to_rgba(o, p, width);
  } else if (bytes == out_n && bytes <= 2) {
    std::memcpy(o, p, (size_t)width * bytes);
  } else {
    for (uint32_t i = 0; i < width; ++i, p += bytes, o += out_n) put_pixel(o, p, bytes, out_n);
  }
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
  read_u8(s);
  int cmap_type = read_u8(s);
  int image_type = read_u8(s);
  if (cmap_type > 1 || !known_image_type(image_type)) {
    rewind_context(s);
    return 0;
  }
  skip_bytes(s, 9);
  int width = read_u16le(s);
  int height = read_u16le(s);
  int bits = read_u8(s);
  if (width < 1 || height < 1 || !known_bits(bits)) {
    rewind_context(s);
    return 0;
  }
  *x = width;
  *y = height;
  if (comp) *comp = bits / 8;  // for colour-mapped files the index size, not the entry size
  return 1;
}

unsigned char *tga_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  int id_length = read_u8(s);
  int cmap_type = read_u8(s);
  int image_type = read_u8(s);
  int cmap_start = read_u16le(s);
  int cmap_length = read_u16le(s);
  int cmap_bits = read_u8(s);
  read_u16le(s);  // x origin
  read_u16le(s);  // y origin
  int width = read_u16le(s);
  int height = read_u16le(s);
  int bits = read_u8(s);
  int descriptor = read_u8(s);
  bool rle = false;
  if (image_type >= 8) {
    image_type -= 8;
    rle = true;
  }
  // The probe has already required these; only a direct caller can get here with others.
  if (width < 1 || height < 1 || image_type < 1 || image_type > 3 || !known_bits(bits)) {
    set_failure(VEKI_FAIL_NOT_TGA);
    return nullptr;
  }
  bool mapped = cmap_type != 0;
  if (mapped) {
    // Only entries we can turn into a pixel: anything else could not fit 4 components.
    if (!known_bits(cmap_bits)) {
      set_failure(VEKI_FAIL_BAD_PALETTE);
      return nullptr;
    }
    bits = cmap_bits;
  }
  int bytes = bits / 8;
  int out_n = (req_comp >= 1 && req_comp <= 4) ? req_comp : bytes;

  size_t total;
  unsigned char *out = nullptr;
  if (size_mul3((size_t)width, (size_t)height, (size_t)out_n, &total))
    out = (unsigned char *)std::malloc(total);
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  skip_bytes(s, id_length);

  unsigned char *cmap = nullptr;
  if (mapped) {
    skip_bytes(s, cmap_start);
    // An empty map still has one (black) entry 0, which every index then falls back to.
    size_t map_bytes = (size_t)(cmap_length ? cmap_length : 1) * bytes;
    cmap = (unsigned char *)std::calloc(map_bytes, 1);
    if (cmap == nullptr) {
      std::free(out);
      set_failure(VEKI_FAIL_OUTOFMEM);
      return nullptr;
    }
    if (!read_block(s, cmap, cmap_length * bytes)) {
      std::free(cmap);
      std::free(out);
      set_failure(VEKI_FAIL_BAD_PALETTE);
      return nullptr;
    }
  }

  bool top_down = (descriptor & 0x20) != 0;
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
      put_row(row_at(j), read_run(s, scratch, (size_t)width * bytes), (uint32_t)width, bytes,
              out_n);
    std::free(scratch);
  } else {
    unsigned char pixel[4] = {0, 0, 0, 0};
    int count = 0;
    bool repeat = false;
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
            int index = read_u8(s);
            if (index >= cmap_length) index = 0;
            std::memcpy(pixel, cmap + (size_t)index * bytes, (size_t)bytes);
          } else {
            for (int k = 0; k < bytes; ++k) pixel[k] = (unsigned char)read_u8(s);
          }
        }
        put_pixel(o, pixel, bytes, out_n);
        if (rle) --count;
      }
    }
  }
  std::free(cmap);
  return finish_load(out, out_n, req_comp, (uint32_t)width, (uint32_t)height, bytes, x, y, comp);
}

}  // namespace veki
