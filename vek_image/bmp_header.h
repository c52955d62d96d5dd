// The BMP decoder's header check: the fields of the file and information headers as stored, and
// the one pure function that decides whether we can decode them and how. Internal; tests read it
// to check every refusal from a table.
#ifndef VEK_IMAGE_BMP_HEADER_H
#define VEK_IMAGE_BMP_HEADER_H

#include <cstdint>

namespace veki {

// Compression field values (information headers of 40 bytes and more).
inline constexpr uint32_t BMP_RGB = 0;
inline constexpr uint32_t BMP_RLE8 = 1;
inline constexpr uint32_t BMP_RLE4 = 2;
inline constexpr uint32_t BMP_BITFIELDS = 3;  // OS/2 2.x headers: one-dimensional Huffman
inline constexpr uint32_t BMP_JPEG = 4;       // OS/2 2.x headers: 24-bit run-length
inline constexpr uint32_t BMP_PNG = 5;
inline constexpr uint32_t BMP_ALPHABITFIELDS = 6;

// The header as the file stores it. Fields a header size lacks are 0 (compression, colours used)
// or absent masks (0).
struct bmp_header {
  uint32_t offset;        // where the pixels start, from the start of the file
  uint32_t hsz;           // information header size
  int64_t width, height;  // height as stored: negative for top-down rows
  uint32_t planes, bpp;
  uint32_t compression;
  uint32_t colors_used;  // palette entries; 0 means 2^bpp
  // Red, green, blue and alpha masks, from inside the header or right after a 40-byte one.
  uint32_t masks[4];
  uint32_t mask_bytes;  // bytes of masks stored after the information header (0, 12 or 16)
};

// How the pixels are stored, as the check decides it.
enum bmp_kind {
  BMP_KIND_PALETTE,  // 1, 2, 4 or 8 bits of index per pixel
  BMP_KIND_RLE,      // run-length coded 4- or 8-bit indices
  BMP_KIND_RGB24,    // blue, green, red
  BMP_KIND_MASKS,    // 16 or 32 bits through the four masks
};

struct bmp_layout {
  bmp_kind kind;
  uint32_t width, height;  // height made positive
  bool bottom_up;
  int img_n;          // 3, or 4 with an alpha mask or run-length coding (pixels it never writes)
  bool byte_alpha;    // 32 bits, no compression: alpha from the fourth byte unless it is all 0
  uint32_t masks[4];  // masks kind: red, green, blue, alpha in effect (defaults filled in)
  uint32_t palette_entries;  // palette kinds: entries to read (1 to 256)
  uint32_t entry_bytes;      // 3 (12-byte header) or 4
};

// 1 for the information header sizes we read: 12 (OS/2 1.x), 16 and 64 (OS/2 2.x), 40, 52, 56,
// 108 and 124.
bool bmp_known_header_size(uint32_t hsz);

// Decides from the header alone whether the file can be decoded. Returns null and fills *layout,
// or returns the failure reason. Pure: no input is read and no reason is stored.
const char *bmp_check_header(const bmp_header &h, bmp_layout *layout);

}  // namespace veki

#endif
