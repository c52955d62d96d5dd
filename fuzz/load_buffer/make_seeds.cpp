// Writes the seed corpora of the PNG fuzz targets: small generated PNGs of every colour type,
// plain and interlaced, every filter, tRNS, split data, CgBI, and a few broken ones.
//   make_seeds DIR   writes DIR/png/*.png and DIR/callback/* (the callback target's first byte
//                    shapes its source; the rest is the same files)
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/load_buffer/raw_seeds.h"
#include "fuzz/load_buffer/seed_files.h"
#include "tests/image/png_builder.h"

namespace fs = std::filesystem;
using png_builder::bytes;

using seed_files::write;

int main(int argc, char **argv) {
  fs::path dir;
  if (!seed_files::prepare(argc, argv, "make_seeds", "png", &dir)) return 2;
  int count = 0;
  const int colours[] = {0, 2, 3, 4, 6};
  uint32_t seed = 11;
  for (int colour : colours)
    for (int interlace = 0; interlace <= 1; ++interlace)
      for (uint32_t w : {1u, 3u, 8u, 17u, 33u}) {
        png_builder::image im;
        im.w = w;
        im.h = (w * 5) % 19 + 1;
        im.colour = colour;
        im.interlace = interlace;
        im.filter = (int)((w + colour) % 7);
        int ch = png_builder::channels_of(colour);
        im.pixels = (w & 1) ? png_builder::photo_pixels(im.w, im.h, ch, seed++)
                            : png_builder::noise_pixels(im.w, im.h, ch, seed++);
        if (colour == 3) {
          im.palette = png_builder::noise_pixels(20, 1, 3, seed++);
          for (auto &p : im.pixels) p = (uint8_t)(p % 24);  // some indices beyond the palette
          if (w % 2) im.trns = {0, 128, 255};
        }
        if ((colour == 0 || colour == 2) && w % 2)
          for (int c = 0; c < ch; ++c) im.trns.insert(im.trns.end(), {0, im.pixels[c]});
        im.idat_chunks = (int)(w % 3) + 1;
        im.unknown_chunks = w == 8;
        im.cgbi = (colour == 6 || colour == 2) && w == 17;
        bytes file = png_builder::encode(im);
        std::string name = "c" + std::to_string(colour) + "i" + std::to_string(interlace) + "w" +
                           std::to_string(w);
        write(dir / "png" / (name + ".png"), file);
        seed_files::write_callback(dir / "callback" / name, seed_files::callback_shape(count),
                                   file);
        ++count;
      }
  count += write_raw_seeds(dir);
  std::printf("wrote %d seeds to %s\n", count, dir.string().c_str());
  return 0;
}
