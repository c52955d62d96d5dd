// vek_gl against a real OpenGL driver: every texture is read back from GL after the upload.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl_context.h"
#include "png_write.h"
#include "tests/kit/gif_builder.h"
#include "tests/kit/jpeg_builder.h"
#include "vek_gl/vek_gl.h"
#include "vek_image/vek_image.h"

#ifndef GL_CLAMP_TO_EDGE
// Some gl.h headers stop at OpenGL 1.1 and lack this name, so it is supplied here under a guard; a
// header that already has it keeps its own definition.
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
// Both S3TC names hang on the one guard, because headers that carry the extension define them
// together. The S3TC tests compare these values with the internal format the driver reports for a
// texture.
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace {

// One window and context serve the whole program. Whoever comes first, the Gl fixture or a plain
// S3tc test, opens them, and the struct has no destructor, so they stay current until the process
// ends.
TestGlContext gl;

// Tests built on this fixture share the global context and its GL state: bindings, pixel store
// settings and texture names carry over from one test to the next, so a test that depends on such
// a setting has to set it first.
class Gl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gl.context || gl.open()); }
};

struct Level {
  int w, h;
  GLint internal;
};

// Leaves tex bound, which read_rgba relies on. The result starts zeroed, and a level that was not
// specified reports width 0, so the tests use a width of 0 to prove that a mipmap level is absent.
Level level_of(unsigned tex, int level) {
  glBindTexture(GL_TEXTURE_2D, tex);
  Level l{};
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &l.w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &l.h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &l.internal);
  return l;
}

GLint param_of(unsigned tex, GLenum name) {
  glBindTexture(GL_TEXTURE_2D, tex);
  GLint v = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
  return v;
}

