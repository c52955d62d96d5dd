// The control decoder for tests: libpng reading a PNG from memory into the layout our decoder
// promises (palette expanded, tRNS turned into an alpha channel, 8 or 16 bits per sample), and the
// component-count conversions written out independently.
#ifndef TESTS_KIT_REFERENCE_H
#define TESTS_KIT_REFERENCE_H

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace reference {

struct decoded {
  bool ok = false;
  std::string error;
  uint32_t w = 0, h = 0;
  int channels = 0;
  int bit_depth = 0;
  std::vector<uint8_t> pixels;
};

struct mem_source {
  const uint8_t *data;
  size_t size, at;
};

inline void read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto *src = (mem_source *)png_get_io_ptr(png);
  if (n > src->size - src->at) png_error(png, "read past end");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}

inline void on_error(png_structp png, png_const_charp msg) {
  auto *err = (std::string *)png_get_error_ptr(png);
  *err = msg;
  png_longjmp(png, 1);
}
inline void on_warning(png_structp, png_const_charp) {}

// Decodes with libpng into the layout our decoder promises: palettes and tRNS expanded, fewer
// than 8 bits per sample scaled up, and every sample either 8 bits (16-bit ones scaled by v / 257,
// rounded) or, with sixteen, 16 bits in the machine's byte order (8-bit ones times 257).
inline decoded decode(const std::vector<uint8_t> &file, bool ignore_crc = true,
                      bool sixteen = false) {
  decoded d;
  std::string err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  mem_source src{file.data(), file.size(), 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    d.ok = false;
    d.error = err;
    png_destroy_read_struct(&png, &info, nullptr);
    return d;
  }
  if (ignore_crc) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_read_fn(png, &src, read_mem);
  png_read_info(png, info);
  d.bit_depth = png_get_bit_depth(png, info);
  d.w = png_get_image_width(png, info);
  d.h = png_get_image_height(png, info);
  png_set_expand(png);
  if (sixteen) {
    png_set_expand_16(png);
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first == 1) png_set_swap(png);  // little-endian machine
  } else {
    png_set_scale_16(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d.channels = png_get_channels(png, info);
  size_t stride = png_get_rowbytes(png, info);
  d.pixels.resize(stride * d.h);
  rows.resize(d.h);
  for (uint32_t y = 0; y < d.h; ++y) rows[y] = d.pixels.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  d.ok = true;
  return d;
}

inline uint8_t luma(int r, int g, int b) { return (uint8_t)((r * 77 + g * 150 + b * 29) >> 8); }

// Changes the component count of 8- or 16-bit samples: grey replicates, colour to grey is the
// weighted luminance, a missing alpha is the largest sample, a dropped alpha is dropped.
template <typename T>
std::vector<T> convert_samples(const std::vector<T> &in, int from, int to) {
  if (to == 0 || to == from) return in;
  const long top = sizeof(T) == 1 ? 255 : 65535;
  size_t n = in.size() / from;
  std::vector<T> out(n * to);
  for (size_t i = 0; i < n; ++i) {
    const T *p = &in[i * from];
    long r, g, b, a;
    if (from <= 2) {
      r = g = b = p[0];
      a = from == 2 ? p[1] : top;
    } else {
      r = p[0], g = p[1], b = p[2];
      a = from == 4 ? p[3] : top;
    }
    T *q = &out[i * to];
    const long y = from <= 2 ? r : (r * 77 + g * 150 + b * 29) >> 8;
    switch (to) {
      case 1: q[0] = (T)y; break;
      case 2:
        q[0] = (T)y;
        q[1] = (T)a;
        break;
      case 3:
      case 4:
        q[0] = (T)r;
        q[1] = (T)g;
        q[2] = (T)b;
        if (to == 4) q[3] = (T)a;
        break;
    }
  }
  return out;
}

inline std::vector<uint8_t> convert(const std::vector<uint8_t> &in, int from, int to) {
  return convert_samples<uint8_t>(in, from, to);
}

}  // namespace reference

#endif
