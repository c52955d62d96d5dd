// Writes the seed corpora of the PNG fuzz targets: small generated PNGs of every colour type at
// every bit depth, plain and interlaced, every filter, tRNS, split data, CgBI, and a few broken
// ones.
//   make_seeds DIR   writes DIR/png/*.png and DIR/callback/* (the callback target's first byte
//                    shapes its source; the rest is the same files)
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/load_buffer/raw_seeds.h"
#include "fuzz/load_buffer/seed_files.h"
#include "tests/kit/png_builder.h"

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
  // The other bit depths: 1, 2 and 4 bits for grey and palette, 16 for the rest, keyed where the
  // format allows, plain and interlaced.
  struct depth_seed {
    int colour, depth;
  };
  const depth_seed depths[] = {{0, 1}, {0, 2},  {0, 4},  {3, 1},  {3, 2},
                               {3, 4}, {0, 16}, {2, 16}, {4, 16}, {6, 16}};
  for (const depth_seed &d : depths)
    for (int interlace = 0; interlace <= 1; ++interlace)
      for (uint32_t w : {1u, 5u, 13u}) {
        png_builder::image im;
        im.w = w;
        im.h = (w * 3) % 11 + 1;
        im.colour = d.colour;
        im.depth = d.depth;
        im.interlace = interlace;
        im.filter = (int)((w + d.depth) % 7);
        const int pb = png_builder::pixel_bytes(png_builder::channels_of(d.colour), d.depth);
        im.pixels = png_builder::noise_pixels(im.w, im.h, pb, seed++);
        if (d.depth < 8)
          for (auto &p : im.pixels) p = (uint8_t)(p >> (8 - d.depth));
        if (d.colour == 3) {
          im.palette = png_builder::noise_pixels(3, 1, 3, seed++);  // some indices beyond it
          if (w % 2) im.trns = {0, 128};
        }
        if ((d.colour == 0 || d.colour == 2) && w % 2) {
          const int samples = png_builder::channels_of(d.colour);
          for (int c = 0; c < samples; ++c)
            if (d.depth == 16)
              im.trns.insert(im.trns.end(), {im.pixels[2 * c], im.pixels[2 * c + 1]});
            else
              im.trns.insert(im.trns.end(), {0, im.pixels[c]});
        }
        bytes file = png_builder::encode(im);
        std::string name = "c" + std::to_string(d.colour) + "d" + std::to_string(d.depth) + "i" +
                           std::to_string(interlace) + "w" + std::to_string(w);
        write(dir / "png" / (name + ".png"), file);
        seed_files::write_callback(dir / "callback" / name, seed_files::callback_shape(count),
                                   file);
        ++count;
      }
  count += write_raw_seeds(dir);
  std::printf("wrote %d seeds to %s\n", count, dir.string().c_str());
  return 0;
}
