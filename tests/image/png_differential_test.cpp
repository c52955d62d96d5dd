// Our PNG decoder against libpng, byte for byte, on generated files and on the public PNG suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/image/exact_match.h"
#include "tests/kit/png_builder.h"
#include "tests/kit/reference.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace {

using png_builder::bytes;

struct generated_case {
  std::string name;
  bytes file;
};

// The expected block for req_comp: libpng's expanded layout, converted like the library does; the
// 8-bit load against libpng scaling 16-bit samples to 8, the 16-bit load against libpng keeping
// (or widening to) 16.
void expect_same_as_libpng(const std::string &name, const bytes &file) {
  reference::decoded want = reference::decode(file);
  ASSERT_TRUE(want.ok) << name << ": libpng failed: " << want.error;
  exact_match::expect_loads_to(name, file, (int)want.w, (int)want.h, want.channels, want.pixels);
  reference::decoded wide = reference::decode(file, true, true);
  ASSERT_TRUE(wide.ok) << name << ": libpng failed at 16 bits: " << wide.error;
  std::vector<uint16_t> samples(wide.pixels.size() / 2);
  std::memcpy(samples.data(), wide.pixels.data(), samples.size() * 2);
  exact_match::expect_loads_16_to(name, file, (int)wide.w, (int)wide.h, wide.channels, samples);
}

// Bit depths the format allows for each colour type.
std::vector<int> depths_of(int colour) {
  switch (colour) {
    case 0: return {1, 2, 4, 8, 16};
    case 3: return {1, 2, 4, 8};
    default: return {8, 16};
  }
}

// Random samples of `depth` bits: w x h pixels as the builder takes them.
bytes samples_of(uint32_t w, uint32_t h, int channels, int depth, bool smooth, uint32_t seed) {
  const int pb = png_builder::pixel_bytes(channels, depth);
  bytes p = smooth ? png_builder::photo_pixels(w, h, pb, seed)
                   : png_builder::noise_pixels(w, h, pb, seed);
  if (depth < 8)
    for (auto &v : p) v = (uint8_t)(v >> (8 - depth));
  return p;
}

// A colour key that the picture really uses (its first pixel's), at the file's depth.
bytes key_of_first_pixel(const png_builder::image &im) {
  const int ch = png_builder::channels_of(im.colour);
  bytes key;
  for (int c = 0; c < ch; ++c) {
    if (im.depth == 16) {
      key.push_back(im.pixels[2 * c]);
      key.push_back(im.pixels[2 * c + 1]);
    } else {
      // Bits above the depth are set: only the low ones count.
      key.push_back(0);
      key.push_back((uint8_t)(im.pixels[c] | (0xff << im.depth)));
    }
  }
  return key;
}

// Builds the generated corpus: every colour type at every bit depth, plain and interlaced, each
// filter, tRNS keys and palette alpha, sizes 1 to 33 (1 to 17 at depths other than 8), split data,
// extra chunks.
std::vector<generated_case> generated_corpus() {
  std::vector<generated_case> out;
  const int colours[] = {0, 2, 3, 4, 6};
  uint32_t seed = 1;
  for (int colour : colours)
    for (int depth : depths_of(colour))
      for (int interlace = 0; interlace <= 1; ++interlace)
        for (uint32_t w = 1; w <= (depth == 8 ? 33u : 17u); ++w) {
          png_builder::image im;
          im.w = w;
          im.h = (w * 7) % 33 + 1;
          im.colour = colour;
          im.depth = depth;
          im.interlace = interlace;
          im.filter = (int)(w % 7);  // 0-4, cycle, adaptive
          int ch = png_builder::channels_of(colour);
          im.pixels = samples_of(im.w, im.h, ch, depth, w % 2 == 0, seed++);
          if (colour == 3) {
            const int most = 1 << depth;
            int entries = (int)(w * 7 % most) + 1;
            im.palette = png_builder::noise_pixels((uint32_t)entries, 1, 3, seed++);
            for (auto &p : im.pixels) p = (uint8_t)(p % entries);
            if (w % 3 == 0)
              im.trns = png_builder::noise_pixels((uint32_t)(entries + 1) / 2, 1, 1, seed++);
          }
          if ((colour == 0 || colour == 2) && w % 3 == 0) im.trns = key_of_first_pixel(im);
          im.idat_chunks = (int)(w % 4) + 1;
          im.unknown_chunks = w % 5 == 0;
          out.push_back({"ctype" + std::to_string(colour) + "_d" + std::to_string(depth) +
                             (interlace ? "_i" : "_p") + "_w" + std::to_string(w) + "_f" +
                             std::to_string(im.filter) + (im.trns.empty() ? "" : "_trns") +
                             "_idat" + std::to_string(im.idat_chunks),
                         png_builder::encode(im)});
        }
  return out;
}

