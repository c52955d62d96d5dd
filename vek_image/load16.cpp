// The 16-bit load: PNG files of 16 bits per sample keep them; every other file is loaded as the
// 8-bit load loads it and widened, so a caller gets one layout whatever the source.
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"
#include "vek_image/png_internal.h"

namespace veki {

namespace {

// After the front door's check of req_comp.
unsigned short *load_any_16(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  // png_probe rewinds the context after checking the signature, so whichever load follows starts
  // again at the first byte.
  if (png_probe(s)) return png_load_16(s, x, y, comp, req_comp);
  // The count goes into a local because comp may be null, while the widening below needs it in any
  // case.
  int reported = 0;
  unsigned char *data = load_any(s, x, y, &reported, req_comp);
  if (data == nullptr) return nullptr;
  // The block holds req_comp components when one was asked for, else the file's own count. A
  // 3-component file loaded with req_comp 4 is widened as 4 per pixel, yet *comp becomes 3. x and
  // y are read back here, so on this path neither may be null.
  unsigned short *wide =
      widen_to_16(data, req_comp ? req_comp : reported, (uint32_t)*x, (uint32_t)*y);
  if (wide && comp) *comp = reported;
  return wide;
}

}  // namespace

// Takes ownership of data: it is freed on success and on failure, so the caller must not touch it
// afterwards.
unsigned short *widen_to_16(unsigned char *data, int n, uint32_t x, uint32_t y) {
  size_t count, total;
  unsigned short *out = nullptr;
  // An overflowing size leaves out null and so ends as out of memory. Asking for at least one byte
  // keeps an empty size from looking like a failed malloc, which may return null for 0.
  if (size_mul3((size_t)n, x, y, &count) && size_mul(count, 2, &total))
    out = (unsigned short *)std::malloc(total ? total : 1);
  if (out == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) out[i] = png_sample_to_16(data[i]);
  std::free(data);
  return out;
}

// Takes ownership of data and returns either that same block, when the counts already match, or a
// new one with data freed. A req_comp of 0 would trip the assert, so png_load_16 tests for it
// before calling.
unsigned short *convert_format_16(unsigned short *data, int img_n, int req_comp, uint32_t x,
                                  uint32_t y) {
  if (req_comp == img_n) return data;
  VEKI_ASSERT(req_comp >= 1 && req_comp <= 4);
  size_t count, total;
  unsigned short *good = nullptr;
  if (size_mul3((size_t)req_comp, x, y, &count) && size_mul(count, 2, &total))
    good = (unsigned short *)std::malloc(total ? total : 1);
  if (good == nullptr) {
    std::free(data);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  // Widened before multiplying, so the product is not cut to 32 bits where size_t is larger.
  const size_t pixels = (size_t)x * y;
  const unsigned short *src = data;
  unsigned short *dest = good;
  constexpr unsigned short opaque = 65535;
  // Every pixel as grey or red, green, blue, and alpha; then written in the count asked for.
  for (size_t i = 0; i < pixels; ++i, src += img_n, dest += req_comp) {
    // Alpha starts opaque because sources of 1 or 3 components carry none.
    unsigned r, g, b, a = opaque;
    if (img_n <= 2) {
      r = g = b = src[0];
      if (img_n == 2) a = src[1];
    } else {
      r = src[0];
      g = src[1];
      b = src[2];
      if (img_n == 4) a = src[3];
    }
    switch (req_comp) {
      // Grey sources skip luminance, so their samples pass through unchanged.
      case 1: dest[0] = img_n <= 2 ? (unsigned short)r : luminance<unsigned short>(r, g, b); break;
      case 2:
        dest[0] = img_n <= 2 ? (unsigned short)r : luminance<unsigned short>(r, g, b);
        dest[1] = (unsigned short)a;
        break;
      case 3:
      // A grey and alpha pixel (1000, 500) becomes 1000, 1000, 1000, 500 here, or loses the 500
      // when req_comp is 3.
      case 4:
        dest[0] = (unsigned short)r;
        dest[1] = (unsigned short)g;
        dest[2] = (unsigned short)b;
        if (req_comp == 4) dest[3] = (unsigned short)a;
        break;
    }
  }
  std::free(data);
  return good;
}

}  // namespace veki

using namespace veki;

extern "C" {

// The stream stays open and remains the caller's to close.
unsigned short *veki_load_16_stream(FILE *f, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_stream(&s, f);
  return load_any_16(&s, x, y, comp, req_comp);
}

unsigned short *veki_load_16_path(const char *filename, int *x, int *y, int *comp, int req_comp) {
  // Checked before the open, so a bad count never touches the file.
  if (!check_req_comp(req_comp)) return nullptr;
  FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) {
    set_failure(VEKI_FAIL_CANT_FOPEN);
    return nullptr;
  }
  unsigned short *result = veki_load_16_stream(f, x, y, comp, req_comp);
  std::fclose(f);
  return result;
}

unsigned short *veki_load_16_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                                    int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_memory(&s, buffer, len);
  return load_any_16(&s, x, y, comp, req_comp);
}

unsigned short *veki_load_16_io(const veki_io *io, void *user, int *x, int *y, int *comp,
                                int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  context_from_io(&s, io, user);
  return load_any_16(&s, x, y, comp, req_comp);
}

// Returns 0 for a file that cannot be opened, is not a PNG or has fewer bits; no pixels are
// decoded to find out.
int veki_is_16_bit_path(const char *filename) {
  FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) return set_failure(VEKI_FAIL_CANT_FOPEN);
  veki_context s;
  context_from_stream(&s, f);
  const int result = png_is_16_bit(&s);
  std::fclose(f);
  return result;
}

int veki_is_16_bit_buffer(const unsigned char *buffer, int len) {
  veki_context s;
  context_from_memory(&s, buffer, len);
  return png_is_16_bit(&s);
}

int veki_is_16_bit_io(const veki_io *io, void *user) {
  veki_context s;
  context_from_io(&s, io, user);
  return png_is_16_bit(&s);
}

}  // extern "C"
