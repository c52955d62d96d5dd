// The closed set of failure reasons the library stores, the internal assertion, and the size
// limits every allocation is checked against.
#ifndef VEK_IMAGE_FAILURE_H
#define VEK_IMAGE_FAILURE_H

#include <cstddef>

namespace veki {

// ---- Failure reasons ----------------------------------------------------------------------------
// Every reason the library can store, defined once so tests can assert the exact text.
// Frame
inline constexpr const char VEKI_FAIL_CANT_FOPEN[] = "can't fopen";
inline constexpr const char VEKI_FAIL_UNKNOWN_TYPE[] = "unknown image type";
inline constexpr const char VEKI_FAIL_OUTOFMEM[] = "outofmem";
inline constexpr const char VEKI_FAIL_BAD_REQ_COMP[] = "bad req_comp";
// Inflate
inline constexpr const char VEKI_FAIL_BAD_ZLIB_HEADER[] = "bad zlib header";
inline constexpr const char VEKI_FAIL_NO_PRESET_DICT[] = "no preset dict";
inline constexpr const char VEKI_FAIL_BAD_COMPRESSION[] = "bad compression";
inline constexpr const char VEKI_FAIL_BAD_CODELENGTHS[] = "bad codelengths";
inline constexpr const char VEKI_FAIL_BAD_HUFFMAN_CODE[] = "bad huffman code";
inline constexpr const char VEKI_FAIL_BAD_DIST[] = "bad dist";
inline constexpr const char VEKI_FAIL_ZLIB_CORRUPT[] = "zlib corrupt";
inline constexpr const char VEKI_FAIL_READ_PAST_BUFFER[] = "read past buffer";
inline constexpr const char VEKI_FAIL_OUTPUT_LIMIT[] = "output buffer limit";
inline constexpr const char VEKI_FAIL_BAD_BLOCK_TYPE[] = "bad block type";  // type 3 is reserved
// PNG
inline constexpr const char VEKI_FAIL_BAD_PNG_SIG[] = "bad png sig";
inline constexpr const char VEKI_FAIL_MULTIPLE_IHDR[] = "multiple IHDR";
inline constexpr const char VEKI_FAIL_BAD_IHDR_LEN[] = "bad IHDR len";
inline constexpr const char VEKI_FAIL_TOO_LARGE[] = "too large";
inline constexpr const char VEKI_FAIL_BAD_BIT_DEPTH[] = "bad bit depth";  // for the colour type
inline constexpr const char VEKI_FAIL_BAD_CTYPE[] = "bad ctype";
inline constexpr const char VEKI_FAIL_BAD_COMP_METHOD[] = "bad comp method";
inline constexpr const char VEKI_FAIL_BAD_FILTER_METHOD[] = "bad filter method";
inline constexpr const char VEKI_FAIL_BAD_INTERLACE[] = "bad interlace method";
inline constexpr const char VEKI_FAIL_ZERO_PIXEL[] = "0-pixel image";
inline constexpr const char VEKI_FAIL_FIRST_NOT_IHDR[] = "first not IHDR";
inline constexpr const char VEKI_FAIL_INVALID_PLTE[] = "invalid PLTE";
inline constexpr const char VEKI_FAIL_TRNS_AFTER_IDAT[] = "tRNS after IDAT";
inline constexpr const char VEKI_FAIL_TRNS_BEFORE_PLTE[] = "tRNS before PLTE";
inline constexpr const char VEKI_FAIL_BAD_TRNS_LEN[] = "bad tRNS len";
inline constexpr const char VEKI_FAIL_TRNS_WITH_ALPHA[] = "tRNS with alpha";
inline constexpr const char VEKI_FAIL_NO_PLTE[] = "no PLTE";
inline constexpr const char VEKI_FAIL_OUTOFDATA[] = "outofdata";
inline constexpr const char VEKI_FAIL_NO_IDAT[] = "no IDAT";
inline constexpr const char VEKI_FAIL_NOT_ENOUGH_PIXELS[] = "not enough pixels";
inline constexpr const char VEKI_FAIL_INVALID_FILTER[] = "invalid filter";
// A critical chunk (upper-case first letter) of a type we do not know: its data cannot be skipped.
inline constexpr const char VEKI_FAIL_UNKNOWN_CHUNK[] = "unknown critical chunk";
// JPEG
inline constexpr const char VEKI_FAIL_NO_SOI[] = "no SOI";
inline constexpr const char VEKI_FAIL_NO_SOF[] = "no SOF";
inline constexpr const char VEKI_FAIL_EXPECTED_MARKER[] = "expected marker";
inline constexpr const char VEKI_FAIL_UNKNOWN_MARKER[] = "unknown marker";
inline constexpr const char VEKI_FAIL_LOSSLESS_JPEG[] = "lossless jpeg";
inline constexpr const char VEKI_FAIL_HIERARCHICAL_JPEG[] = "hierarchical jpeg";
inline constexpr const char VEKI_FAIL_ARITHMETIC_JPEG[] = "arithmetic jpeg";
inline constexpr const char VEKI_FAIL_FOUR_COMPONENTS[] = "4-component jpeg";
inline constexpr const char VEKI_FAIL_BAD_DRI_LEN[] = "bad DRI len";
inline constexpr const char VEKI_FAIL_BAD_DQT_TYPE[] = "bad DQT type";
inline constexpr const char VEKI_FAIL_BAD_DQT_TABLE[] = "bad DQT table";
inline constexpr const char VEKI_FAIL_BAD_DQT_LEN[] = "bad DQT len";
inline constexpr const char VEKI_FAIL_BAD_DHT_HEADER[] = "bad DHT header";
inline constexpr const char VEKI_FAIL_BAD_DHT_COUNTS[] = "bad DHT counts";
inline constexpr const char VEKI_FAIL_BAD_DHT_LEN[] = "bad DHT len";
inline constexpr const char VEKI_FAIL_BAD_CODE_LENGTHS[] = "bad code lengths";
inline constexpr const char VEKI_FAIL_BAD_SOF_LEN[] = "bad SOF len";
inline constexpr const char VEKI_FAIL_ONLY_8BIT[] = "only 8-bit";
inline constexpr const char VEKI_FAIL_NO_HEADER_HEIGHT[] = "no header height";
inline constexpr const char VEKI_FAIL_ZERO_WIDTH[] = "0 width";
inline constexpr const char VEKI_FAIL_BAD_COMPONENT_COUNT[] = "bad component count";
inline constexpr const char VEKI_FAIL_BAD_COMPONENT_ID[] = "bad component ID";
inline constexpr const char VEKI_FAIL_BAD_H[] = "bad H";
inline constexpr const char VEKI_FAIL_BAD_V[] = "bad V";
inline constexpr const char VEKI_FAIL_BAD_TQ[] = "bad TQ";
inline constexpr const char VEKI_FAIL_BAD_SOS_COMP_COUNT[] = "bad SOS component count";
inline constexpr const char VEKI_FAIL_BAD_SOS_LEN[] = "bad SOS len";
inline constexpr const char VEKI_FAIL_BAD_SOS_COMP_ID[] = "bad SOS component ID";
inline constexpr const char VEKI_FAIL_BAD_DC_HUFF[] = "bad DC huff";
inline constexpr const char VEKI_FAIL_BAD_AC_HUFF[] = "bad AC huff";
inline constexpr const char VEKI_FAIL_BAD_SOS[] = "bad SOS";
inline constexpr const char VEKI_FAIL_JUNK_AFTER_SCAN[] = "junk after scan data";
// "too large", "bad huffman code" and "outofmem" are shared with the formats above.
// GIF (a zero-sized or oversized screen fails with the PNG texts "0-pixel image" / "too large")
inline constexpr const char VEKI_FAIL_NOT_GIF[] = "not GIF";
inline constexpr const char VEKI_FAIL_UNKNOWN_CODE[] = "unknown code";
inline constexpr const char VEKI_FAIL_ILLEGAL_CODE[] = "illegal code in raster";
inline constexpr const char VEKI_FAIL_BAD_CODE_SIZE[] = "bad code size";
inline constexpr const char VEKI_FAIL_NO_IMAGE[] = "no image";  // the trailer before any image
// Not a failure: a GIF header read successfully leaves the empty text behind, so a reason stored
// by an earlier probe cannot be mistaken for one of this file's.
inline constexpr const char VEKI_NO_FAILURE[] = "";
// BMP
inline constexpr const char VEKI_FAIL_NOT_BMP[] = "not BMP";
inline constexpr const char VEKI_FAIL_UNKNOWN_BMP[] = "unknown BMP";
inline constexpr const char VEKI_FAIL_BAD_BMP[] = "bad BMP";
inline constexpr const char VEKI_FAIL_BMP_RLE[] = "BMP RLE";
inline constexpr const char VEKI_FAIL_INVALID[] = "invalid";
inline constexpr const char VEKI_FAIL_BAD_BPP[] = "bad bpp";
inline constexpr const char VEKI_FAIL_BAD_MASKS[] = "bad masks";
// A BMP wrapping a JPEG or PNG stream (compression 4 or 5, 0 bits per pixel): not decoded.
inline constexpr const char VEKI_FAIL_BMP_EMBEDDED[] = "BMP JPEG/PNG";
// TGA (the header fields the probe checks are checked again by the loader, for direct callers)
inline constexpr const char VEKI_FAIL_NOT_TGA[] = "not TGA";
inline constexpr const char VEKI_FAIL_BAD_PALETTE[] = "bad palette";
// PSD (a compression above 1 shares "bad compression" with inflate)
inline constexpr const char VEKI_FAIL_NOT_PSD[] = "not PSD";
inline constexpr const char VEKI_FAIL_WRONG_VERSION[] = "wrong version";
inline constexpr const char VEKI_FAIL_WRONG_CHANNEL_COUNT[] = "wrong channel count";
inline constexpr const char VEKI_FAIL_UNSUPPORTED_BIT_DEPTH[] = "unsupported bit depth";
inline constexpr const char VEKI_FAIL_WRONG_COLOR_FORMAT[] = "wrong color format";
// PIC (oversized pictures share "too large" with PNG)
inline constexpr const char VEKI_FAIL_BAD_FILE[] = "bad file";
inline constexpr const char VEKI_FAIL_BAD_FORMAT[] = "bad format";
// HDR
inline constexpr const char VEKI_FAIL_NOT_HDR[] = "not HDR";
inline constexpr const char VEKI_FAIL_UNSUPPORTED_FORMAT[] = "unsupported format";
inline constexpr const char VEKI_FAIL_UNSUPPORTED_LAYOUT[] = "unsupported data layout";
inline constexpr const char VEKI_FAIL_BAD_SCANLINE_LENGTH[] = "invalid decoded scanline length";
// BMP, PSD, PIC and HDR headers claiming no pixels share "0-pixel image" with PNG.

// Stores the reason (one of the constants above) and returns 0, so a failing operation can
// `return set_failure(...)`.
int set_failure(const char *text);

// Internal invariants only; no input may reach them.
#define VEKI_ASSERT(cond) ((cond) ? (void)0 : veki_assert_fail(#cond, __func__))
[[noreturn]] void veki_assert_fail(const char *what, const char *function);

// ---- Checked sizes ------------------------------------------------------------------------------
// The largest block the library ever allocates; keeps every size well inside int and size_t on
// every platform we build for, and below what any accepted header can ask for (2^30 bytes of
// filtered rows plus their filter bytes, or 2^28 palette pixels expanded to 4 components).
inline constexpr size_t VEKI_MAX_BLOCK = size_t{1} << 31;

// a * b, divided before multiplied: false if the product would pass VEKI_MAX_BLOCK.
inline bool size_mul(size_t a, size_t b, size_t *out) {
  if (b != 0 && a > VEKI_MAX_BLOCK / b) return false;
  *out = a * b;
  return true;
}
// a * b * c under the same limit.
inline bool size_mul3(size_t a, size_t b, size_t c, size_t *out) {
  size_t ab;
  return size_mul(a, b, &ab) && size_mul(ab, c, out);
}

}  // namespace veki

#endif
