// Our JPEG decoder against libjpeg (accurate integer IDCT, triangle upsampling) on pictures that
// libjpeg encodes in the test: grey and colour, every common sampling and some unusual ones, sizes
// from 1 x 1 to odd sizes around the MCU edges, restart intervals and several qualities.
//
// The two decoders compute the same mathematics with different fixed-point arithmetic, so they agree
// only within a bound:
// - the inverse DCT: ours keeps 12 fractional bits for its cosines and rounds once after each pass,
//   libjpeg keeps 13 and scales between the passes differently; each sample may round to the
//   neighbouring value: +-1 on Y (grey output, req_comp 1) and on Cb, Cr;
// - the triangle filters: ours rounds every output with +2 (or +8), libjpeg alternates +1/+2 (+7/+8)
//   between neighbouring outputs: +-1 more on upsampled Cb, Cr, so +-2 there;
// - colour conversion: both round once, but from differently rounded products: +-1.
// A colour component is Y + k * C with k at most 1.772 (blue from Cb), so its difference is at most
// 1 + 1.772 * 2 + 1 = 5.5, i.e. 5; green mixes Cb and Cr with 0.344 + 0.714 < 1.772 and stays
// below that too. Grey output stays within 1.
//
// libjpeg replicates instead of filtering a component whose row is halved to 2 samples or fewer;
// ours filters every 2:1 row (the narrow rules have their own tests), so such pictures are left out
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/image/jpeg_builder.h"
#include "tests/image/jpeg_reference.h"
#include "tests/image/png_builder.h"
#include "vek_image/vek_image.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int GREY_BOUND = 1;
constexpr int COLOUR_BOUND = 5;

struct sampling {
  const char *name;
  int channels;
  int h[3], v[3];
};

const sampling samplings[] = {
    {"grey", 1, {1, 1, 1}, {1, 1, 1}},  {"grey_2x2", 1, {2, 1, 1}, {2, 1, 1}},
    {"444", 3, {1, 1, 1}, {1, 1, 1}},   {"422", 3, {2, 1, 1}, {1, 1, 1}},
    {"420", 3, {2, 1, 1}, {2, 1, 1}},   {"440", 3, {1, 1, 1}, {2, 1, 1}},
    {"411", 3, {4, 1, 1}, {1, 1, 1}},   {"410", 3, {4, 1, 1}, {2, 1, 1}},
    {"y3x1", 3, {3, 1, 1}, {1, 1, 1}},  {"y1x4", 3, {1, 1, 1}, {4, 1, 1}},
    {"cb2x2", 3, {1, 2, 1}, {1, 2, 1}}, {"y2x2_cb2x1", 3, {2, 2, 1}, {2, 1, 1}},
    {"y4x2", 3, {4, 1, 1}, {2, 1, 1}},  {"y2x2_cr1x2", 3, {2, 1, 1}, {2, 1, 2}},
};

struct size2 {
  int w, h;
};
const size2 sizes[] = {{1, 1},   {1, 9},   {9, 1},   {2, 2},   {7, 7},   {8, 8},
                       {9, 9},   {15, 17}, {16, 16}, {17, 15}, {23, 31}, {31, 33},
                       {33, 31}, {32, 32}, {47, 49}, {65, 63}, {3, 40},  {40, 3}};

struct diff_stats {
  int max_grey = 0, max_colour = 0;
  long long samples = 0, differing = 0;
};

// Compares one decode at req_comp against the reference; records the largest difference.
void compare(const std::string &name, const bytes &file, int channels, int req, diff_stats *stats) {
  bool grey_out = channels == 1 || req == 1 || req == 2;
  jpeg_reference::decoded want = jpeg_reference::decode(file, grey_out);
  ASSERT_TRUE(want.ok) << name << ": libjpeg: " << want.error;
  int w = 0, h = 0, n = 0;
  unsigned char *got = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, req);
  ASSERT_NE(got, nullptr) << name << " req_comp " << req << ": " << veki_last_failure();
  EXPECT_EQ(w, want.w) << name;
  EXPECT_EQ(h, want.h) << name;
  EXPECT_EQ(n, channels) << name;
  int out_n = req ? req : channels;
  int bound = grey_out ? GREY_BOUND : COLOUR_BOUND;
  int worst = 0;
  size_t worst_at = 0;
  for (size_t p = 0; p < (size_t)w * h; ++p)
    for (int k = 0; k < out_n; ++k) {
      int have = got[p * out_n + k];
      int expect;
      if (k == 3 || (k == 1 && out_n == 2)) {
        expect = 255;  // alpha
      } else {
        int ref_k = want.channels == 1 ? 0 : k;
        expect = want.pixels[p * want.channels + ref_k];
      }
      int d = std::abs(have - expect);
      stats->samples++;
      if (d) stats->differing++;
      if (d > worst) worst = d, worst_at = p;
      int &max = grey_out ? stats->max_grey : stats->max_colour;
      if (d > max) max = d;
    }
  veki_free_pixels(got);
  EXPECT_LE(worst, bound) << name << " req_comp " << req << ": pixel " << worst_at % w << ","
                          << worst_at / w;
}