TEST(PngDifferential, GeneratedCorpusMatchesLibpng) {
  for (const auto &c : generated_corpus()) {
    SCOPED_TRACE(c.name);
    expect_same_as_libpng(c.name, c.file);
    if (HasFatalFailure()) return;
  }
}

// Interlaced pictures wider and taller than the generated corpus, at 2, 8 and 16 bits, poorly and
// highly compressible (the decoder sets the first six passes aside in different memory for the
// two), with odd and even heights (the last pass has one row fewer than the even rows, or as
// many), every colour type and each filter mode.
TEST(PngDifferential, LargerInterlacedPicturesMatchLibpng) {
  const uint32_t sizes[][2] = {{97, 61}, {64, 64}, {1, 70}, {70, 1}, {2, 2}, {300, 9}};
  uint32_t seed = 500;
  for (int colour : {0, 2, 3, 4, 6})
    for (int depth : {2, 8, 16})
      for (const auto &size : sizes)
        for (int content = 0; content < 3; ++content) {
          const std::vector<int> allowed = depths_of(colour);
          if (std::find(allowed.begin(), allowed.end(), depth) == allowed.end()) continue;
          png_builder::image im;
          im.w = size[0];
          im.h = size[1];
          im.colour = colour;
          im.depth = depth;
          im.interlace = 1;
          im.filter = (int)(seed % 7);
          const int pb = png_builder::pixel_bytes(png_builder::channels_of(colour), depth);
          im.pixels = content == 0   ? png_builder::noise_pixels(im.w, im.h, pb, seed)
                      : content == 1 ? png_builder::flat_pixels(im.w, im.h, pb, seed)
                                     : png_builder::photo_pixels(im.w, im.h, pb, seed);
          if (depth < 8)
            for (auto &v : im.pixels) v = (uint8_t)(v >> (8 - depth));
          if (colour == 3) im.palette = png_builder::noise_pixels(1u << depth, 1, 3, seed);
          im.idat_chunks = 3;
          ++seed;
          const std::string name = "ctype" + std::to_string(colour) + "_d" + std::to_string(depth) +
                                   "_" + std::to_string(im.w) + "x" + std::to_string(im.h) +
                                   "_content" + std::to_string(content);
          SCOPED_TRACE(name);
          expect_same_as_libpng(name, png_builder::encode(im));
          if (HasFatalFailure()) return;
        }
}

TEST(PngDifferential, GeneratedCorpusThroughCallbacks) {
  struct source {
    const bytes *data;
    size_t at;
  };
  veki_io io = {
      [](void *u, char *d, int n) {
        auto *s = (source *)u;
        size_t k = std::min((size_t)n, s->data->size() - s->at);
        std::memcpy(d, s->data->data() + s->at, k);
        s->at += k;
        return (int)k;
      },
      [](void *u, int n) {
        auto *s = (source *)u;
        s->at = std::min(s->data->size(), s->at + (size_t)n);
      },
      [](void *u) {
        auto *s = (source *)u;
        return (int)(s->at >= s->data->size());
      },
  };
  for (const auto &c : generated_corpus()) {
    int w, h, n;
    unsigned char *mem = veki_load_buffer(c.file.data(), (int)c.file.size(), &w, &h, &n, 0);
    ASSERT_NE(mem, nullptr) << c.name;
    source src{&c.file, 0};
    int w2, h2, n2;
    unsigned char *cb = veki_load_io(&io, &src, &w2, &h2, &n2, 0);
    ASSERT_NE(cb, nullptr) << c.name << ": " << veki_last_failure();
    EXPECT_EQ(std::memcmp(mem, cb, (size_t)w * h * n), 0) << c.name;
    veki_free_pixels(mem);
    veki_free_pixels(cb);
  }
}

// ---- The public PNG suite ----------------------------------------------------------------------

std::filesystem::path suite_dir() { return std::filesystem::path(PNGSUITE_DIR); }