// GL converts whatever the texture stores to four bytes a pixel: an RGB texture reads back with
// alpha 255, and a GL_ALPHA texture has its values in the fourth byte. The size comes from the
// driver, so a rescaled texture gives a vector of its new size, and an absent level gives an empty
// one.
std::vector<unsigned char> read_rgba(unsigned tex, int level = 0) {
  Level l = level_of(tex, level);
  std::vector<unsigned char> out((size_t)l.w * l.h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// Byte i is i * 7 + i / 5 + seed, cut to 8 bits: with seed 0, byte 10 is 70 + 2 = 72. The i / 5
// term keeps the sequence from simply repeating after 256 bytes, so shifted or swapped rows show
// up in a comparison.
std::vector<unsigned char> pattern(int w, int h, int chan, int seed = 0) {
  std::vector<unsigned char> p((size_t)w * h * chan);
  for (size_t i = 0; i < p.size(); i++) p[i] = (unsigned char)(i * 7 + i / 5 + seed);
  // Starts at the first alpha byte, index 3, and steps a pixel at a time, giving values from 200
  // to 249 (index 3 gives 203). The channel test sits in the loop condition, so other counts skip
  // the loop. The seed does not reach these bytes.
  for (size_t i = (size_t)chan - 1; chan == 4 && i < p.size(); i += 4)
    p[i] =
        (unsigned char)(200 + i % 50);  // keep alpha away from 0 so nothing is premultiplied away
  return p;
}

TEST_F(Gl, NearestOn128Rgba) {
  auto px = pattern(128, 128, 4);
  unsigned tex = vekgl_TexImage2D(0, 128, 128, px.data(), "n");
  ASSERT_NE(tex, 0u);
  Level l = level_of(tex, 0);
  EXPECT_EQ(l.w, 128);
  EXPECT_EQ(l.h, 128);
  EXPECT_EQ(l.internal, GL_RGBA);
  EXPECT_EQ(level_of(tex, 1).w, 0) << "no mipmap levels were asked for";
  EXPECT_EQ(param_of(tex, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(param_of(tex, GL_TEXTURE_WRAP_T), GL_REPEAT);
  EXPECT_EQ(param_of(tex, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(param_of(tex, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  // An exact match is possible because 128 is a power of two: nothing is rescaled, and RGBA bytes
  // go in and come out without a format conversion.
  EXPECT_EQ(read_rgba(tex), px);
}

TEST_F(Gl, NonPowerOfTwoIsRescaledWithMipmaps) {
  auto px = pattern(100, 60, 4);
  auto copy = px;
  unsigned tex = vekgl_TexImage2D(0, 100, 60, px.data(), "n");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  Level l = level_of(tex, 0);
  // A power of two has a single bit set, so ANDing it with itself minus one clears it: 128 & 127
  // is 0, while 100 & 99 is 96. The test leaves open which power of two is chosen.
  EXPECT_EQ(l.w & (l.w - 1), 0) << "width " << l.w;
  EXPECT_EQ(l.h & (l.h - 1), 0) << "height " << l.h;
  EXPECT_GT(level_of(tex, 1).w, 0) << "GLU builds the mipmap chain";
  EXPECT_EQ(param_of(tex, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(px, copy) << "read-only pixels must stay as they were";
}

TEST_F(Gl, NonPowerOfTwoAllowedKeepsOneLevel) {
  auto px = pattern(100, 60, 4);
  // The same 100 x 60 picture with NP2 added must keep its size and stay at one level, so here the
  // pixels can be compared byte for byte, unlike in the rescaling test.
  unsigned tex = vekgl_TexImage2D(0, 100, 60, px.data(), "nNP2");
  ASSERT_NE(tex, 0u);
  Level l = level_of(tex, 0);
  EXPECT_EQ(l.w, 100);
  EXPECT_EQ(l.h, 60);
  EXPECT_EQ(level_of(tex, 1).w, 0);
  EXPECT_EQ(read_rgba(tex), px);
}

TEST_F(Gl, PaddingGrowsWithTransparentBlackAndLeavesCallerArray) {
  auto px = pattern(100, 60, 4);
  auto copy = px;
  unsigned tex = vekgl_TexImage2D(0, 100, 60, px.data(), "P");
  ASSERT_NE(tex, 0u);
  Level l = level_of(tex, 0);
  ASSERT_EQ(l.w, 128);
  ASSERT_EQ(l.h, 64);
  EXPECT_EQ(px, copy);
  auto got = read_rgba(tex);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++)
      for (int k = 0; k < 4; k++) {
        // The picture stays in the first 100 columns and 60 rows. The two indices differ in
        // stride: a source row is 400 bytes and a padded one 512, so pixel (0, 1) moves from byte
        // 400 to byte 512. Everything outside is 0, alpha included.
        unsigned char want = (x < 100 && y < 60) ? px[((size_t)y * 100 + x) * 4 + k] : 0;
        ASSERT_EQ(got[((size_t)y * 128 + x) * 4 + k], want) << "x " << x << " y " << y;
      }
}

TEST_F(Gl, PaddingAnOwnedArrayFreesIt) {
  // Under the leak checker this fails if either the caller's block or the grown one is kept.
  auto *px = static_cast<unsigned char *>(std::malloc(3 * 5 * 4));
  std::memset(px, 0x80, 3 * 5 * 4);
  // The "!" hands the malloc block over, so the test must not free px afterwards. Each side grows
  // to the next power of two on its own: 3 becomes 4 and 5 becomes 8.
  unsigned tex = vekgl_TexImage2D(0, 3, 5, px, "P!");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).w, 4);
  EXPECT_EQ(level_of(tex, 0).h, 8);
}

// One option string and the four texture parameters it must lead to, read back from the driver
// with param_of.
struct ParamCase {
  const char *options;
  GLint wrap_s, wrap_t, min_filter, mag_filter;
};

TEST_F(Gl, WrapAndFilterTokens) {
  // A single wrap letter sets both axes. With two, the first is S and the second T, and a further
  // one replaces T: "wcC" ends as repeat and clamp. The mipmap rows show that "n" or "b" after "m"
  // changes the minifying filter while magnification stays linear.
  static const ParamCase cases[] = {
      {"", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR},
      {"wc", GL_REPEAT, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR},
      {"c", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR},
      {"C", GL_CLAMP, GL_CLAMP, GL_LINEAR, GL_LINEAR},
      {"cw", GL_CLAMP_TO_EDGE, GL_REPEAT, GL_LINEAR, GL_LINEAR},
      {"wcC", GL_REPEAT, GL_CLAMP, GL_LINEAR, GL_LINEAR},
      {"n", GL_REPEAT, GL_REPEAT, GL_NEAREST, GL_NEAREST},
      {"b", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR},
      {"t", GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
      {"m", GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
      {"mn", GL_REPEAT, GL_REPEAT, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR},
      {"mb", GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
      {"m t", GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
      {"n-c p", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST},
  };
  auto px = pattern(8, 8, 4);
  for (const ParamCase &c : cases) {
    SCOPED_TRACE(std::string("options \"") + c.options + "\"");
    unsigned tex = vekgl_TexImage2D(0, 8, 8, px.data(), c.options);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(param_of(tex, GL_TEXTURE_WRAP_S), c.wrap_s);
    EXPECT_EQ(param_of(tex, GL_TEXTURE_WRAP_T), c.wrap_t);
    EXPECT_EQ(param_of(tex, GL_TEXTURE_MIN_FILTER), c.min_filter);
    EXPECT_EQ(param_of(tex, GL_TEXTURE_MAG_FILTER), c.mag_filter);
  }
}

// A channel count of 0 leaves the choice of format to the option letters; any other count in the
// table takes part in the choice and can override them.
struct FormatCase {
  const char *options;
  int chan;
  GLint internal;
};

TEST_F(Gl, FormatCompletion) {
  // Lower-case letters or digits name the source and upper-case ones the texture: "4L" reads four
  // components and stores luminance. When just one side is given the other follows from it, so
  // "la" and "LA" both end as luminance with alpha.
  static const FormatCase cases[] = {
      {"", 0, GL_RGBA},
      {"3", 0, GL_RGB},
      {"rgb", 0, GL_RGB},
      {"la", 0, GL_LUMINANCE_ALPHA},
      {"l", 0, GL_LUMINANCE},
      {"a", 0, GL_ALPHA},
      {"r", 0, GL_INTENSITY},
      {"RGB", 0, GL_RGB},
      {"LA", 0, GL_LUMINANCE_ALPHA},
      {"I", 0, GL_INTENSITY},
      {"rgba", 3, GL_RGB},  // the component count wins over the source letters
      {"3", 4, GL_RGBA},
      {"", 1, GL_LUMINANCE},
      {"", 2, GL_LUMINANCE_ALPHA},
      {"4L", 0, GL_LUMINANCE},
  };
  // 4 x 4 with four channels is 64 bytes, the largest layout in the table, so the same buffer is
  // long enough for the rows that read one, two or three bytes a pixel.
  auto px = pattern(4, 4, 4);
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(std::string("options \"") + c.options + "\" chan " + std::to_string(c.chan));
    unsigned tex = vekgl_TexImage2D_Extra(0, 4, 4, px.data(), c.chan, c.options, 1);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(level_of(tex, 0).internal, c.internal);
  }
}

TEST_F(Gl, ComponentCountDecidesTheLayout) {
  // 3 components with "rgba": the rows are read as RGB, 3 bytes a pixel.
  auto px = pattern(4, 2, 3);
  unsigned tex = vekgl_TexImage2D_Extra(0, 4, 2, px.data(), 3, "rgba", 1);
  ASSERT_NE(tex, 0u);
  auto got = read_rgba(tex);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(got[4 * i + 0], px[3 * i + 0]);
    EXPECT_EQ(got[4 * i + 1], px[3 * i + 1]);
    EXPECT_EQ(got[4 * i + 2], px[3 * i + 2]);
    // The source has no alpha, so the read-back must fill in 255. Had the rows been read as RGBA,
    // this byte would hold pattern data and the colours would drift by one byte a pixel.
    EXPECT_EQ(got[4 * i + 3], 255);
  }
}

TEST_F(Gl, OddRowLengthsAreTightlyPacked) {
  // 3 x 3 RGB rows are 9 bytes: a 4-byte unpack alignment would skew every row after the first.
  auto px = pattern(3, 3, 3);
  GLint before = 0;
  // Sets a known value before the upload, so the check further down proves that the upload put it
  // back and does not depend on what an earlier test left behind.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  unsigned tex = vekgl_TexImage2D(0, 3, 3, px.data(), "3nNP2");
  ASSERT_NE(tex, 0u);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &before);
  EXPECT_EQ(before, 4) << "the caller's unpack alignment is restored";
  auto got = read_rgba(tex);
  for (int i = 0; i < 9; i++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(got[4 * i + k], px[3 * i + k]) << "pixel " << i;
}

TEST_F(Gl, AlphaFromRgbRewritesAWritableArray) {
  std::vector<unsigned char> px = {10, 20, 30, 255, 255, 255, 0, 0, 0, 1, 2, 3};
  unsigned tex = vekgl_TexImage2D_Extra(0, 2, 2, px.data(), 3, "A", 0);
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).internal, GL_ALPHA);
  // Alpha is (red + 2 * green + blue) >> 2. The first pixel gives 80 >> 2 = 20 and the last 8 >> 2
  // = 2; white gives 1020 >> 2 = 255, so full brightness survives the division.
  const unsigned char want[4] = {(10 + 40 + 30) >> 2, 255, 0, (1 + 4 + 3) >> 2};
  // The final argument 0 marks the array as writable, and the result is packed into its front: the
  // first 4 of the 12 bytes now hold one alpha each. A caller cannot use the array as RGB after
  // such a call.
  for (int i = 0; i < 4; i++) EXPECT_EQ(px[i], want[i]) << "packed alpha byte " << i;
  auto got = read_rgba(tex);
  for (int i = 0; i < 4; i++) EXPECT_EQ(got[4 * i + 3], want[i]);
}

TEST_F(Gl, AlphaFromReadOnlyRgbLeavesTheArray) {
  std::vector<unsigned char> px = {10, 20, 30, 255, 255, 255, 0, 0, 0, 1, 2, 3};
  auto copy = px;
  // The same call as in the previous test but with the read-only flag 1: the texture must still be
  // GL_ALPHA, so the conversion has to work on other memory than px.
  unsigned tex = vekgl_TexImage2D_Extra(0, 2, 2, px.data(), 3, "A", 1);
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).internal, GL_ALPHA);
  EXPECT_EQ(px, copy);
}

// mkdtemp replaces the X characters in tmpl with a unique suffix, so runs side by side do not
// overwrite each other's files. It returns a pointer into the local array; the return copies it
// into a string before the array goes away. If it fails, plain /tmp is used.
std::string temp_dir() {
  char tmpl[] = "/tmp/vekgl_testXXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

TEST_F(Gl, LoadTextureAlphaFromRgbFile) {
  std::vector<uint8_t> rgb;
  // All three channels change from pixel to pixel without wrapping. The last pixel is 240, 120,
  // 45, whose alpha must be (240 + 240 + 45) >> 2 = 131.
  for (int i = 0; i < 4 * 4; i++) {
    rgb.push_back((uint8_t)(i * 16));
    rgb.push_back((uint8_t)(255 - i * 9));
    rgb.push_back((uint8_t)(i * 3));
  }
  std::string path = temp_dir() + "/rgb.png";
  ASSERT_TRUE(write_file(path, png_encode(4, 4, 3, rgb)));
  // "A" asks for an alpha texture from a three-channel file, which takes the same weighting as the
  // array tests; "n" only sets the filter.
  unsigned tex = vekgl_LoadTexture(path.c_str(), "An");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).internal, GL_ALPHA);
  auto got = read_rgba(tex);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(got[4 * i + 3], (rgb[3 * i] + 2 * rgb[3 * i + 1] + rgb[3 * i + 2]) >> 2) << i;
  std::remove(path.c_str());
}

TEST_F(Gl, LoadTextureOfTheTitle) {
  // The path is relative, so this test and the ownership token test depend on the working
  // directory the program is started from.
  unsigned tex = vekgl_LoadTexture("data2/title.png", "n");
  ASSERT_NE(tex, 0u) << "run from the source directory";
  Level l = level_of(tex, 0);
  EXPECT_EQ(l.w, 256);
  EXPECT_EQ(l.h, 128);
  EXPECT_EQ(param_of(tex, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

TEST_F(Gl, LoadTextureOfAJpeg) {
  // 8 x 8, 4:2:0, every plane flat: Y 100, Cb 150, Cr 90, which the decoder turns into 47, 120, 139.
  std::string path = temp_dir() + "/picture.jpg";
  ASSERT_TRUE(write_file(path, jpeg_builder::encode(jpeg_builder::flat_colour(8, 8, 2, 2))));
  unsigned tex = vekgl_LoadTexture(path.c_str(), "n");
  ASSERT_NE(tex, 0u);
  Level l = level_of(tex, 0);
  EXPECT_EQ(l.w, 8);
  EXPECT_EQ(l.h, 8);
  auto got = read_rgba(tex);
  for (int i = 0; i < 64; i++) {
    // Flat planes make exact values possible, as chroma upsampling has nothing to blend. Red is
    // 100 + 1.402 * (90 - 128), about 46.7, rounded to 47, and blue is 100 + 1.772 * (150 - 128),
    // about 139.
    ASSERT_EQ(got[4 * i], 47) << i;
    ASSERT_EQ(got[4 * i + 1], 120) << i;
    ASSERT_EQ(got[4 * i + 2], 139) << i;
  }
  std::remove(path.c_str());
}

TEST_F(Gl, LoadTextureFailures) {
  EXPECT_EQ(vekgl_LoadTexture("/nonexistent/picture.png", "n"), 0u);
  std::string path = temp_dir() + "/junk.png";
  // The file exists and opens, so this 0 comes from the decoding step, while the one above comes
  // from a path that cannot be opened.
  ASSERT_TRUE(write_file(path, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}));
  EXPECT_EQ(vekgl_LoadTexture(path.c_str(), "n"), 0u);
  std::remove(path.c_str());
}

// A GIF file goes through the same dispatcher: its RGBA canvas, transparent pixels and all, is
// what the texture holds.
TEST_F(Gl, LoadTextureOfAGif) {
  gif_builder::image im;
  im.w = 8;
  im.h = 4;
  // A GIF stores the table size as an exponent less one: code 2 means 2^(2 + 1) = 8 colours,
  // matching the palette below. Eight indices need 3 bits, hence the LZW minimum code size of 3.
  im.global_size_code = 2;
  im.global_table = gif_builder::palette(8, 3);
  im.gce = true;
  im.gce_flags = 1;
  im.transparent = 2;
  gif_builder::frame f;
  f.w = 8;
  f.h = 4;
  f.interlace = true;
  f.indices = gif_builder::noise_indices(8, 4, 8, 5);
  f.lzw.min_code_size = 3;
  im.frames.push_back(f);
  std::string path = temp_dir() + "/picture.gif";
  gif_builder::bytes file = gif_builder::encode(im);
  ASSERT_TRUE(write_file(path, file));
  int w = 0, h = 0, n = 0;
  // The decoder's own output is the reference, so this test checks the way from file to texture
  // and not the GIF decoding itself. The block belongs to the test and goes back through
  // veki_free_pixels.
  unsigned char *want = veki_load_path(path.c_str(), &w, &h, &n, 0);
  ASSERT_NE(want, nullptr);
  ASSERT_EQ(n, 4);
  unsigned tex = vekgl_LoadTexture(path.c_str(), "n");
  ASSERT_NE(tex, 0u);
  Level l = level_of(tex, 0);
  EXPECT_EQ(l.w, 8);
  EXPECT_EQ(l.h, 4);
  auto got = read_rgba(tex);
  EXPECT_EQ(got, std::vector<unsigned char>(want, want + 8 * 4 * 4));
  veki_free_pixels(want);
  std::remove(path.c_str());
}

// A Radiance HDR file takes the float road: its linear values reach the texture as they are,
// where the 8-bit road would have gamma-encoded them (0.5 would become 186, 0.25 136).
TEST_F(Gl, LoadTextureOfAnHdrFileIsLinear) {
  std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  // An RGBE pixel is mantissa * 2^(exponent - 136): with exponent 129 the factor is 1/128, so 128,
  // 64 and 32 give the three values. Rows under 8 pixels wide are stored flat, so the bytes need
  // no run-length coding.
  for (int i = 0; i < 4; i++) file.insert(file.end(), {128, 64, 32, 129});  // (1.0, 0.5, 0.25)
  std::string path = temp_dir() + "/linear.hdr";
  ASSERT_TRUE(write_file(path, file));
  unsigned tex = vekgl_LoadTexture(path.c_str(), "n");
  ASSERT_NE(tex, 0u);
  auto got = read_rgba(tex);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(got[4 * i], 255) << i;
    // 0.5 * 255 is 127.5, which may round either way, hence the tolerance of 1. It is still far
    // from the gamma-encoded 186.
    EXPECT_NEAR(got[4 * i + 1], 128, 1) << i;
    EXPECT_NEAR(got[4 * i + 2], 64, 1) << i;
    EXPECT_EQ(got[4 * i + 3], 255) << i;
  }
  std::remove(path.c_str());
}

TEST_F(Gl, LoadTextureIgnoresOwnershipToken) {
  // The loader frees the pixels itself; "!" must not make them freed twice (ASan would stop).
  EXPECT_NE(vekgl_LoadTexture("data2/title.png", "!n"), 0u);
}

TEST_F(Gl, BadOptionsCreateNoTexture) {
  // Many of these are cut-off forms of valid tokens, such as "NP" of "NP2", "NON" of "NONE" and
  // "DXT" of "DXT1". The parser must neither accept a prefix nor read past the end of the string;
  // "nQ" has a good token before the bad one.
  static const char *const bad[] = {"Q",  "y",   "ycoc", "Y",  "Yx", "DXT", "DXT2", "N",
                                    "NP", "NON", "%",    "nQ", "rg", "LAX", "RGBa?"};
  auto px = pattern(4, 4, 4);
  for (const char *options : bad) {
    SCOPED_TRACE(std::string("options \"") + options + "\"");
    // The driver is expected to hand out texture names in sequence, so two names generated around
    // the failing call are neighbours unless that call took one in between.
    GLuint before = 0, after = 0;
    glGenTextures(1, &before);
    EXPECT_EQ(vekgl_TexImage2D(0, 4, 4, px.data(), options), 0u);
    glGenTextures(1, &after);
    EXPECT_EQ(after, before + 1) << "a texture name was used up";
  }
  EXPECT_EQ(vekgl_TexImage2D_Extra(0, 4, 4, px.data(), 5, "", 1), 0u);
  EXPECT_EQ(vekgl_TexImage2D_Extra(0, 4, 4, px.data(), -5, "", 1), 0u);
  // The most negative count has no positive twin: refused before any arithmetic on it.
  EXPECT_EQ(vekgl_TexImage2D_Extra(0, 4, 4, px.data(), INT_MIN, "", 1), 0u);
  EXPECT_EQ(vekgl_TexImage2D_Extra(0, 4, 4, px.data(), INT_MAX, "", 1), 0u);
}

TEST_F(Gl, FailureAfterOwnershipFreesTheArray) {
  // The leak checker proves the free; with "Q!" ownership was never taken, so the caller frees.
  void *owned = std::malloc(64);
  // Options are read from left to right: "!" has already passed the block on when "Q" fails, so
  // the call must free it. In the next case "Q" stops the parsing before "!" is reached.
  EXPECT_EQ(vekgl_TexImage2D(0, 4, 4, owned, "!Q"), 0u);
  void *kept = std::malloc(64);
  EXPECT_EQ(vekgl_TexImage2D(0, 4, 4, kept, "Q!"), 0u);
  std::free(kept);
}

TEST_F(Gl, RespecifiesAnExistingTexture) {
  // Different sizes and different seeds, so reading back b shows that the second upload replaced
  // both the storage and the pixels of the first.
  auto a = pattern(4, 4, 4, 1), b = pattern(8, 8, 4, 2);
  unsigned tex = vekgl_TexImage2D(0, 4, 4, a.data(), "n");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(vekgl_TexImage2D(tex, 8, 8, b.data(), "n"), tex);
  EXPECT_EQ(level_of(tex, 0).w, 8);
  EXPECT_EQ(read_rgba(tex), b);
}

TEST_F(Gl, NoneGivesATextureWithoutImage) {
  unsigned tex = vekgl_TexImage2D(0, 16, 16, nullptr, "NONE");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).w, 0);
}

TEST_F(Gl, NullPixelsGiveStorage) {
  unsigned tex = vekgl_TexImage2D(0, 16, 8, nullptr, "m");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).w, 16);
  // The chain is 16 x 8, 8 x 4, 4 x 2, 2 x 1, 1 x 1, so level 4 is the last one.
  EXPECT_EQ(level_of(tex, 4).w, 1) << "mode build without pixels sends the whole chain";
  // Without pixels there is nothing to rescale, so a size that is not a power of two is kept here
  // even without NP2.
  unsigned np2 = vekgl_TexImage2D(0, 10, 6, nullptr, "n");
  ASSERT_NE(np2, 0u);
  EXPECT_EQ(level_of(np2, 0).w, 10);
}

TEST_F(Gl, SuppliedMipmapsGoDownToOneByOne) {
  // A 4 x 2 RGBA chain: 4 x 2, 2 x 1, 1 x 1, laid out one level after the other.
  std::vector<unsigned char> chain;
  for (int i = 0; i < (8 + 2 + 1) * 4; i++) chain.push_back((unsigned char)(i * 11 + 3));
  unsigned tex = vekgl_TexImage2D(0, 4, 2, chain.data(), "Mn");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(param_of(tex, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_NEAREST);
  const int sizes[3][2] = {{4, 2}, {2, 1}, {1, 1}};
  // Walks through the chain as the levels are checked: level 0 starts at byte 0, level 1 at 32 and
  // level 2 at 40, for 44 bytes in all. The read-back size moves it on, so a wrong level size
  // would also shift the later comparisons.
  size_t offset = 0;
  for (int level = 0; level < 3; level++) {
    Level l = level_of(tex, level);
    EXPECT_EQ(l.w, sizes[level][0]) << "level " << level;
    EXPECT_EQ(l.h, sizes[level][1]) << "level " << level;
    auto got = read_rgba(tex, level);
    std::vector<unsigned char> want(chain.begin() + (long)offset,
                                    chain.begin() + (long)(offset + got.size()));
    EXPECT_EQ(got, want) << "level " << level;
    offset += got.size();
  }
  EXPECT_EQ(level_of(tex, 3).w, 0);
}

TEST_F(Gl, HasExtensionMatchesWholeTokensOnly) {
  const char *list = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  ASSERT_NE(list, nullptr);
  std::set<std::string> tokens;
  std::istringstream in(list);
  for (std::string t; in >> t;) tokens.insert(t);
  ASSERT_FALSE(tokens.empty());
  for (const std::string &t : tokens) {
    ASSERT_EQ(vekgl_HasExtension(t.c_str()), 1) << t;
    ASSERT_EQ(vekgl_HasExtension((t + "_more").c_str()), 0) << t;
    // Tries the name cut at each underscore, for instance "GL" and then "GL_EXT". A plain
    // substring search would accept these. A prefix may be a real extension too, so the expected
    // answer comes from the token set and not from a fixed 0.
    for (size_t cut = t.find('_'); cut != std::string::npos; cut = t.find('_', cut + 1)) {
      std::string prefix = t.substr(0, cut);
      ASSERT_EQ(vekgl_HasExtension(prefix.c_str()), tokens.count(prefix) ? 1 : 0) << prefix;
    }
    // Dropping the last character tests a cut that does not fall on an underscore, such as a name
    // that ends in a version digit.
    std::string shorter = t.substr(0, t.size() - 1);
    ASSERT_EQ(vekgl_HasExtension(shorter.c_str()), tokens.count(shorter) ? 1 : 0) << shorter;
  }
  EXPECT_EQ(vekgl_HasExtension(""), 0);
  EXPECT_EQ(vekgl_HasExtension("GL_NO_SUCH_extension"), 0);
  std::string two = *tokens.begin() + " " + *tokens.rbegin();
  EXPECT_EQ(vekgl_HasExtension(two.c_str()), 0) << "two names are not one token";
}

// Puts the kit's cached S3TC answer back to "not asked yet" when a test ends, however it ends.
struct S3tcAnswerReset {
  ~S3tcAnswerReset() { vekgl_s3tc_supported = -1; }
};

// Runs twice: on llvmpipe as it is, and with the extension hidden (gl.WithoutS3tc).
TEST(S3tc, Dxt1FollowsTheDriver) {
  // These tests use no fixture, so each has to make sure of the context itself.
  ASSERT_TRUE(gl.context || gl.open());
  bool has = vekgl_HasExtension("GL_EXT_texture_compression_s3tc");
  // Declared before the cached answer is changed, so the destructor restores it even when an
  // ASSERT returns early. The -1 on the next line discards an answer that an earlier test may have
  // cached.
  S3tcAnswerReset reset;
  vekgl_s3tc_supported = -1;
  auto px = pattern(8, 8, 3);
  unsigned tex = vekgl_TexImage2D(0, 8, 8, px.data(), "3DXT1");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(vekgl_s3tc_supported, has ? 1 : 0) << "asked on the first DXT request";
  EXPECT_EQ(level_of(tex, 0).internal, has ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB);
  if (!has) {
    EXPECT_EQ(read_rgba(tex)[0], px[0]) << "uncompressed: the pixels come back exact";
  }
  auto rgba = pattern(8, 8, 4);
  unsigned tex5 = vekgl_TexImage2D(0, 8, 8, rgba.data(), "4DXT1");
  ASSERT_NE(tex5, 0u);
  EXPECT_EQ(level_of(tex5, 0).internal, has ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_RGBA)
      << "DXT1 with an alpha source becomes DXT5";
}

TEST(S3tc, AnswerIsAskedOnce) {
  ASSERT_TRUE(gl.context || gl.open());
  // A cached "no" holds even on a driver that would say yes: the context is not asked again.
  S3tcAnswerReset reset;
  vekgl_s3tc_supported = 0;
  auto px = pattern(8, 8, 3);
  unsigned tex = vekgl_TexImage2D(0, 8, 8, px.data(), "3DXT1");
  ASSERT_NE(tex, 0u);
  EXPECT_EQ(level_of(tex, 0).internal, GL_RGB);
  EXPECT_EQ(vekgl_s3tc_supported, 0);
}

TEST_F(Gl, TestPatternTexture) {
  unsigned tex = vekgl_TestTexture(64);
  ASSERT_NE(tex, 0u);
  Level l = level_of(tex, 0);
  EXPECT_EQ(l.w, 64);
  EXPECT_EQ(l.internal, GL_RGB);
  EXPECT_GT(level_of(tex, 6).w, 0) << "GLU mipmaps down to 1 x 1";

  // Without noise the height field stays 128 everywhere, so each pixel is a colour minus 32.
  static const signed char quiet[20] = {};
  // All-zero noise removes the height variation, leaving just the two colours. The second colour's
  // arguments come as red, blue, green: 160, 180, 150 must read back as 128, 118, 148 once 32 is
  // taken off.
  unsigned flat = vekgl_TestTextureEx(16, quiet, 2, 150, 120, 220, 160, 180, 150);
  ASSERT_NE(flat, 0u);
  auto got = read_rgba(flat);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      // XOR of the coordinates makes the checkerboard: at (4, 0) bit 2 is set and the first colour
      // applies, while (0, 0) and (4, 4) take the second.
      bool first = ((x ^ y) >> 2) & 1;  // squares of 16 >> 2 = 4 pixels
      const unsigned char *p = &got[((size_t)y * 16 + x) * 4];
      EXPECT_EQ(p[0], first ? 150 - 32 : 160 - 32) << x << "," << y;
      EXPECT_EQ(p[1], first ? 120 - 32 : 150 - 32) << x << "," << y;
      EXPECT_EQ(p[2], first ? 220 - 32 : 180 - 32) << x << "," << y;
    }
}

// Caller errors end the program with an assertion that names vek_gl and the function.
using GlDeath = Gl;

TEST_F(GlDeath, YCoCgTextureFormat) {
  auto px = pattern(4, 4, 4);
  EXPECT_DEATH(vekgl_TexImage2D(0, 4, 4, px.data(), "YCoCg"),
               "vek_gl.*vekgl_TexImage2D_Extra.*Assertion `0' failed");
  EXPECT_DEATH(vekgl_TexImage2D(0, 4, 4, px.data(), "ycocg"),
               "vek_gl.*vekgl_TexImage2D_Extra.*Assertion `0' failed");
}

TEST_F(GlDeath, SuppliedMipmapsNeedPowersOfTwo) {
  // 6 & 5 is 4, so the width breaks the power-of-two rule while the height of 4 meets it; one bad
  // side is enough to end the program.
  auto px = pattern(6, 4, 4);
  EXPECT_DEATH(vekgl_TexImage2D(0, 6, 4, px.data(), "M"),
               "vek_gl.*vekgl_TexImage2D_Extra.*Assertion `\\(w & \\(w-1\\)\\) == 0 && "
               "\\(h & \\(h-1\\)\\) == 0' failed");
}

TEST_F(GlDeath, TestPatternSizes) {
  // 48 has two bits set, so it is no power of two. 65536 and 0 below stop at a different
  // assertion: the first is a power of two but is refused all the same.
  EXPECT_DEATH(vekgl_TestTexture(48), "vek_gl.*vekgl_TestTextureEx.*Assertion `\\(m & w\\) == 0'");
  EXPECT_DEATH(vekgl_TestTexture(1 << 16),
               "vek_gl.*vekgl_TestTextureEx.*Assertion `w == \\(1 << s\\)'");
  EXPECT_DEATH(vekgl_TestTexture(0), "vek_gl.*vekgl_TestTextureEx.*Assertion `w == \\(1 << s\\)'");
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The death tests' children open their own display connection instead of sharing a forked one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
