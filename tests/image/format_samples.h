// One small valid file of every format the loader reads, built in the test, for the tests that
// run the same checks over all formats (the front door, the sources, the threads).
#ifndef TESTS_IMAGE_FORMAT_SAMPLES_H
#define TESTS_IMAGE_FORMAT_SAMPLES_H

#include <string>
#include <vector>

#include "tests/kit/gif_builder.h"
#include "tests/kit/jpeg_builder.h"
#include "tests/kit/png_builder.h"
#include "tests/kit/raw_builder.h"

namespace format_samples {

using bytes = std::vector<unsigned char>;

struct sample {
  std::string name;
  bytes file;
};

// Sizes differ per format and are not multiples of 8, so row strides and block edges matter.
inline std::vector<sample> one_per_format() {
  std::vector<sample> out;
  {
    png_builder::image im;
    im.w = 13;
    im.h = 7;
    im.colour = 6;
    im.filter = png_builder::FILTER_CYCLE;
    im.pixels = png_builder::noise_pixels(im.w, im.h, 4, 3);
    out.push_back({"png", png_builder::encode(im)});
  }
  {
    const int hs[3] = {2, 1, 1}, vs[3] = {2, 1, 1};
    out.push_back(
        {"jpeg", jpeg_builder::encode(jpeg_builder::gradient_picture(19, 11, 3, hs, vs, 5))});
  }
  {
    raw_builder::bmp_file f;
    f.width = 5;
    f.height = 3;
    for (int r = 0; r < 3; ++r) f.rows.push_back(raw_builder::noise(15, 10 + r));
    out.push_back({"bmp", raw_builder::encode(f)});
  }
  {
    raw_builder::tga_file f;
    f.width = 6;
    f.height = 4;
    f.bits = 32;
    f.data = raw_builder::noise(6 * 4 * 4, 20);
    out.push_back({"tga", raw_builder::encode(f)});
  }
  {
    raw_builder::psd_file f;
    f.width = 5;
    f.height = 4;
    f.channels = 4;
    for (int c = 0; c < 4; ++c) f.planes.push_back(raw_builder::noise(20, 30 + c));
    out.push_back({"psd", raw_builder::encode(f)});
  }
  {
    raw_builder::pic_file f;
    f.width = 4;
    f.height = 3;
    f.packets.push_back({});  // red, green and blue, uncompressed
    f.data = raw_builder::noise(4 * 3 * 3, 40);
    out.push_back({"pic", raw_builder::encode(f)});
  }
  {
    gif_builder::image im;
    im.w = 9;
    im.h = 5;
    im.global_size_code = 3;
    im.global_table = gif_builder::palette(16, 50);
    gif_builder::frame fr;
    fr.w = 9;
    fr.h = 5;
    fr.indices = gif_builder::noise_indices(9, 5, 16, 51);
    fr.lzw.min_code_size = 4;
    im.frames.push_back(fr);
    out.push_back({"gif", gif_builder::encode(im)});
  }
  {
    raw_builder::hdr_file f;
    f.width = 3;
    f.height = 2;
    f.data = raw_builder::noise(3 * 2 * 4, 60);
    for (size_t i = 3; i < f.data.size(); i += 4) f.data[i] = (unsigned char)(120 + i % 16);
    out.push_back({"hdr", raw_builder::encode(f)});
  }
  return out;
}

}  // namespace format_samples

#endif
