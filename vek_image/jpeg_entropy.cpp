// JPEG entropy decoding: the Huffman tables, the bit reader, and the sequential and progressive
// scans that turn entropy-coded data into samples or coefficients, with the resets at restart
// markers.
#include <cstdlib>
#include <cstring>

#include "vek_image/jpeg_internal.h"

namespace veki {

// ---- Huffman ------------------------------------------------------------------------------------

void jpeg_clear_table(jpeg_huffman *h) {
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

void jpeg_build_fast_ac(jpeg_huffman *h) {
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

namespace {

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

void jpeg_restart(jpeg_decoder *d) {
  d->bits = 0;
  d->bit_count = 0;
  d->at_marker = 0;
  d->comps[0].dc_pred = d->comps[1].dc_pred = d->comps[2].dc_pred = d->comps[3].dc_pred = 0;
  d->pending_marker = MARKER_NONE;
  d->eob_run = 0;
  d->mcus_left = d->restart_interval ? d->restart_interval : 0x7fffffff;
}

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

// ---- Progressive scans --------------------------------------------------------------------------
// Each scan carries one band of zig-zag positions (the DC coefficient alone, or a run of AC ones
// of one component) to one bit precision: a first pass sends the values shifted right by
// approx_low, each later pass one more bit. Values are stored already shifted back, so the
// finished coefficients are used as they stand.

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

}  // namespace

// ---- Scans --------------------------------------------------------------------------------------
int jpeg_sequential_scan(jpeg_decoder *d) {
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
        if (d->streamed) jpeg_strip_ready(d, j);
      });
}

int jpeg_progressive_scan(jpeg_decoder *d) {
  if (d->spec_start == 0)
    return d->approx_high == 0 ? progressive_pass(d, dc_first) : progressive_pass(d, dc_refine);
  return d->approx_high == 0 ? progressive_pass(d, ac_first) : progressive_pass(d, ac_refine);
}

// Passes over a scan's entropy-coded bytes to the marker after them.
void jpeg_skip_scan_data(jpeg_decoder *d) {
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

// Whether the whole bytes that the bit reader fetched past the scan's last code are all zero
// (padding some writers leave before the next marker).
int jpeg_only_zeros_left(const jpeg_decoder *d) {
  int whole = d->bit_count >> 3;  // bits of a partly used byte come first
  if (whole <= 0) return 1;
  uint64_t rest = d->bits << (d->bit_count & 7);
  return (rest >> (64 - 8 * whole)) == 0;
}

}  // namespace veki
