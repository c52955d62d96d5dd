// Our JPEG decoder against libjpeg (accurate integer IDCT, triangle upsampling) on pictures that
// libjpeg encodes in the test: grey and colour, every common sampling and some unusual ones, sizes
// from 1 x 1 to odd sizes around the MCU edges, restart intervals and several qualities; baseline,
// extended sequential and progressive (libjpeg's scan script and our own), whole and cut short;
// and the real files of the shared corpus.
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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/kit/jpeg_builder.h"
#include "tests/kit/jpeg_reference.h"
#include "tests/kit/png_builder.h"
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

// Files whose Adobe segment says the components are red, green and blue (image editors write
// them): no colour conversion, and grey output weighs the three as Y does.
TEST(JpegDifferential, AdobeRgbFilesAgreeWithLibjpeg) {
  diff_stats stats;
  uint32_t seed = 77;
  for (bool progressive : {false, true})
    for (size2 sz : {size2{1, 1}, size2{17, 9}, size2{64, 48}}) {
      jpeg_reference::encode_options o;
      o.rgb = true;
      o.progressive = progressive;
      bytes pixels = png_builder::photo_pixels(sz.w, sz.h, 3, seed++);
      bytes file = jpeg_reference::encode(pixels, sz.w, sz.h, 3, o);
      ASSERT_FALSE(file.empty());
      ASSERT_NE(std::search(file.begin(), file.end(), "Adobe", "Adobe" + 5), file.end());
      std::string name = std::string("adobe_rgb_") + (progressive ? "progressive_" : "") +
                         std::to_string(sz.w) + "x" + std::to_string(sz.h);
      for (int req = 0; req <= 4; ++req) {
        compare(name, file, 3, req, &stats);
        if (HasFatalFailure()) return;
      }
    }
  // No colour conversion or upsampling: the colour samples are as close as a grey file's.
  EXPECT_LE(stats.max_colour, GREY_BOUND);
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
// intervals, APP and COM segments, progressive frames.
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
        p.progressive = count % 3 == 2;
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

// ---- Progressive and extended sequential files -------------------------------------------------

namespace progressive {

using jpeg_reference::encode_options;

jpeg_scan_info scan(std::initializer_list<int> comps, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = (int)comps.size();
  int i = 0;
  for (int c : comps) s.component_index[i++] = c;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

// Scan scripts beside libjpeg's standard one (an empty script): every kind of scan, in orders a
// writer may choose. Each takes the component count.
struct script {
  const char *name;
  std::vector<jpeg_scan_info> (*make)(int channels);
};

std::vector<int> all(int channels) {
  return channels == 1 ? std::vector<int>{0} : std::vector<int>{0, 1, 2};
}

const script scripts[] = {
    {"standard", [](int) { return std::vector<jpeg_scan_info>{}; }},
    // Spectral selection only: every value whole in its first and only pass.
    {"spectral",
     [](int channels) {
       std::vector<jpeg_scan_info> v;
       v.push_back(channels == 1 ? scan({0}, 0, 0, 0, 0) : scan({0, 1, 2}, 0, 0, 0, 0));
       for (int c : all(channels)) {
         v.push_back(scan({c}, 1, 5, 0, 0));
         v.push_back(scan({c}, 6, 63, 0, 0));
       }
       return v;
     }},
    // Deep successive approximation: DC in three passes, AC in four, over the whole band.
    {"deep_sa",
     [](int channels) {
       std::vector<jpeg_scan_info> v;
       for (int al = 2, ah = 0; al >= 0; ah = al, --al)
         v.push_back(channels == 1 ? scan({0}, 0, 0, ah, al) : scan({0, 1, 2}, 0, 0, ah, al));
       for (int c : all(channels)) {
         v.push_back(scan({c}, 1, 63, 0, 3));
         for (int al = 2; al >= 0; --al) v.push_back(scan({c}, 1, 63, al + 1, al));
       }
       return v;
     }},
    // DC one component per scan, split AC bands refined together, refinements interleaved with
    // other components' first passes.
    {"split",
     [](int channels) {
       std::vector<jpeg_scan_info> v;
       for (int c : all(channels)) v.push_back(scan({c}, 0, 0, 0, 1));
       for (int c : all(channels)) {
         v.push_back(scan({c}, 1, 2, 0, 1));
         v.push_back(scan({c}, 3, 9, 0, 1));
         v.push_back(scan({c}, 10, 63, 0, 1));
       }
       for (int c : all(channels)) v.push_back(scan({c}, 0, 0, 1, 0));
       for (int c : all(channels)) v.push_back(scan({c}, 1, 63, 1, 0));
       return v;
     }},
    // Low frequencies only: the rest of every block is never sent.
    {"dc_and_low_ac",
     [](int channels) {
       std::vector<jpeg_scan_info> v;
       v.push_back(channels == 1 ? scan({0}, 0, 0, 0, 0) : scan({0, 1, 2}, 0, 0, 0, 0));
       for (int c : all(channels)) v.push_back(scan({c}, 1, 5, 0, 1));
       for (int c : all(channels)) v.push_back(scan({c}, 1, 5, 1, 0));
       return v;
     }},
};

encode_options options_for(const sampling &s, int count) {
  encode_options o;
  std::memcpy(o.h, s.h, sizeof o.h);
  std::memcpy(o.v, s.v, sizeof o.v);
  const int qualities[] = {50, 75, 90, 100, 30};
  const int restarts[] = {0, 1, 3, 0, 7};
  o.quality = qualities[count % 5];
  o.restart_mcus = restarts[count % 5 == 2 ? 1 : count % 5];
  o.progressive = true;
  return o;
}

}  // namespace progressive

TEST(JpegDifferential, ProgressiveFilesAgreeWithLibjpeg) {
  diff_stats stats;
  uint32_t seed = 77;
  int count = 0;
  for (const sampling &s : samplings)
    for (const size2 &sz : sizes) {
      if (libjpeg_replicates(s, sz.w)) continue;
      for (int k = 0; k < 2; ++k) {
        const progressive::script &sc =
            progressive::scripts[(count + k * 2) % std::size(progressive::scripts)];
        jpeg_reference::encode_options o = progressive::options_for(s, count);
        o.scans = sc.make(s.channels);
        bytes pixels = (count % 2) ? png_builder::photo_pixels(sz.w, sz.h, s.channels, seed++)
                                   : png_builder::noise_pixels(sz.w, sz.h, s.channels, seed++);
        bytes file = jpeg_reference::encode(pixels, sz.w, sz.h, s.channels, o);
        ASSERT_FALSE(file.empty()) << s.name << " " << sc.name;
        ASSERT_EQ(file[file.size() - 2], 0xff);
        std::string name = std::string(s.name) + "_" + std::to_string(sz.w) + "x" +
                           std::to_string(sz.h) + "_" + sc.name + "_q" + std::to_string(o.quality) +
                           "_rst" + std::to_string(o.restart_mcus);
        for (int req = 0; req <= 4; ++req) {
          compare(name, file, s.channels, req, &stats);
          if (HasFatalFailure()) return;
        }
        ++count;
      }
    }
  std::printf(
      "%d progressive pictures, %lld samples, %lld differ; largest difference grey %d, "
      "colour %d\n",
      count, stats.samples, stats.differing, stats.max_grey, stats.max_colour);
}

// Quality 5 without the baseline clamp gives quantisation entries above 255: 16-bit tables, and
// libjpeg marks such a frame extended sequential (SOF1).
TEST(JpegDifferential, ExtendedSequentialWithSixteenBitTablesAgreesWithLibjpeg) {
  diff_stats stats;
  int count = 0;
  for (const sampling &s : {samplings[0], samplings[4], samplings[2]})
    for (bool prog : {false, true}) {
      jpeg_reference::encode_options o;
      std::memcpy(o.h, s.h, sizeof o.h);
      std::memcpy(o.v, s.v, sizeof o.v);
      o.quality = 3;
      o.wide_quant = true;
      o.progressive = prog;
      bytes pixels = png_builder::photo_pixels(45, 37, s.channels, 11 + count);
      bytes file = jpeg_reference::encode(pixels, 45, 37, s.channels, o);
      ASSERT_FALSE(file.empty());
      // The frame marker and a DQT with 16-bit entries, as the test means them.
      bool dqt16 = false;
      int frame = 0;
      for (size_t i = 2; i + 4 < file.size() && !frame; i += 2 + (file[i + 2] << 8 | file[i + 3])) {
        if (file[i + 1] == 0xdb && (file[i + 4] >> 4) == 1) dqt16 = true;
        if (file[i + 1] >= 0xc0 && file[i + 1] <= 0xc2) frame = file[i + 1];
      }
      EXPECT_TRUE(dqt16) << s.name;
      EXPECT_EQ(frame, prog ? 0xc2 : 0xc1) << s.name;
      for (int req = 0; req <= 4; ++req) {
        compare(std::string("wide_quant_") + s.name, file, s.channels, req, &stats);
        if (HasFatalFailure()) return;
      }
      ++count;
    }
}

// The byte offsets of every SOS marker of a file.
std::vector<size_t> scan_offsets(const bytes &file) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xff && file[i + 1] == 0xda) at.push_back(i);
  return at;
}

