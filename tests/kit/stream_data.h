// Data for inflate tests, benchmarks and fuzz seeds, and zlib (the control, test-only) to compress
// it. Everything is generated from a seed, so runs are repeatable.
#ifndef TESTS_KIT_STREAM_DATA_H
#define TESTS_KIT_STREAM_DATA_H

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace stream_data {

using bytes = std::vector<uint8_t>;

// A small, fast generator (xorshift*), seeded per data set.
struct rng {
  uint64_t s;
  explicit rng(unsigned seed) : s(0x9E3779B97F4A7C15ull * (seed + 1)) {}
  uint32_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return (uint32_t)((s * 0x2545F4914F6CDD1Dull) >> 32);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// Prose-like text: words from a small vocabulary, skewed towards the common ones.
inline bytes text_like(size_t n, unsigned seed) {
  static const char *const words[] = {
      "the",     "beam",   "of",     "red",     "light", "opens",   "a",      "door",
      "and",     "green",  "walks",  "through", "walls", "while",   "yellow", "smashes",
      "crawler", "socket", "block",  "portal",  "room",  "emitter", "wand",   "checkpoint",
      "undo",    "plane",  "orange", "purple",  "rides", "to"};
  constexpr uint32_t count = sizeof(words) / sizeof(words[0]);
  rng r(seed);
  bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const uint32_t pick = r.below(count) * r.below(count) / count;  // skewed to low indices
    for (const char *p = words[pick]; *p; ++p) out.push_back((uint8_t)*p);
    const uint32_t sep = r.below(20);
    out.push_back(sep == 0 ? '\n' : sep == 1 ? ',' : ' ');
  }
  out.resize(n);
  return out;
}

// Filtered rows of a smooth, noisy picture, the way a PNG encoder hands them to deflate: each row
// is a filter byte (1, sub) and the differences to the pixel on the left.
inline bytes photo_like(int width, int height, int comp, unsigned seed) {
  rng r(seed);
  bytes out;
  out.reserve((size_t)(width * comp + 1) * height);
  std::vector<int> prev(comp);
  for (int y = 0; y < height; ++y) {
    out.push_back(1);
    for (int c = 0; c < comp; ++c) prev[c] = 0;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < comp; ++c) {
        const int base = (x * (c + 1) + y * (3 - c)) / 4 + (int)((x ^ y) & 16);
        const int v = (base + (int)r.below(9)) & 255;
        out.push_back((uint8_t)(v - prev[c]));
        prev[c] = v;
      }
    }
  }
  return out;
}

// Flat artwork: long runs of a few RGBA colours with straight edges, filtered like photo_like.
inline bytes flat_art(size_t n, unsigned seed) {
  rng r(seed);
  const uint32_t palette[4] = {0xFF000000u, 0xFF2040C0u, 0xFFFFFFFFu, 0x80C02020u};
  bytes out;
  out.reserve(n + 4);
  uint32_t colour = palette[0];
  while (out.size() < n) {
    if (r.below(300) == 0) colour = palette[r.below(4)];
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(colour >> (8 * i)));
  }
  out.resize(n);
  return out;
}

inline bytes noise(size_t n, unsigned seed) {
  rng r(seed);
  bytes out(n);
  for (auto &b : out) b = (uint8_t)r.next();
  return out;
}

// Deflate with zlib: window_bits 15 makes a zlib stream, -15 raw deflate data.
inline bytes zlib_deflate(const bytes &data, int level, int strategy, int window_bits) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  bytes out(deflateBound(&s, data.size()) + 64);
  s.next_in = (Bytef *)data.data();
  s.avail_in = (uInt)data.size();
  s.next_out = out.data();
  s.avail_out = (uInt)out.size();
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline bytes zlib_compress(const bytes &data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  return zlib_deflate(data, level, strategy, 15);
}
inline bytes deflate_raw(const bytes &data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  return zlib_deflate(data, level, strategy, -15);
}

// Compresses in uneven pieces with a flush after each (none, sync, full or partial) and a new level
// now and then, so the stream holds empty stored blocks and blocks of every kind in any order.
inline bytes zlib_compress_chopped(const bytes &data, unsigned seed) {
  rng r(seed);
  z_stream s{};
  if (deflateInit(&s, 6) != Z_OK) throw std::runtime_error("deflateInit");
  bytes out(deflateBound(&s, data.size()) * 2 + 65536);
  s.next_out = out.data();
  s.avail_out = (uInt)out.size();
  size_t pos = 0;
  static const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH};
  while (pos < data.size()) {
    if (r.below(4) == 0) {
      s.next_in = nullptr;
      s.avail_in = 0;
      deflateParams(&s, (int)r.below(10),
                    (int)r.below(5) == 4 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
    }
    const size_t piece = std::min(data.size() - pos, (size_t)r.below(20000) + 1);
    s.next_in = (Bytef *)data.data() + pos;
    s.avail_in = (uInt)piece;
    if (deflate(&s, flushes[r.below(4)]) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
    pos += piece - s.avail_in;
  }
  s.next_in = nullptr;
  s.avail_in = 0;
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate finish");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// zlib's own decode of a zlib stream whose output size is known; empty on failure.
inline bytes zlib_uncompress(const bytes &z, size_t size) {
  bytes out(size + 1);
  uLongf len = (uLongf)out.size();
  if (uncompress(out.data(), &len, z.data(), (uLong)z.size()) != Z_OK) return {};
  out.resize(len);
  return out;
}

}  // namespace stream_data

#endif
