// The JPEG decoder's state, shared by its three parts: the markers and segments
// (jpeg_markers.cpp, which drives a decode), the entropy-coded scans (jpeg_entropy.cpp) and the
// output (jpeg_output.cpp), each using only those after it. What runs per block or per sample is
// inline here.
#ifndef VEK_IMAGE_JPEG_INTERNAL_H
#define VEK_IMAGE_JPEG_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vek_image/image_internal.h"
#include "vek_image/kernels.h"
#include "vek_image/memory.h"

namespace veki {

inline constexpr int MARKER_NONE = 0xff;
inline constexpr int MARKER_SOI = 0xd8;
inline constexpr int MARKER_EOI = 0xd9;
inline constexpr int MARKER_SOS = 0xda;
inline constexpr int MARKER_DQT = 0xdb;
inline constexpr int MARKER_DRI = 0xdd;
inline constexpr int MARKER_DHT = 0xc4;
inline constexpr int MARKER_SOF0 = 0xc0;  // baseline
inline constexpr int MARKER_SOF1 = 0xc1;  // extended sequential, read like baseline
inline constexpr int MARKER_SOF2 = 0xc2;  // progressive
inline constexpr int MARKER_APP14 = 0xee;
inline constexpr int MARKER_COM = 0xfe;

inline constexpr int FAST_BITS = 9;
inline constexpr int FAST_SIZE = 1 << FAST_BITS;
inline constexpr uint8_t FAST_NONE = 255;

struct jpeg_huffman {
  uint8_t fast[FAST_SIZE];  // top 9 bits -> slot of the code they begin with, FAST_NONE if none
  uint16_t code[256];
  uint8_t symbol[256];
  uint8_t size[257];
  uint32_t max_code[18];
  int slot_delta[17];
  // AC tables: a code and its magnitude bits that fit together in 9 bits decode in one lookup.
  // value << 8 | run << 4 | code length plus magnitude bits; 0 when the pair does not fit. Codes
  // without magnitude bits (end of block, sixteen zeros) have value 0.
  int32_t fast_ac[FAST_SIZE];
};

struct jpeg_component {
  int id;
  int h, v;
  int tq;
  int hd, ha;
  int dc_pred;
  int x, y;    // the component's own size in samples
  int w2, h2;  // its plane, whole MCUs
  // Decoded samples, w2 bytes a row: the whole plane while later scans may still change it,
  // otherwise a ring of at least two strips of MCU rows (a power of two of rows) that the output
  // takes up as they are decoded. Sample row r lives in row r & ring_mask (all ones for a plane).
  int stride;
  int ring_mask;
  int rows_ready;  // sample rows decoded so far
  uint8_t *data;
  void *raw_data;
  uint8_t *linebuf;
  // Progressive frames: the whole frame's coefficients in natural order, block after block, bw
  // blocks across and bh down (whole MCUs, like the plane); the scans refine them in turn.
  int16_t *coefs;
  zeroed_block coef_block;  // the block coefs lies in
  // For each block, bit k set while its zig-zag coefficient k (1 to 63) is non-zero: refining
  // passes visit the non-zero coefficients of a band, and most of a band is zeros.
  uint64_t *nonzero;
  int bw, bh;
};

using upsampler = const uint8_t *(*)(uint8_t *out, const uint8_t *near, const uint8_t *far, int w,
                                     int hs);

struct resampler {
  upsampler fn;
  int upper_row, lower_row;  // sample rows of the component the next output row reads
  int hs, vs;
  int w_lores;   // input samples per row
  int produced;  // output samples the upsampler writes: hs * w_lores
  int ystep, ypos;
};

struct jpeg_decoder {
  veki_context *context;
  jpeg_huffman dc_tables[4], ac_tables[4];
  uint16_t quant[4][64];  // natural order; 16-bit tables come from extended sequential files
  int h_max, v_max;
  int mcu_cols, mcu_rows;
  int mcu_w, mcu_h;
  jpeg_component comps[4];
  int progressive;  // the frame is SOF2
  // Entropy bits, next bit in bit 63. bit_count goes below 0 only once the scan's data has ended
  // (a marker or the end of the input) and a code needed bits beyond it: zeros come in there.
  uint64_t bits;
  int bit_count;
  int pending_marker;
  int at_marker;  // the scan's data has ended; no further bytes go into bits
  int scan_count;
  int scan_order[4];
  // Spectral selection (first and last zig-zag index) and successive approximation (the bit
  // position of the previous pass and of this one) of the current scan.
  int spec_start, spec_end, approx_high, approx_low;
  int eob_run;     // blocks left in the current end-of-band run (progressive AC scans)
  int scans_seen;  // scans whose data has been read
  int restart_interval;
  int mcus_left;
  // Loads only: the output block, made row by row as the samples it needs are ready.
  int req_comp;
  int out_n;               // components per output pixel
  int decode_n;            // components the output needs (Y alone for grey output of a colour file)
  int rgb;                 // an Adobe segment says the three components are red, green and blue
  int streamed;            // the frame's first scan carries every component: decoded strip by strip
  int strips;              // MCU rows (block rows of a one-component frame)
  int stop_row, stop_col;  // where the last scan stopped: the first MCU it did not decode
  int strips_ready;        // strips whose samples are all decoded
  unsigned char *output;
  int out_row;
  resampler res[4];
};

// Natural position of each zig-zag index; the 15 extra entries catch an overlong run of zeros
// (at most 15 positions past the last coefficient) on the last coefficient.
inline constexpr uint8_t dezigzag[64 + 15] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// How a block's inverse transform can run.
enum block_kind { BLOCK_WIDE = 0, BLOCK_SMALL = 1, BLOCK_DC_ONLY = 2 };

// What jpeg_idct needs to know of a block with AC coefficients: whether every dequantised
// coefficient is within IDCT_SAFE_INPUT.
inline int kind_for(int any_ac, int largest) {
  return !any_ac ? BLOCK_DC_ONLY : largest <= IDCT_SAFE_INPUT ? BLOCK_SMALL : BLOCK_WIDE;
}

inline int magnitude(int coef, int q) {
  int m = coef * q;  // within 32 bits: 32768 x 65535 < 2^31
  return m < 0 ? -m : m;
}

// The kind of a block with AC coefficients: BLOCK_SMALL when every coefficient times its
// quantisation entry is within IDCT_SAFE_INPUT, BLOCK_WIDE otherwise. q16 holds the entries as
// 16-bit lanes, exact only when wide_quant (some entry above 32767) is clear.
inline int ac_block_kind(const kernel_table &k, const int16_t *data, const uint16_t *q,
                         const int16_t *q16, int wide_quant) {
  if (!wide_quant) return k.block_fits_idct(data, q16) ? BLOCK_SMALL : BLOCK_WIDE;
  int big = 0;
  for (int i = 0; i < 64; ++i) {
    int m = magnitude(data[i], q[i]);
    if (m > big) big = m;
  }
  return kind_for(1, big);
}

inline uint8_t jpeg_clamp255(long long v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The transform itself is a kernel (kernels.h); blocks with only a DC coefficient and blocks
// beyond its accepted inputs are handled here.
inline void jpeg_idct(const kernel_table &kern, uint8_t *out, int stride, const int16_t *data,
                      const uint16_t *q, const int16_t *q16, int small) {
  if (small == BLOCK_DC_ONLY) {
    // Both passes of the full transform reduce to this when only coefficient 0 is set.
    long long v = ((long long)data[0] * q[0] * 4 * 4096 + 65536 + (128 << 17)) >> 17;
    uint8_t value = jpeg_clamp255(v);
    for (int i = 0; i < 8; ++i) std::memset(out + (size_t)i * stride, value, 8);
    return;
  }
  if (small == BLOCK_WIDE)
    idct_block_wide(out, stride, data, q);
  else
    kern.idct_block(out, stride, data, q16);
}

// Where sample row r of a component lives.
inline uint8_t *sample_row(const jpeg_component *c, int r) {
  return c->data + (size_t)(r & c->ring_mask) * c->stride;
}

// A progressive frame's block of coefficients.
inline int16_t *block_coefs(const jpeg_component *c, int bx, int by) {
  return c->coefs + ((size_t)by * c->bw + bx) * 64;
}

// Rows of samples of a component in one strip: one block row in a one-component frame (whose
// scans go block by block), an MCU row otherwise.
inline int strip_rows(const jpeg_decoder *d, const jpeg_component *c) {
  return d->context->img_n == 1 ? 8 : c->v * 8;
}

// A restart marker, RST0 to RST7.
inline int is_restart(int m) { return m >= 0xd0 && m <= 0xd7; }

// ---- Huffman tables and scans (jpeg_entropy.cpp) ------------------------------------------------
// A table no DHT segment defined: every code fails to decode.
void jpeg_clear_table(jpeg_huffman *h);
// The codes of a table from its DHT counts; 0 with "bad code lengths" when they do not fit.
int jpeg_build_table(jpeg_huffman *h, const int *counts);
// Needs the symbols in place: run after the DHT symbol bytes are read.
void jpeg_build_fast_ac(jpeg_huffman *h);
// One scan of a sequential frame, into the sample planes (and, streamed, the output); 0 on failure.
int jpeg_sequential_scan(jpeg_decoder *d);
// One scan of a progressive frame, into the coefficients; 0 on failure.
int jpeg_progressive_scan(jpeg_decoder *d);
// Passes over a scan's entropy-coded bytes to the marker after them.
void jpeg_skip_scan_data(jpeg_decoder *d);
// Whether the whole bytes that the bit reader fetched past the scan's last code are all zero
// (padding some writers leave before the next marker).
int jpeg_only_zeros_left(const jpeg_decoder *d);

// ---- Output (jpeg_output.cpp) -------------------------------------------------------------------
// The output block and, for each component the output needs, its sample rows (the whole plane,
// or two strips), its line buffer and its upsampler. 0 with "outofmem".
int jpeg_begin_output(jpeg_decoder *d, int whole_planes);
// A strip's samples are all decoded: the output rows they complete are made.
void jpeg_strip_ready(jpeg_decoder *d, int strip);
// After a streamed scan: the strips it did not reach go to the output as zeros.
void jpeg_finish_streamed(jpeg_decoder *d);
// After the last scan: whatever the output still lacks is made. 0 with "outofmem".
int jpeg_finish_output(jpeg_decoder *d);

}  // namespace veki

#endif
