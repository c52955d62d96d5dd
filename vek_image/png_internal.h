// Internal contract of the PNG decoder beyond its three format operations: the header check and
// the 16-bit load, which tests reach directly, and the state its chunks and rows share.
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
inline int png_channels(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // grey, palette indices
  }
}

// The 16-bit rounding under the name the PNG tests know it by.
inline uint8_t png_sample_to_8(unsigned v) { return sample_16_to_8(v); }

// Loads a PNG file keeping 16-bit samples at 16 bits (native byte order); files of fewer bits per
// sample are decoded as the 8-bit load decodes them and widened. Same contract as png_load.
unsigned short *png_load_16(veki_context *s, int *x, int *y, int *comp, int req_comp);

// 1 when the source is a PNG file whose header gives 16 bits per sample; rewinds.
int png_is_16_bit(veki_context *s);

// PNG flags (process-wide, set by veki_set_unpremultiply / veki_set_cgbi_conversion).
extern unsigned int png_unpremultiply_flag;
extern unsigned int png_cgbi_conversion_flag;

// ---- One load, shared by the chunks and the rows ------------------------------------------------
// One load's state: the two working blocks (png_load frees what is left of them on every path)
// and what the chunks before the image data said.
struct png_decoder {
  veki_context *context;
  // The image data. A memory source is read where it lies: from the first IDAT chunk with data
  // (its length field) up to the IEND chunk, every IDAT chunk in between. Any other source has
  // its IDAT contents gathered into one block.
  const unsigned char *first_idat, *idat_end;
  unsigned char *compressed;  // gathered IDAT contents
  unsigned char *pixels;      // unfiltered image, later the palette-expanded one
  png_header header;
  bool seen_header;
  bool cgbi;         // a CgBI chunk came while the conversion flag was set
  bool keep16;       // the 16-bit load: 16-bit samples stay 16 bits
  bool wide;         // the pixels hold 16-bit samples
  int pal_comp;      // 0 for non-palette pictures; 3, or 4 once tRNS gave alpha values
  uint32_t pal_len;  // entries PLTE delivered
  bool has_key;
  uint16_t key[3];              // colour key samples at the file's depth
  uint32_t gathered, capacity;  // compressed bytes and the room for them
  unsigned char palette[256 * 4];
};

inline constexpr uint32_t chunk_type(char a, char b, char c, char d) {
  return ((uint32_t)(unsigned char)a << 24) | ((uint32_t)(unsigned char)b << 16) |
         ((uint32_t)(unsigned char)c << 8) | (uint32_t)(unsigned char)d;
}

// IEND in a load: inflates the image data and builds the output pixels in a->pixels, in
// s->img_out_n components (16-bit ones when a->wide). 1, or 0 with the reason stored.
int png_finish_image(png_decoder *a, int req_comp);

}  // namespace veki

#endif
