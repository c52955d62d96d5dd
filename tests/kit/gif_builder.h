// Builds GIF files for tests, seed corpora and benchmarks: a small LZW encoder (clearing when the
// table fills, or going on with a full table as deferred-clear encoders do; every pixel as its own
// code as uncompressed writers do), data sub-blocks of any size, global and local tables, control
// extensions, interlaced and partial frames, and a field writer for files made by hand.
#ifndef TESTS_KIT_GIF_BUILDER_H
#define TESTS_KIT_GIF_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/kit/lcg.h"

namespace gif_builder {

using bytes = std::vector<uint8_t>;

inline void put16(bytes &out, unsigned v) {
  out.push_back((uint8_t)v);
  out.push_back((uint8_t)(v >> 8));
}

// Codes packed low bit first, as the format stores them.
struct bit_writer {
  bytes out;
  uint32_t acc = 0;
  int count = 0;
  void put(uint32_t code, int size) {
    acc |= code << count;
    count += size;
    while (count >= 8) {
      out.push_back((uint8_t)acc);
      acc >>= 8;
      count -= 8;
    }
  }
  bytes finish() {
    if (count > 0) out.push_back((uint8_t)acc);
    acc = 0;
    count = 0;
    return out;
  }
};

// The code widths follow the reader's table: the encoder tracks what a decoder knows after each
// code, so every code goes out at the width the decoder will read it with.
struct code_stream {
  int min_size;
  uint32_t clear, end;
  int size;
  uint32_t next;  // the decoder's next free code
  bool has_prev = false;
  bit_writer bits;
  size_t codes = 0;