// Whether some component is upsampled 2:1 across from a row of at most 2 samples.
bool libjpeg_replicates(const sampling &s, int w) {
  int h_max = 1;
  for (int k = 0; k < s.channels; ++k) h_max = std::max(h_max, s.h[k]);
  for (int k = 0; k < s.channels; ++k)
    if (h_max / s.h[k] == 2 && (w * s.h[k] + h_max - 1) / h_max <= 2) return true;
  return false;
}

TEST(JpegDifferential, GeneratedPicturesAgreeWithLibjpeg) {
  const int qualities[] = {50, 75, 90, 100};
  const int restarts[] = {0, 1, 3};
  diff_stats stats;
  uint32_t seed = 5;
  int count = 0;
  for (const sampling &s : samplings)
    for (const size2 &sz : sizes) {
      jpeg_reference::encode_options o;
      std::memcpy(o.h, s.h, sizeof o.h);
      std::memcpy(o.v, s.v, sizeof o.v);
      o.quality = qualities[count % 4];
      o.restart_mcus = restarts[count % 3];
      o.optimize = count % 5 == 0;
      bytes pixels = (count % 2) ? png_builder::photo_pixels(sz.w, sz.h, s.channels, seed++)
                                 : png_builder::noise_pixels(sz.w, sz.h, s.channels, seed++);
      bytes file = jpeg_reference::encode(pixels, sz.w, sz.h, s.channels, o);
      ASSERT_FALSE(file.empty()) << s.name;
      if (libjpeg_replicates(s, sz.w)) continue;
      std::string name = std::string(s.name) + "_" + std::to_string(sz.w) + "x" +
                         std::to_string(sz.h) + "_q" + std::to_string(o.quality) + "_rst" +
                         std::to_string(o.restart_mcus);
      for (int req = 0; req <= 4; ++req) {
        compare(name, file, s.channels, req, &stats);
        if (HasFatalFailure()) return;
      }
      ++count;
    }
  RecordProperty("max_grey_difference", stats.max_grey);
  RecordProperty("max_colour_difference", stats.max_colour);
  std::printf("%d pictures, %lld samples, %lld differ; largest difference grey %d, colour %d\n",
              count, stats.samples, stats.differing, stats.max_grey, stats.max_colour);
}

// Files from our own builder: Huffman codes of 2 to 10 bits, one scan per component, restart
// intervals, APP and COM segments.
TEST(JpegDifferential, BuilderFilesAgreeWithLibjpeg) {
  const int hs[][3] = {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}, {1, 1, 1}};
  const int vs[][3] = {{1, 1, 1}, {1, 1, 1}, {2, 1, 1}, {2, 1, 1}};
  diff_stats stats;
  int count = 0;
  for (int channels : {1, 3})
    for (int f = 0; f < 4; ++f)
      for (int w : {5, 16, 29}) {
        jpeg_builder::picture p =
            jpeg_builder::gradient_picture(w, 37 - w, channels, hs[f], vs[f], (uint32_t)count);
        p.quality_step = 1 + count % 5;
        p.restart_interval = count % 3;
        p.separate_scans = count % 2 == 1;
        p.app_segment = count % 4 == 0;
        bytes file = jpeg_builder::encode(p);
        sampling s{
            "builder", channels, {hs[f][0], hs[f][1], hs[f][2]}, {vs[f][0], vs[f][1], vs[f][2]}};
        ++count;
        if (libjpeg_replicates(s, w)) continue;
        std::string name = "builder_" + std::to_string(channels) + "_f" + std::to_string(f) + "_w" +
                           std::to_string(w);
        for (int req = 0; req <= 4; ++req) {
          compare(name, file, channels, req, &stats);
          if (HasFatalFailure()) return;
        }
      }
  std::printf("builder files: largest difference grey %d, colour %d\n", stats.max_grey,
              stats.max_colour);
}

}  // namespace
