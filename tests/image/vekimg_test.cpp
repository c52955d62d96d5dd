// The vekimg tool as scripts use it: its output, its files and its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/kit/jpeg_builder.h"
#include "tests/kit/png_builder.h"
#include "tests/image/vekimg_runner.h"
#include "tests/image/temp_dir.h"

namespace {

using png_builder::bytes;

using vekimg_runner::run_result;
using vekimg_runner::run_vekimg;
using vekimg_runner::slurp;

// Calling this twice with one name overwrites the first file, so pictures that must exist together
// need different names.
std::string write_png(const std::string &name, const png_builder::image &im) {
  return test_files::write_temp(name, png_builder::encode(im));
}

// Colour type 4 in PNG is grey with alpha, so the twelve bytes are six grey, alpha pairs. The
// greys rise by 51 from 0 to 255 and the alphas differ from them, so swapped or dropped channels
// show up in the tests below.
png_builder::image grey_alpha_3x2() {
  png_builder::image im;
  im.w = 3;
  im.h = 2;
  im.colour = 4;
  im.pixels = {0, 255, 51, 128, 102, 0, 153, 255, 204, 10, 255, 20};
  return im;
}

// The three numbers are width, height and components per pixel: 3 by 2 with grey and alpha.
TEST(Vekimg, InfoPrintsSizeAndCount) {
  std::string path = write_png("vekimg_info.png", grey_alpha_3x2());
  run_result r = run_vekimg("info " + path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "3 2 2\n");
  EXPECT_EQ(r.err, "");
}

TEST(Vekimg, DecodeWritesPam) {
  std::string path = write_png("vekimg_decode.png", grey_alpha_3x2());
  std::string pam = test_files::temp_dir() + "/vekimg_out.pam";
  struct pam_case {
    const char *option;
    int depth;
    const char *tupltype;
  };
  // With no option the file's own count of 2 is kept, so the first and third cases expect the same
  // output.
  const pam_case cases[] = {
      {"", 2, "GRAYSCALE_ALPHA"}, {"-c 1", 1, "GRAYSCALE"}, {"-c 2", 2, "GRAYSCALE_ALPHA"},
      {"-c 3", 3, "RGB"},         {"-c 4", 4, "RGB_ALPHA"},
  };
  for (const pam_case &c : cases) {
    run_result r = run_vekimg(std::string("decode ") + c.option + " " + path + " " + pam);
    ASSERT_EQ(r.exit_code, 0) << c.option << ": " << r.err;
    std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH " + std::to_string(c.depth) +
                         "\nMAXVAL 255\nTUPLTYPE " + c.tupltype + "\nENDHDR\n";
    // Each case writes to the same path, so the exact size check also catches bytes left over from
    // a longer earlier output.
    std::string file = slurp(pam);
    ASSERT_EQ(file.substr(0, header.size()), header) << c.option;
    // Six pixels at one byte per sample: depth 3 gives 18 bytes after the header. This has to be
    // an ASSERT, because the lines below index into those bytes.
    ASSERT_EQ(file.size(), header.size() + 6u * c.depth) << c.option;
    // First pixel: grey 0 with alpha 255.
    EXPECT_EQ((unsigned char)file[header.size()], 0) << c.option;
    if (c.depth == 4) {
      EXPECT_EQ((unsigned char)file[header.size() + 3], 255);
    }
  }
}

TEST(Vekimg, DecodeFloatWritesRawLittleEndian) {
  std::string path = write_png("vekimg_float.png", grey_alpha_3x2());
  std::string raw = test_files::temp_dir() + "/vekimg_out.raw";
  run_result r = run_vekimg("decode --float -c 2 " + path + " " + raw);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string file = slurp(raw);
  // There is no header: 3 x 2 pixels of 2 components at 4 bytes each make 48 bytes.
  ASSERT_EQ(file.size(), 3u * 2 * 2 * 4);
  // Builds the i-th float from its bytes, lowest first, so the check does not depend on the byte
  // order of the host. Value 3 starts at byte 12.
  auto value = [&](size_t i) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= (uint32_t)(unsigned char)file[i * 4 + k] << (8 * k);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  // Values alternate grey and alpha: 0 and 1 are the first pixel, 3 is the alpha of the second,
  // stored as 128.
  EXPECT_FLOAT_EQ(value(0), 0.0f);
  EXPECT_FLOAT_EQ(value(1), 1.0f);
  EXPECT_FLOAT_EQ(value(3), 128.0f / 255.0f);  // alpha stays linear
}

TEST(Vekimg, DecodeSixteenWritesSixteenBitPam) {
  // A 16-bit file keeps every bit; an 8-bit one is widened. Samples high byte first.
  png_builder::image deep;
  deep.w = 2;
  deep.h = 1;
  deep.colour = 0;
  deep.depth = 16;
  // Two samples, 0x1234 and 0xfffe, whose low bytes differ from their high bytes, so a detour
  // through 8 bits would change them.
  deep.pixels = {0x12, 0x34, 0xff, 0xfe};
  struct sixteen_case {
    std::string path, option;
    int depth;
    std::string tupltype;
    bytes samples;
  };
  // Widening repeats the byte: grey 51 is 0x33 and becomes 0x3333. An alpha added to a grey file
  // is opaque, 0xffff.
  const sixteen_case cases[] = {
      {write_png("vekimg_deep.png", deep), "", 1, "GRAYSCALE", {0x12, 0x34, 0xff, 0xfe}},
      {write_png("vekimg_deep.png", deep),
       "-c 2",
       2,
       "GRAYSCALE_ALPHA",
       {0x12, 0x34, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff}},
      {write_png("vekimg_shallow.png", grey_alpha_3x2()),
       "-c 1",
       1,
       "GRAYSCALE",
       {0, 0, 0x33, 0x33, 0x66, 0x66, 0x99, 0x99, 0xcc, 0xcc, 0xff, 0xff}},
  };
  std::string pam = test_files::temp_dir() + "/vekimg_out16.pam";
  for (const sixteen_case &c : cases) {
    run_result r = run_vekimg("decode --16 " + c.option + " " + c.path + " " + pam);
    ASSERT_EQ(r.exit_code, 0) << c.path << " " << c.option << ": " << r.err;
    // The size is inferred from the sample bytes: 12 can only be the 3x2 picture at one component,
    // while 4 and 8 belong to the 2x1 one. A new case of another shape needs this line changed.
    const int w = c.samples.size() == 12 ? 3 : 2, h = c.samples.size() == 12 ? 2 : 1;
    std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                         "\nDEPTH " + std::to_string(c.depth) + "\nMAXVAL 65535\nTUPLTYPE " +
                         c.tupltype + "\nENDHDR\n";
    std::string file = slurp(pam);
    ASSERT_EQ(file.substr(0, header.size()), header) << c.option;
    EXPECT_EQ(bytes(file.begin() + (long)header.size(), file.end()), c.samples) << c.option;
  }
  // The two output formats exclude each other, which counts as a usage error and exits with 2.
  run_result both = run_vekimg("decode --16 --float " + cases[0].path + " " + pam);
  EXPECT_EQ(both.exit_code, 2);
}

TEST(Vekimg, FailuresNameTheFileAndReason) {
  std::string text = test_files::temp_dir() + "/vekimg_text.png";
  // The name ends in .png but the content is text, and the expected reason is about the content.
  std::ofstream(text) << "not a picture at all\n";
  struct failure_case {
    std::string args, err;
  };
  // A file that cannot be opened or decoded exits with 1, apart from the 2 of bad usage, and
  // leaves standard output empty.
  const failure_case cases[] = {
      {"info /nonexistent/x.png", "vekimg: /nonexistent/x.png: can't fopen\n"},
      {"info " + text, "vekimg: " + text + ": unknown image type\n"},
      {"decode " + text + " " + test_files::temp_dir() + "/never.pam",
       "vekimg: " + text + ": unknown image type\n"},
  };
  for (const failure_case &c : cases) {
    run_result r = run_vekimg(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

TEST(Vekimg, JpegInfoAndDecode) {
  // 10 x 6 colour, 4:2:0, every plane flat: Y 100, Cb 150, Cr 90.
  bytes b = jpeg_builder::encode(jpeg_builder::flat_colour(10, 6, 2, 2));
  std::string path = test_files::write_temp("vekimg_picture.jpg", b);
  run_result r = run_vekimg("info " + path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "10 6 3\n");
  std::string pam = test_files::temp_dir() + "/vekimg_jpeg.pam";
  r = run_vekimg("decode -c 4 " + path + " " + pam);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string header = "P7\nWIDTH 10\nHEIGHT 6\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::string file = slurp(pam);
  ASSERT_EQ(file.size(), header.size() + 10u * 6 * 4);
  EXPECT_EQ(file.substr(0, header.size()), header);
  // Red, green, blue of Y 100, Cb 150, Cr 90 in the decoder's fixed point, and opaque alpha.
  const unsigned char want[4] = {47, 120, 139, 255};
  // Every pixel is the same, so i % 4 picks the channel. Red, for example, is 100 + 1.402 * (90 -
  // 128) = 46.7, rounded to 47.
  for (size_t i = 0; i < 10u * 6 * 4; ++i)
    ASSERT_EQ((unsigned char)file[header.size() + i], want[i % 4]) << i;
}

TEST(Vekimg, BadUsageExitsTwo) {
  // In "decode -c a b" the a is taken as the count, which is not a number; 5 is a number but above
  // the largest count of 4.
  const char *cases[] = {
      "",          "info",         "info a b",    "decode a", "decode -c 5 a b", "decode -c a b",
      "decode -c", "frobnicate a", "decode a b c"};
  for (const char *args : cases) {
    run_result r = run_vekimg(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the text begins with the usage line.
    EXPECT_EQ(r.err.rfind("usage: vekimg", 0), 0u) << args << ": " << r.err;
  }
}

}  // namespace
