// BMP, TGA, PSD, PIC and HDR through every entry point: memory, callbacks, stream and path, 8-bit
// and float, queries and the HDR probe, the conversion settings, and the vekimg tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/image/raw_test_util.h"
#include "tests/image/vekimg_runner.h"
#include "tests/image/temp_dir.h"

namespace {

using raw_builder::bytes;

// One encoded file with the answers it must give. The pixels are not kept here, because the tests
// compare one way of loading with another.
struct sample {
  const char *name;
  bytes file;
  int w, h, n;  // n: the reported count
  bool hdr;
};

// The order matters: FloatPathAndSettings takes element 0 as the BMP and element 4 as the HDR
// file. The name also ends the temporary file names.
std::vector<sample> samples() {
  std::vector<sample> out;
  raw_builder::bmp_file bmp;
  bmp.width = 3;
  bmp.height = 2;
  // Rows in file order, blue first. The second row is the top of the picture, so the first red
  // loaded is 12, a number FloatPathAndSettings depends on.
  bmp.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
  out.push_back({"bmp", raw_builder::encode(bmp), 3, 2, 3, false});
  raw_builder::tga_file tga;
  tga.width = 3;
  tga.height = 2;
  tga.bits = 32;
  tga.image_type = 10;
  tga.data = raw_builder::tga_rle(raw_builder::noise(24, 4), 4);
  out.push_back({"tga", raw_builder::encode(tga), 3, 2, 4, false});
  raw_builder::psd_file psd;
  psd.width = 3;
  psd.height = 2;
  // Three planes and none for alpha, yet the expected count below is 4.
  psd.planes = {raw_builder::noise(6, 1), raw_builder::noise(6, 2), raw_builder::noise(6, 3)};
  out.push_back({"psd", raw_builder::encode(psd), 3, 2, 4, false});
  raw_builder::pic_file pic;
  pic.width = 3;
  pic.height = 2;
  pic.packets = {{8, 0, 0xE0}};
  pic.data = raw_builder::noise(18, 5);
  out.push_back({"pic", raw_builder::encode(pic), 3, 2, 3, false});
  raw_builder::hdr_file hdr;
  hdr.width = 3;
  hdr.height = 2;
  // Six plain pixels of four bytes, the last byte being the exponent. The first gives 128 * 2^(129
  // - 136) = 1.0, then 0.5 and 0.25.
  hdr.data = {128, 64, 32, 129, 1,   2, 3,   140, 0, 0, 0, 0,
              9,   9,  9,  120, 200, 0, 100, 128, 3, 3, 3, 3};
  out.push_back({"hdr", raw_builder::encode(hdr), 3, 2, 3, true});
  return out;
}

template <typename T>
std::vector<T> take(T *p, size_t count) {
  // Copies count components and frees the decoder's block. Null gives an empty vector, so a failed
  // load shows up as a mismatch. The count must not exceed what the decoder returned.
  std::vector<T> v;
  if (p) v.assign(p, p + count);
  veki_free_pixels(p);
  return v;
}

TEST(RawEntryPoints, EveryEntryPointDecodesAlike) {
  for (const sample &s : samples()) {
    std::string path = test_files::write_temp(std::string("entry.") + s.name, s.file);
    for (int req = 0; req <= 4; ++req) {
      // Request 0 keeps the file's own count: the TGA sample gives 3 * 2 * 4 = 24 components for
      // 0, but 6 for request 1.
      size_t count = (size_t)s.w * s.h * (req ? req : s.n);
      int w, h, n;
      // The load from memory is the reference that the callback, stream and path loads below must
      // equal.
      raw_test::loaded want = raw_test::load(s.file, req);
      ASSERT_TRUE(want.ok) << s.name << ": " << want.failure;
      EXPECT_EQ(want.w, s.w);
      EXPECT_EQ(want.h, s.h);
      EXPECT_EQ(want.n, s.n) << s.name;
      raw_test::vector_source src{s.file};
      EXPECT_EQ(take(veki_load_io(&raw_test::vector_io, &src, &w, &h, &n, req), count), want.px)
          << s.name << " io " << req;
      // n stays the file's count whatever was requested: the BMP still reports 3 when 1 component
      // is asked for.
      EXPECT_EQ(n, s.n);
      FILE *f = std::fopen(path.c_str(), "rb");
      EXPECT_EQ(take(veki_load_stream(f, &w, &h, &n, req), count), want.px)
          << s.name << " stream " << req;
      std::fclose(f);
      EXPECT_EQ(take(veki_load_path(path.c_str(), &w, &h, &n, req), count), want.px)
          << s.name << " path " << req;

      raw_test::loaded_float fw = raw_test::load_float(s.file, req);
      ASSERT_TRUE(fw.ok) << s.name << ": " << fw.failure;
      EXPECT_EQ(fw.n, s.n);
      // The load above has used up this source, so it goes back to the first byte before it is
      // read again.
      src.at = 0;
      EXPECT_EQ(take(veki_load_float_io(&raw_test::vector_io, &src, &w, &h, &n, req), count), fw.px)
          << s.name << " float io " << req;
      f = std::fopen(path.c_str(), "rb");
      EXPECT_EQ(take(veki_load_float_stream(f, &w, &h, &n, req), count), fw.px)
          << s.name << " float stream " << req;
      std::fclose(f);
      EXPECT_EQ(take(veki_load_float_path(path.c_str(), &w, &h, &n, req), count), fw.px)
          << s.name << " float path " << req;
    }
    // Queries: the same answer from every source, and a stream keeps its position.
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(veki_query_buffer(s.file.data(), (int)s.file.size(), &w, &h, &n), 1) << s.name;
    EXPECT_EQ(w, s.w);
    EXPECT_EQ(h, s.h);
    EXPECT_EQ(n, s.n) << s.name;
    raw_test::vector_source src{s.file};
    // Cleared before the next query, so that numbers left by the previous one cannot pass for an
    // answer.
    w = h = n = 0;
    EXPECT_EQ(veki_query_io(&raw_test::vector_io, &src, &w, &h, &n), 1);
    // Packs the three small numbers into one: 3 wide, 2 high, 3 components is 323.
    EXPECT_EQ(w * 100 + h * 10 + n, s.w * 100 + s.h * 10 + s.n) << s.name;
    w = h = n = 0;
    EXPECT_EQ(veki_query_path(path.c_str(), &w, &h, &n), 1);
    EXPECT_EQ(w * 100 + h * 10 + n, s.w * 100 + s.h * 10 + s.n) << s.name;
    // Five bytes ahead of the file make its start differ from the start of the stream. The query
    // has to read from the current position and put the stream back there.
    bytes shifted(5, 0);
    shifted.insert(shifted.end(), s.file.begin(), s.file.end());
    std::string shifted_path = test_files::write_temp(std::string("shifted.") + s.name, shifted);
    FILE *f = std::fopen(shifted_path.c_str(), "rb");
    std::fseek(f, 5, SEEK_SET);
    EXPECT_EQ(veki_query_stream(f, &w, &h, &n), 1) << s.name;
    EXPECT_EQ(std::ftell(f), 5) << s.name;
    std::fclose(f);
    // The HDR probe answers for HDR files only, from every source.
    EXPECT_EQ(veki_probe_hdr_buffer(s.file.data(), (int)s.file.size()), s.hdr) << s.name;
    src.at = 0;
    EXPECT_EQ(veki_probe_hdr_io(&raw_test::vector_io, &src), s.hdr) << s.name;
    EXPECT_EQ(veki_probe_hdr_path(path.c_str()), s.hdr) << s.name;
    std::remove(path.c_str());
    std::remove(shifted_path.c_str());
  }
}

// The float path: HDR straight from its floats, the others through the byte-to-float conversion;
// the 8-bit path of HDR through float_to_bytes; every setting applied.
TEST(RawEntryPoints, FloatPathAndSettings) {
  // Kept in a named vector because bmp and hdr are references into it.
  std::vector<sample> all = samples();
  const sample &bmp = all[0];
  const sample &hdr = all[4];
  raw_test::loaded b = raw_test::load(bmp.file, 4);
  raw_test::loaded_float f = raw_test::load_float(bmp.file, 4);
  ASSERT_TRUE(f.ok) << f.failure;
  for (size_t i = 0; i < b.px.size(); ++i) {
    // Every fourth component is alpha and stays linear. Colour is raised to 2.2: a byte of 12
    // becomes (12 / 255)^2.2, about 0.0012.
    float want = i % 4 == 3 ? b.px[i] / 255.0f : (float)std::pow(b.px[i] / 255.0f, 2.2);
    EXPECT_FLOAT_EQ(f.px[i], want) << i;
  }
  veki_set_byte_to_float_gamma(1.0f);
  veki_set_byte_to_float_scale(2.0f);
  f = raw_test::load_float(bmp.file, 3);
  // The settings outlast a load, so the initial values come back before the result is checked and
  // later loads start from them again.
  veki_set_byte_to_float_gamma(2.2f);
  veki_set_byte_to_float_scale(1.0f);
  EXPECT_FLOAT_EQ(f.px[0], 2.0f * 12 / 255);

  f = raw_test::load_float(hdr.file, 3);
  ASSERT_TRUE(f.ok) << f.failure;
  // 128 * 2^-7 is exactly 1, so plain equality is enough here.
  EXPECT_EQ(f.px[0], 1.0f);
  EXPECT_EQ(f.px[1], 0.5f);
  b = raw_test::load(hdr.file, 3);
  EXPECT_EQ(b.px[1], 186);  // 0.5 with gamma 2.2
  veki_set_float_to_byte_gamma(1.0f);
  b = raw_test::load(hdr.file, 3);
  // 0.5 * 255 is 127.5, so the expected 128 needs rounding, not cutting.
  EXPECT_EQ(b.px[1], 128);  // 0.5 linear
  // Gamma is still 1 from above, so the scale acts alone. It divides, where the byte-to-float
  // scale multiplies: 255 / 4 = 63.75, rounded to 64.
  veki_set_float_to_byte_scale(4.0f);
  b = raw_test::load(hdr.file, 3);
  EXPECT_EQ(b.px[0], 64);  // 1.0 / 4
  veki_set_float_to_byte_gamma(2.2f);
  veki_set_float_to_byte_scale(1.0f);
  // The byte-to-float settings do not touch HDR floats.
  veki_set_byte_to_float_gamma(1.0f);
  f = raw_test::load_float(hdr.file, 3);
  veki_set_byte_to_float_gamma(2.2f);
  EXPECT_EQ(f.px[1], 0.5f);

  // A float load keeps HDR's own failure reason, and replaces the others'.
  raw_builder::hdr_file plus_y;
  plus_y.resolution = "+Y 1 +X 1";
  EXPECT_EQ(raw_test::load_float(raw_builder::encode(plus_y), 0).failure,
            "unsupported data layout");
  raw_builder::bmp_file deep;
  deep.bpp = 64;
  EXPECT_EQ(raw_test::load(raw_builder::encode(deep), 0).failure, "bad bpp");
  EXPECT_EQ(raw_test::load_float(raw_builder::encode(deep), 0).failure, "unknown image type");
}

int never_at_end(void *) { return 0; }

// A caller whose eof never reports the end (a source that cannot tell), and a corrupt offset that
// ends the input while eof still says there is more: every decode and query still stops where the
// bytes stop instead of waiting for an end that never comes.
TEST(RawEntryPoints, EofThatNeverSaysEnd) {
  raw_builder::hdr_file cut_header;
  cut_header.header = {"#?RADIANCE", "FORMAT=32-bit_rle_rgbe"};
  bytes hdr_no_newline = raw_builder::encode(cut_header);
  hdr_no_newline.resize(20);  // inside the format line, no line feed follows
  raw_builder::hdr_file zeros;
  zeros.width = 8;
  zeros.data = {2, 2, 0, 8, 0, 0, 0};  // counts of 0, then the data ends
  raw_builder::pic_file pic_zero_runs;
  pic_zero_runs.width = 4;
  pic_zero_runs.packets = {{8, 1, 0xE0}};
  pic_zero_runs.data = {0, 1, 2, 3};
  raw_builder::bmp_file bmp_negative_skip;
  bmp_negative_skip.width = 2;
  bmp_negative_skip.rows = {{1, 2, 3, 4, 5, 6}};
  bmp_negative_skip.offset_adjust = -30;
  const bytes files[] = {hdr_no_newline, raw_builder::encode(zeros),
                         raw_builder::encode(pic_zero_runs),
                         raw_builder::encode(bmp_negative_skip)};
  const veki_io io = {raw_test::vs_read, raw_test::vs_skip, never_at_end};
  // The results are not compared, since some of these files may decode and others fail. What
  // counts is that every call returns.
  for (const bytes &file : files) {
    int w, h, n;
    raw_test::vector_source src{file};
    veki_free_pixels(veki_load_io(&io, &src, &w, &h, &n, 0));
    src.at = 0;
    veki_free_pixels(veki_load_float_io(&io, &src, &w, &h, &n, 0));
    src.at = 0;
    veki_query_io(&io, &src, &w, &h, &n);
  }
  raw_test::vector_source src{hdr_no_newline};
  int w, h, n;
  EXPECT_EQ(veki_load_float_io(&io, &src, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "unsupported format");
  // Assigning a new source also starts again at the first byte.
  src = raw_test::vector_source{raw_builder::encode(pic_zero_runs)};
  EXPECT_EQ(veki_load_io(&io, &src, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "bad file");
}

using vekimg_runner::run_result;
using vekimg_runner::run_vekimg;
using vekimg_runner::slurp;

TEST(RawEntryPoints, VekimgReadsEveryFormat) {
  for (const sample &s : samples()) {
    std::string path = test_files::write_temp(std::string("vekimg.") + s.name, s.file);
    run_result r = run_vekimg("info " + path);
    EXPECT_EQ(r.exit_code, 0) << s.name << ": " << r.err;
    EXPECT_EQ(r.out,
              std::to_string(s.w) + " " + std::to_string(s.h) + " " + std::to_string(s.n) + "\n")
        << s.name;
    std::string raw = test_files::temp_dir() + "/raw_vekimg.raw";
    r = run_vekimg("decode --float -c 4 " + path + " " + raw);
    EXPECT_EQ(r.exit_code, 0) << s.name << ": " << r.err;
    // Four components of four bytes each: 3 * 2 * 4 * 4 = 96 bytes for every sample.
    EXPECT_EQ(slurp(raw).size(), (size_t)s.w * s.h * 4 * 4) << s.name;
    std::remove(path.c_str());
  }
  raw_builder::bmp_file rle;
  rle.bpp = 4;  // RLE8 needs 8 bits per pixel
  rle.compression = 1;
  std::string path = test_files::write_temp("vekimg_rle.bmp", raw_builder::encode(rle));
  run_result r = run_vekimg("info " + path);
  EXPECT_EQ(r.exit_code, 1);
  // The tool passes on the library's failure text on its error output, after its own name and the
  // path.
  EXPECT_EQ(r.err, "vekimg: " + path + ": BMP RLE\n");
  std::remove(path.c_str());
}

}  // namespace
