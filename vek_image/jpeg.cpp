// JPEG decoder: Huffman-coded 8-bit files with one or three components, any sampling factors from
// 1 to 4, restart intervals; baseline and extended sequential frames (16-bit quantisation tables
// included) decode block by block into the sample planes, progressive frames keep every
// coefficient until their last scan. Colour files come out as RGB through fixed-point YCbCr
// conversion; chroma is upsampled with a triangle filter for the 2:1 cases and by repetition
// otherwise. 12-bit samples, arithmetic coding, lossless and hierarchical frames and four
// components are refused, each with its own reason.
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "vek_image/image_internal.h"
#include "vek_image/kernels.h"
#include "vek_image/inflate.h"  // malloc_large, advise_huge_pages

namespace veki {

namespace {

enum header_mode { MODE_LOAD = 0, MODE_HEADER = 1 };

constexpr int MARKER_NONE = 0xff;
constexpr int MARKER_SOI = 0xd8;
constexpr int MARKER_EOI = 0xd9;
constexpr int MARKER_SOS = 0xda;
constexpr int MARKER_DQT = 0xdb;
constexpr int MARKER_DRI = 0xdd;
constexpr int MARKER_DHT = 0xc4;
constexpr int MARKER_SOF0 = 0xc0;  // baseline
constexpr int MARKER_SOF1 = 0xc1;  // extended sequential, read like baseline
constexpr int MARKER_SOF2 = 0xc2;  // progressive
constexpr int MARKER_APP14 = 0xee;
constexpr int MARKER_COM = 0xfe;

constexpr int FAST_BITS = 9;
constexpr int FAST_SIZE = 1 << FAST_BITS;
constexpr uint8_t FAST_NONE = 255;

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
  void *coefs_map;  // the mapping coefs lies in, coefs_mapped bytes; null when from calloc
  size_t coefs_mapped;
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
const uint8_t dezigzag[64 + 15] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
                                   63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// ---- Huffman -----------------------------------------------------------------------------------

// A table no DHT segment defined: every code fails to decode.
void clear_table(jpeg_huffman *h) {
  std::memset(h, 0, sizeof *h);
  std::memset(h->fast, FAST_NONE, sizeof h->fast);
  h->max_code[17] = 0xffffffffu;
}

int jpeg_build_table(jpeg_huffman *h, const int *counts) {
  int k = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < counts[i]; ++j) h->size[k++] = (uint8_t)(i + 1);
  h->size[k] = 0;
  uint32_t code = 0;
  k = 0;
  for (int j = 1; j <= 16; ++j) {
    h->slot_delta[j] = k - (int)code;
    if (h->size[k] == j) {
      while (h->size[k] == j) h->code[k++] = (uint16_t)code++;
      if (code - 1 >= (1u << j)) return set_failure(VEKI_FAIL_BAD_CODE_LENGTHS);
    }
    h->max_code[j] = code << (16 - j);
    code <<= 1;
  }
  h->max_code[17] = 0xffffffffu;
  std::memset(h->fast, FAST_NONE, sizeof h->fast);
  for (int i = 0; i < k; ++i) {
    int s = h->size[i];
    if (s <= FAST_BITS) {
      int c = h->code[i] << (FAST_BITS - s);
      int m = 1 << (FAST_BITS - s);
      for (int j = 0; j < m; ++j) h->fast[c + j] = (uint8_t)i;
    }
  }
  return 1;
}

// Needs the symbols in place: run after the DHT symbol bytes are read.
void build_fast_ac(jpeg_huffman *h) {
  for (int i = 0; i < FAST_SIZE; ++i) {
    h->fast_ac[i] = 0;
    int slot = h->fast[i];
    if (slot == FAST_NONE) continue;
    int rs = h->symbol[slot];
    int run = (rs >> 4) & 15, magbits = rs & 15, len = h->size[slot];
    if (magbits == 0) {
      // End of block or sixteen zeros: value 0, which no coded coefficient has.
      h->fast_ac[i] = (int32_t)((uint32_t)(run << 4) | (uint32_t)len);
      continue;
    }
    if (len + magbits > FAST_BITS) continue;
    int k = ((i << len) & (FAST_SIZE - 1)) >> (FAST_BITS - magbits);
    int value = k < (1 << (magbits - 1)) ? k - (1 << magbits) + 1 : k;
    h->fast_ac[i] =
        (int32_t)(((uint32_t)value << 8) | (uint32_t)(run << 4) | (uint32_t)(len + magbits));
  }
}

// The next byte of the source, -1 once it has none.
inline int next_byte(veki_context *s) {
  if (s->cursor < s->limit) return *s->cursor++;
  if (s->from_callbacks) {
    refill_context(s);
    if (s->cursor < s->limit) return *s->cursor++;
  }
  return -1;
}

inline uint64_t load_u64be(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Whether one of the eight bytes is 0xFF: a zero byte in ~v.
inline bool has_ff_byte(uint64_t v) {
  uint64_t x = ~v;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Tops the bit buffer up to at least 57 bits, or to the end of the scan's data. Runs of bytes
// without 0xFF go in eight at a time; a 0xFF is a stuffed data byte (0xFF 0x00) or a marker, with
// any 0xFF fill bytes before it skipped. Bits below bit_count stay zero, so once the data has
// ended the buffer reads as zeros.
void jpeg_fill_bits(jpeg_decoder *d) {
  if (d->at_marker) {
    if (d->bit_count < -64) d->bit_count = -64;  // keeps the count in range through long runs
    return;
  }
  veki_context *s = d->context;
  if (s->limit - s->cursor >= 8) {
    uint64_t v = load_u64be(s->cursor);
    if (!has_ff_byte(v)) {
      int n = (63 - d->bit_count) >> 3;  // whole bytes that fit; bit_count is 0 to 56 here
      if (n > 0) {
        d->bits |= (v & ~(~0ull >> (8 * n))) >> d->bit_count;
        d->bit_count += 8 * n;
        s->cursor += n;
      }
      return;
    }
  }
  while (d->bit_count <= 56) {
    int b = next_byte(s);
    if (b < 0) {
      d->at_marker = 1;  // the input ends inside the scan: no marker follows
      return;
    }
    if (b == 0xff) {
      int c = next_byte(s);
      while (c == 0xff) c = next_byte(s);
      if (c != 0) {
        d->pending_marker = c < 0 ? MARKER_NONE : c;
        d->at_marker = 1;
        return;
      }
    }
    d->bits |= (uint64_t)b << (56 - d->bit_count);
    d->bit_count += 8;
  }
}

// The symbol of the next code, -1 for a code the table does not hold.
inline int decode(jpeg_decoder *d, const jpeg_huffman *h) {
  if (d->bit_count < 16) jpeg_fill_bits(d);
  int c = (int)(d->bits >> (64 - FAST_BITS));
  int k = h->fast[c];
  if (k != FAST_NONE) {
    int s = h->size[k];
    d->bits <<= s;
    d->bit_count -= s;
    return h->symbol[k];
  }
  uint32_t temp = (uint32_t)(d->bits >> 48);
  for (k = FAST_BITS + 1;; ++k)
    if (temp < h->max_code[k]) break;
  if (k == 17) return -1;
  c = (int)(d->bits >> (64 - k)) + h->slot_delta[k];
  VEKI_ASSERT((d->bits >> (64 - h->size[c])) == h->code[c]);
  d->bits <<= k;
  d->bit_count -= k;
  return h->symbol[c];
}

// n (1 to 16) bits as an unsigned value.
inline int get_bits(jpeg_decoder *d, int n) {
  if (d->bit_count < n) jpeg_fill_bits(d);
  int v = (int)(d->bits >> (64 - n));
  d->bits <<= n;
  d->bit_count -= n;
  return v;
}

// n (1 to 15) bits as a signed value (the EXTEND rule).
inline int jpeg_receive(jpeg_decoder *d, int n) {
  int v = get_bits(d, n);
  if (v < (1 << (n - 1))) return v - (1 << n) + 1;
  return v;
}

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

// The bit reader's state, held in registers through a block: bits and count as in the decoder,
// cur its read position, end the end of the bytes the fast refill may take (cur itself once the
// scan's data has ended, so that only the careful path runs then).
struct bit_cursor {
  uint64_t bits;
  int count;
  const unsigned char *cur, *end;
};

inline bit_cursor take_bits(const jpeg_decoder *d) {
  const veki_context *s = d->context;
  return {d->bits, d->bit_count, s->cursor, d->at_marker ? s->cursor : s->limit};
}

inline void give_bits(jpeg_decoder *d, const bit_cursor &b) {
  d->bits = b.bits;
  d->bit_count = b.count;
  d->context->cursor = b.cur;
}

// Tops b up to at least 16 bits: eight bytes at once when none of them is 0xFF, otherwise (a
// stuffed byte, a marker, the end of the buffer) through jpeg_fill_bits.
inline void refill(jpeg_decoder *d, bit_cursor &b) {
  if (b.count >= 16) return;
  if (b.end - b.cur >= 8) {
    uint64_t v = load_u64be(b.cur);
    if (!has_ff_byte(v)) {
      int n = (63 - b.count) >> 3;  // 6 or 7 whole bytes: count is 0 to 15 here
      b.bits |= (v & ~(~0ull >> (8 * n))) >> b.count;
      b.count += 8 * n;
      b.cur += n;
      return;
    }
  }
  give_bits(d, b);
  jpeg_fill_bits(d);
  b = take_bits(d);
}

// Decodes one block's coefficients (zig-zag order undone) into data, which holds zeros on entry.
// Returns 0 on failure; *kind gets the block's kind, safe[] holding for each natural position the
// largest magnitude whose product with the quant entry is within IDCT_SAFE_INPUT.
int jpeg_block(jpeg_decoder *d, int16_t *data, const jpeg_huffman *hdc, const jpeg_huffman *hac,
               jpeg_component *c, const int16_t *safe, int *kind) {
  bit_cursor b = take_bits(d);
  refill(d, b);
  // A DC category and its magnitude bits in one lookup; a table entry with a run (a symbol above
  // 15) or one that does not fit goes the long way, which refuses such symbols.
  int diff;
  int32_t r = hdc->fast_ac[b.bits >> (64 - FAST_BITS)];
  if (r != 0 && (r & 0xf0) == 0) {
    int s = r & 15;
    b.bits <<= s;
    b.count -= s;
    diff = r >> 8;
  } else {
    give_bits(d, b);
    int t = decode(d, hdc);
    // A DC category above 15 has no meaning for 8-bit samples and more bits than a receive takes.
    if (t < 0 || t > 15) return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
    diff = t ? jpeg_receive(d, t) : 0;
    b = take_bits(d);
  }
  c->dc_pred = (int)((unsigned)c->dc_pred + (unsigned)diff);
  int16_t dc = (int16_t)c->dc_pred;
  data[0] = dc;
  // Negative once some coefficient is beyond its safe magnitude.
  int margin = safe[0] - (dc < 0 ? -dc : dc);
  int k = 1, any_ac = 0;
  do {
    refill(d, b);
    r = hac->fast_ac[b.bits >> (64 - FAST_BITS)];
    int value;
    if (r) {
      int s = r & 15;
      b.bits <<= s;
      b.count -= s;
      value = r >> 8;
      if (value == 0) {
        if ((r & 0xf0) != 0xf0) break;  // the end of the block (any run but 15 ends it)
        k += 16;
        continue;
      }
      k += (r >> 4) & 15;
    } else {
      give_bits(d, b);
      int rs = decode(d, hac);
      if (rs < 0) return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
      int s = rs & 15, run = rs >> 4;
      if (s == 0) {
        b = take_bits(d);
        if (rs != 0xf0) break;
        k += 16;
        continue;
      }
      k += run;
      value = (int16_t)jpeg_receive(d, s);
      b = take_bits(d);
    }
    int zig = dezigzag[k++];
    data[zig] = (int16_t)value;
    margin |= safe[zig] - (value < 0 ? -value : value);
    any_ac = 1;
  } while (k < 64);
  give_bits(d, b);
  *kind = !any_ac ? BLOCK_DC_ONLY : margin < 0 ? BLOCK_WIDE : BLOCK_SMALL;
  return 1;
}

// ---- Inverse DCT -------------------------------------------------------------------------------

inline uint8_t clamp255(long long v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The transform itself is a kernel (kernels.h); blocks with only a DC coefficient and blocks
// beyond its accepted inputs are handled here.
void jpeg_idct(const kernel_table &kern, uint8_t *out, int stride, const int16_t *data,
               const uint16_t *q, const int16_t *q16, int small) {
  if (small == BLOCK_DC_ONLY) {
    // Both passes of the full transform reduce to this when only coefficient 0 is set.
    long long v = ((long long)data[0] * q[0] * 4 * 4096 + 65536 + (128 << 17)) >> 17;
    uint8_t value = clamp255(v);
    for (int i = 0; i < 8; ++i) std::memset(out + (size_t)i * stride, value, 8);
    return;
  }
  if (small == BLOCK_WIDE)
    idct_block_wide(out, stride, data, q);
  else
    kern.idct_block(out, stride, data, q16);
}

// ---- Markers and segments ----------------------------------------------------------------------

// The next marker code at the read position: a 0xFF, any further 0xFF fill bytes, the code.
// MARKER_NONE when the byte there is not 0xFF.
int read_marker(veki_context *s) {
  int b = read_u8(s);
  if (b != 0xff) return MARKER_NONE;
  while (b == 0xff) b = read_u8(s);
  return b;
}

int read_soi(veki_context *s) {
  return read_marker(s) == MARKER_SOI ? 1 : set_failure(VEKI_FAIL_NO_SOI);
}

int jpeg_marker(jpeg_decoder *d) {
  if (d->pending_marker != MARKER_NONE) {
    int m = d->pending_marker;
    d->pending_marker = MARKER_NONE;
    return m;
  }
  return read_marker(d->context);
}

void jpeg_restart(jpeg_decoder *d) {
  d->bits = 0;
  d->bit_count = 0;
  d->at_marker = 0;
  d->comps[0].dc_pred = d->comps[1].dc_pred = d->comps[2].dc_pred = d->comps[3].dc_pred = 0;
  d->pending_marker = MARKER_NONE;
  d->eob_run = 0;
  d->mcus_left = d->restart_interval ? d->restart_interval : 0x7fffffff;
}

int is_restart(int m) { return m >= 0xd0 && m <= 0xd7; }

// After each MCU: 1 to go on, 0 when the scan ends here (successfully).
int after_mcu(jpeg_decoder *d) {
  if (--d->mcus_left > 0) return 1;
  jpeg_fill_bits(d);
  if (!is_restart(d->pending_marker)) return 0;
  jpeg_restart(d);
  return 1;
}

// Calls block(c, bx, by) for every block of the scan in file order: one component's blocks in
// raster order over its own size, or several components' blocks MCU by MCU; row_done(j) after
// each row of MCUs. stop_row and stop_col get the first MCU not decoded when the scan ends early
// (a missing restart marker). A progressive scan whose data ran out before the MCU began leaves
// that MCU alone (the coefficients keep what the earlier scans gave them) until a restart marker
// brings fresh data.
template <bool progressive, typename F, typename R>
int walk_scan(jpeg_decoder *d, F &&block, R &&row_done) {
  jpeg_restart(d);
  int one = d->scan_count == 1;
  jpeg_component *c0 = &d->comps[d->scan_order[0]];
  int cols = one ? (c0->x + 7) >> 3 : d->mcu_cols;
  int rows = one ? (c0->y + 7) >> 3 : d->mcu_rows;
  d->stop_row = rows;
  d->stop_col = 0;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      if (!progressive || d->bit_count >= 0) {
        if (one) {
          if (!block(c0, i, j)) return 0;
        } else {
          for (int k = 0; k < d->scan_count; ++k) {
            jpeg_component *c = &d->comps[d->scan_order[k]];
            for (int by = 0; by < c->v; ++by)
              for (int bx = 0; bx < c->h; ++bx)
                if (!block(c, i * c->h + bx, j * c->v + by)) return 0;
          }
        }
      }
      if (!after_mcu(d)) {
        d->stop_row = j + (i + 1) / cols;
        d->stop_col = (i + 1) % cols;
        return 1;
      }
    }
    row_done(j);
  }
  return 1;
}

// Where sample row r of a component lives.
inline uint8_t *sample_row(const jpeg_component *c, int r) {
  return c->data + (size_t)(r & c->ring_mask) * c->stride;
}

void strip_ready(jpeg_decoder *d, int strip);

int sequential_scan(jpeg_decoder *d) {
  alignas(16) int16_t data[64];
  alignas(16) int16_t q16[4][64];
  int16_t safe[4][64];
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 64; ++i) {
      int q = d->quant[t][i];
      q16[t][i] = (int16_t)q;
      // Entries beyond 16 signed bits get 0: any coefficient there goes to the wide transform.
      safe[t][i] = (int16_t)(q == 0 ? 32767 : IDCT_SAFE_INPUT / q);
    }
  const jpeg_component *needed_end = d->comps + d->decode_n;
  const kernel_table &kern = kernels();
  kern.clear_block(data);
  return walk_scan<false>(
      d,
      [&](jpeg_component *c, int bx, int by) {
        int kind = BLOCK_WIDE;
        if (!jpeg_block(d, data, &d->dc_tables[c->hd], &d->ac_tables[c->ha], c, safe[c->tq], &kind))
          return 0;
        // The entropy data of every component must be read; only the output's are transformed.
        if (c < needed_end)
          jpeg_idct(kern, sample_row(c, by * 8) + bx * 8, c->stride, data, d->quant[c->tq],
                    q16[c->tq], kind);
        // Back to zeros for the next block: a block without AC coefficients set only the first.
        if (kind == BLOCK_DC_ONLY)
          data[0] = 0;
        else
          kern.clear_block(data);
        return 1;
      },
      [d](int j) {
        if (d->streamed) strip_ready(d, j);
      });
}

// ---- Progressive scans ---------------------------------------------------------------------------
// Each scan carries one band of zig-zag positions (the DC coefficient alone, or a run of AC ones
// of one component) to one bit precision: a first pass sends the values shifted right by
// approx_low, each later pass one more bit. Values are stored already shifted back, so the
// finished coefficients are used as they stand.

inline int16_t *block_coefs(const jpeg_component *c, int bx, int by) {
  return c->coefs + ((size_t)by * c->bw + bx) * 64;
}

// The reader's calls of the progressive scans on a bit_cursor (decode, get_bits, jpeg_receive).
inline int decode_at(jpeg_decoder *d, bit_cursor &b, const jpeg_huffman *h) {
  refill(d, b);
  int k = h->fast[b.bits >> (64 - FAST_BITS)];
  if (k != FAST_NONE) {
    int s = h->size[k];
    b.bits <<= s;
    b.count -= s;
    return h->symbol[k];
  }
  give_bits(d, b);
  int symbol = decode(d, h);
  b = take_bits(d);
  return symbol;
}

inline int bits_at(jpeg_decoder *d, bit_cursor &b, int n) {
  if (b.count < n) refill(d, b);
  int v = (int)(b.bits >> (64 - n));
  b.bits <<= n;
  b.count -= n;
  return v;
}

inline int receive_at(jpeg_decoder *d, bit_cursor &b, int n) {
  int v = bits_at(d, b, n);
  if (v < (1 << (n - 1))) return v - (1 << n) + 1;
  return v;
}

int dc_first(jpeg_decoder *d, bit_cursor &b, jpeg_component *c, int16_t *blk, uint64_t *) {
  int t = decode_at(d, b, &d->dc_tables[c->hd]);
  if (t < 0 || t > 15) return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
  int diff = t ? receive_at(d, b, t) : 0;
  c->dc_pred = (int)((unsigned)c->dc_pred + (unsigned)diff);
  blk[0] = (int16_t)((unsigned)c->dc_pred << d->approx_low);
  return 1;
}

int dc_refine(jpeg_decoder *d, bit_cursor &b, jpeg_component *, int16_t *blk, uint64_t *) {
  if (bits_at(d, b, 1)) blk[0] = (int16_t)(blk[0] | (1 << d->approx_low));
  return 1;
}

// The bit of zig-zag position k in a block's non-zero mask; an overlong run's positions past 63
// land on coefficient 63, as in dezigzag.
inline uint64_t zig_bit(int k) { return uint64_t{1} << (k < 63 ? k : 63); }

inline void note_coef(uint64_t *nonzero, int k, int16_t v) {
  *nonzero = v ? *nonzero | zig_bit(k) : *nonzero & ~zig_bit(k);
}

int ac_first(jpeg_decoder *d, bit_cursor &b, jpeg_component *c, int16_t *blk, uint64_t *nonzero) {
  if (d->eob_run > 0) {
    --d->eob_run;
    return 1;
  }
  const jpeg_huffman *h = &d->ac_tables[c->ha];
  const int shift = d->approx_low, end = d->spec_end;
  for (int k = d->spec_start; k <= end; ++k) {
    // A code and its magnitude bits in one lookup when they fit; ends of band go the long way.
    refill(d, b);
    int32_t r = h->fast_ac[b.bits >> (64 - FAST_BITS)];
    if ((r >> 8) != 0) {
      int s = r & 15;
      b.bits <<= s;
      b.count -= s;
      k += (r >> 4) & 15;
      int16_t v = (int16_t)((unsigned)(r >> 8) << shift);
      blk[dezigzag[k]] = v;
      note_coef(nonzero, k, v);
      continue;
    }
    int rs = decode_at(d, b, h);
    if (rs < 0) return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
    int run = rs >> 4, size = rs & 15;
    if (size) {
      k += run;  // at most 63 + 15: the extra entries of dezigzag catch the overrun
      int16_t v = (int16_t)((unsigned)receive_at(d, b, size) << shift);
      blk[dezigzag[k]] = v;
      note_coef(nonzero, k, v);
    } else if (run < 15) {
      // End of band: this block and 2^run - 1 more, plus run bits of count.
      d->eob_run = (1 << run) - 1;
      if (run) d->eob_run += bits_at(d, b, run);
      break;
    } else {
      k += 15;  // sixteen zeros
    }
  }
  return 1;
}

// A correction bit for a coefficient that an earlier pass made non-zero: 1 adds the pass's bit
// to its magnitude.
inline void refine_coef(jpeg_decoder *d, bit_cursor &b, int16_t *coef, int bit) {
  if (bits_at(d, b, 1) && (*coef & bit) == 0)
    *coef = (int16_t)(*coef >= 0 ? *coef + bit : *coef - bit);
}

// Zig-zag positions k and up (k at most 64), and below k.
inline uint64_t from_pos(int k) { return k >= 64 ? 0 : ~uint64_t{0} << k; }
inline uint64_t below_pos(int k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// The correction bits of the non-zero coefficients in mask, in zig-zag order.
inline void refine_coefs(jpeg_decoder *d, bit_cursor &b, int16_t *blk, uint64_t mask, int bit) {
  for (; mask; mask &= mask - 1) refine_coef(d, b, blk + dezigzag[__builtin_ctzll(mask)], bit);
}

int ac_refine(jpeg_decoder *d, bit_cursor &b, jpeg_component *c, int16_t *blk, uint64_t *nonzero) {
  const int bit = 1 << d->approx_low;
  int k = d->spec_start, end = d->spec_end;
  const uint64_t band = below_pos(end + 1);
  uint64_t nz = *nonzero;
  if (d->eob_run == 0) {
    const jpeg_huffman *h = &d->ac_tables[c->ha];
    for (; k <= end; ++k) {
      int rs = decode_at(d, b, h);
      if (rs < 0) return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
      int r = rs >> 4, s = rs & 15, value = 0;
      if (s) {
        // A newly non-zero coefficient is always of magnitude 1 at this pass's bit; a size
        // other than 1 is taken as 1, as other decoders do.
        value = bits_at(d, b, 1) ? bit : -bit;
      } else if (r != 15) {
        d->eob_run = 1 << r;
        if (r) d->eob_run += bits_at(d, b, r);
        break;  // the rest of the band goes through the end-of-band rule below
      }
      // Past r zero coefficients, and the non-zero ones among them with their correction bits,
      // to the place of the new one (the next zero), or past sixteen zeros; past the band's end
      // when it has too few zeros left.
      uint64_t zeros = ~nz & from_pos(k) & band;
      for (; r > 0 && zeros; --r) zeros &= zeros - 1;
      int to = zeros ? __builtin_ctzll(zeros) : end + 1;
      refine_coefs(d, b, blk, nz & from_pos(k) & below_pos(to), bit);
      k = to;  // at most 64
      if (value) {
        blk[dezigzag[k]] = (int16_t)value;
        nz |= zig_bit(k);
      }
    }
  }
  if (d->eob_run > 0) {
    refine_coefs(d, b, blk, nz & from_pos(k) & band, bit);
    --d->eob_run;
  }
  *nonzero = nz;
  return 1;
}

// One kind of progressive scan: pass(d, b, c, blk, nonzero) for each of its blocks.
template <typename P>
int progressive_pass(jpeg_decoder *d, P pass) {
  return walk_scan<true>(
      d,
      [d, pass](jpeg_component *c, int bx, int by) {
        bit_cursor b = take_bits(d);
        int ok = pass(d, b, c, block_coefs(c, bx, by), c->nonzero + (size_t)by * c->bw + bx);
        give_bits(d, b);
        return ok;
      },
      [](int) {});
}

int progressive_scan(jpeg_decoder *d) {
  if (d->spec_start == 0)
    return d->approx_high == 0 ? progressive_pass(d, dc_first) : progressive_pass(d, dc_refine);
  return d->approx_high == 0 ? progressive_pass(d, ac_first) : progressive_pass(d, ac_refine);
}

// Rows of samples of a component in one strip: one block row in a one-component frame (whose
// scans go block by block), an MCU row otherwise.
inline int strip_rows(const jpeg_decoder *d, const jpeg_component *c) {
  return d->context->img_n == 1 ? 8 : c->v * 8;
}

// Dequantises and transforms a progressive frame's coefficients, strip by strip, into the rows
// the output takes them from.
void finish_progressive(jpeg_decoder *d) {
  alignas(16) int16_t q16[4][64];
  int wide_quant[4] = {};
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 64; ++i) {
      q16[t][i] = (int16_t)d->quant[t][i];
      if (d->quant[t][i] > 32767) wide_quant[t] = 1;
    }
  const kernel_table &kern = kernels();
  for (int strip = 0; strip < d->strips; ++strip) {
    for (int ci = 0; ci < d->decode_n; ++ci) {
      jpeg_component *c = &d->comps[ci];
      const uint16_t *q = d->quant[c->tq];
      int bw = (c->x + 7) >> 3, bh = (c->y + 7) >> 3;
      int rows = strip_rows(d, c) / 8;
      for (int by = strip * rows; by < (strip + 1) * rows && by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
          const int16_t *blk = block_coefs(c, bx, by);
          int kind = kern.block_has_ac(blk)
                         ? ac_block_kind(kern, blk, q, q16[c->tq], wide_quant[c->tq])
                         : BLOCK_DC_ONLY;
          jpeg_idct(kern, sample_row(c, by * 8) + bx * 8, c->stride, blk, q, q16[c->tq], kind);
        }
    }
    strip_ready(d, strip);
  }
}

// Passes over a scan's entropy-coded bytes to the marker after them.
void skip_scan_data(jpeg_decoder *d) {
  veki_context *s = d->context;
  for (int b = next_byte(s); b >= 0; b = next_byte(s)) {
    if (b != 0xff) continue;
    int c = next_byte(s);
    while (c == 0xff) c = next_byte(s);
    if (c > 0 && !is_restart(c)) {
      d->pending_marker = c;
      return;
    }
  }
}

int jpeg_segment(jpeg_decoder *d, int m) {
  veki_context *s = d->context;
  switch (m) {
    case MARKER_NONE: return set_failure(VEKI_FAIL_EXPECTED_MARKER);
    // Frame types and the arithmetic-coding table segment (DAC) that we do not decode.
    case 0xc3: return set_failure(VEKI_FAIL_LOSSLESS_JPEG);
    case 0xc5:
    case 0xc6:
    case 0xc7: return set_failure(VEKI_FAIL_HIERARCHICAL_JPEG);
    case 0xc9:
    case 0xca:
    case 0xcb:
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: return set_failure(VEKI_FAIL_ARITHMETIC_JPEG);
    case MARKER_DRI:
      if (read_u16be(s) != 4) return set_failure(VEKI_FAIL_BAD_DRI_LEN);
      d->restart_interval = read_u16be(s);
      return 1;
    case MARKER_DQT: {
      int remaining = read_u16be(s) - 2;
      while (remaining > 0) {
        int pq_tq = read_u8(s);
        int precision = pq_tq >> 4;  // 0: 8-bit entries, 1: 16-bit ones (big-endian)
        if (precision > 1) return set_failure(VEKI_FAIL_BAD_DQT_TYPE);
        int t = pq_tq & 15;
        if (t > 3) return set_failure(VEKI_FAIL_BAD_DQT_TABLE);
        for (int i = 0; i < 64; ++i)
          d->quant[t][dezigzag[i]] = (uint16_t)(precision ? read_u16be(s) : read_u8(s));
        remaining -= 1 + 64 * (precision + 1);
      }
      return remaining == 0 ? 1 : set_failure(VEKI_FAIL_BAD_DQT_LEN);
    }
    case MARKER_DHT: {
      int remaining = read_u16be(s) - 2;
      while (remaining > 0) {
        int tc_th = read_u8(s);
        int tc = tc_th >> 4, th = tc_th & 15;
        if (tc > 1 || th > 3) return set_failure(VEKI_FAIL_BAD_DHT_HEADER);
        int counts[16], total = 0;
        for (int i = 0; i < 16; ++i) {
          counts[i] = read_u8(s);
          total += counts[i];
        }
        // A table holds 256 symbols; refuse more before anything is written.
        if (total > 256) return set_failure(VEKI_FAIL_BAD_DHT_COUNTS);
        remaining -= 17;
        jpeg_huffman *h = tc == 0 ? &d->dc_tables[th] : &d->ac_tables[th];
        if (!jpeg_build_table(h, counts)) return 0;
        for (int i = 0; i < total; ++i) h->symbol[i] = (uint8_t)read_u8(s);
        build_fast_ac(h);
        remaining -= total;
      }
      return remaining == 0 ? 1 : set_failure(VEKI_FAIL_BAD_DHT_LEN);
    }
    case MARKER_APP14: {
      // Adobe's segment: "Adobe", version, two flag words, then the colour transform. Transform 0
      // on a three-component frame means the samples are red, green and blue, not YCbCr; image
      // editors write such files.
      int len = read_u16be(s) - 2;
      if (len >= 12) {
        unsigned char tag[12];
        take_bytes(s, tag, sizeof tag);
        if (std::memcmp(tag, "Adobe", 5) == 0) d->rgb = tag[11] == 0;
        len -= 12;
      }
      skip_bytes(s, len);
      return 1;
    }
    default:
      if ((m >= 0xe0 && m <= 0xef) || m == MARKER_COM) {
        skip_bytes(s, read_u16be(s) - 2);
        return 1;
      }
      return set_failure(VEKI_FAIL_UNKNOWN_MARKER);
  }
}

int jpeg_scan_header(jpeg_decoder *d) {
  veki_context *s = d->context;
  int ls = read_u16be(s);
  int n = read_u8(s);
  if (n < 1 || n > 4 || n > d->context->img_n) return set_failure(VEKI_FAIL_BAD_SOS_COMP_COUNT);
  if (ls != 6 + 2 * n) return set_failure(VEKI_FAIL_BAD_SOS_LEN);
  d->scan_count = n;
  for (int i = 0; i < n; ++i) {
    int id = read_u8(s), tables = read_u8(s);
    int which = -1;
    for (int k = 0; k < d->context->img_n; ++k)
      if (d->comps[k].id == id) {
        which = k;
        break;
      }
    if (which < 0) return set_failure(VEKI_FAIL_BAD_SOS_COMP_ID);
    d->comps[which].hd = tables >> 4;
    if (d->comps[which].hd > 3) return set_failure(VEKI_FAIL_BAD_DC_HUFF);
    d->comps[which].ha = tables & 15;
    if (d->comps[which].ha > 3) return set_failure(VEKI_FAIL_BAD_AC_HUFF);
    d->scan_order[i] = which;
  }
  d->spec_start = read_u8(s);
  d->spec_end = read_u8(s);  // meaningless for sequential files
  int approx = read_u8(s);
  d->approx_high = approx >> 4;
  d->approx_low = approx & 15;
  if (!d->progressive) {
    if (d->spec_start != 0 || approx != 0) return set_failure(VEKI_FAIL_BAD_SOS);
    return 1;
  }
  // A band is the DC coefficient (of one or more components) or a run of AC positions of one
  // component; each refining pass adds exactly one bit; 13 bits cover every 8-bit coefficient.
  bool dc = d->spec_start == 0;
  if (d->spec_start > d->spec_end || d->spec_end > 63 || (dc && d->spec_end != 0) ||
      (!dc && n != 1) || d->approx_low > 13 ||
      (d->approx_high != 0 && d->approx_low != d->approx_high - 1))
    return set_failure(VEKI_FAIL_BAD_SOS);
  return 1;
}

// Zeroed memory for a progressive frame's coefficients, which every decode writes in full before
// it reads them. From a huge page up the block is a mapping of its own, aligned to and advised for
// huge pages: in 4 KB pages the first touches cost about as much as the scans themselves, and a
// block this size handed back to the heap would soon be returned to the system and faulted in
// again by the next decode. *map and *mapped get the mapping, null and 0 for a block from calloc.
int16_t *alloc_coefs(size_t bytes, void **map, size_t *mapped) {
  *map = nullptr;
  *mapped = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t huge = size_t{2} << 20;
  if (bytes >= huge) {
    // Whole huge pages plus one for the alignment; bytes is within VEKI_MAX_BLOCK, so no overflow.
    const size_t len = (bytes + huge - 1) / huge * huge + huge;
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      const uintptr_t start = ((uintptr_t)m + huge - 1) & ~(uintptr_t)(huge - 1);
      madvise((void *)start, len - huge, MADV_HUGEPAGE);
      *map = m;
      *mapped = len;
      return (int16_t *)start;
    }
  }
#endif
  return (int16_t *)std::calloc(bytes, 1);
}

