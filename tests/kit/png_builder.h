// Builds PNG files for tests, seed corpora and benchmarks: every colour type at every bit depth, any
// row filter, Adam7 interlacing, tRNS, split data chunks, extra chunks and chunks written by hand.
// Compression goes through zlib; CRCs are computed (or deliberately broken).
#ifndef TESTS_KIT_PNG_BUILDER_H
#define TESTS_KIT_PNG_BUILDER_H

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/kit/lcg.h"

namespace png_builder {

using bytes = std::vector<uint8_t>;

inline void put_u32be(bytes &out, uint32_t v) {
  out.push_back((uint8_t)(v >> 24));
  out.push_back((uint8_t)(v >> 16));
  out.push_back((uint8_t)(v >> 8));
  out.push_back((uint8_t)v);
}

// A PNG file written chunk by chunk.
struct writer {
  bytes out;
  writer() { signature(); }
  void signature() {
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    for (uint8_t b : sig) out.push_back(b);
  }
  // type: four characters; length: the data's size unless given (a lying length field).
  void chunk(const char *type, const bytes &data, bool good_crc = true) {
    chunk_with_length(type, data, (uint32_t)data.size(), good_crc);
  }
  void chunk_with_length(const char *type, const bytes &data, uint32_t length,
                         bool good_crc = true) {
    put_u32be(out, length);
    size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = (uint32_t)crc32(0, out.data() + type_at, (uInt)(4 + data.size()));
    put_u32be(out, good_crc ? crc : ~crc);
  }
  void ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0, int comp_method = 0,
            int filter_method = 0) {
    bytes d;
    put_u32be(d, w);
    put_u32be(d, h);
    d.push_back((uint8_t)depth);
    d.push_back((uint8_t)colour);
    d.push_back((uint8_t)comp_method);
    d.push_back((uint8_t)filter_method);
    d.push_back((uint8_t)interlace);
    chunk("IHDR", d);
  }
  void iend() { chunk("IEND", {}); }
};

inline int channels_of(int colour) {
  switch (colour) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
  }
  return 1;
}

inline int paeth_predict(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Filter modes: 0-4 one filter for every row, FILTER_CYCLE row j uses j % 5, FILTER_ADAPTIVE the
// filter with the smallest sum of absolute differences (what encoders do for photos).
enum { FILTER_CYCLE = 5, FILTER_ADAPTIVE = 6 };

inline void filter_row(int type, const uint8_t *cur, const uint8_t *prior, size_t n, int bpp,
                       uint8_t *out) {
  for (size_t i = 0; i < n; ++i) {
    int a = i >= (size_t)bpp ? cur[i - bpp] : 0;
    int b = prior ? prior[i] : 0;
    int c = (prior && i >= (size_t)bpp) ? prior[i - bpp] : 0;
    int pred = 0;
    switch (type) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      case 3: pred = (a + b) >> 1; break;
      case 4: pred = paeth_predict(a, b, c); break;
    }
    out[i] = (uint8_t)(cur[i] - pred);
  }
}

// Filters h rows of n bytes (back to back) into filter byte + row, row after row; bpp is the
// filter's byte distance to the left neighbour (bytes per pixel, at least 1).
inline void filter_image(const uint8_t *rows, size_t n, uint32_t h, int bpp, int mode, bytes &out) {
  bytes trial(n), best(n);
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t *cur = rows + j * n;
    const uint8_t *prior = j ? cur - n : nullptr;
    int type = mode;
    if (mode == FILTER_CYCLE) type = (int)(j % 5);
    if (mode == FILTER_ADAPTIVE) {
      long best_sum = -1;
      for (int t = 0; t < 5; ++t) {
        filter_row(t, cur, prior, n, bpp, trial.data());
        long sum = 0;
        for (size_t i = 0; i < n; ++i) sum += trial[i] < 128 ? trial[i] : 256 - trial[i];
        if (best_sum < 0 || sum < best_sum) {
          best_sum = sum;
          type = t;
          best = trial;
        }
      }
      out.push_back((uint8_t)type);
      out.insert(out.end(), best.begin(), best.end());
      continue;
    }
    out.push_back((uint8_t)type);
    size_t at = out.size();
    out.resize(at + n);
    filter_row(type, cur, prior, n, bpp, out.data() + at);
  }
}

// Bytes of one pixel as the builder takes it: one byte per sample up to 8 bits (the sample's value
// for 1, 2 and 4 bits), two bytes per sample, most significant first, for 16 bits.
inline int pixel_bytes(int channels, int depth) { return channels * (depth == 16 ? 2 : 1); }

// w x h pixels (pixel_bytes each) as the file's rows: samples below 8 bits packed into bytes, the
// first pixel in the high bits, each row starting on a fresh byte.
inline bytes pack_rows(const uint8_t *pixels, uint32_t w, uint32_t h, int channels, int depth) {
  if (depth >= 8) return bytes(pixels, pixels + (size_t)w * h * pixel_bytes(channels, depth));
  const size_t row_bytes = ((size_t)w * channels * depth + 7) / 8;
  bytes out(row_bytes * h, 0);
  for (uint32_t j = 0; j < h; ++j)
    for (size_t i = 0; i < (size_t)w * channels; ++i) {
      const unsigned v = pixels[(size_t)j * w * channels + i] & ((1u << depth) - 1);
      const size_t bit = i * depth;
      out[j * row_bytes + bit / 8] |= (uint8_t)(v << (8 - depth - bit % 8));
    }
  return out;
}

