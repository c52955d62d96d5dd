// Writes PNG seeds at the bit depths the 8-bit seeds of fuzz/load_buffer leave out: 1, 2 and 4 bits
// for grey and palette pictures (rows packed, plain), 16 bits for every colour type (plain and
// interlaced), with colour keys and palette transparency.
//   make_depth_seeds DIR   writes DIR/png/*.png (and an empty DIR/callback)
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/load_buffer/seed_files.h"
#include "tests/image/png_builder.h"

namespace fs = std::filesystem;
using png_builder::bytes;

namespace {

// Packs samples of `depth` bits (each below 2^depth) into rows, leftmost in the high bits.
bytes pack_rows(const bytes &samples, uint32_t w, uint32_t h, int depth) {
  size_t row = ((size_t)w * depth + 7) / 8;
  bytes out(row * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      size_t bit = (size_t)x * depth;
      int shift = 8 - depth - (int)(bit % 8);
      out[y * row + bit / 8] |=
          (uint8_t)((samples[(size_t)y * w + x] & ((1 << depth) - 1)) << shift);
    }
  return out;
}

// A file from filtered rows of `bpp`-byte units (1 for packed rows).
bytes png_file(uint32_t w, uint32_t h, int depth, int colour, int interlace, const bytes &rows,
               uint32_t units, int bpp, const bytes &palette, const bytes &trns, int filter) {
  png_builder::writer out;
  out.ihdr(w, h, depth, colour, interlace);
  if (!palette.empty()) out.chunk("PLTE", palette);
  if (!trns.empty()) out.chunk("tRNS", trns);
  bytes filtered = png_builder::filtered_data(rows, units, h, bpp, interlace, filter);
  out.chunk("IDAT", png_builder::zlib_compress(filtered));
  out.iend();
  return out.out;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path dir;
  if (!seed_files::prepare(argc, argv, "make_depth_seeds", "png", &dir)) return 2;
  uint32_t seed = 71;
  for (int depth : {1, 2, 4})
    for (int colour : {0, 3})
      for (uint32_t w : {1u, 5u, 13u, 31u}) {
        uint32_t h = (w * 3) % 11 + 1;
        bytes samples = png_builder::noise_pixels(w, h, 1, seed++);
        bytes palette, trns;
        if (colour == 3) {
          int entries = (1 << depth) - (w == 5 ? 1 : 0);  // one file with an index past the end
          palette = png_builder::noise_pixels((uint32_t)entries, 1, 3, seed++);
          if (w % 2) trns = png_builder::noise_pixels((uint32_t)(entries + 1) / 2, 1, 1, seed++);
        } else if (w == 13) {
          trns = {0, (uint8_t)(samples[0] & ((1 << depth) - 1))};
        }
        bytes rows = pack_rows(samples, w, h, depth);
        size_t row = ((size_t)w * depth + 7) / 8;
        bytes file =
            png_file(w, h, depth, colour, 0, rows, (uint32_t)row, 1, palette, trns, (int)(w % 7));
        seed_files::write(dir / "png" /
                              ("d" + std::to_string(depth) + "c" + std::to_string(colour) + "w" +
                               std::to_string(w) + ".png"),
                          file);
      }
  for (int colour : {0, 2, 4, 6})
    for (int interlace = 0; interlace <= 1; ++interlace)
      for (uint32_t w : {1u, 6u, 17u}) {
        uint32_t h = (w * 5) % 13 + 1;
        int bpp = 2 * png_builder::channels_of(colour);
        bytes samples = png_builder::photo_pixels(w, h, bpp, seed++);
        bytes trns;
        if ((colour == 0 || colour == 2) && w % 2)
          trns.assign(samples.begin(), samples.begin() + bpp);  // the first pixel is the key
        bytes file = png_file(w, h, 16, colour, interlace, samples, w, bpp, {}, trns, (int)(w % 7));
        seed_files::write(dir / "png" /
                              ("d16c" + std::to_string(colour) + "i" + std::to_string(interlace) +
                               "w" + std::to_string(w) + ".png"),
                          file);
      }
  return 0;
}