bytes read_file(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The suite's deliberately broken files and the reason each must fail with.
const std::map<std::string, std::string> broken_files = {
    {"xc1n0g08.png", "bad ctype"},  // colour type 1
    {"xc9n2c08.png", "bad ctype"},  // colour type 9
    // A broken signature means no format claims the file.
    {"xcrn0g04.png", "unknown image type"},  // signature with CR bytes added
    {"xlfn0g04.png", "unknown image type"},  // signature with LF bytes added
    {"xs1n0g01.png", "unknown image type"},  // signature byte 1 wrong
    {"xs2n0g01.png", "unknown image type"},  // signature byte 2 wrong
    {"xs4n0g01.png", "unknown image type"},  // signature byte 4 wrong
    {"xs7n0g01.png", "unknown image type"},  // signature byte 7 wrong
    {"xd0n2c08.png", "bad bit depth"},       // bit depth 0
    {"xd3n2c08.png", "bad bit depth"},       // bit depth 3
    {"xd9n2c08.png", "bad bit depth"},       // bit depth 99
    {"xdtn0g01.png", "no IDAT"},             // no image data at all
};

// Every file of the suite, 8-bit and 16-bit: the broken ones fail with their reason, the others
// (every bit depth, colour type and interlacing the format has) decode as libpng decodes them.
TEST(PngSuite, EveryFileAsLibpngOrWithItsReason) {
  if (!std::filesystem::is_directory(suite_dir()))
    GTEST_SKIP() << "PNG suite not found at " << suite_dir() << " (it lives beside the repository)";
  int rejected = 0;
  std::map<int, int> decoded_at_depth;
  for (const auto &entry : std::filesystem::directory_iterator(suite_dir())) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(name);
    bytes file = read_file(entry.path());
    int w, h, n;
    auto broken = broken_files.find(name);
    if (broken != broken_files.end()) {
      set_failure(nullptr);  // the reason outlives a call: this file's own must be stored
      unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
      EXPECT_EQ(p, nullptr);
      veki_free_pixels(p);
      ASSERT_NE(veki_last_failure(), nullptr);
      EXPECT_STREQ(veki_last_failure(), broken->second.c_str());
      set_failure(nullptr);
      unsigned short *wide = veki_load_16_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
      EXPECT_EQ(wide, nullptr);
      veki_free_pixels(wide);
      ASSERT_NE(veki_last_failure(), nullptr);
      EXPECT_STREQ(veki_last_failure(), broken->second.c_str());
      ++rejected;
      continue;
    }
    ASSERT_GE(file.size(), 25u);
    const int depth = file[24];  // IHDR bit depth: 8 signature + 8 chunk head + 8 width/height
    expect_same_as_libpng(name, file);
    EXPECT_EQ(veki_is_16_bit_buffer(file.data(), (int)file.size()), depth == 16 ? 1 : 0);
    ++decoded_at_depth[depth];
  }
  EXPECT_EQ(rejected, (int)broken_files.size());
  // The suite holds files of every depth; missing ones mean the directory is not the suite.
  for (int depth : {1, 2, 4, 8, 16}) EXPECT_GT(decoded_at_depth[depth], 5) << "depth " << depth;
}

// PNG files found in the wild (other projects' test images): every one that libpng decodes, we
// decode to the same pixels, 8-bit and 16-bit. The ones libpng refuses are broken on purpose; we
// may read them or refuse them, but must do so cleanly (the sanitizer build watches).
TEST(PngDifferential, RealWorldFilesMatchLibpng) {
  const std::filesystem::path dir = std::filesystem::path(REALWORLD_DIR);
  if (!std::filesystem::is_directory(dir))
    GTEST_SKIP() << "real-world files not found at " << dir << " (they live beside the repository)";
  int compared = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const bytes file = read_file(entry.path());
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) continue;
    const std::string name = entry.path().lexically_relative(dir).string();
    SCOPED_TRACE(name);
    int w, h, n;
    if (!reference::decode(file).ok) {
      veki_free_pixels(veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0));
      veki_free_pixels(veki_load_16_buffer(file.data(), (int)file.size(), &w, &h, &n, 0));
      continue;
    }
    expect_same_as_libpng(name, file);
    ++compared;
  }
  EXPECT_GT(compared, 400);
}

// The game's own pictures decode exactly as libpng decodes them.
TEST(PngDifferential, GamePictures) {
  std::filesystem::path dir = std::filesystem::path(DATA2_DIR);
  int seen = 0;
  for (const char *name : {"sprites.png", "title.png", "vyl_logo.png"}) {
    std::filesystem::path p = dir / name;
    if (!std::filesystem::exists(p)) continue;
    SCOPED_TRACE(name);
    expect_same_as_libpng(name, read_file(p));
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no pictures in " << dir;
}

}  // namespace
