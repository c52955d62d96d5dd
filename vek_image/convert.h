// Pixel conversions: between component counts, between 8-bit and float pixels, between 8-bit and
// 16-bit samples, and the step that ends every load (the count the caller asked for, the size
// reported).
#ifndef VEK_IMAGE_CONVERT_H
#define VEK_IMAGE_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace veki {

// Grey from red, green and blue of any depth up to 16 bits. The weights 77, 150 and 29 add up to
// 256, so white stays white; 65535 x 256 fits 32 bits.
template <typename T>
inline T luminance(unsigned r, unsigned g, unsigned b) {
  return (T)((r * 77 + g * 150 + b * 29) >> 8);
}

// A 16-bit sample as 8 bits: v / 257 rounded to the nearest (no value lies halfway). The one
// rounding every decoder uses; the SIMD kernels' round16_to_8 twins compute the same.
inline uint8_t sample_16_to_8(unsigned v) { return (uint8_t)((v * 255u + 32895u) >> 16); }

// The 16-bit form of an 8-bit sample: 255 becomes 65535.
inline uint16_t sample_8_to_16(unsigned v) { return (uint16_t)(v * 257u); }

// Each takes ownership of data: it is freed, or returned unchanged by convert_format when the
// counts match. NULL with "outofmem" on failure.
unsigned char *convert_format(unsigned char *data, int img_n, int req_comp, uint32_t x, uint32_t y);
float *bytes_to_float(unsigned char *data, int x, int y, int n);
unsigned char *float_to_bytes(float *data, int x, int y, int n);

// Like convert_format and with the same table, on 16-bit samples: a missing alpha is 65535, and
// luminance is (77 red + 150 green + 29 blue) >> 8. Takes ownership of data; null with
// "outofmem" on failure.
unsigned short *convert_format_16(unsigned short *data, int img_n, int req_comp, uint32_t x,
                                  uint32_t y);

// An 8-bit block of x * y pixels of n components as 16-bit samples (v * 257). Takes ownership of
// data; null with "outofmem" on failure.
unsigned short *widen_to_16(unsigned char *data, int n, uint32_t x, uint32_t y);

// ---- Pixel row copies ---------------------------------------------------------------------------
// Blue-first pixels to red-first ones, and channel planes to interleaved red, green, blue, alpha
// (a null alpha plane gives 255), through the kernels in use (kernels.cpp). dst and the sources
// must not overlap.
void bgr_to_rgb(unsigned char *dst, const unsigned char *src, size_t pixels);
void bgra_to_rgba(unsigned char *dst, const unsigned char *src, size_t pixels);
void planes_to_rgba(unsigned char *dst, const unsigned char *r, const unsigned char *g,
                    const unsigned char *b, const unsigned char *a, size_t pixels);

// ---- The end of every load ----------------------------------------------------------------------
// 1 when req_comp is one a load accepts (0 to 4); otherwise 0 with "bad req_comp". Every load
// entry point asks before it touches the source, so no decoder ever sees another value.
int check_req_comp(int req_comp);

// Width, height and the component count the format reports, written for the caller.
void report_size(uint32_t w, uint32_t h, int reported, int *x, int *y, int *comp);

// How every decoder hands its block out: turned from the `have` components it produced into
// req_comp (0 keeps them), then report_size. Takes ownership of data; null data, or a conversion
// that fails ("outofmem"), gives null and leaves x, y and comp alone.
unsigned char *finish_load(unsigned char *data, int have, int req_comp, uint32_t w, uint32_t h,
                           int reported, int *x, int *y, int *comp);

}  // namespace veki

#endif
