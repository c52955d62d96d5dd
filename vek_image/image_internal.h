// Internal contract of vek_image: the input context every decoder reads through, the closed set of
// failure reasons, the checked size arithmetic and the format decoders' operations.
// Not part of the public API; include vek_image.h for that.
#ifndef VEK_IMAGE_IMAGE_INTERNAL_H
#define VEK_IMAGE_IMAGE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vek_image/vek_image.h"

// Internals live in their own namespace so that no program linking the library can meet them.
namespace veki {

// ---- Failure reasons -------------------------------------------------------------------------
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

// ---- Checked sizes -----------------------------------------------------------------------------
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

// Eight bytes as a little-endian number; the bit readers refill with it wherever the bytes lie.
inline uint64_t load_u64le(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// ---- Input context -----------------------------------------------------------------------------
inline constexpr int VEKI_BLOCK_LEN = 128;  // refill size of callback and file sources

struct veki_context {
  uint32_t img_w;
  uint32_t img_h;
  int img_n;      // components in the file, as the decoder counts them
  int img_out_n;  // components the decoder produces
  veki_io io;     // empty read: memory source
  void *io_user;
  int from_callbacks;  // 1 while further bytes may come from io.read
  int buffer_len;
  unsigned char buffer[VEKI_BLOCK_LEN];
  const unsigned char *cursor;  // next byte
  const unsigned char *limit;   // one past the last valid byte
  const unsigned char *origin;  // where a rewind returns to
  // Set once a callback source has moved past its first block (a second refill, a read straight
  // into the caller's memory, a skip through the callbacks): a rewind then no longer reaches the
  // first byte. Never set for memory sources.
  int left_first_block;
};

void context_from_memory(veki_context *s, const unsigned char *block, int len);
void context_from_io(veki_context *s, const veki_io *io, void *user);
void context_from_stream(veki_context *s, FILE *f);
void refill_context(veki_context *s);
int read_u8(veki_context *s);
int read_u16be(veki_context *s);
uint32_t read_u32be(veki_context *s);
int read_u16le(veki_context *s);
uint32_t read_u32le(veki_context *s);
// A negative count ends the input: the cursor goes to the end of the buffered bytes and no
// further bytes are read from the callbacks.
void skip_bytes(veki_context *s, int n);
// A skip by a length or offset the file gives, in any range: one that is negative or beyond any
// source (above 2^31 - 1) ends the input, so whatever follows reads as 0.
void skip_long(veki_context *s, int64_t n);
int read_block(veki_context *s, unsigned char *dst, int n);
// 1 when no further byte can come, exactly as a memory block holding the same bytes would say;
// may read the next block from the callbacks to find out.
int at_end(veki_context *s);
void rewind_context(veki_context *s);

// Hands out the next n bytes of the source: a pointer into the source itself when a memory block
// (or the refill buffer) already holds them, otherwise a copy in scratch (n bytes long). Bytes past
// the end of the data come out as 0, as read_u8 gives them.
const unsigned char *read_run(veki_context *s, unsigned char *scratch, size_t n);
// Copies the next n bytes into dst, as n read_u8 calls would give them (0 past the end).
void take_bytes(veki_context *s, unsigned char *dst, size_t n);

// ---- Pixel row copies ---------------------------------------------------------------------------
// Blue-first pixels to red-first ones, and channel planes to interleaved red, green, blue, alpha
// (a null alpha plane gives 255). dst and the sources must not overlap.
void bgr_to_rgb(unsigned char *dst, const unsigned char *src, size_t pixels);
void bgra_to_rgba(unsigned char *dst, const unsigned char *src, size_t pixels);
void planes_to_rgba(unsigned char *dst, const unsigned char *r, const unsigned char *g,
                    const unsigned char *b, const unsigned char *a, size_t pixels);

// ---- Conversions -------------------------------------------------------------------------------
// Grey from red, green and blue of any depth up to 16 bits. The weights 77, 150 and 29 add up to
// 256, so white stays white; 65535 x 256 fits 32 bits.
template <typename T>
inline T luminance(unsigned r, unsigned g, unsigned b) {
  return (T)((r * 77 + g * 150 + b * 29) >> 8);
}

// Each takes ownership of data: it is freed, or returned unchanged by convert_format when the
// counts match. NULL with "outofmem" on failure.
unsigned char *convert_format(unsigned char *data, int img_n, int req_comp, uint32_t x, uint32_t y);
float *bytes_to_float(unsigned char *data, int x, int y, int n);
unsigned char *float_to_bytes(float *data, int x, int y, int n);

// ---- The front door and the end of every load ------------------------------------------------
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

// ---- Format decoders -------------------------------------------------------------------------
// probe: reads the signature, rewinds, 1 or 0. load: decodes from the current position.
// query: header only; on 0 the context is rewound.
int png_probe(veki_context *s);
unsigned char *png_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int png_query(veki_context *s, int *x, int *y, int *comp);

int jpeg_probe(veki_context *s);
unsigned char *jpeg_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int jpeg_query(veki_context *s, int *x, int *y, int *comp);
// A JPEG frame header (SOF0, SOF1 or SOF2) field by field as the file gives it, and its check:
// the reason it is refused, or null. Size limits that only matter for decoding are not part of it.
struct jpeg_frame_fields {
  int length;  // Lf, counting its own two bytes
  int precision;
  int height, width;
  int count;  // components
  struct component {
    int id, h, v, tq;
  } comps[4];  // the first count of them, at most 4
};
const char *jpeg_check_frame(const jpeg_frame_fields *f);

int gif_probe(veki_context *s);
unsigned char *gif_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int gif_query(veki_context *s, int *x, int *y, int *comp);

int bmp_probe(veki_context *s);
unsigned char *bmp_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int bmp_query(veki_context *s, int *x, int *y, int *comp);

int tga_probe(veki_context *s);
unsigned char *tga_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int tga_query(veki_context *s, int *x, int *y, int *comp);

int psd_probe(veki_context *s);
unsigned char *psd_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int psd_query(veki_context *s, int *x, int *y, int *comp);

int pic_probe(veki_context *s);
unsigned char *pic_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int pic_query(veki_context *s, int *x, int *y, int *comp);

// hdr_load returns floats; hdr_load_bytes is the same decode turned into bytes by float_to_bytes,
// which is what the 8-bit entry points hand out for HDR files.
int hdr_probe(veki_context *s);
float *hdr_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
unsigned char *hdr_load_bytes(veki_context *s, int *x, int *y, int *comp, int req_comp);
int hdr_query(veki_context *s, int *x, int *y, int *comp);

// The 8-bit load of any format: probes in the loading order and hands the context to the first
// format that claims it.
unsigned char *load_any(veki_context *s, int *x, int *y, int *comp, int req_comp);

// PNG flags (process-wide, set by veki_set_unpremultiply / veki_set_cgbi_conversion).
extern unsigned int png_unpremultiply_flag;
extern unsigned int png_cgbi_conversion_flag;

}  // namespace veki

#endif