// A progressive file cut short anywhere after its first scan began decodes with what its scans
// gave, as libjpeg's does: cut before a scan's marker, inside its header and inside its data.
TEST(JpegDifferential, TruncatedProgressiveFilesAgreeWithLibjpeg) {
  diff_stats stats;
  int count = 0;
  for (const sampling &s : {samplings[0], samplings[4], samplings[2], samplings[11]})
    for (int restart : {0, 2}) {
      jpeg_reference::encode_options o;
      std::memcpy(o.h, s.h, sizeof o.h);
      std::memcpy(o.v, s.v, sizeof o.v);
      o.progressive = true;
      o.restart_mcus = restart;
      o.quality = 85;
      bytes pixels = png_builder::photo_pixels(61, 45, s.channels, 40 + count);
      bytes whole = jpeg_reference::encode(pixels, 61, 45, s.channels, o);
      std::vector<size_t> at = scan_offsets(whole);
      ASSERT_GE(at.size(), 6u);
      at.push_back(whole.size() - 2);  // before EOI
      for (size_t k = 0; k < at.size(); ++k) {
        std::vector<size_t> cuts;
        if (k > 0) cuts.push_back(at[k]);
        if (k + 1 < at.size()) cuts.push_back(at[k] + 5);  // inside the scan header
        // Inside a scan's data, clear of its restart markers: a cut just before a marker leaves
        // libjpeg to decode the next restart interval's first MCU from no data (zero bits), where
        // we keep what the earlier scans gave.
        if (k + 1 < at.size()) {
          size_t mid = at[k] + (at[k + 1] - at[k]) * 2 / 3;
          while (mid + 1 < at[k + 1] &&
                 (whole[mid] == 0xff || whole[mid - 1] == 0xff || whole[mid - 2] == 0xff))
            ++mid;
          cuts.push_back(mid);
        }
        for (size_t cut : cuts) {
          bytes file(whole.begin(), whole.begin() + (long)cut);
          std::string name = std::string(s.name) + "_rst" + std::to_string(restart) + "_cut" +
                             std::to_string(cut) + "_of" + std::to_string(whole.size());
          // libjpeg's own end of the image, read as the rest of a scan header, fails it;
          // our decode of such a cut is only held to staying inside its buffers.
          if (!jpeg_reference::decode(file, true).ok) {
            int w, h, n;
            std::free(veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0));
            continue;
          }
          for (int req : {0, 1, 3}) {
            compare(name, file, s.channels, req, &stats);
            if (HasFatalFailure()) return;
          }
        }
      }
      ++count;
    }
  std::printf("truncated: largest difference grey %d, colour %d\n", stats.max_grey,
              stats.max_colour);
}