  explicit code_stream(int m) : min_size(m), clear(1u << m), end((1u << m) + 1) { reset(); }
  void reset() {
    size = min_size + 1;
    next = clear + 2;
    has_prev = false;
  }
  void put(uint32_t code) {
    bits.put(code, size);
    ++codes;
    if (code == clear) {
      reset();
      return;
    }
    if (code == end) return;
    if (has_prev && next < 4096) ++next;
    if ((next & ((1u << size) - 1)) == 0 && next <= 4095) ++size;
    has_prev = true;
  }
};

enum class when_full {
  clear,       // a clear code as soon as the table is full
  keep_going,  // deferred clear: go on with the full table
};

struct lzw_options {
  int min_code_size = 8;
  bool leading_clear = true;
  bool end_code = true;
  when_full full = when_full::clear;
  // With keep_going: a clear code after this many codes with a full table (0: never).
  size_t clear_after_full = 0;
  // Every pixel as its own root code, with a clear every this many codes (0: at a full table).
  bool roots_only = false;
  size_t roots_clear_every = 0;
};

// LZW-compresses indices (each below 2^min_code_size and 256) into packed codes.
inline bytes lzw_encode(const bytes &indices, const lzw_options &o) {
  code_stream cs(o.min_code_size);
  if (o.leading_clear) cs.put(cs.clear);
  if (o.roots_only) {
    size_t since_clear = 0;
    for (uint8_t k : indices) {
      bool full = cs.next >= 4096;
      if ((o.roots_clear_every && since_clear == o.roots_clear_every) ||
          (!o.roots_clear_every && full && o.full == when_full::clear)) {
        cs.put(cs.clear);
        since_clear = 0;
      }
      cs.put(k);
      ++since_clear;
    }
  } else {
    // child[(code << 8) | byte] is the code of that string plus the byte, valid when its stamp
    // matches the current table generation. Kept from call to call, so a clear (or a new call)
    // costs one new generation instead of clearing 6 MB.
    static std::vector<uint16_t> child((size_t)4096 * 256);
    static std::vector<uint32_t> stamp((size_t)4096 * 256, 0);
    static uint32_t generation = 0;
    ++generation;
    uint32_t next = cs.clear + 2;  // the encoder's next code, one ahead of the decoder's
    size_t full_codes = 0;
    int cur = -1;
    for (uint8_t k : indices) {
      if (cur < 0) {
        cur = k;
        continue;
      }
      size_t key = ((size_t)cur << 8) | k;
      if (stamp[key] == generation) {
        cur = child[key];
        continue;
      }
      cs.put((uint32_t)cur);
      if (next < 4096) {
        child[key] = (uint16_t)next++;
        stamp[key] = generation;
        if (next == 4096 && o.full == when_full::clear) {
          cs.put(cs.clear);
          next = cs.clear + 2;
          ++generation;
        }
      } else if (o.clear_after_full && ++full_codes == o.clear_after_full) {
        cs.put(cs.clear);
        next = cs.clear + 2;
        ++generation;
        full_codes = 0;
      }
      cur = k;
    }
    if (cur >= 0) cs.put((uint32_t)cur);
  }
  if (o.end_code) cs.put(cs.end);
  return cs.bits.finish();
}

// Splits data into sub-blocks of at most block_size bytes (1 to 255) and adds the zero length.
inline bytes sub_blocks(const bytes &data, size_t block_size = 255, bool terminator = true) {
  bytes out;
  for (size_t at = 0; at < data.size(); at += block_size) {
    size_t n = data.size() - at < block_size ? data.size() - at : block_size;
    out.push_back((uint8_t)n);
    out.insert(out.end(), data.begin() + (long)at, data.begin() + (long)(at + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

struct frame {
  unsigned x = 0, y = 0, w = 0, h = 0;
  bool interlace = false;
  int local_size_code = -1;  // -1: no local table; else 2 << code entries in local_table
  bytes local_table;         // red, green, blue per entry
  bytes indices;             // w * h, rows top to bottom
  lzw_options lzw;
  size_t block_size = 255;
  // This frame's own control extension, when gce_flags >= 0 (bit 0 transparency, bits 2-4
  // disposal); otherwise the image's shared one, if any.
  int gce_flags = -1;
  int delay = 0;  // hundredths of a second
  int transparent = 0;
};

struct image {
  std::string version = "89a";
  unsigned w = 0, h = 0;
  int global_size_code = -1;  // -1: no global table
  bytes global_table;
  int bg_index = 0;
  int ratio = 0;
  bool gce = false;
  int gce_flags = 0;  // bit 0: transparency
  int transparent = 0;
  bool comment = false;      // a comment extension before the image
  bool application = false;  // a looping application extension before the image
  std::vector<frame> frames;
};

// Rows of a frame in the order an interlaced file stores them.
inline std::vector<unsigned> stream_rows(unsigned h, bool interlace) {
  std::vector<unsigned> rows;
  if (!interlace) {
    for (unsigned r = 0; r < h; ++r) rows.push_back(r);
    return rows;
  }
  static const unsigned first[4] = {0, 4, 2, 1}, every[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (unsigned r = first[pass]; r < h; r += every[pass]) rows.push_back(r);
  return rows;
}

inline bytes stream_order(const frame &f) {
  bytes out;
  for (unsigned r : stream_rows(f.h, f.interlace))
    out.insert(out.end(), f.indices.begin() + (long)r * f.w,
               f.indices.begin() + (long)(r + 1) * f.w);
  return out;
}

inline void put_table(bytes &out, const bytes &table, int size_code) {
  size_t want = (size_t)(2 << size_code) * 3;
  for (size_t i = 0; i < want; ++i) out.push_back(i < table.size() ? table[i] : 0);
}

inline bytes encode(const image &im) {
  bytes out{'G', 'I', 'F'};
  for (char c : im.version) out.push_back((uint8_t)c);
  put16(out, im.w);
  put16(out, im.h);
  int flags = im.global_size_code >= 0 ? 0x80 | 0x70 | im.global_size_code : 0;
  out.push_back((uint8_t)flags);
  out.push_back((uint8_t)im.bg_index);
  out.push_back((uint8_t)im.ratio);
  if (im.global_size_code >= 0) put_table(out, im.global_table, im.global_size_code);
  if (im.application) {
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3,
                           1, 0, 0, 0});
  }
  if (im.comment) {
    out.insert(out.end(), {0x21, 0xFE});
    bytes text(300, 'c');
    bytes blocks = sub_blocks(text, 200);
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  for (const frame &f : im.frames) {
    if (f.gce_flags >= 0) {
      out.insert(out.end(), {0x21, 0xF9, 4, (uint8_t)f.gce_flags, (uint8_t)f.delay,
                             (uint8_t)(f.delay >> 8), (uint8_t)f.transparent, 0});
    } else if (im.gce) {
      out.insert(out.end(),
                 {0x21, 0xF9, 4, (uint8_t)im.gce_flags, 10, 0, (uint8_t)im.transparent, 0});
    }
    out.push_back(0x2C);
    put16(out, f.x);
    put16(out, f.y);
    put16(out, f.w);
    put16(out, f.h);
    int local = (f.interlace ? 0x40 : 0) | (f.local_size_code >= 0 ? 0x80 | f.local_size_code : 0);
    out.push_back((uint8_t)local);
    if (f.local_size_code >= 0) put_table(out, f.local_table, f.local_size_code);
    out.push_back((uint8_t)f.lzw.min_code_size);
    bytes blocks = sub_blocks(lzw_encode(stream_order(f), f.lzw), f.block_size);
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  out.push_back(0x3B);
  return out;
}

// ---- Content ---------------------------------------------------------------------------------

using test_content::lcg;

inline bytes noise_indices(unsigned w, unsigned h, unsigned colours, uint32_t seed) {
  lcg r(seed);
  bytes p((size_t)w * h);
  for (auto &v : p) v = (uint8_t)(r.next() % colours);
  return p;
}

// A photo reduced to a palette: smooth gradients with dithering noise, so strings stay short.
inline bytes photo_indices(unsigned w, unsigned h, unsigned colours, uint32_t seed) {
  lcg r(seed);
  bytes p((size_t)w * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      int v =
          (int)(((uint64_t)x * colours) / (w ? w : 1) + ((uint64_t)y * colours) / (h ? h : 1)) / 2;
      v += (int)(r.next() % 7) - 3;
      p[(size_t)y * w + x] = (uint8_t)(v < 0 ? 0 : v >= (int)colours ? colours - 1 : v);
    }
  return p;
}

// Flat artwork: large single-colour rectangles, so strings grow long.
inline bytes flat_indices(unsigned w, unsigned h, unsigned colours, uint32_t seed) {
  lcg r(seed);
  bytes cells(16);
  for (auto &c : cells) c = (uint8_t)(r.next() % colours);
  bytes p((size_t)w * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      p[(size_t)y * w + x] = cells[((x / 64) * 7 + (y / 48) * 3) % 16];
  return p;
}

inline bytes palette(unsigned entries, uint32_t seed) {
  lcg r(seed);
  bytes t((size_t)entries * 3);
  for (auto &v : t) v = (uint8_t)r.next();
  return t;
}

}  // namespace gif_builder

#endif
