/*
 * Turns pixel rows into a PNG held in memory, and separately writes bytes to disk. png_encode puts
 * a filter byte before each row, deflate_fixed compresses the result through a BitWriter, and the
 * stream gets its zlib header and checksum before put_chunk frames it. Bit order matters
 * throughout: deflate fields are packed from the low bit up, while PNG and zlib integers go high
 * byte first.
 */
#include "png_write.h"

#include "crc32.h"

#include <cstdio>
#include <cstring>

namespace {

// Bits wait in acc until a whole byte is ready, so out is complete only after flush, which pads
// the last byte with zeros.
struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int count = 0;
  // Deflate packs fields least significant bit first.
  void put(uint32_t bits, int n) {
    // At most 7 bits are pending here, so fields of up to 25 bits fit. bits must be zero above its
    // low n, or it would spill into the next field.
    acc |= bits << count;
    count += n;
    while (count >= 8) {
      out.push_back((uint8_t)acc);
      acc >>= 8;
      count -= 8;
    }
  }
  // Huffman codes are defined most significant bit first, so they go in reversed.
  void put_code(uint32_t code, int n) {
    uint32_t r = 0;
    // Code 110 in 3 bits goes in as 011.
    for (int i = 0; i < n; i++) r |= ((code >> i) & 1u) << (n - 1 - i);
    put(r, n);
  }
  void flush() {
    if (count > 0) out.push_back((uint8_t)acc);
    acc = 0;
    count = 0;
  }
};

// The fixed literal/length code of deflate.
void put_litlen(BitWriter &bw, int v) {
  // Values below 256 are literal bytes, 256 ends the block and 257 up are match lengths. Byte 65
  // becomes 0x71 in 8 bits.
  if (v < 144)
    bw.put_code(0x30 + v, 8);
  else if (v < 256)
    bw.put_code(0x190 + (v - 144), 9);
  else if (v < 280)
    bw.put_code(v - 256, 7);
  else
    bw.put_code(0xC0 + (v - 280), 8);
}

// Entry i belongs to symbol 257 + i: the shortest length it covers, with len_extra giving the
// number of bits that follow.
const int len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void put_match(BitWriter &bw, int len, int dist) {
  // Needs len in 3..258 and dist in 1..32768, or the searches run off the tables. Length 20 finds
  // base 19 at index 12: symbol 269, then 1 in two extra bits.
  int li = 28;
  while (len_base[li] > len) li--;
  put_litlen(bw, 257 + li);
  bw.put((uint32_t)(len - len_base[li]), len_extra[li]);
  int di = 29;
  while (dist_base[di] > dist) di--;
  // The distance symbol is a Huffman code and goes in reversed; its extra bits are a plain number
  // and do not.
  bw.put_code((uint32_t)di, 5);
  bw.put((uint32_t)(dist - dist_base[di]), dist_extra[di]);
}

std::vector<uint8_t> deflate_fixed(const std::vector<uint8_t> &in) {
  const int window = 32768, max_chain = 128, min_len = 3, max_len = 258;
  const int hash_size = 1 << 15;
  // head holds the newest position for each hash and prev links it to the older ones; -1 ends a
  // chain.
  std::vector<int> head(hash_size, -1), prev(in.size(), -1);
  auto hash_at = [&](size_t i) {
    return (int)(((in[i] << 10) ^ (in[i + 1] << 5) ^ in[i + 2]) & (hash_size - 1));
  };
  BitWriter bw;
  bw.put(1, 1);  // final block
  bw.put(1, 2);  // fixed Huffman codes
  size_t n = in.size(), i = 0;
  auto insert = [&](size_t k) {
    // The hash reads three bytes, so the last two positions are never indexed.
    if (k + 2 < n) {
      int h = hash_at(k);
      prev[k] = head[h];
      head[h] = (int)k;
    }
  };
  while (i < n) {
    int best_len = 0, best_dist = 0;
    if (i + 2 < n) {
      int cand = head[hash_at(i)];
      // Chains run from newest to oldest, so distances only grow and the first one beyond the
      // window ends the search.
      for (int chain = 0; cand >= 0 && chain < max_chain; chain++, cand = prev[cand]) {
        int dist = (int)(i - (size_t)cand);
        if (dist > window) break;
        // A match may run past i into the bytes it is encoding: a run of equal bytes matches at
        // distance 1.
        int len = 0;
        while (len < max_len && i + len < n && in[cand + len] == in[i + len]) len++;
        // The strict comparison keeps the nearest of equally long matches.
        if (len > best_len) {
          best_len = len;
          best_dist = dist;
        }
      }
    }
    if (best_len >= min_len) {
      put_match(bw, best_len, best_dist);
      // Positions inside the match are indexed too, so later matches can start there.
      for (int k = 0; k < best_len; k++) insert(i + k);
      i += best_len;
    } else {
      put_litlen(bw, in[i]);
      insert(i);
      i++;
    }
  }
  put_litlen(bw, 256);
  bw.flush();
  return bw.out;
}

void put_be32(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back((uint8_t)(x >> 24));
  v.push_back((uint8_t)(x >> 16));
  v.push_back((uint8_t)(x >> 8));
  v.push_back((uint8_t)x);
}

void put_chunk(std::vector<uint8_t> &png, const char type[4], const std::vector<uint8_t> &data) {
  put_be32(png, (uint32_t)data.size());
  // Taken after the length field, because a chunk's CRC covers its type and data but not its
  // length.
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put_be32(png, crc32_update(0, &png[start], png.size() - start));
}

}  // namespace

// rgba must hold at least width * height * channels bytes; the row copies do not check.
std::vector<uint8_t> png_encode(int width, int height, int channels,
                                const std::vector<uint8_t> &rgba) {
  // Scanlines with filter type 0 (none): pixel art compresses well enough without filtering.
  std::vector<uint8_t> raw;
  size_t row = (size_t)width * (size_t)channels;
  for (int y = 0; y < height; y++) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + (long)(row * y), rgba.begin() + (long)(row * (y + 1)));
  }
  std::vector<uint8_t> z = {0x78, 0x01};  // zlib: deflate, 32 KiB window, no dictionary
  std::vector<uint8_t> d = deflate_fixed(raw);
  z.insert(z.end(), d.begin(), d.end());
  // Adler-32 runs over the uncompressed rows, filter bytes included. Reducing at each step keeps
  // both sums below 65521, so they pack into 16 bits each.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(z, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, (uint32_t)width);
  put_be32(ihdr, (uint32_t)height);
  ihdr.push_back(8);                      // bit depth
  ihdr.push_back(channels == 4 ? 6 : 2);  // colour type: RGBA or RGB
  ihdr.push_back(0);                      // compression
  ihdr.push_back(0);                      // filter method
  ihdr.push_back(0);                      // no interlace
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", z);
  put_chunk(png, "IEND", {});
  return png;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that it runs even after a short write; buffered data
  // may fail only at this point.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}