void free_coefs(int16_t *coefs, void *map, size_t mapped) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (map != nullptr) {
    munmap(map, mapped);
    return;
  }
#endif
  (void)map;
  (void)mapped;
  std::free(coefs);
}

void jpeg_release(jpeg_decoder *d) {
  std::free(d->output);
  d->output = nullptr;
  for (jpeg_component &c : d->comps) {
    std::free(c.raw_data);
    c.raw_data = nullptr;
    c.data = nullptr;
    free_coefs(c.coefs, c.coefs_map, c.coefs_mapped);
    c.coefs = nullptr;
    c.coefs_map = nullptr;
    c.coefs_mapped = 0;
    std::free(c.nonzero);
    c.nonzero = nullptr;
    std::free(c.linebuf);
    c.linebuf = nullptr;
  }
}

}  // namespace

const char *jpeg_check_frame(const jpeg_frame_fields *f) {
  if (f->length < 11) return VEKI_FAIL_BAD_SOF_LEN;
  if (f->precision != 8) return VEKI_FAIL_ONLY_8BIT;
  if (f->height == 0) return VEKI_FAIL_NO_HEADER_HEIGHT;
  if (f->width == 0) return VEKI_FAIL_ZERO_WIDTH;
  if (f->count == 4) return VEKI_FAIL_FOUR_COMPONENTS;
  if (f->count != 1 && f->count != 3) return VEKI_FAIL_BAD_COMPONENT_COUNT;
  if (f->length != 8 + 3 * f->count) return VEKI_FAIL_BAD_SOF_LEN;
  for (int i = 0; i < f->count; ++i) {
    const jpeg_frame_fields::component &c = f->comps[i];
    // Numbered from 1 as the format intends, or from 0 as some writers do, or named 'R', 'G', 'B'
    // as RGB files are.
    bool rgb_name = f->count == 3 && c.id == "RGB"[i];
    if (c.id != i + 1 && c.id != i && !rgb_name) return VEKI_FAIL_BAD_COMPONENT_ID;
    if (c.h == 0 || c.h > 4) return VEKI_FAIL_BAD_H;
    if (c.v == 0 || c.v > 4) return VEKI_FAIL_BAD_V;
    if (c.tq > 3) return VEKI_FAIL_BAD_TQ;
  }
  return nullptr;
}

