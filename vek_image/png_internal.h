// Internal contract of the PNG decoder beyond its three format operations: the header check and
// the sample conversions, kept apart so tests can reach them directly.
#ifndef VEK_IMAGE_PNG_INTERNAL_H
#define VEK_IMAGE_PNG_INTERNAL_H

#include <cstdint>

#include "vek_image/image_internal.h"

namespace veki {

// The IHDR chunk's fields, as the file gives them.
struct png_header {
  uint32_t width;
  uint32_t height;
  int bit_depth;
  int colour_type;
  int compression;
  int filter;
  int interlace;
};

// Width and height above this fail as too large (2^24).
inline constexpr uint32_t PNG_MAX_DIMENSION = 1u << 24;
// Palette images: at most 2^28 pixels; others: at most 2^30 bytes of unfiltered samples.
inline constexpr uint32_t PNG_MAX_PALETTE_PIXELS = 1u << 28;
inline constexpr uint32_t PNG_MAX_BYTES = 1u << 30;

// Null when the header describes a picture the decoder reads; otherwise the reason it does not.
// Checks in the order the fields come in the file, size limits last.
const char *png_header_failure(const png_header &h);

// Components per pixel in the file: 1 for palette indices.
int png_channels(int colour_type);

// A 16-bit sample as 8 bits: v / 257 rounded to the nearest (no value lies halfway).
inline uint8_t png_sample_to_8(unsigned v) { return (uint8_t)((v * 255u + 32895u) >> 16); }

// The 16-bit form of an 8-bit sample: 255 becomes 65535.
inline uint16_t png_sample_to_16(unsigned v) { return (uint16_t)(v * 257u); }

// ---- 16-bit pixel blocks ----------------------------------------------------------------------
// Like convert_format and with the same table, on 16-bit samples: a missing alpha is 65535, and
// luminance is (77 red + 150 green + 29 blue) >> 8. Takes ownership of data; null with
// "outofmem" on failure.
unsigned short *convert_format_16(unsigned short *data, int img_n, int req_comp, uint32_t x,
                                  uint32_t y);

// An 8-bit block of x * y pixels of n components as 16-bit samples (v * 257). Takes ownership of
// data; null with "outofmem" on failure.
unsigned short *widen_to_16(unsigned char *data, int n, uint32_t x, uint32_t y);

// Loads a PNG file keeping 16-bit samples at 16 bits (native byte order); files of fewer bits per
// sample are decoded as the 8-bit load decodes them and widened. Same contract as png_load.
unsigned short *png_load_16(veki_context *s, int *x, int *y, int *comp, int req_comp);

// 1 when the source is a PNG file whose header gives 16 bits per sample; rewinds.
int png_is_16_bit(veki_context *s);

}  // namespace veki

#endif