// The filtered data of a whole image: plain, or the seven Adam7 passes one after another.
inline bytes filtered_data(const bytes &pixels, uint32_t w, uint32_t h, int channels, int depth,
                           int interlace, int mode) {
  const int pb = pixel_bytes(channels, depth);
  const int bpp = (channels * depth + 7) / 8;
  bytes out;
  if (!interlace) {
    bytes rows = pack_rows(pixels.data(), w, h, channels, depth);
    filter_image(rows.data(), h ? rows.size() / h : 0, h, bpp, mode, out);
    return out;
  }
  static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  for (int p = 0; p < 7; ++p) {
    uint32_t pw = (w > (uint32_t)x0[p]) ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
    uint32_t ph = (h > (uint32_t)y0[p]) ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
    if (!pw || !ph) continue;
    bytes pass((size_t)pw * ph * pb);
    for (uint32_t j = 0; j < ph; ++j)
      for (uint32_t i = 0; i < pw; ++i)
        std::memcpy(&pass[((size_t)j * pw + i) * pb],
                    &pixels[(((size_t)(y0[p] + j * dy[p])) * w + x0[p] + i * dx[p]) * pb], pb);
    bytes rows = pack_rows(pass.data(), pw, ph, channels, depth);
    filter_image(rows.data(), rows.size() / ph, ph, bpp, mode, out);
  }
  return out;
}

inline bytes zlib_compress(const bytes &data, int level = 6) {
  uLongf len = compressBound((uLong)data.size());
  bytes out(len);
  compress2(out.data(), &len, data.data(), (uLong)data.size(), level);
  out.resize(len);
  return out;
}

// Raw deflate (no zlib header or trailer), as CgBI files carry it.
inline bytes raw_deflate(const bytes &data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes out(deflateBound(&z, (uLong)data.size()) + 16);
  z.next_in = const_cast<uint8_t *>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Everything a generated PNG is made of.
struct image {
  uint32_t w = 1, h = 1;
  int colour = 6;  // PNG colour type
  int depth = 8;   // bits per sample: 1, 2, 4, 8 or 16
  int interlace = 0;
  int filter = 0;  // 0-4, FILTER_CYCLE or FILTER_ADAPTIVE
  bytes pixels;    // w * h pixels of pixel_bytes(channels_of(colour), depth) (indices for palette)
  bytes palette;   // RGB triples
  bytes trns;      // tRNS chunk data, written when not empty
  int idat_chunks = 1;          // the compressed stream split into this many IDAT chunks
  bool unknown_chunks = false;  // ancillary chunks of unknown types before and after the data
  int level = 6;                // zlib level
  bool cgbi = false;            // CgBI chunk before IHDR and raw deflate data
};

inline bytes encode(const image &im) {
  writer w;
  if (im.cgbi) w.chunk("CgBI", {0x50, 0x00, 0x20, 0x06});
  w.ihdr(im.w, im.h, im.depth, im.colour, im.interlace);
  if (im.unknown_chunks) w.chunk("zzZz", {1, 2, 3, 4, 5});
  if (!im.palette.empty()) w.chunk("PLTE", im.palette);
  if (!im.trns.empty()) w.chunk("tRNS", im.trns);
  bytes filtered = filtered_data(im.pixels, im.w, im.h, channels_of(im.colour), im.depth,
                                 im.interlace, im.filter);
  bytes z = im.cgbi ? raw_deflate(filtered, im.level) : zlib_compress(filtered, im.level);
  int parts = im.idat_chunks < 1 ? 1 : im.idat_chunks;
  size_t at = 0;
  for (int i = 0; i < parts; ++i) {
    size_t end = (i == parts - 1) ? z.size() : z.size() * (i + 1) / parts;
    w.chunk("IDAT", bytes(z.begin() + at, z.begin() + end));
    at = end;
  }
  if (im.unknown_chunks) w.chunk("teXt", {'a', 0, 'b'});
  w.iend();
  return w.out;
}

using test_content::lcg;

// Noise: every byte random.
inline bytes noise_pixels(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  lcg r(seed);
  bytes p((size_t)w * h * channels);
  for (auto &b : p) b = (uint8_t)r.next();
  return p;
}

// Photo-like: smooth gradients with a little noise.
inline bytes photo_pixels(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  lcg r(seed);
  bytes p((size_t)w * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        int v =
            (int)((x * (c + 1) * 255) / (w ? w : 1) + (y * (3 - c % 3) * 255) / (h ? h : 1)) / 2;
        v += (int)(r.next() % 9) - 4;
        p[((size_t)y * w + x) * channels + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

// Flat artwork: large single-colour rectangles.
inline bytes flat_pixels(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  lcg r(seed);
  bytes colours(16 * channels);
  for (auto &b : colours) b = (uint8_t)r.next();
  bytes p((size_t)w * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int cell = (int)(((x / 64) * 7 + (y / 48) * 3) % 16);
      std::memcpy(&p[((size_t)y * w + x) * channels], &colours[cell * channels], channels);
    }
  return p;
}

}  // namespace png_builder

#endif