namespace {

int jpeg_frame_header(jpeg_decoder *d, header_mode mode) {
  veki_context *s = d->context;
  jpeg_frame_fields f{};
  f.length = read_u16be(s);
  f.precision = read_u8(s);
  f.height = read_u16be(s);
  f.width = read_u16be(s);
  f.count = read_u8(s);
  for (int i = 0; i < f.count && i < 4; ++i) {
    f.comps[i].id = read_u8(s);
    int hv = read_u8(s);
    f.comps[i].h = hv >> 4;
    f.comps[i].v = hv & 15;
    f.comps[i].tq = read_u8(s);
  }
  if (const char *reason = jpeg_check_frame(&f)) return set_failure(reason);
  s->img_w = (uint32_t)f.width;
  s->img_h = (uint32_t)f.height;
  s->img_n = f.count;
  int n = f.count;
  for (int i = 0; i < n; ++i) {
    jpeg_component &c = d->comps[i];
    c.id = f.comps[i].id;
    c.h = f.comps[i].h;
    c.v = f.comps[i].v;
    c.tq = f.comps[i].tq;
  }
  if (mode != MODE_LOAD) return 1;
  if ((1u << 30) / s->img_w / (uint32_t)n < s->img_h) return set_failure(VEKI_FAIL_TOO_LARGE);
  d->h_max = d->v_max = 1;
  for (int i = 0; i < n; ++i) {
    if (d->comps[i].h > d->h_max) d->h_max = d->comps[i].h;
    if (d->comps[i].v > d->v_max) d->v_max = d->comps[i].v;
  }
  d->mcu_w = d->h_max * 8;
  d->mcu_h = d->v_max * 8;
  d->mcu_cols = (int)((s->img_w + (uint32_t)d->mcu_w - 1) / (uint32_t)d->mcu_w);
  d->mcu_rows = (int)((s->img_h + (uint32_t)d->mcu_h - 1) / (uint32_t)d->mcu_h);
  d->strips = n == 1 ? (int)((s->img_h + 7) / 8) : d->mcu_rows;
  d->out_n = d->req_comp ? d->req_comp : n;
  // Grey output of a YCbCr frame is its Y plane; of an RGB frame it needs all three.
  d->decode_n = (n == 3 && d->out_n < 3 && !d->rgb) ? 1 : n;
  for (int i = 0; i < n; ++i) {
    jpeg_component &c = d->comps[i];
    c.x = (int)((s->img_w * (uint32_t)c.h + (uint32_t)d->h_max - 1) / (uint32_t)d->h_max);
    c.y = (int)((s->img_h * (uint32_t)c.v + (uint32_t)d->v_max - 1) / (uint32_t)d->v_max);
    c.w2 = d->mcu_cols * c.h * 8;
    c.h2 = d->mcu_rows * c.v * 8;
    c.stride = c.w2;
    if (d->progressive) {
      c.bw = c.w2 / 8;
      c.bh = c.h2 / 8;
      size_t coef_bytes = 0;
      if (size_mul3((size_t)c.w2, (size_t)c.h2, sizeof(int16_t), &coef_bytes))
        c.coefs = alloc_coefs(coef_bytes, &c.coefs_map, &c.coefs_mapped);
      if (c.coefs == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
      c.nonzero = (uint64_t *)std::calloc((size_t)c.bw * (size_t)c.bh, sizeof(uint64_t));
      if (c.nonzero == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
    }
  }
  return 1;
}

int jpeg_header(jpeg_decoder *d, header_mode mode) {
  d->pending_marker = MARKER_NONE;
  if (!read_soi(d->context)) return 0;
  int m = jpeg_marker(d);
  while (m != MARKER_SOF0 && m != MARKER_SOF1 && m != MARKER_SOF2) {
    if (!jpeg_segment(d, m)) return 0;
    m = jpeg_marker(d);
    while (m == MARKER_NONE) {
      if (at_end(d->context)) return set_failure(VEKI_FAIL_NO_SOF);
      m = jpeg_marker(d);
    }
  }
  d->progressive = m == MARKER_SOF2;
  return jpeg_frame_header(d, mode);
}

int begin_output(jpeg_decoder *d, int whole_planes);

// After a streamed scan: the strips it did not reach (it stopped early at a missing restart
// marker) hold zeros, as the planes of other frames do, and go to the output.
void finish_streamed(jpeg_decoder *d) {
  for (int strip = d->strips_ready; strip < d->strips; ++strip) {
    if (strip >= d->stop_row) {
      int from_col = strip == d->stop_row ? d->stop_col : 0;
      for (int k = 0; k < d->decode_n; ++k) {
        jpeg_component *c = &d->comps[k];
        int x0 = from_col * (d->context->img_n == 1 ? 8 : c->h * 8);
        int rows = strip_rows(d, c);
        for (int r = strip * rows; r < (strip + 1) * rows; ++r)
          std::memset(sample_row(c, r) + x0, 0, (size_t)(c->w2 - x0));
      }
    }
    strip_ready(d, strip);
  }
}

// Whether the whole bytes that the bit reader fetched past the scan's last code are all zero
// (padding some writers leave before the next marker).
int only_zeros_left(const jpeg_decoder *d) {
  int whole = d->bit_count >> 3;  // bits of a partly used byte come first
  if (whole <= 0) return 1;
  uint64_t rest = d->bits << (d->bit_count & 7);
  return (rest >> (64 - 8 * whole)) == 0;
}

// Reads the frame and every scan up to EOI. A progressive file whose input ends after a scan
// has been read keeps what its scans gave, as a viewer shows a partly loaded picture.
int jpeg_decode_all(jpeg_decoder *d) {
  d->restart_interval = 0;
  d->scans_seen = 0;
  if (!jpeg_header(d, MODE_LOAD)) return 0;
  veki_context *s = d->context;
  auto cut_short = [d, s] { return d->progressive && d->scans_seen > 0 && at_end(s); };
  for (int m = jpeg_marker(d); m != MARKER_EOI; m = jpeg_marker(d)) {
    if (m != MARKER_SOS) {
      if (!jpeg_segment(d, m)) return cut_short();
      continue;
    }
    if (!jpeg_scan_header(d)) return cut_short();
    if (d->progressive) {
      if (!progressive_scan(d)) return 0;
    } else if (d->streamed) {
      // Every component came whole in the first scan and is in the output already; a
      // sequential frame has no business with more.
      skip_scan_data(d);
      continue;
    } else {
      if (d->scans_seen == 0) {
        d->streamed = d->scan_count == s->img_n;
        if (!begin_output(d, !d->streamed)) return 0;
      }
      if (!sequential_scan(d)) return 0;
      if (d->streamed) finish_streamed(d);
    }
    ++d->scans_seen;
    if (!only_zeros_left(d)) return set_failure(VEKI_FAIL_JUNK_AFTER_SCAN);
    if (d->pending_marker != MARKER_NONE) continue;
    // The scan's last MCU ended before its bytes did: padding zeros may follow, then a marker.
    while (!at_end(s)) {
      int b = read_u8(s);
      if (b == 0xff) {
        d->pending_marker = read_u8(s);
        break;
      }
      if (b != 0) return set_failure(VEKI_FAIL_JUNK_AFTER_SCAN);
    }
  }
  // A frame that ends before any scan holds no picture; handing back blank planes would pass a
  // broken file off as a grey or black one.
  if (d->scans_seen == 0) return set_failure(VEKI_FAIL_NO_IMAGE);
  return 1;
}

// ---- Upsampling and colour ---------------------------------------------------------------------

const uint8_t *resample_copy(uint8_t *, const uint8_t *near, const uint8_t *, int, int) {
  return near;
}

// The 2:1 cases are kernels (kernels.h); copy and nearest need no more than these loops.
const uint8_t *resample_vertical(uint8_t *out, const uint8_t *near, const uint8_t *far, int w,
                                 int) {
  kernels().upsample_v2(out, near, far, w);
  return out;
}

const uint8_t *resample_horizontal(uint8_t *out, const uint8_t *in, const uint8_t *, int w, int) {
  kernels().upsample_h2(out, in, w);
  return out;
}

const uint8_t *resample_both(uint8_t *out, const uint8_t *near, const uint8_t *far, int w, int) {
  kernels().upsample_hv2(out, near, far, w);
  return out;
}

const uint8_t *resample_nearest(uint8_t *out, const uint8_t *near, const uint8_t *, int w, int hs) {
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < hs; ++j) out[i * hs + j] = near[i];
  return out;
}

// Red, green and blue planes (an Adobe RGB frame) into n-component pixels.
void rgb_row(uint8_t *out, const uint8_t *const *planes, int count, int n) {
  const uint8_t *r = planes[0], *g = planes[1], *b = planes[2];
  for (int i = 0; i < count; ++i, out += n) {
    if (n >= 3) {
      out[0] = r[i];
      out[1] = g[i];
      out[2] = b[i];
      if (n == 4) out[3] = 255;
    } else {
      // The weights of Y in YCbCr, so the grey of an RGB file is the grey of the same picture
      // stored as YCbCr.
      out[0] = (uint8_t)((r[i] * 19595u + g[i] * 38470u + b[i] * 7471u + 32768u) >> 16);
      if (n == 2) out[1] = 255;
    }
  }
}

void ycbcr_row(uint8_t *out, const uint8_t *y, const uint8_t *pcb, const uint8_t *pcr, int count,
               int step) {
  kernels().ycbcr_to_rgb(out, y, pcb, pcr, count, step);
}

// Makes output rows while every component has the sample rows they need.
void emit_rows(jpeg_decoder *d) {
  veki_context *s = d->context;
  int width = (int)s->img_w, height = (int)s->img_h, n = d->out_n;
  while (d->out_row < height) {
    for (int k = 0; k < d->decode_n; ++k)
      if (d->res[k].lower_row >= d->comps[k].rows_ready) return;
    unsigned char *out = d->output + (size_t)n * width * d->out_row;
    const uint8_t *row[4] = {};
    for (int k = 0; k < d->decode_n; ++k) {
      resampler *r = &d->res[k];
      jpeg_component *c = &d->comps[k];
      int y_bot = r->ystep >= (r->vs >> 1);
      const uint8_t *near = sample_row(c, y_bot ? r->lower_row : r->upper_row);
      const uint8_t *far = sample_row(c, y_bot ? r->upper_row : r->lower_row);
      const uint8_t *p = r->fn(c->linebuf, near, far, r->w_lores, r->hs);
      if (r->produced < width) {
        if (p != c->linebuf) {
          std::memcpy(c->linebuf, p, (size_t)r->produced);
          p = c->linebuf;
        }
        std::memset(c->linebuf + r->produced, c->linebuf[r->produced - 1],
                    (size_t)(width - r->produced));
      }
      row[k] = p;
      if (++r->ystep >= r->vs) {
        r->ystep = 0;
        r->upper_row = r->lower_row;
        if (++r->ypos < c->y) r->lower_row = r->ypos;
      }
    }
    ++d->out_row;
    const uint8_t *y = row[0];
    if (d->decode_n == 3 && d->rgb) {
      rgb_row(out, row, width, n);
    } else if (n >= 3) {
      if (s->img_n == 3) {
        ycbcr_row(out, y, row[1], row[2], width, n);
      } else if (n == 3) {
        for (int i = 0; i < width; ++i) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = y[i];
      } else {
        for (int i = 0; i < width; ++i) {
          out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = y[i];
          out[i * 4 + 3] = 255;
        }
      }
    } else if (n == 1) {
      std::memcpy(out, y, (size_t)width);
    } else {
      for (int i = 0; i < width; ++i) {
        out[i * 2] = y[i];
        out[i * 2 + 1] = 255;
      }
    }
  }
}

void strip_ready(jpeg_decoder *d, int strip) {
  for (int k = 0; k < d->decode_n; ++k) {
    jpeg_component *c = &d->comps[k];
    int rows = (strip + 1) * strip_rows(d, c);
    c->rows_ready = rows < c->y ? rows : c->y;
  }
  d->strips_ready = strip + 1;
  emit_rows(d);
}

// The output block and, for each component the output needs, its sample rows (the whole plane,
// or two strips), its line buffer and its upsampler.
int begin_output(jpeg_decoder *d, int whole_planes) {
  veki_context *s = d->context;
  int width = (int)s->img_w;
  size_t total;
  if (size_mul3((size_t)d->out_n, (size_t)width, (size_t)s->img_h, &total))
    d->output = (unsigned char *)malloc_large(total);
  if (d->output == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  d->out_row = 0;
  for (int k = 0; k < d->decode_n; ++k) {
    jpeg_component *c = &d->comps[k];
    int rows = c->h2;
    c->ring_mask = -1;
    if (!whole_planes) {
      for (rows = 16; rows < 2 * strip_rows(d, c);) rows *= 2;
      c->ring_mask = rows - 1;
    }
    c->rows_ready = 0;
    size_t bytes;
    // Zeroed, so samples that no scan reaches are 0 rather than whatever the heap held.
    if (size_mul((size_t)c->w2, (size_t)rows, &bytes)) c->raw_data = std::calloc(bytes + 15, 1);
    c->linebuf = (uint8_t *)std::malloc((size_t)width + 3);
    if (c->raw_data == nullptr || c->linebuf == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
    c->data = (uint8_t *)(((uintptr_t)c->raw_data + 15) & ~(uintptr_t)15);
    resampler *r = &d->res[k];
    r->hs = d->h_max / c->h;
    r->vs = d->v_max / c->v;
    r->ystep = r->vs >> 1;
    r->ypos = 0;
    r->upper_row = r->lower_row = 0;
    // Factors that do not divide the largest leave fewer samples in the plane than the width
    // asks for; the row then ends with its last sample repeated.
    r->w_lores = (width + r->hs - 1) / r->hs;
    if (r->w_lores > c->x) r->w_lores = c->x;
    r->produced = r->w_lores * r->hs;
    if (r->hs == 1 && r->vs == 1)
      r->fn = resample_copy;
    else if (r->hs == 1 && r->vs == 2)
      r->fn = resample_vertical;
    else if (r->hs == 2 && r->vs == 1)
      r->fn = resample_horizontal;
    else if (r->hs == 2 && r->vs == 2)
      r->fn = resample_both;
    else
      r->fn = resample_nearest;
  }
  return 1;
}

// After the last scan: a progressive frame's coefficients, or the planes of a frame whose scans
// came one component at a time (or never came), go to the output.
int finish_output(jpeg_decoder *d) {
  if (d->progressive) {
    if (!begin_output(d, 0)) return 0;
    finish_progressive(d);
    return 1;
  }
  if (d->output == nullptr && !begin_output(d, 1)) return 0;
  if (!d->streamed) {
    for (int k = 0; k < d->decode_n; ++k) d->comps[k].rows_ready = d->comps[k].y;
    emit_rows(d);
  }
  return 1;
}

// Every exit goes through jpeg_release, which frees whatever the decode allocated.
unsigned char *load_jpeg_image(jpeg_decoder *d, int *out_x, int *out_y, int *comp, int req_comp) {
  veki_context *s = d->context;
  s->img_n = 0;
  d->req_comp = req_comp;
  if (!jpeg_decode_all(d) || !finish_output(d)) {
    jpeg_release(d);
    return nullptr;
  }
  unsigned char *output = d->output;
  d->output = nullptr;  // the caller's now
  jpeg_release(d);
  return finish_load(output, d->out_n, req_comp, s->img_w, s->img_h, s->img_n, out_x, out_y, comp);
}

jpeg_decoder *new_decoder(veki_context *s) {
  jpeg_decoder *d = (jpeg_decoder *)std::malloc(sizeof(jpeg_decoder));
  if (d == nullptr) return nullptr;
  std::memset(d, 0, sizeof *d);
  d->context = s;
  for (int i = 0; i < 4; ++i) {
    clear_table(&d->dc_tables[i]);
    clear_table(&d->ac_tables[i]);
  }
  d->pending_marker = MARKER_NONE;
  return d;
}

}  // namespace

int jpeg_probe(veki_context *s) {
  // Only the start-of-image marker: no decoder needed (JPEG is probed first on every load).
  int r = read_soi(s);
  rewind_context(s);
  return r;
}

unsigned char *jpeg_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  if (req_comp < 0 || req_comp > 4) {
    set_failure(VEKI_FAIL_BAD_REQ_COMP);
    return nullptr;
  }
  // The decoder holds eight Huffman tables of about 3 KB each: too much for the stack of a
  // caller that may run deep.
  jpeg_decoder *d = new_decoder(s);
  if (d == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  unsigned char *result = load_jpeg_image(d, x, y, comp, req_comp);
  std::free(d);
  return result;
}

int jpeg_query(veki_context *s, int *x, int *y, int *comp) {
  jpeg_decoder *d = new_decoder(s);
  if (d == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  int ok = jpeg_header(d, MODE_HEADER);
  std::free(d);
  if (!ok) {
    rewind_context(s);
    return 0;
  }
  *x = (int)s->img_w;
  *y = (int)s->img_h;
  if (comp) *comp = s->img_n;
  return 1;
}

}  // namespace veki
