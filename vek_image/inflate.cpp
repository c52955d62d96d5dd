// Inflate: zlib streams (RFC 1950) and raw deflate data (RFC 1951), from one memory block into one
// memory block. All output stays in memory and matches copy straight out of it, so no separate
// window is kept. The zlib header is checked; the Adler-32 trailer is never read.
//
// Speed comes from three things: a 64-bit bit buffer refilled eight bytes at a time while at least
// eight input bytes remain, decode tables whose entries carry everything a symbol needs (literal
// byte, or length/distance base with its extra-bit count), and match copies done in 8-byte words
// when the output has room to spill a few bytes past the match.
//
// Observable behaviour is that of a plain bit-at-a-time decoder: the same output, the same inputs
// rejected with the same reason. In particular, once the input runs out the stream continues with
// zero bits (bounded by VEKI_INFLATE_MAX_OVERRUN), and the output grows only when a symbol does not
// fit, by doubling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vek_image/inflate.h"
#include "vek_image/memory.h"
#include "vek_image/source.h"  // load_u64le

namespace veki {

namespace {

// ---- Constant tables (RFC 1951 3.2.5, 3.2.6, 3.2.7) ------------------------------------------
// Length symbols 286 and 287 and distance codes 30 and 31 exist in the code space but must never
// appear in data; they keep zero entries here and decode as invalid codes.
constexpr uint16_t length_base[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                      17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                      99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
constexpr uint16_t dist_base[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint8_t dist_extra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6, 6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int num_litlen_symbols = 288;
constexpr int num_dist_symbols = 32;
constexpr int num_codelen_symbols = 19;
constexpr int max_code_bits = 15;

// ---- Decode table entries --------------------------------------------------------------------
// One 32-bit entry per table slot:
//   bits 0-4   bits to drop for this entry: the code itself plus any extra bits that follow it
//              (a subtable link drops just the primary index bits)
//   bit 5      exceptional: end of block (value 0) or an invalid code (value 1)
//   bit 6      link to a subtable: value = its offset, bits 8-11 = its index width
//   bit 7      literal: value = the byte
//   bits 8-11  code length (without extra bits), or the subtable's index width
//   bit 12     two literals (primary litlen table only): bits 16-23 the first, 24-31 the second;
//              bits 0-4 cover both codes, bits 8-11 the first code alone
//   bits 16-31 value: literal byte, length base, distance base, code-length symbol, offset
// An entry with none of bits 5-7 set is a length (litlen table) or a distance (distance table).
constexpr uint32_t entry_exceptional = 0x20;
constexpr uint32_t entry_subtable = 0x40;
constexpr uint32_t entry_literal = 0x80;
constexpr uint32_t entry_pair = 0x1000;
constexpr uint32_t entry_end_of_block = entry_exceptional | (0u << 16);
constexpr uint32_t entry_invalid = entry_exceptional | (1u << 16);

// Primary table widths: every fixed code fits the primary tables, and most dynamic ones do.
constexpr int litlen_primary_bits = 11;
constexpr int dist_primary_bits = 8;
constexpr int codelen_primary_bits = 7;  // code-length codes are at most 7 bits: never a subtable

// Each subtable belongs to a distinct primary prefix that at least one code of at most 15 bits
// extends, so the subtables of n symbols take at most n * 2^(15 - primary bits) entries.
constexpr int litlen_table_size =
    (1 << litlen_primary_bits) + num_litlen_symbols * (1 << (max_code_bits - litlen_primary_bits));
constexpr int dist_table_size =
    (1 << dist_primary_bits) + num_dist_symbols * (1 << (max_code_bits - dist_primary_bits));
constexpr int codelen_table_size = 1 << codelen_primary_bits;

// What a symbol decodes to, before the code length is filled in.
uint32_t litlen_symbol_entry(int sym) {
  if (sym < 256) return entry_literal | (uint32_t)sym << 16;
  if (sym == 256) return entry_end_of_block;
  if (sym >= 286) return entry_invalid;
  return (uint32_t)length_base[sym - 257] << 16 | length_extra[sym - 257];
}
uint32_t dist_symbol_entry(int sym) {
  if (sym >= 30) return entry_invalid;
  return (uint32_t)dist_base[sym] << 16 | dist_extra[sym];
}
uint32_t codelen_symbol_entry(int sym) { return (uint32_t)sym << 16; }

// Adds the code length to a symbol's entry; the extra-bit count already sits in bits 0-4.
uint32_t with_code_length(uint32_t entry, int len) {
  return entry + ((uint32_t)len << 8) + (uint32_t)len;
}

// Reverses the low `bits` bits of v: deflate sends Huffman codes most significant bit first, while
// the bit buffer delivers the stream's bits from bit 0 upward.
unsigned bit_reverse(unsigned v, int bits) {
  VEKI_ASSERT(bits <= 16);
  unsigned r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// Builds a decode table for a canonical Huffman code given by count code lengths (0 = no code).
// Over-subscribed lengths fail with "bad codelengths"; incomplete codes are accepted, and the bit
// patterns no code claims decode to entry_invalid.
bool build_table(uint32_t *table, int primary_bits, const uint8_t *lens, int count,
                 uint32_t (*symbol_entry)(int), bool pair_literals = false) {
  int len_count[max_code_bits + 1] = {};
  for (int s = 0; s < count; ++s) len_count[lens[s]]++;
  len_count[0] = 0;

  // Canonical first codes, and the over-subscription check: after adding the codes of length i,
  // `code` must not pass 2^i.
  int first_code[max_code_bits + 2];
  int sorted_start[max_code_bits + 2];
  int code = 0, k = 0;
  for (int i = 1; i <= max_code_bits; ++i) {
    first_code[i] = code;
    sorted_start[i] = k;
    code += len_count[i];
    if (len_count[i] != 0 && code - 1 >= (1 << i)) return set_failure(VEKI_FAIL_BAD_CODELENGTHS);
    code <<= 1;
    k += len_count[i];
  }
  const int num_codes = k;

  // Symbols in canonical order (by length, then by value), each with its code.
  uint16_t sorted_sym[num_litlen_symbols];
  uint16_t sorted_code[num_litlen_symbols];
  {
    int next_slot[max_code_bits + 1];
    int next_code[max_code_bits + 1];
    for (int i = 1; i <= max_code_bits; ++i) {
      next_slot[i] = sorted_start[i];
      next_code[i] = first_code[i];
    }
    for (int s = 0; s < count; ++s) {
      const int len = lens[s];
      if (len == 0) continue;
      const int slot = next_slot[len]++;
      sorted_sym[slot] = (uint16_t)s;
      sorted_code[slot] = (uint16_t)next_code[len]++;
    }
  }

  const int primary_size = 1 << primary_bits;
  for (int i = 0; i < primary_size; ++i) table[i] = entry_invalid;

  int slot = 0;
  // Codes that fit the primary table fill every index whose low bits are the reversed code.
  for (; slot < num_codes; ++slot) {
    const int sym = sorted_sym[slot];
    const int len = lens[sym];
    if (len > primary_bits) break;
    const uint32_t e = with_code_length(symbol_entry(sym), len);
    for (unsigned i = bit_reverse(sorted_code[slot], len); i < (unsigned)primary_size;
         i += 1u << len)
      table[i] = e;
  }
  // Where a literal's code leaves room in the primary index for the whole code of a second
  // literal, the entry carries both, so the fast loop writes two bytes for one lookup. Going down
  // the table, the entry for the bits after the first code (a lower index) is still single.
  // Blocks whose shortest literal code is too long for any pair (typical of flat artwork, which is
  // mostly matches) skip the pass: it would cost more than it saves.
  int shortest_literal = max_code_bits + 1;
  for (int sym = 0; pair_literals && sym < 256 && sym < count; ++sym)
    if (lens[sym] != 0 && lens[sym] < shortest_literal) shortest_literal = lens[sym];
  if (pair_literals && 2 * shortest_literal <= primary_bits) {
    for (int i = primary_size - 1; i >= 0; --i) {
      const uint32_t first = table[i];
      if (!(first & entry_literal)) continue;
      const unsigned len1 = first & 31;
      const uint32_t second = table[(unsigned)i >> len1];
      if (!(second & entry_literal) || (second & 31) > (unsigned)primary_bits - len1) continue;
      table[i] = entry_literal | entry_pair | (first & 0x00ff0000u) | (second & 0x00ff0000u) << 8 |
                 len1 << 8 | (len1 + (second & 31));
    }
  }
  // Longer codes: the codes sharing a primary prefix are consecutive in canonical order; they get
  // one subtable wide enough for the longest of them (the last one).
  int next_free = primary_size;
  while (slot < num_codes) {
    const int prefix = sorted_code[slot] >> (lens[sorted_sym[slot]] - primary_bits);
    int last = slot;
    while (last + 1 < num_codes &&
           (sorted_code[last + 1] >> (lens[sorted_sym[last + 1]] - primary_bits)) == prefix)
      ++last;
    const int sub_bits = lens[sorted_sym[last]] - primary_bits;
    const int sub_size = 1 << sub_bits;
    uint32_t *sub = table + next_free;
    for (int i = 0; i < sub_size; ++i) sub[i] = entry_invalid;
    table[bit_reverse(prefix, primary_bits)] = entry_subtable | (uint32_t)next_free << 16 |
                                               (uint32_t)sub_bits << 8 | (uint32_t)primary_bits;
    for (; slot <= last; ++slot) {
      const int sym = sorted_sym[slot];
      const int rest = lens[sym] - primary_bits;
      const uint32_t e = with_code_length(symbol_entry(sym), rest);
      const unsigned low = sorted_code[slot] & ((1u << rest) - 1);
      for (unsigned i = bit_reverse(low, rest); i < (unsigned)sub_size; i += 1u << rest) sub[i] = e;
    }
    next_free += sub_size;
  }
  return true;
}

// The fixed code of block type 1, built once. Its lengths are all at most 9 bits, so the tables
// have no subtables and fit their primary sizes.
struct fixed_tables {
  uint32_t litlen[1 << litlen_primary_bits];
  uint32_t dist[1 << dist_primary_bits];
};

fixed_tables make_fixed_tables() {
  fixed_tables tables;
  uint8_t lens[num_litlen_symbols];
  int i = 0;
  for (; i < 144; ++i) lens[i] = 8;
  for (; i < 256; ++i) lens[i] = 9;
  for (; i < 280; ++i) lens[i] = 7;
  for (; i < 288; ++i) lens[i] = 8;
  bool ok = build_table(tables.litlen, litlen_primary_bits, lens, num_litlen_symbols,
                        litlen_symbol_entry, true);
  for (i = 0; i < num_dist_symbols; ++i) lens[i] = 5;
  ok = ok && build_table(tables.dist, dist_primary_bits, lens, num_dist_symbols, dist_symbol_entry);
  VEKI_ASSERT(ok);
  return tables;
}

// Built on first use; the initialisation of a function-local static is thread-safe.
const fixed_tables &get_fixed_tables() {
  static const fixed_tables tables = make_fixed_tables();
  return tables;
}

// ---- Decoder state -----------------------------------------------------------------------------
struct inflate_state {
  const uint8_t *in_cursor;
  const uint8_t *in_limit;
  // Bit buffer: the next stream bit is bit 0. Only the low `num_bits` bits count; bits above them
  // are either zero or copies of the input bytes that follow (the wide refill loads them early).
  uint64_t code_buffer;
  unsigned num_bits;  // 0 to 63
  // Zero bytes fed into the bit buffer after the input ran out.
  uint32_t overrun;

  uint8_t *out_start;
  uint8_t *out_cursor;
  uint8_t *out_end;
  bool expandable;

  // Streaming only (null sink for the block forms). The output block is then a window: the sink
  // takes the bytes from `taken` on, and what it has taken slides out once matches can no longer
  // reach it. The input comes in pieces, read in place; a piece's last bytes are joined with the
  // next piece's first ones in `stage`, so a symbol never has to straddle two pieces.
  const inflate_source *source;
  const inflate_sink *sink;
  uint8_t *taken;
  uint64_t dropped;           // output bytes that slid out of the window
  uint8_t *stage;             // stream_stage_size bytes
  bool in_stage;              // the input cursor runs over the stage
  bool source_done;           // the source has said it has nothing more
  const uint8_t *piece_next;  // the current piece's bytes not yet in the input run
  const uint8_t *piece_end;
  size_t tail_in_stage;  // bytes at the stage's end copied from the piece, right before piece_next

  uint32_t litlen_table[litlen_table_size];
  uint32_t dist_table[dist_table_size];
};

// Bits consumed past the end of the input, 0 while the decoder is still within it.
inline uint64_t overrun_bits(const inflate_state *z) {
  const uint64_t fed = (uint64_t)z->overrun * 8;
  return fed > z->num_bits ? fed - z->num_bits : 0;
}

// The one refill, for the fast loop's locals and the state alike: with eight input bytes at hand,
// loads them in one read and keeps the whole bytes that fit, so the buffer holds at least 56 bits.
// Bits above num_bits may then hold copies of the bytes that follow; they are shifted out unread.
inline void refill_word(uint64_t &bits, unsigned &num_bits, const uint8_t *&in) {
  bits |= load_u64le(in) << num_bits;
  in += (63 - num_bits) >> 3;
  num_bits |= 56;
}

// Tops the bit buffer up to at least 56 bits: the word refill while eight input bytes remain,
// otherwise byte by byte, feeding zeros past the end. Fails only when the stream has consumed too
// much beyond the end of its input.
inline bool fill_bits(inflate_state *z) {
  if (z->in_limit - z->in_cursor >= 8) {
    refill_word(z->code_buffer, z->num_bits, z->in_cursor);
    return true;
  }
  if (overrun_bits(z) > (uint64_t)VEKI_INFLATE_MAX_OVERRUN * 8)
    return set_failure(VEKI_FAIL_READ_PAST_BUFFER);
  z->code_buffer &= ((uint64_t)1 << z->num_bits) - 1;
  while (z->num_bits < 56) {
    if (z->in_cursor < z->in_limit)
      z->code_buffer |= (uint64_t)*z->in_cursor++ << z->num_bits;
    else
      z->overrun++;
    z->num_bits += 8;
  }
  return true;
}

inline void drop_bits(inflate_state *z, unsigned n) {
  z->code_buffer >>= n;
  z->num_bits -= n;
}

// Takes n bits (n <= 32), refilling when needed. The mask is built in 64 bits: n may be 32.
inline bool take_bits(inflate_state *z, unsigned n, unsigned *out) {
  if (z->num_bits < n && !fill_bits(z)) return false;
  *out = (unsigned)(z->code_buffer & (((uint64_t)1 << n) - 1));
  drop_bits(z, n);
  return true;
}

// Makes room for n more output bytes: fails on a fixed block, otherwise doubles the capacity
// (from the size needed when it is 0) until the bytes produced plus n fit.
bool drain_output(inflate_state *z, size_t n);

bool grow_output(inflate_state *z, size_t n) {
  if (z->sink != nullptr) return drain_output(z, n);
  if (!z->expandable) return set_failure(VEKI_FAIL_OUTPUT_LIMIT);
  const size_t produced = (size_t)(z->out_cursor - z->out_start);
  const size_t limit = (size_t)VEKI_INFLATE_MAX_OUTPUT;
  if (n > limit - produced) return set_failure(VEKI_FAIL_OUTOFMEM);
  const size_t needed = produced + n;
  size_t capacity = (size_t)(z->out_end - z->out_start);
  if (capacity == 0) capacity = needed;
  while (capacity < needed) capacity = capacity > limit / 2 ? limit : capacity * 2;
  uint8_t *block = (uint8_t *)std::realloc(z->out_start, capacity);
  if (block == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  advise_huge_pages(block + produced, capacity - produced);
  z->out_start = block;
  z->out_cursor = block + produced;
  z->out_end = block + capacity;
  return true;
}

// Copies a match of `length` bytes from `dist` bytes back (dist >= 1, within the output). With at
// least length + 8 bytes of room it works in 8-byte words and may write up to 7 bytes past the
// match; those bytes lie inside the block and are overwritten by what follows.
inline void copy_match(uint8_t *dst, size_t dist, size_t length, size_t room) {
  const uint8_t *src = dst - dist;
  uint8_t *const end = dst + length;
  if (room >= length + 8) {
    if (dist >= 8) {
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
      return;
    }
    if (dist == 1) {
      const uint64_t v = 0x0101010101010101ull * *src;
      do {
        std::memcpy(dst, &v, 8);
        dst += 8;
      } while (dst < end);
      return;
    }
    // Short period: each 8-byte store gets its first `dist` bytes right, and the next store
    // starts right after them.
    do {
      uint64_t v;
      std::memcpy(&v, src, 8);
      std::memcpy(dst, &v, 8);
      dst += dist;
      src += dist;
    } while (dst < end);
    return;
  }
  do *dst++ = *src++;
  while (dst < end);
}

// Decodes one entry from a table with the given primary width, following a subtable link. The
// buffer must hold at least 15 bits.
inline uint32_t lookup(inflate_state *z, const uint32_t *table, int primary_bits) {
  uint32_t e = table[z->code_buffer & ((1u << primary_bits) - 1)];
  if (e & entry_subtable) {
    drop_bits(z, e & 31);
    e = table[(e >> 16) + (z->code_buffer & ((1u << ((e >> 8) & 15)) - 1))];
  }
  return e;
}

// Drops an entry's code and extra bits and returns its value plus the extra bits.
inline uint32_t entry_value(inflate_state *z, uint32_t e) {
  const unsigned total = e & 31;
  const unsigned code_len = (e >> 8) & 15;
  const uint32_t extra = (uint32_t)((z->code_buffer & (((uint64_t)1 << total) - 1)) >> code_len);
  drop_bits(z, total);
  return (e >> 16) + extra;
}

// Outcome of the fast loop.
enum class fast_result { need_care, end_of_block, failed };

// Room the fast loop needs: two refills of eight bytes each (the first moves at most seven bytes
// on), and three literal entries of up to two bytes, each store two bytes wide, then the longest
// match plus the spill of a 16-byte copy.
constexpr ptrdiff_t fast_input_slack = 16;
// On entry the loop refills once more before its first pass, which may move seven bytes on: the
// pass's own two refills must still find their slack after it.
constexpr ptrdiff_t fast_entry_input_slack = fast_input_slack + 7;
constexpr ptrdiff_t fast_output_slack = 6 + 2 + 258 + 16;

// A match copy with room for the spill: whole 16-byte or 8-byte blocks where the distance allows,
// the repeated byte for distance 1, otherwise 8-byte stores advancing by the period.
inline void copy_match_fast(uint8_t *dst, size_t dist, size_t length) {
  const uint8_t *src = dst - dist;
  uint8_t *const end = dst + length;
  if (dist >= 16) {
    do {
      uint64_t v[2];
      std::memcpy(v, src, 16);
      std::memcpy(dst, v, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (dist >= 8) {
    do {
      uint64_t v;
      std::memcpy(&v, src, 8);
      std::memcpy(dst, &v, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (dist == 1) {
    const uint64_t v[2] = {0x0101010101010101ull * *src, 0x0101010101010101ull * *src};
    do {
      std::memcpy(dst, v, 16);
      dst += 16;
    } while (dst < end);
  } else {
    do {
      uint64_t v;
      std::memcpy(&v, src, 8);
      std::memcpy(dst, &v, 8);
      dst += dist;
      src += dist;
    } while (dst < end);
  }
}

// The hot loop: every value lives in a local, so stores into the output cannot force the state
// back to memory. It runs while the input and output slack hold, and hands over to the careful
// one-symbol step near either end.
fast_result inflate_fast(inflate_state *z, const uint32_t *litlen, const uint32_t *dist) {
  uint64_t bits = z->code_buffer;
  unsigned num_bits = z->num_bits;
  const uint8_t *in = z->in_cursor;
  const uint8_t *const in_limit = z->in_limit;
  uint8_t *out = z->out_cursor;
  uint8_t *const out_start = z->out_start;
  uint8_t *const out_end = z->out_end;
  fast_result result = fast_result::need_care;
  constexpr uint32_t litlen_mask = (1u << litlen_primary_bits) - 1;

  if (in_limit - in < fast_entry_input_slack || out_end - out < fast_output_slack) return result;
  // Each pass starts with at least 56 bits and the entry for the next ones already looked up:
  // a match looks up what follows it before its copy, so the two overlap.
  refill_word(bits, num_bits, in);
  uint32_t e = litlen[bits & litlen_mask];
  do {
    if (e & entry_literal) {
      // Up to three literal entries from the primary table, at most 11 bits each, out of the 56
      // loaded. Each writes two bytes and keeps one or both.
      bits >>= e & 31;
      num_bits -= e & 31;
      out[0] = (uint8_t)(e >> 16);
      out[1] = (uint8_t)(e >> 24);
      out += 1 + ((e >> 12) & 1);
      e = litlen[bits & litlen_mask];
      if (e & entry_literal) {
        bits >>= e & 31;
        num_bits -= e & 31;
        out[0] = (uint8_t)(e >> 16);
        out[1] = (uint8_t)(e >> 24);
        out += 1 + ((e >> 12) & 1);
        e = litlen[bits & litlen_mask];
        if (e & entry_literal) {
          bits >>= e & 31;
          num_bits -= e & 31;
          out[0] = (uint8_t)(e >> 16);
          out[1] = (uint8_t)(e >> 24);
          out += 1 + ((e >> 12) & 1);
          refill_word(bits, num_bits, in);
          e = litlen[bits & litlen_mask];
          continue;
        }
      }
      // The entry in hand stays valid: a refill only adds bits above the ones it looked at.
      refill_word(bits, num_bits, in);
    }
    if (e & entry_subtable) {
      bits >>= litlen_primary_bits;
      num_bits -= litlen_primary_bits;
      e = litlen[(e >> 16) + (bits & ((1u << ((e >> 8) & 15)) - 1))];
      if (e & entry_literal) {  // never a pair
        bits >>= e & 31;
        num_bits -= e & 31;
        *out++ = (uint8_t)(e >> 16);
        refill_word(bits, num_bits, in);
        e = litlen[bits & litlen_mask];
        continue;
      }
    }
    if (e & entry_exceptional) {
      if ((e >> 16) == 0) {
        bits >>= e & 31;
        num_bits -= e & 31;
        result = fast_result::end_of_block;
      } else {
        set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
        result = fast_result::failed;
      }
      break;
    }
    unsigned total = e & 31;
    const size_t length =
        (e >> 16) + (size_t)((bits & (((uint64_t)1 << total) - 1)) >> ((e >> 8) & 15));
    bits >>= total;
    num_bits -= total;

    e = dist[bits & ((1u << dist_primary_bits) - 1)];
    if (e & entry_subtable) {
      bits >>= dist_primary_bits;
      num_bits -= dist_primary_bits;
      e = dist[(e >> 16) + (bits & ((1u << ((e >> 8) & 15)) - 1))];
    }
    if (e & entry_exceptional) {
      set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
      result = fast_result::failed;
      break;
    }
    total = e & 31;
    const size_t distance =
        (e >> 16) + (size_t)((bits & (((uint64_t)1 << total) - 1)) >> ((e >> 8) & 15));
    bits >>= total;
    num_bits -= total;
    if (distance > (size_t)(out - out_start)) {
      set_failure(VEKI_FAIL_BAD_DIST);
      result = fast_result::failed;
      break;
    }
    refill_word(bits, num_bits, in);
    const uint32_t next = litlen[bits & litlen_mask];
    copy_match_fast(out, distance, length);
    out += length;
    e = next;
  } while (in_limit - in >= fast_input_slack && out_end - out >= fast_output_slack);
  z->code_buffer = bits;
  z->num_bits = num_bits;
  z->in_cursor = in;
  z->out_cursor = out;
  return result;
}

// ---- Streaming -----------------------------------------------------------------------------------
// Matches reach back at most 32K: that much output must stay in the window.
constexpr size_t stream_window = 32768;
// Room the window gives the decoder between two visits to the sink.
constexpr size_t stream_room = 65536;
// Input the decoder has in hand at the start of every block and of every symbol decoded outside
// the fast loop, unless the source has run dry, so that nothing it reads in one go straddles two
// pieces: a dynamic block's header takes at most 569 bytes (14 bits of counts, 19 3-bit lengths,
// then 320 code lengths of at most 7 + 7 bits), a symbol with its extra bits 6.
constexpr ptrdiff_t stream_input_margin = 1024;
// The join of two pieces: what is left of one (under the margin) and the start of the next.
constexpr size_t stream_stage_size = 4 * stream_input_margin;

// Hands the sink what it has not taken yet, slides out whatever neither the sink nor a match can
// still want, and leaves at least n bytes of room after the cursor: a window sized for a small
// output that gets more than it should is grown.
bool drain_output(inflate_state *z, size_t n) {
  const size_t offered = (size_t)(z->out_cursor - z->taken);
  const size_t took = z->sink->take(z->sink->user, z->taken, offered);
  VEKI_ASSERT(took <= offered && offered - took <= z->sink->hold);
  z->taken += took;
  const size_t kept = (size_t)(z->out_cursor - z->out_start);
  uint8_t *keep = z->out_cursor - (kept < stream_window ? kept : stream_window);
  if (z->taken < keep) keep = z->taken;
  const size_t slide = (size_t)(keep - z->out_start);
  if (slide > 0) {
    std::memmove(z->out_start, keep, (size_t)(z->out_cursor - keep));
    z->out_cursor -= slide;
    z->taken -= slide;
    z->dropped += slide;
  }
  const size_t in_window = (size_t)(z->out_cursor - z->out_start);
  if (z->dropped + in_window > (uint64_t)VEKI_INFLATE_MAX_OUTPUT)
    return set_failure(VEKI_FAIL_OUTOFMEM);
  const size_t capacity = (size_t)(z->out_end - z->out_start);
  if (capacity - in_window >= n) return true;
  const size_t grown = capacity * 2 > in_window + n ? capacity * 2 : in_window + n;
  uint8_t *block = (uint8_t *)std::realloc(z->out_start, grown);
  if (block == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  z->taken = block + (z->taken - z->out_start);
  z->out_start = block;
  z->out_cursor = block + in_window;
  z->out_end = block + grown;
  return true;
}

bool more_input(const inflate_state *z) { return z->piece_next < z->piece_end || !z->source_done; }

// Called with less than the margin left in the current run. Back to reading the piece in place
// when the stage has reached the part of it that was copied last; otherwise a new stage: the bytes
// left, then as much of the following pieces as fits.
void refill_input(inflate_state *z) {
  size_t left = (size_t)(z->in_limit - z->in_cursor);
  if (z->in_stage && left <= z->tail_in_stage && z->piece_next < z->piece_end) {
    z->in_cursor = z->piece_next - left;
    z->in_limit = z->piece_end;
    z->piece_next = z->piece_end;
    z->in_stage = false;
    if (z->in_limit - z->in_cursor >= stream_input_margin) return;
    left = (size_t)(z->in_limit - z->in_cursor);
  }
  // The bytes left run on into piece_next when they were copied from that piece.
  z->tail_in_stage = z->in_stage && left > z->tail_in_stage ? z->tail_in_stage : left;
  if (left > 0) std::memmove(z->stage, z->in_cursor, left);
  size_t fill = left;
  while (fill < stream_stage_size) {
    if (z->piece_next == z->piece_end) {
      if (z->source_done) break;
      size_t len = 0;
      const uint8_t *piece = z->source->next(z->source->user, &len);
      if (len == 0) {
        z->source_done = true;
        break;
      }
      z->piece_next = piece;
      z->piece_end = piece + len;
      z->tail_in_stage = 0;
    }
    const size_t avail = (size_t)(z->piece_end - z->piece_next);
    const size_t n = avail < stream_stage_size - fill ? avail : stream_stage_size - fill;
    std::memcpy(z->stage + fill, z->piece_next, n);
    fill += n;
    z->piece_next += n;
    z->tail_in_stage += n;
  }
  z->in_cursor = z->stage;
  z->in_limit = z->stage + fill;
  z->in_stage = true;
}

// Before a block or a symbol outside the fast loop: input up to the margin, room for a symbol.
bool stream_service(inflate_state *z) {
  if (z->in_limit - z->in_cursor < stream_input_margin && more_input(z)) refill_input(z);
  if (z->out_end - z->out_cursor < fast_output_slack) return drain_output(z, fast_output_slack);
  return true;
}

// Decodes the symbols of one compressed block up to its end-of-block code: the fast loop while the
// slack holds, otherwise one symbol at a time with every check (zero bits past the end of the
// input, output growth or the fixed block's limit).
bool inflate_huffman_block(inflate_state *z, const uint32_t *litlen, const uint32_t *dist) {
  for (;;) {
    const fast_result fast = inflate_fast(z, litlen, dist);
    if (fast == fast_result::end_of_block) return true;
    if (fast == fast_result::failed) return false;
    if (z->sink != nullptr && !stream_service(z)) return false;

    // At least 56 bits now: enough for a length code (15 bits), its extra bits (5), a distance
    // code (15) and its extra bits (13).
    if (z->num_bits < 48 && !fill_bits(z)) return false;
    uint32_t e = lookup(z, litlen, litlen_primary_bits);
    if (e & entry_literal) {
      // One literal at a time here, also from a two-literal entry: bits 8-11 hold the first code's
      // length.
      drop_bits(z, (e >> 8) & 15);
      if (z->out_cursor == z->out_end && !grow_output(z, 1)) return false;
      *z->out_cursor++ = (uint8_t)(e >> 16);
      continue;
    }
    if (e & entry_exceptional) {
      if ((e >> 16) == 0) {  // end of block
        drop_bits(z, e & 31);
        return true;
      }
      return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
    }
    const size_t length = entry_value(z, e);
    e = lookup(z, dist, dist_primary_bits);
    if (e & entry_exceptional) return set_failure(VEKI_FAIL_BAD_HUFFMAN_CODE);
    const size_t distance = entry_value(z, e);
    if (distance > (size_t)(z->out_cursor - z->out_start)) return set_failure(VEKI_FAIL_BAD_DIST);
    if ((size_t)(z->out_end - z->out_cursor) < length && !grow_output(z, length)) return false;
    copy_match(z->out_cursor, distance, length, (size_t)(z->out_end - z->out_cursor));
    z->out_cursor += length;
  }
}

// Reads a dynamic block's header (RFC 1951 3.2.7) and builds both tables in the state.
bool compute_huffman_codes(inflate_state *z) {
  unsigned hlit, hdist, hclen;
  if (!take_bits(z, 5, &hlit) || !take_bits(z, 5, &hdist) || !take_bits(z, 4, &hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;

  uint8_t codelen_lens[num_codelen_symbols] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    unsigned v;
    if (!take_bits(z, 3, &v)) return false;
    codelen_lens[code_length_order[i]] = (uint8_t)v;
  }
  uint32_t codelen_table[codelen_table_size];
  if (!build_table(codelen_table, codelen_primary_bits, codelen_lens, num_codelen_symbols,
                   codelen_symbol_entry))
    return false;

  // Room for all lengths plus the longest single repeat (138), so a repeat never needs a check
  // before it is written; an overshoot is caught after the loop.
  uint8_t lens[num_litlen_symbols + num_dist_symbols + 138];
  const unsigned total = hlit + hdist;
  unsigned n = 0;
  while (n < total) {
    if (z->num_bits < 14 && !fill_bits(z)) return false;  // 7-bit code and up to 7 extra bits
    const uint32_t e = codelen_table[z->code_buffer & (codelen_table_size - 1)];
    // A bit pattern no code-length code claims: the header is corrupt.
    if (e & entry_exceptional) return set_failure(VEKI_FAIL_BAD_CODELENGTHS);
    drop_bits(z, e & 31);
    const unsigned sym = e >> 16;
    if (sym < 16) {
      lens[n++] = (uint8_t)sym;
      continue;
    }
    unsigned repeat, value = 0;
    if (sym == 16) {
      // Repeating the previous length needs a previous length.
      if (n == 0) return set_failure(VEKI_FAIL_BAD_CODELENGTHS);
      repeat = 3 + (unsigned)(z->code_buffer & 3);
      drop_bits(z, 2);
      value = lens[n - 1];
    } else if (sym == 17) {
      repeat = 3 + (unsigned)(z->code_buffer & 7);
      drop_bits(z, 3);
    } else {
      VEKI_ASSERT(sym == 18);
      repeat = 11 + (unsigned)(z->code_buffer & 127);
      drop_bits(z, 7);
    }
    std::memset(lens + n, (int)value, repeat);
    n += repeat;
  }
  if (n != total) return set_failure(VEKI_FAIL_BAD_CODELENGTHS);
  if (!build_table(z->litlen_table, litlen_primary_bits, lens, (int)hlit, litlen_symbol_entry,
                   true))
    return false;
  return build_table(z->dist_table, dist_primary_bits, lens + hlit, (int)hdist, dist_symbol_entry);
}

// Copies one stored block. Its header starts at the next byte boundary: the whole bytes the bit
// buffer still holds come first (those that are zeros fed past the end go back unread), then the
// input (zeros past the end, as for compressed blocks). They are taken out of the buffer rather
// than read again, as the input may since have moved on to another piece.
bool parse_uncompressed_block(inflate_state *z) {
  drop_bits(z, z->num_bits & 7);
  const unsigned whole = z->num_bits / 8;
  const unsigned from_overrun = whole < z->overrun ? whole : z->overrun;
  z->overrun -= from_overrun;
  const unsigned held = whole - from_overrun;
  uint8_t held_bytes[8];
  for (unsigned i = 0; i < held; ++i) held_bytes[i] = (uint8_t)(z->code_buffer >> (8 * i));
  z->code_buffer = 0;
  z->num_bits = 0;

  unsigned next_held = 0;
  uint8_t header[4];
  for (uint8_t &b : header) {
    if (next_held < held) {
      b = held_bytes[next_held++];
    } else if (z->in_cursor < z->in_limit) {
      b = *z->in_cursor++;
    } else {
      b = 0;
      z->overrun++;
    }
  }
  const unsigned len = header[0] | (unsigned)header[1] << 8;
  const unsigned nlen = header[2] | (unsigned)header[3] << 8;
  if (nlen != (len ^ 0xffff)) return set_failure(VEKI_FAIL_ZLIB_CORRUPT);
  size_t left = len;
  if (z->sink == nullptr) {
    // One block of input: the whole length must be there before anything is copied.
    if ((size_t)(held - next_held) + (size_t)(z->in_limit - z->in_cursor) < left)
      return set_failure(VEKI_FAIL_READ_PAST_BUFFER);
    if ((size_t)(z->out_end - z->out_cursor) < left && !grow_output(z, left)) return false;
  }
  while (left > 0) {
    if (z->out_cursor == z->out_end && !grow_output(z, left)) return false;
    size_t room = (size_t)(z->out_end - z->out_cursor);
    if (next_held < held) {
      *z->out_cursor++ = held_bytes[next_held++];
      --left;
      continue;
    }
    if (z->in_cursor == z->in_limit) {
      if (z->sink != nullptr && more_input(z)) refill_input(z);
      if (z->in_cursor == z->in_limit) return set_failure(VEKI_FAIL_READ_PAST_BUFFER);
    }
    size_t n = (size_t)(z->in_limit - z->in_cursor);
    if (n > left) n = left;
    if (n > room) n = room;
    std::memcpy(z->out_cursor, z->in_cursor, n);
    z->in_cursor += n;
    z->out_cursor += n;
    left -= n;
  }
  // A short block leaves held bytes over: they start what follows.
  for (unsigned i = held; i-- > next_held;) {
    z->code_buffer = z->code_buffer << 8 | held_bytes[i];
    z->num_bits += 8;
  }
  return true;
}

// Checks the two zlib header bytes (RFC 1950 2.2); missing bytes read as 0.
bool read_zlib_header(inflate_state *z) {
  const unsigned cmf = z->in_cursor < z->in_limit ? *z->in_cursor++ : 0;
  const unsigned flg = z->in_cursor < z->in_limit ? *z->in_cursor++ : 0;
  if ((cmf * 256 + flg) % 31 != 0) return set_failure(VEKI_FAIL_BAD_ZLIB_HEADER);
  if (flg & 32) return set_failure(VEKI_FAIL_NO_PRESET_DICT);
  if ((cmf & 15) != 8) return set_failure(VEKI_FAIL_BAD_COMPRESSION);
  // The window field (CINFO) is not read: deflate's distances reach back 32K at most, which the
  // window always keeps, so a header announcing more still decodes its stream.
  return true;
}

// The block loop; the decode ends after the block whose final flag is set.
bool inflate_stream(inflate_state *z, bool parse_header) {
  if (z->sink != nullptr && !stream_service(z)) return false;
  if (parse_header && !read_zlib_header(z)) return false;
  z->code_buffer = 0;
  z->num_bits = 0;
  z->overrun = 0;
  unsigned final_block;
  do {
    if (z->sink != nullptr && !stream_service(z)) return false;
    unsigned type;
    if (!take_bits(z, 1, &final_block) || !take_bits(z, 2, &type)) return false;
    if (type == 0) {
      if (!parse_uncompressed_block(z)) return false;
    } else if (type == 1) {
      const fixed_tables &fixed = get_fixed_tables();
      if (!inflate_huffman_block(z, fixed.litlen, fixed.dist)) return false;
    } else if (type == 2) {
      if (!compute_huffman_codes(z) || !inflate_huffman_block(z, z->litlen_table, z->dist_table))
        return false;
    } else {
      return set_failure(VEKI_FAIL_BAD_BLOCK_TYPE);
    }
  } while (!final_block);
  if (overrun_bits(z) > (uint64_t)VEKI_INFLATE_MAX_OVERRUN * 8)
    return set_failure(VEKI_FAIL_READ_PAST_BUFFER);
  return true;
}

void init_input(inflate_state *z, const unsigned char *input, int input_len) {
  if (input_len < 0) input_len = 0;
  z->in_cursor = input;
  z->in_limit = input_len > 0 ? input + input_len : input;
}

unsigned char *inflate_alloc(const unsigned char *input, int input_len, int initial_size,
                             int *out_len, bool parse_header) {
  if (initial_size < 0) initial_size = 0;
  // malloc(0) may give null; a one-byte block with capacity 0 behaves the same from here on.
  unsigned char *block = (unsigned char *)malloc_large(initial_size > 0 ? (size_t)initial_size : 1);
  if (block == nullptr) return nullptr;
  inflate_state *z = (inflate_state *)std::malloc(sizeof(inflate_state));
  if (z == nullptr) {
    std::free(block);
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  init_input(z, input, input_len);
  z->sink = nullptr;
  z->out_start = block;
  z->out_cursor = block;
  z->out_end = block + initial_size;
  z->expandable = true;
  unsigned char *result = nullptr;
  if (inflate_stream(z, parse_header)) {
    if (out_len != nullptr) *out_len = (int)(z->out_cursor - z->out_start);
    result = z->out_start;
  } else {
    std::free(z->out_start);
  }
  std::free(z);
  return result;
}

int inflate_into(unsigned char *output, int out_size, const unsigned char *input, int input_len,
                 bool parse_header) {
  if (out_size < 0) out_size = 0;
  inflate_state *z = (inflate_state *)std::malloc(sizeof(inflate_state));
  if (z == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return -1;
  }
  init_input(z, input, input_len);
  z->sink = nullptr;
  z->out_start = output;
  z->out_cursor = output;
  z->out_end = out_size > 0 ? output + out_size : output;
  z->expandable = false;
  const int result = inflate_stream(z, parse_header) ? (int)(z->out_cursor - z->out_start) : -1;
  std::free(z);
  return result;
}

}  // namespace

bool inflate_streamed(const inflate_source &source, const inflate_sink &sink, size_t expected,
                      bool parse_header, uint64_t *produced) {
  // Room for the whole output when it is small; otherwise the window, the sink's untaken tail and
  // the decoder's room between two visits to the sink.
  const size_t full = stream_window + sink.hold + stream_room + fast_output_slack;
  const size_t capacity = expected < full - fast_output_slack ? expected + fast_output_slack : full;
  inflate_state *z = (inflate_state *)std::malloc(sizeof(inflate_state));
  uint8_t *window = (uint8_t *)std::malloc(capacity);
  uint8_t *stage = (uint8_t *)std::malloc(stream_stage_size);
  bool ok = false;
  if (z == nullptr || window == nullptr || stage == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
  } else {
    z->in_cursor = z->in_limit = nullptr;
    z->source = &source;
    z->sink = &sink;
    z->dropped = 0;
    z->stage = stage;
    z->in_stage = false;
    z->source_done = false;
    z->piece_next = z->piece_end = nullptr;
    z->tail_in_stage = 0;
    z->out_start = z->out_cursor = z->taken = window;
    z->out_end = window + capacity;
    z->expandable = true;
    ok = inflate_stream(z, parse_header);
    if (ok) {
      const size_t offered = (size_t)(z->out_cursor - z->taken);
      const size_t took = sink.take(sink.user, z->taken, offered);
      VEKI_ASSERT(took <= offered);
      *produced = z->dropped + (uint64_t)(z->out_cursor - z->out_start);
    }
    window = z->out_start;
  }
  std::free(stage);
  std::free(window);
  std::free(z);
  return ok;
}

}  // namespace veki

using namespace veki;

extern "C" {

unsigned char *veki_inflate_alloc_sized_header(const unsigned char *input, int input_len,
                                               int initial_size, int *out_len, int parse_header) {
  return inflate_alloc(input, input_len, initial_size, out_len, parse_header != 0);
}

unsigned char *veki_inflate_alloc_sized(const unsigned char *input, int input_len, int initial_size,
                                        int *out_len) {
  return inflate_alloc(input, input_len, initial_size, out_len, true);
}

unsigned char *veki_inflate_alloc(const unsigned char *input, int input_len, int *out_len) {
  return inflate_alloc(input, input_len, 16384, out_len, true);
}

unsigned char *veki_inflate_raw_alloc(const unsigned char *input, int input_len, int *out_len) {
  return inflate_alloc(input, input_len, 16384, out_len, false);
}

int veki_inflate_into(unsigned char *output, int out_size, const unsigned char *input,
                      int input_len) {
  return inflate_into(output, out_size, input, input_len, true);
}

int veki_inflate_raw_into(unsigned char *output, int out_size, const unsigned char *input,
                          int input_len) {
  return inflate_into(output, out_size, input, input_len, false);
}

}  // extern "C"