// Files that libjpeg reads (with warnings) and we refuse on purpose, each with our reason.
struct known_refusal {
  const char *file;    // name within the corpus folder
  const char *reason;  // ours
  const char *why;
};
const known_refusal known_refusals[] = {
    {"pil_sample_cmyk.jpg", "4-component jpeg", "CMYK: we read one or three components"},
    {"hopper_bad_exif.jpg", "junk after scan data",
     "bytes between a scan's last block and the next marker; libjpeg skips them with a warning"},
    {"jpeg_ff00_header.jpg", "unknown marker",
     "0xFF 0x00 between two segments; libjpeg skips it with a warning"},
    {"ultrahdr.jpg", "expected marker",
     "a sequential file ending right after its scan header: only progressive files are read "
     "up to where they were cut"},
    {"oss-fuzz-36829.jpeg", "unknown marker", "stray bytes between segments (a fuzzer's file)"},
    // Decoded, but not compared: 4 x 4 pixels at 4:2:0 leave chroma rows of 2 samples, which
    // libjpeg widens by repeating where we filter (generated files of that shape are left out
    // for the same reason).
    {"app13.jpg", "", "chroma rows of 2 samples"},
};

// Real files from public test suites, beside the repository (skipped when absent): every file
// libjpeg decodes, we decode within the bound, unless we refuse it on purpose (the table above).
TEST(JpegDifferential, RealWorldFilesAgreeWithLibjpeg) {
  namespace fs = std::filesystem;
  fs::path root = REALWORLD_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << root << " is absent";
  diff_stats stats;
  int checked = 0, refused = 0;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (!e.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = e.path().lexically_relative(root).string();
    jpeg_reference::decoded want = jpeg_reference::decode(file, false);
    int w, h, n;
    unsigned char *got = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
    std::string reason = got ? "" : veki_last_failure();
    std::free(got);
    const known_refusal *known = nullptr;
    for (const known_refusal &k : known_refusals)
      if (e.path().filename() == k.file) known = &k;
    if (known) {
      EXPECT_EQ(reason, known->reason) << name << " (" << known->why << ")";
      ++refused;
      continue;
    }
    if (!want.ok) {
      std::printf("%s: libjpeg refuses it (%s); ours: %s\n", name.c_str(), want.error.c_str(),
                  got ? "decoded" : reason.c_str());
      continue;
    }
    for (int req : {0, 1}) {
      compare(name, file, n, req, &stats);
      if (HasFatalFailure()) return;
    }
    ++checked;
  }
  std::printf("%d real files agree (largest difference grey %d, colour %d), %d known refusals\n",
              checked, stats.max_grey, stats.max_colour, refused);
}
